// Where the platform layer takes its time from, and how a thread sleeps.
//
// Times are nanoseconds since the clock's origin. The shared clock, made on
// first use, is the real monotonic clock; tests install a VirtualClock with
// Clock::setShared before anything runs and restore it afterwards.
//
// A VirtualClock starts at 0 and moves only when told to: the test calls
// advance(), and waits made by its driving thread (the thread that made the
// clock) move it to their deadline at once, since that thread is the one
// passing time. Any other thread waiting on it sleeps until the driver
// passes its deadline. Nothing sleeps for real.
//
// waitUntil's ready() check runs with the clock's own lock held: it may
// read atomics, never take a lock that someone calling wake() holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kez::Platform {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::nanoseconds;
    static constexpr TimePoint kForever = TimePoint::max();

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    // Returns when ready() answers true (checked first, then after every
    // wake()) or once `deadline` has passed; answers ready().
    virtual bool waitUntil(TimePoint deadline, const std::function<bool()>& ready) = 0;
    // Makes every waiter check its ready() again.
    void wake();
    virtual bool isVirtual() const { return false; }

    void sleepUntil(TimePoint deadline) { waitUntil(deadline, [] { return false; }); }
    void sleepFor(Duration d) { sleepUntil(after(d)); }
    // now() + d, saturating at kForever.
    TimePoint after(Duration d) const;

    static std::shared_ptr<Clock> shared();
    // Null restores the real clock.
    static void setShared(std::shared_ptr<Clock> clock);

    // Seconds as the platform counts them (0.2 is exactly 200 ms here).
    static Duration seconds(double s);

protected:
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
};

class MonotonicClock final : public Clock {
public:
    TimePoint now() const override;
    bool waitUntil(TimePoint deadline, const std::function<bool()>& ready) override;
};

class VirtualClock final : public Clock {
public:
    VirtualClock() : m_driver(std::this_thread::get_id()) {}

    TimePoint now() const override;
    bool waitUntil(TimePoint deadline, const std::function<bool()>& ready) override;
    bool isVirtual() const override { return true; }

    // Moves time forward (never back) and wakes every waiter.
    void advance(Duration d);
    void advanceTo(TimePoint t);
    void setDriver(std::thread::id driver);

    // How many other threads sleep now on a deadline still ahead. A test
    // waits for its sleeper before passing time: a thread that has not yet
    // set its deadline would set it from the moved clock and sleep on.
    int sleepers();

private:
    std::atomic<std::int64_t> m_now{0};
    std::vector<TimePoint> m_deadlines;  // of the threads sleeping, guarded by m_mutex
    std::atomic<std::thread::id> m_driver;
};

}  // namespace Kez::Platform
