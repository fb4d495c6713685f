// The thread of the window's toolkit that lasts until the process ends once
// the first window was made: Qt's D-Bus thread, which its platform layer
// starts.
// Tests that check that a session left no thread count these apart by
// identity: the first thread of each of their names that a check meets is
// the lasting one; another of that name (a thread started on the toolkit's
// thread inherits its name) is one left behind.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessThreads.h"

namespace KezTest {

inline constexpr const char* kToolkitLastingThreads[] = {"QDBusConnection"};

inline bool IsLastingToolkitThreadName(const std::string& name) {
    for (const char* lasting : kToolkitLastingThreads)
        if (name == lasting) return true;
    return false;
}

class LastingThreads {
public:
    // The process's one record, which every check of a test program shares.
    static LastingThreads& process() {
        static LastingThreads threads;
        return threads;
    }

    // The names of the threads started since `before` that are still there
    // but the lasting ones, once none is left or after a second (a joined
    // thread's entry can outlast its join by a moment).
    std::vector<std::string> leftSince(const std::set<long>& before) {
        std::vector<std::string> left;
        for (int i = 0; i < 1000; ++i) {
            left = leftNow(before);
            if (left.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return left;
    }
    bool isLasting(long id) const {
        for (const auto& [name, lasting] : m_ids)
            if (lasting == id) return true;
        return false;
    }

private:
    std::vector<std::string> leftNow(const std::set<long>& before) {
        std::map<long, std::string> started;
        for (long id : threadIdsOfProcess())
            if (!before.count(id)) started[id] = threadName(id);
        // The first of a lasting name is taken for the lasting one (the
        // lowest id: the toolkit's thread starts before any it serves).
        for (const auto& [id, name] : started)
            if (IsLastingToolkitThreadName(name) && !m_ids.count(name)) m_ids[name] = id;
        std::vector<std::string> left;
        for (const auto& [id, name] : started)
            if (!isLasting(id)) left.push_back(name + " (" + std::to_string(id) + ")");
        return left;
    }

    std::map<std::string, long> m_ids;  // by name
};

// Whether the lasting threads of the toolkit run (the first checks noted them).
inline long LastingToolkitThreads() {
    long n = 0;
    for (const char* name : kToolkitLastingThreads) n += threadsNamed(name);
    return n;
}

}  // namespace KezTest
