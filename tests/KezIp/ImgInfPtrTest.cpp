/*
 * Checks the image holder CImageInfoPtr together with the free functions for bit ranges, clipped
 * copies and comparisons. Most tests follow one path: build an image of known geometry, fill it
 * with seeded or index-derived bytes, run the operation, then compare with a copy taken beforehand
 * or with bytes worked out by hand. The turn tests read source and target through one sampling
 * helper, so a single loop serves 1-bit, gray and both colour layouts. The clip tests wrap vectors
 * that the test owns, and some steps depend on order because a later call uses the descriptor an
 * earlier one changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/ImgInfPtr.h"
#include "support/RawImage.h"

namespace {

// Padding gets random bits too, so a turn that carried padding into the picture would fail. The
// fixed seed repeats the same bytes on every run.
void randomFill(CImageInfo& img, unsigned seed) {
    std::mt19937 rng(seed);
    for (std::uint64_t i = 0; i < img.ImageSize(); ++i) img.GetBuffer()[i] = static_cast<std::uint8_t>(rng());
}

// The sample s of pixel (x, y), whatever the layout.
int sample(const CImageInfo& img, std::int64_t x, std::int64_t y, int s) {
    // PGET2 returns the masked bit, such as 0x20 for x = 2, so it is reduced to 0 or 1 before
    // comparison.
    if (img.Bps() == 1) return img.PGET2(x, y) != 0;
    if (img.Spp() == 1) return img.PGET8(x, y);
    // Order 0 keeps a pixel's samples side by side, so s is a byte offset. Otherwise each sample
    // has its own row of Sync() bytes, and s steps over whole rows.
    if (img.RGBOrder() == 0) return img.GetPtr(x, y)[s];
    return img.GetPtr(x, y)[s * img.Sync()];
}

}  // namespace

TEST(CImageInfoPtr, OneBitRightTurnOfThirteenByFive) {
    CImageInfoPtr p;
    // The second argument is the line length: 13 one-bit pixels need 2 bytes, padded to 4.
    ASSERT_TRUE(p.CreateImage(13, 4, 5, 1, 1, 300, 200));
    randomFill(*p.Get(), 1);
    // The copy must come before the turn, which replaces the pixels held by p.
    std::unique_ptr<CImageInfo> before(p->CreateCopy());
    ASSERT_TRUE(p.Rotate90R());
    EXPECT_EQ(p.Width(), 5);
    EXPECT_EQ(p.Height(), 13);
    EXPECT_EQ(p.Sync(), 4);
    EXPECT_EQ(p->ImageSize(), 13u * 4);
    // The turn swaps width and height but not the two resolutions.
    EXPECT_EQ(p.XResolution(), 300);
    EXPECT_EQ(p.YResolution(), 200);
    for (int y = 0; y < 13; ++y) {
        // A right turn makes the bottom line the first column: target (0, 0) reads source (0, 4),
        // and target (4, 0) reads (0, 0).
        for (int x = 0; x < 5; ++x) ASSERT_EQ(p->PGET2(x, y) != 0, before->PGET2(y, 4 - x) != 0) << x << "," << y;
        // Five pixels fill the top five bits of the first byte, and 0x07 selects the three left
        // over.
        EXPECT_EQ(p.GetPtr()[y * 4] & 0x07, 0) << "bits after the width stay clear";
        EXPECT_EQ(p.GetPtr()[y * 4 + 1], 0);
    }
}

TEST(CImageInfoPtr, QuarterTurnsMapEveryLayout) {
    struct Case {
        std::int64_t width, height, bps, spp;
        std::uint32_t order;
    };
    const Case cases[] = {
        {13, 5, 1, 1, 1}, {37, 21, 1, 1, 1}, {64, 9, 1, 1, 1}, {13, 7, 8, 1, 1},
        {40, 33, 8, 1, 1}, {11, 6, 8, 3, 0}, {9, 5, 8, 3, 1}, {70, 67, 8, 3, 0},
    };
    for (const Case& c : cases) {
        for (bool right : {true, false}) {
            CImageInfoPtr p;
            // In line order a line length covers one sample row, so width 9 gives 12. In pixel
            // order it covers all samples: width 11 takes 33 bytes, padded to 36.
            const std::int64_t sync = c.order == 1 ? KezPaddedSync(c.width, c.bps)
                                                   : KezPaddedSync(c.width, c.bps * c.spp);
            p.Attach(new CImageInfo(c.width, sync, c.height, c.bps, c.spp, c.order));
            // The seed comes from the geometry (13 by 5 gives 96), so both directions of a case
            // turn the same picture.
            randomFill(*p.Get(), static_cast<unsigned>(c.width * 7 + c.height));
            std::unique_ptr<CImageInfo> src(p->CreateCopy());
            ASSERT_TRUE(right ? p.Rotate90R() : p.Rotate90L());
            const std::int64_t W = c.width, H = c.height;
            EXPECT_EQ(p.Width(), H);
            EXPECT_EQ(p.Spp(), c.spp);
            EXPECT_EQ(p->RGBOrder(), c.spp == 3 ? c.order : 1u);
            // 8-bit images keep the allocation's height, rounded up to 8.
            EXPECT_EQ(p.Height(), c.bps == 1 ? W : (W + 7) / 8 * 8);
            // The loops walk the turned image, which has W lines of H pixels.
            for (std::int64_t y = 0; y < W; ++y)
                for (std::int64_t x = 0; x < H; ++x)
                    for (int s = 0; s < c.spp; ++s) {
                        // For 13 by 5, target (0, 0) reads source (0, 4) after a right turn and
                        // (12, 0) after a left one.
                        const int want = right ? sample(*src, y, H - 1 - x, s) : sample(*src, W - 1 - y, x, s);
                        ASSERT_EQ(sample(*p.Get(), x, y, s), want)
                            << c.width << "x" << c.height << " bps " << c.bps << (right ? " R " : " L ") << x << ","
                            << y;
                    }
            for (std::int64_t y = W; y < p.Height(); ++y)
                for (std::int64_t x = 0; x < H; ++x) ASSERT_EQ(sample(*p.Get(), x, y, 0), 0);
            // The source is not changed by a turn (the pointer gave it up).
        }
    }
}

TEST(CImageInfoPtr, UnsupportedLayoutsAreRefusedAndKept) {
    CImageInfoPtr p;
    // One 16-bit sample is a layout the turns do not handle. Four such pixels take the 8 bytes
    // given as line length.
    ASSERT_TRUE(p.CreateImage(4, 8, 3, 16, 1, 0, 0));
    CImageInfo* held = p.Get();
    EXPECT_FALSE(p.Rotate90R());
    EXPECT_EQ(p.Get(), held);
    // A pointer holding no image reports failure in the same way.
    CImageInfoPtr empty;
    EXPECT_FALSE(empty.Rotate90L());
}

TEST(CImageInfoPtr, CreateCopyAndExternalImages) {
    CImageInfoPtr colour;
    ASSERT_TRUE(colour.CreateImage(4, 12, 2, 8, 3, 300, 0));
    // Three samples give pixel order, while the single-sample image below gets order 1.
    EXPECT_EQ(colour->RGBOrder(), 0u);
    EXPECT_EQ(colour->ImageSize(), 24u);
    CImageInfoPtr gray;
    ASSERT_TRUE(gray.CreateImage(4, 4, 2, 8, 1, 300, 300));
    EXPECT_EQ(gray->RGBOrder(), 1u);
    EXPECT_FALSE(gray.CreateImage(-1, 4, 2, 8, 1, 0, 0));  // refused: the held image stays

    gray.GetPtr()[5] = 9;
    CImageInfoPtr copy;
    ASSERT_TRUE(CopyCImageInfo(copy, gray));
    EXPECT_EQ(copy.GetPtr()[5], 9);
    // The target already holds the copy with the 9, so reading 0 afterwards shows that its pixels
    // were replaced and not kept.
    ASSERT_TRUE(SameSizeCImageInfo(copy, gray));
    EXPECT_EQ(copy.GetPtr()[5], 0);

    std::vector<std::uint8_t> pixels(8, 0x0F);
    tagKEZIMAGEINFO d = KezTest::wrap(pixels, 4, 2, 4, 8, 1, 0);
    {
        // The inner scope destroys the pointer before the checks below, which show that the
        // inversion reached the caller's bytes and that the descriptor still points at them.
        CImageInfoPtr ext;
        ASSERT_TRUE(ext.SetExternalImage(d));
        EXPECT_TRUE(ext.ReverseColor());
    }
    EXPECT_EQ(pixels[7], 0xF0);
    EXPECT_EQ(d.lpImage, pixels.data());
}

TEST(CImageInfoPtr, CompareImagesFormatThenLines) {
    CImageInfoPtr a, b;
    ASSERT_TRUE(a.CreateImage(10, 4, 2, 1, 1, 300, 300));
    ASSERT_TRUE(b.CreateImage(10, 4, 2, 1, 1, 300, 300));
    // Ten pixels use only the top two bits of the second byte: 0x40 and 0x7F both start with 01.
    a.GetPtr()[1] = 0x40;
    b.GetPtr()[1] = 0x7F;  // differs only in the 6 bits after the width
    EXPECT_EQ(CompareImages(a, b), 0);
    // Now 01 stands against 00, so a is the larger, and swapping the arguments flips the sign.
    b.GetPtr()[1] = 0x00;
    EXPECT_EQ(CompareImages(a, b), 1);
    EXPECT_EQ(CompareImages(b, a), -1);
    b.GetPtr()[1] = 0x40;
    // The pixels match again, so only the resolution can decide: 300 against 200 gives 1.
    b->SetResolution(200, 0);
    EXPECT_EQ(CompareImages(a, b), 1);
}

TEST(BitHelpers, SetAndCopyBitRanges) {
    std::uint8_t one[2] = {0, 0};
    // The arguments are first bit, value and count, with bit 0 the highest of the first byte: bits
    // 2 to 4 give 0x38.
    BitSet(one, 2, 1, 3);
    EXPECT_EQ(one[0], 0x38);
    EXPECT_EQ(one[1], 0);
    std::uint8_t run[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BitSet(run, 5, 0, 20);  // bits 5 .. 24
    // Byte 0 keeps its top five bits, bytes 1 and 2 are cleared whole, and byte 3 loses only its
    // highest bit.
    EXPECT_EQ(run[0], 0xF8);
    EXPECT_EQ(run[1], 0x00);
    EXPECT_EQ(run[2], 0x00);
    EXPECT_EQ(run[3], 0x7F);
    EXPECT_EQ(GetBit(run, 25), 1);
    PutBit(run, 25, 0);
    EXPECT_EQ(run[3], 0x3F);

    // Unaligned copies against a bit-by-bit reference.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        std::uint8_t src[3 * 6], dst[3 * 7], want[3 * 7];
        for (auto& b : src) b = static_cast<std::uint8_t>(rng());
        for (auto& b : dst) b = static_cast<std::uint8_t>(rng());
        // The reference starts from the same random target, so the final comparison also proves
        // that bits outside the range are kept.
        std::memcpy(want, dst, sizeof dst);
        // The largest start, 15, plus the longest run, 30, ends within 45 bits and so fits the
        // 48-bit source line.
        const std::int64_t srcBit = rng() % 16, dstBit = rng() % 16, n = 1 + rng() % 30;
        for (int line = 0; line < 3; ++line)
            for (std::int64_t i = 0; i < n; ++i)
                PutBit(want + 7 * line, dstBit + i, GetBit(src + 6 * line, srcBit + i));
        BitStepCopy(dst, dstBit, src, srcBit, n, 3, 7, 6);
        ASSERT_EQ(std::memcmp(dst, want, sizeof dst), 0) << srcBit << " " << dstBit << " " << n;
    }
}

TEST(BitHelpers, MirrorAndShiftRows) {
    std::uint8_t rows[4] = {0x80, 0x03, 0x01, 0xF0};
    // Each two-byte row is reversed as one 16-bit string: 0x80 0x03 becomes 0xC0 0x01.
    MemBitStepSwitch(rows, 4, 2);
    EXPECT_EQ(rows[0], 0xC0);
    EXPECT_EQ(rows[1], 0x01);
    EXPECT_EQ(rows[2], 0x0F);
    EXPECT_EQ(rows[3], 0x80);
    std::uint8_t shift[6] = {0x01, 0x23, 0x45, 0xFF, 0x00, 0x81};
    // Each three-byte row moves left by 12 bits with zeros coming in: 01 23 45 becomes 34 50 00,
    // and nothing is carried over from the next row.
    MemBitStepShift(shift, 12, 3, 2);
    EXPECT_EQ(shift[0], 0x34);
    EXPECT_EQ(shift[1], 0x50);
    EXPECT_EQ(shift[2], 0x00);
    EXPECT_EQ(shift[3], 0x08);
    EXPECT_EQ(shift[4], 0x10);
    EXPECT_EQ(shift[5], 0x00);
    std::uint8_t block[6] = {1, 2, 3, 4, 5, 6}, target[9] = {};
    // Three lines of 2 bytes go from a stride of 2 to a stride of 3, and the gap byte at index 2
    // stays 0.
    MemStepCopy(target, block, 2, 3, 3, 2);
    EXPECT_EQ(target[3], 3);
    EXPECT_EQ(target[7], 6);
    EXPECT_EQ(target[2], 0);
}

TEST(ClipView, CopiesClampedRectangles) {
    std::vector<std::uint8_t> srcPixels(6 * 4), dstPixels(5 * 3, 0xEE);
    for (std::size_t i = 0; i < srcPixels.size(); ++i) srcPixels[i] = static_cast<std::uint8_t>(i);
    tagKEZIMAGEINFO src = KezTest::wrap(srcPixels, 6, 4, 6, 8, 1, 0);
    tagKEZIMAGEINFO dst = KezTest::wrap(dstPixels, 5, 3, 5, 8, 1, 0);
    // A stale error code is planted to show that a successful call resets it.
    IpSetLastError(7);
    // After the record size come target origin (3, 1), source origin (1, 2) and a 10 by 10 size.
    // The target leaves 5 - 3 = 2 columns, and both images leave 2 lines.
    tagCLIPVIEWINFO clip{56, 3, 1, 1, 2, 10, 10};
    EXPECT_EQ(ClipView(&dst, &src, &clip), 1);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(clip.lWidth, 2);   // cut by the destination
    EXPECT_EQ(clip.lHeight, 2);  // cut by both
    // Source pixel (1, 2) holds 6 * 2 + 1 = 13.
    EXPECT_EQ(dstPixels[5 + 3], 13);
    EXPECT_EQ(dstPixels[5 + 4], 14);
    EXPECT_EQ(dstPixels[10 + 3], 19);
    EXPECT_EQ(dstPixels[5 + 2], 0xEE);

    struct Refused {
        tagCLIPVIEWINFO clip;
        const char* why;
    };
    const Refused refused[] = {
        {{56, 0, 0, 7, 0, 2, 2}, "source origin right of the source"},
        {{56, 0, 0, 0, 5, 2, 2}, "source origin below the source"},
        {{56, -1, 0, 0, 0, 2, 2}, "negative destination origin"},
        {{56, 0, 0, -2, 0, 2, 2}, "negative source origin"},
        {{56, 6, 0, 0, 0, 2, 2}, "destination origin outside"},
        {{56, 0, 0, 0, 0, -2, 2}, "negative width"},
    };
    const std::vector<std::uint8_t> kept = dstPixels;
    for (const Refused& r : refused) {
        // ClipView writes the clamped size back into the record, so each call gets its own copy.
        tagCLIPVIEWINFO c = r.clip;
        EXPECT_EQ(ClipView(&dst, &src, &c), 0) << r.why;
        EXPECT_EQ(dstPixels, kept) << r.why;
    }
    // An origin equal to the width is accepted, one further is refused: source x = 6 passes here,
    // while 7 failed above.
    tagCLIPVIEWINFO none{56, 5, 0, 6, 0, 3, 3};  // origins on the far edges: nothing to copy
    EXPECT_EQ(ClipView(&dst, &src, &none), 1);
    EXPECT_EQ(none.lWidth, 0);
    EXPECT_EQ(dstPixels, kept);

    std::vector<std::uint8_t> bits(8);
    tagKEZIMAGEINFO binary = KezTest::wrap(bits, 16, 4, 2, 1, 1, 0);
    tagCLIPVIEWINFO any{56, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(ClipView(&dst, &binary, &any), 0);  // 1-bit into 8-bit
}

TEST(ClipView, OneBitAndColourCopies) {
    std::vector<std::uint8_t> srcBits = {0xFF, 0xFF, 0x0A, 0x50}, dstBits(4, 0);
    tagKEZIMAGEINFO src = KezTest::wrap(srcBits, 16, 2, 2, 1, 1, 0);
    tagKEZIMAGEINFO dst = KezTest::wrap(dstBits, 16, 2, 2, 1, 1, 0);
    tagCLIPVIEWINFO clip{56, 3, 0, 4, 0, 8, 2};
    EXPECT_EQ(ClipView(&dst, &src, &clip), 1);
    EXPECT_EQ(dstBits[0], 0x1F);  // bits 4..11 of the source land at 3..10
    EXPECT_EQ(dstBits[1], 0xE0);
    EXPECT_EQ(dstBits[2], 0x14);
    EXPECT_EQ(dstBits[3], 0xA0);

    std::vector<std::uint8_t> rgb(3 * 3 * 2), out(3 * 2 * 2, 0);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i + 1);
    tagKEZIMAGEINFO colour = KezTest::wrap(rgb, 3, 2, 9, 8, 3, 0);
    tagKEZIMAGEINFO target = KezTest::wrap(out, 2, 2, 6, 8, 3, 0);
    // The request shrinks to 2 by 1 pixels, as only one source line remains below y = 1; the
    // second target line stays 0.
    tagCLIPVIEWINFO c{56, 0, 0, 1, 1, 5, 5};
    EXPECT_EQ(ClipView(&target, &colour, &c), 1);
    EXPECT_EQ(out[0], 13);  // pixel (1, 1) of the source
    EXPECT_EQ(out[5], 18);
    EXPECT_EQ(out[6], 0);
}

TEST(ClipView, OwnBufferCutsAndPacks) {
    std::vector<std::uint8_t> pixels(10 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    tagKEZIMAGEINFO img = KezTest::wrap(pixels, 10, 4, 10, 8, 1, 0);
    tagCLIPVIEWINFO clip{56, 0, 0, 2, 1, 5, 9};
    // Success is 0 here, whereas ClipView returns 1. The cut moves to the front of the same
    // buffer, with lines of 5 pixels padded to 8 bytes.
    EXPECT_EQ(ClipViewOwnBuffer(&img, &clip), 0);
    EXPECT_EQ(clip.lHeight, 3);
    EXPECT_EQ(img.lWidth, 5);
    EXPECT_EQ(img.lSync, 8);
    EXPECT_EQ(img.lHeight, 3);
    EXPECT_EQ(img.tImageSize, 24u);
    EXPECT_EQ(pixels[0], 12);
    EXPECT_EQ(pixels[8], 22);
    EXPECT_EQ(pixels[16], 32);

    // The cut always lands at the buffer's start, so a target origin other than 0 is refused.
    tagCLIPVIEWINFO moved{56, 1, 0, 0, 0, 2, 2};
    EXPECT_EQ(ClipViewOwnBuffer(&img, &moved), -1);
    std::vector<std::uint8_t> planes(3 * 4 * 2);
    tagKEZIMAGEINFO lineOrder = KezTest::wrap(planes, 4, 2, 4, 8, 3, 1);
    tagCLIPVIEWINFO any{56, 0, 0, 0, 0, 2, 2};
    EXPECT_EQ(ClipViewOwnBuffer(&lineOrder, &any), -1);
    // The image is only 5 wide after the first cut, so x = 6 now lies outside.
    tagCLIPVIEWINFO outside{56, 0, 0, 6, 0, 2, 2};
    EXPECT_EQ(ClipViewOwnBuffer(&img, &outside), -1);
}

TEST(ImgInfPtr, MemBitCmpComparesWholeBytesThenTheLeadingBits) {
    struct Case {
        std::vector<std::uint8_t> a, b;
        std::int64_t bits;
        int sign;
    } cases[] = {
        {{0x12, 0x34}, {0x12, 0x34}, 16, 0},
        {{0x12, 0x34}, {0x12, 0x35}, 16, -1},
        {{0x13, 0x34}, {0x12, 0x34}, 16, 1},
        // Only the leading 3 bits of the second byte count: 0x3F and 0x20
        // share 001.
        {{0x12, 0x3F}, {0x12, 0x20}, 11, 0},
        {{0x12, 0x40}, {0x12, 0x3F}, 11, 1},
        {{0x12, 0x1F}, {0x12, 0x20}, 11, -1},
        {{0xFF}, {0x00}, 0, 0},
    };
    for (const Case& c : cases) {
        const int r = MemBitCmp(c.a.data(), c.b.data(), c.bits);
        // Only the sign is compared here, because the table does not fix the size of a whole-byte
        // difference.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "bits " << c.bits;
    }
    // The leading-bits answer is exactly 1 or -1.
    const std::uint8_t p[] = {0x80}, q[] = {0x00};
    EXPECT_EQ(MemBitCmp(p, q, 1), 1);
    EXPECT_EQ(MemBitCmp(q, p, 1), -1);
}
