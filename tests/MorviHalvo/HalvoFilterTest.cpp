// The Halvo filter: its requests, the collect-only road, colour-or-gray
// tables, a tilted sheet through the real detector with and without the
// moire-reducing conversion, the calibration lines and the platen colour,
// and clear.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Kez/ImgJpg.h"
#include "MorviHalvo/SpecialFilter.h"
#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Shading.h"
#include "ScanSim/SyntheticPage.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "HalvoRequests.h"
#include "support/ImageFixture.h"
#include "support/PageFixtures.h"
#include "support/TestProfile.h"
#include "support/TwoSidedSheets.h"
#include "support/VerdictStage.h"

namespace {

using Simplex = KezTest::HalvoSimplex;
using Duplex = KezTest::HalvoDuplex;

using namespace Kez::Morvi;
// The simulated page's header brings the image library's older CImg too.
using CImg = Kez::Morvi::CImg;
using Halvo::CSpecialFilter;

class HalvoFilter : public ::testing::Test {
protected:
    KezTest::ScopedModelProfile m_profile{halvoProfile()};
};

using Bytes = std::vector<std::uint8_t>;

// A byte is 3 times its index in the row plus 7 times the row plus the seed, modulo 256: byte 4 of
// row 2 with seed 0 is 12 + 14 = 26.
CImg colourPage(std::int64_t w, std::int64_t h, std::uint8_t seed = 0) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < 3 * w; ++x)
            p[y * img.info().lSync + x] = static_cast<std::uint8_t>(x * 3 + y * 7 + seed);
    return img;
}

// Gives a description without pixels, for requests that state the size of a decoded side while the
// page itself is still a JPEG stream. The line length is the smallest the layout allows.
Kez::tagIMAGEINFO describe(std::int64_t w, std::int64_t h, std::int64_t spp, std::int64_t dpi) {
    return CImg::describe(0, 0, w, h, CImg::calcMinSync(w, 8, spp, Kez::PIXEL_ORDER), 8, spp, Kez::PIXEL_ORDER, dpi,
                          dpi);
}

CImg jpegImage(const Bytes& stream, std::int64_t width, std::size_t from = 0, std::size_t count = SIZE_MAX) {
    // The last band may be shorter than asked: of 10000 bytes, a band of 4096 from 8192 keeps
    // 1808. The start must not lie beyond the end of the stream, as the unsigned difference would
    // wrap.
    count = std::min(count, stream.size() - from);
    CImg img;
    EXPECT_TRUE(img.createJpg(width, 8, 3, 300, 300, count));
    std::memcpy(img.info().lpImage, stream.data() + from, count);
    return img;
}

TEST_F(HalvoFilter, SetInfoTakesTheTwoRequestSizesAndChecksTheCornerRecords) {
    CSpecialFilter f;
    EXPECT_EQ(f.getOffset(), 8500);
    for (int mode : {0, 1})
        for (std::int64_t dpi : {300, 600}) {
            const tagDUMMYPIXELS d = CSpecialFilter::getDummyPixels(dpi, mode);
            EXPECT_EQ(d.left + d.middle + d.right, 0) << dpi << " mode " << mode;
        }
    CImg page = colourPage(8, 4);
    EXPECT_EQ(f.setInfo(page, nullptr), RTN_PAR);
    Simplex s(page.info(), 1);
    Duplex d(page.info(), 1);
    EXPECT_EQ(f.setInfo(page, &s.r), RTN_OK);
    EXPECT_EQ(f.setInfo(page, &d.r), RTN_OK);
    // The sizes next to 448 and 688 are tried from both sides, so the check must be for equality
    // and not for a minimum.
    for (std::uint64_t size : {0u, 447u, 449u, 687u, 689u}) {
        s.r.ulSize = size;
        EXPECT_EQ(f.setInfo(page, &s.r), RTN_PAR) << size;
    }
    // The right size is put back first; otherwise the refusals that follow would still be due to
    // the size.
    s.r.ulSize = sizeof s.r;
    s.r.normal.bAutoSize = 1;  // no corner record
    EXPECT_EQ(f.setInfo(page, &s.r), RTN_PAR);
    s.r.normal.bAutoSize = 0;
    Halvo::tagDETECT4POINTSINFO corners{};
    corners.ulSize = sizeof corners;
    // The automatic size is off again and a corner record is present, so what is missing now is
    // the feeding direction.
    s.r.special.bCardScan = 1;  // a card needs corners and a feeding direction
    s.r.special.pDetect4PointsInfo = &corners;
    EXPECT_EQ(f.setInfo(page, &s.r), RTN_PAR);
    // The front asks for nothing that needs corners, so this refusal shows that the back's
    // settings are examined on their own. Giving the back its record is enough to make the same
    // request pass.
    d.r.normalBack.bSkewCorrection = 1;  // the back checked too
    EXPECT_EQ(f.setInfo(page, &d.r), RTN_PAR);
    d.r.specialBack.pDetect4PointsInfo = &corners;
    EXPECT_EQ(f.setInfo(page, &d.r), RTN_OK);
}

TEST_F(HalvoFilter, CollectModeZeroDecodesBothSidesIntoPixelOrderOnly) {
    const KezSim::TwoSidedJpeg js = KezTest::patternSheet(64, 48);
    ASSERT_FALSE(js.sheet.empty());
    CImg wantFront, wantBack;
    // The expected sides come from decoding the separate front and back streams, so the comparison
    // covers the split of the double-width sheet as well as the decoding.
    ASSERT_TRUE(CImgJpg::Decompress(js.front.data(), js.front.size(), wantFront));
    ASSERT_TRUE(CImgJpg::Decompress(js.back.data(), js.back.size(), wantBack));

    CSpecialFilter f;
    // The stream is 128 pixels wide, both sides together, while the request describes one side of
    // 64.
    CImg page = jpegImage(js.sheet, 128);
    Duplex d(describe(64, 48, 3, 300), 0);
    // The helper describes pixel order, but the page handed in is a JPEG stream, so the order is
    // corrected before setInfo.
    d.r.input.ulRGBOrder = Kez::JPEG_ORDER;
    ASSERT_EQ(f.setInfo(page, &d.r), RTN_OK);
    ASSERT_EQ(f.IP(page), RTN_OK);
    CImg back;
    // The back does not come out of IP itself; the filter keeps it until it is fetched here.
    f.getBackImage(back);
    for (const CImg* side : {&page, &back}) {
        EXPECT_EQ(side->info().lWidth, 64);
        EXPECT_EQ(side->info().lHeight, 48);
        EXPECT_EQ(side->info().lSpp, 3);
        EXPECT_EQ(side->info().ulRGBOrder, Kez::PIXEL_ORDER);
    }
    EXPECT_EQ(KezTest::allBytes(page), KezTest::allBytes(wantFront));
    EXPECT_EQ(KezTest::allBytes(back), KezTest::allBytes(wantBack));
}

TEST_F(HalvoFilter, DuplexSheetIsTheSameWholeAndInBands) {
    const KezSim::TwoSidedJpeg js = KezTest::patternSheet(320, 240);
    ASSERT_FALSE(js.sheet.empty());
    Duplex d(describe(320, 240, 3, 300), 2);
    d.r.input.ulRGBOrder = Kez::JPEG_ORDER;
    Halvo::tagSRGBCONVERSIONINFO srgb{};
    srgb.ulSize = sizeof srgb;
    d.r.specialFront.pSRGBConversionInfo = d.r.specialBack.pSRGBConversionInfo = &srgb;

    // The run over the whole sheet gives the reference pages. Its output size is checked first, so
    // that the bands are not compared with two empty images.
    CSpecialFilter whole;
    CImg in = jpegImage(js.sheet, 640), front, back;
    whole.setBackImage(back);
    ASSERT_EQ(whole.setInfo(in, &d.r), RTN_OK);
    ASSERT_EQ(whole.IP(in), RTN_OK);
    whole.getBackImage(back);
    ASSERT_FALSE(back.isNull());
    front.attachImg(in);
    EXPECT_EQ(front.info().lWidth, 320);
    EXPECT_EQ(back.info().lHeight, 240);

    // A band of one byte cuts through every JPEG marker and code, so nothing may be decoded from a
    // band alone. The largest band can hold the whole stream if that is short enough, which makes
    // it first and last at once.
    for (std::size_t band : {std::size_t{1}, std::size_t{4096}, std::size_t{262144}}) {
        CSpecialFilter f;
        CImg bandFront, bandBack;
        const std::size_t n = js.sheet.size();
        for (std::size_t at = 0; at < n; at += band) {
            CImg part = jpegImage(js.sheet, 640, at, band);
            CImg empty;
            f.setBackImage(empty);
            // With 10000 bytes and bands of 4096, the bands start at 0 (first), 4096 (middle) and
            // 8192 (last, as 8192 + 4096 reaches the end).
            const bool first = at == 0, last = at + band >= n;
            ASSERT_EQ(first ? f.setInfoFirst(part, &d.r) : last ? f.setInfoLast(part, &d.r) : f.setInfoMiddle(part, &d.r),
                      RTN_OK);
            // A band that is both first and last has been announced by setInfoFirst but must run
            // through IP, since IPFirst would wait for more data.
            const tagRTN r = last ? (first ? f.IP(part) : f.IPLast(part)) : first ? f.IPFirst(part) : f.IPMiddle(part);
            ASSERT_EQ(r, RTN_OK) << band << " at " << at;
            // Pages exist only after the last band; until then the image comes back empty.
            if (last) {
                bandFront.attachImg(part);
                f.getBackImage(bandBack);
            } else {
                EXPECT_TRUE(part.isNull()) << "the collection holds the bands";
            }
        }
        EXPECT_EQ(KezTest::allBytes(bandFront), KezTest::allBytes(front)) << band;
        EXPECT_EQ(KezTest::allBytes(bandBack), KezTest::allBytes(back)) << band;
    }
}

TEST_F(HalvoFilter, ColourOrGrayTakesTheHalvoLevelAndSliceTables) {
    struct Case {
        std::int64_t slice;
        // The two limits lie around the level 144, at distances picked by the slice: slice 0 gives
        // 89 and 174, slice 1 gives 80 and 189, slice 4 gives 106 and 159. Slices 7 and 8 leave no
        // distance, and the negative slice is treated as slice 0.
        int lower, upper;
    } cases[] = {{0, 144 - 55, 144 + 30}, {1, 144 - 64, 144 + 45}, {4, 144 - 38, 144 + 15},
                 {7, 144, 144},           {8, 144, 144},           {-3, 144 - 55, 144 + 30}};
    for (const Case& c : cases) {
        Halvo::tagAUTOCOLORINFO colour{};
        colour.ulSize = sizeof colour;
        colour.lGraySliceLevel = c.slice;
        tagGRAYTOBINARYINFO binary{40, 1, 0, 128, 0};
        CImg page = colourPage(8, 4);
        Simplex s(page.info(), 1);
        s.r.normal.pDetectColorOrGrayInfo = &colour;
        s.r.normal.pGrayToBinaryInfo = &binary;
        CSpecialFilter f;
        auto stage = std::make_unique<KezTest::VerdictStage>(0);  // colour
        // The controller takes ownership of the stage, so a plain pointer is kept to read the
        // record later; it is valid only while the filter lives.
        KezTest::VerdictStage* seen = stage.get();
        // The stage is put in place before setInfo and IP, so that the record made for this page
        // reaches it.
        f.controller(CNormalFilter::CTRL_DETECTCOLORORGRAY).setStage(std::move(stage), CIPController<CIPBase>::KIND_PAGE);
        ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        // The level itself is the same for all slices; only the limits in entries 2 and 3 move.
        EXPECT_EQ(seen->m_rec.byTuning[0], 144);
        EXPECT_EQ(seen->m_rec.byTuning[2], c.lower) << c.slice;
        EXPECT_EQ(seen->m_rec.byTuning[3], c.upper) << c.slice;
    }
}

TEST_F(HalvoFilter, TiltedSheetComesOutUprightWithOrWithoutMoireReduction) {
    // A colour sheet of 80 x 100 mm turned by 3 degrees at 300 dpi, put out
    // at 150 dpi and trimmed by the detector (1 mm a side, 2 mm at the
    // shadow): the corners found at 300 dpi are rescaled once, whichever
    // conversion runs, so both give the same page.
    KezSim::SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    spec.angleDeg = 3;
    spec.colour = true;
    const KezSim::SyntheticPage scan = KezSim::makeSyntheticPage(spec);
    CImg page;
    // The description takes over the line length of the simulated scan, so the pixels can be
    // copied in one block without going row by row.
    Kez::tagIMAGEINFO d = CImg::describe(0, 0, scan.width, scan.height, scan.sync, 8, 3, Kez::PIXEL_ORDER, 300, 300);
    ASSERT_TRUE(page.createImg(d));
    std::memcpy(page.info().lpImage, scan.pixels.data(), scan.pixels.size());
    // Output pixels per millimetre, about 5.9, so the width of 78 mm is about 461 pixels. The 85.1
    // mm of the bounding box below is 80 * cos 3° + 100 * sin 3°.
    const double mm = 150 / 25.4;
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
    for (std::uint8_t moire : {0, 1}) {
        // The record is made anew for each conversion, because the filter writes the corners it
        // finds into it and the second run must not start from those.
        Halvo::tagDETECT4POINTSINFO corners{};
        corners.ulSize = sizeof corners;
        corners.lTopTrim = corners.lBottomTrim = corners.lLeftTrim = corners.lRightTrim = -1;  // the detector's own
        Simplex s(page.info(), 1);
        s.r.output.lXResolution = s.r.output.lYResolution = 150;
        s.r.normal.bSkewCorrection = 1;
        s.r.normal.bAutoSize = 1;
        s.r.normal.bReduceMoire = moire;
        s.r.special.pDetect4PointsInfo = &corners;
        CSpecialFilter f;
        // IP replaces its image, so each conversion works on a copy of the same scan.
        CImg out = page;
        ASSERT_EQ(f.setInfo(out, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(out), RTN_OK) << int(moire);
        const std::int64_t w = out.info().lWidth, h = out.info().lHeight;
        // The sheet less 2 mm across; down, with its shadow bands, less 3 mm.
        EXPECT_NEAR(w, 78 * mm, mm) << int(moire);
        EXPECT_NEAR(h, (100 + 2 * spec.shadowMm - 3) * mm, mm) << int(moire);
        // The tilted sheet's bounding box, at the output resolution.
        EXPECT_NEAR(corners.rectDoc.right - corners.rectDoc.left, 85.1 * mm, 2 * mm) << int(moire);
        // Upright: the middle of every edge on paper, not backing (170).
        EXPECT_GT(KezTest::sample(out, w / 2, 2, 1), 200);
        EXPECT_GT(KezTest::sample(out, w / 2, h - 3, 1), 200);
        EXPECT_GT(KezTest::sample(out, 2, h / 2, 1), 200);
        EXPECT_GT(KezTest::sample(out, w - 3, h / 2, 1), 200);
        sizes.emplace_back(w, h);
    }
    // The tolerances above would let the two conversions differ by some pixels; here the sizes
    // must agree exactly. Rescaling the corners twice on one road would show at once.
    EXPECT_EQ(sizes[0], sizes[1]);
}

TEST_F(HalvoFilter, CalibrationLinesAreEachSidesMeanAt16Bits) {
    // Eight raw lines of a duplex colour scan, sides side by side.
    const std::int64_t w = 6;
    // Within a line all pixels of one side are equal, and lines differ by 1, so the mean of a
    // column depends only on side and colour: 10 + c + 3.5 in front, 100 + c + 3.5 on the back.
    Bytes raw;
    for (int y = 0; y < 8; ++y)
        for (std::int64_t x = 0; x < 2 * w; ++x)
            for (int c = 0; c < 3; ++c) raw.push_back(static_cast<std::uint8_t>((x < w ? 10 : 100) + y + c));
    CImg scan = KezTest::makeImage(2 * w, 8, 8, 3, Kez::PIXEL_ORDER, raw);
    Halvo::tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = 1;
    CSpecialFilter f;
    CImg front, back;
    ASSERT_EQ(f.AdjustLightLast(front, back, scan, &info), RTN_OK);
    // The scan is used up by the call, which hands out the two lines as new images.
    EXPECT_TRUE(scan.isNull());
    for (const CImg* side : {&front, &back}) {
        EXPECT_EQ(side->info().lWidth, w);
        EXPECT_EQ(side->info().lHeight, 1);
        EXPECT_EQ(side->info().lBps, 16);
    }
    // (10 + 0 ... 10 + 7) / 8 = 13 for red; the back 103.
    std::uint16_t v[3];
    std::memcpy(v, front.info().lpImage, sizeof v);
    // The mean is cut, not rounded: red is 108 / 8 = 13.5 and gives 13, blue is 15.5 and gives 15.
    // The mean keeps the scale of the bytes although the samples now have 16 bits.
    EXPECT_EQ(v[0], 13);
    EXPECT_EQ(v[2], 15);
    std::memcpy(v, back.info().lpImage, sizeof v);
    // Green on the back is 101 + 3.5 = 104.5, cut to 104.
    EXPECT_EQ(v[1], 104);
    EXPECT_EQ(f.AdjustLightLast(front, back, scan, nullptr), RTN_PAR);
}

TEST_F(HalvoFilter, AdjustLightFirstAnswersTheSensorMode) {
    CSpecialFilter f;
    Halvo::tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    // One return value carries either the sensor mode or, for a null record, the error code. The
    // mode is also kept in m_nCurveSet, and once it is 1, a later call with 0 does not take it
    // back.
    EXPECT_EQ(f.AdjustLightFirst(&info, 0), 0);
    EXPECT_EQ(f.m_nCurveSet, 0);
    EXPECT_EQ(f.AdjustLightFirst(&info, 1), 1);
    EXPECT_EQ(f.AdjustLightFirst(&info, 0), 1) << "mode 1 stays";
    EXPECT_EQ(f.m_nCurveSet, 1);
    EXPECT_EQ(f.AdjustLightFirst(nullptr, 0), RTN_PAR);
    CImg scan;
    EXPECT_EQ(f.AdjustLightNext(scan, nullptr), RTN_PAR);
}

TEST_F(HalvoFilter, FixMeasuresThePlatenFromTheWhiteLineAndClearDropsIt) {
    CSpecialFilter f;
    // One line of two pixels. The platen colour is the mean per channel: red (200 + 202) / 2 =
    // 201, blue (50 + 54) / 2 = 52.
    CImg white = KezTest::makeImage(2, 1, 8, 3, Kez::PIXEL_ORDER, {200, 100, 50, 202, 104, 54}), black;
    const Bytes before = KezTest::allBytes(white);
    // The data source's call: no record, no block.
    ASSERT_EQ(f.AdjustLightFix(white, black, nullptr, SIDE_BACK, nullptr, 0), RTN_OK);
    EXPECT_EQ(KezTest::allBytes(white), before) << "measured on a copy";
    // The shading belongs to the filter and exists for a side once its white line has been
    // measured. After clear the query answers null, so it must be asked again and an older pointer
    // not used.
    Brenik::CShading* shading = f.shading(SIDE_BACK);
    ASSERT_NE(shading, nullptr);
    EXPECT_EQ(shading->platenColor().red, 201);
    EXPECT_EQ(shading->platenColor().blue, 52);
    // A block without a record is skipped (logged), the platen still measured.
    std::uint8_t block[16] = {};
    EXPECT_EQ(f.AdjustLightFix(white, black, nullptr, SIDE_FRONT, block, sizeof block), RTN_OK);
    EXPECT_NE(f.shading(SIDE_FRONT), nullptr);
    // A page of two rows is refused, as a white line has exactly one.
    CImg notALine = colourPage(4, 2);
    EXPECT_EQ(f.AdjustLightFix(notALine, black, nullptr, SIDE_FRONT, nullptr, 0), RTN_PAR);
    f.clear();
    EXPECT_EQ(f.shading(SIDE_FRONT), nullptr);
    EXPECT_EQ(f.shading(SIDE_BACK), nullptr);
}

TEST_F(HalvoFilter, SRGBRecordByPhotoFlagAndSensorMode) {
    // Stands in for the sRGB stage: keeps the record it is handed.
    struct Spy : CIPBase {
        const char* getName() const override { return "SRGBConversion"; }
        tagRTN IP(CImg&) override { return RTN_OK; }
        tagRTN IPFirst(CImg&) override { return RTN_OK; }
        tagRTN IPMiddle(CImg&) override { return RTN_OK; }
        tagRTN IPLast(CImg&) override { return RTN_OK; }
        tagRTN setInfo(CImg&, void* info) override {
            // The record is copied, since the pointer need not stay valid after the call.
            std::memcpy(&m_rec, info, sizeof m_rec);
            ++m_calls;
            return RTN_OK;
        }
        Brenik::tagSRGBCONVERSIONINFO m_rec{};
        int m_calls = 0;
    };
    using Matrix = std::vector<std::int64_t>;
    const Matrix a = {1060, 78, -116, 115, 1071, -164, 247, -384, 1160};
    const Matrix b = {1062, 99, -138, 99, 1244, -320, 208, -469, 1284};
    const Matrix own = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    // A record of type 2 keeps its own matrix even for a photo. A type 0 record of a photo gets
    // the matrix of the sensor mode, and type 1 in mode 1 gets matrix A; both then reach the stage
    // as type 2, so the stage only has to apply the matrix it finds.
    struct Case {
        std::int32_t type, mode;
        bool photo;
        std::int32_t wantType;
        const Matrix* want;
    } cases[] = {
        {0, 0, false, 0, &own},  // mode 0: the record as given
        {1, 1, false, 2, &a},    // mode 1: matrix A
        {0, 0, true, 2, &b},     // the photo matrix of mode 0
        {0, 1, true, 2, &a},     // and of mode 1
        {2, 1, true, 2, &own},   // a record's own matrix stays
    };
    for (const Case& c : cases) {
        Halvo::tagSRGBCONVERSIONINFO srgb{};
        srgb.ulSize = sizeof srgb;
        srgb.Type = c.type;
        std::memcpy(srgb.Matrix, own.data(), sizeof srgb.Matrix);
        // A snapshot of the record, to show that the filter puts its matrix into a copy of its own
        // and leaves the caller's untouched.
        const Halvo::tagSRGBCONVERSIONINFO callers = srgb;
        CImg page = colourPage(8, 4);
        Simplex s(page.info(), 1);
        s.r.normal.bPhotoGamma = c.photo ? 1 : 0;
        s.r.special.pSRGBConversionInfo = &srgb;
        CSpecialFilter f;
        // The mode is set directly, which spares the test a calibration run.
        f.m_nCurveSet = c.mode;
        auto stage = std::make_unique<Spy>();
        Spy* seen = stage.get();
        f.modelController(CSpecialFilter::SCTRL_SRGB).setStage(std::move(stage), CIPController<CIPBase>::KIND_STREAM);
        ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK);
        ASSERT_EQ(f.IP(page), RTN_OK);
        // Exactly one call means that the record examined below is the one made for this page, and
        // not left from an earlier one.
        ASSERT_EQ(seen->m_calls, 1);
        EXPECT_EQ(seen->m_rec.Type, c.wantType) << c.type << " " << c.mode << " " << c.photo;
        EXPECT_EQ(Matrix(&seen->m_rec.Matrix[0][0], &seen->m_rec.Matrix[0][0] + 9), *c.want)
            << c.type << " " << c.mode << " " << c.photo;
        EXPECT_EQ(std::memcmp(&srgb, &callers, sizeof srgb), 0) << "the caller's record stays";
    }
}

TEST_F(HalvoFilter, ResolutionOfZeroInARescaleIsRefused) {
    // The corners cannot be rescaled from an input resolution of 0, nor the
    // page to an output resolution of 0: both refused, for either
    // conversion.
    for (std::uint8_t moire : {0, 1})
        for (bool inputZero : {true, false}) {
            CImg page = colourPage(64, 48);
            Halvo::tagDETECT4POINTSINFO corners{};
            corners.ulSize = sizeof corners;
            // The corners are given by the caller and no detection is asked for, so the rescale
            // has to work from them and meets the zero resolution.
            corners.rectDoc = {4, 4, 60, 44};
            Simplex s(page.info(), 1);
            (inputZero ? s.r.input : s.r.output).lXResolution = 0;
            s.r.normal.bReduceMoire = moire;
            s.r.special.pDetect4PointsInfo = &corners;
            CSpecialFilter f;
            // setInfo accepts the request; the zero is refused only when IP comes to the rescale.
            // Only the horizontal value is 0, so one bad direction is enough.
            ASSERT_EQ(f.setInfo(page, &s.r), RTN_OK) << int(moire) << inputZero;
            EXPECT_EQ(f.IP(page), RTN_PAR) << int(moire) << inputZero;
        }
}

}  // namespace
