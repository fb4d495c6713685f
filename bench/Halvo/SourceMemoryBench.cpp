// What the data source's sessions leave in memory (halvo_memory_bench), as
// counters of one run each (the times are of no interest):
//
//  - Application/window:0 and Application/window:1: the application's
//    resident memory (VmRSS) and heap (malloc's bytes in use) before OPENDS,
//    after the CLOSEDS of the first session and after the CLOSEDS of the
//    last of a few; the application should keep nothing of a closed one.
//  - HeadlessBatches: the source's own process over 300 headless batches of
//    two printed colour sheets in one open source, without and with the
//    progress window (CAP_INDICATORS): its heap and its resident anonymous
//    memory (RssAnon) at batch 20, the end of the warm-up, then every 50;
//    the counters give the growth per batch after the warm-up.
//  - WindowSessions: the same over 100 window sessions in one open source
//    (ENABLEDS with the window, the window shown for a few turns of the
//    source's loop, DISABLEDS), sampled at session 40, then every 20: the
//    toolkit's caches (gestures, accessibility, fonts) grow over the first
//    few dozen windows.
//  - FastBatch/plain:0 and plain:1: the source's process over one batch of
//    2,000 sheets fed at once, the application slower than the scanner:
//    its resident and allocated peaks against the bounds docs/tools.md
//    gives, with the sheets a user's scanner meets and with plain sheets
//    (a short stream a page).
// The growth per session is the slope of the least-squares line through
// the samples from the warm-up on.
//
// The source's heap is read from the file its process writes with
// HALVO_SOURCE_HEAP set (SourceMain.cpp), with its process's id; its
// resident memory from /proc. The samples go to standard error as they
// come. The run's scratch folder (the home, the scenarios, the heap file)
// is removed however the run ends (memory-bench-leaves-nothing.sh checks
// it). The cases with a window (the settings window, the progress window)
// need a display: without DISPLAY they are skipped, saying so
// (scripts/bench.sh runs the program under xvfb-run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TwainHost/Host.h"

namespace {

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using namespace std::chrono_literals;

const std::string kEntry = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";

// The fast batch's sheets (FastBatch).
constexpr int kFastSheets = 2000;

// Removes the folder once this process has ended, however it ended (an
// exit, a failure, a signal, a kill): a process of its own in a process
// group of its own (the terminal's Ctrl-C does not reach it) waits for the
// end of a pipe only this process holds, then removes the folder. A
// session's source process the run left open closes it by itself within a
// few seconds (saving its settings in the home), so the folder is removed
// again after 5 s should it have come back. Nothing to do after a normal
// exit, whose handler removed it already.
void SweepAfterTheEnd(const std::string& folder) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[0], 0);  // dup2 clears close-on-exec
    // Not the run's output: a reader of it would wait for the sweeper too.
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const char* script = "cat >/dev/null; [ -e \"$1\" ] || exit 0; rm -rf -- \"$1\"; sleep 5; rm -rf -- \"$1\"";
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                          const_cast<char*>("halvo-memory-bench-sweeper"), const_cast<char*>(folder.c_str()), nullptr};
    pid_t sweeper = 0;
    if (::posix_spawn(&sweeper, "/bin/sh", &actions, &attributes, argv, environ) != 0) ::close(ends[1]);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    // ends[1] stays open, unwaited for, to this process's end.
}

// The run's home, scenarios and heap file, made once and removed at exit.
// The name is kept to the process's end: the exit handler reads it after
// the statics are gone.
const std::string& Folder() {
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-memory-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        const auto* made = new std::string(pattern);
        SweepAfterTheEnd(*made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        // A feeder for every batch, and a scanner that keeps few records of
        // its commands: its records, kept in the source's process, would
        // hide the source's own memory.
        std::ofstream(pattern + "/scenario") << "sheets 1000000\nprinted 1\nrecords 64\n";
        // The fast batch's feeders (FastBatch): no time a sheet, the sheets
        // a user's scanner meets, or plain ones (a short stream each).
        std::ofstream(pattern + "/fast-scenario") << "sheets " << kFastSheets << "\nfeed_ms 0\nrecords 64\n";
        std::ofstream(pattern + "/fast-plain-scenario")
            << "sheets " << kFastSheets << "\nfeed_ms 0\nrecords 64\nprinted 0\nreal_sheets 0\n";
        ::setenv("HOME", pattern.c_str(), 1);
        ::setenv("KEZ_SIM_SCENARIO", (pattern + "/scenario").c_str(), 1);
        ::setenv("HALVO_SOURCE_HEAP", (pattern + "/heap").c_str(), 1);
        // The window's toolkit wants a private runtime folder.
        if (!std::getenv("XDG_RUNTIME_DIR") && ::mkdir((pattern + "/runtime").c_str(), 0700) == 0)
            ::setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
        return made;
    }();
    return *folder;
}

// A field of a process's /proc/PID/status in bytes ("VmRSS", "RssAnon"); 0
// when it has none.
double StatusBytes(const std::string& process, const std::string& field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
        std::istringstream value(line.substr(field.size() + 1));
        double kilobytes = 0;
        value >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

// This process's heap: malloc's bytes in use, in its arenas and its own mappings.
double OwnHeap() {
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
}

// The source's process of the open session, as its heap file tells it.
class SourceProcess {
public:
    // The heap once the source's loop has turned `turns` more times (the
    // timer of its heap file fires every 20 ms at the top of its loop or in
    // a nested one); -1 when the file stops changing for 10 s.
    double Heap(int turns = 3) {
        long first = -1;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            long fired = -1, pid = 0;
            double heap = -1;
            std::ifstream file(Folder() + "/heap");
            if (file >> fired >> heap >> pid) {
                if (first < 0) first = fired;
                m_pid = std::to_string(pid);
                if (fired >= first + turns) return heap;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // Its resident anonymous memory, as of the last Heap().
    double ResidentAnonymous() const { return m_pid.empty() ? 0 : StatusBytes(m_pid, "RssAnon"); }
    // The heap as the file tells it now, without waiting: -1 when it tells
    // none. Read twice alike, so that a line read while the source rewrote
    // it is not taken.
    double HeapNow() const {
        std::string first, second;
        std::getline(std::ifstream(Folder() + "/heap"), first);
        std::getline(std::ifstream(Folder() + "/heap"), second);
        long fired = -1, pid = 0;
        double heap = -1;
        if (first != second || !(std::istringstream(first) >> fired >> heap >> pid)) return -1;
        return heap;
    }
    // A field of its /proc status ("VmHWM"), as of the last Heap().
    double Status(const char* field) const { return m_pid.empty() ? 0 : StatusBytes(m_pid, field); }

private:
    std::string m_pid;
};

bool Open(Host& host, benchmark::State& state) {
    Folder();
    std::string error;
    if (host.OpenSource(kEntry, nullptr, &error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

// One headless batch of the feeder's next `kSheets` sheets, simplex colour
// at 300 dpi, by memory transfer: the count (CAP_XFERCOUNT) ends it, as an
// application that asks for so many pages ends its batch. With
// `indicators` (CAP_INDICATORS) the source shows its progress window, as
// it does on a desktop unless the application turns it off.
constexpr int kSheets = 2;
bool Batch(Host& host, benchmark::State& state, bool indicators = false) {
    const TW_FIX32 resolution{300, 0};
    TW_UINT32 resolutionItem = 0;
    std::memcpy(&resolutionItem, &resolution, sizeof resolution);
    ScanSettings settings;
    TW_USERINTERFACE ui{0, 0, nullptr};
    int images = 0;
    std::string error;
    const auto fail = [&](const std::string& what) {
        state.SkipWithError(("batch: " + what).c_str());
        return false;
    };
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, indicators ? 1 : 0) != TWRC_SUCCESS ||
        host.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 0) != TWRC_SUCCESS ||
        host.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, Kez::TwainHost::PixelType::kColour) != TWRC_SUCCESS ||
        host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, resolutionItem) != TWRC_SUCCESS ||
        host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, kSheets) != TWRC_SUCCESS)
        return fail("a capability refused, condition " + std::to_string(host.Status()));
    host.TakeCallbacks();
    if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
        return fail("ENABLEDS refused, condition " + std::to_string(host.Status()));
    const std::vector<TW_UINT16> callbacks = host.TakeCallbacks();
    if (std::find(callbacks.begin(), callbacks.end(), MSG_XFERREADY) == callbacks.end())
        return fail("no MSG_XFERREADY");
    const bool transferred = host.TransferImages(settings, [&](const ScannedImage&) { return ++images, true; }, &error);
    if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) return fail("DISABLEDS refused");
    if (!transferred) return fail(error);
    if (images != kSheets) return fail(std::to_string(images) + " images, not " + std::to_string(kSheets));
    return true;
}

// One window session: ENABLEDS with the window, the window up while the
// source's loop turns 10 times (0.2 s), DISABLEDS.
bool WindowSession(Host& host, SourceProcess& source, benchmark::State& state) {
    TW_USERINTERFACE ui{1, 0, nullptr};
    if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
        state.SkipWithError(("window: ENABLEDS refused, condition " + std::to_string(host.Status())).c_str());
        return false;
    }
    source.Heap(10);
    host.TakeCallbacks();
    if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) {
        state.SkipWithError("window: DISABLEDS refused");
        return false;
    }
    host.TakeCallbacks();
    return true;
}

// A display for the window's benchmarks: false, the benchmark skipped with
// the reason, without one.
bool HaveDisplay(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    state.SkipWithError("no DISPLAY for the window: run it under an X server (scripts/bench.sh uses xvfb-run)");
    return false;
}

benchmark::Counter Bytes(double value) {
    return benchmark::Counter(value, benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
}

// The application's memory around sessions of one kind (window or not).
void Application(benchmark::State& state) {
    const bool window = state.range(0) != 0;
    constexpr int kSessions = 5;
    if (window && !HaveDisplay(state)) return;
    for (auto _ : state) {
        Host host;
        ::malloc_trim(0);
        const double rssBefore = StatusBytes("self", "VmRSS"), heapBefore = OwnHeap();
        double rssFirst = 0, heapFirst = 0;
        for (int session = 0; session < kSessions; ++session) {
            if (!Open(host, state)) return;
            SourceProcess source;
            const bool done = window ? WindowSession(host, source, state) : Batch(host, state);
            host.CloseSource();
            if (!done) return;
            if (session == 0) rssFirst = StatusBytes("self", "VmRSS"), heapFirst = OwnHeap();
        }
        const double rssLast = StatusBytes("self", "VmRSS"), heapLast = OwnHeap();
        std::fprintf(stderr, "application, %s: resident %.1f MB before OPENDS, %.1f MB after the first CLOSEDS, "
                     "%.1f MB after the %dth; heap %.2f, %.2f, %.2f MB\n", window ? "window" : "headless",
                     rssBefore / 1e6, rssFirst / 1e6, rssLast / 1e6, kSessions, heapBefore / 1e6, heapFirst / 1e6,
                     heapLast / 1e6);
        state.counters["rss_before"] = Bytes(rssBefore);
        state.counters["rss_after_first"] = Bytes(rssFirst);
        state.counters["rss_after_last"] = Bytes(rssLast);
        state.counters["heap_before"] = Bytes(heapBefore);
        state.counters["heap_after_first"] = Bytes(heapFirst);
        state.counters["heap_after_last"] = Bytes(heapLast);
    }
}

// The growth per session of samples taken after the warm-up: the slope of
// the least-squares line through them (one odd sample, a cache that grew
// once, moves it less than it moves the difference of the first and last).
double Slope(const std::vector<std::pair<double, double>>& samples) {
    double n = 0, x = 0, y = 0, xx = 0, xy = 0;
    for (const auto& [session, value] : samples) {
        ++n, x += session, y += value, xx += session * session, xy += session * value;
    }
    const double spread = n * xx - x * x;
    return spread > 0 ? (n * xy - x * y) / spread : 0;
}

// The source's process over `count` sessions of one kind in one open
// source (window sessions, or batches with or without the progress window),
// sampled after `warmUp` of them, every `every` after and at the end.
void SourceGrowth(benchmark::State& state, bool window, bool indicators, int count, int warmUp, int every) {
    if ((window || indicators) && !HaveDisplay(state)) return;
    for (auto _ : state) {
        Host host;
        if (!Open(host, state)) return;
        SourceProcess source;
        std::vector<std::pair<double, double>> heaps, residents;
        for (int session = 1; session <= count; ++session) {
            if (!(window ? WindowSession(host, source, state) : Batch(host, state, indicators))) return;
            if (session < warmUp || ((session - warmUp) % every != 0 && session != count)) continue;
            const double heap = source.Heap(), resident = source.ResidentAnonymous();
            if (heap < 0) {
                state.SkipWithError("the source's heap file stopped changing");
                return;
            }
            std::fprintf(stderr, "source, %s %d: heap %.3f MB, resident anonymous %.1f MB\n",
                         window ? "window session" : "batch", session, heap / 1e6, resident / 1e6);
            heaps.emplace_back(session, heap);
            residents.emplace_back(session, resident);
        }
        host.CloseSource();
        state.counters["heap_warm"] = Bytes(heaps.front().second);
        state.counters["heap_end"] = Bytes(heaps.back().second);
        state.counters["heap_per_session"] = Bytes(Slope(heaps));
        state.counters["rss_anon_warm"] = Bytes(residents.front().second);
        state.counters["rss_anon_end"] = Bytes(residents.back().second);
        state.counters["rss_anon_per_session"] = Bytes(Slope(residents));
    }
}

// The source's process over one fast batch: the whole feeder of
// kFastSheets sheets feeding at once (feed_ms 0), simplex black and white
// at 300 dpi, by memory transfer, without the progress window, of the
// sheets a user's scanner meets (plain:0) or of plain sheets, whose short
// stream fits a READ many times over (plain:1). The application takes its
// first page only once the source's reader has stopped (its heap the same
// for 5 s: the read-ahead's pause, or the feeder's end), as an application
// slower than the scanner lets it, so that the read-ahead is at its
// largest whatever the machine's pace. The peaks: the resident one (VmHWM,
// at the batch's end) and malloc's bytes in use (sampled every 10 ms from
// the heap file, which the source writes every 20 ms), against the bound
// docs/tools.md gives: a READ's 2 MiB buffer for each page waiting (a page
// shorter than a READ holds a whole one), at most every sheet of the batch
// when its whole stream stays below the read-ahead's pause, plus the
// finished pages, the page in the filter and the process's own
// (kBeyondTheStream). The resident figure lies between the stream held
// and that allocation. The peak allocation is also given as a multiple of
// the pause's 600 MiB.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kReadAheadPause = 600 * kMiB;  // the stream received that pauses the reader
constexpr double kRead = 2 * kMiB;              // a READ's buffer
constexpr double kBeyondTheStream = 128 * kMiB;
void FastBatch(benchmark::State& state) {
    const bool plain = state.range(0) != 0;
    for (auto _ : state) {
        ::setenv("KEZ_SIM_SCENARIO", (Folder() + (plain ? "/fast-plain-scenario" : "/fast-scenario")).c_str(), 1);
        Host host;
        const bool opened = Open(host, state);
        ::setenv("KEZ_SIM_SCENARIO", (Folder() + "/scenario").c_str(), 1);
        if (!opened) return;
        SourceProcess source;
        const auto fail = [&](const std::string& what) {
            state.SkipWithError(("fast batch: " + what).c_str());
            host.CloseSource();
        };
        if (source.Heap(1) < 0) return fail("the source's heap file stopped changing");
        const TW_FIX32 resolution{300, 0};
        TW_UINT32 resolutionItem = 0;
        std::memcpy(&resolutionItem, &resolution, sizeof resolution);
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) != TWRC_SUCCESS ||
            host.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 0) != TWRC_SUCCESS ||
            host.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, Kez::TwainHost::PixelType::kBlackWhite) != TWRC_SUCCESS ||
            host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, resolutionItem) != TWRC_SUCCESS ||
            host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) != TWRC_SUCCESS)
            return fail("a capability refused, condition " + std::to_string(host.Status()));

        std::atomic<bool> done{false};
        std::atomic<double> heapPeak{0}, heapNow{0};
        std::atomic<int> pages{0};
        const auto start = std::chrono::steady_clock::now();
        const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        std::thread sampler([&] {
            auto told = std::chrono::steady_clock::now();
            while (!done) {
                const double heap = source.HeapNow();
                if (heap >= 0) heapNow = heap;
                if (heap > heapPeak) heapPeak = heap;
                if (std::chrono::steady_clock::now() - told >= 10s) {
                    told = std::chrono::steady_clock::now();
                    std::fprintf(stderr, "source, fast batch at %.0f s: %d pages handed over, heap %.0f MB, "
                                 "resident %.0f MB\n", seconds(), pages.load(), heapNow / 1e6,
                                 source.Status("VmRSS") / 1e6);
                }
                std::this_thread::sleep_for(10ms);
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& thread;
            ~Join() {
                done = true;
                thread.join();
            }
        } join{done, sampler};

        TW_USERINTERFACE ui{0, 0, nullptr};
        host.TakeCallbacks();
        if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
            return fail("ENABLEDS refused, condition " + std::to_string(host.Status()));
        const std::vector<TW_UINT16> callbacks = host.TakeCallbacks();
        if (std::find(callbacks.begin(), callbacks.end(), MSG_XFERREADY) == callbacks.end())
            return fail("no MSG_XFERREADY");
        // The first page starts the reader; the application takes the next
        // once the reader has stopped: the heap no higher for 5 s (10
        // minutes at most).
        double readAhead = 0;
        const auto holdUntilTheReaderStops = [&] {
            double settled = heapNow;
            auto since = std::chrono::steady_clock::now();
            const auto limit = since + 10min;
            while (std::chrono::steady_clock::now() - since < 5s && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(100ms);
                if (heapNow > settled + kMiB) settled = heapNow, since = std::chrono::steady_clock::now();
            }
            readAhead = seconds();
        };
        std::string error;
        ScanSettings settings;
        const bool transferred = host.TransferImages(settings, [&](const ScannedImage&) {
            if (++pages == 1) holdUntilTheReaderStops();
            return true;
        }, &error);
        const double elapsed = seconds();
        if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) return fail("DISABLEDS refused");
        const double residentPeak = source.Status("VmHWM");
        if (!transferred) return fail(error);
        if (pages != kFastSheets) return fail(std::to_string(pages.load()) + " pages, not " + std::to_string(kFastSheets));
        host.CloseSource();

        const double bound = kRead * kFastSheets + kBeyondTheStream;
        std::fprintf(stderr, "source, fast batch of %d %ssheets (bw, 300 dpi) in %.0f s, read ahead for %.0f s: "
                     "resident peak %.0f MB, heap peak %.0f MB (%.1f times the read-ahead's 600 MiB); "
                     "bound %.0f MB\n", pages.load(), plain ? "plain " : "", elapsed, readAhead, residentPeak / 1e6,
                     heapPeak / 1e6, heapPeak / kReadAheadPause, bound / 1e6);
        if (residentPeak > bound || heapPeak > bound)
            std::fprintf(stderr, "source, fast batch: BEYOND THE BOUND docs/tools.md gives\n");
        state.counters["pages"] = pages.load();
        state.counters["batch_seconds"] = elapsed;
        state.counters["rss_peak"] = Bytes(residentPeak);
        state.counters["heap_peak"] = Bytes(heapPeak);
        state.counters["bound"] = Bytes(bound);
        state.counters["heap_per_pause"] = heapPeak / kReadAheadPause;
    }
}

void HeadlessBatches(benchmark::State& state) { SourceGrowth(state, false, state.range(0) != 0, 300, 20, 50); }
void WindowSessions(benchmark::State& state) { SourceGrowth(state, true, false, 100, 40, 20); }

}  // namespace

BENCHMARK(Application)->ArgName("window")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(HeadlessBatches)->ArgName("indicators")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(WindowSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FastBatch)->ArgName("plain")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
