// What the source's own process costs an application (halvo_source_bench):
// the same session through the bundle's entry (the source in its own
// process) and through the test-only module that loads the source into the
// caller's process, measured in one run.
//
//  - OpenToFirstImage: OPENDS, a headless ENABLEDS, the first colour A4
//    page at 300 dpi by memory transfer, CLOSEDS;
//  - Page/memory and Page/native: one more page of an open session, by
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
// on one source's cases only.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

void OpenToFirstImage(benchmark::State& state, std::int64_t where) {
    SetUp(1);
    for (auto _ : state) {
        Host host;
        if (!Open(host, where, state)) return;
        ScanSettings settings;
        std::size_t bytes = 0;
        host.Scan(settings, [&](const ScannedImage& image) {
            bytes += image.rows.size();
            return true;
        });
        host.CloseSource();
        benchmark::DoNotOptimize(bytes);
    }
}

void Page(benchmark::State& state, bool native, std::int64_t where) {
    SetUp(1000000);
    Host host;
    if (!Open(host, where, state)) return;
    ScanSettings settings;
    settings.nativeTransfer = native;
    // One page a batch: the batch is broken off after it.
    const auto page = [&] {
        std::size_t bytes = 0;
        host.Scan(settings, [&](const ScannedImage& image) {
            bytes += image.rows.size() + image.dib.size();
            return false;
        });
        benchmark::DoNotOptimize(bytes);
    };
    // The session's first page, which starts the scanner, is not one more.
    page();
    for (auto _ : state) page();
    host.CloseSource();
}

// Each case for the three sources, the source's name last.
const bool g_registered = [] {
    for (const std::int64_t where : {kOwnProcess, kInProcess, kReference}) {
        const std::string name = kWhereNames[where];
        benchmark::RegisterBenchmark(("OpenToFirstImage/" + name).c_str(), &OpenToFirstImage, where)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (const bool native : {false, true}) {
        for (const std::int64_t where : {kOwnProcess, kInProcess, kReference}) {
            const std::string name = std::string("Page/") + (native ? "native/" : "memory/") + kWhereNames[where];
            benchmark::RegisterBenchmark(name.c_str(), &Page, native, where)->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
