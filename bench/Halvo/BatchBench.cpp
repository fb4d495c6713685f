// A Halvo batch through the data source's scanner connection: 300 dpi
// colour duplex A4 sheets from the in-process simulated scanner (JPEG pages
// from its feeder), read by the reader thread, filtered band by band by the
// processing thread through the pass-through filter, and taken by the host
// with StartScan, ScanPage, ReadLines and ScanComplete. Run on two cores
// (scripts/bench.sh pins it); the goal is the virtual scanner's 240
// images/min. The simulator draws and encodes its sheet once per
// connection (a batch of 20 sheets), on the reader's thread, and serves the
// same stream for every sheet.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Halvo/Core/OrvaQZ.h"
#include "HalvoScanner/SimBundle.h"
#include "SimScanner/Scenario.h"

namespace {

ScannerModuleRef linkedModule(std::uint32_t) {
    auto module = std::make_shared<CScannerModule>();
    module->createScannerList = [](const void* request) {
        return KezSim::Bundle::CreateScannerList(kScannerKindUSB, request);
    };
    module->releaseScannerList = KezSim::Bundle::ReleaseScannerList;
    module->createScanner = KezSim::Bundle::CreateScanner;
    module->releaseScanner = KezSim::Bundle::ReleaseScanner;
    return module;
}

// An open connection to a simulated scanner with `sheets` in its feeder.
std::unique_ptr<COrvaQZ> connect(long sheets) {
    KezSim::Scenario scenario;
    std::string error;
    if (!KezSim::Scenario::parse("model halvo\npage feeder\nprinted 1\nsheets " + std::to_string(sheets) + "\n",
                                 scenario, error))
        throw std::runtime_error(error);
    KezSim::Bundle::SetScenario(scenario);
    CDocUniversalScanner::SetModuleLoader(linkedModule);
    SScannerDesc request{};
    request.kind = kScannerKindUSB;
    Kez::Platform::Array* list = CDocUniversalScanner::CreateScannerList(&request);
    if (list == nullptr || list->empty()) throw std::runtime_error("no simulated scanner");
    auto scanner = std::make_unique<COrvaQZ>(list->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(list);
    if (scanner->OpenSession() != 0) throw std::runtime_error("the simulated scanner does not open");
    return scanner;
}

// 300 dpi colour, both sides, A4, one continuous batch.
tagScanParam colourDuplexA4() {
    tagScanParam p{};
    p.nResolution = 300;
    p.fWidth = 9920;   // 210 mm in 1/1200 inch
    p.fLength = 14032;  // 297 mm
    p.nColorMode = 2;
    p.nDuplex = 2;
    p.nRotation = 1;
    p.bContinuous = 1;
    return p;
}

void BM_HalvoBatchColourDuplexA4(benchmark::State& state) {
    const long sheets = static_cast<long>(state.range(0));
    long images = 0;
    std::vector<unsigned char> rows;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<COrvaQZ> scanner;
        try {
            scanner = connect(sheets);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.ResumeTiming();
        tagScanParam p = colourDuplexA4();
        if (scanner->StartScan(&p) != 0) {
            state.SkipWithError("the scan does not start");
            break;
        }
        tagScanParam page{};
        std::uint32_t code = 0;
        while ((code = scanner->ScanPage(&page)) == 0) {
            const unsigned lineBytes = static_cast<unsigned>(page.nPageWidth) * 3;
            rows.resize(std::size_t{lineBytes} * 64);
            for (unsigned done = 0; done < static_cast<unsigned>(page.nPageLength);) {
                unsigned lines = 64;
                if (scanner->ReadLines(rows.data(), lineBytes, &lines) != 0 || lines == 0) break;
                done += lines;
            }
            scanner->ScanComplete();
            ++images;
        }
        scanner->FinishScan();
        if (code != COrvaQZ::kBatchEnded) {
            state.SkipWithError("the batch ended with an error");
            break;
        }
        state.PauseTiming();
        scanner.reset();
        state.ResumeTiming();
    }
    CDocUniversalScanner::SetModuleLoader({});
    KezSim::Bundle::SetScenario(std::nullopt);
    state.counters["images/min"] = benchmark::Counter(static_cast<double>(images) * 60, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HalvoBatchColourDuplexA4)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
