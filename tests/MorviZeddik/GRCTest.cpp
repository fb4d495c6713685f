/*
 * Exercises CGRC, the stage that maps each 8-bit sample through a 256-entry table. setMode picks
 * the kind of curve, setInfo then takes the tables from a record or computes them from its
 * brightness and contrast, and the IP calls apply them in place. The mode has to be set before
 * setInfo, because that is when the tables are built, and the model profile in force at that
 * moment decides whose curves are used. Tests that set no profile expect the Brenik curves. The
 * later tests cover the mapping: the column range, refused images, and bands against a whole page.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GammaBuilder.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/NormalFilter.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using Bytes = std::vector<std::uint8_t>;
using KezTest::allBytes;
using KezTest::makeImage;

namespace {

// A record whose gray table is 255 - v and whose channel tables add 1, 2, 3.
CGRC::tagINFO record(unsigned char brightness = 0, unsigned char contrast = 0, int curveSet = 0) {
    // With the default brightness and contrast of 0 the stage uses these tables as they stand, so
    // a test can predict each mapped byte by hand. The four tables differ from one another, which
    // exposes a mix-up of channels.
    CGRC::tagINFO r{};
    r.ulSize = sizeof r;
    r.ucBrightness = brightness;
    r.ucContrast = contrast;
    r.nCurveSet = curveSet;
    for (int v = 0; v < 256; ++v) {
        r.ucGrayTable[v] = static_cast<std::uint8_t>(255 - v);
        // The cast wraps at the top end: red maps 255 to 0, and blue maps 253 to 0.
        r.ucRedTable[v] = static_cast<std::uint8_t>(v + 1);
        r.ucGreenTable[v] = static_cast<std::uint8_t>(v + 2);
        r.ucBlueTable[v] = static_cast<std::uint8_t>(v + 3);
    }
    return r;
}

// Copies the 256 entries into a vector, so that EXPECT_EQ compares contents and not pointers.
Bytes table(const std::uint8_t* t) { return Bytes(t, t + 256); }

// Tabulates a curve function over all byte values, which is the content a table built by setInfo
// for that curve must have.
Bytes curve(unsigned char (*f)(double, unsigned char, unsigned char), unsigned char b, unsigned char L) {
    Bytes out(256);
    for (int x = 0; x < 256; ++x) out[x] = f(x, b, L);
    return out;
}

}  // namespace

TEST(GRC, ContrastLevels) {
    // The pairs sit on both sides of each step and fit contrast * 7 / 255 rounded up: 36 gives
    // 0.99 and so level 1, 37 gives 1.02 and so level 2. Contrast 0 is not listed, since setInfo
    // then computes no curve.
    const std::pair<int, int> cases[] = {{1, 1},   {36, 1},  {37, 2},  {72, 2},  {73, 3},  {109, 3}, {110, 4},
                                         {145, 4}, {146, 5}, {182, 5}, {183, 6}, {218, 6}, {219, 7}, {255, 7}};
    for (auto [contrast, level] : cases) EXPECT_EQ(CGRC::contrastLevel(contrast), level) << contrast;
}

TEST(GRC, RecordChecksAndGivenTables) {
    CGRC stage;
    CImg img;
    EXPECT_STREQ(stage.getName(), "GRC");
    EXPECT_EQ(stage.tables().ulSize, 1040u);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    CGRC::tagINFO callers = record();
    callers.ulSize = 1040;  // the caller's own record is not the stage's
    EXPECT_EQ(stage.setInfo(img, &callers), RTN_PAR);
    // The refused record has 255 in this entry, so a 0 shows that nothing was copied before the
    // size check.
    EXPECT_EQ(stage.tables().ucGrayTable[0], 0) << "a refused record leaves the tables";

    // Brightness or contrast 0: the tables are used as given.
    for (auto [b, c] : {std::pair{0, 200}, std::pair{200, 0}}) {
        CGRC::tagINFO r = record(b, c);
        stage.setMode(COLORMODE_GRAY, false, false);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        EXPECT_EQ(table(stage.tables().ucGrayTable), table(record().ucGrayTable));
        EXPECT_EQ(table(stage.tables().ucBlueTable), table(record().ucBlueTable));
        EXPECT_EQ(stage.tables().ulSize, 1040u);
    }
}

TEST(GRC, SetModeKeepsTheFlagOfTheMode) {
    CGRC stage;
    // Both flags are passed as true each time, so the one that comes back false was dropped
    // because of the mode. Gray keeps only photo, binary keeps only error diffusion, and an
    // unknown mode keeps neither.
    stage.setMode(COLORMODE_GRAY, true, true);
    EXPECT_TRUE(stage.photo());
    EXPECT_FALSE(stage.errorDiffusion());
    stage.setMode(COLORMODE_BINARY, true, true);
    EXPECT_FALSE(stage.photo());
    EXPECT_TRUE(stage.errorDiffusion());
    stage.setMode(static_cast<ColorMode>(9), true, true);
    EXPECT_FALSE(stage.photo());
    EXPECT_FALSE(stage.errorDiffusion());
}

// With brightness and contrast both set, the Brenik build computes the
// tables for the mode: gray, colour (copied to all channels), error
// diffusion or binary, first or second curve set.
TEST(GRC, BrenikTablesByMode) {
    using G = Brenik::GammaBuilderImp;
    struct Case {
        const char* what;
        ColorMode mode;
        bool photo, errorDiffusion;
        int curveSet;
        Bytes gray, colour;  // expected tables; empty: as given
    };
    // L is the level that contrast 100 leads to: 100 * 7 / 255 is 2.7, rounded up to 3. The
    // expected curves take the level, while the record takes the contrast, so the two must be
    // changed together.
    const unsigned char b = 140, c = 100, L = 3;
    const Case cases[] = {
        {"gray", COLORMODE_GRAY, false, false, 0, curve(G::calcGrayGamma, b, L), {}},
        {"gray, photo flag changes nothing", COLORMODE_GRAY, true, false, 0, curve(G::calcGrayGamma, b, L), {}},
        {"second gray", COLORMODE_GRAY, false, false, 1, curve(G::calcGrayGamma2, b, L), {}},
        {"colour", COLORMODE_COLOR, false, false, 0, {}, curve(G::calcColorGamma, b, L)},
        {"second colour", COLORMODE_COLOR, false, false, 1, {}, curve(G::calcColorGamma2, b, L)},
        {"error diffusion", COLORMODE_BINARY, false, true, 0, curve(G::calcErrorDiffusionGamma, b, L), {}},
        {"second error diffusion", COLORMODE_BINARY, false, true, 1, curve(G::calcErrorDiffusionGamma2, b, L), {}},
        {"binary", COLORMODE_BINARY, false, false, 0, curve(G::calcBinGamma, b, L), {}},
        {"second binary", COLORMODE_BINARY, false, false, 1, curve(G::calcBinGamma2, b, L), {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        CGRC stage;
        CImg img;
        stage.setMode(tc.mode, tc.photo, tc.errorDiffusion);
        CGRC::tagINFO r = record(b, c, tc.curveSet);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        const tagGRCINFO& t = stage.tables();
        // Each case fills either gray or colour, and that choice selects the branch. The tables
        // the mode does not compute must come through from the record untouched.
        if (!tc.gray.empty()) {
            EXPECT_EQ(table(t.ucGrayTable), tc.gray);
            EXPECT_EQ(table(t.ucRedTable), table(record().ucRedTable)) << "channel tables as given";
        } else {
            EXPECT_EQ(table(t.ucGrayTable), table(record().ucGrayTable)) << "gray table as given";
            EXPECT_EQ(table(t.ucRedTable), tc.colour);
            EXPECT_EQ(table(t.ucGreenTable), tc.colour);
            EXPECT_EQ(table(t.ucBlueTable), tc.colour);
        }
        // setInfo also writes the computed table back into the caller's record. A record that has
        // been used no longer holds its original tables, which is why the tests build a new one
        // for each call.
        EXPECT_EQ(table(r.ucGrayTable), table(t.ucGrayTable)) << "the record's tables were filled too";
    }
}

// TolvanVS and MorviHalvo build the tables with their own step.
TEST(GRC, TableBuilderOfEachDeliverable) {
    struct Case {
        const ModelProfile& profile;
        ColorMode mode;
        bool errorDiffusion;
        std::vector<std::pair<int, int>> entries;  // (input, output) in the built table
    };
    // The samples lie close together where a curve changes slope. For MorviHalvo, 10 and 24 map to
    // themselves while 25 already gives 26.
    const Case cases[] = {
        // Pavik gray, contrast index 4, neutral brightness.
        {Kez::Morvi::pavikProfile(), COLORMODE_GRAY, false,
         {{0, 0}, {10, 14}, {25, 34}, {26, 37}, {64, 111}, {128, 193}, {200, 255}}},
        // MorviHalvo: the Lirrin gray curve, knee included.
        {Kez::Morvi::halvoProfile(), COLORMODE_GRAY, false, {{0, 0}, {10, 10}, {24, 24}, {25, 26}, {64, 105}, {128, 188}}},
        // Brenik for comparison.
        {Kez::Morvi::brenikProfile(), COLORMODE_GRAY, false, {{64, 109}, {128, 192}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.profile.deliverable);
        // Has to be alive when setInfo runs, since the builder is chosen there; the stage is
        // declared after it for that reason.
        KezTest::ScopedModelProfile use(tc.profile);
        CGRC stage;
        CImg img;
        stage.setMode(tc.mode, false, tc.errorDiffusion);
        // Contrast 128 leads to level 4, as 128 * 7 / 255 is 3.5 and is rounded up.
        CGRC::tagINFO r = record(128, 128);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        for (auto [x, v] : tc.entries) EXPECT_EQ(stage.tables().ucGrayTable[x], v) << "input " << x;
    }

    // The other modes of the two model steps.
    {
        KezTest::ScopedModelProfile use(Kez::Morvi::halvoProfile());
        CGRC stage;
        CImg img;
        stage.setMode(COLORMODE_COLOR, false, false);
        // Contrast 80 gives 80 * 7 / 255 = 2.2, so the expected curves below use level 3.
        CGRC::tagINFO r = record(100, 80);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        EXPECT_EQ(table(stage.tables().ucRedTable), curve(Lirrin::GammaBuilderImp::calcColorGamma, 100, 3));
        EXPECT_EQ(table(stage.tables().ucBlueTable), table(stage.tables().ucRedTable));
        // The same stage is switched to another mode. The new mode shows in the tables only after
        // the next setInfo, so each switch is followed by one.
        stage.setMode(COLORMODE_BINARY, false, true);
        // Curve set 1 is requested here, yet the result must be the one error-diffusion curve this
        // builder has.
        r = record(100, 80, 1);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        EXPECT_EQ(table(stage.tables().ucGrayTable), curve(Lirrin::GammaBuilderImp::calcErrorDiffusionGamma, 100, 3))
            << "no second curve set";
        stage.setMode(COLORMODE_BINARY, false, false);
        r = record(100, 80);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        EXPECT_EQ(table(stage.tables().ucGrayTable), curve(Lirrin::GammaBuilderImp::calcBinGamma, 100, 3));
    }
    {
        KezTest::ScopedModelProfile use(Kez::Morvi::pavikProfile());
        CGRC stage;
        CImg img;
        stage.setMode(COLORMODE_BINARY, false, false);
        CGRC::tagINFO r = record(128, 128);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        // 255 (1.16 i / 255)^1 clamps from i = 220 on.
        EXPECT_EQ(stage.tables().ucGrayTable[100], 116);
        // 1.16 * 220 is 255.2, the first product above 255; input 219 gives 254.04 and still fits.
        EXPECT_EQ(stage.tables().ucGrayTable[220], 255);
        stage.setMode(COLORMODE_BINARY, false, true);
        r = record(128, 128);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        // Only the ends of the error-diffusion curve are pinned: black stays 0 and white stays
        // 255.
        EXPECT_EQ(stage.tables().ucGrayTable[0], 0);
        EXPECT_EQ(stage.tables().ucGrayTable[255], 255);
        stage.setMode(COLORMODE_COLOR, false, false);
        r = record(128, 128);
        ASSERT_EQ(stage.setInfo(img, &r), RTN_OK);
        EXPECT_EQ(table(stage.tables().ucGreenTable), table(stage.tables().ucRedTable));
        EXPECT_EQ(stage.tables().ucRedTable[0], 0);
    }
}

// The mapping touches only the columns from lXpos, lWidth of them.
TEST(GRC, MapsTheGivenColumnsOnly) {
    CGRC stage;
    CImg none;
    CGRC::tagINFO r = record();
    // The tables come from the record alone, so an empty image will do for setInfo here and in the
    // tests below.
    ASSERT_EQ(stage.setInfo(none, &r), RTN_OK);

    Bytes gray(2 * 40);
    std::iota(gray.begin(), gray.end(), 0);
    CImg page = makeImage(40, 2, 8, 1, Kez::PIXEL_ORDER, gray);
    // Only the descriptor is narrowed. The line still has 40 bytes, so the second line starts at
    // byte 40 and its mapped part at byte 50, where 50 becomes 205.
    static_cast<Kez::tagIMAGEINFO*>(page)->lXpos = 10;
    static_cast<Kez::tagIMAGEINFO*>(page)->lWidth = 20;
    ASSERT_EQ(stage.IP(page), RTN_OK);
    const Bytes out = allBytes(page);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::uint8_t v = gray[y * 40 + x];
            EXPECT_EQ(out[y * 40 + x], x >= 10 && x < 30 ? 255 - v : v) << "line " << y << " column " << x;
        }
    }

    // Pixel 1 holds 103, 104, 105 and becomes 104, 106, 108, one table per sample in red, green,
    // blue order. Pixels 0 and 3 lie outside the range and keep their values.
    Bytes colour(4 * 3);
    std::iota(colour.begin(), colour.end(), 100);
    CImg cpage = makeImage(4, 1, 8, 3, Kez::PIXEL_ORDER, colour);
    static_cast<Kez::tagIMAGEINFO*>(cpage)->lXpos = 1;
    static_cast<Kez::tagIMAGEINFO*>(cpage)->lWidth = 2;
    // A middle step works here without a first one, because the mapping carries nothing over from
    // band to band.
    ASSERT_EQ(stage.IPMiddle(cpage), RTN_OK);
    EXPECT_EQ(allBytes(cpage), (Bytes{100, 101, 102, 104, 106, 108, 107, 109, 111, 109, 110, 111}));
}

TEST(GRC, ComputedColourTablesMapAllChannelsAlike) {
    CGRC stage;
    CImg none;
    stage.setMode(COLORMODE_COLOR, false, false);
    CGRC::tagINFO r = record(128, 128);
    ASSERT_EQ(stage.setInfo(none, &r), RTN_OK);
    // 64 appears as the green sample of the first pixel and the blue sample of the second, and
    // both must come out as 108.
    CImg page = makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {0, 64, 128, 200, 255, 64});
    ASSERT_EQ(stage.IP(page), RTN_OK);
    const auto c = [](int x) { return Brenik::GammaBuilderImp::calcColorGamma(x, 128, 4); };
    EXPECT_EQ(allBytes(page), (Bytes{c(0), c(64), c(128), c(200), c(255), c(64)}));
}

// Images the mapping refuses, unchanged. The column range is checked
// against the line as well as lSync against lWidth: a shifted or colour
// page must not be written past its line.
TEST(GRC, RefusedImagesStayUnchanged) {
    struct Case {
        const char* what;
        std::int64_t width, bps, spp;
        std::uint64_t order;
        std::int64_t sync;
        std::int64_t xpos, mapWidth;  // descriptor lXpos and lWidth after creation
        tagRTN result;
    };
    // Unsupported layouts give RTN_NOSPT, while a wrong depth or column range gives RTN_PAR. The
    // colour rows count in bytes: 5 pixels need 15 bytes and the line has 12, although 5 alone is
    // less than 12. In the last row, adding the width to INT64_MAX would overflow, so a range
    // check that simply adds the two would miss it.
    const Case cases[] = {
        {"planar colour", 4, 8, 3, Kez::LINE_ORDER, 4, 0, 4, RTN_NOSPT},
        {"compressed gray stream", 4, 8, 1, Kez::JPEG_ORDER, 4, 0, 4, RTN_NOSPT},
        {"1-bit", 16, 1, 1, Kez::PIXEL_ORDER, 2, 0, 16, RTN_PAR},
        {"16-bit", 2, 16, 1, Kez::PIXEL_ORDER, 4, 0, 2, RTN_PAR},
        {"line shorter than width", 8, 8, 1, Kez::PIXEL_ORDER, 8, 0, 9, RTN_PAR},
        {"negative x position", 8, 8, 1, Kez::PIXEL_ORDER, 8, -1, 4, RTN_PAR},
        {"shifted columns past the line", 8, 8, 1, Kez::PIXEL_ORDER, 8, 5, 4, RTN_PAR},
        {"colour line holds the width but not three bytes a pixel", 4, 8, 3, Kez::PIXEL_ORDER, 12, 0, 5, RTN_PAR},
        {"colour shifted past the line", 4, 8, 3, Kez::PIXEL_ORDER, 12, 1, 4, RTN_PAR},
        {"huge x position", 4, 8, 1, Kez::PIXEL_ORDER, 4, INT64_MAX, 4, RTN_PAR},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        CGRC stage;
        CImg none;
        CGRC::tagINFO r = record();
        ASSERT_EQ(stage.setInfo(none, &r), RTN_OK);
        CImg img;
        // A compressed page keeps its pixel geometry: made as pixels, then marked.
        img.createImg(tc.width, 2, tc.sync, tc.bps, tc.spp, tc.order == Kez::JPEG_ORDER ? Kez::PIXEL_ORDER : tc.order);
        ASSERT_FALSE(img.isNull());
        static_cast<Kez::tagIMAGEINFO*>(img)->ulRGBOrder = tc.order;
        // Every byte is 7, which the gray table would turn into 248 and the red table into 8, so
        // even a partly mapped line would show in the comparison below.
        std::memset(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage, 7, img.info().tImageSize);
        // Set after creation, so the buffer keeps the size of the original geometry while the
        // descriptor asks for more.
        static_cast<Kez::tagIMAGEINFO*>(img)->lXpos = tc.xpos;
        static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = tc.mapWidth;
        EXPECT_EQ(stage.IP(img), tc.result);
        EXPECT_EQ(allBytes(img), Bytes(img.info().tImageSize, 7));
    }
    // Two samples a pixel is not a format the stage knows.
    CGRC stage;
    CImg two;
    // Two pixels of two samples fit the 4-byte line exactly, so the sample count is the only thing
    // to refuse. No tables were set, and the format is turned down all the same.
    two.createImg(2, 1, 4, 8, 2, Kez::PIXEL_ORDER);
    EXPECT_EQ(stage.IP(two), RTN_NOSPT);
}

// The stage streams: a page in bands through its controller comes out as
// the whole page does.
TEST(GRC, BandsThroughTheControllerMatchTheWholePage) {
    CIPController<CIPBase> c;
    auto owned = std::make_unique<CGRC>();
    // The controller takes ownership of the stage, but setMode is not reachable through it, so a
    // plain pointer is kept. It stays valid as long as the controller holds the stage.
    CGRC* stage = owned.get();
    c.setStage(std::move(owned), CIPController<CIPBase>::KIND_STREAM);
    stage->setMode(COLORMODE_COLOR, false, false);
    CGRC::tagINFO r = record(90, 200);

    Bytes pixels(6 * 7 * 3);
    std::iota(pixels.begin(), pixels.end(), 0);
    CImg whole = makeImage(6, 7, 8, 3, Kez::PIXEL_ORDER, pixels);
    // The whole page goes first through the same controller, so the bands that follow also show
    // that a finished page leaves nothing behind.
    ASSERT_EQ(CNormalFilter::execIP(&c, whole, &r, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);

    Bytes banded;
    const std::int64_t heights[] = {3, 2, 2};
    const CNormalFilter::tagIMAGESTATE states[] = {CNormalFilter::IMAGESTATE_FIRST, CNormalFilter::IMAGESTATE_MIDDLE,
                                                   CNormalFilter::IMAGESTATE_LAST};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // A line has 6 * 3 = 18 bytes, so the bands take 54, 36 and 36 bytes, together the 126 of
        // the page.
        const std::size_t n = static_cast<std::size_t>(heights[i] * 18);
        CImg band = makeImage(6, heights[i], 8, 3, Kez::PIXEL_ORDER, Bytes(pixels.begin() + at, pixels.begin() + at + n));
        at += n;
        CGRC::tagINFO fresh = record(90, 200);
        ASSERT_EQ(CNormalFilter::execIP(&c, band, &fresh, states[i]), RTN_OK);
        const Bytes b = allBytes(band);
        banded.insert(banded.end(), b.begin(), b.end());
    }
    EXPECT_EQ(banded, allBytes(whole));
    // Without this, a stage that mapped nothing would make both results equal and pass.
    EXPECT_NE(allBytes(whole), pixels);
}
