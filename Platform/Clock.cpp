/*
 * Real and virtual clocks that share one waiting scheme: a waiter tests ready() under m_mutex,
 * sleeps on m_wakeup, and is roused by wake() or by time passing. The process-wide clock sits
 * behind its own mutex and is handed out as a shared pointer, so a caller keeps its clock alive
 * when another is installed.
 */
#include "Platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace Kez::Platform {
namespace {

std::mutex g_sharedMutex;

std::shared_ptr<Clock>& sharedRef() {
    static std::shared_ptr<Clock>* clock = new std::shared_ptr<Clock>(std::make_shared<MonotonicClock>());
    return *clock;
}

}  // namespace

// The empty lock waits for a thread that is between testing ready() and falling asleep; without it
// the notification could come too early and be lost.
void Clock::wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_wakeup.notify_all();
}

Clock::TimePoint Clock::after(Duration d) const {
    TimePoint t = now();
    // Compared by subtraction, as t + d could overflow.
    return d >= kForever - t ? kForever : t + d;
}

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    return sharedRef();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    sharedRef() = clock ? std::move(clock) : std::make_shared<MonotonicClock>();
}

Clock::Duration Clock::seconds(double s) {
    // Written this way so that NaN gives zero too. From 9.2e9 seconds on, the count nears the
    // 64-bit limit of about 9.22e18 nanoseconds.
    if (!(s > 0)) return Duration::zero();
    if (s >= 9.2e9) return kForever;
    return Duration(static_cast<std::int64_t>(std::llround(s * 1e9)));
}

Clock::TimePoint MonotonicClock::now() const {
    return std::chrono::duration_cast<TimePoint>(std::chrono::steady_clock::now().time_since_epoch());
}

bool MonotonicClock::waitUntil(TimePoint deadline, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (deadline == kForever) {
        m_wakeup.wait(lock, ready);
        return true;
    }
    return m_wakeup.wait_until(lock, std::chrono::steady_clock::time_point(deadline), ready);
}

Clock::TimePoint VirtualClock::now() const { return TimePoint(m_now.load()); }

bool VirtualClock::waitUntil(TimePoint deadline, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ready()) return true;
    if (std::this_thread::get_id() == m_driver.load() && deadline != kForever) {
        // advanceTo locks m_mutex itself, so it must be released first.
        lock.unlock();
        advanceTo(deadline);
        lock.lock();
        return ready();
    }
    m_deadlines.push_back(deadline);
    m_wakeup.wait(lock, [&] { return ready() || now() >= deadline; });
    m_deadlines.erase(std::find(m_deadlines.begin(), m_deadlines.end(), deadline));
    return ready();
}

int VirtualClock::sleepers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const TimePoint at = now();
    return static_cast<int>(std::count_if(m_deadlines.begin(), m_deadlines.end(),
                                           [&](TimePoint d) { return d != kForever && d > at; }));
}

void VirtualClock::advance(Duration d) { advanceTo(after(d)); }

void VirtualClock::advanceTo(TimePoint t) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::int64_t target = t.count();
        std::int64_t current = m_now.load();
        // A failed exchange reloads current, and the loop ends once it has reached the target.
        while (current < target && !m_now.compare_exchange_weak(current, target)) {
        }
    }
    m_wakeup.notify_all();
}

void VirtualClock::setDriver(std::thread::id driver) { m_driver = driver; }

}  // namespace Kez::Platform
