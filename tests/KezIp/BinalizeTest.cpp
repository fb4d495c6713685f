/*
 * Checks the conversion of 8-bit gray lines into 1-bit lines, where a pixel below the slice
 * becomes a 1 bit. Tests build a source and a destination image plus a record, call the rectangle
 * or line entry, then compare destination bits and the fields written back. The record carries the
 * page state from strip to strip: line count 0 selects the first slice, a later count the second.
 * A 32-byte record also holds its own binariser until it is released, while 20-byte records and
 * the line entry work through shared objects that outlive a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"
#include "support/BinRecord.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

tagBINFUNCINFO record32(std::uint32_t type, std::int32_t slice1, std::int32_t slice2) {
    return KezTest::binRecord(type, slice1, slice2);
}

// A record of exactly 20 bytes on the heap, so that any access past its
// end is caught by the address sanitizer.
struct ShortRecord {
    // The braces zero the record, so lLineCount starts at 0 and the first call counts as the start
    // of a page, which takes lSlice1.
    std::unique_ptr<tagBINFUNCINFO20> rec{new tagBINFUNCINFO20{}};
    ShortRecord(std::uint32_t type, std::int32_t slice1, std::int32_t slice2) {
        rec->cbSize = kBinFuncInfoShortSize;
        rec->dwType = type;
        rec->lSlice1 = slice1;
        rec->lSlice2 = slice2;
    }
    // The cast only satisfies the entries' parameter type. cbSize is what tells them to stop after
    // 20 bytes, so pBFunc must not be reached through this pointer. The record stays owned by rec.
    tagBINFUNCINFO* get() { return reinterpret_cast<tagBINFUNCINFO*>(rec.get()); }
};

// Gray line 0x7F 0x80 0x00 0xFF into a destination byte whose low nibble
// holds 0101: pixels 0 and 2 are below 128.
struct FourPixelLine : ::testing::Test {
    RawImage src{4, 1, 4, 8, 1};
    RawImage dst{4, 1, 1, 1, 1, 0x05};
    void SetUp() override {
        const std::uint8_t line[4] = {0x7F, 0x80, 0x00, 0xFF};
        std::memcpy(src.row(0), line, 4);
    }
};

}  // namespace

TEST_F(FourPixelLine, ThresholdSetsTheHighNibbleAndKeepsTheLowOne) {
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    // The leftmost pixel goes to the highest bit: 127, 128, 0 and 255 against 128 give 1, 0, 1, 0.
    // The line ends after four pixels, so the low nibble must survive the write.
    EXPECT_EQ(dst.bytes[0], 0xA5);  // 1010 0101
    EXPECT_EQ(r.lLineCount, 1);
    EXPECT_EQ(r.lSlice2, 128);
    ReleaseBinalizeHandle(&r);
}

TEST_F(FourPixelLine, ShortRecordUsesTheSharedBinariserAndStaysInItsTwentyBytes) {
    // The slices differ on purpose: with the line count at 0 the first one, 128, applies, and it
    // must replace the 200 in lSlice2.
    ShortRecord r(BFUNC_THRESHOLD, 128, 200);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), r.get()), 0);
    EXPECT_EQ(dst.bytes[0], 0xA5);
    EXPECT_EQ(r.rec->lLineCount, 1);
    EXPECT_EQ(r.rec->lSlice2, 128);  // the slice in force is written back
}

TEST(ThresholdLine, MatchesThePixelRuleForAllWidthsAndSlices) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> src(80);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    // Both extremes are planted because they decide the edge slices: slice 0 leaves even a 0 pixel
    // white, 1 blackens only 0, 255 still spares 255, and 256 blackens everything.
    src[3] = 0;
    src[4] = 255;
    // Slices outside 0 to 255 must be compared as full integers. Cut to a byte, -5 would act as
    // 251 and 256 as 0, and the results would be wrong.
    for (std::int32_t slice : {-5, 0, 1, 2, 100, 128, 254, 255, 256, 1000}) {
        for (std::int64_t w = 0; w <= 80; ++w) {
            // Eleven bytes hold 88 pixels, so even the widest line of 80 leaves a guard byte. The
            // mixed pattern 0x5A reveals stray bits that were set as well as ones that were
            // cleared.
            std::vector<std::uint8_t> dst(11, 0x5A);
            ThresholdLine(dst.data(), src.data(), w, slice);
            for (std::int64_t x = 0; x < 88; ++x) {
                // Pixel x sits in byte x / 8, counted from the top bit: pixel 10 is bit 5 of byte
                // 1.
                const int got = (dst[x >> 3] >> (7 - (x & 7))) & 1;
                const int want = x < w ? (src[x] < slice) : ((0x5A >> (7 - (x & 7))) & 1);
                ASSERT_EQ(got, want) << "slice " << slice << " width " << w << " pixel " << x;
            }
        }
    }
}

TEST(BinalizeRectEx, RecordSizesAndTypesThatAreRefused) {
    RawImage src(8, 2, 8, 8, 1, 0);
    struct Case {
        // Type 0 is a working type, so sizes 24, 0 and 33 are refused for the size alone; the
        // entries of size 20 or 32 are refused for their type. The rectangle entry wants an exact
        // size, unlike the line entry, which takes 40.
        std::uint32_t size, type;
    } cases[] = {{20, 7}, {20, 8}, {20, 13}, {24, 0}, {0, 0}, {33, 0}, {32, 7}, {32, 9}, {32, 14}, {32, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        RawImage dst(8, 2, 1, 1, 1, 0x11);
        tagBINFUNCINFO r = record32(c.type, 128, 128);
        r.cbSize = c.size;
        // Copied after cbSize is changed, so the comparison covers exactly what the entry was
        // given, pBFunc included.
        const tagBINFUNCINFO before = r;
        EXPECT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), -1) << c.size << "/" << c.type;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "record untouched";
        EXPECT_EQ(dst.bytes[0], 0x11) << "destination untouched";
        // A refused record answers -1 with no last error, whereas refused image geometry also
        // leaves IPERR_PARAM. A caller can tell the two apart this way.
        EXPECT_EQ(IpGetLastError(), 0);
    }
    EXPECT_EQ(BinalizeRectEx(nullptr, nullptr, nullptr), -1);
}

// Two null images with a 20-byte record are a request to reset, not an error. The starting values
// all differ from the reset ones, so each check proves a write.
TEST(BinalizeRectEx, ShortRecordWithoutImagesIsReset) {
    ShortRecord r(5, 40, 50);
    r.rec->lLineCount = 77;
    EXPECT_EQ(BinalizeRectEx(nullptr, nullptr, r.get()), 0);
    EXPECT_EQ(r.rec->dwType, 0u);
    EXPECT_EQ(r.rec->lSlice1, 128);
    EXPECT_EQ(r.rec->lSlice2, 128);
    EXPECT_EQ(r.rec->lLineCount, 0);
}

TEST(BinalizeRectEx, MissingImagesAreRefusedAndNothingIsCreated) {
    RawImage src(8, 1, 8, 8, 1);
    RawImage dst(8, 1, 1, 1, 1);
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    // A 32-byte record with both images null is no reset request.
    EXPECT_EQ(BinalizeRectEx(nullptr, nullptr, &r), -1);
    EXPECT_EQ(BinalizeRectEx(dst.desc(), nullptr, &r), -1);
    EXPECT_EQ(BinalizeRectEx(nullptr, src.desc(), &r), -1);
    // Here the descriptor exists but has no pixel buffer, which must count as a missing image too.
    src.info.lpImage = nullptr;
    EXPECT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), -1);
    // The images are checked before a binariser is made, so these refusals leave the record with
    // nothing to release.
    EXPECT_EQ(r.pBFunc, nullptr);
    ShortRecord s(BFUNC_THRESHOLD, 128, 128);
    EXPECT_EQ(BinalizeRectEx(dst.desc(), nullptr, s.get()), -1);
    EXPECT_EQ(s.rec->lSlice1, 128);
}

TEST(BinalizeRectEx, OwnBinariserIsKeptUntilReleased) {
    RawImage src(8, 1, 8, 8, 1, 0);
    RawImage dst(8, 1, 1, 1, 1);
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    CBFunc* first = r.pBFunc;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, SharedBinalizeHandle(BFUNC_THRESHOLD));
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(r.pBFunc, first);
    // Creating a handle for a record that already holds one returns the held one, so repeated
    // calls do not pile up objects.
    EXPECT_EQ(CreateBinalizeHandle(&r), first);
    ReleaseBinalizeHandle(&r);
    EXPECT_EQ(r.pBFunc, nullptr);
    ReleaseBinalizeHandle(&r);  // nothing held: nothing happens
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    // Only non-null is checked: the new binariser may well land at the address of the released
    // one, so comparing it with first would prove nothing.
    EXPECT_NE(r.pBFunc, nullptr);
    ReleaseBinalizeHandle(&r);

    // A 20-byte record is left alone by the release.
    ShortRecord s(BFUNC_THRESHOLD, 1, 2);
    ReleaseBinalizeHandle(s.get());
    EXPECT_EQ(s.rec->lSlice1, 1);
}

TEST(CreateBinalizeHandle, TypesWithoutABinariserGiveNull) {
    for (std::uint32_t type : {7u, 9u, 14u, 100u}) {
        tagBINFUNCINFO r = record32(type, 128, 128);
        EXPECT_EQ(CreateBinalizeHandle(&r), nullptr) << type;
        EXPECT_EQ(r.pBFunc, nullptr);
    }
    EXPECT_EQ(CreateBinalizeHandle(nullptr), nullptr);
    for (std::uint32_t type : {0u, 2u, 3u}) {
        tagBINFUNCINFO r = record32(type, 128, 128);
        EXPECT_NE(CreateBinalizeHandle(&r), nullptr) << type;
        ReleaseBinalizeHandle(&r);
    }
}

// Two strips of 10 lines, every pixel 120: black with a slice of 150, white
// with 100.
struct TwoStrips : ::testing::Test {
    RawImage src{16, 10, 16, 8, 1, 120};
    // Sixteen pixels fill both bytes of a line completely, which lets allBlack and allWhite
    // compare whole bytes.
    RawImage dst1{16, 10, 2, 1, 1};
    RawImage dst2{16, 10, 2, 1, 1};
    static bool allBlack(const RawImage& d) {
        for (auto b : d.bytes)
            if (b != 0xFF) return false;
        return true;
    }
    static bool allWhite(const RawImage& d) {
        for (auto b : d.bytes)
            if (b != 0x00) return false;
        return true;
    }
};

TEST_F(TwoStrips, SecondStripKeepsTheSliceWrittenBack) {
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 100, 150);
    ASSERT_EQ(BinalizeRectEx(dst1.desc(), src.desc(), &r), 0);
    EXPECT_TRUE(allWhite(dst1));
    // The slice in force, 100, has overwritten the 150. The second strip starts at line count 10
    // and reads lSlice2, so it stays white unless the caller sets that field again.
    EXPECT_EQ(r.lSlice2, 100);
    EXPECT_EQ(r.lLineCount, 10);
    ASSERT_EQ(BinalizeRectEx(dst2.desc(), src.desc(), &r), 0);
    EXPECT_TRUE(allWhite(dst2));
    EXPECT_EQ(r.lLineCount, 20);
    ReleaseBinalizeHandle(&r);
}

TEST_F(TwoStrips, SecondSliceSetAgainAppliesToTheSecondStrip) {
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 100, 150);
    ASSERT_EQ(BinalizeRectEx(dst1.desc(), src.desc(), &r), 0);
    // Must be set after the first call, which would otherwise overwrite it. At line count 10 this
    // field is the one read, and 120 is below 150, so the strip turns black.
    r.lSlice2 = 150;
    ASSERT_EQ(BinalizeRectEx(dst2.desc(), src.desc(), &r), 0);
    EXPECT_TRUE(allWhite(dst1));
    EXPECT_TRUE(allBlack(dst2));
    EXPECT_EQ(r.lSlice2, 150);
    EXPECT_EQ(r.lLineCount, 20);
    // Counter back to 0: the page starts afresh with the first slice.
    r.lLineCount = 0;
    // Filled with ones so that a white result proves the lines were written. lSlice2 still holds
    // 150, which would give black; the zero count makes 100 win.
    RawImage dst3(16, 10, 2, 1, 1, 0xFF);
    ASSERT_EQ(BinalizeRectEx(dst3.desc(), src.desc(), &r), 0);
    EXPECT_TRUE(allWhite(dst3));
    ReleaseBinalizeHandle(&r);
}

TEST_F(TwoStrips, ShortRecordFollowsTheSameProtocol) {
    ShortRecord r(BFUNC_THRESHOLD, 100, 150);
    ASSERT_EQ(BinalizeRectEx(dst1.desc(), src.desc(), r.get()), 0);
    r.rec->lSlice2 = 150;
    ASSERT_EQ(BinalizeRectEx(dst2.desc(), src.desc(), r.get()), 0);
    EXPECT_TRUE(allWhite(dst1));
    EXPECT_TRUE(allBlack(dst2));
    // The count runs from the record's own 0, even though the shared binariser may already have
    // served other calls.
    EXPECT_EQ(r.rec->lLineCount, 20);
}

TEST(BinalizeRectEx, DecliningTypesLeaveDestinationAndRecordAlone) {
    RawImage src(8, 3, 8, 8, 1, 0);
    for (std::uint32_t type : {BFUNC_ASC, BFUNC_LINEAE}) {
        RawImage dst(8, 3, 1, 1, 1, 0x3C);
        tagBINFUNCINFO r = record32(type, 128, 128);
        // Success here does not mean that pixels were converted: the call answers 0, and only the
        // unchanged line count shows that nothing was done.
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
        // The binariser is created even when it declines, so the record still has to be released.
        EXPECT_NE(r.pBFunc, nullptr);
        EXPECT_EQ(r.lLineCount, 0);
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(3, 0x3C));
        ReleaseBinalizeHandle(&r);

        ShortRecord s(type, 128, 128);
        ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), s.get()), 0);
        EXPECT_EQ(s.rec->lLineCount, 0);
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(3, 0x3C));
    }
}

// Images whose rows lie outside their buffers are declined with the reason
// left as the last error; nothing is written.
TEST(BinalizeRectEx, UnsafeGeometryIsDeclined) {
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer. Each one spoils a single
        // field of a pair that is otherwise valid, so the refusal has one cause.
        void (*spoil)(RawImage& dst, RawImage& src);
    } cases[] = {
        {"destination line too short", [](RawImage& d, RawImage&) { d.info.lSync = 1; }},
        {"destination buffer too small", [](RawImage& d, RawImage&) { d.info.tImageSize = 7; }},
        {"destination lines start past the buffer", [](RawImage& d, RawImage&) { d.info.lYpos = 1; }},
        {"source line shorter than the width", [](RawImage&, RawImage& s) { s.info.lSync = 10; }},
        {"source buffer too small", [](RawImage&, RawImage& s) { s.info.tImageSize = 50; }},
        {"negative position", [](RawImage&, RawImage& s) { s.info.lYpos = -1; }},
        {"height beyond the buffer", [](RawImage&, RawImage& s) { s.info.lHeight = 5; }},
    };
    for (const Case& c : cases) {
        // The source takes 4 lines of 16 bytes, 64 in all, and the destination 4 of 2, so 8. That
        // makes 50 and 7 too small, a fifth source line would need 80, and a destination starting
        // one line down would end at 10.
        RawImage src(12, 4, 16, 8, 1, 0);
        RawImage dst(12, 4, 2, 1, 1, 0x42);
        c.spoil(dst, src);
        tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
        EXPECT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), -1) << c.what;
        // The error must be read before the release below, which clears it.
        EXPECT_EQ(static_cast<std::uint32_t>(IpGetLastError()), Kez::IPERR_PARAM) << c.what;
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(8, 0x42)) << c.what;
        EXPECT_EQ(r.lLineCount, 0) << c.what;
        ReleaseBinalizeHandle(&r);
        EXPECT_EQ(IpGetLastError(), 0);
    }
}

TEST(BinalizeRectEx, RowsStartAtTheDescriptorsPosition) {
    // Two 8-pixel rows; the source starts at its second row and the
    // destination at its second row, one line each.
    RawImage src(8, 2, 8, 8, 1, 255);
    // Row 0 is white and row 1 black, so a source position that was ignored would give 0x00
    // instead of 0xFF.
    std::memset(src.row(1), 0, 8);
    RawImage dst(8, 2, 1, 1, 1);
    src.info.lYpos = 1;
    src.info.lHeight = 1;
    dst.info.lYpos = 1;
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(dst.bytes[0], 0x00);
    EXPECT_EQ(dst.bytes[1], 0xFF);
    ReleaseBinalizeHandle(&r);
}

TEST(BinalizeLineEx, UsesTheSharedBinarisersStateNotTheRecord) {
    RawImage src(8, 1, 8, 8, 1, 120);
    RawImage dst(8, 1, 1, 1, 1);
    // A rectangle call through a 20-byte record leaves slice 150 and 1 line
    // in the shared threshold binariser.
    ShortRecord s(BFUNC_THRESHOLD, 150, 150);
    // Line count 0 makes this call load slice 150 into the shared object, whatever earlier tests
    // left there; the line call below relies on it.
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), s.get()), 0);
    EXPECT_EQ(dst.bytes[0], 0xFF);

    dst.bytes[0] = 0;
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 10, 10);  // not read
    // The shared slice 150 turns 120 black; the record's 10 would have left it white. The line
    // count becomes 2, one line from the rectangle call and one from this.
    ASSERT_EQ(BinalizeLineEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(dst.bytes[0], 0xFF);
    EXPECT_EQ(r.lSlice2, 150);
    EXPECT_EQ(r.lLineCount, 2);
    EXPECT_EQ(r.pBFunc, nullptr) << "the record's own binariser is not used";

    // Type 2 has no line kernel of its own: it thresholds like type 0 with
    // the slice its shared object holds (128 before any call), not 200. The
    // object is the whole program's, and its line count goes on from the
    // lines earlier tests gave it: a first call reads where it stands.
    RawImage src2(8, 1, 8, 8, 1, 140);
    RawImage dst2(8, 1, 1, 1, 1);
    tagBINFUNCINFO before = record32(BFUNC_ASC, 200, 200);
    ASSERT_EQ(BinalizeLineEx(dst2.desc(), src2.desc(), &before), 0);
    // Set to ones so that the white result is visible: 140 is not below 128, while the record's
    // 200 would have made it black.
    dst2.bytes[0] = 0xFF;
    tagBINFUNCINFO r2 = record32(BFUNC_ASC, 200, 200);
    ASSERT_EQ(BinalizeLineEx(dst2.desc(), src2.desc(), &r2), 0);
    EXPECT_EQ(dst2.bytes[0], 0x00);
    EXPECT_EQ(r2.lSlice2, 128);
    EXPECT_EQ(r2.lLineCount, before.lLineCount + 1);
}

TEST(BinalizeLineEx, RefusedRecordsAndImages) {
    RawImage src(8, 1, 8, 8, 1, 0);
    RawImage dst(8, 1, 1, 1, 1, 0x24);
    struct Case {
        std::uint32_t size, type;
    } cases[] = {{20, 0}, {31, 0}, {32, 7}, {32, 8}, {40, 13}};
    for (const Case& c : cases) {
        tagBINFUNCINFO r = record32(c.type, 128, 128);
        r.cbSize = c.size;
        EXPECT_EQ(BinalizeLineEx(dst.desc(), src.desc(), &r), -1) << c.size << "/" << c.type;
        EXPECT_EQ(r.lLineCount, 0);
    }
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    EXPECT_EQ(BinalizeLineEx(nullptr, src.desc(), &r), -1);
    EXPECT_EQ(BinalizeLineEx(dst.desc(), nullptr, &r), -1);
    EXPECT_EQ(BinalizeLineEx(dst.desc(), src.desc(), nullptr), -1);
    // The black source would have turned this byte into 0xFF, so the old value shows that none of
    // the refused calls wrote.
    EXPECT_EQ(dst.bytes[0], 0x24);
    // A larger record is accepted by the line entry.
    r.cbSize = 40;
    EXPECT_EQ(BinalizeLineEx(dst.desc(), src.desc(), &r), 0);
    // A pixel of 0 is below every slice above 0, so this holds for whichever positive slice
    // earlier tests left in the shared binariser.
    EXPECT_EQ(dst.bytes[0], 0xFF);
}

TEST(BinalizeEntries, ClearTheLastErrorOnEntry) {
    RawImage src(8, 1, 8, 8, 1);
    RawImage dst(8, 1, 1, 1, 1);
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 128, 128);
    // Set again before each entry, since the previous one has just cleared it and the check would
    // otherwise pass without proof.
    IpSetLastError(123);
    EXPECT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    IpSetLastError(123);
    EXPECT_EQ(BinalizeLineEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    IpSetLastError(123);
    ReleaseBinalizeHandle(&r);
    EXPECT_EQ(IpGetLastError(), 0);
}

TEST(BrightnessToSlicelevel, TableEndsAndOutOfRange) {
    struct Case {
        int brightness, slice;
    } cases[] = {{0, 35}, {15, 46}, {16, 47}, {127, 131}, {128, 132}, {239, 231}, {254, 244}, {255, -1}, {-1, -1},
                 {1000, -1}};
    // Valid input ends at 254; 255 gets -1 like the values outside a byte.
    for (const Case& c : cases) EXPECT_EQ(BrightnessToSlicelevel(c.brightness), c.slice) << c.brightness;
    // The table rises by steps of 0 or 1.
    for (int b = 1; b <= 254; ++b) {
        // From 35 at 0 to 244 at 254 the table climbs 209 in 254 steps, so 45 of them are 0. A
        // jump or a dip would mean a damaged entry.
        const int step = BrightnessToSlicelevel(b) - BrightnessToSlicelevel(b - 1);
        EXPECT_TRUE(step == 0 || step == 1) << b;
    }
}

TEST(BinalizeRectEx, ThresholdStepsByEachImagesOwnLineLength) {
    // 13 pixels a line, source lines 16 bytes apart, destination lines 4
    // bytes apart: only the first 13 bits of each destination line change.
    RawImage src(13, 6, 16, 8, 1);
    std::mt19937 rng(11);
    for (auto& b : src.bytes) b = static_cast<std::uint8_t>(rng());
    RawImage dst(13, 6, 4, 1, 1, 0xFF);
    tagBINFUNCINFO r = record32(BFUNC_THRESHOLD, 90, 90);
    ASSERT_EQ(BinalizeRectEx(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(r.lLineCount, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 13; ++x) ASSERT_EQ(dst.bit(x, y), src.row(y)[x] < 90 ? 1 : 0) << x << "," << y;
        // Thirteen pixels take byte 0 and the top five bits of byte 1. The mask 0x07 picks the
        // three bits left over, and bytes 2 and 3 are padding up to the line length of 4.
        EXPECT_EQ(dst.row(y)[1] & 0x07, 0x07) << "bits past the width keep their values";
        EXPECT_EQ(dst.row(y)[2], 0xFF);
        EXPECT_EQ(dst.row(y)[3], 0xFF);
    }
    ReleaseBinalizeHandle(&r);
}
