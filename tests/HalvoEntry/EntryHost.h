// What the entry's host programs (halvo_process_host, halvo_triplet_host)
// share: an application's plain TWAIN steps through the test host, its
// waits under hang limits, its printed lines, and the source's processes of
// a run, told by a variable of the run's in their environment.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "TwainHost/Host.h"
#include "support/ProcessThreads.h"
#include "support/Watchdog.h"

namespace EntryHost {

using Kez::TwainHost::Host;
using Clock = std::chrono::steady_clock;

// The command of the source's process.
inline constexpr const char* kSourceName = "halvo-source";

// One line on standard output, flushed at once (a run may be killed).
inline void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A limit for a wait that only a fault makes long, stretched under the
// sanitizers.
inline std::chrono::seconds HangLimit(int seconds) { return std::chrono::seconds(seconds * KezTest::kSanitizerSlowdown); }

// Waits until `done` holds, `limit` at most; whether it does.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// DAT_USERINTERFACE with `msg` (MSG_ENABLEDS headless, or MSG_DISABLEDS).
inline TW_UINT16 UserInterface(Host& host, TW_UINT16 msg) {
    TW_USERINTERFACE ui{0, 0, nullptr};
    return host.Send(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
}

// The condition DAT_STATUS tells now (0xFFFF when it fails).
inline TW_UINT16 Condition(Host& host) {
    TW_STATUS status{};
    return host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode : 0xFFFF;
}

// Opens the source at `module`; a scanner another process holds (an
// application that has just ended) is waited for, 30 s at most. The
// condition of a failure in `condition`; unless `quiet`, its reason on
// standard error.
inline bool OpenWaiting(Host& host, const std::string& module, TW_UINT16* condition = nullptr, bool quiet = false) {
    TW_UINT16 code = 0;
    std::string error;
    for (int tries = 0;; ++tries) {
        if (host.OpenSource(module, &code, &error)) return true;
        if (code != TWCC_MAXCONNECTIONS || tries >= 60) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (condition) *condition = code;
    if (!quiet) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
    return false;
}

// A headless batch's settings: the indicators off, every sheet asked for;
// whether both were taken.
inline bool EverySheetWithoutIndicators(Host& host) {
    return host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) == TWRC_SUCCESS &&
           host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) == TWRC_SUCCESS;
}

// The source's processes of this run, by pid: every one running (not a
// zombie), this program aside, whose environment holds `variable` with the
// value this program has (the run's mark, which the source's process
// inherits), whoever its parent is; none when this program has no such
// variable.
inline std::vector<long> SourcesOfThisRun(const char* variable) {
    std::vector<long> found;
    const char* value = std::getenv(variable);
    if (!value) return found;
    for (long pid : KezTest::processesWith(std::string(variable) + "=" + value, kSourceName))
        if (pid != ::getpid()) found.push_back(pid);
    return found;
}

}  // namespace EntryHost
