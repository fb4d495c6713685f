// The Brenik model information, its free functions and its imaging
// control's set-up, over a driver whose settings are filed by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Brenik_Morvi/CommandChangerBrenik.h"
#include "Brenik_Morvi/Model/MorviCtrlBrenik.h"
#include "Brenik_Morvi/Model/ScannerInformationBrenik.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanMode.h"
#include "Command/BasicCommands.h"
#include "Command/StreamCmd.h"
#include "Core/Processors.h"
#include "Core/ModelLinks.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "KezVSPavik/PavikFixtures.h"
#include "MorviZeddik/Morvi.h"


// Stands for a createMorvi that answered null: the control lets its own
// filter go.
class CMorviCtrlBrenikTestSeam {
public:
    static void loseFilter(CMorviCtrlBrenik& ctrl) {
        // The delete comes before the clearing, since the handle is the only way to the filter
        // here. Afterwards the control holds null, not the address of a deleted filter, which is
        // the state the calls under test have to recognise.
        Kez::Morvi::Brenik::deleteMorvi(ctrl.m_handle);
        ctrl.m_handle = nullptr;
    }
};

namespace {

// TempRoots is the base, so it is built before this constructor's body runs and goes after the
// destructor's body. The log calls in both therefore run while the temporary roots object exists.
class Roots : public KezTest::TempRoots {
public:
    Roots() {
        WriteLog_reset_for_tests();
        VsSetLogLocation("");
        VsEnableLog(1);
    }
    // The log's state belongs to free functions, not to this object, so it would outlast the test.
    // Logging is switched off first and then reset, which leaves the next test without this one's
    // state.
    ~Roots() {
        VsEnableLog(0);
        WriteLog_reset_for_tests();
    }
    // The file is read anew at each call and returned as a copy. A test that keeps the string does
    // not see lines logged later, so it has to take the copy after the calls it wants to judge.
    std::string mainLog() const { return readFile(tmp() + "brenik_vs.log"); }
};

class Brenik : public ::testing::Test {
protected:
    // The body runs once both members exist. The tests here then use the driver's settings and
    // scanner information without a Probe, so whatever a case depends on must be filed first.
    Brenik() { CKezDriverTestSeam::unprobed(driver); }
    CSettings& s() { return *driver.settings(); }
    CScannerInformation& info() { return *driver.scanner_information(); }
    // Both copies' windows (front, and back when duplex) and the SCAN.
    void file(int dpi, unsigned char composition, bool duplex, long width = 10200, long length = 14030,
              unsigned char compression = 0) {
        // Window 0 is the front and 1 the back. A simplex call files window 0 alone and takes
        // nothing away itself, so after a duplex case it is the SCAN's duplex flag that tells the
        // two apart.
        for (unsigned char id = 0; id < (duplex ? 2 : 1); ++id) {
            // The compression goes into the scanner's copy alone; the application's copy below
            // keeps the default of windowBlock. A case with 0x81 therefore shows what is read from
            // the scanner's side.
            KezPavikTest::fileWindow(s(), CSettings::SCANNER,
                                     KezPavikTest::windowBlock(id, dpi, width, length, composition, compression));
            KezPavikTest::fileWindow(s(), CSettings::APPLICATION,
                                     KezPavikTest::windowBlock(id, dpi, width, length, composition));
        }
        // The SCAN goes into both copies with the same duplex flag, so a getter gives the same
        // side count whichever copy it reads.
        for (auto copy : {CSettings::SCANNER, CSettings::APPLICATION}) {
            CScanCmd scan;
            scan.duplex(duplex);
            s().store(scan, copy);
        }
    }
    // Passing false files a complete answer too, with the flag off, so a test can switch between
    // the connections on one driver. The answer goes into the scanner's copy, and before a control
    // is constructed, because the control already has or lacks its own filter by then.
    void wireless(bool on) {
        CInquiryCmd answer;
        answer.evpd(true);
        answer.allocation_length(CInquiryCmd::kBlockLength);
        answer.wireless(on);
        s().store(answer, CSettings::SCANNER);
    }

    // Members are built in this order and destroyed in reverse: the log is set up before the
    // driver is constructed and is torn down after the driver has gone.
    Roots roots;
    CKezDriver driver;
};

TEST_F(Brenik, SheetsAheadFollowTheirTable) {
    // The rows sit on both sides of the steps. Composition 2 in duplex gives 20 at 300 dpi, 10 at
    // 301 and 1 at 401, while in simplex 400 dpi still gives 20 and 401 gives 10. Composition 5 in
    // duplex already falls from 12 to 5 between 299 and 300.
    const struct Case {
        unsigned char composition;
        bool duplex;
        int dpi;
        long ahead;
    } cases[] = {
        {5, true, 300, 5},   {5, true, 299, 12},  {5, true, 400, 1},    {5, false, 300, 20}, {5, false, 301, 1},
        {2, true, 300, 20},  {2, true, 301, 10},  {2, true, 401, 1},    {2, false, 400, 20}, {2, false, 401, 10},
        {0, true, 300, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.composition) + (c.duplex ? " duplex " : " simplex ") + std::to_string(c.dpi));
        // One driver serves all the rows, so each count must come from the windows filed last and
        // not from a value kept from an earlier row.
        file(c.dpi, c.composition, c.duplex);
        EXPECT_EQ(info().get_max_scanahead_count(), c.ahead);
    }
}

TEST_F(Brenik, RawImagesOfADuplexUsbScanAreBothSidesInLineOrder) {
    file(300, 5, true, 10200, 14030);
    // The braces zero the record, so a field that is not zero afterwards was set by makeinfo.
    Kez::tagIMAGEINFO plain{};
    info().makeinfo(&plain);
    // Both sides share each line, which doubles the width, while the height stays that of one
    // side.
    EXPECT_EQ(plain.lWidth, 2 * s().width_from_scanner(false));
    EXPECT_EQ(plain.lHeight, s().length_from_application(false));
    EXPECT_EQ(plain.ulRGBOrder, 1u);
    // The expected line and image sizes are worked out from the width and height makeinfo has just
    // given, so this checks that the fields of the record agree with each other.
    EXPECT_EQ(plain.lSync, Kez::Morvi::CImg::calcMinSync(plain.lWidth, 8, 3, 1));
    EXPECT_EQ(plain.tImageSize, Kez::Morvi::CImg::calcSize(plain.lSync, plain.lHeight, 3, 1));
    EXPECT_NE(roots.mainLog().find("Kez::IMAGEINFO::ulRGBOrder 1"), std::string::npos);

    // Only the compression differs from the first case. The order changes from 1 to 3, yet line
    // and image size must stay as they were for raw data.
    file(300, 5, true, 10200, 14030, 0x81);
    Kez::tagIMAGEINFO jpeg{};
    info().makeinfo(&jpeg);
    EXPECT_EQ(jpeg.ulRGBOrder, 3u);
    EXPECT_EQ(jpeg.lSync, plain.lSync);
    EXPECT_EQ(jpeg.tImageSize, plain.tImageSize);

    // A window of no width gives no size, never a division by zero.
    file(300, 5, true, 0, 14030);
    // The length is still 14030 here, so the size of 0 comes from the width alone.
    Kez::tagIMAGEINFO none{};
    info().makeinfo(&none);
    EXPECT_EQ(none.tImageSize, 0u);
}

TEST_F(Brenik, TransportPicksTheScanStartAndStage) {
    file(300, 5, false);
    for (const bool air : {false, true}) {
        SCOPED_TRACE(air ? "wireless" : "USB");
        wireless(air);
        // The caller owns the object that CreateScanStart returns; the unique_ptr frees it at the
        // end of each round.
        std::unique_ptr<CCmdProc> start(info().CreateScanStart(&driver));
        // The wireless object must pass both casts, the USB one only the second: the Brenik start
        // is also a CScanStart, and USB gets a start that is not the Brenik's.
        EXPECT_EQ(dynamic_cast<CScanStartBrenik*>(start.get()) != nullptr, air);
        EXPECT_NE(dynamic_cast<CScanStart*>(start.get()), nullptr);
        EXPECT_EQ(info().mixed_image(), !air);
    }
    EXPECT_STREQ(ScannerName(), "Brenik");
    EXPECT_STREQ(info().scannername(), "Brenik");
    EXPECT_EQ(info().cmdversion(), 0);
    EXPECT_EQ(margin_mud(), 472);
    EXPECT_EQ(dummy_pixel_mud(), 160);
}

TEST(BrenikNames, ResultCodesAndUnknownOnes) {
    EXPECT_STREQ(MorviError2Str(Kez::Morvi::RTN_OK), "RTN_OK");
    EXPECT_STREQ(MorviError2Str(static_cast<Kez::Morvi::tagRTN>(2)), "RTN_PAR");
    EXPECT_STREQ(MorviError2Str(static_cast<Kez::Morvi::tagRTN>(5)), "RTN_SEQ");
    // 6 comes right after the last code named here and -1 lies below them all, so a value beyond
    // either end must give the fallback text.
    EXPECT_STREQ(MorviError2Str(static_cast<Kez::Morvi::tagRTN>(6)), "unknown");
    EXPECT_STREQ(MorviError2Str(static_cast<Kez::Morvi::tagRTN>(-1)), "unknown");
}

// The scan job's gamma runs on a filter of its own and gives what the
// static filter's tone curve gives.
TEST(BrenikGamma, RunsOnAFilterOfItsOwnWithTheSameCurve) {
    Kez::Morvi::CImg a, b;
    ASSERT_TRUE(a.createImg(64, 8, 8, 1, 0, 300, 300));
    auto* px = static_cast<unsigned char*>(a.info().lpImage);
    // The cast keeps the product modulo 256, so byte 37 gets 259 - 256 = 3. As 7 and 256 share no
    // factor, 256 bytes in a row hold each value from 0 to 255 once, which puts every entry of the
    // tone curve to use.
    for (std::size_t i = 0; i < a.info().tImageSize; ++i) px[i] = static_cast<unsigned char>(i * 7);
    // The copy is taken before either curve runs, so both filters start from the same pixels.
    b = a;
    Kez::Morvi::tagGRCINFO g1{}, g2{};
    g1.ulSize = g2.ulSize = sizeof g1;
    // Brightness 160 moves the curve off the neutral 128. With both values neutral, the comparison
    // could pass although neither filter had changed a pixel.
    g1.ucBrightness = g2.ucBrightness = 160;
    g1.ucContrast = g2.ucContrast = 128;
    ASSERT_EQ(Morvi_GRC(a, &g1, Kez::Morvi::ColorMode{}, false), Kez::Morvi::RTN_OK);
    ASSERT_EQ(Kez::Morvi::Brenik::GRC(b, &g2, Kez::Morvi::ColorMode{}, false), Kez::Morvi::RTN_OK);
    // This stops the test on unequal sizes, because memcmp below reads the first image's size from
    // both buffers.
    ASSERT_EQ(a.info().tImageSize, b.info().tImageSize);
    EXPECT_EQ(std::memcmp(a.info().lpImage, b.info().lpImage, a.info().tImageSize), 0);
    EXPECT_EQ(Morvi_GRC(a, nullptr, Kez::Morvi::ColorMode{}, false), Kez::Morvi::RTN_PAR);
}

// ---- the imaging control's set-up

TEST_F(Brenik, DotAndNotchErasureBuildTheBinaryFilterBits) {
    // Dot erasure is bit 1 and notch erasure bit 2, so both together give 3. With composition 2
    // the request for dot erasure is dropped: no bits, and no record is linked.
    const struct Case {
        unsigned char composition;
        bool dot, notch;
        std::uint64_t bits;
        bool pointed;
    } cases[] = {{0, true, true, 3, true}, {0, false, true, 2, true}, {2, true, false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.composition) + (c.dot ? " dot" : "") + (c.notch ? " notch" : ""));
        file(300, c.composition, true);
        CScanMode filter(CScanMode::FILTER_MODE);
        filter.dot_erasure(c.dot);
        filter.notch_erasure(c.notch);
        s().store(filter, CSettings::APPLICATION);
        // The control is built after the settings are filed and anew for each case, so no record
        // is carried over from the case before.
        CMorviCtrlBrenik ctrl(&driver);
        ctrl.init1(nullptr);
        for (auto side : {IMorviCtrl::FRONT, IMorviCtrl::BACK})
            EXPECT_EQ(ctrl.records(side).binIP.ulFlags, c.bits);
        EXPECT_EQ(ctrl.simplex().normal.pBinIPFilterInfo != nullptr, c.pointed);
        EXPECT_EQ(ctrl.duplex().normalBack.pBinIPFilterInfo != nullptr, c.pointed);
    }
}

// A window that leaves brightness and contrast at 0 asks for the scanner's
// default: the tone curve and the binariser get the neutral 128 (0 would
// be a tone curve of empty tables and the threshold table's first entry).
// So too the binariser of automatic colour.
TEST_F(Brenik, DefaultBrightnessAndContrastAreNeutral) {
    for (const bool autoColour : {false, true}) {
        SCOPED_TRACE(autoColour ? "automatic colour" : "line art");
        file(300, autoColour ? 5 : 0, true);
        CScanMode filter(CScanMode::FILTER_MODE2);
        filter.autocolor(autoColour ? 1 : 0);
        s().store(filter, CSettings::APPLICATION);
        CMorviCtrlBrenik ctrl(&driver);
        ctrl.init1(nullptr);
        ctrl.init2(nullptr);
        for (auto side : {IMorviCtrl::FRONT, IMorviCtrl::BACK}) {
            const auto& r = ctrl.records(side);
            EXPECT_EQ(r.grc.ucBrightness, 128);
            EXPECT_EQ(r.grc.ucContrast, 128);
            EXPECT_EQ(r.binary.ulBrightness, 128u);
            EXPECT_EQ(r.binary.ulContrast, 128u);
        }
        EXPECT_EQ(ctrl.simplex().normal.pGrayToBinaryInfo != nullptr, true);
    }
}

// The Brenik speaks the older command set, whose page 11h switches
// automatic colour on but whose detection type byte the settings do not
// read: colour or black and white, whatever the byte asks (gray, or gray
// and black and white), and the black-and-white method of a gray type
// (15, its own binariser) is not taken either.
TEST_F(Brenik, AutomaticColourOnTheOlderCommandSetIsColourOrBlackAndWhite) {
    for (const char type : {0, 6, 7}) {
        SCOPED_TRACE("type byte " + std::to_string(type));
        file(300, 5, true);
        CScanMode filter(CScanMode::FILTER_MODE2);
        filter.autocolor(1);
        filter.autocolor_type(type);
        filter.autocolor_binary_type(15);
        s().store(filter, CSettings::APPLICATION);
        // The premise of the test: the settings answer 1 whichever type byte was filed. Should
        // that change, the test stops here and does not blame the control.
        ASSERT_EQ(s().auto_colormode_type_from_application(), 1);
        CMorviCtrlBrenik ctrl(&driver);
        ctrl.init1(nullptr);
        for (auto side : {IMorviCtrl::FRONT, IMorviCtrl::BACK}) {
            EXPECT_EQ(ctrl.records(side).detectColor.Mode, 2u);
            EXPECT_EQ(ctrl.records(side).binary.Method, 0u);
        }
        // The filter's record points into the control's own back-side record, so the control has
        // to outlive any use of it.
        EXPECT_EQ(ctrl.duplex().normalBack.pDetectColorOrGrayInfo, &ctrl.records(IMorviCtrl::BACK).detectColor);
    }
    // The log is read after the loop, so a single gray line from any of the three type bytes fails
    // the test.
    EXPECT_NE(roots.mainLog().find("\tcolor-binary"), std::string::npos);
    EXPECT_EQ(roots.mainLog().find("\tcolor-gray"), std::string::npos);
}

TEST_F(Brenik, AutomaticSizeMakesRoomForTheLongestPage) {
    file(300, 5, false);
    CScanMode scan(CScanMode::SCAN_MODE);
    scan.autosize(true);
    s().store(scan, CSettings::APPLICATION);
    const long longest = s().max_length_of_scanner_from_scanner(false);
    // The absolute value makes the offset's sign irrelevant, and the room is added twice: an
    // offset of 20 or -20 would add 2 * (20 + 118) = 276 lines.
    const long expected = longest + 2 * (std::labs(Kez::Morvi::Brenik::getOffset(300)) + 118);
    CMorviCtrlBrenik ctrl(&driver);
    ctrl.init1(nullptr);
    EXPECT_EQ(ctrl.simplex().input.lHeight, expected);
    EXPECT_EQ(ctrl.simplex().output.lHeight, 0);
    EXPECT_EQ(ctrl.duplex().input.lHeight, expected);
    EXPECT_NE(ctrl.simplex().special.pDetect4PointsInfo, nullptr);
    // init_decmp overwrites the input height that init1 set, replacing the room for the longest
    // page with -1, so the heights above must be checked before this call.
    ctrl.init_decmp();
    EXPECT_EQ(ctrl.simplex().input.lHeight, -1);
    EXPECT_EQ(ctrl.records(IMorviCtrl::FRONT).collect.nCollectMode, 0);
}

TEST_F(Brenik, RecordsCarryTheirSizesAndUsbRequestsShade) {
    file(300, 5, true);
    CMorviCtrlBrenik ctrl(&driver);
    // No wireless answer has been filed, so this is the USB case and the control makes no filter
    // of its own.
    EXPECT_FALSE(ctrl.has_handle());
    ctrl.init1(nullptr);
    // The sizes are written as numbers and not as sizeof, so a change to a record's layout shows
    // up here.
    EXPECT_EQ(ctrl.simplex().ulSize, 448u);
    EXPECT_EQ(ctrl.duplex().ulSize, 688u);
    EXPECT_EQ(ctrl.simplex().normal.ulSize, 160u);
    EXPECT_EQ(ctrl.simplex().special.ulSize, 72u);
    const auto& r = ctrl.records(IMorviCtrl::BACK);
    EXPECT_EQ(r.detect4points.ulSize, 216u);
    EXPECT_EQ(r.shading.ulSize, 232u);
    EXPECT_EQ(r.detectColor.ulSize, 72u);
    EXPECT_EQ(ctrl.duplex().specialBack.pShadingInfo, &r.shading);
    EXPECT_EQ(ctrl.simplex().special.pCollectModeInfo, nullptr);
    EXPECT_EQ(ctrl.simplex().normal.pRotate90xInfo, &ctrl.records(IMorviCtrl::FRONT).rotate);
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("shading"), std::string::npos);
    EXPECT_NE(log.find(" output_image.lYResolution is 300"), std::string::npos);
}

TEST_F(Brenik, WirelessSetsOnlyImagesRotationAndCollectMode) {
    file(300, 0, true);
    wireless(true);
    CScanMode filter(CScanMode::FILTER_MODE);
    // Over USB this same request with composition 0 sets bit 2 and links the record, so the null
    // pointer expected below is due to the connection.
    filter.notch_erasure(true);
    s().store(filter, CSettings::APPLICATION);
    CMorviCtrlBrenik ctrl(&driver);
    // The handle is there before init1, so the constructor makes it, and the wireless answer has
    // to be filed earlier still.
    ASSERT_TRUE(ctrl.has_handle());
    ctrl.init1(nullptr);
    EXPECT_EQ(ctrl.simplex().normal.pBinIPFilterInfo, nullptr);
    EXPECT_EQ(ctrl.simplex().special.pShadingInfo, nullptr);
    EXPECT_EQ(ctrl.records(IMorviCtrl::BACK).collect.nCollectMode, 1);
    EXPECT_EQ(ctrl.duplex().specialBack.pCollectModeInfo, &ctrl.records(IMorviCtrl::BACK).collect);
    EXPECT_EQ(ctrl.simplex().input.ulRGBOrder, 0u);
}

// A failing model call answers false with its error line; a failing front
// side of a duplex page skips the back.
TEST_F(Brenik, ModelFailuresAnswerFalseWithTheirNames) {
    file(300, 5, false);
    CMorviCtrlBrenik ctrl(&driver);
    Kez::Morvi::CImg out, in;  // an empty band: the model refuses it
    EXPECT_FALSE(ctrl.SimplexFirst(&out, &in));
    Kez::Morvi::CImg fo, bo, fi, bi;
    EXPECT_FALSE(ctrl.DuplexFilter(&fo, &bo, &fi, &bi));
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("FilterSimplexFirst() start"), std::string::npos);
    EXPECT_NE(log.find("FilterSimplexFirst() error RTN_PAR"), std::string::npos);
    // The end line is written on failure too, so start and end stay paired in the log.
    EXPECT_NE(log.find("FilterSimplexFirst() end"), std::string::npos);
    EXPECT_NE(log.find("NormalFilterSimplex(front) start"), std::string::npos);
    EXPECT_EQ(log.find("NormalFilterSimplex(back) start"), std::string::npos);
    EXPECT_NE(log.find("NormalFilterSimplex() error"), std::string::npos);
}

// Wireless, a control whose own filter could not be made (createMorvi
// answered null) answers false from every band and page call, each with
// its error line, and never reaches the static filter the USB road uses.
TEST_F(Brenik, WirelessWithoutAFilterOfItsOwnFailsEveryCall) {
    file(300, 5, true);
    wireless(true);
    CMorviCtrlBrenik ctrl(&driver);
    // This makes sure there is a filter to lose; otherwise the seam would prove nothing.
    ASSERT_TRUE(ctrl.has_handle());
    CMorviCtrlBrenikTestSeam::loseFilter(ctrl);
    ctrl.init1(nullptr);
    Kez::Morvi::CImg a, b, c, d;
    // The calls run while the array is being filled, in the order listed, and the log is read once
    // after them. Each name is that of the model function in the error line, not of the control's
    // method: DecompSimplexFirst and SimplexFirst both report FilterSimplexFirst().
    const struct {
        const char* call;
        bool answer;
    } calls[] = {
        {"FilterSimplexFirst()", ctrl.DecompSimplexFirst(&a, &b)},
        {"FilterSimplexMiddle()", ctrl.DecompSimplexMiddle(&a, &b)},
        {"FilterSimplexLast()", ctrl.DecompSimplexLast(&a, &b)},
        {"FilterDuplexFirst()", ctrl.DecompDuplexFirst(&a, &b, &c)},
        {"FilterDuplexMiddle()", ctrl.DecompDuplexMiddle(&a, &b, &c)},
        {"FilterDuplexLast()", ctrl.DecompDuplexLast(&a, &b, &c)},
        {"FilterSimplexFirst()", ctrl.SimplexFirst(&a, &b)},
        {"FilterSimplexMiddle()", ctrl.SimplexMiddle(&a, &b)},
        {"FilterSimplexLast()", ctrl.SimplexLast(&a, &b)},
        {"FilterDuplexFirst()", ctrl.DuplexFirst(&a, &b, &c)},
        {"FilterDuplexMiddle()", ctrl.DuplexMiddle(&a, &b, &c)},
        {"FilterDuplexLast()", ctrl.DuplexLast(&a, &b, &c)},
        {"FilterSimplex()", ctrl.SimplexFilter(&a, &b)},
        {"NormalFilterSimplex()", ctrl.NormalFilter(&a, &b)},
        {"NormalFilterFolio()", ctrl.FolioFilter(&a, &b)},
        {"NormalFilterSimplex()", ctrl.DuplexFilter(&a, &b, &c, &d)},
    };
    const std::string log = roots.mainLog();
    for (const auto& call : calls) {
        EXPECT_FALSE(call.answer) << call.call;
        EXPECT_NE(log.find(std::string(call.call) + " error: no filter of its own (out of memory)"), std::string::npos)
            << call.call;
    }
    // None of them reached a filter.
    for (const char* start : {"FilterSimplexFirst() start", "FilterDuplexLast() in decmp start", "NormalFilterSimplex(front) start"})
        EXPECT_EQ(log.find(start), std::string::npos) << start;
}

// A host window of resolution 0 or no width never divides by zero: the
// getters answer 0.
TEST_F(Brenik, WindowsWithoutResolutionOrWidthAnswerZero) {
    file(0, 5, false, 0, 0);
    CMorviCtrlBrenik ctrl(&driver);
    // Both set-up calls run on the zero window as well, so a division by resolution or width in
    // either would already show here.
    ctrl.init1(nullptr);
    ctrl.init_decmp();
    CStreamCmd margin, area;
    // The margin is not zero, so the zeros expected below come from the window and not from an
    // empty margin.
    margin.margin_top(472);
    ctrl.set_margin(IMorviCtrl::FRONT, &margin);
    ctrl.set_paper_length(IMorviCtrl::FRONT, &margin);
    ctrl.get_papersize(IMorviCtrl::FRONT, &area, &margin);
    EXPECT_EQ(area.autosize_upperleftx(), 0);
    EXPECT_EQ(area.autosize_width(), 0);
    EXPECT_EQ(area.autosize_length(), 0);
}

}  // namespace
