/*
 * Draws small 1-bit pages as text, runs the binary filter stage over them and compares the outcome
 * as text again, so a failed check shows which pixels differ. A picture goes through page() into a
 * packed bitmap, through setInfo and then IP on one stage object, and back through artOf().
 * setInfo has to come first, because its record carries the flags that choose the passes. The
 * remaining tests cover refused records and pages, and a dot erasure that fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorviZeddik/BinIPFilter.h"
#include "support/ImageFixture.h"

using namespace Kez::Morvi;
using Art = std::vector<std::string>;

namespace {

// Width comes from the first row, so the rows must be equally long. The leftmost pixel is a byte's
// top bit: with 16 columns a line takes 2 bytes, and '#' at x = 9 sets 0x40 in the second.
CImg page(const Art& rows) {
    const auto w = static_cast<std::int64_t>(rows[0].size());
    const std::int64_t sync = (w + 7) / 8;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sync) * rows.size());
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#') bytes[y * static_cast<std::size_t>(sync) + (x >> 3)] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    return KezTest::makeImage(w, static_cast<std::int64_t>(rows.size()), 1, 1, 0, bytes);
}

Art artOf(const CImg& img) {
    Art rows;
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < img.info().lHeight; ++y) {
        std::string r;
        for (std::int64_t x = 0; x < img.info().lWidth; ++x)
            r += (p[y * img.info().lSync + (x >> 3)] >> (7 - (x & 7))) & 1 ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

Art cleaned(const Art& in, std::uint64_t flags, tagRTN expect = RTN_OK) {
    CImg img = page(in);
    CBinIPFilter stage;
    tagBINIPFILTERINFO rec{sizeof(tagBINIPFILTERINFO), flags};
    EXPECT_EQ(stage.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(img), expect);
    return artOf(img);
}

const Art kPage = {
    "####.####.......",  // first line: its gap stays
    "................",
    "####.####...#...",  // a one-pixel gap and a lone dot
    "................",
    "................",
    "......#####.....",
    "......##.##.....",  // a white speck inside black
    "......#####.....",
    "................",
    "####.####.......",  // last line: its gap stays
};

// Takes the rows by value, so kPage stays intact and calls can be nested.
Art with(Art rows, std::size_t y, const char* line) {
    rows[y] = line;
    return rows;
}

}  // namespace

TEST(BinIPFilter, FlagsChooseThePasses) {
    EXPECT_EQ(cleaned(kPage, 0), kPage);
    EXPECT_EQ(cleaned(kPage, BINIPFILTER_PATTERN), with(kPage, 2, "#########...#..."));
    EXPECT_EQ(cleaned(kPage, BINIPFILTER_ERASEDOT),
              with(with(kPage, 2, "####.####......."), 6, "......#####....."));
    EXPECT_EQ(cleaned(kPage, BINIPFILTER_ERASEDOT | BINIPFILTER_PATTERN),
              with(with(kPage, 2, "#########......."), 6, "......#####....."));
}

TEST(BinIPFilter, RefusesWhatItCannotTake) {
    CBinIPFilter stage;
    CImg img = page(kPage);
    // Three 64-bit fields make this record really 24 bytes long, as its size field says. It is
    // still refused, and flags() staying 0 shows that its 3 was not kept.
    struct {
        std::uint64_t size, flags, extra;
    } big{24, 3, 0};
    EXPECT_EQ(stage.setInfo(img, &big), RTN_PAR);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    EXPECT_EQ(stage.flags(), 0u);
    EXPECT_EQ(stage.IPFirst(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPMiddle(img), RTN_NOSPT);
    EXPECT_EQ(stage.IPLast(img), RTN_NOSPT);
    EXPECT_STREQ(stage.getName(), "BinIPFilter");
    CImg gray = KezTest::makeImage(4, 4, 8, 1, 0, std::vector<std::uint8_t>(16, 9));
    tagBINIPFILTERINFO rec{16, 3};
    ASSERT_EQ(stage.setInfo(gray, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(gray), RTN_PAR);
}

TEST(BinIPFilter, AFailedDotErasureIsReported) {
    // The eraser refuses a descriptor whose buffer size does not match its
    // rows (it answers -1, not 0): the stage reports RTN_PAR.
    CImg img = page(kPage);
    // Ten lines of 2 bytes make 20, so the descriptor now claims 19. artOf() goes by lSync and
    // lHeight and does not read this field.
    static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize -= 1;
    CBinIPFilter stage;
    tagBINIPFILTERINFO rec{sizeof(tagBINIPFILTERINFO), BINIPFILTER_ERASEDOT};
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_PAR);
    static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize += 1;
    EXPECT_EQ(artOf(img), kPage);
}
