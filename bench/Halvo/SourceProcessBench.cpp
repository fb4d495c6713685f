// What the source's own process costs an application (halvo_source_bench):
// the same session through the bundle's entry (the source in its own
// process) and through the test-only module that loads the source into the
// caller's process, measured in one run.
//
//  - OpenToFirstImage: OPENDS, a headless ENABLEDS, the first colour A4
//    page at 300 dpi by memory transfer, CLOSEDS;
//  - ColdOpenToFirstImage: the same in an application process of its own
//    each time (this program, started again with --cold-open MODULE), so
//    that nothing an earlier session left is warm, neither a module still
//    loaded nor the memory its pages used; its time is the session's, as
//    that process measures it, and its usage counters hold that process's
//    start and end too;
//  - Page/memory and Page/native: one more page of a batch under way, by
//    memory transfer (in buffers of the size the source prefers) or as a
//    native bitmap (the page's bytes in one handle of the application's).
// Each is measured for three sources, the last part of its name:
//  - own_process: this build's bundle, the source in its own process;
//  - in_process: this build's test-only module, the source in the caller's;
//  - reference: the module HALVO_SOURCE_BENCH_REFERENCE names, an older
//    build's source to hold this one against in the same run, e.g. (the
//    older build's staged bundle in old/build/release)
//      export HALVO_SOURCE_BENCH_REFERENCE=old/build/release/Halvo.ds/Contents/Linux/Halvo.ds
//      taskset -c 3 build/bench/bench/halvo_source_bench --benchmark_repetitions=5
//    Unset, the reference cases are skipped and say so.
// On a busy machine, --benchmark_enable_random_interleaving=true spreads
// each case's repetitions over the run, so that a busy spell does not fall
// on one source's cases only. Each case also counts, per iteration, the
// processor time (cpu_ms) and the page faults (faults) of the benchmark's
// process and the source's own one: what the other programs on the core
// do to the real time leaves these nearly alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "TwainHost/Host.h"

namespace {

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

constexpr const char* kReferenceVariable = "HALVO_SOURCE_BENCH_REFERENCE";

enum Where : std::int64_t { kOwnProcess, kInProcess, kReference };
constexpr const char* kWhereNames[] = {"own_process", "in_process", "reference"};

// The module of a source; empty for a reference that is not given.
std::string Module(std::int64_t where) {
    switch (where) {
    case kOwnProcess:
        return std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
    case kInProcess:
        return std::string(HALVO_BUNDLE) + "/Contents/Linux/halvo-in-process";
    default: {
        const char* reference = std::getenv(kReferenceVariable);
        return reference ? reference : "";
    }
    }
}

// A home and a scenario of `sheets` printed colour sheets, for the run.
void SetUp(int sheets) {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-source-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return pattern;
    }();
    std::ofstream(folder + "/scenario") << "sheets " << sheets << "\nprinted 1\n";
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
}

// The processor time and the page faults of this process and of its
// children so far, the ended ones and the running ones (the source's own
// process while a session is open).
struct Usage {
    double cpuMs = 0;
    double faults = 0;
};
Usage UsageSoFar() {
    Usage usage;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage r{};
        ::getrusage(who, &r);
        usage.cpuMs += (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
        usage.faults += static_cast<double>(r.ru_minflt + r.ru_majflt);
    }
    const double msPerTick = 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string::size_type name = stat.rfind(')');
        if (name == std::string::npos) continue;
        // After the name: state, ppid, pgrp, session, tty, tpgid, flags,
        // minflt, cminflt, majflt, cmajflt, utime, stime.
        std::istringstream fields(stat.substr(name + 1));
        std::string state;
        long long parent = 0, skip = 0, minflt = 0, majflt = 0, utime = 0, stime = 0;
        fields >> state >> parent >> skip >> skip >> skip >> skip >> skip >> minflt >> skip >> majflt >> skip >> utime >> stime;
        if (!fields || parent != ::getpid()) continue;
        usage.cpuMs += static_cast<double>(utime + stime) * msPerTick;
        usage.faults += static_cast<double>(minflt + majflt);
    }
    return usage;
}

// The usage counters of a case's iterations since `start`.
void CountUsage(benchmark::State& state, const Usage& start) {
    const Usage end = UsageSoFar();
    state.counters["cpu_ms"] = benchmark::Counter(end.cpuMs - start.cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["faults"] = benchmark::Counter(end.faults - start.faults, benchmark::Counter::kAvgIterations);
}

// Opens the source for the benchmark, or marks it skipped with the reason.
bool Open(Host& host, std::int64_t where, benchmark::State& state) {
    const std::string module = Module(where);
    if (module.empty()) {
        state.SkipWithError((std::string(kReferenceVariable) + " is not set: no reference source to measure").c_str());
        return false;
    }
    std::string error;
    if (host.OpenSource(module, nullptr, &error)) return true;
    state.SkipWithError((module + ": " + error).c_str());
    return false;
}

// The first image of an open source's batch, then CLOSEDS.
void FirstImageAndClose(Host& host) {
    ScanSettings settings;
    std::size_t bytes = 0;
    host.Scan(settings, [&](const ScannedImage& image) {
        bytes += image.rows.size();
        return true;
    });
    host.CloseSource();
    benchmark::DoNotOptimize(bytes);
}

void OpenToFirstImage(benchmark::State& state, std::int64_t where) {
    SetUp(1);
    const Usage start = UsageSoFar();
    for (auto _ : state) {
        Host host;
        if (!Open(host, where, state)) return;
        FirstImageAndClose(host);
    }
    CountUsage(state, start);
}

constexpr const char* kColdOpenOption = "--cold-open";

// This program's part as the cold application: one session of `module`,
// its seconds on standard output.
int ColdOpen(const char* module) {
    Host host;
    std::string error;
    const auto begin = std::chrono::steady_clock::now();
    if (!host.OpenSource(module, nullptr, &error)) {
        std::fprintf(stderr, "%s: %s\n", module, error.c_str());
        return 1;
    }
    FirstImageAndClose(host);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    std::printf("%.9f\n", took.count());
    return 0;
}

// One session in a new process of this program: its seconds, or a negative
// number when it failed.
double ColdSession(const std::string& module) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string self = "/proc/self/exe", option = kColdOpenOption, path = module;
    char* argv[] = {self.data(), option.data(), path.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string answer;
    char chunk[64];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    char* end = nullptr;
    const double seconds = std::strtod(answer.c_str(), &end);
    return end != answer.c_str() && seconds >= 0 ? seconds : -1;
}

void ColdOpenToFirstImage(benchmark::State& state, std::int64_t where) {
    SetUp(1);
    const std::string module = Module(where);
    if (module.empty()) {
        state.SkipWithError((std::string(kReferenceVariable) + " is not set: no reference source to measure").c_str());
        return;
    }
    const Usage start = UsageSoFar();
    for (auto _ : state) {
        const double seconds = ColdSession(module);
        if (seconds < 0) {
            state.SkipWithError((module + ": the cold application's session failed (its error above)").c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    CountUsage(state, start);
}

// The pages of one long batch, each iteration the time from one image's
// arrival to the next's: what a page costs once the scanner runs, reading,
// processing and handing over overlapping as they do for an application.
// (A batch broken off after each page would measure mostly the sheets the
// scanner had read ahead, which the break-off then drains, as many as the
// scheduling let it read.) The batch runs on a thread of its own; the
// first image, which starts the scanner, is not counted, and the batch is
// broken off once the measuring ends.
void Page(benchmark::State& state, bool native, std::int64_t where) {
    SetUp(1000000);
    Host host;
    if (!Open(host, where, state)) return;
    ScanSettings settings;
    settings.nativeTransfer = native;
    std::mutex lock;
    std::condition_variable came;
    std::deque<double> gaps;  // seconds between consecutive images
    bool stop = false, ended = false;
    std::thread batch([&] {
        auto last = std::chrono::steady_clock::now();
        bool first = true;
        host.Scan(settings, [&](const ScannedImage& image) {
            benchmark::DoNotOptimize(image.rows.size() + image.dib.size());
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> hold(lock);
            if (!first) gaps.push_back(std::chrono::duration<double>(now - last).count());
            first = false;
            last = now;
            came.notify_all();
            return !stop;
        });
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        came.notify_all();
    });
    Usage start;
    bool started = false;
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        came.wait(hold, [&] { return !gaps.empty() || ended; });
        if (gaps.empty()) {
            state.SkipWithError("the batch ended before the measuring did");
            break;
        }
        if (!started) {
            start = UsageSoFar();  // from the first counted image on
            started = true;
        }
        state.SetIterationTime(gaps.front());
        gaps.pop_front();
    }
    if (started) CountUsage(state, start);
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    batch.join();
    host.CloseSource();
}

// Each case for the three sources, the source's name last.
const bool g_registered = [] {
    for (const std::int64_t where : {kOwnProcess, kInProcess, kReference}) {
        const std::string name = kWhereNames[where];
        benchmark::RegisterBenchmark(("OpenToFirstImage/" + name).c_str(), &OpenToFirstImage, where)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (const std::int64_t where : {kOwnProcess, kInProcess, kReference}) {
        const std::string name = kWhereNames[where];
        benchmark::RegisterBenchmark(("ColdOpenToFirstImage/" + name).c_str(), &ColdOpenToFirstImage, where)
            ->Unit(benchmark::kMillisecond)->UseManualTime();
    }
    for (const bool native : {false, true}) {
        for (const std::int64_t where : {kOwnProcess, kInProcess, kReference}) {
            const std::string name = std::string("Page/") + (native ? "native/" : "memory/") + kWhereNames[where];
            benchmark::RegisterBenchmark(name.c_str(), &Page, native, where)->Unit(benchmark::kMillisecond)->UseManualTime();
        }
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    // The application's heap the same whichever case ran before: the C
    // library's allocator otherwise sets where it maps a large block afresh
    // from the blocks freed so far, so a case after an in-process one found
    // its page-sized buffers on the heap already faulted in, and a case
    // after one in the source's own process mapped them afresh, page fault
    // by page fault, each time.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    if (argc == 3 && std::strcmp(argv[1], kColdOpenOption) == 0) return ColdOpen(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
