// The Brenik's jobs without threads and its captures: a USB prescan (the
// sensor's raw lines, calibrated) kept in stock and replayed into the
// batch, and captures of a sheet that, restored with the calibration the
// model wrote and processed (by the driver, and by the file object),
// give the batch's pages again; the references a calibration made, sent
// back to the scanner as shading data; a wireless batch whose
// image-processing stage got no filter of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Brenik_Morvi/AdjustBrenik.h"
#include "Command/SenseCmd.h"
#include "Core/KezVSLinux.h"
#include "Core/KezVSLinuxClass.h"
#include "KezVS/JobFixtures.h"
#include "support/Watchdog.h"
#include "SimScanner/StiAdapter.h"

using namespace KezTest;

// The program is linked with the model's createMorvi wrapped (see
// tests/CMakeLists.txt): while armed, the calls counted from 1 whose bit is
// set in the mask answer null, as the model's does when the filter cannot
// be allocated.
namespace Kez::Morvi::Brenik {
void* __real__ZN3Kez5Morvi6Brenik11createMorviEv() asm("__real__ZN3Kez5Morvi6Brenik11createMorviEv");
}

namespace {
std::atomic<unsigned> g_failFilters{0};
std::atomic<unsigned> g_filterCalls{0};

// Fails the armed calls of createMorvi while it lives.
struct FailFilters {
    explicit FailFilters(unsigned mask) {
        g_filterCalls = 0;
        g_failFilters = mask;
    }
    ~FailFilters() { g_failFilters = 0; }
};
}  // namespace

extern "C" void* __wrap__ZN3Kez5Morvi6Brenik11createMorviEv() {
    const unsigned mask = g_failFilters.load();
    if (mask != 0) {
        const unsigned n = ++g_filterCalls;
        if (n < 32 && (mask & (1u << (n - 1))) != 0) return nullptr;
    }
    return Kez::Morvi::Brenik::__real__ZN3Kez5Morvi6Brenik11createMorviEv();
}

namespace {

// A driver probed over an in-process simulated Brenik through a device
// that records what the scan stage reads.
struct BrenikRig {
    explicit BrenikRig(const std::string& scenario) : engine(scenarioOf(scenario)), sti(engine), recorder(sti, engine) {
        record.dwSize = sizeof record;
        record.pSti = &recorder;
    }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    RecordingDevice recorder;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

// The USB scanner sends its lines as the contact sensor reads them.
const char* const kUsbSheet = "sensor_layout 0\nsheets 1\n";
const ScanSetup2 kUsbDuplex{.duplex = true, .dpi = 300, .composition = 5};

int senseAsc(CKezDriver& driver) {
    CSenseCmd sense;
    driver.get_error(sense);
    return sense.data()[12];
}

// The first start calibrates and scans; a second start reads nothing from
// the scanner and rebuilds both sides from the stock; the batch after it
// replays the stock, then meets the empty feeder. The sheet is a real one,
// its back slanted the other way, so that the window's corner of it tells
// the back from the front (the sides of a drawn sheet come alike).
TEST(BrenikPrescan, UsbDuplexFromTheStockThenIntoTheBatch) {
    SimRoots roots;
    Watchdog watchdog;
    {
        BrenikRig rig("sensor_layout 0\nsheets 1\nreal_sheets 1\n");
        ASSERT_EQ(rig.driver.Probe(&rig.record), 0);
        configure(rig.driver, kUsbDuplex);
        ASSERT_EQ(prescan(rig.driver, true), 0);
        ASSERT_TRUE(rig.driver.is_prescan());
        const long reads = imageReads(rig.engine);
        EXPECT_GT(reads, 0);
        long result = 0;
        const std::vector<Bytes> first = readPages(rig.driver, result);
        ASSERT_EQ(first.size(), 1u) << "the front, at once";

        ASSERT_EQ(prescan(rig.driver, true), 0);
        EXPECT_EQ(imageReads(rig.engine), reads) << "no scan";
        const std::vector<Bytes> again = readPages(rig.driver, result);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_TRUE(again[0] == first[0]);

        ASSERT_EQ(scan(rig.driver, true), 0);
        EXPECT_FALSE(rig.driver.is_prescan());
        const std::vector<Bytes> batch = readPages(rig.driver, result);
        ASSERT_EQ(batch.size(), 2u);
        EXPECT_TRUE(batch[0] == first[0]);
        EXPECT_FALSE(batch[1] == first[0]) << "the back";
        EXPECT_EQ(result, 5);
        EXPECT_EQ(senseAsc(rig.driver), 0x3A) << "no paper";
        rig.driver.abort();
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// A flatbed without document feeder (its product name begins "PLQ"): the
// prescan reads the sheet on the platen, and the batch after it scans
// nothing: it hands out the stored page, then no paper.
TEST(BrenikPrescan, FlatbedWithoutFeederHandsTheStoredPageToTheBatch) {
    SimRoots roots;
    Watchdog watchdog;
    {
        BrenikRig rig("sensor_layout 0\nflatbed no_feeder\nsheets 0\n");
        rig.engine.keepData(true);
        ASSERT_EQ(rig.driver.Probe(&rig.record), 0);
        EXPECT_TRUE(has_flatbed(&rig.driver));
        EXPECT_TRUE(no_feeder(&rig.driver));
        configure(rig.driver, {.flatbed = true, .dpi = 300, .composition = 5});
        ASSERT_EQ(prescan(rig.driver, false), 0);
        long result = 0;
        const std::vector<Bytes> preview = readPages(rig.driver, result);
        ASSERT_EQ(preview.size(), 1u) << "the platen's sheet, with an empty feeder";
        // SCANs of a page window (the calibration's name windows 254 and 255).
        const auto sheetScans = [&rig] {
            long n = 0;
            for (const KezSim::CommandRecord& r : rig.engine.records())
                n += r.cdb[0] == 0x1B && !r.dataOut.empty() && r.dataOut[0] < 254;
            return n;
        };
        ASSERT_EQ(sheetScans(), 1);

        ASSERT_EQ(scan(rig.driver, false), 0);
        EXPECT_FALSE(rig.driver.is_prescan());
        const std::vector<Bytes> batch = readPages(rig.driver, result);
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_TRUE(batch[0] == preview[0]) << "the stored page";
        EXPECT_EQ(result, 5);
        EXPECT_EQ(senseAsc(rig.driver), 0x3A) << "then no paper";
        EXPECT_EQ(sheetScans(), 1) << "nothing scanned again";
        rig.driver.abort();
    }
    EXPECT_EQ(CMsg::live(), 0);
}

// After a USB duplex calibration the driver sends each side's white and
// black references, a record a colour plane, front first; each record
// carries its plane's first samples.
TEST(BrenikShading, TheCalibrationsReferencesGoToTheScanner) {
    SimRoots roots;
    BrenikRig rig(kUsbSheet);
    rig.engine.keepData(true);
    ASSERT_EQ(rig.driver.Probe(&rig.record), 0);
    configure(rig.driver, kUsbDuplex);
    ASSERT_EQ(rig.driver.adjuster()->adjust(), 0);
    const auto* adjust = dynamic_cast<const CAdjustBrenik*>(rig.driver.adjuster());
    ASSERT_NE(adjust, nullptr);
    const std::size_t before = rig.engine.records().size();
    ASSERT_EQ(send_shading_data(&rig.driver), 0);

    std::vector<KezSim::CommandRecord> sent;
    for (std::size_t i = before; i < rig.engine.records().size(); ++i) sent.push_back(rig.engine.records()[i]);
    ASSERT_EQ(sent.size(), 12u);
    const BrenikAdjustResults& r = adjust->results();
    for (std::size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE(k);
        const long side = static_cast<long>(k / 6), plane = static_cast<long>(k % 3);
        const bool black = k % 6 >= 3;
        ASSERT_EQ(sent[k].cdb[0], 0x2A);
        ASSERT_EQ(sent[k].dataOut.size(), 10244u);
        EXPECT_EQ(sent[k].dataOut[0], side | plane << 2 | (black ? 0x40 : 0));
        const Kez::tagIMAGEINFO& d = (black ? r.black : r.white)[side].info();
        ASSERT_EQ(d.lBps, 16);
        ASSERT_EQ(d.lSpp, 3);
        const auto* line = static_cast<const unsigned char*>(d.lpImage);
        const long at = d.ulRGBOrder == Kez::LINE_ORDER ? plane * d.lSync : 2 * plane;
        EXPECT_EQ(sent[k].dataOut[4], line[at]);
        EXPECT_EQ(sent[k].dataOut[5], line[at + 1]);
    }
}

// A capture of one sheet made while a batch scans it; over USB the sheet
// is the sensor's raw lines, which only the calibration the model wrote
// ("adjust.serialized") turns into the batch's pages again.
TEST(BrenikCapture, RestoredGivesTheBatchPages) {
    const struct {
        const char* what;
        ScanSetup2 setup;
        const char* scenario;
    } cases[] = {
        {"USB duplex", kUsbDuplex, kUsbSheet},
        {"wireless simplex", {.jpeg = true, .dpi = 300, .composition = 5}, "sheets 1\nwireless 1\n"},
    };
    for (const auto& c : cases) {
        SimRoots roots;
        Watchdog watchdog;
        std::vector<Bytes> scanned;
        {
            BrenikRig rig(c.scenario);
            ASSERT_EQ(rig.driver.Probe(&rig.record), 0) << c.what;
            configure(rig.driver, c.setup);
            rig.recorder.recording = true;
            ASSERT_EQ(scan(rig.driver, c.setup.duplex), 0) << c.what;
            long result = 0;
            scanned = readPages(rig.driver, result);
            rig.driver.abort();
            rig.recorder.recording = false;
            ASSERT_EQ(scanned.size(), c.setup.duplex ? 2u : 1u) << c.what;
            ASSERT_FALSE(rig.recorder.image.empty()) << c.what;
            ASSERT_NO_FATAL_FAILURE(writeCapture(rig.driver, rig.recorder, 4)) << c.what;
        }
        ASSERT_NO_FATAL_FAILURE(expectCaptureGives(4, scanned, c.what));
        ASSERT_NO_FATAL_FAILURE(expectFileObjectGives(4, scanned, c.what));
        if (c.setup.duplex) {
            // Without the calibration the raw lines cannot be shaded: the
            // job fails the page (check condition) instead of giving one.
            ASSERT_EQ(::unlink((roots.tmp() + "adjust.serialized").c_str()), 0);
            CKezDriver uncalibrated;
            ASSERT_EQ(uncalibrated.Deserialize(nullptr), 0);
            ASSERT_EQ(uncalibrated.start_ip(4), 0);
            IPage* page = nullptr;
            EXPECT_EQ(uncalibrated.get_image(&page), 5);
            EXPECT_TRUE(uncalibrated.has_error());
        }
        EXPECT_EQ(CMsg::live(), 0) << c.what;
    }
}

// Wireless, the decompression stage's control makes its filter, the
// image-processing stage's gets none (its createMorvi, the second of the
// batch, answers null): the scanner's JPEG is decoded, but the sheet's
// page call fails, and the host reads no page, only out-of-memory sense
// (5/55h/00h) where the sheet would have been. Nothing of the sheet is
// left behind in the queues.
TEST(BrenikWireless, AnImageProcessingStageWithoutAFilterFailsTheSheetOutOfMemory) {
    SimRoots roots;
    Watchdog watchdog;
    VsEnableLog(1);
    {
        BrenikRig rig("sheets 2\nwireless 1\n");
        ASSERT_EQ(rig.driver.Probe(&rig.record), 0);
        configure(rig.driver, {.jpeg = true, .dpi = 300, .composition = 5});
        long result = 0;
        std::vector<Bytes> pages;
        {
            FailFilters fail(0b10);
            ASSERT_EQ(scan(rig.driver, false), 0);
            EXPECT_EQ(g_filterCalls.load(), 2u) << "one control for each middle stage";
            pages = readPages(rig.driver, result);
        }
        EXPECT_TRUE(pages.empty());
        EXPECT_EQ(result, 5);
        CSenseCmd sense;
        rig.driver.get_error(sense);
        EXPECT_EQ(sense.data()[2] & 0x0F, 5);
        EXPECT_EQ(sense.data()[12], 0x55);
        EXPECT_EQ(sense.data()[13], 0x00);
        rig.driver.abort();
    }
    VsEnableLog(0);
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("FilterSimplexFirst() in decmp start"), std::string::npos) << "the JPEG was decoded";
    EXPECT_NE(log.find("FilterSimplex() error: no filter of its own (out of memory)"), std::string::npos);
    EXPECT_EQ(CMsg::live(), 0);
}

}  // namespace
