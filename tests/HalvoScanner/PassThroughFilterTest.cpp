// The Halvo filter's pass-through stand-in: what the data source's page
// filtering gets from it until the model's library comes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "MorviHalvo/HalvoFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "ScanSim/TwoSidedJpeg.h"

namespace Halvo = Kez::Morvi::Halvo;
using Kez::Morvi::CImg;

namespace {

// A gray side, white with a black square in its top-left quarter when
// `square`.
std::vector<std::uint8_t> grayPixels(long width, long height, bool square) {
    // Rows are packed without padding, so pixel (x, y) sits at y * width + x. The halves are
    // integer divisions: a 50 by 40 side has its square at x 0 to 24 and y 0 to 19.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width * height));
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            p[static_cast<std::size_t>(y * width + x)] = square && x < width / 2 && y < height / 2 ? 0 : 255;
    return p;
}

// That side with the square as a JPEG stream.
std::vector<std::uint8_t> jpegPage(long width, long height, long dpi) {
    CImg img;
    EXPECT_TRUE(img.createImg(width, height, 8, 1, Kez::PIXEL_ORDER, dpi, dpi));
    const std::vector<std::uint8_t> px = grayPixels(width, height, true);
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    // Copied row by row because the image's rows are lSync bytes apart, which may be more than the
    // width of the packed source rows.
    for (long y = 0; y < height; ++y) std::memcpy(p + y * img.info().lSync, &px[static_cast<std::size_t>(y * width)], width);
    EXPECT_TRUE(Kez::Morvi::CImgJpg::Compress(img, 95));
    // The info is read again after Compress, since the same image object now holds the JPEG
    // stream: lpImage and tImageSize describe its bytes, no longer the pixels. They are copied out
    // because img ends with this function.
    const auto* bytes = static_cast<const std::uint8_t*>(img.info().lpImage);
    return std::vector<std::uint8_t>(bytes, bytes + img.info().tImageSize);
}

// Copies the bytes into an image of its own, so one stream can feed several calls although a
// filter call uses its input up.
CImg streamImage(const std::uint8_t* bytes, std::size_t size) {
    CImg img;
    EXPECT_TRUE(img.createJpg(1, 8, 1, 0, 0, size));
    std::memcpy(img.info().lpImage, bytes, size);
    return img;
}

// A record that asks for no change: the same resolution in and out, 8 bits, one sample. The zeroed
// rest matters too, as an output rectangle of zeros stands for the whole page and a null pointer
// switches its step off. Tests then alter single fields.
Halvo::tagFILTERSIMPLEXINFO simplexRecord(long dpi) {
    Halvo::tagFILTERSIMPLEXINFO info{};
    info.ulSize = sizeof info;
    info.input.lXResolution = info.input.lYResolution = dpi;
    info.output.lBps = 8;
    info.output.lSpp = 1;
    info.output.lXResolution = info.output.lYResolution = dpi;
    info.normal.ulSize = sizeof info.normal;
    return info;
}

// Reads the raw sample, so 0 is black at 8 bits, while the meaning of a 1-bit value depends on the
// record's bInverse. At 1 bit the leftmost pixel is the highest bit of its byte: x = 10 is read
// from byte 1, shifted right by 5. Otherwise the pixel's first sample is returned. The position
// must lie inside the image.
int pixel(const CImg& img, long x, long y) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    if (img.info().lBps == 1) return (p[y * img.info().lSync + x / 8] >> (7 - x % 8)) & 1;
    return p[y * img.info().lSync + x * img.info().lSpp];
}

}  // namespace

// Filters one stream in a single call and again in three bands, and expects identical images. The
// single call's result is checked first, so that it can serve as the reference.
TEST(PassThroughFilter, BandsGiveTheWholePage) {
    const std::vector<std::uint8_t> stream = jpegPage(64, 48, 200);
    auto info = simplexRecord(200);

    CImg whole, input = streamImage(stream.data(), stream.size());
    ASSERT_EQ(Halvo::FilterSimplex(whole, input, &info), 0);
    EXPECT_TRUE(input.isNull()) << "the input is used up";
    ASSERT_EQ(whole.info().lWidth, 64);
    ASSERT_EQ(whole.info().lHeight, 48);
    // JPEG is lossy, so shades are checked against limits. With a 64 by 48 page the square ends at
    // x 31 and y 23, which puts (5, 5) inside it and (50, 40) in the white.
    EXPECT_LT(pixel(whole, 5, 5), 60);
    EXPECT_GT(pixel(whole, 50, 40), 200);

    CImg banded;
    // The cuts fall at byte counts, not at rows or JPEG markers, so no band can be decoded by
    // itself. The last band takes the remainder: 100 bytes would split into 33, 33 and 34.
    const std::size_t third = stream.size() / 3;
    CImg first = streamImage(stream.data(), third), middle = streamImage(stream.data() + third, third),
         last = streamImage(stream.data() + 2 * third, stream.size() - 2 * third);
    ASSERT_EQ(Halvo::FilterSimplexFirst(banded, first, &info), 0);
    ASSERT_EQ(Halvo::FilterSimplexMiddle(banded, middle, &info), 0);
    EXPECT_TRUE(banded.isNull()) << "nothing until the last band";
    ASSERT_EQ(Halvo::FilterSimplexLast(banded, last, &info), 0);
    // The sizes must match before the bytes are compared, or memcmp could run past the smaller
    // image.
    ASSERT_EQ(banded.info().tImageSize, whole.info().tImageSize);
    EXPECT_EQ(std::memcmp(banded.info().lpImage, whole.info().lpImage, whole.info().tImageSize), 0);

    // A cut stream, or no record: refused, the output left.
    CImg cut = streamImage(stream.data(), stream.size() / 2), kept;
    EXPECT_EQ(Halvo::FilterSimplex(kept, cut, &info), 2);
    EXPECT_TRUE(kept.isNull());
    CImg again = streamImage(stream.data(), stream.size());
    EXPECT_EQ(Halvo::FilterSimplex(kept, again, nullptr), 2);
    info.ulSize = 440;
    EXPECT_EQ(Halvo::FilterSimplex(kept, again, &info), 2);
}

// Streams a scanner may send broken: each is refused or gives the whole
// page, and nothing is read past the stream (the sanitizer run checks).
TEST(PassThroughFilter, BrokenStreamsAreRefusedOrWhole) {
    // In a JPEG stream bytes 0 and 1 are the start of image, 2 and 3 the next marker, and 4 and 5
    // that segment's length, high byte first. The size check keeps those indexes inside the
    // vector.
    const std::vector<std::uint8_t> stream = jpegPage(64, 48, 200);
    // The first segment after the start of image: its length field.
    ASSERT_GE(stream.size(), 8u);
    ASSERT_EQ(stream[2], 0xFF);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> noEnd(stream.begin(), stream.end() - 2);
    std::vector<std::uint8_t> longSegment = stream;
    // Gives a length of 65535.
    longSegment[4] = longSegment[5] = 0xFF;
    std::vector<std::uint8_t> shortSegment = stream;
    // Gives a length of 1. The length counts its own two bytes, so the smallest valid value is 2.
    shortSegment[4] = 0;
    shortSegment[5] = 1;
    std::vector<std::uint8_t> headerOnly(stream.begin(), stream.begin() + 20);
    const Case cases[] = {
        {"no end of image", noEnd},
        {"segment longer than the stream", longSegment},
        {"segment length below its own field", shortSegment},
        {"cut in the header", headerOnly},
        {"start of image only", {0xFF, 0xD8}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto info = simplexRecord(200);
        CImg input = streamImage(k.bytes.data(), k.bytes.size()), out;
        // Which outcome a stream gets is left open. What fails is a result other than 0 or 2, a
        // page of another size, or a refusal that has put something in the output.
        const int result = Halvo::FilterSimplex(out, input, &info);
        if (result == 0) {
            EXPECT_EQ(out.info().lWidth, 64);
            EXPECT_EQ(out.info().lHeight, 48);
        } else {
            EXPECT_EQ(result, 2);
            EXPECT_TRUE(out.isNull());
        }
    }
}

// Each case alters a few fields of the neutral record and filters the same 80 by 60 page at 300
// dpi, whose square covers x 0 to 39 and y 0 to 29. The result's size, depth and two sample points
// are then compared.
TEST(PassThroughFilter, RectangleResolutionDepthAndTurn) {
    const std::vector<std::uint8_t> stream = jpegPage(80, 60, 300);
    struct Case {
        const char* name;
        long xpos, ypos, width, height, dpi, bps, degree;
        bool inverse;
        long outWidth, outHeight;
        int dark;   // the value at the output's (1, 1)
        int light;  // at its last pixel
    };
    // The last two columns go by position, not by shade, so a turned page can have 255 first and 0
    // last. Half of 300 dpi makes 80 by 60 into 40 by 30. The rectangle covers x 50 to 69 and y 40
    // to 49, clear of the square, so both its samples are white.
    const Case cases[] = {
        {"whole at half the resolution", 0, 0, 0, 0, 150, 8, 0, false, 40, 30, 0, 255},
        {"a rectangle in the white", 50, 40, 20, 10, 300, 8, 0, false, 20, 10, 255, 255},
        {"1 bit: set is black", 0, 0, 0, 0, 300, 1, 0, false, 80, 60, 1, 0},
        {"1 bit inverted: set is white", 0, 0, 0, 0, 300, 1, 0, true, 80, 60, 0, 1},
        {"turned 90: the square top right", 0, 0, 0, 0, 300, 8, 90, false, 60, 80, 255, 255},
        {"turned 180: the square bottom right", 0, 0, 0, 0, 300, 8, 180, false, 80, 60, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = simplexRecord(300);
        info.output.lXpos = c.xpos;
        info.output.lYpos = c.ypos;
        info.output.lWidth = c.width;
        info.output.lHeight = c.height;
        info.output.lXResolution = info.output.lYResolution = c.dpi;
        info.output.lBps = c.bps;
        info.normal.bInverse = c.inverse;
        // Declared outside the condition because the record keeps only a pointer to it, which must
        // stay valid until the filter call below.
        Kez::Morvi::tagROTATE90XINFO rotate{16, c.degree};
        if (c.degree != 0) info.normal.pRotate90xInfo = &rotate;
        CImg out, input = streamImage(stream.data(), stream.size());
        ASSERT_EQ(Halvo::FilterSimplex(out, input, &info), 0);
        EXPECT_EQ(out.info().lWidth, c.outWidth);
        EXPECT_EQ(out.info().lHeight, c.outHeight);
        EXPECT_EQ(out.info().lBps, c.bps);
        // Both samples lie one pixel in from the corners: (1, 1) and (38, 28) for a 40 by 30
        // result.
        const int dark = pixel(out, 1, 1), light = pixel(out, c.outWidth - 2, c.outHeight - 2);
        if (c.bps == 1) {
            EXPECT_EQ(dark, c.dark);
            EXPECT_EQ(light, c.light);
        } else {
            EXPECT_NEAR(dark, c.dark, 40);
            EXPECT_NEAR(light, c.light, 40);
        }
        // Turned by 90 the square covers x 30 to 59 and y 0 to 39 of the 60 by 80 result, so both
        // samples above are white. Only this third one, at (58, 1), shows which way the page
        // turned.
        if (c.degree == 90) {
            EXPECT_LT(pixel(out, c.outWidth - 2, 1), 60);
        }
    }
}

// A two-sided stream as the scanner sends it (its restart intervals
// alternating front, back): the front with the square, the back white.
TEST(PassThroughFilter, DuplexSplitsTheSidesAndJudgesBlankPages) {
    KezSim::TwoSidedJpegSpec spec;
    spec.width = 50;
    spec.lines = 40;
    spec.samples = 1;
    spec.xdpi = spec.ydpi = 200;
    const std::vector<std::uint8_t> stream =
        KezSim::makeTwoSidedJpeg(spec, grayPixels(50, 40, true), grayPixels(50, 40, false)).sheet;
    ASSERT_FALSE(stream.empty());
    // The output resolution stays 0 here, and the sides are still expected at the input's width of
    // 50.
    Halvo::tagFILTERDUPLEXINFO info{};
    info.ulSize = sizeof info;
    info.input.lXResolution = info.input.lYResolution = 200;
    info.output.lBps = 8;
    info.output.lSpp = 1;
    // Each side has its own record, and the filter writes its verdict back into it, so both must
    // outlive the call.
    Kez::Morvi::tagBLANKPAGEINFO frontBlank{24, 1, 7, {}}, backBlank{24, 1, 7, {}};
    info.normalFront.pBlankPageInfo = &frontBlank;
    info.normalBack.pBlankPageInfo = &backBlank;
    CImg front, back, input = streamImage(stream.data(), stream.size());
    ASSERT_EQ(Halvo::FilterDuplex(front, back, input, &info), 0);
    EXPECT_EQ(front.info().lWidth, 50);
    EXPECT_EQ(back.info().lWidth, 50);
    EXPECT_LT(pixel(front, 2, 2), 60);
    EXPECT_GT(pixel(back, 2, 2), 200);
    EXPECT_EQ(frontBlank.bBlankPage, 0);
    EXPECT_EQ(backBlank.bBlankPage, 1);

    // Cut short, or one side's stream without a restart marker: refused,
    // the back output left.
    const std::vector<std::uint8_t> oneSide = jpegPage(50, 40, 200);
    // The first pair is the two-sided stream cut to 40 bytes. The second is a complete JPEG that
    // holds one side only.
    for (const auto& [bytes, size] : {std::pair{stream.data(), std::size_t{40}}, std::pair{oneSide.data(), oneSide.size()}}) {
        CImg keepFront, keepBack, bad = streamImage(bytes, size);
        // A 3 by 3 image marks the back output, so one left alone can be told from one emptied or
        // replaced.
        ASSERT_TRUE(keepBack.createImg(3, 3, 8, 1, Kez::PIXEL_ORDER));
        EXPECT_EQ(Halvo::FilterDuplex(keepFront, keepBack, bad, &info), 2);
        EXPECT_EQ(keepBack.info().lWidth, 3) << "a failure leaves the back output";
    }
}

// Starts from decoded pixels, with no JPEG loss, so a single dark pixel can be followed exactly
// through the turn and the reduction to 1 bit.
TEST(PassThroughFilter, NormalChainOnAFinishedPage) {
    CImg page;
    ASSERT_TRUE(page.createImg(16, 8, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    std::memset(page.info().lpImage, 255, page.info().tImageSize);
    static_cast<std::uint8_t*>(page.info().lpImage)[0] = 10;
    auto info = simplexRecord(300);
    info.output.lBps = 1;
    Kez::Morvi::tagROTATE90XINFO rotate{16, 270};
    info.normal.pRotate90xInfo = &rotate;
    CImg out;
    ASSERT_EQ(Halvo::NormalFilterSimplex(out, page, &info, true), 0);
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(out.info().lWidth, 8);
    EXPECT_EQ(out.info().lHeight, 16);
    // Turned by 270, (x, y) of the 16 by 8 page goes to (y, 15 - x), so (0, 0) lands at (0, 15).
    // Set means black here, as bInverse is left false.
    EXPECT_EQ(pixel(out, 0, 15), 1) << "the dark top-left pixel turned to the bottom left";
    EXPECT_EQ(pixel(out, 0, 0), 0);
}
