/*
 * Checks JPEG compression and decompression at two levels: through image containers, and through
 * the lower-level init, read and term calls on a libjpeg decoder. Synthetic images are compressed,
 * decoded and compared byte by byte within a small tolerance, because JPEG is lossy. Conversion
 * replaces a container's pixels with the stream, so tests that need the pixels later copy the
 * image first. Refused calls are checked by comparing the descriptor before and after. The
 * remaining tests cover error text per thread and decoding onto reused memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kez/ImgJpg.h"
#include "Kez/KezJpeg.h"
#include "Kez/PageMemory.h"
#include "support/ImageFixture.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgJpg;
using KezTest::allBytes;
using KezTest::pixels;

namespace {

// Builds a smooth 8-bit ramp, which JPEG reproduces closely. Each step right adds 2, each row 4
// and each channel 30. In a 24 x 16 colour image the largest value is 46 + 60 + 60 = 166, so
// nothing wraps; much larger images wrap modulo 256 and get sharp edges, so they don't suit a
// tight tolerance.
CImg gradient(std::int64_t width, std::int64_t height, std::int64_t spp) {
    CImg img;
    EXPECT_TRUE(img.createImg(width, height, 8, spp, Kez::PIXEL_ORDER, 300, 200));
    // Rows start lSync bytes apart, which can be more than width * spp, so the row offset must
    // come from the descriptor.
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t i = 0; i < width * spp; ++i)
            pixels(img)[y * img.info().lSync + i] = static_cast<std::uint8_t>(2 * (i / spp) + 4 * y + 30 * (i % spp));
    return img;
}

// Compresses a gray image of the given size into a stream held in `out`.
std::vector<unsigned char> encodeGray(std::int64_t width, std::int64_t height) {
    CImg img = gradient(width, height, 1);
    EXPECT_TRUE(img.convertToJpg(90));
    const auto* p = static_cast<const unsigned char*>(img.info().lpImage);
    // The bytes are copied out because img owns the stream and is destroyed on return. After
    // conversion tImageSize is the stream's length, not the pixel count.
    return std::vector<unsigned char>(p, p + img.info().tImageSize);
}

}  // namespace

TEST(Jpeg, CompressKeepsThePixelGeometryAndRoundTrips) {
    for (std::int64_t spp : {1, 3}) {
        CImg img = gradient(24, 16, spp);
        // Conversion works in place, so the pixels and the descriptor are both saved beforehand.
        // The descriptor must be a copy, since a reference would show the new values.
        const CImg original(img);
        const tagIMAGEINFO before = img.info();
        ASSERT_TRUE(img.convertToJpg(95));
        const tagIMAGEINFO& after = img.info();
        EXPECT_EQ(after.ulRGBOrder, Kez::JPEG_ORDER);
        EXPECT_EQ(after.lHeight, before.lHeight);
        EXPECT_EQ(after.lSync, before.lSync);
        EXPECT_EQ(after.lWidth, before.lWidth);
        EXPECT_EQ(after.lSpp, spp);
        ASSERT_GT(after.tImageSize, 4u);
        // A JPEG stream starts with FF D8 and ends with FF D9, so the last check also proves that
        // tImageSize stops exactly at the end of the stream.
        EXPECT_EQ(pixels(img)[0], 0xFF);
        EXPECT_EQ(pixels(img)[1], 0xD8);
        EXPECT_EQ(pixels(img)[after.tImageSize - 1], 0xD9);

        CImg decoded;
        ASSERT_TRUE(CImgJpg::Decompress(img, decoded));
        EXPECT_EQ(decoded.info().lWidth, 24);
        EXPECT_EQ(decoded.info().lHeight, 16);
        EXPECT_EQ(decoded.info().lSpp, spp);
        EXPECT_EQ(decoded.info().lYResolution, 200);
        int worst = 0;
        // One index walks both buffers, which works only while the two images have the same lSync.
        // The 37-pixel-wide test further down indexes each image by its own lSync instead.
        for (std::uint64_t i = 0; i < original.info().tImageSize; ++i)
            worst = std::max(worst, std::abs(int(static_cast<const std::uint8_t*>(original.info().lpImage)[i]) -
                                             int(pixels(decoded)[i])));
        EXPECT_LE(worst, 12) << "spp " << spp;

        // The stream's density is the image's resolution in dots per inch.
        CImg fromBytes;
        ASSERT_TRUE(CImgJpg::Decompress(img.info().lpImage, img.info().tImageSize, fromBytes));
        EXPECT_EQ(fromBytes.info().lXResolution, 300);
        EXPECT_EQ(fromBytes.info().lYResolution, 200);
    }
}

TEST(Jpeg, CompressLeavesStreamsAndRefusesOtherLayouts) {
    CImg img = gradient(8, 8, 1);
    ASSERT_TRUE(img.convertToJpg(80));
    // A byte copy of the whole descriptor includes lpImage, so the comparison also requires that
    // the stream stays in the same buffer.
    const tagIMAGEINFO stream = img.info();
    EXPECT_TRUE(CImgJpg::Compress(img, 80));
    EXPECT_EQ(std::memcmp(&stream, &img.info(), sizeof stream), 0);

    struct Case {
        std::int64_t bps, spp;
        std::uint64_t order;
    };
    // Each case breaks one condition: samples stored by line instead of by pixel, 1 bit per
    // sample, and 16 bits per sample.
    for (const Case c : {Case{8, 3, Kez::LINE_ORDER}, Case{1, 1, Kez::PIXEL_ORDER}, Case{16, 1, Kez::PIXEL_ORDER}}) {
        CImg other;
        ASSERT_TRUE(other.createImg(16, 4, c.bps, c.spp, c.order));
        const tagIMAGEINFO before = other.info();
        EXPECT_FALSE(other.convertToJpg(80)) << c.bps << " " << c.order;
        EXPECT_EQ(std::memcmp(&before, &other.info(), sizeof before), 0);
    }

    // A codec error (a line longer than the format allows) leaves the image
    // as it was and keeps the codec's message.
    CImg tooWide;
    // The codec library limits a dimension to 65500, and its message quotes that limit. The layout
    // itself is acceptable, so the refusal comes from the codec and not from the layout check.
    ASSERT_TRUE(tooWide.createImg(70000, 1, 8, 1, Kez::PIXEL_ORDER));
    EXPECT_FALSE(tooWide.convertToJpg(80));
    EXPECT_EQ(tooWide.info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_NE(std::string(getLastErrorMsg()).find("65500"), std::string::npos) << getLastErrorMsg();
}

TEST(Jpeg, CompressIntoAnotherContainerLeavesThePageAlone) {
    // Padded rows and a height that is no multiple of the rows the codec
    // is handed at once.
    for (std::int64_t spp : {1, 3}) {
        CImg page;
        // The values set below peak at 40 + 148 + 36 + 20 = 244 in colour, so no byte wraps and
        // the tolerance of 12 stays meaningful.
        ASSERT_TRUE(page.createImg(37, 75, 8, spp, Kez::PIXEL_ORDER, 300, 300));
        for (std::int64_t y = 0; y < 75; ++y)
            for (std::int64_t i = 0; i < 37 * spp; ++i)
                pixels(page)[y * page.info().lSync + i] = static_cast<std::uint8_t>(40 + 2 * y + i / spp + 10 * (i % spp));
        CImg original(page);
        const tagIMAGEINFO before = page.info();
        CImg stream;
        ASSERT_TRUE(CImgJpg::Compress(page, 85, stream));
        EXPECT_EQ(std::memcmp(&page.info(), &before, sizeof before), 0);
        EXPECT_EQ(allBytes(page), allBytes(original));

        // Compressing a copy in place at the same quality must give the identical stream, so the
        // two routes can't drift apart.
        CImg inPlace(original);
        ASSERT_TRUE(inPlace.convertToJpg(85));
        EXPECT_EQ(allBytes(stream), allBytes(inPlace)) << "spp " << spp;
        EXPECT_EQ(stream.info().ulRGBOrder, Kez::JPEG_ORDER);
        EXPECT_EQ(stream.info().lHeight, 75);

        // Every row back in its place.
        CImg decoded;
        ASSERT_TRUE(CImgJpg::Decompress(stream, decoded));
        int worst = 0;
        for (std::int64_t y = 0; y < 75; ++y)
            for (std::int64_t i = 0; i < 37 * spp; ++i)
                worst = std::max(worst, std::abs(int(pixels(original)[y * original.info().lSync + i]) -
                                                 int(pixels(decoded)[y * decoded.info().lSync + i])));
        EXPECT_LE(worst, 12) << "spp " << spp;

        // A stream is no page to compress: the target keeps what it held.
        const tagIMAGEINFO held = stream.info();
        // inPlace already holds a stream by now, which makes it the invalid source here.
        EXPECT_FALSE(CImgJpg::Compress(inPlace, 85, stream));
        EXPECT_EQ(std::memcmp(&held, &stream.info(), sizeof held), 0);
    }
}

TEST(Jpeg, StreamLongerThanThePixelsIsKeptWhole) {
    CImg img;
    ASSERT_TRUE(img.createImg(16, 16, 8, 1, Kez::PIXEL_ORDER));
    // Noise hardly compresses, and at quality 100 the headers and coefficients need more than the
    // 256 pixel bytes. The fixed seed keeps the result repeatable.
    std::mt19937 rng(3);
    for (int i = 0; i < 256; ++i) pixels(img)[i] = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(img.convertToJpg(100));
    EXPECT_GT(img.info().tImageSize, 256u);
    // Had the stream been cut to the old pixel size, the end marker would be missing from the last
    // two bytes.
    EXPECT_EQ(pixels(img)[img.info().tImageSize - 2], 0xFF);
    EXPECT_EQ(pixels(img)[img.info().tImageSize - 1], 0xD9);
    CImg decoded;
    EXPECT_TRUE(CImgJpg::Decompress(img, decoded));
}

TEST(Jpeg, CorruptStreamGivesMinusOneAndTheCodecMessage) {
    const unsigned char garbage[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    // libjpeg's default error handler ends the process, so the error manager is set up before the
    // decoder is used. The struct, manager and jump buffer must stay alive as long as the decoder
    // is in use.
    createDecompErrorMgr(&cinfo, &err, &returnPoint);
    EXPECT_EQ(initJpegDecompress(&cinfo, garbage, sizeof garbage, -1), -1);
    const std::string message = getDcmpLastErrorMsg();
    EXPECT_NE(message.find("Not a JPEG file"), std::string::npos) << message;

    // A stream cut short in its header fails the same way.
    std::vector<unsigned char> cut = encodeGray(16, 16);
    // Twenty bytes cover the 2-byte start marker and the 18-byte JFIF segment, so decoding stops
    // before any frame header gives a size.
    cut.resize(20);
    CImg out;
    EXPECT_FALSE(CImgJpg::Decompress(cut.data(), cut.size(), out));
    EXPECT_TRUE(out.isNull());
}

TEST(Jpeg, DecompressHeightFromHeaderOrCaller) {
    const std::vector<unsigned char> stream = encodeGray(8, 16);
    // A negative height takes the 16 rows from the header, while 800 overrides it. The reads then
    // succeed even for rows the stream has no data for.
    for (int height : {-1, 800}) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        std::jmp_buf returnPoint;
        createDecompErrorMgr(&cinfo, &err, &returnPoint);
        ASSERT_EQ(initJpegDecompress(&cinfo, stream.data(), stream.size(), height), 0);
        const long lines = height < 0 ? 16 : height;
        EXPECT_EQ(static_cast<long>(cinfo.output_height), lines);
        // One gray row takes 8 bytes, so the buffer is 128 bytes for 16 rows and 6400 for 800.
        std::vector<unsigned char> rows(8 * lines);
        EXPECT_EQ(decompressFromJpegFile(&cinfo, 8, lines, rows.data()), 0);
        EXPECT_EQ(termJpegDecompress(&cinfo), 0);
    }
    // Asking for more rows than the image has fails instead of overrunning.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    createDecompErrorMgr(&cinfo, &err, &returnPoint);
    ASSERT_EQ(initJpegDecompress(&cinfo, stream.data(), stream.size(), -1), 0);
    // The buffer has room for 17 rows, so the failure can come only from asking for one row more
    // than the image's 16.
    std::vector<unsigned char> rows(8 * 17);
    EXPECT_EQ(decompressFromJpegFile(&cinfo, 8, 17, rows.data()), -1);
}

TEST(Jpeg, CodecMessagesArePerThread) {
    // Earlier tests may have left a message on this thread, so the test compares with whatever is
    // there instead of expecting an empty one.
    const std::string mine = getLastErrorMsg();
    std::string theirs;
    // The message is copied inside the thread, where it is visible, and join makes the string
    // ready to read here. A failed ASSERT leaves only the lambda; theirs then stays empty and the
    // check below fails.
    std::thread([&] {
        CImg tooWide;
        ASSERT_TRUE(tooWide.createImg(70000, 1, 8, 1, Kez::PIXEL_ORDER));
        EXPECT_FALSE(tooWide.convertToJpg(80));
        theirs = getLastErrorMsg();
    }).join();
    EXPECT_NE(theirs.find("65500"), std::string::npos) << "the failing thread reads its own failure";
    EXPECT_EQ(getLastErrorMsg(), mine) << "another thread's failure leaves this thread's message";
}

// The decoder's page is not cleared first: a page decoded onto a recycled
// buffer left full of another page's bytes equals the one decoded onto a
// fresh (zero-filled) mapping, gray and colour, at widths and heights that
// are no multiple of the codec's blocks.
TEST(Jpeg, RecycledBufferKeepsNothingOfTheLastPage) {
    for (std::int64_t spp : {1, 3}) {
        SCOPED_TRACE(spp);
        // Gray takes at least 1203 * 1001 = 1,204,203 bytes and colour 641 * 3 * 1001 = 1,924,923,
        // both above the 1 MiB checked below.
        CImg stream = gradient(spp == 1 ? 1203 : 641, 1001, spp);
        ASSERT_TRUE(stream.convertToJpg(80));
        // Buffers released earlier, such as by the conversion above, could otherwise be handed to
        // fresh and spoil the reference.
        Kez::PageMemory::trimPool();
        CImg fresh;
        ASSERT_TRUE(CImgJpg::Decompress(stream, fresh));
        ASSERT_GE(fresh.info().tImageSize, std::uint64_t{1} << 20) << "a page the allocator recycles";
        // A byte the decoder failed to write could match one pattern by chance, but not both.
        // fresh stays alive, so its own buffer is never the one reused.
        for (std::uint8_t pattern : {0x5A, 0xFF}) {
            KezTest::leaveRecycledBuffers({fresh.info().tImageSize}, pattern);
            CImg again;
            ASSERT_TRUE(CImgJpg::Decompress(stream, again));
            EXPECT_EQ(allBytes(again), allBytes(fresh)) << "pattern " << int{pattern};
        }
    }
}
