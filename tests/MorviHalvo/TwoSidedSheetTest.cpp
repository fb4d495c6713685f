// Two-sided JPEG sheets as the scanner sends them, through the collection
// stage's split and decoding: each side comes out as the stream it was
// encoded as (restart markers renumbered per side, the end of image on
// both), decodes to its own pixels, and a broken sheet is refused with the
// page left whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kez/ImgJpg.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "MorviZeddik/ModelProfiles.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "harness/JpegSplitHarness.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;
using KezSim::TwoSidedJpegSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth side with an edge, different for each seed.
Bytes sidePixels(const TwoSidedJpegSpec& s, int seed) {
    Bytes px(static_cast<std::size_t>(s.width * s.lines * s.samples));
    for (long y = 0; y < s.lines; ++y)
        for (long x = 0; x < s.width; ++x)
            for (int c = 0; c < s.samples; ++c)
                px[static_cast<std::size_t>((y * s.width + x) * s.samples + c)] =
                    static_cast<std::uint8_t>(x < s.width / 3 ? 40 + 20 * c : 60 + 10 * c + (x + y * seed / 2) / 2 % 128);
    return px;
}

TwoSidedJpegSpec spec(int samples, long width = 64, long lines = 80) {
    TwoSidedJpegSpec s;
    s.width = width;
    s.lines = lines;
    s.samples = samples;
    return s;
}

struct Sides {
    tagRTN result;
    Bytes front, back;
};

Sides split(const Bytes& sheet) {
    Bytes f(sheet.size()), b(sheet.size());
    Kez::tagIMAGEINFO fd{}, bd{};
    fd.lpImage = f.data();
    fd.tImageSize = f.size();
    bd.lpImage = b.data();
    bd.tImageSize = b.size();
    Sides s{CCollectArrayForJpeg::SplitIntervals(sheet.data(), sheet.size(), fd, bd), {}, {}};
    f.resize(fd.tImageSize);
    b.resize(bd.tImageSize);
    s.front = std::move(f);
    s.back = std::move(b);
    return s;
}

// A stream ended by a restart marker numbered after its `intervals`
// intervals, then the end of image.
Bytes withTrailingMarker(Bytes stream, std::size_t intervals) {
    stream.insert(stream.end() - 2, {0xFF, static_cast<std::uint8_t>(0xD0 + (intervals - 1) % 8)});
    return stream;
}

CImg jpegPage(const Bytes& stream, std::int64_t width, std::int64_t spp) {
    CImg img;
    EXPECT_TRUE(img.createJpg(width, 8, spp, 300, 300, stream.size()));
    std::memcpy(img.info().lpImage, stream.data(), stream.size());
    return img;
}

tagCOLLECTARRAYINFO record(std::int64_t height) {
    tagCOLLECTARRAYINFO r{};
    r.ulSize = 64;
    r.lHeight = height;
    return r;
}

void expectSameImage(const CImg& got, const CImg& want) {
    ASSERT_EQ(got.info().lWidth, want.info().lWidth);
    ASSERT_EQ(got.info().lHeight, want.info().lHeight);
    ASSERT_EQ(got.info().lSpp, want.info().lSpp);
    ASSERT_EQ(got.info().tImageSize, want.info().tImageSize);
    EXPECT_EQ(std::memcmp(got.info().lpImage, want.info().lpImage, got.info().tImageSize), 0);
}

// Mean absolute difference of a decoded side from the pixels encoded.
double meanError(const CImg& img, const Bytes& px) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    double sum = 0;
    for (std::size_t i = 0; i < px.size(); ++i) sum += std::abs(int{p[i]} - int{px[i]});
    return sum / static_cast<double>(px.size());
}

// One picture of `px`: the writer's own stream of a side (a restart marker
// after every row of blocks), or the library's encoding without markers.
Bytes pictureJpeg(const TwoSidedJpegSpec& s, const Bytes& px, bool restarts) {
    if (restarts) return makeTwoSidedJpeg(s, px, px).front;
    CImg raw;
    EXPECT_TRUE(raw.createImg(s.width, s.lines, 8, s.samples, Kez::PIXEL_ORDER, 300, 300));
    const auto row = static_cast<std::size_t>(s.width * s.samples);
    for (long y = 0; y < s.lines; ++y)
        std::memcpy(static_cast<std::uint8_t*>(raw.info().lpImage) + y * raw.info().lSync,
                    px.data() + static_cast<std::size_t>(y) * row, row);
    EXPECT_TRUE(raw.convertToJpg(90));
    const auto* bytes = static_cast<const std::uint8_t*>(raw.info().lpImage);
    return Bytes(bytes, bytes + raw.info().tImageSize);
}

// The stream's first bytes up to the 0xFF of its first restart marker after
// the header.
Bytes cutAfterFirstRestart(const Bytes& stream) {
    Bytes scratch(stream.size());
    Kez::tagIMAGEINFO f{}, b{};
    f.lpImage = b.lpImage = scratch.data();
    f.tImageSize = b.tImageSize = scratch.size();
    const std::uint64_t header = CCollectArrayForJpeg::SeparateHeader(stream.data(), stream.size(), f, b);
    for (std::size_t i = header; header > 0 && i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7) return Bytes(stream.begin(), stream.begin() + i + 1);
    ADD_FAILURE() << "no restart marker";
    return stream;
}

}  // namespace

// Intervals alternating front, back, ...: each side is its own stream again,
// markers D0, D1, ... whatever numbers the sheet gave them. When the sheet's
// last interval is the back's, the front ends with a restart marker and
// then the end of image; when it is the front's, the back does.
TEST(TwoSidedSheet, SplitGivesEachSideItsOwnStream) {
    struct Case {
        const char* name;
        int samples;
        bool lastOnFront, scrambled;
    };
    for (const Case c : {Case{"colour", 3, false, false}, Case{"gray", 1, false, false},
                         Case{"colour, last on the front", 3, true, false}, Case{"gray, markers out of order", 1, false, true},
                         Case{"colour, last on the front, markers out of order", 3, true, true}}) {
        SCOPED_TRACE(c.name);
        TwoSidedJpegSpec s = spec(c.samples, 64, 160);  // ten rows of blocks in colour, twenty in gray
        s.lastOnFront = c.lastOnFront;
        s.scrambledMarkers = c.scrambled;
        s.seed = 99;
        const KezSim::TwoSidedJpeg sheet = makeTwoSidedJpeg(s, sidePixels(s, 3), sidePixels(s, 7));
        ASSERT_FALSE(sheet.sheet.empty());
        ASSERT_GT(sheet.intervals, 8u) << "the marker numbers wrap";
        const Sides got = split(sheet.sheet);
        ASSERT_EQ(got.result, RTN_OK);
        if (c.lastOnFront) {
            EXPECT_EQ(got.front, sheet.front);
            // The back's last interval is missing: its stream is the
            // intervals it got, each closed by a marker.
            EXPECT_LT(got.back.size() + 2, sheet.back.size());
            EXPECT_EQ(got.back[got.back.size() - 4], 0xFF);
            EXPECT_EQ(got.back[got.back.size() - 3], static_cast<std::uint8_t>(0xD0 + (sheet.intervals - 2) % 8));
            EXPECT_EQ(std::memcmp(got.back.data(), sheet.back.data(), got.back.size() - 4), 0);
        } else {
            EXPECT_EQ(got.back, sheet.back);
            EXPECT_EQ(got.front, withTrailingMarker(sheet.front, sheet.intervals));
        }
        EXPECT_EQ(got.front[got.front.size() - 1], 0xD9);
        EXPECT_EQ(got.back[got.back.size() - 1], 0xD9);
    }
}

// Through the stage: both sides decode to the images of their own streams
// (a grayscale sheet to one sample though the containers are made with
// three), within JPEG loss of the pixels the writer was given, at the
// stream's height or the record's.
TEST(TwoSidedSheet, StageDecodesBothSides) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    for (int samples : {3, 1}) {
        SCOPED_TRACE(samples);
        const TwoSidedJpegSpec s = spec(samples, 96, 64);
        const Bytes frontPx = sidePixels(s, 3), backPx = sidePixels(s, 5);
        const KezSim::TwoSidedJpeg sheet = makeTwoSidedJpeg(s, frontPx, backPx);
        CImg wantFront, wantBack;
        ASSERT_TRUE(CImgJpg::Decompress(sheet.front.data(), sheet.front.size(), wantFront));
        ASSERT_TRUE(CImgJpg::Decompress(sheet.back.data(), sheet.back.size(), wantBack));
        for (std::int64_t height : {-1, 64, 40}) {
            SCOPED_TRACE(height);
            CCollectArrayForJpeg stage(true);
            CImg page = jpegPage(sheet.sheet, 2 * s.width, samples);
            tagCOLLECTARRAYINFO rec = record(height);
            ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(page), RTN_OK);
            CImg back;
            stage.getBackImage(back);
            EXPECT_EQ(page.info().lSpp, samples);
            EXPECT_EQ(back.info().lSpp, samples);
            EXPECT_EQ(page.info().lHeight, height < 0 ? 64 : height);
            if (height != 40) {
                expectSameImage(page, wantFront);
                expectSameImage(back, wantBack);
                EXPECT_LT(meanError(page, frontPx), 3.0);
                EXPECT_LT(meanError(back, backPx), 3.0);
            }
        }
    }
}

// The scanner's bands, 1, 1000 or 4096 bytes each, joined byte for byte,
// make the same page as the whole sheet.
TEST(TwoSidedSheet, BandsOfAnySizeCollectToTheSamePage) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    const TwoSidedJpegSpec s = spec(3, 128, 96);
    const KezSim::TwoSidedJpeg sheet = makeTwoSidedJpeg(s, sidePixels(s, 3), sidePixels(s, 11));
    CImg wantFront, wantBack;
    ASSERT_TRUE(CImgJpg::Decompress(sheet.front.data(), sheet.front.size(), wantFront));
    ASSERT_TRUE(CImgJpg::Decompress(sheet.back.data(), sheet.back.size(), wantBack));
    for (std::size_t band : {std::size_t{1}, std::size_t{1000}, std::size_t{4096}}) {
        SCOPED_TRACE(band);
        CImgList list;
        for (std::size_t at = 0; at < sheet.sheet.size(); at += band) {
            const std::size_t n = std::min(band, sheet.sheet.size() - at);
            CImg strip;
            ASSERT_TRUE(strip.createJpg(2 * s.width, 8, 3, 300, 300, n));
            std::memcpy(strip.info().lpImage, sheet.sheet.data() + at, n);
            ASSERT_TRUE(list.PushBack(strip));
        }
        CImg page;
        list.SpliceAndPopAll(page);
        ASSERT_EQ(page.info().tImageSize, sheet.sheet.size());
        CCollectArrayForJpeg stage(true);
        tagCOLLECTARRAYINFO rec = record(-1);
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(page), RTN_OK);
        CImg back;
        stage.getBackImage(back);
        expectSameImage(page, wantFront);
        expectSameImage(back, wantBack);
    }
}

// The refusals: a sheet cut right after a 0xFF (the first restart marker's,
// a later one's, the end of image's), cut inside its header, or a two-sided
// page without the restart marker that ends the front's first interval (a
// side's own stream without markers, or one picture as wide as the sheet)
// answers 2; the page keeps its stream and the stage its back image. Cut
// and corrupted copies of the writer's sheets also go through the split's
// hostile-input harness.
TEST(TwoSidedSheet, CutAndCorruptedSheets) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    const TwoSidedJpegSpec s = spec(3, 64, 48);
    const KezSim::TwoSidedJpeg whole = makeTwoSidedJpeg(s, sidePixels(s, 3), sidePixels(s, 7));
    const Bytes& sheet = whole.sheet;
    // The byte after the first 0xFF in the second half.
    std::size_t laterFF = 0;
    for (std::size_t i = sheet.size() / 2; i < sheet.size() && laterFF == 0; ++i)
        if (sheet[i] == 0xFF) laterFF = i + 1;
    ASSERT_GT(laterFF, 0u);
    const TwoSidedJpegSpec wide = spec(3, 2 * s.width, s.lines);
    const Bytes widePx = sidePixels(wide, 5);
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"cut after the first restart marker's 0xFF", cutAfterFirstRestart(sheet)},
        {"cut after a later 0xFF", Bytes(sheet.begin(), sheet.begin() + laterFF)},
        {"cut after the end of image's 0xFF", Bytes(sheet.begin(), sheet.end() - 1)},
        {"cut inside the header", Bytes(sheet.begin(), sheet.begin() + 20)},
        {"a side's own stream, no restart marker", pictureJpeg(s, sidePixels(s, 3), false)},
        {"one picture as wide as the sheet, no restart marker", pictureJpeg(wide, widePx, false)},
        {"one picture as wide as the sheet, cut after its first restart marker's 0xFF",
         cutAfterFirstRestart(pictureJpeg(wide, widePx, true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCollectArrayForJpeg stage(true);
        CImg page = jpegPage(c.stream, 2 * s.width, 3);
        CImg back;
        ASSERT_TRUE(back.createImg(7, 4, 8, 1, Kez::PIXEL_ORDER));
        std::memset(back.info().lpImage, 0x3C, back.info().tImageSize);
        const Kez::tagIMAGEINFO backBefore = back.info();
        stage.setBackImage(back);
        tagCOLLECTARRAYINFO rec = record(-1);
        ASSERT_EQ(stage.setInfo(page, &rec), RTN_OK);
        const Kez::tagIMAGEINFO before = page.info();
        EXPECT_EQ(stage.IP(page), RTN_PAR);
        EXPECT_EQ(std::memcmp(&before, &page.info(), sizeof before), 0);
        EXPECT_EQ(std::memcmp(page.info().lpImage, c.stream.data(), c.stream.size()), 0);
        CImg out;
        stage.getBackImage(out);
        EXPECT_EQ(std::memcmp(&backBefore, &out.info(), sizeof backBefore), 0) << "the back is replaced";
        EXPECT_EQ(KezTest::allBytes(out), Bytes(backBefore.tImageSize, 0x3C));
    }
    // Every cut and a scattering of changed bytes: the harness reports no
    // write outside the sides and no side longer than the sheet.
    for (std::size_t cut = 1; cut <= sheet.size(); cut += 7) {
        const char* fault = KezFuzz::runJpegSplit(sheet.data(), cut);
        ASSERT_EQ(fault, nullptr) << "cut at " << cut << ": " << fault;
    }
    Bytes changed = sheet;
    for (std::size_t i = 0; i < changed.size(); i += 13) {
        changed[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : changed[i] ^ 0x5A);
        const char* fault = KezFuzz::runJpegSplit(changed.data(), changed.size());
        ASSERT_EQ(fault, nullptr) << "changed up to " << i << ": " << fault;
    }
}

TEST(TwoSidedSheet, WriterRefusesWhatItCannotEncode) {
    const TwoSidedJpegSpec good = spec(3, 16, 16);
    const Bytes px = sidePixels(good, 1);
    EXPECT_FALSE(makeTwoSidedJpeg(good, px, px).sheet.empty());
    for (TwoSidedJpegSpec bad : {spec(2, 16, 16), spec(3, 0, 16), spec(3, 16, 0)})
        EXPECT_TRUE(makeTwoSidedJpeg(bad, px, px).sheet.empty());
    EXPECT_TRUE(makeTwoSidedJpeg(good, px, Bytes(5)).sheet.empty());
}
