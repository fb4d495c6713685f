// The Pavik filter: its request sizes, the patch-code step in the side and
// folio chains, the side chain's order, and the corner steps' reading of
// the Pavik corner record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviPavik/SpecialFilter.h"
#include "MorviZeddik/Detect4Points.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/ModelProfiles.h"
#include "PatchPages.h"
#include "support/ImageFixture.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Pavik;
using Image = Kez::Morvi::CImg;

namespace {

// Every test here runs under this fixture. A filter declared in a test body is destroyed when that
// body ends, so it is gone before the fixture's profile member is.
class PavikFilter : public ::testing::Test {
protected:
    KezTest::ScopedModelProfile profile{pavikProfile()};
};

// Rebuilds a descriptor from the page's size, stride, format and resolution. The lpImage pointer
// is not among the fields handed over.
Kez::tagIMAGEINFO describe(const Image& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    return Image::describe(0, 0, d.lWidth, d.lHeight, d.lSync, d.lBps, d.lSpp, d.ulRGBOrder, d.lXResolution,
                           d.lYResolution);
}

// A gray sheet carrying `code` (0: none), as the scanner's collected page.
Image sheet(int code) {
    // A blank sheet is still laid out as a code-1 sheet, because the page size, stride and
    // resolution come from the generated page. Its pixels are then overwritten with a flat 0xF0,
    // so blank and coded sheets go through the same set-up.
    KezTest::PatchSheetSpec spec;
    spec.code = code == 0 ? 1 : code;
    spec.widthIn = 3.5;
    spec.heightIn = 3;
    const KezTest::SyntheticPage page = KezTest::makePatchSheet(spec);
    Image img;
    // The image takes the generated page's own stride, which lets the fill and the copy below
    // treat all rows as one block.
    EXPECT_TRUE(img.createImg(page.width, page.height, page.sync, 8, 1, Kez::PIXEL_ORDER, page.xdpi, page.ydpi));
    if (code == 0)
        std::memset(img.info().lpImage, 0xF0, static_cast<std::size_t>(page.sync * page.height));
    else
        std::memcpy(img.info().lpImage, page.pixels.data(), page.pixels.size());
    return img;
}

// All fields but the size word stay zero, so the normal record points to no step settings. A test
// that wants a normal step sets its pointer afterwards, as the tone curve test does.
tagNORMALFILTERINFO normalRecord() {
    tagNORMALFILTERINFO n{};
    n.ulSize = 160;
    return n;
}

// The request points into this same object through pCollectModeInfo. Keep the object alive and in
// place while a filter uses the request: a copy would still point to the mode of the object it was
// copied from.
struct Simplex {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERSIMPLEXINFO r{};
    explicit Simplex(const Image& page) {
        r.ulSize = sizeof r;
        r.input = r.output = describe(page);
        r.normal = normalRecord();
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
    }
};

// Both sides get the same normal record and special size, but only the front's special record
// points to the collect mode; the back's pointer stays null. As in Simplex, the request points
// into its own object.
struct Duplex {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERDUPLEXINFO r{};
    explicit Duplex(const Image& page) {
        r.ulSize = sizeof r;
        r.input = r.output = describe(page);
        r.normalFront = r.normalBack = normalRecord();
        r.specialFront.ulSize = r.specialBack.ulSize = sizeof r.specialFront;
        r.specialFront.pCollectModeInfo = &mode;
    }
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(PavikFilter, OnlyThePavikRequestSizesAreTaken) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    Image page = sheet(0);
    Duplex d(page);
    // The eight spare bytes keep the largest size tried, 705, within the buffer, since the duplex
    // record itself takes 704.
    std::vector<std::uint8_t> request(sizeof(tagFILTERDUPLEXINFO) + 8);
    std::memcpy(request.data(), &d.r, sizeof d.r);
    CSpecialFilter f;
    // The body stays that of a valid duplex request throughout and only the leading size word
    // changes, so a refusal can come from nothing but the size. The list has neighbours on both
    // sides of 456 and 704, and zero.
    for (std::uint64_t size : {448u, 455u, 457u, 688u, 703u, 705u, 0u}) {
        std::memcpy(request.data(), &size, sizeof size);
        EXPECT_EQ(f.setInfo(page, request.data()), RTN_PAR) << size;
        EXPECT_EQ(f.requestCopy().ulSize, 0u) << size << ": nothing of a refused request is kept";
    }
    EXPECT_EQ(f.setInfo(page, nullptr), RTN_PAR);
    Simplex s(page);
    // The same filter object has just refused eight requests, counting the null one. These calls
    // show that a refusal leaves no state that blocks a later good request, simplex or duplex.
    EXPECT_EQ(f.setInfo(page, &s.r), RTN_OK);
    EXPECT_EQ(f.setInfoFirst(page, &d.r), RTN_OK);
    // The kept copy has the size of the Brenik record, not the size word the caller passed in.
    EXPECT_EQ(f.requestCopy().ulSize, sizeof(Brenik::tagFILTERDUPLEXINFO));
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    // Each refused size must be logged exactly once. The null request is not counted here, since
    // it has no size to report.
    for (const char* size : {"448", "455", "457", "688", "703", "705", "0"})
        EXPECT_EQ(countOf(log, std::string("CSpecialFilter::setInfo return RTN_PAR. (") + size +
                                   " is not match info sizes.)"),
                  1u)
            << size << "\n" << log;
}

// The request goes to the debug log once, in the Pavik layout: the
// special records from 544 and 624, a corner record's bCarrierSheetMode
// from 200 (a 200-byte record has none), the patch record's fields that
// its size covers, then the page's descriptor.
TEST_F(PavikFilter, RequestsGoToTheLogInThePavikLayout) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    Image page = sheet(0);
    Duplex d(page);
    // Both corner records set the flag to 1 and differ only in size, so a flag line for the front
    // could come only from reading past its stated 200 bytes.
    tagDETECT4POINTSINFO frontCorners{}, backCorners{};
    frontCorners.ulSize = 200;
    frontCorners.bCarrierSheetMode = 1;
    backCorners.ulSize = 208;
    backCorners.bCarrierSheetMode = 1;
    // The front's size of 16 covers the 8-byte size word and two 4-byte fields, angle and filter.
    // Its uiDetected of 7 lies just beyond and must not show up in the log; the back's 24 bytes
    // take in its 2.
    tagPATCHCODEINFO frontPatch{16, 0, 4, 7, 0}, backPatch{24, 90, 18, 2, 0};
    d.r.specialFront.pDetect4PointsInfo = &frontCorners;
    d.r.specialBack.pDetect4PointsInfo = &backCorners;
    d.r.specialFront.pPatchCodeInfo = &frontPatch;
    d.r.specialBack.pPatchCodeInfo = &backPatch;
    CSpecialFilter f;
    EXPECT_EQ(f.setInfo(page, &d.r), RTN_OK);
    Simplex s(page);
    EXPECT_EQ(f.setInfo(page, &s.r), RTN_OK);
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");

    EXPECT_EQ(countOf(log, "<FILTERDUPLEXINFO>\n\t.ulSize                          704\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "<FILTERSIMPLEXINFO>\n\t.ulSize                          456\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "\t    .bCarrierSheetMode"), 1u) << "the back's only";
    // The neighbouring lines matter: the flag has to follow the last trim and come before the
    // feeding pointer, which pins its place in the dump and not just its presence.
    EXPECT_EQ(countOf(log, "\t    .lRightTrim                        0\n\t    .bCarrierSheetMode                 1\n"
                           "\t.pFeedingDirectionInfo             0\n"),
              1u);
    EXPECT_EQ(countOf(log, "\t    .ulSize                           16\n"
                           "       .uiAngle                           0\n"
                           "       .uiFilter                          4\n"
                           "</SPECIALFILTER>\n"),
              1u)
        << "a 16-byte patch record has no uiDetected";
    EXPECT_EQ(countOf(log, "\t    .ulSize                           24\n"
                           "       .uiAngle                          90\n"
                           "       .uiFilter                         18\n"
                           "       .uiDetected                        2\n"
                           "</SPECIALFILTER>\n</FILTERDUPLEXINFO>\n<IMAGEINFO>\n"),
              1u);
    // A null patch pointer prints as 0 and the special record closes at once, with no patch fields
    // after it.
    EXPECT_EQ(countOf(log, "   .pPatchCodeInfo                    0\n"
                           "</SPECIALFILTER>\n</FILTERSIMPLEXINFO>\n<IMAGEINFO>\n"),
              1u)
        << log;
}

TEST_F(PavikFilter, PatchStepRunsOnlyWithItsRecord) {
    // The codes the model control enables (2 and 5) on a code-2 sheet, and
    // a code-1 sheet those codes do not include.
    struct Case {
        int code;
        std::uint32_t filter, detected;
    };
    // Code n is bit n - 1, in the filter and in the answer. Filter 18 is 2 + 16, so it enables
    // codes 2 and 5, and code 5 answers 16. Code 1 is bit 1, which 18 lacks but 63 has, so the
    // same sheet answers 0 and then 1.
    for (const Case& c : {Case{2, 18, 2}, Case{5, 18, 16}, Case{1, 18, 0}, Case{1, 63, 1}}) {
        Image page = sheet(c.code);
        Simplex s(page);
        // The 0xDEAD start value tells a written 0 from an untouched field, which the code-1 case
        // with filter 18 depends on.
        tagPATCHCODEINFO patch{24, 0, c.filter, 0xDEAD, 0};
        s.r.special.pPatchCodeInfo = &patch;
        CSpecialFilter f;
        ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        EXPECT_EQ(patch.uiDetected, c.detected) << c.code << " " << c.filter;
    }
    Image page = sheet(2);
    const std::vector<std::uint8_t> before = KezTest::allBytes(page);
    Simplex s(page);
    CSpecialFilter f;
    ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
    ASSERT_EQ(f.IP(page), RTN_OK);
    EXPECT_EQ(f.patchController(SIDE_FRONT).m_pIP, nullptr) << "no record, no stage";
    EXPECT_EQ(KezTest::allBytes(page), before);
}

TEST_F(PavikFilter, PatchStageWorksOnTheWholePageOfBands) {
    Image page = sheet(2);
    Simplex s(page);
    tagPATCHCODEINFO patch{24, 0, 18, 0xDEAD, 0};
    s.r.special.pPatchCodeInfo = &patch;
    CSpecialFilter f;
    // Integer division can leave rows over, and the last band takes them: 100 rows would split
    // into 33, 33 and 34.
    const std::int64_t h = page.info().lHeight, band = h / 3;
    const std::int64_t sync = page.info().lSync;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t y0 = i * band, rows = i == 2 ? h - y0 : band;
        Image part;
        ASSERT_TRUE(part.createImg(page.info().lWidth, rows, 8, 1, Kez::PIXEL_ORDER, page.info().lXResolution,
                                   page.info().lYResolution));
        // Rows are copied one by one because the band image picks its own stride, which need not
        // equal the page's.
        for (std::int64_t y = 0; y < rows; ++y)
            std::memcpy(static_cast<std::uint8_t*>(part.info().lpImage) + y * part.info().lSync,
                        static_cast<const std::uint8_t*>(page.info().lpImage) + (y0 + y) * sync,
                        static_cast<std::size_t>(page.info().lWidth));
        // One filter serves all three bands, and each band's setInfo call comes before its IP
        // call. The filter has to carry the earlier rows along until the last call.
        if (i == 0) {
            ASSERT_EQ(f.setInfoFirst(part, &s.r), RTN_OK);
            ASSERT_EQ(f.IPFirst(part), RTN_OK);
        } else if (i == 1) {
            ASSERT_EQ(f.setInfoMiddle(part, &s.r), RTN_OK);
            ASSERT_EQ(f.IPMiddle(part), RTN_OK);
        } else {
            ASSERT_EQ(f.setInfoLast(part, &s.r), RTN_OK);
            ASSERT_EQ(f.IPLast(part), RTN_OK);
            EXPECT_EQ(part.info().lHeight, h) << "the whole page comes out at the last band";
        }
        // The record keeps its start value through the first two bands. The answer, 2 for code 2,
        // is written only when the last band completes the page.
        EXPECT_EQ(patch.uiDetected, i == 2 ? 2u : 0xDEADu) << i;
    }
}

TEST_F(PavikFilter, DuplexPatchRecordsAreEachSidesOwn) {
    for (bool folio : {false, true}) {
        // Only the back carries a code, so the two records must end up different, and a mix-up of
        // sides would show.
        Image front = sheet(0), back = sheet(5);
        Duplex d(front);
        d.r.bFolio = folio ? 1 : 0;
        tagPATCHCODEINFO pf{24, 0, 18, 0xDEAD, 0}, pb{24, 0, 18, 0xDEAD, 0};
        d.r.specialFront.pPatchCodeInfo = &pf;
        d.r.specialBack.pPatchCodeInfo = &pb;
        CSpecialFilter f;
        f.setOffset(0);
        ASSERT_EQ(f.setInfo(front, &d.r), RTN_OK);
        // IP receives only the front image, so the back is handed over separately before it runs.
        f.setBackImage(back);
        ASSERT_EQ(f.IP(front), RTN_OK) << folio;
        if (folio) {
            // The joined page is searched once, with the front's record.
            EXPECT_EQ(pf.uiDetected, 16u);
            EXPECT_EQ(pb.uiDetected, 0xDEADu);
        } else {
            // The blank front is searched as well: its start value gives way to 0, while the back
            // answers 16 for code 5.
            EXPECT_EQ(pf.uiDetected, 0u);
            EXPECT_EQ(pb.uiDetected, 16u);
        }
    }
}

TEST_F(PavikFilter, SideChainConvertsToSRGBBeforeTheToneCurve) {
    // White and pure red. The Pavik matrix keeps white and gives red
    // (232, 37, 43). A tone curve that only moves red 255 to 200 then
    // changes white's red alone; run before the matrix it would turn pure
    // red into (182, ...).
    struct Case {
        bool toneCurve;
        std::vector<int> expected;
    };
    // In the wrong order, red 255 would first become 200, and the matrix would then give 232 * 200
    // / 255, about 182. In the right order the matrix yields 232, which the table maps to itself,
    // so only white's red falls to 200.
    for (const Case& c : {Case{false, {255, 255, 255, 232, 37, 43}}, Case{true, {200, 255, 255, 232, 37, 43}}}) {
        Image page;
        ASSERT_TRUE(page.createImg(2, 2, 8, 3, Kez::PIXEL_ORDER, 300, 300));
        for (std::int64_t y = 0; y < 2; ++y) {
            std::uint8_t* px = static_cast<std::uint8_t*>(page.info().lpImage) + y * page.info().lSync;
            const std::uint8_t row[6] = {255, 255, 255, 255, 0, 0};
            std::memcpy(px, row, sizeof row);
        }
        Simplex s(page);
        tagGRCINFO grc{};
        grc.ulSize = sizeof grc;
        // All four tables start as the identity, so the single changed entry below is the only
        // effect the curve can have.
        for (int i = 0; i < 256; ++i)
            grc.ucGrayTable[i] = grc.ucRedTable[i] = grc.ucGreenTable[i] = grc.ucBlueTable[i] =
                static_cast<std::uint8_t>(i);
        grc.ucRedTable[255] = 200;
        Brenik::tagSRGBCONVERSIONINFO srgb{};
        srgb.ulSize = sizeof srgb;
        if (c.toneCurve) s.r.normal.pGRCInfo = &grc;
        s.r.special.pSRGBConversionInfo = &srgb;
        CSpecialFilter f;
        ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        const auto* q = static_cast<const std::uint8_t*>(page.info().lpImage);
        // Six bytes are the two pixels of the first row; the second row holds the same input and
        // is not compared.
        EXPECT_EQ(std::vector<int>(q, q + 6), c.expected) << c.toneCurve;
    }
}

TEST_F(PavikFilter, ShadingOnlyLogsThroughTheFilter) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    Image page = sheet(2);
    const std::vector<std::uint8_t> before = KezTest::allBytes(page);
    Simplex s(page);
    Brenik::tagSHADINGINFO shading{232, Image(), Image()};
    ASSERT_TRUE(shading.imgWhite.createImg(page.info().lWidth, 1, 16, 1, Kez::PIXEL_ORDER));
    ASSERT_TRUE(shading.imgBlack.createImg(page.info().lWidth, 1, 16, 1, Kez::PIXEL_ORDER));
    s.r.special.pShadingInfo = &shading;
    CSpecialFilter f;
    // Two runs on one filter must log the message twice, so it is tied to each run and not to the
    // filter's first use.
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
    }
    EXPECT_EQ(KezTest::allBytes(page), before);
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_EQ(countOf(log, "CShading::Shading() does not need to work. The scanner has already done shading process."),
              2u)
        << log;
}

TEST_F(PavikFilter, CornerStepsReadTheTurnFromFeedingAndTheCarrierFlagAt200) {
    Image page = sheet(0);
    Duplex d(page);
    tagFEEDINGDIRECTIONINFO turned{40, 180, 0, 0, 0}, straight{40, 0, 0, 0, 0};
    d.r.specialFront.pFeedingDirectionInfo = &turned;
    d.r.specialBack.pFeedingDirectionInfo = &straight;
    CSpecialFilter f;
    ASSERT_EQ(f.setInfo(page, &d.r), RTN_OK);
    // Byte 200 holds a 7, which a direction code there would read as turned.
    tagDETECT4POINTSINFO c{};
    c.ulSize = 208;
    c.bCarrierSheetMode = 7;
    // The same corner record is passed for both sides. Only the feeding records stored by setInfo
    // differ, 180 for the front and 0 for the back, so they alone decide the answer.
    EXPECT_EQ(f.fedTurned(c, SIDE_FRONT), 1);
    EXPECT_EQ(f.fedTurned(c, SIDE_BACK), 0);
    struct Case {
        std::uint64_t size;
        std::uint8_t flag, carrier;
    };
    // The flag is the byte at offset 200, so 201 is the smallest size that includes it. At size
    // 200 the flag is still 1 in memory, yet the answer must be 0.
    for (const Case& k : {Case{208, 1, 1}, Case{208, 0, 0}, Case{201, 1, 1}, Case{200, 1, 0}}) {
        c.ulSize = k.size;
        c.bCarrierSheetMode = k.flag;
        EXPECT_EQ(f.carrierSheet(c), k.carrier) << k.size << " " << int(k.flag);
    }
}

TEST_F(PavikFilter, CarrierSheetSearchTakesThePavikThresholds) {
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO sheets[2];
    // The table is filled by calling the family's function directly, with no filter object
    // involved. Both entries are checked, so neither may be left with other thresholds.
    Brenik::fillCarrierSheets(sheets, 0, 300);
    for (const auto& s : sheets) {
        EXPECT_EQ(s.th_br[0], 0x505050u);
        EXPECT_EQ(s.th_br[1], 0x505050u);
        EXPECT_EQ(s.dwTh_black, 0x8000u);
    }
}
