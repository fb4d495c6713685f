// Images per minute through the virtual scanner's middle stages, each on
// its own thread as in a batch scan: 300 dpi colour duplex A4 sheets,
// handed over as the scan stage does (bands of 300 lines per side, one
// information record), joined into one page per side by the decompression
// stage and compressed to JPEG by the compression stage. The model is the
// test model's pass-through control; run pinned to two cores
// (scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "BenchPages.h"
#include "Command/ScanMode.h"
#include "Command/ScanParam.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/EndSequence.h"
#include "Core/Messages.h"
#include "Core/MidSequence.h"
#include "Core/SequenceCtrl.h"
#include "SimScanner/Engine.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/StiAdapter.h"
#include "TestModel/TestModel.h"

namespace {

constexpr long kBandLines = 300;

// A driver probed over the in-process simulated scanner, set for a colour
// duplex scan compressed to JPEG.
struct ScanDriver {
    ScanDriver()
        : engine(KezSim::Scenario{}, KezSim::makePersonality(KezSim::Scenario{})), sti(engine) {
        KezTestModel::options().mixedImage = false;
        record.dwSize = sizeof record;
        record.pSti = &sti;
        ok = driver.Probe(&record) == 0;
        if (!ok) return;
        CSettings& s = *driver.settings();
        for (auto d : {CSettings::APPLICATION, CSettings::SCANNER}) {
            CScanCmd scan;
            scan.duplex(true);
            s.store(scan, d);
        }
        // The application's window: colour at 300 dpi, JPEG quality 80.
        unsigned char w[52] = {};
        w[7] = 44;
        w[10] = w[12] = 300 >> 8;
        w[11] = w[13] = 300 & 0xFF;
        w[33] = 5;
        w[34] = 8;
        w[40] = 0x80;
        w[41] = 80;
        const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, sizeof w, 0};
        CWindow window(cdb, 10, w, sizeof w);
        s.store(window, CSettings::APPLICATION);
    }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
    bool ok = false;
};

void pushSide(CKezMsgQueue& q, int side, const std::vector<std::uint8_t>& source) {
    using Kez::Morvi::CImg;
    const std::int64_t rowBytes = KezBench::kA4Width * 3;
    q.push(new CStartPageMsg(side));
    q.push(new CStartImgMsg(side));
    for (std::int64_t top = 0; top < KezBench::kA4Height; top += kBandLines) {
        const std::int64_t lines = std::min<std::int64_t>(kBandLines, KezBench::kA4Height - top);
        auto* band = new CImg;
        Kez::tagIMAGEINFO d = CImg::describe(0, 0, KezBench::kA4Width, lines, rowBytes, 8, 3, Kez::PIXEL_ORDER, 300, 300);
        band->createImgForOverwrite(d);
        std::memcpy(band->info().lpImage, source.data() + top * rowBytes, static_cast<std::size_t>(lines * rowBytes));
        q.push(new CImgMsg(band));
    }
    q.push(new CMsg(MSG_END_IMAGE));
    q.push(new CMsg(MSG_START_INFO));
    q.push(new CInfoMsg(new CStreamCmd(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA)));
    q.push(new CMsg(MSG_END_INFO));
}

void BM_MiddleStagesColourDuplexA4(benchmark::State& state) {
    static ScanDriver scanner;
    if (!scanner.ok) {
        state.SkipWithError("the simulated scanner could not be probed");
        return;
    }
    KezBench::Scan scan;
    scan.spp = 3;
    const std::vector<std::uint8_t>& source = KezBench::scanBytes(scan);
    const int sheets = static_cast<int>(state.range(0));
    CKezDriver* driver = &scanner.driver;
    long images = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CSequenceCtrl ctrl(driver, nullptr);
        ctrl.init();
        CKezMsgQueue scanned, decoded, out;
        scanned.init(1000);
        decoded.init(1000);
        out.init(1000);
        std::unique_ptr<IMidSequence> decmp(driver->scanner_information()->CreateDecmpSequence(decoded, scanned, &ctrl));
        std::unique_ptr<IMidSequence> cmp(driver->scanner_information()->CreateCmpSequence(out, decoded, &ctrl));
        std::thread decmpLoop([&] { decmp->proc(); });
        std::thread cmpLoop([&] { cmp->proc(); });
        std::thread host([&] {
            for (;;) {
                CMsg* m = nullptr;
                out.pop(m);
                const bool end = m == nullptr || m->kind() == MSG_END_BATCH;
                if (m != nullptr && m->kind() == MSG_IMAGE) ++images;
                delete m;
                if (end) return;
            }
        });
        scanned.push(new CMsg(MSG_START_BATCH));
        for (int sheet = 0; sheet < sheets; ++sheet) {
            pushSide(scanned, 0, source);
            pushSide(scanned, 1, source);
            scanned.push(new CMsg(MSG_END_PAGE));
        }
        scanned.push(new CMsg(MSG_END_BATCH));
        host.join();
        decmpLoop.join();
        cmpLoop.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
}
BENCHMARK(BM_MiddleStagesColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// The compression stage's own work on one side, for comparison: a colour
// A4 page at 300 dpi converted to JPEG (quality 80) in place.
void BM_CompressColourA4Page(benchmark::State& state) {
    KezBench::Scan scan;
    scan.spp = 3;
    const Kez::Morvi::CImg source = KezBench::scanImg(scan);
    long images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Kez::Morvi::CImg page(source);
        state.ResumeTiming();
        if (!page.convertToJpg(80)) state.SkipWithError("convertToJpg failed");
        ++images;
    }
    state.counters["images"] = benchmark::Counter(static_cast<double>(images), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompressColourA4Page)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The pipeline of a scanner that sends raw data: the image-processing
// stage (each side's bands handed to the model's control, records added,
// one page per side) and the compression stage, each on its own thread,
// over the same sheets and with the same counter as the case above.
void BM_ImageProcessingStagesColourDuplexA4(benchmark::State& state) {
    static ScanDriver scanner;
    if (!scanner.ok) {
        state.SkipWithError("the simulated scanner could not be probed");
        return;
    }
    KezBench::Scan scan;
    scan.spp = 3;
    const std::vector<std::uint8_t>& source = KezBench::scanBytes(scan);
    const int sheets = static_cast<int>(state.range(0));
    CKezDriver* driver = &scanner.driver;
    long images = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CSequenceCtrl ctrl(driver, nullptr);
        ctrl.init();
        CKezMsgQueue queues[3];
        for (CKezMsgQueue& q : queues) q.init(1000);
        CScannerInformation* info = driver->scanner_information();
        std::unique_ptr<IMidSequence> stages[] = {
            std::unique_ptr<IMidSequence>(info->CreateIPSequence(queues[1], queues[0], &ctrl)),
            std::unique_ptr<IMidSequence>(info->CreateCmpSequence(queues[2], queues[1], &ctrl))};
        std::vector<std::thread> loops;
        for (auto& stage : stages) loops.emplace_back([&stage] { stage->proc(); });
        loops.emplace_back([&] {
            for (;;) {
                CMsg* m = nullptr;
                queues[2].pop(m);
                const bool end = m == nullptr || m->kind() == MSG_END_BATCH;
                if (m != nullptr && m->kind() == MSG_IMAGE) ++images;
                delete m;
                if (end) return;
            }
        });
        queues[0].push(new CMsg(MSG_START_BATCH));
        for (int sheet = 0; sheet < sheets; ++sheet) {
            pushSide(queues[0], 0, source);
            pushSide(queues[0], 1, source);
            queues[0].push(new CMsg(MSG_END_PAGE));
        }
        queues[0].push(new CMsg(MSG_END_BATCH));
        for (std::thread& t : loops) t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
}
BENCHMARK(BM_ImageProcessingStagesColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

namespace {

// The same pipeline with the end stage in the host's thread, fetching the
// pages as the host does: the paper question, the page, its bytes copied
// out in READs of 256 KiB, the release. Same sheets, same counter.
void BM_EndStageColourDuplexA4(benchmark::State& state) {
    static ScanDriver scanner;
    if (!scanner.ok) {
        state.SkipWithError("the simulated scanner could not be probed");
        return;
    }
    CKezDriver* driver = &scanner.driver;
    CScanMode mode(CScanMode::SCAN_MODE);
    mode.batch(true);  // scan ahead: the batch goes on past the first sheet
    driver->settings()->store(mode, CSettings::APPLICATION);
    KezBench::Scan scan;
    scan.spp = 3;
    const std::vector<std::uint8_t>& source = KezBench::scanBytes(scan);
    const int sheets = static_cast<int>(state.range(0));
    std::vector<unsigned char> read(256 * 1024);
    long images = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CSequenceCtrl ctrl(driver, nullptr);
        ctrl.init();
        CKezMsgQueue queues[3];
        for (CKezMsgQueue& q : queues) q.init(1000);
        CScannerInformation* info = driver->scanner_information();
        std::unique_ptr<IMidSequence> stages[] = {
            std::unique_ptr<IMidSequence>(info->CreateIPSequence(queues[1], queues[0], &ctrl)),
            std::unique_ptr<IMidSequence>(info->CreateCmpSequence(queues[2], queues[1], &ctrl))};
        std::unique_ptr<IEndSequence> end(info->CreateEndSequence(queues[2], &ctrl));
        ctrl.scanning(true);
        std::vector<std::thread> loops;
        for (auto& stage : stages) loops.emplace_back([&stage] { stage->proc(); });
        loops.emplace_back([&] {
            queues[0].push(new CMsg(MSG_START_BATCH));
            for (int sheet = 0; sheet < sheets; ++sheet) {
                pushSide(queues[0], 0, source);
                pushSide(queues[0], 1, source);
                queues[0].push(new CMsg(MSG_END_PAGE));
            }
            queues[0].push(new CMsg(MSG_END_BATCH));
        });
        for (bool paper = true; end->has_paper(paper) == 0 && paper;) {
            IPage* page = nullptr;
            if (end->image(&page) != 0 || page == nullptr) break;
            for (long at = 0; at < page->size(); at += static_cast<long>(read.size()))
                std::memcpy(read.data(), page->img() + at,
                            static_cast<std::size_t>(std::min(page->size() - at, static_cast<long>(read.size()))));
            end->release_image();
            ++images;
        }
        end.reset();
        for (std::thread& t : loops) t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["images/min"] = static_cast<double>(images) * 60 / seconds;
}
BENCHMARK(BM_EndStageColourDuplexA4)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
