/*
 * Checks the image container and the strip list built on it, using small buffers whose bytes and
 * sizes can be worked out by hand. Images are mostly made by filled(), changed through the
 * container's own calls, then read back through info() for the descriptor and pixels() for the
 * bytes. Buffer ownership is the common thread: copies must have a new lpImage, while attaching or
 * pushing into a list moves the buffer and leaves the source null. Some tests write into the
 * descriptor directly to reach states that the create calls would not produce. The last tests
 * cover the global logger and the last-error value, which are shared by the process and so are put
 * back at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kez/Img.h"
#include "Kez/KezLogger.h"
#include "Kez/KezResult.h"
#include "support/ImageFixture.h"
#include "support/RawImage.h"
#include "support/TempRoots.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgList;
using KezTest::pixels;

namespace {

// Compares the raw bytes of the whole descriptor, so a leftover ulSize of 104 or a stale lpImage
// fails as surely as a leftover width.
bool allZero(const tagIMAGEINFO& d) {
    tagIMAGEINFO zero{};
    return std::memcmp(&d, &zero, sizeof d) == 0;
}

// An 8-bit gray image whose every byte holds `value`.
CImg filled(std::int64_t width, std::int64_t height, std::int64_t sync, std::uint8_t value) {
    CImg img;
    // This overload takes the line length from the caller instead of computing it. EXPECT is used
    // because a gtest ASSERT returns void and cannot stand in a function that returns a value.
    EXPECT_TRUE(img.createImg(width, height, sync, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    std::memset(pixels(img), value, img.info().tImageSize);
    return img;
}

}  // namespace

TEST(CImg, CreateComputesLineLengthAndSizeByOrder) {
    struct Case {
        std::int64_t width, height, bps, spp;
        std::uint64_t order;
        std::int64_t sync;
        std::uint64_t size;
    };
    // Line length is the bits of a line rounded up to whole bytes: 9 pixels of 4 bits are 36 bits,
    // so 5 bytes. In pixel order a line holds all samples, 10 * 3 = 30; in line order lSync covers
    // one plane, 10, and the size still counts all three: 10 * 3 * 2 = 60.
    const Case cases[] = {
        {10, 2, 8, 3, Kez::PIXEL_ORDER, 30, 60},
        {10, 2, 8, 3, Kez::LINE_ORDER, 10, 60},
        {10, 3, 1, 1, Kez::PIXEL_ORDER, 2, 6},
        {9, 1, 4, 1, Kez::PIXEL_ORDER, 5, 5},
        {5, 2, 16, 3, Kez::PIXEL_ORDER, 30, 60},
    };
    for (const Case& c : cases) {
        CImg img;
        ASSERT_TRUE(img.createImg(c.width, c.height, c.bps, c.spp, c.order));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.info().ulSize, 104u);
        EXPECT_EQ(img.info().lSync, c.sync) << c.width << "x" << c.height << " order " << c.order;
        EXPECT_EQ(img.info().tImageSize, c.size);
        std::vector<std::uint8_t> zeros(c.size, 0);
        EXPECT_EQ(std::memcmp(pixels(img), zeros.data(), c.size), 0) << "a new buffer is zero-filled";
    }
}

TEST(CImg, DescriptorValidation) {
    struct Case {
        const char* what;
        tagIMAGEINFO d;
        bool accepted;
        bool emptyAfter;
    };
    // The imageInfo arguments are width, height, line length, bits, samples, order and size. Most
    // refused rows break one rule: 8 pixels of 8 bits need 8 bytes, not 7, and two lines of 8 make
    // 16, not 17. The last two rows make the products themselves leave the signed 64-bit range, so
    // the check must notice overflow before comparing.
    const Case cases[] = {
        {"1 sample, 2 bits", KezTest::imageInfo(8, 1, 2, 2, 1, 0, 2), true, false},
        {"2 samples, 2 bits", KezTest::imageInfo(8, 1, 4, 2, 2, 0, 4), false, false},
        {"2 samples, 8 bits", KezTest::imageInfo(8, 1, 16, 8, 2, 0, 16), true, false},
        {"zero width", KezTest::imageInfo(0, 1, 0, 8, 1, 0, 0), false, false},
        {"negative height", KezTest::imageInfo(8, -1, 8, 8, 1, 0, 0), false, false},
        {"line too short", KezTest::imageInfo(8, 1, 7, 8, 1, 0, 7), false, false},
        {"size off by one", KezTest::imageInfo(8, 2, 8, 8, 1, 0, 17), false, false},
        {"JPEG order, sync -1", KezTest::imageInfo(8, 2, -1, 8, 1, 3, 0), false, false},
        {"order 2, empty", KezTest::imageInfo(8, 2, 0, 8, 1, 2, 0), true, true},
        {"width overflows 64 bits", KezTest::imageInfo(INT64_MAX / 2, 1, INT64_MAX, 8, 3, 0, 0), false, false},
        {"size overflows 64 bits", KezTest::imageInfo(8, INT64_MAX / 4, 8, 8, 1, 0, 0), false, false},
    };
    for (const Case& c : cases) {
        CImg img;
        // The container starts out filled, so a refusal can be told from a reset. No case uses
        // width 4, which makes it a reliable sign that the old descriptor survived.
        ASSERT_TRUE(img.createImg(4, 4, 8, 1, 0));
        tagIMAGEINFO d = c.d;
        EXPECT_EQ(img.createImg(d), c.accepted) << c.what;
        EXPECT_EQ(CImg::checkInfo(c.d), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(img.info().lWidth, 4) << c.what << ": a refused descriptor leaves the container alone";
        } else {
            EXPECT_EQ(img.isNull(), c.emptyAfter) << c.what;
        }
    }
}

TEST(CImg, JpegImagesAreNotPixelImages) {
    CImg jpg;
    // The height and line length of a compressed image are stored as -1, so tImageSize is the only
    // measure of its buffer.
    ASSERT_TRUE(jpg.createJpg(100, 8, 3, 200, 200, 1234));
    EXPECT_EQ(jpg.info().lHeight, -1);
    EXPECT_EQ(jpg.info().lSync, -1);
    EXPECT_EQ(jpg.info().ulRGBOrder, 3u);
    EXPECT_EQ(jpg.info().tImageSize, 1234u);

    CImg copy;
    EXPECT_FALSE(copy.createImg(jpg)) << "its lSync of -1 is refused";
    EXPECT_FALSE(copy.createJpg(100, 8, 3, 200, 200, 0));
    EXPECT_TRUE(copy.isNull());
}

TEST(CImg, CopyAssignAndAttach) {
    CImg a = filled(4, 3, 4, 7);
    CImg copy(a);
    ASSERT_FALSE(copy.isNull());
    EXPECT_NE(copy.info().lpImage, a.info().lpImage);
    // Byte 11 is the last of 4 * 3, so the copy must reach the end of the buffer.
    EXPECT_EQ(pixels(copy)[11], 7);

    CImg empty;
    CImg emptyCopy(empty);
    EXPECT_TRUE(allZero(emptyCopy.info()));
    copy = empty;
    EXPECT_TRUE(allZero(copy.info()));
    copy = a;
    // The alias makes the next line a self-assignment; releasing the old buffer before copying
    // would lose the pixels.
    CImg& itself = copy;
    copy = itself;
    EXPECT_EQ(pixels(copy)[0], 7);

    // Kept before the move, because attachImg clears the descriptor of its source.
    void* buffer = a.info().lpImage;
    CImg b;
    b.attachImg(a);
    EXPECT_EQ(b.info().lpImage, buffer) << "attaching moves the buffer";
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(allZero(a.info()));

    b.attachImg(b);
    EXPECT_TRUE(b.isNull()) << "attaching a container to itself empties it";

    CImg c = filled(2, 2, 2, 1);
    c.deleteImg();
    EXPECT_TRUE(allZero(c.info()));
}

TEST(CImg, AllocImgData) {
    CImg img;
    EXPECT_FALSE(img.allocImgData());
    // The conversion to a descriptor pointer gives write access without createImg's checks. The
    // allocation depends on tImageSize: it fails on a new container and succeeds once 16 bytes are
    // asked for.
    static_cast<tagIMAGEINFO*>(img)->tImageSize = 16;
    EXPECT_TRUE(img.allocImgData());
    EXPECT_FALSE(img.isNull());
}

TEST(CImg, AppendPadsNarrowerRows) {
    CImg a = filled(30, 100, 30, 0xAA);
    CImg b = filled(40, 50, 40, 0xBB);
    // The wider image sets the new line length, so the 100 existing rows move from a stride of 30
    // to one of 40, with 10 zero bytes after each. The result is 40 * 150 = 6000 bytes, and the
    // appended rows start at byte 4000.
    ASSERT_TRUE(a.appendImg(b));
    EXPECT_EQ(a.info().lHeight, 150);
    EXPECT_EQ(a.info().lWidth, 40);
    EXPECT_EQ(a.info().lSync, 40);
    EXPECT_EQ(a.info().tImageSize, 6000u);
    const std::uint8_t* p = pixels(a);
    for (int row = 0; row < 100; ++row) {
        for (int i = 0; i < 30; ++i) ASSERT_EQ(p[row * 40 + i], 0xAA);
        for (int i = 30; i < 40; ++i) ASSERT_EQ(p[row * 40 + i], 0) << "row " << row;
    }
    for (int i = 100 * 40; i < 6000; ++i) ASSERT_EQ(p[i], 0xBB);
    EXPECT_FALSE(b.isNull()) << "the appended image is left as it was";
}

TEST(CImg, AppendColourLineOrderCopiesEveryPlaneRow) {
    CImg a, b;
    ASSERT_TRUE(a.createImg(4, 2, 8, 3, Kez::LINE_ORDER));
    ASSERT_TRUE(b.createImg(4, 1, 8, 3, Kez::LINE_ORDER));
    std::memset(pixels(a), 1, a.info().tImageSize);
    std::memset(pixels(b), 2, b.info().tImageSize);
    // In line order a row is three plane lines of 4 bytes, 12 in all, though lSync is 4. The first
    // image therefore fills bytes 0 to 23 and the appended row starts at 24, for a total of 36.
    ASSERT_TRUE(a.appendImg(b));
    EXPECT_EQ(a.info().lHeight, 3);
    EXPECT_EQ(a.info().tImageSize, 36u);
    EXPECT_EQ(pixels(a)[23], 1);
    EXPECT_EQ(pixels(a)[24], 2);
}

TEST(CImg, AppendRules) {
    CImg empty, a = filled(4, 2, 4, 1), b = filled(4, 2, 4, 2);
    EXPECT_TRUE(a.appendImg(empty));
    EXPECT_EQ(a.info().lHeight, 2);

    CImg fresh;
    ASSERT_TRUE(fresh.appendImg(b));
    EXPECT_NE(fresh.info().lpImage, b.info().lpImage) << "an empty image becomes a copy";
    EXPECT_EQ(fresh.info().lHeight, 2);

    static_cast<tagIMAGEINFO*>(b)->lYpos = 5;
    EXPECT_FALSE(a.appendImg(b));
    // Restored so that the next refusal can come from the resolution alone, 200 against 300.
    static_cast<tagIMAGEINFO*>(b)->lYpos = 0;
    static_cast<tagIMAGEINFO*>(b)->lYResolution = 200;
    EXPECT_FALSE(a.appendImg(b));
    EXPECT_EQ(a.info().lHeight, 2);

    CImg lying = filled(4, 2, 4, 3);
    // 200 rows of 4 bytes would need 800, while tImageSize still says 8; trusting the height would
    // read past the buffer.
    static_cast<tagIMAGEINFO*>(lying)->lHeight = 200;
    EXPECT_FALSE(a.appendImg(lying)) << "a descriptor claiming more rows than its buffer holds is refused";
}

TEST(CImgList, SpliceJoinsStripsInOrder) {
    CImgList list;
    CImg s1 = filled(8, 3, 8, 1), s2 = filled(8, 2, 8, 2), s3 = filled(8, 1, 8, 3);
    ASSERT_TRUE(list.PushBack(s1));
    ASSERT_TRUE(list.PushBack(s2));
    ASSERT_TRUE(list.PushBack(s3));
    EXPECT_TRUE(s1.isNull() && s2.isNull() && s3.isNull()) << "strips move into the list";
    EXPECT_EQ(list.runningInfo().lHeight, 6);
    EXPECT_EQ(list.runningInfo().tImageSize, 48u);

    CImg out;
    list.SpliceAndPopAll(out);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.info().lHeight, 6);
    EXPECT_EQ(out.info().lYResolution, 300);
    const std::uint8_t expect[] = {1, 1, 1, 2, 2, 3};
    // Looks at the last byte of each 8-byte row, so a strip copied short or out of order shows up.
    for (int row = 0; row < 6; ++row) EXPECT_EQ(pixels(out)[row * 8 + 7], expect[row]);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.runningInfo().lHeight, 6) << "the running descriptor stays until PopAll";
    list.PopAll();
    // PopAll leaves ulSize at 104, unlike deleteImg, which zeroes the whole descriptor.
    EXPECT_EQ(list.runningInfo().ulSize, 104u);
    EXPECT_EQ(list.runningInfo().lHeight, 0);
}

TEST(CImgList, SingleStripMovesWithoutCopy) {
    CImgList list;
    CImg s = filled(8, 3, 8, 9);
    // Taken before PushBack empties the strip. The same address must come out of the splice, which
    // shows that neither step copied the pixels.
    void* buffer = s.info().lpImage;
    ASSERT_TRUE(list.PushBack(s));
    CImg out;
    list.SpliceAndPopAll(out);
    EXPECT_EQ(out.info().lpImage, buffer);
    EXPECT_TRUE(list.empty());
}

TEST(CImgList, RefusesMismatchedStripsAndIgnoresEmptyOnes) {
    CImgList list;
    CImg empty;
    // An empty strip counts as success but adds no entry, so a true result does not mean that the
    // list grew.
    EXPECT_TRUE(list.PushBack(empty));
    EXPECT_TRUE(list.empty());

    CImg s1 = filled(8, 3, 8, 1), wider = filled(9, 3, 9, 1);
    ASSERT_TRUE(list.PushBack(s1));
    EXPECT_FALSE(list.PushBack(wider));
    EXPECT_FALSE(wider.isNull()) << "a refused strip stays with the caller";
    EXPECT_EQ(list.size(), 1u);
}

TEST(CImgList, JpegStripsAreConcatenated) {
    CImgList list;
    CImg a, b;
    ASSERT_TRUE(a.createJpg(16, 8, 1, 200, 200, 3));
    ASSERT_TRUE(b.createJpg(16, 8, 1, 200, 200, 2));
    std::memcpy(pixels(a), "abc", 3);
    std::memcpy(pixels(b), "de", 2);
    ASSERT_TRUE(list.PushBack(a));
    ASSERT_TRUE(list.PushBack(b));
    CImg out;
    // With no usable height or line length, the strips are joined by their byte counts, 3 + 2 = 5,
    // in the order they were pushed.
    list.SpliceAndPopAll(out);
    ASSERT_EQ(out.info().tImageSize, 5u);
    EXPECT_EQ(out.info().ulRGBOrder, 3u);
    EXPECT_EQ(std::memcmp(pixels(out), "abcde", 5), 0);
}

TEST(CImgList, SpliceOfEmptyListLogsAndLeavesTarget) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    ASSERT_TRUE(Kez::KezLogger::isLogOn());

    CImgList list;
    CImg out = filled(2, 2, 2, 5);
    list.SpliceAndPopAll(out);
    EXPECT_EQ(pixels(out)[0], 5);
    // The logger is global, so it is released here, before the file is read and before other tests
    // run.
    Kez::KezLogger::releaseGlobalLogger();
    // The whole file is compared, so the message must be logged exactly once and with nothing
    // before it.
    EXPECT_EQ(KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log"),
              "CImgList::SpliceAndPopAll unexpected case. m_listImg.empty()\n");
}

TEST(IpLastError, StoresTheValue) {
    IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
    // The value is kept as an int while the error codes are unsigned, so it is cast back before
    // comparing.
    EXPECT_EQ(static_cast<std::uint32_t>(IpGetLastError()), Kez::IPERR_PARAM);
    IpSetLastError(0);
    EXPECT_EQ(IpGetLastError(), 0);
}
