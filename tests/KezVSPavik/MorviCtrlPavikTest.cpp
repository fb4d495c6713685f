// The Pavik imaging control on a driver probed through the simulated Pavik
// scanner: its requests and records after each set-up, its answers on
// patch codes, rotation and blank pages, the decoding of JPEG sides
// through its own handle, and each side's answers kept to that side.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/ModelLinks.h"
#include "MorviPavik/Morvi.h"
#include "MorviZeddik/GRC.h"
#include "PavikSim.h"
#include "Pavik_Morvi/MorviCtrlPavik.h"
#include "support/FakeRecognition.h"

namespace {

namespace P = Kez::Morvi::Pavik;
using Side = IMorviCtrl::SIDE_TYPE;

class PavikCtrl : public PavikSim {
protected:
    // Changes one of the application's scan-parameter pages.
    template <class Change>
    void app(unsigned char page, unsigned char side, Change change) {
        CScanParam p(static_cast<CScanParam::tagPAGE_CODE_TYPE>(page), side);
        driver->settings()->scan_param_copy(page, CSettings::APPLICATION,
                                            side == 0 ? CSettings::FRONT : CSettings::BACK, p);
        change(p);
        driver->settings()->store(p, CSettings::APPLICATION);
    }
    void skipBlank(long param) {
        app(CScanParam::OPTION, 0, [&](CScanParam& o) {
            o.skip_blank_page(true);
            o.blank_page_param(param);
        });
    }
    void autoRotation() {
        app(CScanParam::SCAN_BOTH_RESCAN, 0, [](CScanParam& b) { b.auto_rotation(true); });
    }
    // A gray page of the window's resolution, mid-gray with a dark block.
    static void grayPage(CImg& page, long width, long height, long dpi) {
        ASSERT_TRUE(page.createImg(width, height, 8, 1, 0, dpi, dpi));
        auto* p = static_cast<unsigned char*>(page.info().lpImage);
        std::memset(p, 200, page.info().tImageSize);
        for (long y = height / 4; y < height / 2; ++y) std::memset(p + y * page.info().lSync + width / 4, 20, static_cast<std::size_t>(width / 3));
    }
    std::size_t at(const std::string& log, const std::string& line) const {
        const std::size_t p = log.find(line);
        EXPECT_NE(p, std::string::npos) << line;
        return p;
    }
};

// Sizes and pointers after init_decmp: colour-gap correction up to 300 dpi
// only, collect mode 0, the scanner's JPEG in and pixels out, and an
// unknown height when the page's size is found later.
TEST_F(PavikCtrl, DecompressionRecords) {
    const struct {
        int dpi;
        unsigned char composition;
        bool autosize;
    } cases[] = {{300, 2, false}, {400, 2, true}, {200, 0, true}};
    for (const auto& c : cases) {
        TearDown();
        start();
        windows(c.dpi, 10200, 13200, c.composition, c.composition == 0 ? 0 : 0x80);
        if (c.autosize) app(CScanParam::SCAN_BOTH_RESCAN, 0, [](CScanParam& b) { b.autosize(1); });
        CMorviCtrlPavik ctrl(driver.get());
        ctrl.init_decmp();
        const P::tagFILTERSIMPLEXINFO& s = ctrl.simplex();
        const P::tagFILTERDUPLEXINFO& d = ctrl.duplex();
        EXPECT_EQ(s.ulSize, 456u);
        EXPECT_EQ(d.ulSize, 704u);
        EXPECT_EQ(s.normal.ulSize, 160u);
        EXPECT_EQ(d.normalBack.ulSize, 160u);
        EXPECT_EQ(s.special.ulSize, 80u);
        const bool gap = c.dpi <= 300;
        EXPECT_EQ(d.specialFront.ulSize, gap ? 80u : 0u) << c.dpi;
        EXPECT_EQ(d.specialBack.ulSize, gap ? 80u : 0u) << c.dpi;
        EXPECT_EQ(s.special.pColorGapCorrectInfo, gap ? &ctrl.records(Side::FRONT).colorGap : nullptr);
        EXPECT_EQ(d.specialBack.pColorGapCorrectInfo, gap ? &ctrl.records(Side::BACK).colorGap : nullptr);
        EXPECT_EQ(ctrl.records(Side::BACK).colorGap, 8u);
        EXPECT_EQ(ctrl.records(Side::FRONT).detect4points.ulSize, 208u);
        EXPECT_EQ(ctrl.records(Side::FRONT).patch.ulSize, 24u);
        EXPECT_EQ(ctrl.records(Side::FRONT).blank.ulSize, 24u);
        EXPECT_EQ(s.special.pCollectModeInfo, &ctrl.records(Side::FRONT).collect);
        EXPECT_EQ(d.specialFront.pCollectModeInfo, &ctrl.records(Side::FRONT).collect);
        EXPECT_EQ(d.specialBack.pCollectModeInfo, &ctrl.records(Side::BACK).collect);
        EXPECT_EQ(ctrl.records(Side::BACK).collect.nCollectMode, 0);
        EXPECT_EQ(s.input.ulRGBOrder, c.composition == 0 ? 0u : 3u);
        EXPECT_EQ(s.output.ulRGBOrder, 0u);
        EXPECT_EQ(d.input.lXResolution, c.dpi);
        EXPECT_EQ(s.input.lHeight, c.autosize ? -1 : 13200L * c.dpi / 1200) << c.dpi;
        EXPECT_EQ(s.special.pDetect4PointsInfo, nullptr) << "the scanner finds the paper";
        EXPECT_EQ(s.special.pShadingInfo, nullptr) << "the scanner shades";
        EXPECT_EQ(s.special.pSRGBConversionInfo, nullptr);
    }
    EXPECT_NE(roots.mainLog().find(" output_image.lYResolution is 200"), std::string::npos);
}

// init2 sets up in its own order, each step only when asked, and the
// patch and blank-page records take the host's values.
TEST_F(PavikCtrl, ReprocessingSetUp) {
    start();
    windows(300, 10200, 13200, 2, 0x80);
    app(CScanParam::OPTION, 0, [](CScanParam& o) {
        o.patch(true);
        o.patch_orientation(0);
    });
    skipBlank(40);
    autoRotation();
    app(CScanParam::SCAN_SEPARATE_RESCAN, 0, [](CScanParam& e) {
        e.edgeemphasis(true);
        e.intensity_of_edgeemphasis(3);
    });
    CMorviCtrlPavik ctrl(driver.get());
    CImg page;
    grayPage(page, 400, 300, 300);
    ctrl.init2(&page);
    const std::string log = roots.mainLog();
    const std::size_t lines[] = {at(log, "CMorviCtrlPavik::init(void *pimg) start"), at(log, "internal GRC"),
                                 at(log, "edge emphasis(3)"), at(log, "patch code(0)"), at(log, "auto rotation"),
                                 at(log, "skip blank page"), at(log, " input_image.ulSize is 104"),
                                 at(log, "CIPSequence2Pavik::init(void *pimg) end")};
    EXPECT_TRUE(std::is_sorted(std::begin(lines), std::end(lines))) << log;
    for (Side side : {Side::FRONT, Side::BACK}) {
        EXPECT_EQ(ctrl.records(side).patch.uiFilter, 18u);
        EXPECT_EQ(ctrl.records(side).blank.lBlankSkipSlice, 40);
        EXPECT_EQ(ctrl.records(side).edge.ulEmphasisLevel, 3u);
        EXPECT_EQ(ctrl.records(side).direction.tidlang, 3u);
    }
    EXPECT_EQ(ctrl.simplex().special.pPatchCodeInfo, &ctrl.records(Side::FRONT).patch);
    EXPECT_EQ(ctrl.duplex().specialBack.pPatchCodeInfo, &ctrl.records(Side::BACK).patch);
    EXPECT_EQ(ctrl.duplex().normalBack.pBlankPageInfo, &ctrl.records(Side::BACK).blank);
    EXPECT_EQ(ctrl.simplex().input.lWidth, 400);
    EXPECT_EQ(ctrl.simplex().input.lpImage, nullptr);
}

// Automatic colour mode: the mode per type, the gray pair in the records
// and the values in the mode's line.
TEST_F(PavikCtrl, AutomaticColourMode) {
    const struct {
        char type;
        std::uint32_t mode;
        const char* line;
    } cases[] = {{6, 1, "\tcolor-gray 3/14"}, {7, 0, "\tcolor-gray-binary 11/12/3/14"}, {5, 2, "\tcolor-binary 11/12"}};
    for (const auto& c : cases) {
        TearDown();
        start();
        windows(300, 10200, 13200, 5, 0x80);
        app(CScanParam::SCAN_SEPARATE, 0, [&](CScanParam& p) {
            p.autocolor(1);
            p.autocolor_type(c.type);
            p.sensitivity_of_colorbinary(11);
            p.intensity_of_colorbinary(12);
            p.sensitivity_of_colorgray(3);
            p.intensity_of_colorgray(14);
        });
        CMorviCtrlPavik ctrl(driver.get());
        CImg page;
        grayPage(page, 40, 30, 300);
        ctrl.init2(&page);
        EXPECT_NE(roots.mainLog().find(std::string(c.line) + "\r\n"), std::string::npos) << c.line;
        for (Side side : {Side::FRONT, Side::BACK}) {
            const tagBRENIKDETECTCOLORINFO& d = ctrl.records(side).detectColor;
            EXPECT_EQ(d.Mode, c.mode);
            EXPECT_EQ(d.lSensitivityOfAutoColor, 11);
            EXPECT_EQ(d.ulIntensityOfAutoColor, 12u);
            EXPECT_EQ(d.ulSlice[0], 3u);
            EXPECT_EQ(d.ulSlice[1], 14u);
        }
        EXPECT_EQ(ctrl.duplex().normalBack.pDetectColorOrGrayInfo, &ctrl.records(Side::BACK).detectColor);
    }
}

TEST_F(PavikCtrl, PatchTypeAndAngleAnswers) {
    start();
    windows(300, 10200, 13200, 2, 0x80);
    CMorviCtrlPavik ctrl(driver.get());
    const std::pair<std::uint32_t, long> flags[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {32, 6},
                                                    {3, 0}, {0, 0}, {64, 0}};
    for (const auto& [flag, type] : flags) {
        ctrl.records(Side::BACK).patch.uiDetected = flag;
        EXPECT_EQ(ctrl.get_patchcode_type(Side::BACK), type) << flag;
        EXPECT_EQ(ctrl.get_patchcode_type(Side::FRONT), 0) << flag;
    }
    const std::pair<long, long> angles[] = {{90, 1}, {180, 2}, {270, 3}, {-90, 3}, {0, 0}, {45, 0}, {-180, 0}};
    for (const auto& [angle, code] : angles) {
        ctrl.records(Side::FRONT).direction.nDeg = angle;
        EXPECT_EQ(ctrl.get_angle_of_rotation(Side::FRONT), code) << angle;
    }
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("CMorviCtrlPavik::get_angle_of_rotation(0) start"), std::string::npos);
    EXPECT_NE(log.find("angle is -90"), std::string::npos);
    EXPECT_NE(log.find("CMorviCtrlPavik::get_angle_of_rotation() end 3"), std::string::npos);
}

// The blank-page decision on the counts handed over for the side.
TEST_F(PavikCtrl, BlankPages) {
    start();
    windows(300, 10200, 13200, 2, 0x80);
    CMorviCtrlPavik ctrl(driver.get());
    CImg page;
    grayPage(page, 40, 30, 300);
    ctrl.set_blankpage_info(Side::FRONT, 0, 0, 0, 0);
    EXPECT_FALSE(ctrl.skip_page(Side::FRONT)) << "the host did not ask to skip";
    skipBlank(30);

    ctrl.init1(&page);
    EXPECT_FALSE(ctrl.skip_page(Side::FRONT)) << "no counts for this sheet yet";
    EXPECT_FALSE(ctrl.skip_page(Side::BACK));
    EXPECT_NE(roots.mainLog().find("not skip (no edge counts for this side)"), std::string::npos);

    const struct {
        long x, y;
        bool skip;
    } counts[] = {{100, 166, true}, {100, 167, false}, {0, 0, true}, {-5, 3, false}, {3, -1, false}};
    for (const auto& c : counts) {
        ctrl.set_blankpage_info(Side::FRONT, c.x, c.y, 9000, 9000);
        EXPECT_EQ(ctrl.skip_page(Side::FRONT), c.skip) << c.x << " + " << c.y;
    }
    EXPECT_NE(roots.mainLog().find("CMorviCtrlPavik::skip_page() end skip (th, num)=(266, 266)"), std::string::npos);
    EXPECT_NE(roots.mainLog().find("CMorviCtrlPavik::skip_page() end not skip (th, num)=(266, 267)"), std::string::npos);

    // The back by the back's counts of the reply handed over for the back.
    ctrl.set_blankpage_info(Side::FRONT, 9000, 9000, 0, 0);
    ctrl.set_blankpage_info(Side::BACK, 0, 0, 5000, 5000);
    EXPECT_FALSE(ctrl.skip_page(Side::BACK));
    ctrl.set_blankpage_info(Side::FRONT, 700, 700, 5000, 5000);
    ctrl.set_blankpage_info(Side::BACK, 9000, 9000, 200, 66);
    EXPECT_TRUE(ctrl.skip_page(Side::BACK));
    EXPECT_FALSE(ctrl.skip_page(Side::FRONT)) << "the front by the front's reply";

    // A new sheet forgets the last one's counts.
    ctrl.init1(&page);
    EXPECT_FALSE(ctrl.skip_page(Side::BACK));

    // Parameter 0: only a side without changes.
    skipBlank(0);
    ctrl.set_blankpage_info(Side::FRONT, 0, 0, 0, 0);
    EXPECT_TRUE(ctrl.skip_page(Side::FRONT));
    ctrl.set_blankpage_info(Side::FRONT, 0, 1, 0, 0);
    EXPECT_FALSE(ctrl.skip_page(Side::FRONT));
}

// A simulator JPEG side in three bands decodes through the control's
// handle to the page a direct decode gives: when the host wants pixels,
// and when it wants JPEG but asks for automatic rotation (the normal
// filter's direction stage takes no JPEG; the page is decoded and turned).
TEST_F(PavikCtrl, JpegSidesDecodedThroughTheHandle) {
    for (const bool rotation : {false, true}) {
        TearDown();
        start("printed 1\n");
        windows(200, 8400, 6000, 2, 0x80, 80);
        if (!rotation) {
            // The host wants pixels: its window without compression.
            Bytes w = windowBlock(0, 200, 8400, 6000, 2, 0);
            fileWindow(*driver->settings(), CSettings::APPLICATION, w);
        } else {
            autoRotation();
        }
        const std::vector<SideSeen> sides = batch();
        ASSERT_EQ(sides.size(), 1u);
        const Bytes stream = sides[0].joined();
        const std::string path = roots.tmp() + "side.jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
        Kez::Morvi::CImgFile direct;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(path, direct, why)) << why;

        CMorviCtrlPavik ctrl(driver.get());
        EXPECT_TRUE(ctrl.buffers().empty());
        ctrl.init_decmp();
        const std::size_t cut[] = {0, stream.size() / 3, stream.size() * 2 / 3, stream.size()};
        CImg out;
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            CImg band;
            ASSERT_TRUE(band.createJpg(1400, 8, 1, 200, 200, cut[i + 1] - cut[i]));
            std::memcpy(band.info().lpImage, stream.data() + cut[i], cut[i + 1] - cut[i]);
            ok = ok && (i == 0 ? ctrl.DecompSimplexFirst(&out, &band)
                               : i == 1 ? ctrl.DecompSimplexMiddle(&out, &band) : ctrl.DecompSimplexLast(&out, &band));
        }
        ASSERT_TRUE(ok) << roots.mainLog();
        EXPECT_EQ(ctrl.collected_bands(), 0u);
        EXPECT_TRUE(ctrl.buffers().empty()) << "no operation fills the list of buffers";
        ASSERT_EQ(out.info().ulRGBOrder, 0u) << rotation;
        ASSERT_EQ(out.info().lWidth, direct.info().lWidth);
        ASSERT_EQ(out.info().lHeight, direct.info().lHeight);
        for (long y = 0; y < out.info().lHeight; ++y)
            ASSERT_EQ(std::memcmp(static_cast<unsigned char*>(out.info().lpImage) + y * out.info().lSync,
                                  static_cast<unsigned char*>(direct.info().lpImage) + y * direct.info().lSync,
                                  static_cast<std::size_t>(out.info().lWidth)),
                      0)
                << y;
        if (!rotation) continue;
        // The decoded page goes through the normal filter and is turned.
        KezTest::FakeRecognition fake(90);
        CImg page;
        ctrl.init1(&out);
        ASSERT_TRUE(ctrl.SimplexFilter(&page, &out)) << roots.mainLog();
        EXPECT_EQ(page.info().lWidth, direct.info().lHeight);
        EXPECT_EQ(ctrl.get_angle_of_rotation(Side::FRONT), 1);
    }
    EXPECT_NE(roots.mainLog().find("FilterSimplexLastMorvi() end"), std::string::npos);
}

// A gray page goes through the normal filter only when automatic rotation
// is asked; otherwise it passes untouched. With rotation the back's angle
// lands in the back's records, not in the front's.
TEST_F(PavikCtrl, RotationPerSide) {
    start();
    windows(300, 10200, 13200, 2, 0x80);
    CMorviCtrlPavik ctrl(driver.get());
    CImg front, back, frontOut, backOut;
    grayPage(front, 120, 80, 300);
    const Bytes before = bytesOf(front);
    ctrl.init1(&front);
    ASSERT_TRUE(ctrl.SimplexFilter(&frontOut, &front));
    EXPECT_EQ(bytesOf(frontOut), before);
    EXPECT_NE(roots.mainLog().find("just copy src to dst L:353"), std::string::npos);
    EXPECT_EQ(roots.mainLog().find("NormalFilterSimplex() start"), std::string::npos);

    autoRotation();
    KezTest::FakeRecognition fake(180);
    grayPage(front, 120, 80, 300);
    grayPage(back, 120, 80, 300);
    ctrl.init1(&front);
    ASSERT_TRUE(ctrl.DuplexFilter(&frontOut, &backOut, &front, &back)) << roots.mainLog();
    EXPECT_NE(roots.mainLog().find("Do NomalFilter for front and back"), std::string::npos);
    EXPECT_EQ(ctrl.get_angle_of_rotation(Side::FRONT), 2);
    EXPECT_EQ(ctrl.get_angle_of_rotation(Side::BACK), 2) << "the back's angle in the back's record";
    EXPECT_NE(bytesOf(frontOut), before) << "turned by half a turn";
}

// Re-processing the decoded sides of duplex patch sheets: codes 2 and 5
// are found, each on its own side and in its own record only.
TEST_F(PavikCtrl, PatchCodesOfTheReprocessedSides) {
    const struct {
        const char* scenario;
        Side coded;
        long type;
    } cases[] = {{"patch 1 2 front 0\n", Side::FRONT, 2}, {"patch 1 5 back 0\n", Side::BACK, 5}};
    for (const auto& c : cases) {
        TearDown();
        start(c.scenario);
        windows(200, 10200, 13200, 2, 0x80, 90);
        duplex(true);
        app(CScanParam::OPTION, 0, [](CScanParam& o) { o.patch(true); });
        const std::vector<SideSeen> sides = batch();
        ASSERT_EQ(sides.size(), 2u);
        CMorviCtrlPavik ctrl(driver.get());
        for (Side side : {Side::FRONT, Side::BACK}) {
            const Bytes stream = sides[side == Side::BACK ? 1 : 0].joined();
            const std::string path = roots.tmp() + "patch.jpg";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
            Kez::Morvi::CImgFile file;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(path, file, why)) << why;
            CImg page, out;
            page.attachImg(file);
            // The scanner's stream carries no density: the window's.
            static_cast<Kez::tagIMAGEINFO*>(page)->lXResolution = static_cast<Kez::tagIMAGEINFO*>(page)->lYResolution = 200;
            ctrl.set_page_side(side);
            ctrl.init2(&page);
            ASSERT_TRUE(ctrl.NormalFilter(&out, &page)) << roots.mainLog();
            EXPECT_EQ(ctrl.get_patchcode_type(side), side == c.coded ? c.type : 0) << c.scenario << side;
            // The other side's record is never written.
            EXPECT_EQ(ctrl.records(side == Side::BACK ? Side::FRONT : Side::BACK).patch.uiDetected, 0u) << side;
        }
    }
}

// A 1-bit patch sheet as the chip path hands it on (inverted into the
// library's polarity: paper set, print clear) and re-processed with patch
// codes: the tone curve and the binariser pass the 1-bit page on, and the
// patch step reads it in that polarity and finds its code; the page leaves
// the chain as it came.
TEST_F(PavikCtrl, BinaryPatchSheetGivesItsCode) {
    start("patch 1 2 front 0\n");
    windows(200, 10200, 13200, 0);
    app(CScanParam::OPTION, 0, [](CScanParam& o) { o.patch(true); });
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 1u);
    const Bytes sent = sides[0].joined();
    const long width = 10200 * 200 / 1200, lines = 13200 * 200 / 1200, sync = ((width + 7) / 8 + 31) / 32 * 32;
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(sync * lines));
    CImg band, page, chipped, out;
    ASSERT_TRUE(band.createImg(width, lines, sync, 1, 1, Kez::PIXEL_ORDER, 200, 200));
    std::memcpy(band.info().lpImage, sent.data(), sent.size());
    CMorviCtrlPavik ctrl(driver.get());
    ASSERT_TRUE(ctrl.SimplexFilter(&chipped, &band));
    const Bytes before = bytesOf(chipped);
    ctrl.set_page_side(Side::FRONT);
    ctrl.init2(&chipped);
    ASSERT_TRUE(ctrl.NormalFilter(&out, &chipped)) << roots.mainLog();
    EXPECT_EQ(roots.mainLog().find("NormalFilterSimplex() error"), std::string::npos);
    EXPECT_EQ(ctrl.get_patchcode_type(Side::FRONT), 2);
    EXPECT_EQ(bytesOf(out), before) << "the 1-bit page comes out as it went in";
}

// The tone curve of the scan job's gamma on the static filter while a
// sheet's normal filter runs in another thread: the page comes out as in a
// serial run.
TEST_F(PavikCtrl, ToneCurveBesideTheNormalFilter) {
    start();
    windows(300, 10200, 13200, 2, 0x80);
    autoRotation();
    KezTest::FakeRecognition fake(0);
    Kez::Morvi::tagGRCINFO grc{};
    grc.ulSize = sizeof grc;
    grc.ucBrightness = 160;
    grc.ucContrast = 128;
    CImg serial;
    grayPage(serial, 200, 100, 300);
    ASSERT_EQ(Morvi_GRC(serial, &grc, Kez::Morvi::COLORMODE_GRAY, false), Kez::Morvi::RTN_OK);
    std::atomic<bool> stop{false};
    std::thread sheets([&] {
        CMorviCtrlPavik ctrl(driver.get());
        while (!stop) {
            CImg page, out;
            grayPage(page, 120, 80, 300);
            ctrl.init1(&page);
            EXPECT_TRUE(ctrl.SimplexFilter(&out, &page));
        }
    });
    for (int i = 0; i < 20; ++i) {
        CImg page;
        grayPage(page, 200, 100, 300);
        Kez::Morvi::tagGRCINFO again = grc;
        ASSERT_EQ(Morvi_GRC(page, &again, Kez::Morvi::COLORMODE_GRAY, false), Kez::Morvi::RTN_OK);
        EXPECT_EQ(bytesOf(page), bytesOf(serial)) << i;
    }
    stop = true;
    sheets.join();

    // The control holds no sheet lock: a tone curve runs while a sheet is
    // "held".
    CMorviCtrlPavik ctrl(driver.get());
    CMorviSheetLock held(&ctrl);
    std::atomic<bool> done{false};
    std::thread gamma([&] {
        CImg page;
        grayPage(page, 20, 10, 300);
        Kez::Morvi::tagGRCINFO again = grc;
        done = Morvi_GRC(page, &again, Kez::Morvi::COLORMODE_GRAY, false) == Kez::Morvi::RTN_OK;
    });
    gamma.join();
    EXPECT_TRUE(done);
}

TEST(PavikModelLinks, DuplexOffsetIsZeroUntilSet) {
    EXPECT_EQ(duplex_offset_mud(), 0);
    P::setOffset(-2540);
    EXPECT_EQ(duplex_offset_mud(), 120);
    P::setOffset(0);
}

}  // namespace
