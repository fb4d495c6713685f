// The Brenik corner detection stages: record checks, the commands they send
// band by band and whole, the records the detector receives, the results
// written back, and the carrier-sheet road that holds every band back. A
// recording detector stands behind the single-radiation type for these.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "MorviZeddik/Detect4Points.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/SpecialFilter.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// A fake detector takes the place of the real one, so the tests can check what the corner stages
// send and what they do with the answer. Each Proc call copies its records into the global g_seen
// and, on the result command, writes fixed corners back through the records; the tests then
// compare g_seen and their own corner records with worked numbers. The scanner, scan, setting and
// sheet members are overwritten by each command, so they show the last one, while commands and
// heights grow side by side. The fixture resets g_seen and swaps the detector factory before each
// of its tests, so stages have to be made inside a test body.
struct Seen {
    std::vector<std::uint32_t> commands;
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO scanner{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO scan{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO setting{};
    // Copied entry by entry, because the setting record holds just a pointer to these and that
    // pointer may not outlive the call.
    std::vector<tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO> sheets;
    std::vector<std::int64_t> heights;  // of the front image at each command
    // Constructor and destructor of the fake keep this balance; TearDown expects it back at zero.
    int live = 0;
};
// Global because the factory takes no argument through which a test could hand its own record to
// the detector.
Seen g_seen;

class CRecordingDetector : public CDetectSlantAndSizeBase {
public:
    CRecordingDetector() { ++g_seen.live; }
    ~CRecordingDetector() override { --g_seen.live; }
    bool CanBandProcess() override { return true; }
    // Notes the command and the records it came with, then answers the result command with fixed
    // corners. Returning 0 each time reports success, so a failing return in these tests comes
    // from the stage's own checks.
    int Proc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override {
        // The cast relies on the basic record standing at the front of the extended one. That
        // holds because the fake is registered for the one type whose stages pass the extended
        // record.
        auto* ex = reinterpret_cast<tagDETECTSLANTSIZEEX_ONERADIATE_EX*>(record);
        g_seen.commands.push_back(record->dwCommand);
        // -1 marks a command sent without an image, which a height of 0 could not tell apart from
        // an empty one.
        g_seen.heights.push_back(image ? image->lHeight : -1);
        g_seen.scanner = *ex->pScannerInfo;
        g_seen.scan = *ex->pScanInfo;
        g_seen.setting = *ex->pSettingInfo;
        const auto* cs = static_cast<const tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO*>(ex->pSettingInfo->pCSInfo);
        // Replaces the list of the previous command; a count of 0 leaves it empty.
        g_seen.sheets.assign(cs, cs + ex->pSettingInfo->csinfo_count);
        if (record->dwCommand == SLANTSIZE_CMD_RESULT) {
            // The last five pairs are the top left, top right, bottom left and bottom right
            // corners and the slant. The corners are deliberately uneven (left edge 12 and 10,
            // right edge 310 and 308), so a test can tell which corner a rectangle's side was
            // taken from.
            tagDETECTSLANTSIZEEXRESULT r{{10, 20}, {300, 400}, {12, 20}, {310, 24}, {10, 418}, {308, 420}, {300, 4}};
            WriteResult(record, r);
            tagDETECTSLANTSIZEEXRESULT b{{0, 0}, {0, 0}, {5, 7}, {95, 6}, {4, 88}, {96, 90}, {90, -1}};
            // The back result has a flags word of its own, filled from the front's record before
            // WriteResult is handed it.
            ex->pScanInfo->backResult.dwFlags = record->dwFlags;
            WriteResult(&ex->pScanInfo->backResult, b);
        }
        return 0;
    }
    // Proc above takes the initialising and result commands itself, so these two have nothing to
    // do.
    int InitProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
    int ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
};

// Puts the recording detector behind the single-radiation type for the length of one test. The
// factory table is shared by the whole process, so the previous entry has to go back afterwards or
// later tests would get the fake.
class Detect4PointsStages : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what the previous test recorded, including a live count it may have left above
        // zero.
        g_seen = Seen{};
        // The setter returns the factory it replaces. The cast gives the lambda the base pointer
        // as its return type, without which it would not convert to the factory's function pointer
        // type.
        m_saved = SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX,
                                              [] { return static_cast<CDetectSlantAndSizeBase*>(new CRecordingDetector); });
    }
    void TearDown() override {
        SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX, m_saved);
        // The stages are locals of the test body and are gone by now, so a count above zero means
        // one of them did not delete its detector.
        EXPECT_EQ(g_seen.live, 0) << "a detector was left behind";
    }

    // Builds a corner record that claims the given size, whatever the structure's real one. The
    // trims and margins all differ, so a swapped pair shows up in the detector's records.
    static tagDETECT4POINTSINFO corners(std::uint64_t size) {
        tagDETECT4POINTSINFO c{};
        c.ulSize = size;
        c.Size = {2100, 2970};
        c.lTopMargin = 30;
        c.lBottomMargin = 40;
        c.lLeftMargin = 5;
        c.lRightMargin = 6;
        c.lTopTrim = 1;
        c.lBottomTrim = 2;
        c.lLeftTrim = 3;
        c.lRightTrim = 4;
        return c;
    }

    PFN_CREATESLANTSIZEDETECTOR m_saved = nullptr;
};

// A 300-dpi colour band.
CImg band(std::int64_t lines) {
    CImg img;
    EXPECT_TRUE(img.createImg(16, lines, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    return img;
}

}  // namespace

TEST_F(Detect4PointsStages, SimplexRecordSizesAndTheResult) {
    // 168 bytes: no trims, no direction code; 167 is refused.
    tagDETECT4POINTSINFO c = corners(168);
    tagDETECT4POINTSSTAGEINFO rec{72, &c, {-1, -1, -1, -1}, 16, 10, 1, 1, 0, {}};
    CImg page = band(10);
    {
        CDetect4Points stage;
        c.ulSize = 167;
        EXPECT_EQ(stage.setInfo(page, &rec), RTN_PAR);
        // The size check comes before any command is sent, so a refused record leaves the detector
        // untouched.
        EXPECT_TRUE(g_seen.commands.empty());
        c.ulSize = 168;
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        // The detector is given up at the end of the page, before the stage itself is destroyed.
        EXPECT_FALSE(stage.holdsDetector());
    }
    // The release is the front end's own: the detector sees the rest.
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{SLANTSIZE_CMD_INIT, SLANTSIZE_CMD_FIRST, SLANTSIZE_CMD_RESULT}));
    EXPECT_EQ(c.LeftTop.x, 12);
    EXPECT_EQ(c.RightBottom.y, 420);
    // The one-sided rectangle goes around the corners: left min(12, 10) = 10, top min(20, 24) =
    // 20, right max(310, 308) = 310, bottom max(418, 420) = 420. The two-sided stage chooses right
    // and bottom differently.
    EXPECT_EQ(c.rectDoc.left, 10);
    EXPECT_EQ(c.rectDoc.top, 20);
    EXPECT_EQ(c.rectDoc.right, 310);
    EXPECT_EQ(c.rectDoc.bottom, 420);
    EXPECT_EQ(c.vectorSlant.x, 300);
    EXPECT_EQ(c.vectorSlant.y, 4);
    // The records of the result call; trims are not read below 200 bytes.
    EXPECT_EQ(g_seen.scanner.sensorPos[1].y, -1);
    EXPECT_EQ(g_seen.scan.shadowID, 1u);
    EXPECT_EQ(g_seen.scan.paperSize.cx, 2100);
    EXPECT_EQ(g_seen.setting.revise_margin_front[0], 0);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[0], 1);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[1], 1);
    EXPECT_EQ(g_seen.setting.simplex_edge_th[0], -1);
    EXPECT_EQ(g_seen.setting.csinfo_count, 0);

    EXPECT_EQ(CDetect4Points().setInfo(page, nullptr), RTN_PAR);
    rec.ulSize = 64;
    EXPECT_EQ(CDetect4Points().setInfo(page, &rec), RTN_PAR);
}

TEST_F(Detect4PointsStages, SimplexBandsAndTheTrims) {
    tagDETECT4POINTSINFO c = corners(216);
    tagDETECT4POINTSSTAGEINFO rec{72, &c, {-1, -1, -1, -1}, 16, 30, 0, 0, 0, {}};
    CDetect4Points stage;
    CImg b = band(10);
    ASSERT_EQ(stage.setInfoFirst(b, &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(b), RTN_OK);
    EXPECT_EQ(g_seen.scan.paperSize.cy, 2970);
    EXPECT_EQ(g_seen.scan.topMargin, 30);
    // At 216 bytes the trims are read. The record's 1, 2, 3, 4 for top, bottom, left, right arrive
    // as 1, 3, 4, 2.
    EXPECT_EQ(g_seen.setting.revise_margin_front[0], 1);  // top, left, right, bottom
    EXPECT_EQ(g_seen.setting.revise_margin_front[1], 3);
    EXPECT_EQ(g_seen.setting.revise_margin_front[2], 4);
    EXPECT_EQ(g_seen.setting.revise_margin_front[3], 2);
    // No setInfoMiddle is called; the stage goes on with the record given for the first band.
    ASSERT_EQ(stage.IPMiddle(b), RTN_OK);
    // The last band's record brings the final size and margins.
    tagDETECT4POINTSINFO last = corners(216);
    last.Size = {2000, 2800};
    last.lBottomMargin = 77;
    tagDETECT4POINTSSTAGEINFO lastRec = rec;
    lastRec.pDetect4PointsInfo = &last;
    ASSERT_EQ(stage.setInfoLast(b, &lastRec), RTN_OK);
    // The values of the last record are copied into the record handed over with the first band,
    // which is the one the stage keeps working with.
    EXPECT_EQ(c.Size.cy, 2800);
    EXPECT_EQ(c.lBottomMargin, 77);
    ASSERT_EQ(stage.IPLast(b), RTN_OK);
    // Initialisation, one command for each of the three bands, then the result.
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 1, 2, 3, 6}));
    EXPECT_EQ(g_seen.scan.shadowID, 0u);
}

TEST_F(Detect4PointsStages, DuplexRecordChecks) {
    tagDETECT4POINTSINFO f = corners(216), b = corners(216);
    CImg front = band(10), back = band(10);
    tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, &f, &b, {-1, -1, -1, -1}, 16, 10, &back, -187, 1, 0, 0, 0, 0};
    CDetect4PointsDuplex stage;
    // From here one thing is wrong at a time: each step mends the previous fault before it makes
    // the next, so each refusal has a single cause.
    f.ulSize = b.ulSize = 208;
    EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR);
    f.ulSize = 216;
    EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR);  // the back alone is short
    b.ulSize = 216;
    rec.pBack = nullptr;
    EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR);
    rec.pBack = &b;
    // 72 is the size of the one-sided stage's record, too short for this one.
    rec.ulSize = 72;
    EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(front, nullptr), RTN_PAR);
    EXPECT_TRUE(g_seen.commands.empty());
}

TEST_F(Detect4PointsStages, DuplexCornerRecordSizeIsTheModels) {
    // Each build's two-sided stage takes its own corner records only, and
    // logs the refusal of any other size.
    struct Case {
        const ModelProfile& (*profile)();
        std::uint64_t taken;
        std::vector<std::uint64_t> refused;
    } cases[] = {
        {brenikProfile, 216, {208, 200, 217}},
        {pavikProfile, 208, {216, 200}},
        {halvoProfile, 200, {216, 208}},
    };
    for (const Case& c : cases) {
        // Stays in force until the end of this pass, so the refused sizes and the accepted one are
        // judged under the same model.
        KezTest::ScopedModelProfile use(c.profile());
        for (std::uint64_t size : c.refused) {
            // Fresh directories for each size, so the message found below must come from this
            // refusal and not from an earlier one.
            KezTest::TempRoots roots;
            roots.touchEtc("Morvi.log");
            Kez::KezLogger::createGlobalLogger("Morvi.log");
            tagDETECT4POINTSINFO f = corners(size), b = corners(size);
            CImg front = band(10), back = band(10);
            tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, &f, &b, {-1, -1, -1, -1}, 16, 10, &back, 0, 1, 0, 0, 0, 0};
            CDetect4PointsDuplex stage;
            EXPECT_EQ(stage.setInfo(front, &rec), RTN_PAR) << c.profile().modelName << " " << size;
            // Released before the log is read and before the directories it was opened in go away.
            Kez::KezLogger::releaseGlobalLogger();
            const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
            EXPECT_NE(log.find("CDetect4PointsDuplex::setInfo front or back size error."), std::string::npos)
                << c.profile().modelName << " " << size << ": " << log;
        }
        tagDETECT4POINTSINFO f = corners(c.taken), b = corners(c.taken);
        CImg front = band(10), back = band(10);
        tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, &f, &b, {-1, -1, -1, -1}, 16, 10, &back, 0, 1, 0, 0, 0, 0};
        CDetect4PointsDuplex stage;
        EXPECT_EQ(stage.setInfo(front, &rec), RTN_OK) << c.profile().modelName;
    }
}

TEST_F(Detect4PointsStages, DuplexWholePageRecordsAndBothResults) {
    tagDETECT4POINTSINFO f = corners(216), b = corners(216);
    // Differs from the front's trim of 1, so the 9 expected below can have come from the back
    // record alone.
    b.lTopTrim = 9;
    CImg front = band(10), back = band(12);
    // Only the back was fed turned.
    tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, &f, &b, {-1, -1, -1, -1}, 16, 10, &back, -187, 1, 0, 1, 0, 0};
    {
        CDetect4PointsDuplex stage;
        ASSERT_EQ(stage.setInfo(front, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(front), RTN_OK);
        EXPECT_FALSE(stage.holdsDetector());
    }
    // Both sides go in one command: the front as the image, the back through pImg in the scan
    // record.
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 5, 6}));
    EXPECT_EQ(g_seen.scanner.duplex_offset, -187);
    EXPECT_EQ(g_seen.scan.DuplexScan, 1);
    EXPECT_NE(g_seen.scan.pImg, nullptr);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[0], 0);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[1], 1);
    EXPECT_EQ(g_seen.setting.revise_margin_back[0], 9);
    EXPECT_EQ(g_seen.setting.duplex_cs_edge_th[0], -1);
    EXPECT_EQ(g_seen.setting.dwProcessFlag, 0u);
    // Front: corners as found, rectangle inside them.
    EXPECT_EQ(f.rectDoc.left, 10);    // min(12, 10)
    EXPECT_EQ(f.rectDoc.top, 20);     // min(20, 24)
    EXPECT_EQ(f.rectDoc.right, 308);  // min(310, 308)
    EXPECT_EQ(f.rectDoc.bottom, 418); // min(418, 420)
    EXPECT_EQ(b.LeftTop.x, 5);
    // The same rule with the back's corners: left min(5, 4) = 4, top min(7, 6) = 6, right min(95,
    // 96) = 95, bottom min(88, 90) = 88.
    EXPECT_EQ(b.rectDoc.left, 4);
    EXPECT_EQ(b.rectDoc.top, 6);
    EXPECT_EQ(b.rectDoc.right, 95);
    EXPECT_EQ(b.rectDoc.bottom, 88);
    EXPECT_EQ(b.vectorSlant.y, -1);
}

TEST_F(Detect4PointsStages, CarrierSheetHoldsEveryBandUntilTheLast) {
    tagDETECT4POINTSINFO f = corners(216), b = corners(216);
    f.lTopTrim = 30;  // 30 lines at 300 dpi: 2540 micrometres
    b.bCarrierSheetMode = 1;
    CImg front = band(10), back = band(10);
    tagDETECT4POINTSDUPLEXSTAGEINFO rec{96, &f, &b, {-1, -1, -1, -1}, 16, 30, &back, 0, 1, 0, 0, 1, 0};
    CDetect4PointsDuplex stage;
    ASSERT_EQ(stage.setInfoFirst(front, &rec), RTN_OK);
    ASSERT_EQ(stage.IPFirst(front), RTN_OK);
    // The stage takes the pixels of both sides and leaves the caller's images null, so there is
    // nothing to pass on until the last band.
    EXPECT_TRUE(front.isNull());
    EXPECT_TRUE(back.isNull());
    // The previous bands were taken, so new images have to be filled before the next call.
    front = band(10);
    back = band(10);
    ASSERT_EQ(stage.setInfoMiddle(front, &rec), RTN_OK);
    ASSERT_EQ(stage.IPMiddle(front), RTN_OK);
    EXPECT_TRUE(front.isNull());
    front = band(10);
    back = band(10);
    ASSERT_EQ(stage.setInfoLast(front, &rec), RTN_OK);
    ASSERT_EQ(stage.IPLast(front), RTN_OK);
    // Three held bands of 10 lines come back as one page of 30 on each side.
    EXPECT_EQ(front.info().lHeight, 30);
    EXPECT_EQ(back.info().lHeight, 30);
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 5, 6}));
    // Index 1 is the detecting command, which sees the joined page and not a band.
    EXPECT_EQ(g_seen.heights[1], 30);
    EXPECT_EQ(g_seen.setting.dwProcessFlag, 28u);
    EXPECT_EQ(g_seen.setting.duplex_cs_br_th[1], 110);
    ASSERT_EQ(g_seen.sheets.size(), 2u);
    EXPECT_EQ(g_seen.sheets[0].len_belt, 9700 - 2540);
    // 1000 - 2540 would be negative; the ignored length stops at 0.
    EXPECT_EQ(g_seen.sheets[0].len_ignore, 0);
    EXPECT_EQ(g_seen.sheets[1].SheetSize.cy, 379000);
}

TEST(CarrierSheets, IgnoredLengthReachesZeroWithTheTopTrim) {
    struct Case {
        std::int64_t trimLines, yres, belt, ignore;
    } cases[] = {
        {0, 300, 9700, 1000},
        {10, 300, 9700 - 846, 1000 - 846},  // 10 x 25400 / 300 = 846
        {11, 254, 9700 - 1100, 0},          // 1100 micrometres: past 1000
        {10, 254, 8700, 0},                 // exactly 1000
        {5, 0, 9700, 1000},                 // no resolution: no trim
    };
    for (const Case& c : cases) {
        tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO s[2];
        fillCarrierSheets(s, c.trimLines, c.yres);
        // The belt is read from the first entry and the ignored length from the second, so the
        // trim has to reach both sheets.
        EXPECT_EQ(s[0].len_belt, c.belt) << c.trimLines << "@" << c.yres;
        EXPECT_EQ(s[1].len_ignore, c.ignore) << c.trimLines << "@" << c.yres;
        EXPECT_EQ(s[0].cbsize, 88u);
        EXPECT_EQ(s[0].th_br[1], 0x282828u);
    }
}

TEST_F(Detect4PointsStages, DuplexFilterWithoutCollectionStartsAtTheCorners) {
    // Collect mode 1: the images handed in are the sides; the first step is
    // the corner detection of both, whole, with the back image beside the front.
    tagDETECT4POINTSINFO f = corners(216), b = corners(216);
    // Set on the front alone; below, bIsBaseBack is 1 for the front and 0 for the back.
    f.lDirectionCode = 7;
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERDUPLEXINFO r{};
    r.ulSize = sizeof r;
    CImg front = band(40), back = band(40);
    r.input = front.info();
    // The input and output members describe line formats, not pixels, so the pointers copied from
    // the front image are cleared.
    r.input.lpImage = nullptr;
    r.input.lWidth += 40;  // the dummy pixels of a 300 dpi line
    r.output = front.info();
    r.output.lpImage = nullptr;
    r.normalFront.ulSize = r.normalBack.ulSize = 160;
    r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
    r.specialFront.pCollectModeInfo = &mode;
    r.specialFront.pDetect4PointsInfo = &f;
    r.specialBack.pDetect4PointsInfo = &b;
    CSpecialFilter filter;
    filter.setOffset(0);
    ASSERT_EQ(filter.setInfo(front, &r), RTN_OK);
    // The back image is handed over separately, between setInfo and IP, because IP takes the front
    // alone.
    filter.setBackImage(back);
    ASSERT_EQ(filter.IP(front), RTN_OK);
    EXPECT_EQ(g_seen.commands, (std::vector<std::uint32_t>{0, 5, 6}));
    EXPECT_EQ(g_seen.heights[1], 40);
    EXPECT_NE(g_seen.scan.pImg, nullptr);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[0], 1);
    EXPECT_EQ(g_seen.setting.bIsBaseBack[1], 0);
    EXPECT_EQ(f.LeftTop.x, 12);  // the results reached the caller's records
    EXPECT_EQ(b.LeftTop.x, 5);
    CImg out;
    // The back is fetched from the filter after the run; its 40 lines show that it was neither cut
    // nor joined.
    filter.getBackImage(out);
    EXPECT_EQ(out.info().lHeight, 40);
}
