// The simulated scanner's pages are the fixtures of the detectors' tests and
// the page data of the virtual scanners: their bytes are pinned here, so
// that a faster drawing (or any other change to it) shows at once when it
// moves a single sample. The digests are of the pages as first drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/SyntheticPage.h"

namespace {

using KezTest::makeSyntheticPage;
using KezTest::SyntheticPageSpec;

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

TEST(SyntheticPage, BytesStayPinned) {
    struct Case {
        double angleDeg;
        bool colour, lineOrder, printed;
        int noise;
        long xdpi, ydpi;
        long width, height;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {0, false, false, false, 3, 150, 150, 590, 767, 0x67667B85129D42A5ull},
        {2.5, false, false, true, 3, 200, 200, 787, 1023, 0x3FFBA5689EDD4386ull},
        {-3.7, true, false, true, 3, 150, 200, 590, 1023, 0x0B37FCD87B09DB7Bull},  // unequal resolutions
        {1.2, true, true, true, 7, 150, 150, 590, 767, 0x82003EA88FA3A1E3ull},      // line order
        {-0.4, true, false, false, 0, 100, 100, 393, 511, 0xFEE79088D8AB7827ull},   // no noise
    };
    for (const Case& c : cases) {
        SyntheticPageSpec spec;
        spec.angleDeg = c.angleDeg;
        spec.colour = c.colour;
        spec.lineOrder = c.lineOrder;
        spec.printed = c.printed;
        spec.noise = c.noise;
        spec.xdpi = c.xdpi;
        spec.ydpi = c.ydpi;
        const auto page = makeSyntheticPage(spec);
        EXPECT_EQ(page.width, c.width) << c.angleDeg;
        EXPECT_EQ(page.height, c.height) << c.angleDeg;
        EXPECT_EQ(fnv1a(page.pixels), c.digest) << "turned " << c.angleDeg;
    }
}

}  // namespace
