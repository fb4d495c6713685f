// The edge-extraction binariser (type 10) through the handle interface.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/AdaptRegionStats.h"
#include "KezIp/Binalize.h"
#include "support/BinRecord.h"
#include "support/BitArt.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

RawImage grayOf(std::int64_t w, std::int64_t h, const std::function<int(std::int64_t, std::int64_t)>& f) {
    RawImage img(w, h, w, 8, 1);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) img.row(y)[x] = static_cast<std::uint8_t>(f(x, y));
    return img;
}

// Type 10 on the page into the destination; the call's result, and its last
// error in `lastError`.
int extractEdges(RawImage& page, RawImage& out, std::int32_t slice1, std::int32_t slice2, int* lastError = nullptr) {
    tagBINFUNCINFO r = KezTest::binRecord(BFUNC_EXTRACTEDGE, slice1, slice2);
    r.lLineCount = 3;
    const int result = BinalizeRectEx(out.desc(), page.desc(), &r);
    if (lastError != nullptr) *lastError = IpGetLastError();
    EXPECT_EQ(r.lLineCount, 3);  // left as it was
    ReleaseBinalizeHandle(&r);
    return result;
}

}  // namespace

TEST(ExtractEdge, StrongStepsMarkTheCellAtTheBlockCorner) {
    struct Case {
        const char* what;
        std::int64_t w, h;
        std::function<int(std::int64_t, std::int64_t)> pixel;
        std::vector<std::string> want;
    } const cases[] = {
        // A vertical step at x = 8: the block at x = 4 straddles it (S = 8160),
        // the block at x = 0 is flat; blocks from x = 8 are never examined.
        {"step at x = 8", 16, 16, [](auto x, auto) { return x < 8 ? 0 : 255; },
         {"....####........", "....####........", "....####........", "....####........",
          "....####........", "....####........", "....####........", "....####........",
          "....####........", "....####........", "....####........", "....####........",
          "................", "................", "................", "................"}},
        {"uniform", 16, 12, [](auto, auto) { return 90; }, std::vector<std::string>(12, "................")},
        // Stripes 4 wide: every block has a step; blocks at x, y = 0, 4, 8, 12.
        {"stripes", 20, 20, [](auto x, auto) { return (x / 4) % 2 != 0 ? 255 : 0; },
         [] {
             std::vector<std::string> rows(16, "################....");
             rows.resize(20, "....................");
             return rows;
         }()},
        // 8 to 11 wide: no pair of blocks fits.
        {"11 wide", 11, 12, [](auto x, auto) { return x < 4 ? 0 : 255; }, std::vector<std::string>(12, "...........")},
    };
    for (const Case& c : cases) {
        RawImage page = grayOf(c.w, c.h, c.pixel);
        RawImage out(c.w, c.h, (c.w + 7) / 8, 1, 1);
        ASSERT_EQ(extractEdges(page, out, 128, 128), 0) << c.what;
        EXPECT_EQ(KezTest::artOf(out), c.want) << c.what;
    }
}

TEST(ExtractEdge, TheSecondSliceSetsTheStepLimits) {
    // A step of 20 (S = 640) in a quiet block: below the limits of slice 128
    // (960, and 480 with too little activity), above the 416 of slice 200;
    // the first slice plays no part.
    RawImage page = grayOf(16, 8, [](auto x, auto) { return x < 4 ? 100 : 120; });
    for (auto [slice1, slice2, marked] :
         {std::tuple<int, int, bool>{128, 128, false}, {0, 128, false}, {128, 200, true}, {255, 200, true}}) {
        RawImage out(16, 8, 2, 1, 1);
        ASSERT_EQ(extractEdges(page, out, slice1, slice2), 0);
        EXPECT_EQ(out.bit(0, 0), marked ? 1 : 0) << slice1 << "/" << slice2;
        EXPECT_EQ(out.bit(3, 3), marked ? 1 : 0) << slice1 << "/" << slice2;
        EXPECT_EQ(out.bit(0, 4), 0);
    }
    // A busy block with a moderate step is marked at slice 128: the text
    // step 8 x 60 with activity above 8 x 100.
    RawImage busy = grayOf(16, 8, [](auto x, auto y) { return (x < 4 ? 0 : 20) + ((x + y) % 2 != 0 ? 40 : 0); });
    RawImage out(16, 8, 2, 1, 1);
    ASSERT_EQ(extractEdges(busy, out, 128, 128), 0);
    EXPECT_EQ(out.bit(0, 0), 1);
}

TEST(ExtractEdge, PagesWithoutBlocksAndRefusedPages) {
    // Under 8 pixels wide or high: no edges, the destination cleared.
    for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{7, 100}, {100, 7}}) {
        RawImage page = grayOf(w, h, [](auto x, auto) { return x % 2 != 0 ? 255 : 0; });
        RawImage out(w, h, (w + 7) / 8, 1, 1, 0xFF);
        ASSERT_EQ(extractEdges(page, out, 128, 128), 0) << w << "x" << h;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) ASSERT_EQ(out.bit(x, y), 0) << w << "x" << h;
    }
    // Width 0: refused with last error 14, the destination untouched.
    RawImage empty(0, 20, 1, 8, 1);
    RawImage out(8, 20, 1, 1, 1, 0x5A);
    int lastError = 0;
    EXPECT_EQ(extractEdges(empty, out, 128, 128, &lastError), -1);
    EXPECT_EQ(lastError, kBinErrFailed);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), 0x5A));
}
