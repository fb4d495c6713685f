/*
 * Builds small bitmaps in four pixel layouts and sends them through TIFF and JPEG and back. One
 * helper paints the sample, a second reads a pixel in any layout, and a third compares two bitmaps
 * through that reader, so a planar source can be checked against an interleaved result. TIFF must
 * return the exact pixels and JPEG may differ within a tolerance. Truncated or altered files and
 * shapes that cannot be allocated must give a null bitmap.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Platform/Bitmap.h"

using namespace Kez::Platform;

namespace {

// One pixel layout to test. Padding makes rows longer than the pixels need, which catches code
// that takes rows to be tightly packed: 45 interleaved RGB pixels need 135 bytes and get 140.
struct Kind {
    const char* name;
    int bits, samples;
    bool planar;
    std::size_t padding;  // bytes added to each row
};

const Kind kKinds[] = {
    {"black-and-white", 1, 1, false, 3},
    {"gray", 8, 1, false, 0},
    {"RGB interleaved", 8, 3, false, 5},
    {"RGB planar", 8, 3, true, 0},
};

// Smooth gradients with an edge, so that JPEG keeps them close; 1-bit
// pages get a checker of 8-pixel blocks.
std::unique_ptr<Bitmap> sample(const Kind& k, int width = 45, int height = 21) {
    // A planar row holds one sample per pixel, so its minimum is worked out with 1 sample instead
    // of 3.
    auto bitmap = Bitmap::make(width, height, k.bits, k.samples, k.planar,
                               Bitmap::minBytesPerRow(width, k.bits, k.planar ? 1 : k.samples) + k.padding);
    if (!bitmap) return nullptr;
    bitmap->setResolution(300, 200);
    for (int plane = 0; plane < bitmap->planes(); ++plane) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap->row(y, plane);
            if (k.bits == 1) {
                for (int x = 0; x < width; ++x) {
                    // The leftmost pixel is the top bit of its byte: x = 10 is bit 0x20 of byte 1.
                    // Bits are only ever set, so the other blocks stay as make() delivered them.
                    if (((x / 8) + (y / 8)) % 2 == 0) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                }
                continue;
            }
            int perRow = k.planar ? width : width * k.samples;
            // The largest value is 40 + 2 * 44 + 3 * 20 = 188, so nothing wraps at the default
            // size. Interleaved samples of one pixel are equal, while planes differ by 20, which
            // exposes swapped planes.
            for (int i = 0; i < perRow; ++i) row[i] = static_cast<std::uint8_t>(40 + 2 * (i / k.samples) + 3 * y + 20 * plane);
        }
    }
    return bitmap;
}

// The value of pixel x, sample s of row y, whatever the layout.
int pixel(const Bitmap& b, int x, int y, int s) {
    // Bits become 0 or 255 so that a black-and-white page can be compared with the gray one JPEG
    // returns.
    if (b.bitsPerSample() == 1) return (b.row(y)[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    if (b.isPlanar()) return b.row(y, s)[x];
    return b.row(y)[x * b.samplesPerPixel() + s];
}

// Keeps only the worst difference and reports it once, instead of one failure per pixel. Bit depth
// and layout are left out of the comparison on purpose; the callers check those themselves.
void expectSamePixels(const Bitmap& a, const Bitmap& b, int tolerance) {
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.samplesPerPixel(), b.samplesPerPixel());
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            for (int s = 0; s < a.samplesPerPixel(); ++s) worst = std::max(worst, std::abs(pixel(a, x, y, s) - pixel(b, x, y, s)));
        }
    }
    EXPECT_LE(worst, tolerance);
}

}  // namespace

TEST(BitmapTest, TiffGivesBackTheRowsWritten) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto bitmap = sample(k);
        ASSERT_TRUE(bitmap);
        std::optional<Bytes> tiff = bitmap->tiffRepresentation();
        ASSERT_TRUE(tiff);
        auto back = Bitmap::fromTiff(tiff->data(), tiff->size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bitsPerSample(), k.bits);
        EXPECT_EQ(back->isPlanar(), k.planar);
        EXPECT_EQ(back->xResolution(), 300);
        EXPECT_EQ(back->yResolution(), 200);
        expectSamePixels(*bitmap, *back, 0);
    }
}

TEST(BitmapTest, JpegGivesBackTheRowsWrittenWithinTheCodecsLoss) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto bitmap = sample(k);
        ASSERT_TRUE(bitmap);
        std::optional<Bytes> jpeg = bitmap->jpegRepresentation(95);
        ASSERT_TRUE(jpeg);
        auto back = Bitmap::fromJpeg(jpeg->data(), jpeg->size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bitsPerSample(), 8);  // black-and-white comes back gray, planar interleaved
        EXPECT_FALSE(back->isPlanar());
        EXPECT_EQ(back->xResolution(), 300);
        // Hard black-and-white edges ring more than the gradients.
        expectSamePixels(*bitmap, *back, k.bits == 1 ? 40 : 6);
    }
}

TEST(BitmapTest, DamagedFilesAndImpossibleShapesGiveNoBitmap) {
    auto bitmap = sample(kKinds[2]);
    Bytes tiff = *bitmap->tiffRepresentation();
    Bytes jpeg = *bitmap->jpegRepresentation();
    EXPECT_EQ(Bitmap::fromTiff(tiff.data(), tiff.size() / 2), nullptr);
    // Eight bytes are just the TIFF header, so the directory it points to is missing.
    EXPECT_EQ(Bitmap::fromTiff(tiff.data(), 8), nullptr);
    EXPECT_EQ(Bitmap::fromJpeg(jpeg.data(), jpeg.size() / 2), nullptr);
    EXPECT_EQ(Bitmap::fromJpeg(tiff.data(), tiff.size()), nullptr);
    EXPECT_EQ(Bitmap::fromTiff(nullptr, 0), nullptr);

    // A header claiming a side beyond any page.
    Bytes huge = tiff;
    const std::uint32_t side = 1u << 30;
    // Steps through the file after the 8-byte header looking for the width entry. A directory
    // entry has 12 bytes: tag at 0, type at 2, count at 4 and value at 8. The plain memcpy works
    // because the file is in the machine's own byte order.
    for (std::size_t i = 8; i + 12 <= huge.size(); i += 2) {
        std::uint16_t tag;
        std::memcpy(&tag, &huge[i], 2);
        if (tag != 256) continue;  // ImageWidth: made a LONG of 2^30
        const std::uint16_t longType = 4;
        std::memcpy(&huge[i + 2], &longType, 2);
        std::memcpy(&huge[i + 8], &side, 4);
    }
    EXPECT_EQ(Bitmap::fromTiff(huge.data(), huge.size()), nullptr);

    EXPECT_EQ(Bitmap::make(10, 10, 1, 3, false), nullptr);
    EXPECT_EQ(Bitmap::make(10, 10, 16, 1, false), nullptr);
    EXPECT_EQ(Bitmap::make(0, 10, 8, 1, false), nullptr);
    // One beyond the limit on a single side; the next check keeps both sides within it, so only
    // the total size can be the reason to refuse.
    EXPECT_EQ(Bitmap::make(Bitmap::kMaxSide + 1, 1, 8, 1, false), nullptr);
    EXPECT_EQ(Bitmap::make(Bitmap::kMaxSide, Bitmap::kMaxSide, 8, 3, true), nullptr);  // 48 GiB
    EXPECT_EQ(Bitmap::make(10, 10, 8, 3, false, 29), nullptr);  // row shorter than 30 bytes
}
