// Run loops and timers: the per-thread loop that fires timers and delayed
// performs while a thread waits in it.
//
// Each thread has its own loop (RunLoop::current(), made on first use; the
// main thread's is RunLoop::main()), run only by that thread. The main loop
// belongs to the process's main thread unless a thread takes it over
// (takeMainLoop: a toolkit's thread that serves the main loop's timers while
// the process's main thread is the host's), until it hands it back. A loop runs
// in one mode at a time; a timer or perform is added for a set of modes
// and fires only while the loop runs in one of them. kCommonModes is the
// set of all three, for work that must go on under a modal panel too.
//
// Timers fire in the order of their fire times, ties in the order the
// timers were made. A repeating timer that fell behind fires once and then
// resumes on its grid (missed fires are skipped); it is not fired again
// while its own callback runs (a callback may run the loop itself, as a
// modal panel does). Timers, performs, stop() and invalidate() may be used
// from any thread; the loop's thread wakes up for them.
//
// Running for a time waits that time out even when nothing is scheduled.
// Time comes from Clock::shared() (under a VirtualClock nothing sleeps for
// real). With the real clock, eventDescriptor() is readable whenever work
// is due in the mode last given to runDue (Default at first), so another
// event loop can wait on it and call runDue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Clock.h"

namespace Kez::Platform {

enum class RunLoopMode : unsigned { Default = 1, ModalPanel = 2, EventTracking = 4 };
using RunLoopModes = unsigned;
inline constexpr RunLoopModes modes(RunLoopMode m) { return static_cast<RunLoopModes>(m); }
inline constexpr RunLoopModes kCommonModes = 7;

class RunLoop;

class Timer {
public:
    using Callback = std::function<void(Timer&)>;

    // First fire at `firstFire` on the shared clock; an interval of zero
    // makes a one-shot timer.
    static std::shared_ptr<Timer> make(Clock::TimePoint firstFire, Clock::Duration interval, Callback callback);

    // Stops the timer for good; any thread, also from its own callback.
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    bool repeats() const { return m_interval > Clock::Duration::zero(); }
    Clock::Duration interval() const { return m_interval; }

private:
    friend class RunLoop;
    Timer() = default;

    std::uint64_t m_sequence = 0;
    Clock::TimePoint m_next{};
    Clock::Duration m_interval{};
    Callback m_callback;
    std::atomic<bool> m_valid{true};
    // The rest belongs to the loop the timer was added to, under its lock.
    RunLoopModes m_modes = 0;
    bool m_firing = false;
    const void* m_target = nullptr;  // delayed performs
    std::string m_selector;
};

class RunLoop {
public:
    enum class RunResult { TimedOut, Stopped };

    RunLoop() = default;
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static RunLoop& current();
    static RunLoop& main();
    // The calling thread runs main() from now on; another thread's
    // current() is then its own loop. handBackMainLoop returns main() to the
    // process's main thread.
    static void takeMainLoop();
    static void handBackMainLoop();
    // Whether the calling thread is the one main() belongs to now.
    static bool onMainLoopThread();

    // Adding a timer again adds the modes to those it has.
    void addTimer(const std::shared_ptr<Timer>& timer, RunLoopModes modes);
    // Makes a timer first firing `firstAfter` from now and adds it.
    std::shared_ptr<Timer> schedule(Clock::Duration firstAfter, Clock::Duration interval, RunLoopModes modes,
                                    Timer::Callback callback);

    // Runs `work` once, `delay` from now, in `modes`, unless withdrawn by
    // cancelPerforms for its target (and selector) first.
    void performAfter(Clock::Duration delay, const void* target, RunLoopModes modes, std::function<void()> work,
                      const std::string& selector = {});
    void cancelPerforms(const void* target);
    void cancelPerforms(const void* target, const std::string& selector);

    // Runs the loop in `mode` for `duration` or until stop().
    RunResult runFor(Clock::Duration duration, RunLoopMode mode);
    // Ends the innermost running runFor early; any thread.
    void stop();

    // Another event loop's wait (a toolkit's): called by runFor instead of
    // sleeping, with the time to wake up at and a question that turns true
    // when the loop is woken (stop, a new timer); it handles its own events
    // meanwhile and returns at the deadline or once woken, or earlier. Only
    // with the real clock; null restores sleeping.
    using WaitHook = std::function<void(Clock::TimePoint deadline, const std::function<bool()>& woken)>;
    // Set from the loop's own thread; hasWaitHook may be asked from any.
    void setWaitHook(WaitHook hook) {
        m_waitHook = std::move(hook);
        m_hooked = static_cast<bool>(m_waitHook);
    }
    // Whether a toolkit waits for the loop (and so serves it).
    bool hasWaitHook() const { return m_hooked; }

    // Whether a timer or perform is waiting to fire in `mode`.
    bool hasScheduled(RunLoopMode mode) { return nextFire(mode) != Clock::kForever; }

    // Fires what is due in `mode` without waiting.
    void runDue(RunLoopMode mode);
    // -1 under a virtual clock or when no descriptor could be made.
    int eventDescriptor();
    // Makes the descriptor follow the work due in `mode` from now on (a
    // modal run began or ended), without firing anything.
    void setDescriptorMode(RunLoopMode mode);

private:
    std::shared_ptr<Timer> takeDue(Clock::TimePoint now, RunLoopMode mode);
    void fire(const std::shared_ptr<Timer>& timer);
    void fireDue(Clock& clock, RunLoopMode mode);
    Clock::TimePoint nextFire(RunLoopMode mode);
    void wakeUp();
    void rearmDescriptor();

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Timer>> m_timers;
    std::atomic<std::uint64_t> m_wakeups{0};
    std::atomic<bool> m_stopRequested{false};
    int m_fd = -1;
    RunLoopMode m_fdMode = RunLoopMode::Default;
    WaitHook m_waitHook;
    std::atomic<bool> m_hooked{false};
};

}  // namespace Kez::Platform
