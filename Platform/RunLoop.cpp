/*
 * Runs timers on a per-thread loop, either by blocking in runFor or from an outside event loop
 * that watches a timerfd and calls runDue. Both go through fireDue, which takes one due timer at a
 * time under the mutex and calls it with the mutex released. Changes such as a new timer or a stop
 * pass through wakeUp, which bumps a counter the waiting run watches and rearms the descriptor.
 * The mutex is not recursive, so helpers that lock it are called only after the caller's own lock
 * scope has ended.
 */
#include "Platform/RunLoop.h"

#include <algorithm>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace Kez::Platform {
namespace {

// Numbers timers in order of creation, so that takeDue can break ties between equal fire times.
std::atomic<std::uint64_t> g_timerSequence{0};

// The thread main() belongs to; 0 for the process's main thread.
std::atomic<pid_t> g_mainLoopThread{0};

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Without a thread having taken the loop over, the test relies on Linux giving a process's main
// thread an id equal to the process id.
bool onMainThread() {
    const pid_t owner = g_mainLoopThread.load();
    return ThisThread() == (owner != 0 ? owner : ::getpid());
}

}  // namespace

std::shared_ptr<Timer> Timer::make(Clock::TimePoint firstFire, Clock::Duration interval, Callback callback) {
    std::shared_ptr<Timer> timer(new Timer);
    timer->m_sequence = ++g_timerSequence;
    timer->m_next = firstFire;
    // A negative interval is clamped to zero, the value performAfter passes for a single fire.
    timer->m_interval = interval > Clock::Duration::zero() ? interval : Clock::Duration::zero();
    timer->m_callback = std::move(callback);
    return timer;
}

RunLoop::~RunLoop() {
    if (m_fd >= 0) ::close(m_fd);
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop;  // never destroyed: timers may be touched during exit
    return *loop;
}

void RunLoop::takeMainLoop() { g_mainLoopThread = ThisThread(); }

void RunLoop::handBackMainLoop() { g_mainLoopThread = 0; }

bool RunLoop::onMainLoopThread() { return onMainThread(); }

RunLoop& RunLoop::current() {
    if (onMainThread()) return main();
    thread_local std::unique_ptr<RunLoop> loop;
    if (!loop) loop = std::make_unique<RunLoop>();
    return *loop;
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, RunLoopModes modes) {
    if (!timer || modes == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_timers, [](const std::shared_ptr<Timer>& t) { return !t->isValid(); });
        // No modes yet means the timer has not been added before; adding it again only widens its
        // modes and does not list it twice.
        if (timer->m_modes == 0) m_timers.push_back(timer);
        timer->m_modes |= modes;
    }
    wakeUp();
}

std::shared_ptr<Timer> RunLoop::schedule(Clock::Duration firstAfter, Clock::Duration interval, RunLoopModes modes,
                                         Timer::Callback callback) {
    auto timer = Timer::make(Clock::shared()->after(firstAfter), interval, std::move(callback));
    addTimer(timer, modes);
    return timer;
}

void RunLoop::performAfter(Clock::Duration delay, const void* target, RunLoopModes modes, std::function<void()> work,
                           const std::string& selector) {
    auto timer = Timer::make(Clock::shared()->after(delay), Clock::Duration::zero(),
                             [work = std::move(work)](Timer&) { work(); });
    // Target and selector are set before addTimer publishes the timer, so a concurrent
    // cancelPerforms cannot miss them.
    timer->m_target = target;
    timer->m_selector = selector;
    addTimer(timer, modes);
}

void RunLoop::cancelPerforms(const void* target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& t : m_timers) {
        // Only marks the timer; erasing here would disturb the loop over the list. addTimer and
        // nextFire sweep invalid entries later.
        if (t->m_target != nullptr && t->m_target == target) t->invalidate();
    }
}

void RunLoop::cancelPerforms(const void* target, const std::string& selector) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& t : m_timers) {
        if (t->m_target != nullptr && t->m_target == target && t->m_selector == selector) t->invalidate();
    }
}

// Picks the earliest due timer for the mode, the lower sequence winning a tie, and updates its
// state before its callback runs. A callback that runs the loop again therefore cannot fire the
// same timer a second time.
std::shared_ptr<Timer> RunLoop::takeDue(Clock::TimePoint now, RunLoopMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Timer> due;
    for (const auto& t : m_timers) {
        if (!t->isValid() || t->m_firing || (t->m_modes & modes(mode)) == 0 || t->m_next > now) continue;
        if (!due || t->m_next < due->m_next || (t->m_next == due->m_next && t->m_sequence < due->m_sequence)) {
            due = t;
        }
    }
    if (!due) return nullptr;
    if (due->repeats()) {
        // The next fire on the timer's grid after now; missed ones are skipped.
        auto behind = (now - due->m_next) / due->m_interval;
        // With a fire due at 100, a step of 10 and now at 125, behind is 2 and the next fire lands
        // on 130. The limit is tested by division because the multiplication itself could
        // overflow.
        Clock::Duration step = due->m_interval;
        if (behind + 1 > (Clock::kForever - due->m_next) / step) {
            due->m_next = Clock::kForever;  // beyond any run: never fires again
        } else {
            due->m_next += step * (behind + 1);
        }
        due->m_firing = true;
    } else {
        due->invalidate();
        std::erase(m_timers, due);
    }
    return due;
}

void RunLoop::fire(const std::shared_ptr<Timer>& timer) {
    // Called without the lock, so the callback may add or cancel timers or run the loop itself.
    timer->m_callback(*timer);
    std::lock_guard<std::mutex> lock(m_mutex);
    timer->m_firing = false;
}

void RunLoop::fireDue(Clock& clock, RunLoopMode mode) {
    while (!m_stopRequested) {
        // The time is read afresh on each turn, so timers that fall due during a callback fire in
        // the same pass.
        Clock::TimePoint now = clock.now();
        std::shared_ptr<Timer> timer = takeDue(now, mode);
        if (!timer) return;
        fire(timer);
    }
}

Clock::TimePoint RunLoop::nextFire(RunLoopMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_timers, [](const std::shared_ptr<Timer>& t) { return !t->isValid(); });
    Clock::TimePoint next = Clock::kForever;
    for (const auto& t : m_timers) {
        // A timer in its callback is skipped, as in takeDue; otherwise a nested run would wake for
        // a timer it may not fire.
        if (!t->m_firing && (t->m_modes & modes(mode)) != 0) next = std::min(next, t->m_next);
    }
    return next;
}

RunLoop::RunResult RunLoop::runFor(Clock::Duration duration, RunLoopMode mode) {
    std::shared_ptr<Clock> clock = Clock::shared();
    const Clock::TimePoint end = clock->after(duration);
    m_stopRequested = false;
    RunResult result = RunResult::TimedOut;
    for (;;) {
        // Due timers run before the end time is checked, so even a zero duration fires them once.
        fireDue(*clock, mode);
        if (m_stopRequested.exchange(false)) {
            result = RunResult::Stopped;
            break;
        }
        if (clock->now() >= end) break;
        // The counter is read before the next fire time is worked out. A timer added in between
        // changes the counter, and the wait then ends at once instead of oversleeping.
        const std::uint64_t seen = m_wakeups.load();
        const Clock::TimePoint wakeAt = std::min(nextFire(mode), end);
        if (m_waitHook && !clock->isVirtual()) {
            m_waitHook(wakeAt, [&] { return m_wakeups.load() != seen; });
        } else {
            clock->waitUntil(wakeAt, [&] { return m_wakeups.load() != seen; });
        }
    }
    rearmDescriptor();
    return result;
}

void RunLoop::stop() {
    m_stopRequested = true;
    wakeUp();
}

void RunLoop::runDue(RunLoopMode mode) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fdMode = mode;
        if (m_fd >= 0) {
            std::uint64_t expirations;
            // Reading clears the expiry, so the descriptor stops reporting readable; being
            // non-blocking, it returns at once if nothing expired.
            [[maybe_unused]] ssize_t n = ::read(m_fd, &expirations, sizeof expirations);
        }
    }
    fireDue(*Clock::shared(), mode);
    m_stopRequested = false;
    rearmDescriptor();
}

int RunLoop::eventDescriptor() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The descriptor follows the system's monotonic clock, so none is created while a virtual
        // clock is in use.
        if (m_fd < 0 && !Clock::shared()->isVirtual()) {
            m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        }
    }
    rearmDescriptor();
    return m_fd;
}

void RunLoop::setDescriptorMode(RunLoopMode mode) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fdMode = mode;
    }
    rearmDescriptor();
}

void RunLoop::wakeUp() {
    // Counted before the clock is woken, so a waiter that rechecks its condition sees the change.
    ++m_wakeups;
    Clock::shared()->wake();
    rearmDescriptor();
}

void RunLoop::rearmDescriptor() {
    RunLoopMode mode;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) return;
        mode = m_fdMode;
    }
    Clock::TimePoint next = nextFire(mode);
    itimerspec spec{};
    // With no timer pending the spec stays zero, which disarms the descriptor.
    if (next != Clock::kForever) {
        // A zero time would disarm the descriptor: work due now fires at 1 ns.
        std::int64_t ns = std::max<std::int64_t>(next.count(), 1);
        // 1500000000 ns splits into 1 second and 500000000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // An absolute time already past makes the descriptor readable at once, so overdue timers are
    // not lost.
    if (m_fd >= 0) ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace Kez::Platform
