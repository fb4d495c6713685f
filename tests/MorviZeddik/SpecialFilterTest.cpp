// The Brenik filter: its request, its page road simplex and duplex, whole
// and in bands, and the model's steps in the driver's chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "MorviZeddik/Detect4Points.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/SpecialFilter.h"
#include "ScanSim/SensorRaw.h"
#include "support/FilterFixtures.h"
#include "support/TempRoots.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"
#include "support/VerdictStage.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;
using State = CNormalFilter::tagIMAGESTATE;

namespace {

// An 8-bit colour page in pixel order with a pattern that changes along
// both axes.
CImg colourPage(std::int64_t w, std::int64_t h, std::int64_t dpi = 300) {
    // The value depends on the column, the row and the channel, so a shifted, mirrored or
    // channel-swapped pixel shows up in a byte comparison. Pixel (1, 2) holds samples 3, 4 and 5
    // of its row: 21 + 6 + 0 = 27, 28 + 6 + 50 = 84 and 35 + 6 + 100 = 141. Larger sums wrap at
    // 256.
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 3, Kez::PIXEL_ORDER, dpi, dpi));
    for (std::int64_t y = 0; y < h; ++y) {
        // Rows are reached through lSync, the row's length in bytes, and not through 3 * w, so the
        // fill stays right if the image pads its rows.
        auto* row = static_cast<std::uint8_t*>(img.info().lpImage) + y * img.info().lSync;
        for (std::int64_t x = 0; x < 3 * w; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + (x % 3) * 50);
    }
    return img;
}

// The origin is (0, 0) and the line length is the smallest one for the width, samples and order. A
// caller that wants a window sets lXpos and lYpos afterwards, and one whose lines are longer must
// describe them itself, as rawPage does.
Kez::tagIMAGEINFO describe(std::int64_t w, std::int64_t h, std::int64_t spp, std::uint64_t order, std::int64_t dpi) {
    return CImg::describe(0, 0, w, h, CImg::calcMinSync(w, 8, spp, order), 8, spp, order, dpi, dpi);
}

// Everything but the size starts at zero, so each switch is off and each sub-record pointer is
// null until a test sets it. The size matters as much as the fields: the filter reads no field
// that lies past ulSize.
tagNORMALFILTERINFO normalRecord() {
    tagNORMALFILTERINFO n{};
    n.ulSize = 160;
    return n;
}

// A simplex request for a w x h colour page at `dpi`, output the same.
tagFILTERSIMPLEXINFO simplex(std::int64_t w, std::int64_t h, std::int64_t dpi, tagCOLLECTMODEINFO* mode) {
    tagFILTERSIMPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = describe(w, h, 3, Kez::PIXEL_ORDER, dpi);
    // With the same size, origin and resolution on both sides nothing is to be cut or converted.
    // Tests that want a crop or another resolution replace r.output after this call.
    r.output = r.input;
    r.normal = normalRecord();
    r.special.ulSize = sizeof r.special;
    // Only the pointer goes into the request, so the caller's mode record must outlive the filter
    // calls that use it. It may be null for tests that call single steps.
    r.special.pCollectModeInfo = mode;
    return r;
}

std::vector<std::uint8_t> bytesOf(const CImg& img) { return KezTest::allBytes(img); }

// Runs a page through the filter in bands of `band` lines (0: whole) and
// joins what comes out.
CImg runBands(CSpecialFilter& f, void* request, const CImg& page, std::int64_t band) {
    CImg out;
    // A whole page takes the plain setInfo and IP pair and is worked on in place. The copy keeps
    // the caller's page for the banded run that it is later compared with.
    if (band == 0) {
        out = page;
        EXPECT_EQ(f.setInfo(out, request), RTN_OK);
        EXPECT_EQ(f.IP(out), RTN_OK);
        return out;
    }
    const Kez::tagIMAGEINFO& d = page.info();
    CImgList list;
    // The page must be taller than one band. The first band is chosen before the last one below,
    // so a single band covering everything would go through the First calls and no Last call would
    // follow.
    for (std::int64_t y = 0; y < d.lHeight; y += band) {
        // The final band takes what is left: 700 lines in bands of 256 give 256, 256 and 188.
        const std::int64_t n = std::min(band, d.lHeight - y);
        // A plane-order colour line is three rows.
        const std::int64_t rows = d.ulRGBOrder == Kez::LINE_ORDER && d.lSpp == 3 ? 3 : 1;
        Kez::tagIMAGEINFO part = d;
        part.lHeight = n;
        CImg b;
        EXPECT_TRUE(b.adoptCopy(part, static_cast<const std::uint8_t*>(d.lpImage) + y * rows * d.lSync,
                                static_cast<std::uint64_t>(n * rows * d.lSync)));
        const bool first = y == 0, last = y + n >= d.lHeight;
        // The request is handed over again for each band, through the setInfo variant that matches
        // the band's place. The IP variant below must be picked by the same test, or the filter
        // would be told of one state and run in another.
        EXPECT_EQ(first ? f.setInfoFirst(b, request) : last ? f.setInfoLast(b, request) : f.setInfoMiddle(b, request),
                  RTN_OK);
        EXPECT_EQ(first ? f.IPFirst(b) : last ? f.IPLast(b) : f.IPMiddle(b), RTN_OK) << y;
        EXPECT_TRUE(list.PushBack(b));
    }
    // Bands were pushed in page order, and the join relies on that. The result's height is the sum
    // of what the bands gave, which need not be the height of the input.
    list.SpliceAndPopAll(out);
    return out;
}

}  // namespace

TEST(SpecialFilter, RefusedRequestsLeaveTheNextPageUntouched) {
    CSpecialFilter f;
    CImg page = colourPage(8, 4);
    const std::vector<std::uint8_t> before = bytesOf(page);
    // Without an accepted request IP still reports success and leaves the page alone. The last
    // lines of the test come back to this after several refusals.
    EXPECT_EQ(f.IP(page), RTN_OK);  // a new filter
    EXPECT_EQ(f.setInfo(page, nullptr), RTN_PAR);

    tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, nullptr);
    // A simplex record is recognised by its exact size, 448 bytes; 440 matches neither that nor
    // the duplex record's 688. The stored copy's ulSize of 0 then proves that nothing of the
    // refused request was kept.
    r.ulSize = 440;
    EXPECT_EQ(f.setInfo(page, &r), RTN_PAR);
    EXPECT_EQ(f.requestCopy().ulSize, 0u);

    // A card scan without its feeding-direction record: the driver's own
    // checks pass, the model's refuse, and the copy stays empty.
    tagDETECT4POINTSINFO corners{};
    corners.ulSize = 216;
    r = simplex(8, 4, 300, nullptr);
    r.special.bCardScan = 1;
    r.special.pDetect4PointsInfo = &corners;
    EXPECT_EQ(f.setInfo(page, &r), RTN_PAR);
    EXPECT_EQ(f.requestCopy().ulSize, 0u);
    // Automatic size without corners likewise.
    r = simplex(8, 4, 300, nullptr);
    r.normal.bAutoSize = 1;
    EXPECT_EQ(f.setInfo(page, &r), RTN_PAR);
    // After the last refusal the filter must behave like the new one above: IP succeeds and the
    // bytes match those taken before the first call. A half-stored request would show here as a
    // changed page or an error.
    EXPECT_EQ(f.IP(page), RTN_OK);
    EXPECT_EQ(bytesOf(page), before);
}

// With the log on, setInfo writes a request of a size it takes, then the
// page's descriptor, before its checks (a request they refuse is written
// too); a request of another size, or none, gets only its refusal line.
TEST(SpecialFilter, RequestsAndTheirPagesGoToTheDebugLog) {
    // The log's file in the test's own directory has to exist before the logger is created, so the
    // order of these three lines matters.
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    CSpecialFilter f;
    CImg page = colourPage(8, 4);
    tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, nullptr);
    EXPECT_EQ(f.setInfo(page, &r), RTN_OK);
    tagFILTERDUPLEXINFO d{};
    d.ulSize = sizeof d;
    d.input = d.output = r.input;
    d.normalFront = d.normalBack = normalRecord();
    d.normalBack.bAutoSize = 1;  // without corners: refused by the model's checks
    d.specialFront.ulSize = d.specialBack.ulSize = sizeof d.specialFront;
    // Four requests go in, and their order fixes the expected text: an accepted simplex one, a
    // duplex one that is written and then refused, one of the wrong size and a null one.
    EXPECT_EQ(f.setInfo(page, &d), RTN_PAR);
    r.ulSize = 440;
    EXPECT_EQ(f.setInfo(page, &r), RTN_PAR);
    EXPECT_EQ(f.setInfo(page, nullptr), RTN_PAR);
    // The global logger is shared by the whole process, so it is released before the file is read
    // and before other tests run.
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");

    // These lines describe the page handed to setInfo, not the request's input: 8 pixels of 3
    // samples make a line of 24 bytes, and 4 lines make 96.
    const std::string pageLines =
        "<IMAGEINFO>\n"
        "    .lXpos                  0\n"
        "    .lYpos                  0\n"
        "    .lWidth                 8\n"
        "    .lHeight                4\n"
        "    .lSync                 24\n"
        "    .tImageSize            96\n"
        "    .lBps                   8\n"
        "    .lSpp                   3\n"
        "    .ulRGBOrder             0\n"
        "    .lXResolution         300\n"
        "    .lYResolution         300\n"
        "</IMAGEINFO>\n";
    const std::size_t simplexAt = log.find("<FILTERSIMPLEXINFO>\n\t.ulSize                          448\n");
    const std::size_t duplexAt = log.find("<FILTERDUPLEXINFO>\n\t.ulSize                          688\n");
    // Position 0 also shows that nothing is logged ahead of the first request, neither by creating
    // the logger nor by constructing the filter.
    ASSERT_EQ(simplexAt, 0u) << log;
    ASSERT_NE(duplexAt, std::string::npos) << log;
    const std::size_t simplexEnd = log.find("</FILTERSIMPLEXINFO>\n"), duplexEnd = log.find("</FILTERDUPLEXINFO>\n");
    // The offsets 21 and 20 are the lengths of the two closing tags with their newline, so each
    // comparison starts right behind the tag. The page's descriptor has to follow with nothing in
    // between.
    EXPECT_EQ(log.compare(simplexEnd + 21, pageLines.size(), pageLines), 0) << log;
    EXPECT_EQ(log.compare(duplexEnd + 20, pageLines.size(), pageLines), 0) << log;
    const std::string refusals = "CSpecialFilter::setInfo return RTN_PAR. (440 is not match info sizes.)\n"
                                 "CSpecialFilter::setInfo return RTN_PAR. (lpInfo == 0)\n";
    // Everything from the end of the duplex request's page lines to the end of the log is
    // compared. So this also shows that the refusal by the model's checks adds no line of its own,
    // unlike the refusals for size and null.
    EXPECT_EQ(log.substr(duplexEnd + 20 + pageLines.size()), refusals) << "nothing else of the last two";
}

TEST(SpecialFilter, SimplexCollectOnlyStopsAtPixelOrder) {
    // A raw 300-dpi plane-order line of sensor mode 0: 864 groups of three
    // samples, 2552 of them image, 40 dummies.
    tagCOLLECTMODEINFO mode{16, 0, 0};
    // The width 2592 is 864 * 3, the raw line with its dummies: 2552 + 40. The input and the page
    // must both be given at this raw width, since the collection is what takes the 40 dummies off.
    tagFILTERSIMPLEXINFO r = simplex(2592, 4, 300, &mode);
    r.input = describe(2592, 4, 3, Kez::LINE_ORDER, 300);
    r.output = describe(1000, 2, 1, Kez::PIXEL_ORDER, 150);  // never reached
    CImg raw;
    Kez::tagIMAGEINFO d = r.input;
    ASSERT_TRUE(raw.createImg(d));
    // A constant fill is enough because only the descriptor is checked afterwards. Where each
    // sample lands is not tested here.
    std::memset(raw.info().lpImage, 77, raw.info().tImageSize);
    CSpecialFilter f;
    ASSERT_EQ(f.setInfo(raw, &r), RTN_OK);
    ASSERT_EQ(f.IP(raw), RTN_OK);
    // The output asked for one sample, 1000 x 2 at 150 dpi, yet the page keeps its 4 lines, 3
    // samples and 300 dpi. Any later step, such as the cut or the conversion, would have changed
    // one of these values.
    EXPECT_EQ(raw.info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(raw.info().lWidth, 2552);
    EXPECT_EQ(raw.info().lHeight, 4);
    EXPECT_EQ(raw.info().lSpp, 3);
    EXPECT_EQ(raw.info().lXResolution, 300);
}

TEST(SpecialFilter, CollectedPageWholeAndInBandsGiveTheSameResult) {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    const CImg page = colourPage(120, 700);
    tagFILTERSIMPLEXINFO r = simplex(120, 700, 300, &mode);
    r.output = describe(100, 600, 3, Kez::PIXEL_ORDER, 300);
    r.output.lXpos = 10;
    r.output.lYpos = 20;
    CSpecialFilter whole, banded;
    const CImg a = runBands(whole, &r, page, 0);
    const CImg b = runBands(banded, &r, page, 256);
    ASSERT_EQ(a.info().lWidth, 100);
    ASSERT_EQ(a.info().lHeight, 600);
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    // The window's first pixel is the page's (10, 20).
    const std::vector<std::uint8_t> source = KezTest::rowBytes(page, 20, 33);
    // The 33 bytes read from row 20 are its first 11 pixels. Dropping 30 bytes, ten pixels of
    // three samples, leaves pixel 10, which must be the first one of the output.
    EXPECT_EQ(KezTest::rowBytes(a, 0, 3), std::vector<std::uint8_t>(source.begin() + 30, source.end()));

    // Each step's time is kept under its own name; the chains that only
    // run steps are not counted beside them, and a reset clears them all.
    std::vector<std::string> names;
    // The banded filter ran its steps on three bands, but a step's times are gathered in a single
    // entry, so the counts below are 1 and not 3. Steps that the request did not ask for, such as
    // Inverse, have an entry too.
    for (const CSpecialFilter::StepTime& t : banded.stepTimes()) {
        names.push_back(t.name);
        EXPECT_GE(t.ms, 0.0) << t.name;
    }
    for (const char* step : {"MakePage", "CutOut", "DetectColorOrGray", "Inverse", "FixPage"})
        EXPECT_EQ(std::count(names.begin(), names.end(), step), 1) << step;
    for (const char* chain : {"SpecialFilter", "NormalFilter"})
        EXPECT_EQ(std::count(names.begin(), names.end(), chain), 0) << chain;
    banded.resetStepTimes();
    EXPECT_TRUE(banded.stepTimes().empty());
}

TEST(SpecialFilter, DuplexFolioJoinsBothSidesAndEmptiesTheBack) {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERDUPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = describe(40, 30, 3, Kez::PIXEL_ORDER, 300);
    // The output describes one side, 40 pixels wide. The folio join comes after each side has its
    // own size, so the final width is 40 + 40 = 80 and the height stays 30.
    r.output = describe(40, 30, 3, Kez::PIXEL_ORDER, 300);
    r.normalFront = r.normalBack = normalRecord();
    r.bFolio = 1;
    r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
    r.specialFront.pCollectModeInfo = &mode;
    CSpecialFilter f;
    f.setOffset(0);
    CImg front = colourPage(40, 30), back = colourPage(40, 30);
    // The order is fixed: the request first, then the back image, then IP on the front. The back
    // is fetched only after IP, and is empty here because the join has taken it into the front.
    ASSERT_EQ(f.setInfo(front, &r), RTN_OK);
    f.setBackImage(back);
    ASSERT_EQ(f.IP(front), RTN_OK);
    EXPECT_EQ(front.info().lWidth, 80);
    EXPECT_EQ(front.info().lHeight, 30);
    CImg out;
    f.getBackImage(out);
    EXPECT_TRUE(out.isNull());
}

TEST(SpecialFilter, BackWithoutItsOwnFeedingRecordTakesTheFrontsMargins) {
    // Only the front carries the record: both sides are cut to 50 + 5 + 5
    // lines and turned.
    tagCOLLECTMODEINFO mode{16, 1, 0};
    // The record gives a turn of 180, a document of 50 lines and two margins of 5. That makes the
    // 60 lines that r.output also has to ask for.
    tagFEEDINGDIRECTIONINFO fd{40, 180, 50, 5, 5};
    tagFILTERDUPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = describe(20, 100, 3, Kez::PIXEL_ORDER, 300);
    r.output = describe(20, 60, 3, Kez::PIXEL_ORDER, 300);
    r.normalFront = r.normalBack = normalRecord();
    r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
    r.specialFront.pCollectModeInfo = &mode;
    r.specialFront.pFeedingDirectionInfo = &fd;
    CSpecialFilter f;
    f.setOffset(0);
    CImg front = colourPage(20, 100), back = colourPage(20, 100);
    // Front and back start with the same pattern, so one untouched copy serves to check both
    // sides.
    const CImg original = colourPage(20, 100);
    ASSERT_EQ(f.setInfo(front, &r), RTN_OK);
    f.setBackImage(back);
    ASSERT_EQ(f.IP(front), RTN_OK);
    CImg outBack;
    f.getBackImage(outBack);
    for (const CImg* side : {&front, &outBack}) {
        ASSERT_EQ(side->info().lHeight, 60);
        // Row 0 is the original row 59, pixel order reversed.
        const std::vector<std::uint8_t> row = KezTest::rowBytes(*side, 0, 60);
        const std::vector<std::uint8_t> src = KezTest::rowBytes(original, 59, 60);
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(row[3 * x + c], src[3 * (19 - x) + c]);
    }
}

TEST(SpecialFilter, ReduceMoireSelectsOneConversionAndRescalesTheCornersOnce) {
    for (const bool moire : {true, false}) {
        // The corners are set up anew for each pass because the conversion writes the rescaled
        // values into this very record. Left over from the first pass, they would be halved twice.
        tagDETECT4POINTSINFO corners{};
        corners.ulSize = 216;
        corners.LeftTop = {100, 60};
        corners.RightBottom = {300, 600};
        corners.rectDoc = {100, 60, 300, 600};
        tagFILTERSIMPLEXINFO r = simplex(400, 800, 300, nullptr);
        r.output = describe(200, 400, 3, Kez::PIXEL_ORDER, 150);
        r.normal.bReduceMoire = moire;
        r.special.pDetect4PointsInfo = &corners;
        CSpecialFilter f;
        CImg page = colourPage(400, 800);
        ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
        // Both conversion steps are called one after the other, as a chain may do, and the request
        // decides which one acts. If both did, the width would go from 400 to 200 and on to 100,
        // and LeftTop.x from 100 to 25 instead of 50.
        ASSERT_EQ(f.execResolutionConvertWithReduceMoire(page, SIDE_FRONT, State::IMAGESTATE_WHOLE), RTN_OK);
        ASSERT_EQ(f.execResolutionConvertNormal(page, SIDE_FRONT, State::IMAGESTATE_WHOLE), RTN_OK);
        EXPECT_EQ(page.info().lWidth, 200) << moire;
        EXPECT_EQ(page.info().lXResolution, 150) << moire;
        EXPECT_EQ(corners.LeftTop.x, 50) << moire;
        EXPECT_EQ(corners.rectDoc.bottom, 300) << moire;
        // A controller whose step did not act has no stage, so its m_pIP stays null. This tells
        // which of the two did the conversion, which the page's size alone can't.
        EXPECT_EQ(f.controller(CNormalFilter::CTRL_REDUCEMOIRE).m_pIP != nullptr, moire);
        EXPECT_EQ(f.controller(CNormalFilter::CTRL_RESOLUTIONCONVERT).m_pIP != nullptr, !moire);
    }
}

TEST(SpecialFilter, CardTurnGoesTheOtherWayAndTheRecordIsRestored) {
    tagDETECT4POINTSINFO corners{};
    corners.ulSize = 216;
    // A card scan is accepted only with both a corner record and a feeding-direction record, so
    // both are supplied here although the test is about the rotation.
    tagFEEDINGDIRECTIONINFO fd{40, 0, 10, 0, 0};
    tagROTATE90XINFO rot{16, 90};
    tagFILTERSIMPLEXINFO r = simplex(3, 2, 300, nullptr);
    r.normal.pRotate90xInfo = &rot;
    r.special.bCardScan = 1;
    r.special.pDetect4PointsInfo = &corners;
    r.special.pFeedingDirectionInfo = &fd;
    CSpecialFilter f;
    // Pixels 1..6 across two rows of three (gray for clarity).
    CImg page = KezTest::makeImage(3, 2, 8, 1, Kez::PIXEL_ORDER, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
    // The step is called directly, so no other step of the chain touches the six pixels and the
    // turn can be checked by hand. A plain turn by 90 would put 4, 1 in the top row; the reversed
    // one puts 3, 6 there.
    ASSERT_EQ(f.execRotate90x(page, SIDE_FRONT, State::IMAGESTATE_WHOLE), RTN_OK);
    // 270 clockwise: the last column becomes the top row.
    ASSERT_EQ(page.info().lWidth, 2);
    EXPECT_EQ(KezTest::rowBytes(page, 0, 2), (std::vector<std::uint8_t>{3, 6}));
    // The rotation record belongs to the caller. Were it left at 270, the next card using the same
    // record would be reversed from there and come out turned the wrong way.
    EXPECT_EQ(rot.lDegree, 90);
}

TEST(SpecialFilter, WordsPastAShortNormalRecordAreNotRead) {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERSIMPLEXINFO r = simplex(16, 8, 300, &mode);
    r.normal.ulSize = 112;
    r.normal.bColorSaturation = 1;  // beyond a 112-byte record
    r.normal.bDetectResolution = 1;
    CSpecialFilter f;
    CImg page = colourPage(16, 8);
    ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
    ASSERT_EQ(f.IP(page), RTN_OK);
    // The two switches are set in memory but lie past the declared 112 bytes. Null stages show
    // that neither step was set up, and the unchanged width and resolution show that the page was
    // not converted either.
    EXPECT_EQ(f.modelController(CSpecialFilter::SCTRL_COLORSATURATE).m_pIP, nullptr);
    EXPECT_EQ(f.modelController(CSpecialFilter::SCTRL_DETECTRES).m_pIP, nullptr);
    EXPECT_EQ(page.info().lWidth, 16);
    EXPECT_EQ(page.info().lXResolution, 300);
    // From 128 bytes on they count.
    r.normal.ulSize = 128;
    // The same filter and record are used again with only the size changed, so the size alone
    // accounts for the difference.
    ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
    // The return value is not looked at: this call only has to get far enough for the
    // resolution-detection stage to be created.
    f.IP(page);
    EXPECT_NE(f.modelController(CSpecialFilter::SCTRL_DETECTRES).m_pIP, nullptr);
}

namespace {

// The caller's colour-or-gray record as the model's glue fills it: the
// detection settings, then the slice level and the gray intensity.
struct ColourOrGrayRequest {
    // The ulSize in these settings speaks for the whole record, not just for this member. The
    // fields behind it count only if that size reaches past them: 64 bytes end right after
    // lSliceLevel, 72 right after lGrayIntensity.
    tagDETECTCOLORSETTINGS settings;
    std::int64_t reserved[2];
    std::int64_t lSliceLevel;     // offset 56
    std::int64_t lGrayIntensity;  // offset 64
};
// The filter gets this record through a pointer to the settings and finds the last two fields by
// their place. The check stops the build if a change to the settings moves them.
static_assert(offsetof(ColourOrGrayRequest, lSliceLevel) == 56 && sizeof(ColourOrGrayRequest) == 72);

using KezTest::VerdictStage;

}  // namespace

TEST(SpecialFilter, ColourOrGrayThresholdsBySliceLevelAndRecordSize) {
    // Each row gives the record's size and two fields, then the two thresholds around the level
    // 136 and the intensity the detector should receive. Level 3 gives 136 - 24 = 112 and 136 + 32
    // = 168. In the last row level 3 lies beyond the 48 bytes, so level 0 applies: 99 and 176.
    struct Case {
        std::uint64_t size;
        std::int64_t level, intensity;
        std::uint8_t lower, upper;
        std::int64_t gotIntensity;
    } cases[] = {
        {72, 0, 5, 136 - 37, 136 + 40, 5},
        {72, 3, 5, 136 - 24, 136 + 32, 5},
        {72, 7, 5, 136, 136, 5},
        {72, 8, 5, 136, 136, 5},           // above 7: 7
        {72, -1, 5, 136 - 37, 136 + 40, 5},  // below 0: 0
        {64, 3, 5, 136 - 24, 136 + 32, 0},   // the intensity lies past the record
        {48, 3, 5, 136 - 37, 136 + 40, 0},   // so do both
    };
    for (const Case& c : cases) {
        ColourOrGrayRequest cg{};
        cg.settings.ulSize = c.size;
        cg.settings.Mode = 1;
        cg.lSliceLevel = c.level;
        cg.lGrayIntensity = c.intensity;
        tagGRAYTOBINARYINFO binary{40, 1, 0, 128, 0};
        tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, nullptr);
        tagCOLLECTMODEINFO mode{16, 1, 0};
        r.special.pCollectModeInfo = &mode;
        r.normal.pDetectColorOrGrayInfo = &cg;
        r.normal.pGrayToBinaryInfo = &binary;
        CSpecialFilter f;
        auto stage = std::make_unique<VerdictStage>(0);
        // The raw pointer is taken before the move because the controller then owns the stage. It
        // may be used only while the filter f lives.
        VerdictStage* seen = stage.get();
        f.controller(CNormalFilter::CTRL_DETECTCOLORORGRAY).setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
        CImg page = colourPage(8, 4);
        ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        EXPECT_EQ(seen->m_rec.byTuning[0], 136);
        EXPECT_EQ(seen->m_rec.byTuning[2], c.lower) << c.size << " level " << c.level;
        EXPECT_EQ(seen->m_rec.byTuning[3], c.upper) << c.size << " level " << c.level;
        EXPECT_EQ(seen->m_rec.lGrayIntensity, c.gotIntensity) << c.size;
        // The detector gets the address of the caller's own record, not of a copy, so the record
        // has to stay alive until the page is done.
        EXPECT_EQ(static_cast<void*>(seen->m_rec.pSettings), static_cast<void*>(&cg));
    }
}

TEST(SpecialFilter, ColourOrGrayDetectionTakesTheModelsLevelTablesAndGrayCurve) {
    // The level, the slice tables at level 1 and the first input at which
    // the model's gray curve (brightness 128, contrast level 4) reaches 255.
    struct Case {
        // A case pairs a model's profile with the gray-curve builder that the profile is expected
        // to select, since the builders live in different namespaces.
        const ModelProfile& (*profile)();
        void (*curve)(unsigned char*, long, unsigned char, unsigned char, int);
        std::uint8_t level, lower, upper;
    } cases[] = {
        {brenikProfile, Brenik::GammaBuilderImp::buildGrayGamma, 136, 136 - 46, 136 + 48},
        {pavikProfile, Noddo::GammaBuilderImp::buildGrayGamma, 144, 144 - 64, 144 + 45},
        {halvoProfile, Lirrin::GammaBuilderImp::buildGrayGamma, 144, 144 - 64, 144 + 45},
    };
    std::vector<int> starts;
    for (const Case& c : cases) {
        // The profile is switched before the filter is made, so the filter is built and run under
        // it. The scope ends with the loop pass, which keeps one model's settings out of the next
        // case.
        KezTest::ScopedModelProfile use(c.profile());
        EXPECT_EQ(modelSteps().grayCurve, c.curve) << c.profile().modelName;
        unsigned char curve[256];
        c.curve(curve, 256, 128, 4, 0);
        int start = 0;
        while (start < 255 && curve[start] < 255) ++start;
        // The search stops at 255 at the latest, so it never leaves the 256 entries, even for a
        // curve that does not reach full white. The starts are kept to compare the models after
        // the loop.
        starts.push_back(start);

        ColourOrGrayRequest cg{};
        cg.settings.ulSize = sizeof cg;
        cg.lSliceLevel = 1;
        tagGRAYTOBINARYINFO binary{40, 1, 0, 128, 0};
        tagCOLLECTMODEINFO mode{16, 1, 0};
        tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, &mode);
        r.normal.pDetectColorOrGrayInfo = &cg;
        r.normal.pGrayToBinaryInfo = &binary;
        CSpecialFilter f;
        auto stage = std::make_unique<VerdictStage>(0);
        VerdictStage* seen = stage.get();
        f.controller(CNormalFilter::CTRL_DETECTCOLORORGRAY).setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
        CImg page = colourPage(8, 4);
        ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        const char* model = c.profile().modelName;
        EXPECT_EQ(seen->m_rec.byTuning[0], c.level) << model;
        // The start was computed above by calling the curve directly, while this value comes from
        // the filter. They agree only if the filter used the same curve with the same arguments.
        EXPECT_EQ(seen->m_rec.byTuning[1], start) << model;
        EXPECT_EQ(seen->m_rec.byTuning[2], c.lower) << model;
        EXPECT_EQ(seen->m_rec.byTuning[3], c.upper) << model;
    }
    // The Lirrin curve saturates elsewhere, so the start tells it apart;
    // the Brenik and Noddo curves reach 255 at the same input, and the
    // model's steps name which one runs.
    EXPECT_NE(starts[0], starts[2]);
}

TEST(SpecialFilter, ColourPageFoundGrayComesOutGrayForThatPageOnly) {
    ColourOrGrayRequest cg{};
    cg.settings.ulSize = sizeof cg;
    tagGRAYTOBINARYINFO binary{40, 1, 0, 128, 0};
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, &mode);
    r.normal.pDetectColorOrGrayInfo = &cg;
    r.normal.pGrayToBinaryInfo = &binary;
    // Binarisation and inversion are both asked for, so that the gray verdict has something to
    // switch off in the filter's own copy of the request.
    r.normal.bInverse = 1;
    CSpecialFilter f;
    auto stage = std::make_unique<VerdictStage>(1);  // gray
    VerdictStage* verdict = stage.get();
    f.controller(CNormalFilter::CTRL_DETECTCOLORORGRAY).setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
    CImg page = colourPage(8, 4);
    ASSERT_EQ(f.setInfo(page, &r), RTN_OK);
    ASSERT_EQ(f.IP(page), RTN_OK);
    // The page stays at 8 bits although a binary record was given: the gray verdict reduces three
    // samples to one and drops the later conversion to 1 bit.
    EXPECT_EQ(page.info().lBps, 8);
    EXPECT_EQ(page.info().lSpp, 1);
    // IP alters the filter's working copy of the request, here the front side. The check on
    // r.normal below shows that the caller's record keeps its pointer.
    EXPECT_EQ(f.request().front.pGrayToBinaryInfo, nullptr);
    EXPECT_EQ(f.request().front.bInverse, 0);
    EXPECT_EQ(r.normal.pGrayToBinaryInfo, &binary);  // the caller's request is not changed

    // The next page found colour stays colour: the request is read afresh.
    verdict->m_verdict = 0;
    CImg next = colourPage(8, 4);
    const std::vector<std::uint8_t> before = bytesOf(next);
    ASSERT_EQ(f.setInfo(next, &r), RTN_OK);
    ASSERT_EQ(f.IP(next), RTN_OK);
    EXPECT_EQ(next.info().lSpp, 3);
    EXPECT_EQ(bytesOf(next), before);  // neither binarised nor inverted
}

// ---- whole pages through the road and the special chain

namespace {

// A simplex request for `page` as it is, its lines collected, the output at
// `outDpi` with `outSpp` samples.
tagFILTERSIMPLEXINFO collectedRequest(const CImg& page, std::int64_t outSpp, std::int64_t outDpi,
                                      tagCOLLECTMODEINFO* mode) {
    const Kez::tagIMAGEINFO& d = page.info();
    // The helper's input has three samples, so the two descriptors below replace it with the
    // page's own sample count.
    tagFILTERSIMPLEXINFO r = simplex(d.lWidth, d.lHeight, d.lXResolution, mode);
    r.input = describe(d.lWidth, d.lHeight, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution);
    // The output keeps the page's width and height even when outDpi differs. A caller that sends
    // the converted page through the cut has to scale the size itself.
    r.output = describe(d.lWidth, d.lHeight, outSpp, Kez::PIXEL_ORDER, outDpi);
    return r;
}

// The page through the filter's road, in bands of the given heights ({}:
// whole).
CImg throughRoad(const CImg& page, tagFILTERSIMPLEXINFO& r, const std::vector<std::int64_t>& heights, tagRTN& rtn) {
    CSpecialFilter f;
    CImg none;
    // The request is set once for the whole page, with an empty image, and the state passed with
    // each band tells the filter where it is. A refusal is reported through rtn with an empty
    // result, so callers must check rtn before using the image.
    rtn = f.setInfo(none, &r);
    if (rtn != RTN_OK) return CImg();
    return KezTest::runBands(
        page, heights, [&](CImg& band, State state) { return f.ZeddikFilter(band, state); }, rtn);
}

}  // namespace

TEST(SpecialFilter, ResolutionConversionInBandsEqualsTheWholePage) {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    for (bool moire : {false, true}) {
        for (std::int64_t spp : {1, 3}) {
            // The odd size does not divide evenly by the 3:2 reduction, so rounding at the right
            // and lower edges is part of what is compared.
            const CImg page = KezTest::noisePage(301, 257, spp, 300, 300, 11);
            tagFILTERSIMPLEXINFO r = collectedRequest(page, spp, 200, &mode);
            r.normal.bReduceMoire = moire ? 1 : 0;
            // Nothing cut: the window is the converted page.
            r.output.lWidth = 301 * 200 / 300;
            r.output.lHeight = 257 * 200 / 300;
            tagRTN rtn;
            const CImg whole = throughRoad(page, r, {}, rtn);
            ASSERT_EQ(rtn, RTN_OK);
            ASSERT_EQ(whole.info().lXResolution, 200);
            ASSERT_EQ(whole.info().lWidth, 200);
            for (const std::vector<std::int64_t>& heights :
                 std::vector<std::vector<std::int64_t>>{{64, 64, 64, 65}, {100, 100, 57}, {3, 250, 4}, {256, 1}}) {
                // Each list of heights adds up to 257. Cuts after 64, 100 or 256 lines fall inside
                // a group of three source lines, and the last list ends with a band of one line,
                // too short for an output line of its own. The converter has to carry its state
                // across such cuts.
                const CImg banded = throughRoad(page, r, heights, rtn);
                ASSERT_EQ(rtn, RTN_OK) << moire << " " << spp;
                EXPECT_EQ(banded.info().lHeight, whole.info().lHeight) << moire << " " << spp << " " << heights[0];
                EXPECT_EQ(KezTest::rows(banded), KezTest::rows(whole)) << moire << " " << spp << " " << heights[0];
            }
        }
    }
}

TEST(SpecialFilter, DeskewCornersFollowThePagesResolution) {
    // A light rectangle on a dark page, its corners given at 300 dpi; the
    // page reaches the deskew at 150 dpi. The special chain alone: the
    // corners are the caller's, not detected.
    const CImg page = KezTest::makePage(400, 300, 1, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        return static_cast<std::uint8_t>(x >= 40 && x < 360 && y >= 20 && y < 260 ? 220 : 30);
    });
    for (const std::vector<std::int64_t>& heights : std::vector<std::vector<std::int64_t>>{{}, {128, 128, 44}}) {
        // Each run starts with fresh 300-dpi corners, because the filter scales this record in
        // place.
        tagDETECT4POINTSINFO corners{};
        corners.ulSize = sizeof corners;
        corners.LeftTop = {40, 20};
        corners.RightTop = {360, 20};
        corners.LeftBottom = {40, 260};
        corners.RightBottom = {360, 260};
        corners.rectDoc = {40, 20, 360, 260};
        // The four corners already form an upright rectangle, so the deskew has no tilt to remove
        // and the expected crop follows from the coordinates alone.
        corners.vectorSlant = {0, 1024};
        tagFILTERSIMPLEXINFO r = collectedRequest(page, 1, 150, nullptr);
        r.normal.bSkewCorrection = 1;
        r.normal.bAutoSize = 1;
        r.special.pDetect4PointsInfo = &corners;
        CSpecialFilter f;
        CImg none;
        ASSERT_EQ(f.setInfo(none, &r), RTN_OK);
        tagRTN rtn;
        const CImg out = KezTest::runBands(
            page, heights, [&](CImg& band, State state) { return f.execSpecialFilter(band, SIDE_FRONT, state); },
            rtn);
        ASSERT_EQ(rtn, RTN_OK);
        EXPECT_NEAR(out.info().lWidth, 160, 2);
        EXPECT_NEAR(out.info().lHeight, 120, 2);
        EXPECT_EQ(KezTest::sample(out, out.info().lWidth / 2, out.info().lHeight / 2), 220);
        // The three bands must not each rescale the record. Halving it per band would take 360 to
        // 180, 90 and 45.
        EXPECT_EQ(corners.RightBottom.x, 180);  // rescaled once, at the page's end
    }
}

TEST(SpecialFilter, ColourOrGrayVerdictOfTheWholePage) {
    // A flat gray colour page in three bands: the verdict, taken on the
    // whole page, makes it a one-sample page.
    tagCOLLECTMODEINFO mode{16, 1, 0};
    // The record ends with the settings themselves, so neither a slice level nor a gray intensity
    // is read. No stage is put in its place either, so the filter's own detector gives this
    // verdict.
    tagDETECTCOLORSETTINGS settings{sizeof settings, 0, 0, 1, 0, 300};
    tagGRAYTOBINARYINFO binary{40, 0, 0, 128, 0};
    const CImg gray = KezTest::flatPage(300, 300, 3, 300, 300, 128);
    tagFILTERSIMPLEXINFO r = collectedRequest(gray, 3, 300, &mode);
    r.normal.pDetectColorOrGrayInfo = &settings;
    r.normal.pGrayToBinaryInfo = &binary;
    tagRTN rtn;
    const CImg out = throughRoad(gray, r, {100, 100, 100}, rtn);
    ASSERT_EQ(rtn, RTN_OK);
    // All 300 lines have to be there as one-sample lines. Bands passed on as colour before the
    // verdict was known would not fit together with gray ones.
    EXPECT_EQ(out.info().lHeight, 300);
    EXPECT_EQ(out.info().lSpp, 1);
}

// ---- the road on raw pages, real corners, direction and colour switches

namespace {

// The raw pages and the shading tables are both built for this resolution, because a table must
// have one entry per sensor column.
constexpr std::int64_t kRawDpi = 300;

// A raw 8-bit plane-order page of `lines` lines as the 300-dpi sensor
// delivers it (mode 0, dummies included), one-sided or two-sided, its
// samples patterns that change along both axes and differ by side.
CImg rawPage(std::int64_t lines, bool duplex = false) {
    const KezSim::SensorGeometry g = KezSim::sensorGeometry(kRawDpi);
    const long lineBytes = KezSim::sensorLineBytes(kRawDpi, duplex, 8);
    CImg img;
    // The descriptor has the raw line's width, dummies included, and twice that for two sides: 864
    // groups give 2592 or 5184. Its line length comes from the simulated sensor and not from the
    // minimum for the width.
    Kez::tagIMAGEINFO d = CImg::describe(0, 0, 3L * g.groups * (duplex ? 2 : 1), lines, lineBytes, 8, 3,
                                         Kez::LINE_ORDER, kRawDpi, kRawDpi);
    EXPECT_TRUE(img.createImg(d));
    std::vector<std::uint16_t> front(static_cast<std::size_t>(g.width)), back(front.size());
    // Each page line is stored as three rows, so 600 lines need 1800 passes. The front's samples
    // lie between 40 and 239 and the back's between 30 and 239, which fits 8 bits without
    // clipping.
    for (std::int64_t row = 0; row < 3 * lines; ++row) {
        for (std::int64_t x = 0; x < g.width; ++x) {
            front[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(40 + (x * 3 + row * 5) % 200);
            back[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(30 + (x * 7 + row * 2) % 210);
        }
        // The writer takes the samples in image order and lays them out as the sensor does. A null
        // back asks for a one-sided line, which has to match the lineBytes computed above.
        KezSim::sensorRawLine(static_cast<std::uint8_t*>(img.info().lpImage) + row * lineBytes, front.data(),
                              duplex ? back.data() : nullptr, kRawDpi, 0, 8, 7);
    }
    return img;
}

// Synthetic shading tables of the sensor's width: gains 1.0 to 1.5, black
// levels 8 to 12.
tagSHADINGINFO shadingTables() {
    const std::int64_t w = KezSim::sensorGeometry(kRawDpi).width;
    CImg gain, black;
    EXPECT_TRUE(gain.createImg(w, 1, 16, 3, Kez::LINE_ORDER));
    EXPECT_TRUE(black.createImg(w, 1, 16, 1, Kez::PIXEL_ORDER));
    auto* g = static_cast<std::uint16_t*>(gain.info().lpImage);
    auto* b = static_cast<std::uint16_t*>(black.info().lpImage);
    // The three gain rows are filled as a single run of 3 * w values, which puts each plane in its
    // place only while rows carry no padding. The values run from 4096 to 6143, where 4096 stands
    // for a gain of 1.0.
    for (std::int64_t i = 0; i < 3 * w; ++i) g[i] = static_cast<std::uint16_t>(4096 + (i * 37) % 2048);
    for (std::int64_t i = 0; i < w; ++i) b[i] = static_cast<std::uint16_t>(8 + i % 5);
    return tagSHADINGINFO{232, gain, black};
}

// A detector of the single-radiation type that reports fixed corners.
const tagDETECTSLANTSIZEEXRESULT kFixedCorners{{0, 60}, {4, 792}, {1, 60}, {4, 62}, {0, 850}, {3, 852}, {3, 1}};

// The detector never looks at the page. It answers only the command that asks for the result and
// accepts the rest with 0, and it says it can work in bands, so whole and banded runs get the same
// corners.
class FixedCornerDetector : public CDetectSlantAndSizeBase {
public:
    bool CanBandProcess() override { return true; }
    int Proc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC* record) override {
        if (record->dwCommand == SLANTSIZE_CMD_RESULT) WriteResult(record, kFixedCorners);
        return 0;
    }
    int InitProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
    int ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { return 0; }
};

// Puts the fixed detector in place of the single-radiation type while it
// lives.
class FixedCornersInPlace {
public:
    // Installing returns the factory that was there before, which is kept for the destructor. The
    // cast gives the lambda the base pointer as its return type, as the factory needs; whoever
    // calls the factory receives the new detector.
    FixedCornersInPlace()
        : m_saved(SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX, [] {
              return static_cast<CDetectSlantAndSizeBase*>(new FixedCornerDetector);
          })) {}
    ~FixedCornersInPlace() { SetSlantSizeDetectorFactory(SLANTSIZE_TYPE_ONERADIATE_EX, m_saved); }
    // A copy would put the saved factory back when it goes out of scope, while the original still
    // counts on the fixed one, so copying is ruled out.
    FixedCornersInPlace(const FixedCornersInPlace&) = delete;
    FixedCornersInPlace& operator=(const FixedCornersInPlace&) = delete;

private:
    PFN_CREATESLANTSIZEDETECTOR m_saved;
};

}  // namespace

TEST(SpecialFilter, RawPageWithShadingGivesTheSameResultWholeAndInBands) {
    // Collection, shading, the cut-out to a window, colour-or-gray
    // detection, sRGB conversion, edge emphasis and the blank test.
    const CImg raw = rawPage(600);
    tagSHADINGINFO tables = shadingTables();
    tagDETECTCOLORSETTINGS detect{sizeof detect, 2, 2, 0, 0, 600};
    tagGRAYTOBINARYINFO binary{40, 8, 0, 128, 40};
    tagEMPHASISEDGEINFO edge{16, 3};
    tagBLANKPAGEINFO blank{24, 30, 0, {}};
    tagSRGBCONVERSIONINFO srgb{88, 0, 0, {}};
    tagFILTERSIMPLEXINFO r = simplex(2552, 600, kRawDpi, nullptr);
    r.input = raw.info();
    // The request needs the raw page's measurements only. Clearing the pointer keeps it from
    // referring to pixels that the filter is given separately through the page itself.
    r.input.lpImage = nullptr;
    r.output = describe(2480, 560, 3, Kez::PIXEL_ORDER, kRawDpi);
    // The window lies inside the collected page: 36 + 2480 = 2516 of 2552 columns and 20 + 560 =
    // 580 of 600 lines.
    r.output.lXpos = 36;
    r.output.lYpos = 20;
    r.normal.pDetectColorOrGrayInfo = &detect;
    r.normal.pGrayToBinaryInfo = &binary;
    r.normal.pEmphasisEdgeInfo = &edge;
    r.normal.pBlankPageInfo = &blank;
    r.special.pShadingInfo = &tables;
    r.special.pSRGBConversionInfo = &srgb;
    CSpecialFilter whole, banded;
    // Each run has its own filter, so nothing carried over from the whole page can help the banded
    // one. The bands are 256, 256 and 88 lines.
    const CImg a = runBands(whole, &r, raw, 0);
    const CImg b = runBands(banded, &r, raw, 256);
    ASSERT_EQ(a.info().lWidth, 2480);
    ASSERT_EQ(a.info().lHeight, 560);
    EXPECT_EQ(a.info().lSpp, 3);
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    // Every step of the road ran, none of them twice over.
    std::vector<std::string> names;
    for (const CSpecialFilter::StepTime& t : banded.stepTimes()) names.push_back(t.name);
    for (const char* step : {"CollectArrayForSimplex", "Shading", "CutOut", "DetectColorOrGray", "SRGBConversion",
                             "EmphasisEdge", "IsBlankPage", "FixPage"})
        EXPECT_EQ(std::count(names.begin(), names.end(), step), 1) << step;
}

TEST(SpecialFilter, TurnedFeedBecomesTheDocumentTurnedBy180WithItsCorners) {
    // 1000 lines, a document of 800 with margins 50 and 40: 890 lines, turned,
    // and the corners the detector found turned with the page.
    FixedCornersInPlace fixed;
    const CImg page = KezTest::makePage(5, 1000, 1, 300, 300, [](std::int64_t x, std::int64_t y, int) {
        return static_cast<std::uint8_t>(y * 7 + x);
    });
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFEEDINGDIRECTIONINFO fd{40, 180, 800, 50, 40};
    tagDETECT4POINTSINFO corners{};
    corners.ulSize = 216;
    tagFILTERSIMPLEXINFO r = collectedRequest(page, 1, 300, &mode);
    // The input has to be described at its raw width, which the filter reduces by the dummies,
    // while the page itself is already collected and only 5 pixels wide.
    r.input.lWidth += 40;  // the dummy pixels
    r.output.lHeight = 890;
    r.special.pDetect4PointsInfo = &corners;
    r.special.pFeedingDirectionInfo = &fd;
    for (std::int64_t band : {0, 256}) {
        // The corner record is not reset between the two runs, so the second has to detect anew.
        // Turning the first run's result once more would bring back LeftTop (1, 60).
        CSpecialFilter f;
        const CImg out = runBands(f, &r, page, band);
        ASSERT_EQ(out.info().lHeight, 890) << band;
        for (std::int64_t y : {0, 445, 889})
            for (std::int64_t x = 0; x < 5; ++x)
                EXPECT_EQ(KezTest::sample(out, x, y), static_cast<std::uint8_t>((889 - y) * 7 + (4 - x))) << y;
        // Corners turn as edge positions, size minus value, whereas pixels turn as indices, 889
        // minus y. The detector's (3, 852) becomes the new left top: 5 - 3 = 2 and 890 - 852 = 38.
        // Its (1, 60) becomes the right bottom, (4, 830).
        EXPECT_EQ(corners.LeftTop.x, 2);
        EXPECT_EQ(corners.LeftTop.y, 38);
        EXPECT_EQ(corners.RightBottom.x, 4);
        EXPECT_EQ(corners.RightBottom.y, 830);
        EXPECT_EQ(corners.rectDoc.top, 38);
        EXPECT_EQ(corners.rectDoc.bottom, 830);
    }
}

TEST(SpecialFilter, DropOutWithBleedThroughErasureOnTheFrontStopsSRGBOnBothSides) {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagSRGBCONVERSIONINFO srgb{88, 0, 0, {}};
    tagDROPOUTCOLORINFO dropout{40, 1, nullptr, 0, 0};
    tagERASEBACKPAGEINFO erase{24, 3, 10};
    for (const bool withErase : {true, false}) {
        tagFILTERDUPLEXINFO r{};
        r.ulSize = sizeof r;
        r.input = describe(40, 30, 3, Kez::PIXEL_ORDER, 300);
        r.output = r.input;
        r.normalFront = r.normalBack = normalRecord();
        r.normalFront.pDropOutColorInfo = &dropout;
        // Drop-out stays on in both passes and only the erasure changes, so the second pass shows
        // that drop-out alone does not stop the conversion.
        if (withErase) r.normalFront.pEraseBackPageInfo = &erase;
        r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
        r.specialFront.pCollectModeInfo = &mode;
        r.specialFront.pSRGBConversionInfo = r.specialBack.pSRGBConversionInfo = &srgb;
        CSpecialFilter f;
        f.setOffset(0);
        CImg front = colourPage(40, 30), back = colourPage(40, 30);
        ASSERT_EQ(f.setInfo(front, &r), RTN_OK);
        f.setBackImage(back);
        ASSERT_EQ(f.IP(front), RTN_OK);
        // Neither drop-out nor erasure is set for the back, yet its conversion must follow the
        // front's. The back's controller sits right behind the front's, hence the index plus one.
        for (const tagSIDE side : {SIDE_FRONT, SIDE_BACK})
            EXPECT_EQ(f.modelController(CSpecialFilter::SCTRL_SRGB + (side == SIDE_BACK ? 1 : 0)).m_pIP != nullptr,
                      !withErase)
                << withErase << " side " << side;
    }
}

TEST(SpecialFilter, RawDuplexPageWithShadingGivesTheSameSidesWholeAndInBands) {
    // Two-sided collection, the sensor-offset cut of each side, shading,
    // the cut-out and the normal chain of each side.
    const CImg raw = rawPage(600, true);
    tagSHADINGINFO tables = shadingTables();
    tagEMPHASISEDGEINFO edge{16, 2};
    tagSRGBCONVERSIONINFO srgb{88, 0, 0, {}};
    tagFILTERDUPLEXINFO r{};
    r.ulSize = sizeof r;
    // The input gives the width of one side, 2592, although each raw line holds both. The output
    // window is likewise per side.
    r.input = describe(3 * KezSim::sensorGeometry(kRawDpi).groups, 600, 3, Kez::LINE_ORDER, kRawDpi);
    r.output = describe(2480, 480, 3, Kez::PIXEL_ORDER, kRawDpi);
    r.output.lXpos = 36;
    r.normalFront = r.normalBack = normalRecord();
    r.normalFront.pEmphasisEdgeInfo = r.normalBack.pEmphasisEdgeInfo = &edge;
    r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
    r.specialFront.pShadingInfo = r.specialBack.pShadingInfo = &tables;
    r.specialFront.pSRGBConversionInfo = r.specialBack.pSRGBConversionInfo = &srgb;
    // Each call's front and the back the filter hands back, joined.
    auto run = [&](std::int64_t band, CImg& front, CImg& back) {
        CSpecialFilter f;
        const Kez::tagIMAGEINFO& d = raw.info();
        // Zero means one band of the full height; the loop then runs once with first and last both
        // true, which selects the plain IP call below.
        const std::int64_t lines = band == 0 ? d.lHeight : band;
        CImgList fronts, backs;
        for (std::int64_t y = 0; y < d.lHeight; y += lines) {
            const std::int64_t n = std::min(lines, d.lHeight - y);
            Kez::tagIMAGEINFO part = d;
            part.lHeight = n;
            CImg b;
            ASSERT_TRUE(b.adoptCopy(part, static_cast<const std::uint8_t*>(d.lpImage) + 3 * y * d.lSync,
                                    static_cast<std::uint64_t>(3 * n * d.lSync)));
            const bool first = y == 0, last = y + n >= d.lHeight;
            // The request is set before each band with the plain setInfo, and the IP variant alone
            // tells the band's place. The filter must therefore keep its page state when the same
            // request comes in the middle of a page.
            ASSERT_EQ(f.setInfo(b, &r), RTN_OK);
            ASSERT_EQ(first && last ? f.IP(b) : first ? f.IPFirst(b) : last ? f.IPLast(b) : f.IPMiddle(b), RTN_OK) << y;
            CImg side;
            // No back image is set beforehand, since the raw lines carry both sides. What the
            // filter split off has to be fetched after each band, before the next one is
            // processed.
            f.getBackImage(side);
            // A band may give nothing for a side, for instance when it lies wholly below the
            // window, and such a result is left out of the join.
            if (!b.isNull()) {
                ASSERT_TRUE(fronts.PushBack(b));
            }
            if (!side.isNull()) {
                ASSERT_TRUE(backs.PushBack(side));
            }
        }
        fronts.SpliceAndPopAll(front);
        backs.SpliceAndPopAll(back);
    };
    CImg wholeFront, wholeBack, bandFront, bandBack;
    run(0, wholeFront, wholeBack);
    run(256, bandFront, bandBack);
    ASSERT_EQ(wholeFront.info().lWidth, 2480);
    ASSERT_EQ(wholeFront.info().lHeight, 480);
    ASSERT_EQ(wholeBack.info().lWidth, 2480);
    ASSERT_EQ(wholeBack.info().lHeight, 480);
    // The two sides carry different patterns. If they came out alike, the comparisons below could
    // not notice a side delivered in place of the other.
    EXPECT_NE(bytesOf(wholeFront), bytesOf(wholeBack));
    EXPECT_EQ(bytesOf(bandFront), bytesOf(wholeFront));
    EXPECT_EQ(bytesOf(bandBack), bytesOf(wholeBack));
}

// The steps no chain takes do nothing; the class's own folio join joins
// the stored request's two sides, and leaves them when the request is not
// folio; checkParamError reads the stored request's side.
TEST(SpecialFilter, NamedMembersOutsideTheChains) {
    using Step = tagRTN (CSpecialFilterBase::*)(CImg&, tagSIDE, State);
    CSpecialFilter f;
    CImg page = colourPage(8, 4);
    const std::vector<std::uint8_t> before = bytesOf(page);
    // The steps are called on a filter without a request, so the test also covers that they need
    // none.
    for (Step step : {&CSpecialFilterBase::execLinearExpansion, &CSpecialFilterBase::execRemoveBorder,
                      &CSpecialFilterBase::execMocr, &CSpecialFilterBase::execOcr, &CSpecialFilterBase::execAddOn}) {
        EXPECT_EQ((f.*step)(page, SIDE_FRONT, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);
        EXPECT_EQ(bytesOf(page), before);
    }

    for (bool folio : {false, true}) {
        tagFILTERDUPLEXINFO r{};
        r.ulSize = sizeof r;
        r.input = r.output = describe(8, 4, 3, Kez::PIXEL_ORDER, 300);
        r.normalFront = r.normalBack = normalRecord();
        r.bFolio = folio ? 1 : 0;
        r.specialFront.ulSize = r.specialBack.ulSize = sizeof(tagSPECIALFILTERINFO);
        CSpecialFilter g;
        CImg front = colourPage(8, 4), back = colourPage(8, 4);
        ASSERT_EQ(g.setInfo(front, &r), RTN_OK);
        // The join is called on its own after setInfo, so the two images are still 8 pixels wide.
        // Folio gives 8 + 8 = 16 and empties the back; otherwise both stay as they are.
        EXPECT_EQ(g.execPutImageOnSide(front, back, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);
        EXPECT_EQ(front.info().lWidth, folio ? 16 : 8) << folio;
        EXPECT_EQ(back.isNull(), folio) << folio;
    }

    tagDETECT4POINTSINFO corners{};
    corners.ulSize = 216;
    tagFEEDINGDIRECTIONINFO feeding{};
    feeding.ulSize = sizeof feeding;
    struct Case {
        bool autoSize, skew, card, withCorners, withFeeding;
        tagRTN result;
    };
    // Automatic size and skew correction each need the corners, and a card scan needs both the
    // corners and the feeding record, so either one missing is refused. The first row shows that a
    // request with none of these switches needs neither.
    const Case cases[] = {
        {false, false, false, false, false, RTN_OK}, {true, false, false, false, false, RTN_PAR},
        {false, true, false, false, false, RTN_PAR}, {true, true, false, true, false, RTN_OK},
        {false, false, true, true, false, RTN_PAR},  {false, false, true, false, true, RTN_PAR},
        {false, false, true, true, true, RTN_OK},
    };
    for (const Case& c : cases) {
        tagFILTERSIMPLEXINFO r = simplex(8, 4, 300, nullptr);
        r.normal.bAutoSize = c.autoSize;
        r.normal.bSkewCorrection = c.skew;
        r.special.bCardScan = c.card;
        r.special.pDetect4PointsInfo = c.withCorners ? &corners : nullptr;
        r.special.pFeedingDirectionInfo = c.withFeeding ? &feeding : nullptr;
        CSpecialFilter g;
        EXPECT_EQ(g.setInfo(page, &r), c.result) << c.autoSize << c.skew << c.card << c.withCorners << c.withFeeding;
        // A refused request is not stored: nothing left to refuse.
        EXPECT_EQ(g.checkParamError(SIDE_FRONT), RTN_OK);
    }
}

// The Brenik filter's calibration members on a filter of its own: the
// start answers the sensor mode as the curve set, a step evaluates the
// scan's lines, and the shading data of a side measures its platen colour.
TEST(SpecialFilter, CalibrationMembers) {
    CSpecialFilter f;
    Brenik::tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.lXResolution = 300;
    info.ScanMode = 2;
    // The null request comes first, so the values checked below can only come from the second
    // call. That call's return value is the curve set, here 1, and not a status code, so it must
    // not be compared with RTN_OK.
    EXPECT_EQ(f.AdjustLightFirst(nullptr, 3), RTN_PAR);
    EXPECT_EQ(f.AdjustLightFirst(&info, 3), 1);
    EXPECT_EQ(f.m_nCurveSet, 1);
    // The start writes its first values back into the caller's record, which therefore has to be
    // writable and must be kept for the steps that follow.
    EXPECT_EQ(info.FrontAdjustInfo.Offset1, 30);
    EXPECT_EQ(info.ScanInfo, 0xFFFF);

    CImg scan;
    EXPECT_EQ(f.AdjustLightNext(scan, nullptr), RTN_PAR);
    CImg front, back;
    EXPECT_EQ(f.AdjustLightLast(front, back, scan, nullptr), RTN_PAR);

    CImg white, black;
    ASSERT_TRUE(white.createImg(16, 1, 16, 3, Kez::PIXEL_ORDER, 300, 300));
    ASSERT_TRUE(black.createImg(16, 1, 16, 3, Kez::PIXEL_ORDER, 300, 300));
    auto* w = static_cast<std::uint16_t*>(white.info().lpImage);
    // The 48 words are 16 pixels of three samples.
    for (int i = 0; i < 48; ++i) w[i] = 3000;
    // Without the adjustment record the call is refused before anything is stored, so the front
    // still has no shading data. The accepted call afterwards is for the back only, and the front
    // must stay empty, since each side keeps its own data.
    EXPECT_EQ(f.makeShadingData(white, black, nullptr, SIDE_FRONT, nullptr, 0), RTN_PAR);
    EXPECT_EQ(f.shading(SIDE_FRONT), nullptr);
    EXPECT_EQ(f.makeShadingData(white, black, &info, SIDE_BACK, nullptr, 0), RTN_OK);
    EXPECT_NE(f.shading(SIDE_BACK), nullptr);
    EXPECT_EQ(f.shading(SIDE_FRONT), nullptr);
}
