#include <gtest/gtest.h>

#include "KezIp/OneRadiateExImage.h"

namespace {

// A header whose every field tells where it came from.
tagKEZIMAGEINFO header(std::uint64_t size, std::int64_t base) {
    tagKEZIMAGEINFO h{};
    h.ulSize = size;
    h.lpImage = &h;
    h.lXpos = base + 1, h.lYpos = base + 2, h.lWidth = base + 3, h.lHeight = base + 4, h.lSync = base + 5;
    h.tImageSize = static_cast<std::uint64_t>(base + 6);
    h.lBps = base + 7, h.lSpp = base + 8;
    h.dwRGBOrder = static_cast<std::uint32_t>(base + 9);
    h.lXResolution = base + 10, h.lYResolution = base + 11;
    return h;
}

TEST(ImageHeaderCopy, FieldsPastTheCopiedBytesKeepTheDestinations) {
    // 48 bytes reach lHeight: position and size come from the source, the
    // line length, depth, order and resolutions stay the destination's.
    for (bool shortSource : {false, true}) {
        const tagKEZIMAGEINFO src = header(shortSource ? 48 : 104, 100);
        tagKEZIMAGEINFO dst = header(shortSource ? 104 : 48, 200);
        OneRadiateExKit::copy_image_info(&dst, &src);
        EXPECT_EQ(dst.ulSize, 104u);
        EXPECT_EQ(dst.lpImage, nullptr);
        EXPECT_EQ(dst.tImageSize, 0u);
        EXPECT_EQ(dst.lXpos, 101);
        EXPECT_EQ(dst.lHeight, 104);
        EXPECT_EQ(dst.lSync, 205);
        EXPECT_EQ(dst.lBps, 207);
        EXPECT_EQ(dst.lSpp, 208);
        EXPECT_EQ(dst.dwRGBOrder, 209u);
        EXPECT_EQ(dst.lYResolution, 211);
    }
    // A destination not yet sized takes the whole header.
    const tagKEZIMAGEINFO src = header(104, 100);
    tagKEZIMAGEINFO dst{};
    OneRadiateExKit::copy_image_info(&dst, &src);
    EXPECT_EQ(dst.lSync, 105);
    EXPECT_EQ(dst.lYResolution, 111);
    EXPECT_EQ(dst.lpImage, nullptr);
}

}  // namespace
