// The connection's calibration run against the simulated scanner and the
// stand-in filter's scripted light adjustment: the commands of each pass,
// the light sources, the references, when a calibration is reused, and
// runs that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HalvoFilter/LightScript.h"
#include "Platform/Clock.h"
#include "ScannerFixtures.h"
#include "SimScanner/Halvo.h"

using namespace HalvoScannerTest;
using HalvoFilterStandIn::LightScript;
using HalvoFilterStandIn::LightStep;
using KezSim::ByteString;
using KezSim::CommandRecord;

namespace {

// A gray simplex page at 300 dpi, letter width.
tagScanParam grayPage() {
    tagScanParam p{};
    p.nResolution = 300;
    p.fLength = 13200;
    p.fWidth = 10200;
    p.nColorMode = 1;
    return p;
}

// The commands of the calibration passes: everything from the first SET
// ADJUST DATA to the last calibration OBJECT POSITION.
std::vector<CommandRecord> calibrationCommands(SimConnection& c) {
    std::vector<CommandRecord> out;
    bool in = false;
    for (const CommandRecord& r : c.engine().commands()) {
        if (r.event != KezSim::Event::Command || r.cdb[0] == 0x03) continue;  // REQUEST SENSE of each page end
        // Setup commands before the first SET ADJUST DATA are skipped. The flag is never cleared,
        // so everything after it is kept, and the loop below then trims the tail back to the last
        // OBJECT POSITION whose second byte is 0.
        if (r.cdb[0] == 0xE1) in = true;
        if (in) out.push_back(r);
    }
    // The scan start's own windows and pages come after the last discharge.
    while (!out.empty() && !(out.back().cdb[0] == 0x31 && out.back().cdb[1] == 0)) out.pop_back();
    return out;
}

// Counts SET ADJUST DATA commands, because a pass sends exactly one. The total runs from the start
// of the connection, so a test that scans more than once has to compare the counts before and
// after.
int passes(SimConnection& c) {
    int n = 0;
    for (const CommandRecord& r : c.engine().commands()) n += r.event == KezSim::Event::Command && r.cdb[0] == 0xE1;
    return n;
}

// The light script and the shared clock outlive a single test, so both are put back here. TearDown
// also runs when a failed ASSERT leaves the test early, which keeps a failing script or a virtual
// clock out of the next test.
class Calibration : public ::testing::Test {
protected:
    void SetUp() override { HalvoFilterStandIn::setLightScript(LightScript{}); }
    void TearDown() override {
        HalvoFilterStandIn::setLightScript(LightScript{});
        Kez::Platform::Clock::setShared(nullptr);
    }
};

}  // namespace

TEST_F(Calibration, EachPassSendsAdjustDataWindowsPagesScanReadAndDischarge) {
    SimConnection c(halvoScenario(""));
    c.engine().keepData(true);
    tagScanParam p = grayPage();
    // A side option other than 0 lets the kind 6 check tell the gray passes, which send 2, from
    // the LED passes, which send 0.
    p.nSideOption[0] = 2;
    ASSERT_EQ(c.scanner().StartScan(&p), 0u);
    ASSERT_TRUE(c.scanner().Calibrated());

    const std::vector<CommandRecord> commands = calibrationCommands(c);
    // One side: adjust data, one window, kinds 2, 3, 6/0, 6/1, SCAN, READ, OBJECT POSITION.
    const std::vector<std::uint8_t> pass = {0xE1, 0x24, 0xE5, 0xE5, 0xE5, 0xE5, 0x1B, 0x28, 0x31};
    // The loop indexes 8 x 9 = 72 records, so a wrong count has to end the test here.
    ASSERT_EQ(commands.size(), 8 * pass.size()) << "eight scans: seven steps and the final white scan";
    // The window id that SCAN carries in each pass. FEh belongs to passes 1 to 4, the same ones
    // that are expected in colour below.
    const std::uint8_t ids[8] = {0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xF3, 0xF3, 0xF3};
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // Points at the first record of pass n, so r[0] is its SET ADJUST DATA and r[8] its OBJECT
        // POSITION. Pass 3, for example, starts at record 27.
        const CommandRecord* r = &commands[static_cast<std::size_t>(n) * pass.size()];
        for (std::size_t i = 0; i < pass.size(); ++i) EXPECT_EQ(r[i].cdb[0], pass[i]) << i;
        // The length 28h is 40 bytes, 20 for each side: the back's block is sent on a simplex scan
        // too.
        EXPECT_EQ(r[0].block(), Padded({0xE1, 0, 0, 0, 0, 3, 0, 0, 0x28}, 12));
        // The window: 300 dpi, the path's width, eight lines, uncompressed;
        // colour for the LED passes 1 to 4 even on a gray scan.
        const ByteString& w = r[1].dataOut;
        ASSERT_EQ(w.size(), 52u);
        EXPECT_EQ(w[8], 0);
        EXPECT_EQ(w[10] << 8 | w[11], 300);
        // In 1/1200 inch: 10208 x 300 / 1200 = 2552 pixels. This is the full path, slightly wider
        // than the 10200 of the page. In the same unit the length of 32 gives 32 x 300 / 1200 = 8
        // lines.
        EXPECT_EQ(w[22] << 24 | w[23] << 16 | w[24] << 8 | w[25], 10208);
        EXPECT_EQ(w[26] << 24 | w[27] << 16 | w[28] << 8 | w[29], 32) << "9600 / 300";
        EXPECT_EQ(w[33], n >= 1 && n <= 4 ? 5 : 2);
        EXPECT_EQ(w[40], 0) << "compression";
        // Kind 6 per side: the side option and drop-out only in gray, tones later.
        const ByteString front6 = r[4].dataOut;
        EXPECT_EQ(r[4].cdb[2], 6);
        EXPECT_EQ(r[5].cdb[5], 1) << "the back's page";
        ASSERT_EQ(front6.size(), 16u);
        EXPECT_EQ(front6[9], n >= 1 && n <= 4 ? 0 : 2);
        EXPECT_EQ(front6[11], 9);
        EXPECT_EQ(front6[12], 9);
        EXPECT_EQ(r[6].block(), Padded({0x1B, 0, 0, 0, 1}, 12));
        EXPECT_EQ(r[6].dataOut, ByteString{ids[n]});
        const unsigned samples = n >= 1 && n <= 4 ? 3 : 1;
        // A colour pass delivers 2552 x 3 x 8 = 61248 bytes and a gray one 2552 x 8 = 20416, so
        // the byte count also confirms the composition set in the window.
        EXPECT_EQ(r[7].delivered, 2552u * samples * 8) << "eight lines of the 2552-pixel path";
        EXPECT_EQ(r[8].block(), Padded({0x31}, 12));
    }
    EXPECT_EQ(HalvoFilterStandIn::lightLog().next, 7);
    EXPECT_EQ(HalvoFilterStandIn::lightLog().last, 1);
    EXPECT_EQ(HalvoFilterStandIn::lightLog().fix, 1) << "the front only";
}

TEST_F(Calibration, LightSourcesFollowTheColourDropOutAndSideOption) {
    struct Case {
        const char* name;
        std::int32_t colourMode, dropOut, sideOption;
        std::int32_t scanMode, source;
    };
    // In gray, a drop-out takes precedence over the side option: 1, 2 and 3 become sources 4, 5
    // and 6. Without a drop-out the side option is itself the source, and an out-of-range 4 falls
    // back to 0. The colour case yields 0 although both are set, and black and white is calibrated
    // with scan mode 1, like gray.
    const Case cases[] = {
        {"colour ignores the drop-out", 2, 3, 2, 2, 0},
        {"gray, side option 2", 1, 0, 2, 1, 2},
        {"gray, drop-out 3", 1, 3, 2, 1, 6},
        {"gray, drop-out 1", 1, 1, 0, 1, 4},
        {"gray, drop-out 2", 1, 2, 0, 1, 5},
        {"gray, side option out of range", 1, 0, 4, 1, 0},
        {"black and white scans gray", 0, 0, 1, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HalvoFilterStandIn::setLightScript(LightScript{});
        // Each case gets its own connection, so a calibration held from the case before can't be
        // reused and every case really runs the light adjustment.
        SimConnection c(halvoScenario(""));
        tagScanParam p = grayPage();
        // Duplex, so that the record's back source is filled from the settings as well as the
        // front one.
        p.nDuplex = 2;
        p.nColorMode = k.colourMode;
        p.nDropOut[0] = p.nDropOut[1] = k.dropOut;
        p.nSideOption[0] = p.nSideOption[1] = k.sideOption;
        ASSERT_EQ(c.scanner().StartScan(&p), 0u);
        const auto& record = HalvoFilterStandIn::lightLog().firstRecord;
        EXPECT_EQ(record.ulSize, 80u);
        EXPECT_EQ(record.bDuplex, 1);
        EXPECT_EQ(record.lXResolution, 300);
        EXPECT_EQ(record.ScanMode, k.scanMode);
        EXPECT_EQ(record.FrontLightSorce, k.source);
        EXPECT_EQ(record.BackLightSorce, k.source);
    }
}

TEST_F(Calibration, WhiteReferencesAreTheAveragedLinesAndBlackOnesAreEmpty) {
    for (int duplex : {0, 2}) {
        SCOPED_TRACE(duplex);
        HalvoFilterStandIn::setLightScript(LightScript{});
        SimConnection c(halvoScenario(""));
        tagScanParam p = grayPage();
        p.nDuplex = duplex;
        ASSERT_EQ(c.scanner().StartScan(&p), 0u);
        COrvaQZ& s = c.scanner();
        // Calibrated() asks whether the four images exist, not whether they hold pixels. Indexes 0
        // and 1 are the front's black and white, 2 and 3 the back's. An empty image is a valid
        // pointer with isNull() true, unlike the null pointers after a failed run.
        ASSERT_TRUE(s.Calibrated()) << "all four exist";
        EXPECT_TRUE(s.CalibrationImage(0)->isNull());
        EXPECT_TRUE(s.CalibrationImage(2)->isNull());
        const Kez::tagIMAGEINFO& front = s.CalibrationImage(1)->info();
        EXPECT_EQ(front.lWidth, 2552);
        EXPECT_EQ(front.lHeight, 1);
        EXPECT_EQ(front.lSpp, 1);
        // The Halvo sensor's white at the script's gain 2 and LED 700, at
        // the offset of the record (0) and the green channel: each of the
        // eight lines reads it, so their mean does.
        const auto* line = static_cast<const std::uint8_t*>(front.lpImage);
        const std::unique_ptr<KezSim::LightModel> light = KezSim::makeHalvoLight();
        // Samples the start of the line, two pixels near it and the last one, 2551.
        for (long x : {0L, 1L, 5L, 2551L}) {
            const unsigned white = light->level(1, x, KezSim::Reference::White, {2, 0, 700, 300});
            // The expected level has to stay clear of both ends: at 255 a saturated line would
            // match as well and prove nothing about gain or LED.
            EXPECT_GT(white, 150u);
            EXPECT_LT(white, 255u);
            EXPECT_EQ(line[x], white) << x;
        }
        if (duplex == 0) {
            EXPECT_TRUE(s.CalibrationImage(3)->isNull()) << "a simplex run leaves the back empty";
        } else {
            ASSERT_FALSE(s.CalibrationImage(3)->isNull());
            EXPECT_EQ(s.CalibrationImage(3)->info().lWidth, 2552);
            // The simulated sensor gives both sides the same white, so the whole back line must
            // equal the front line, byte for byte.
            EXPECT_EQ(std::memcmp(s.CalibrationImage(3)->info().lpImage, line, 2552), 0);
            EXPECT_EQ(HalvoFilterStandIn::lightLog().fix, 2);
        }
    }
}

TEST_F(Calibration, ACalibrationServesTheSameSettingsForThreeHundredSeconds) {
    auto clock = std::make_shared<Kez::Platform::VirtualClock>();
    // Installed before the connection is made, so that the first calibration is already stamped
    // with virtual time and its age can be set exactly.
    Kez::Platform::Clock::setShared(clock);
    SimConnection c(halvoScenario(""));
    COrvaQZ& s = c.scanner();
    tagScanParam p = grayPage();
    ASSERT_EQ(s.StartScan(&p), 0u);
    ASSERT_EQ(passes(c), 8);

    struct Step {
        const char* name;
        void (*change)(tagScanParam&, Kez::Platform::VirtualClock&);
        bool calibrates;
    };
    // The age limit is inclusive: 300 s still reuses, 301 s does not. Half a unit of width is
    // enough for a new run, and the back's drop-out (index 1) counts even though the page is
    // simplex. Resolution is compared as scanned, so 240 dpi shares the 300 dpi calibration while
    // 200 dpi does not.
    const Step steps[] = {
        {"same settings", [](tagScanParam&, Kez::Platform::VirtualClock&) {}, false},
        {"another output resolution of the same scan resolution", [](tagScanParam& q, Kez::Platform::VirtualClock&) {
             q.nResolution = 240;
         }, false},
        {"the prescan flag is not compared", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.bPrescanMode = 1; },
         false},
        {"300 s later", [](tagScanParam&, Kez::Platform::VirtualClock& k) { k.advance(std::chrono::seconds(300)); },
         false},
        {"another scan resolution", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.nResolution = 200; }, true},
        {"another width", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.fWidth = 10199.5f; }, true},
        {"colour", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.nColorMode = 2; }, true},
        {"a drop-out", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.nDropOut[1] = 1; }, true},
        {"two sides", [](tagScanParam& q, Kez::Platform::VirtualClock&) { q.nDuplex = 2; }, true},
        {"301 s later", [](tagScanParam&, Kez::Platform::VirtualClock& k) { k.advance(std::chrono::seconds(301)); },
         true},
    };
    tagScanParam settings = grayPage();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(settings, *clock);
        const int before = passes(c);
        tagScanParam q = settings;
        ASSERT_EQ(s.StartScan(&q), 0u);
        EXPECT_EQ(passes(c) - before, step.calibrates ? 8 : 0);
        // Each step's settings become the ones in force again.
        settings = grayPage();
        settings.nResolution = 240;
        tagScanParam back = settings;
        // After a step that calibrated, the held calibration belongs to that step's settings.
        // Scanning once more with the base settings makes the next step differ in its own change
        // alone; otherwise "a drop-out" would calibrate merely because "colour" came before it. It
        // also restarts the age, so the 301 s count from here.
        if (step.calibrates) {
            ASSERT_EQ(s.StartScan(&back), 0u);
        }
    }
}

TEST_F(Calibration, AFailedRunLeavesNoCalibrationAndTheNextStartCalibrates) {
    struct Case {
        const char* name;
        const char* scenario;
        LightStep fails;
        std::uint32_t result;
    };
    // A result of 0 in this table means that any error will do, not that success is expected. The
    // failing READ reports 3 80 00, the sense word 038000h that decodes to a paper jam.
    const Case cases[] = {
        {"the first step", "", LightStep::First, 0x8000001},
        {"a step", "", LightStep::Next, 0x8000001},
        {"the last step", "", LightStep::Last, 0x8000001},
        {"the fix", "", LightStep::Fix, 0x8000001},
        {"lines cut short", "fault 40 4 short-data 100\n", LightStep::None, 0},
        {"a READ that fails", "fail 28 2 1 3 80 00\n", LightStep::None, COrvaQZ::kPaperJam},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LightScript script;
        script.fails = k.fails;
        HalvoFilterStandIn::setLightScript(script);
        SimConnection c(halvoScenario(k.scenario));
        COrvaQZ& s = c.scanner();
        tagScanParam p = grayPage();
        const tagScanParam before = p;
        const std::uint32_t result = s.StartScan(&p);
        if (k.result != 0) {
            EXPECT_EQ(result, k.result);
        } else {
            EXPECT_NE(result, 0u);
        }
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "the caller's record is kept";
        // A failed run must leave no image objects at all, not even empty ones, since their
        // existence is what counts as calibrated.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(s.CalibrationImage(i), nullptr) << i;

        HalvoFilterStandIn::setLightScript(LightScript{});
        // The failed run may already have sent some passes, so the retry on the same connection is
        // counted from here. Eight new ones show that it starts over instead of resuming.
        const int runs = passes(c);
        ASSERT_EQ(s.StartScan(&p), 0u);
        EXPECT_EQ(passes(c) - runs, 8);
        EXPECT_TRUE(s.Calibrated());
    }
}
