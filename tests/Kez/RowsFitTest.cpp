// The one rows-in-buffer check and the readings its callers give it.
#include <gtest/gtest.h>

#include <cstdint>

#include "Kez/DescriptorCheck.h"

using Kez::RowSpan;
using Kez::ZeroSize;

namespace {

std::uint8_t g_byte;  // the check reads only the numbers; the buffer is a stand-in

// A descriptor of `height` rows `sync` bytes apart claiming `size` bytes.
tagKEZIMAGEINFO image(std::int64_t height, std::int64_t sync, std::uint64_t size, std::uint32_t order = 0,
                      std::int64_t spp = 1) {
    return {.ulSize = Kez::kImageInfoSize, .lpImage = &g_byte, .lXpos = 0, .lYpos = 0, .lWidth = 10,
            .lHeight = height, .lSync = sync, .tImageSize = size, .lBps = 8, .lSpp = spp, .dwRGBOrder = order,
            .dwRGBOrderHigh = 0, .lXResolution = 300, .lYResolution = 300};
}

}  // namespace

TEST(RowsFit, EachReadingOfTheSpan) {
    struct Case {
        const char* what;
        tagKEZIMAGEINFO d;
        RowSpan span;
        bool fits;
    } const cases[] = {
        // Four rows of 10 bytes, 12 apart: the last ends at 3 x 12 + 10 = 46.
        {"partial last row inside", image(4, 12, 46), {.rowBytes = 10, .rows = 4}, true},
        {"partial last row one byte out", image(4, 12, 45), {.rowBytes = 10, .rows = 4}, false},
        {"whole last row needs the stride", image(4, 12, 46), {.rowBytes = 10, .rows = 4, .wholeLastRow = true}, false},
        {"whole last row inside", image(4, 12, 48), {.rowBytes = 10, .rows = 4, .wholeLastRow = true}, true},
        {"row longer than the stride", image(4, 12, 1000), {.rowBytes = 13, .rows = 1}, false},
        {"no rows touch nothing", image(4, 12, 0), {.rowBytes = 10, .rows = 0}, true},
        {"negative row bytes", image(4, 12, 48), {.rowBytes = -1, .rows = 1}, false},
        // Every second row from row 2: rows 2, 4, 6 end at 6 x 12 + 10 = 82.
        {"step and first row inside", image(8, 12, 82), {.rowBytes = 10, .rows = 3, .step = 2, .firstRow = 2}, true},
        {"step and first row out", image(8, 12, 81), {.rowBytes = 10, .rows = 3, .step = 2, .firstRow = 2}, false},
        // What a size of 0 means.
        {"zero size refused", image(4, 12, 0), {.rowBytes = 10, .rows = 1}, false},
        {"zero size not given", image(4, 12, 0), {.rowBytes = 10, .rows = 400, .zeroSize = ZeroSize::NotGiven}, true},
        {"zero size: the descriptor's rows", image(4, 12, 0), {.rowBytes = 10, .rows = 4, .zeroSize = ZeroSize::FromHeight}, true},
        {"zero size: past the descriptor's rows", image(4, 12, 0), {.rowBytes = 10, .rows = 5, .zeroSize = ZeroSize::FromHeight}, false},
        {"zero size: planes count", image(4, 12, 0, 1, 3), {.rowBytes = 10, .rows = 12, .zeroSize = ZeroSize::FromHeight}, true},
        {"zero size: a claim beyond any address",
         image(INT64_MAX / 2, 4, 0), {.rowBytes = 1, .rows = 1, .zeroSize = ZeroSize::FromHeight}, false},
        {"a span beyond any address", image(2, INT64_MAX / 2, UINT64_MAX), {.rowBytes = 1, .rows = 4}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Kez::rowsFit(c.d, c.span), c.fits) << c.what;

    tagKEZIMAGEINFO none = image(4, 12, 48);
    none.lpImage = nullptr;
    EXPECT_FALSE(Kez::rowsFit(none, {.rowBytes = 10, .rows = 1})) << "rows without a buffer";
    EXPECT_TRUE(Kez::rowsFit(none, {.rowBytes = 10, .rows = 0})) << "no rows without a buffer";
}

// The host descriptors' first check: the line of the format must fit the
// stride, a given size the rows (a partial last row is enough).
TEST(RowsFit, HostDescriptorsHoldTheirRows) {
    tagKEZIMAGEINFO d = image(3, 32, 0, 0, 3);  // 10 colour pixels: 30 bytes a line
    EXPECT_TRUE(Kez::descriptorHoldsRows(&d)) << "no size given";
    d.tImageSize = 2 * 32 + 30;
    EXPECT_TRUE(Kez::descriptorHoldsRows(&d));
    d.tImageSize -= 1;
    EXPECT_FALSE(Kez::descriptorHoldsRows(&d));
    d = image(3, 29, 0, 0, 3);
    EXPECT_FALSE(Kez::descriptorHoldsRows(&d)) << "line longer than the stride";
    d = image(2, 10, 2 * 3 * 10, 1, 3);  // line order: three planes a line
    EXPECT_TRUE(Kez::descriptorHoldsRows(&d));
    d.tImageSize -= 1;
    EXPECT_FALSE(Kez::descriptorHoldsRows(&d));
}
