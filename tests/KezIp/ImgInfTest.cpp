/*
 * Checks CImageInfo, which couples an image descriptor with a pixel buffer, and the raw buffer
 * class CKezRaster. Three ways of building an image recur: from a geometry, which allocates an
 * owned buffer; around a caller's descriptor, which changes that descriptor in place and owns
 * nothing; and from another image or a descriptor value, which shares or copies the pixels. The
 * tests set bytes through the buffer or the pixel setters, run one operation, and read back both
 * the geometry fields and the bytes. Ownership decides much of the expected behaviour, such as
 * whether the buffer start may move and who releases it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Kez/PageMemory.h"
#include "KezIp/ImgInf.h"
#include "support/RawImage.h"

namespace {

// Fills every byte of the image's buffer with f(index).
template <typename F>
void fillBytes(CImageInfo& img, F f) {
    // ImageSize() includes the padding, so bytes after the width are filled as well.
    for (std::uint64_t i = 0; i < img.ImageSize(); ++i) img.GetBuffer()[i] = static_cast<std::uint8_t>(f(i));
}

}  // namespace

TEST(CImageInfo, ConstructorsPadLinesToFourBytesAndSizeByOrder) {
    struct Case {
        std::int64_t width, height, bps, spp;
        std::uint32_t order;
        std::int64_t sync;
        std::uint64_t size;
    };
    // Width 10 at 1 bit needs 2 bytes and gets 4, times 3 lines is 12. Five 16-bit pixels need 10
    // bytes and get 12, times 2 lines is 24.
    const Case cases[] = {
        {10, 3, 1, 1, 1, 4, 12},
        {33, 2, 8, 1, 1, 36, 72},
        {7, 5, 8, 3, 1, 8, 3 * 5 * 8},  // one sample plane per row, three rows a line
        {5, 2, 16, 1, 0, 12, 24},
    };
    for (const Case& c : cases) {
        CImageInfo img(c.width, c.height, c.bps, c.spp, c.order);
        ASSERT_NE(img.GetBuffer(), nullptr);
        EXPECT_EQ(img.Sync(), c.sync) << c.width;
        EXPECT_EQ(img.ImageSize(), c.size) << c.width;
        // The buffer comes from PageMemory and is exactly as large as the descriptor says.
        EXPECT_EQ(Kez::PageMemory::capacity(img.GetBuffer()), c.size);
        EXPECT_TRUE(img.OwnsInfo());
        EXPECT_TRUE(img.OwnsBuffer());
        EXPECT_EQ(img.GetInfo()->ulSize, 104u);
    }
    // A geometry that cannot describe a buffer gets none.
    CImageInfo bad(-4, 8, 2, 8, 1, 0);
    // Construction does not fail loudly: the buffer is simply null, so a caller has to test
    // GetBuffer().
    EXPECT_EQ(bad.GetBuffer(), nullptr);
    EXPECT_FALSE(bad.OwnsBuffer());
}

TEST(CImageInfo, WrappingCorrectsTheCallersSizeAndOwnsNothing) {
    std::vector<std::uint8_t> pixels(3 * 4 * 6, 0x11);
    tagKEZIMAGEINFO d = KezTest::wrap(pixels, 5, 4, 6, 8, 3, 1);
    // A wrong size is planted, and wrapping replaces it with samples times lines times line
    // length, 72.
    d.tImageSize = 7;
    {
        CImageInfo img(&d);
        EXPECT_EQ(d.tImageSize, 3u * 4 * 6);
        EXPECT_FALSE(img.OwnsInfo());
        EXPECT_FALSE(img.OwnsBuffer());
        // The wrapper works on the caller's own descriptor, so the new height and the size of 36
        // appear in d at once.
        img.SetHeight(2);  // setters change the caller's descriptor
        EXPECT_EQ(d.lHeight, 2);
        EXPECT_EQ(d.tImageSize, 3u * 2 * 6);
    }
    EXPECT_EQ(d.lpImage, pixels.data());  // the wrapper freed nothing

    // A deep copy by value: own buffer with the caller's bytes, position and
    // resolution not copied.
    d.lXpos = 9;
    // These values are set only so that the zeros read from the copy prove they were left behind.
    d.lXResolution = 300;
    // Passing the descriptor itself copies the pixels, while passing its address, as above, only
    // wraps them.
    CImageInfo copy(d);
    ASSERT_NE(copy.GetBuffer(), nullptr);
    EXPECT_NE(copy.GetBuffer(), pixels.data());
    EXPECT_EQ(copy.GetInfo()->lXpos, 0);
    EXPECT_EQ(copy.XResolution(), 0);
    EXPECT_EQ(std::memcmp(copy.GetBuffer(), pixels.data(), copy.ImageSize()), 0);

    // A shallow copy shares the buffer without owning it.
    copy.SetBlackIs(1);
    // The shared buffer belongs to copy, which is declared first and so outlives this image. The
    // polarity set just before travels with it.
    CImageInfo shallow(copy);
    EXPECT_EQ(shallow.GetBuffer(), copy.GetBuffer());
    EXPECT_FALSE(shallow.OwnsBuffer());
    EXPECT_TRUE(shallow.BlackIsOne());
}

TEST(CImageInfo, PixelAccessReadsMasksAndIgnoresOutsidePixels) {
    CImageInfo bin(10, 3, 1, 1, 1);
    bin.PSET2(2, 1, 1);
    EXPECT_EQ(bin.PGET2(2, 1), 0x20);
    EXPECT_EQ(bin.GetBuffer()[4], 0x20);
    EXPECT_EQ(bin.PGET2(-1, 1), 0);
    EXPECT_EQ(bin.PGET2(10, 1), 0);
    bin.PSET2(10, 1, 1);  // outside: the padding bit stays clear
    bin.PSET2(-1, 0, 1);
    EXPECT_EQ(bin.GetBuffer()[5], 0);
    bin.PSET2(2, 1, 0);
    EXPECT_EQ(bin.PGET2(2, 1), 0);

    CImageInfo word(4, 2, 16, 1, 0);
    word.PSET16(3, 1, 0xBEEF);
    EXPECT_EQ(word.PGET16(3, 1), 0xBEEF);
    EXPECT_EQ(word.PGET16(4, 1), 0);

    // PSET24 puts bits 0-7 first; VertLine puts bits 16-23 first.
    CImageInfo pix(3, 9, 2, 8, 3, 0);
    // Lines are 9 bytes and pixels 3, so pixel (1, 1) starts at byte 12.
    pix.PSET24(1, 1, 0x332211);
    EXPECT_EQ(pix.GetBuffer()[9 + 3], 0x11);
    EXPECT_EQ(pix.GetBuffer()[9 + 5], 0x33);
    CImageInfo planes(4, 2, 8, 3, 1);  // sync 4, line stride 12
    planes.PSET24(2, 1, 0x332211);
    EXPECT_EQ(planes.GetBuffer()[12 + 2], 0x11);
    EXPECT_EQ(planes.GetBuffer()[12 + 4 + 2], 0x22);
    EXPECT_EQ(planes.GetBuffer()[12 + 8 + 2], 0x33);
    planes.VertLine(1, 0, 5, 0x332211);  // cut at the bottom edge
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(planes.GetBuffer()[12 * y + 1], 0x33);
        EXPECT_EQ(planes.GetBuffer()[12 * y + 8 + 1], 0x11);
    }
    CImageInfo gray(4, 3, 8, 1, 0);
    // Only the low byte of the value is stored, so 0x1FF writes 0xFF. The line starts at y = 1 and
    // leaves row 0 alone.
    gray.VertLine(3, 1, 2, 0x1FF);
    EXPECT_EQ(gray.PGET8(3, 0), 0);
    EXPECT_EQ(gray.PGET8(3, 1), 0xFF);
    EXPECT_EQ(gray.PGET8(3, 2), 0xFF);
}

TEST(CImageInfo, LineColumnAndRectangleCopies) {
    CImageInfo gray(6, 4, 8, 1, 0);  // sync 8
    fillBytes(gray, [](std::uint64_t i) { return i; });
    std::uint8_t line[8] = {};
    // A full line length is copied, padding included, so the target needs Sync() bytes (8 here)
    // and not just the width of 6.
    gray.GetHLineData(line, 2);
    EXPECT_EQ(line[0], 16);
    EXPECT_EQ(line[7], 23);
    std::uint8_t column[4] = {};
    // One byte is taken from each line, so the target needs Height() bytes: 5, 13, 21 and 29.
    gray.GetVLineData(column, 5);
    EXPECT_EQ(column[0], 5);
    EXPECT_EQ(column[3], 29);
    // The target has room for all five requested rows. Only two exist, and the 0xEE at row 2 shows
    // that missing rows are not written.
    std::vector<std::uint8_t> rect(5 * 8, 0xEE);
    gray.GetRectData(rect.data(), Kez::tagRECT{1, 2, 3, 5}, 0);  // 3 x 5 from (1, 2): two rows lie inside
    EXPECT_EQ(rect[0], 17);
    EXPECT_EQ(rect[2], 19);
    EXPECT_EQ(rect[3], 0xEE);
    EXPECT_EQ(rect[8], 25);  // rows keep the image's stride
    EXPECT_EQ(rect[16], 0xEE);
    // A line outside the image copies nothing.
    std::uint8_t untouched[8] = {1};
    gray.GetHLineData(untouched, 4);
    EXPECT_EQ(untouched[0], 1);
}

TEST(CImageInfo, CutOffHRemovesRangesOfTwoOrMoreLines) {
    CImageInfo gray(4, 10, 8, 1, 0);
    // Each line carries its own number, so the tests below can tell which lines were removed.
    for (int y = 0; y < 10; ++y) std::memset(gray.GetPtr(0, y), y, 4);
    gray.CutOffH(5, 1);  // clamps to a single line: unchanged
    EXPECT_EQ(gray.Height(), 10);
    gray.CutOffH(5, 2);
    EXPECT_EQ(gray.Height(), 8);
    EXPECT_EQ(gray.ImageSize(), 32u);
    EXPECT_EQ(gray.PGET8(0, 4), 4);
    EXPECT_EQ(gray.PGET8(0, 5), 7);
    EXPECT_EQ(gray.PGET8(0, 7), 9);
    gray.CutOffH(6, 100);  // clamped to the last line
    EXPECT_EQ(gray.Height(), 6);
}

TEST(CImageInfo, ShiftAndCutOffVDropColumns) {
    CImageInfo gray(8, 2, 8, 1, 0);
    fillBytes(gray, [](std::uint64_t i) { return i; });
    gray.CutOffV(2, 3);
    EXPECT_EQ(gray.Width(), 3);
    EXPECT_EQ(gray.PGET8(0, 0), 2);
    EXPECT_EQ(gray.PGET8(2, 0), 4);
    EXPECT_EQ(gray.PGET8(0, 1), 10);
    gray.ShiftLeft(-2);  // refused: never moves past the buffer
    // Four columns are more than the three left, so the width does not change.
    gray.Shift(4);
    EXPECT_EQ(gray.Width(), 3);
    CImageInfo bin(16, 2, 1, 1, 0);
    bin.ShiftLeft(3);  // 1-bit images are not shifted
    EXPECT_EQ(bin.Width(), 16);
}

TEST(CImageInfo, PackingToBytesAndBackKeepsPixels) {
    CImageInfo gray(10, 3, 8, 1, 0);  // sync 12
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) gray.PSET8(x, y, static_cast<std::uint8_t>(10 * y + x));
    // Lines close up from 12 to 10 bytes, so the buffer reads 0 to 29 without a gap.
    gray.SetPack1(0);
    EXPECT_EQ(gray.Sync(), 10);
    EXPECT_EQ(gray.ImageSize(), 30u);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(gray.GetBuffer()[i], i);
    gray.SetPackN(4, 0);
    EXPECT_EQ(gray.Sync(), 12);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(gray.PGET8(x, y), 10 * y + x);
        EXPECT_EQ(gray.GetPtr(0, y)[10], 0);
        EXPECT_EQ(gray.GetPtr(0, y)[11], 0);
    }
    // Growing a caller's buffer past the size it describes is refused.
    std::vector<std::uint8_t> pixels(30, 1);
    tagKEZIMAGEINFO d = KezTest::wrap(pixels, 10, 3, 10, 8, 1, 0);
    CImageInfo wrapped(&d);
    // Lines of 12 bytes would need 36, but the descriptor covers only 30, so the line length stays
    // 10.
    wrapped.SetPackN(4, 0);
    EXPECT_EQ(d.lSync, 10);
    // Clearing the unused bytes of a line-order image.
    CImageInfo planes(3, 2, 8, 3, 1);
    fillBytes(planes, [](std::uint64_t) { return 7; });
    // Each sample row has one spare byte, at index 3 up to 23. Only the low byte of the fill value
    // is used, 0xFE.
    planes.CrearUnusedArea(0x1FE);
    EXPECT_EQ(planes.GetBuffer()[2], 7);
    EXPECT_EQ(planes.GetBuffer()[3], 0xFE);
    EXPECT_EQ(planes.GetBuffer()[23], 0xFE);
}

TEST(CImageInfo, PutImageClipsToTheTarget) {
    CImageInfo target(6, 4, 8, 1, 0);
    CImageInfo src(4, 3, 8, 1, 0);
    fillBytes(src, [](std::uint64_t i) { return i + 1; });
    target.PutImage(-1, 2, src);  // source columns 1..3 and rows 0..1 land at (0..2, 2..3)
    // Source pixel (x, y) holds 4y + x + 1, so column 1 of its first row gives 2 and column 3
    // gives 4.
    EXPECT_EQ(target.PGET8(0, 2), 2);
    EXPECT_EQ(target.PGET8(2, 2), 4);
    EXPECT_EQ(target.PGET8(3, 2), 0);
    EXPECT_EQ(target.PGET8(0, 3), src.PGET8(1, 1));
    EXPECT_EQ(target.PGET8(0, 1), 0);

    CImageInfo other(4, 3, 16, 1, 0);
    // A full copy is kept so that a refused call can be shown to change no pixel at all.
    std::unique_ptr<CImageInfo> snapshot(target.CreateCopy());
    target.PutImage(0, 0, other);  // another depth: nothing
    EXPECT_TRUE(*snapshot == target);
    target.PutImage(7, 0, src);  // origin beyond the target: nothing
    EXPECT_TRUE(*snapshot == target);

    CImageInfo bin(12, 2, 1, 1, 0);
    CImageInfo ones(10, 2, 1, 1, 0);
    fillBytes(ones, [](std::uint64_t) { return 0xFF; });
    bin.PutImage(3, 0, ones);  // 1-bit images are placed at x = 0 only
    EXPECT_EQ(bin.GetBuffer()[0], 0);
    // The low bits are set beforehand so that overwriting them would show: 0xC0 from the source
    // joined with 0x0F gives 0xCF.
    bin.GetBuffer()[1] = 0x0F;
    bin.PutImage(0, 0, ones);
    EXPECT_EQ(bin.GetBuffer()[0], 0xFF);
    EXPECT_EQ(bin.GetBuffer()[1], 0xCF);  // two bits copied, the rest kept

    CImageInfo planeTarget(3, 2, 8, 3, 1);
    CImageInfo planeSrc(2, 1, 8, 3, 1);
    // The source's sample rows start at 0x10, 0x14 and 0x18. Placed at x = 1, its second pixel in
    // the middle row, 0x15, lands at offset 4 + 2.
    fillBytes(planeSrc, [](std::uint64_t i) { return 0x10 + i; });
    planeTarget.PutImage(1, 1, planeSrc);
    EXPECT_EQ(planeTarget.GetPtr(0, 1)[1], 0x10);
    EXPECT_EQ(planeTarget.GetPtr(0, 1)[4 + 2], 0x15);
    EXPECT_EQ(planeTarget.GetPtr(0, 1)[8 + 1], 0x18);
}

TEST(CImageInfo, ComparisonIgnoresBitsAfterTheWidth) {
    CImageInfo a(10, 2, 1, 1, 0), b(10, 2, 1, 1, 0);
    // Only the top two bits of this byte belong to the 10 pixels. Both are set in 0xC0 and 0xFF,
    // while 0x80 below clears one of them.
    a.GetBuffer()[1] = 0xC0;
    b.GetBuffer()[1] = 0xFF;
    b.GetBuffer()[3] = 0xAA;
    EXPECT_TRUE(a == b);
    b.GetBuffer()[1] = 0x80;
    EXPECT_TRUE(a != b);
    // The same width and height with another depth is never equal.
    CImageInfo c(10, 2, 8, 1, 0);
    EXPECT_FALSE(a == c);
}

TEST(CImageInfo, CopiesAreOwnedAndZeroOrEqual) {
    CImageInfo img(5, 3, 8, 1, 0);
    img.SetResolution(300, 200);
    fillBytes(img, [](std::uint64_t i) { return 3 * i; });
    // Both calls hand a new image to the caller, so each goes straight into an owning pointer.
    std::unique_ptr<CImageInfo> same(img.CreateSameSize());
    std::unique_ptr<CImageInfo> copy(img.CreateCopy());
    ASSERT_TRUE(same && copy);
    EXPECT_EQ(same->Sync(), img.Sync());
    EXPECT_EQ(same->XResolution(), 0);
    // The source holds 21 at this byte, so 0 shows that only the geometry was taken over.
    EXPECT_EQ(same->GetBuffer()[7], 0);
    EXPECT_TRUE(*copy == img);
    EXPECT_NE(copy->GetBuffer(), img.GetBuffer());
}

TEST(CImageInfo, ResolutionAndDepthSetters) {
    CImageInfo img(8, 2, 8, 1, 0);
    img.SetResolution(200, 150);
    // A zero leaves that axis as it was, so Y stays at 150.
    img.SetResolution(300, 0);
    EXPECT_EQ(img.XResolution(), 300);
    EXPECT_EQ(img.YResolution(), 150);
    // The line length scales with the depth: 8 bytes * 16 / 8 = 16, and two lines make 32.
    img.SetBps(16);
    EXPECT_EQ(img.Sync(), 16);
    EXPECT_EQ(img.ImageSize(), 32u);
    CImageInfo zero(8, 8, 2, 0, 1, 0);
    zero.SetBps(8);  // no depth to scale from: the line length stays
    EXPECT_EQ(zero.Bps(), 8);
    EXPECT_EQ(zero.Sync(), 8);
}

TEST(CImageInfo, SetPtrAndTrimMoveOnlyAWrappingView) {
    CImageInfo owner(100, 100, 8, 1, 0);
    std::uint8_t* start = owner.GetBuffer();
    // An owning image refuses a new start and returns null, keeping the buffer it has to release.
    EXPECT_EQ(owner.SetPtr(nullptr), nullptr);
    EXPECT_EQ(owner.GetBuffer(), start);
    // Half of each side remains, but the start of an owned buffer stays where it was.
    owner.Trim(0.5);
    EXPECT_EQ(owner.Width(), 50);
    EXPECT_EQ(owner.Height(), 50);
    EXPECT_EQ(owner.GetBuffer(), start);

    std::vector<std::uint8_t> pixels(100 * 100);
    tagKEZIMAGEINFO d = KezTest::wrap(pixels, 100, 100, 100, 8, 1, 0);
    CImageInfo view(&d);
    // A view may move: the centred half starts 25 lines down and 25 columns in.
    view.Trim(0.5);
    EXPECT_EQ(d.lWidth, 50);
    EXPECT_EQ(d.lHeight, 50);
    EXPECT_EQ(d.lpImage, pixels.data() + 25 * 100 + 25);

    // A one-line view that moves right must not claim bytes past the buffer.
    std::vector<std::uint8_t> line(100, 5);
    tagKEZIMAGEINFO l = KezTest::wrap(line, 100, 1, 100, 8, 1, 0);
    CImageInfo lineView(&l);
    // The start moves by 25 bytes while the line length stays 100, so the size is cut to the 75
    // bytes left.
    lineView.Trim(0.5);
    EXPECT_EQ(l.lpImage, line.data() + 25);
    EXPECT_EQ(l.tImageSize, 75u);
    // The inversion turns 5 into 0xFA up to byte 99, the last one of the buffer.
    lineView.Reverse();
    EXPECT_EQ(line[99], 0xFA);

    // A rectangle outside the image is refused.
    lineView.Trim(Kez::tagRECT{10, 0, 80, 1});
    EXPECT_EQ(l.lWidth, 50);
}

TEST(CImageInfo, PolarityInvertsOnlyOnChange) {
    CImageInfo img(4, 1, 8, 1, 0);
    img.GetBuffer()[0] = 0x0F;
    // A new image starts with black as 0, so this first call inverts the bytes. The repeated call
    // finds the polarity already set and leaves them alone.
    EXPECT_EQ(img.SetBlackIs(1), 1);
    EXPECT_EQ(img.GetBuffer()[0], 0xF0);
    EXPECT_EQ(img.SetBlackIs(1), 1);
    EXPECT_EQ(img.GetBuffer()[0], 0xF0);
    EXPECT_EQ(img.SetWhiteIs(1), 1);  // black is no longer one
    EXPECT_EQ(img.GetBuffer()[0], 0x0F);
    EXPECT_FALSE(img.BlackIsOne());
}

TEST(CImageInfo, RectangleSumsAndAverages) {
    CImageInfo img(4, 3, 8, 1, 0);
    img.PSET8(2, 1, 2);
    img.PSET8(3, 1, 3);
    std::uint32_t count = 0;
    // Nine columns are asked for from x = 2, but only two exist, so 2 + 3 = 5 is summed over 2
    // bytes.
    EXPECT_EQ(img.RectSum(Kez::tagRECT{2, 1, 9, 1}, &count), 5u);  // cut at the right edge
    EXPECT_EQ(count, 2u);
    // The mean of 2 and 3 is rounded up from 2.5.
    EXPECT_EQ(img.RectAve(Kez::tagRECT{2, 1, 2, 1}), 3);
    EXPECT_EQ(img.RectAve(Kez::tagRECT{2, 1, 0, 1}), 0);  // no byte covered
    EXPECT_EQ(img.RectAve(Kez::tagRECT{4, 0, 1, 1}), 0);  // origin outside
}

TEST(CImageInfo, OwnershipMovesOnlyByDetach) {
    auto* img = new CImageInfo(8, 8, 8, 1, 0);
    // Detaching passes the duty to release the buffer to the caller, so a second call has nothing
    // to give and returns null.
    void* buffer = img->DetachImageBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(img->OwnsBuffer());
    EXPECT_EQ(img->DetachImageBuffer(), nullptr);
    delete img;  // leaves the detached buffer alone
    // Writing the last of the 64 bytes after the delete shows that the memory is still allocated.
    static_cast<std::uint8_t*>(buffer)[63] = 1;
    Kez::PageMemory::release(buffer);

    // Re-initialising releases the buffer held before (a leak otherwise).
    CImageInfo re(4, 4, 8, 1, 0);
    re.Init(16, 16, 2, 8, 1, 0);
    EXPECT_EQ(re.ImageSize(), 32u);
    EXPECT_TRUE(re.OwnsBuffer());
    std::vector<std::uint8_t> caller(8);
    // A buffer passed in with its size is used as it is and stays the caller's.
    re.Init(8, 8, 1, 8, 1, 0, caller.data(), caller.size());
    EXPECT_FALSE(re.OwnsBuffer());
    EXPECT_EQ(re.GetBuffer(), caller.data());

    // A buffer of the other allocation kind is never freed by the image.
    std::vector<std::uint8_t> foreign(16);
    { CImageInfo marked(4, 4, 4, 8, 1, 0, foreign.data(), foreign.size(), 1, 1); }
    CImageInfo forget(4, 4, 8, 1, 0);
    // The buffer is taken out first, because Init() without arguments drops the descriptor; the
    // test then releases it itself.
    void* kept = forget.DetachImageBuffer();
    forget.Init();
    EXPECT_EQ(forget.GetInfo(), nullptr);
    Kez::PageMemory::release(kept);
}

TEST(CKezRaster, SizeZeroKeepsTheBuffer) {
    CKezRaster raster;
    EXPECT_FALSE(raster.SetSize(0));
    ASSERT_TRUE(raster.SetSize(16));
    std::uint8_t* buffer = raster.GetPtr();
    // Size zero is refused and frees nothing; Clear() is the call that empties the raster.
    EXPECT_FALSE(raster.SetSize(0));
    EXPECT_EQ(raster.GetPtr(), buffer);
    EXPECT_EQ(raster.GetSize(), 16u);
    raster.Clear();
    EXPECT_EQ(raster.GetPtr(), nullptr);
    EXPECT_EQ(raster.GetSize(), 0u);
}
