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
// Each argument pair is (in its own process: 1, in the caller's: 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TwainHost/Host.h"

namespace {

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

std::string Module(bool ownProcess) {
    return std::string(HALVO_BUNDLE) + (ownProcess ? "/Contents/Linux/Halvo.ds" : "/Contents/Linux/halvo-in-process");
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
bool Open(Host& host, bool ownProcess, benchmark::State& state) {
    std::string error;
    if (host.OpenSource(Module(ownProcess), nullptr, &error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

void OpenToFirstImage(benchmark::State& state) {
    const bool own = state.range(0) != 0;
    SetUp(1);
    for (auto _ : state) {
        Host host;
        if (!Open(host, own, state)) return;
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

void Page(benchmark::State& state) {
    const bool own = state.range(0) != 0;
    SetUp(1000000);
    Host host;
    if (!Open(host, own, state)) return;
    ScanSettings settings;
    settings.nativeTransfer = state.range(1) != 0;
    // One page a batch: the batch is broken off after it.
    for (auto _ : state) {
        std::size_t bytes = 0;
        host.Scan(settings, [&](const ScannedImage& image) {
            bytes += image.rows.size() + image.dib.size();
            return false;
        });
        benchmark::DoNotOptimize(bytes);
    }
    host.CloseSource();
}

}  // namespace

BENCHMARK(OpenToFirstImage)->ArgName("own_process")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Page)->ArgNames({"own_process", "native"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
