// A Halvo batch through the data source's scanner connection: 300 dpi
// colour duplex A4 sheets from the in-process simulated scanner (JPEG pages
// from its feeder), read by the reader thread, filtered band by band by the
// processing thread through the pass-through filter, and taken by the host
// with StartScan, ScanPage, ReadLines and ScanComplete. Run on two cores
// (scripts/bench.sh pins it); the goal is the virtual scanner's 240
// images/min. The simulator draws and encodes its sheet once per
// connection (a batch of 20 sheets), on the reader's thread, and serves the
// same stream for every sheet.
//
// The same batch through the source's TWAIN entry: ENABLEDS without the
// window, then per image DAT_IMAGEINFO, memory transfers of the preferred
// buffer to TWRC_XFERDONE and MSG_ENDXFER, as an application takes it; its
// rate is to stay within 10 % of the connection's. Both roads scan the same
// page: the source is given the connection's A4 frame and its feed option
// (the search for the page's end, which scans a margin above and below) is
// off; with the source's defaults it scans the whole 8.5 x 14 inch path.
// The CPU column is the process's, all threads: on a machine shared with
// other work it compares the roads more steadily than the real time.
#include <benchmark/benchmark.h>

#include <cstring>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Source/DSEntry.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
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
BENCHMARK(BM_HalvoBatchColourDuplexA4)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

TW_UINT16 IgnoreCallback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }

// The source as OPENDS leaves it, over a connection to the simulated scanner.
COrvaQZDS* openSource(long sheets, TW_IDENTITY& application) {
    auto* ds = new COrvaQZDS;
    CDataSource::sCurrentDataSource = ds;
    new CClientApp(&application, SHostProcess{});
    if (!ds->SetupCapabilities()) throw std::runtime_error("no capabilities");
    ds->mScanner = connect(sheets).release();
    CCapPool* pool = ds->mCapPool.get();
    SetCapFloatValue(pool, ICAP_PHYSICALWIDTH, 10208);
    SetCapFloatValue(pool, ICAP_PHYSICALHEIGHT, 16800);
    SetCapSIntValue(pool, CAP_XFERCOUNT, -1);
    SetCapUIntValue(pool, CAP_DUPLEXENABLED, 1);
    SetCapUIntValue(pool, ICAP_PIXELTYPE, 2);
    SetCapFloatValue(pool, ICAP_XRESOLUTION, 300);
    SetCapFloatValue(pool, ICAP_YRESOLUTION, 300);
    // The connection's page: A4 from the top left, no page-end search.
    SetCapUIntValue(pool, QZCAP_FEEDOPTION, 0);
    ds->mState = CDataSource::kOpen;
    TW_IMAGELAYOUT layout{};
    layout.Frame.Right = FloatToFix32(9920.25f / 1200);
    layout.Frame.Bottom = FloatToFix32(14032.25f / 1200);
    if (DS_Entry(&application, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) != TWRC_SUCCESS)
        throw std::runtime_error("the A4 frame is refused");
    return ds;
}

void BM_HalvoBatchThroughTheSourceEntry(benchmark::State& state) {
    const long sheets = static_cast<long>(state.range(0));
    long images = 0;
    std::vector<unsigned char> buffer;
    TW_IDENTITY application{};
    application.Id = 1;
    std::strcpy(application.Manufacturer, "Kez bench host");  // a host the source treats no other way
    std::strcpy(application.ProductName, "Batch");
    CDataSource::sDSMEntry = &IgnoreCallback;
    for (auto _ : state) {
        state.PauseTiming();
        try {
            openSource(sheets, application);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.ResumeTiming();
        TW_USERINTERFACE ui{0, 0, nullptr};
        if (DS_Entry(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
            state.SkipWithError("ENABLEDS failed");
            break;
        }
        TW_PENDINGXFERS pending{};
        do {
            TW_IMAGEINFO info{};
            TW_SETUPMEMXFER setup{};
            if (DS_Entry(&application, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
                DS_Entry(&application, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
                break;
            buffer.resize(setup.Preferred);
            TW_UINT16 rc;
            do {
                TW_IMAGEMEMXFER xfer{};
                xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
                rc = DS_Entry(&application, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            } while (rc == TWRC_SUCCESS);
            if (rc != TWRC_XFERDONE) break;
            ++images;
            if (DS_Entry(&application, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) break;
        } while (pending.Count != 0);
        if (pending.Count != 0) {
            state.SkipWithError("the batch broke off");
            break;
        }
        state.PauseTiming();
        DS_Entry(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        delete CDataSource::sCurrentDataSource;  // as the module's unload does
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;
        state.ResumeTiming();
    }
    CDataSource::sDSMEntry = nullptr;
    CDocUniversalScanner::SetModuleLoader({});
    KezSim::Bundle::SetScenario(std::nullopt);
    state.counters["images/min"] = benchmark::Counter(static_cast<double>(images) * 60, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HalvoBatchThroughTheSourceEntry)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

}  // namespace
