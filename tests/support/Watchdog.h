// A watchdog for tests that run threads or queues: a scope that hangs ends
// the test program with a message instead of stalling the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Sanitizers.h"

namespace KezTest {

// How many times slower the sanitizer builds run the same work: a limit
// is given for the optimised build and stretched by it, so that a slow
// sanitized run on a busy machine is not taken for a hang.
#if defined(KEZ_TEST_ADDRESS_SANITIZER) || defined(KEZ_TEST_THREAD_SANITIZER)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// Ends the test program with a message when its scope outlives `limit`
// (times the sanitizers' slowdown): a pipeline that hangs fails at once
// instead of stalling the run. `report`, when given, adds to the message
// what the test was doing (it runs on the watchdog's thread while the test
// hangs, so it reads only what is safe to read from there).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30), std::function<void()> report = {})
        : m_report(std::move(report)) {
        limit *= kSanitizerSlowdown;
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                std::fprintf(stderr, "watchdog: the test hangs (no end after %lld s)\n",
                             static_cast<long long>(limit.count()));
                if (m_report) m_report();
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::function<void()> m_report;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace KezTest
