/*
 * Small one-bit images drawn as text, '#' for black, go through the 3 by 3 neighbourhood filters
 * and are compared with the drawing expected. One set of modes names patterns to invert, the other
 * picks a numbered erosion or dilation level, whose 512-entry tables are also checked directly. An
 * image can be filtered in one call or in strips by Start, Cont and End. The strip calls share the
 * filter kept in the record's pFilter, so one record must go through the whole run, and End
 * releases it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/CBinFilter.h"
#include "support/BitArt.h"

using KezTest::artOf;
using KezTest::bitArt;
using KezTest::RawImage;
using Art = std::vector<std::string>;

namespace {

// cbSize has to be filled in, as a call with a wrong size is refused. The pointers start null
// because no filter is running yet.
tagBINFILTERINFO filterRecord(std::uint32_t mode) { return tagBINFILTERINFO{kBinFilterInfoSize, mode, 0, nullptr, nullptr}; }

// Filters a whole image into a separate destination and returns it as a drawing. It also checks
// that the call reports all lines written and leaves no filter behind in the record.
Art filtered(const Art& in, std::uint32_t mode) {
    RawImage src = bitArt(in);
    // The destination starts all white, which the mode 0 case relies on: its source has black
    // pixels, yet white is expected.
    RawImage dst(src.info.lWidth, src.info.lHeight, src.info.lSync, 1, 1);
    tagBINFILTERINFO r = filterRecord(mode);
    // BinFilter returns 0 on success, while BinFilterStart, BinFilterCont and BinFilterEnd return
    // 1 on success and 0 on failure.
    EXPECT_EQ(BinFilter(dst.desc(), src.desc(), &r), 0);
    EXPECT_EQ(dst.info.lHeight, src.info.lHeight);
    EXPECT_EQ(r.pFilter, nullptr);
    return artOf(dst);
}

}  // namespace

// The cases for a set mode keep the first and last lines blank, since the filter never changes
// those and a pattern there would prove nothing. In the gap case column 4 is a single white pixel
// and is filled, while columns 8 and 9 form a wider gap and stay.
TEST(BinFilter, PatternGroupsInvertTheirNeighbourhoods) {
    struct Case {
        const char* what;
        std::uint32_t mode;
        Art in, out;
    } const cases[] = {
        {"isolated dot cleared, pair kept", BINFILTER_DOT,
         {"..........", "..#....##.", "..........", ".........."},
         {"..........", ".......##.", "..........", ".........."}},
        {"enclosed hole filled", BINFILTER_HOLE,
         {"......", ".###..", ".#.#..", ".###..", "......"},
         {"......", ".###..", ".###..", ".###..", "......"}},
        {"one-pixel gap closed, two-pixel gap kept", BINFILTER_GAP,
         {"..............", ".###.###..###.", ".............."},
         {"..............", ".#######..###.", ".............."}},
        {"one-pixel link cut", BINFILTER_LINK,
         {".....", "###..", ".#...", "###..", "....."},
         {".....", "###..", ".....", "###..", "....."}},
        {"notch filled", BINFILTER_NOTCH,
         {"......", ".###..", ".#.#..", "......"},
         {"......", ".###..", ".###..", "......"}},
        {"bump cleared", BINFILTER_BUMP,
         {"......", "..#...", ".###..", "......"},
         {"......", "......", ".###..", "......"}},
        {"mode 0 writes nothing", 0,
         {"..#..", ".....", "..#.."},
         {".....", ".....", "....."}},
    };
    for (const Case& c : cases) EXPECT_EQ(filtered(c.in, c.mode), c.out) << c.what;
}

TEST(BinFilter, FirstAndLastLinesNeverChange) {
    const Art in = {"..#...#.", "........", "........", "..#...#."};
    EXPECT_EQ(filtered(in, BINFILTER_DOT), in);
    // The single white pixel in column 3 of both lines would be closed on an inner line.
    const Art gaps = {"###.###.", "........", "###.###."};
    EXPECT_EQ(filtered(gaps, BINFILTER_GAP | BINFILTER_LINK), gaps);
}

// Source and destination are one image, so a line already overwritten is still the upper neighbour
// of the line below it. The lone dot stays because BINFILTER_DOT is not in the mode.
TEST(BinFilter, InPlaceWritesEveryLine) {
    RawImage img = bitArt({"........", ".##.##..", "........", "...#....", "........"});
    tagBINFILTERINFO r = filterRecord(BINFILTER_LINK | BINFILTER_GAP);
    ASSERT_EQ(BinFilter(img.desc(), img.desc(), &r), 0);
    EXPECT_EQ(img.info.lHeight, 5);
    EXPECT_EQ(artOf(img), (Art{"........", ".#####..", "........", "...#....", "........"}));
}

// Only the middle pixel has nine black pixels in its neighbourhood. The other eight each touch
// white, and at level 6 that is enough to clear them.
TEST(BinFilter2, ErosionKeepsTheCentreOfASolidBlock) {
    const Art in = {".......", ".###...", ".###...", ".###...", "......."};
    EXPECT_EQ(filtered(in, BINFILTER_LEVEL | BINFILTER_EROSION | 6),
              (Art{".......", ".......", "..#....", ".......", "......."}));
}

TEST(BinFilter2, TheLastPixelOfEveryLineNeverChanges) {
    // Dilation at level 6 blackens every white pixel with a black
    // neighbour, except in the line's last column.
    const Art in = {".....", ".....", "...#.", ".....", "....."};
    EXPECT_EQ(filtered(in, BINFILTER_LEVEL | 6), (Art{".....", "..##.", "..##.", "..##.", "....."}));
    // Each of these pixels has white neighbours, so erosion at level 6 would clear them in any
    // column but the last.
    const Art edge = {".....", "....#", "....#", "....#", "....."};
    EXPECT_EQ(filtered(edge, BINFILTER_LEVEL | BINFILTER_EROSION | 6), edge);
}

TEST(BinFilter2, LevelListsHaveTheirSizes) {
    // Sizes for levels 1 to 6. Half of the 512 patterns have a black centre, so 256 is the
    // ceiling; level 6 takes all but the solid black one.
    const int sizes[] = {128, 180, 222, 225, 245, 255};
    for (int level = 1; level <= 6; ++level) {
        CBinFilter2 erosion(BINFILTER_LEVEL | BINFILTER_EROSION | static_cast<std::uint32_t>(level));
        CBinFilter2 dilation(BINFILTER_LEVEL | static_cast<std::uint32_t>(level));
        int e = 0, d = 0;
        // p packs the nine pixels of a neighbourhood into bits, with the centre at value 16.
        for (int p = 0; p < 512; ++p) {
            e += erosion.Table()[p];
            d += dilation.Table()[p];
            if (erosion.Table()[p]) {
                EXPECT_TRUE(p & 16) << "erosion entries have a black centre";
            }
            // 511 - p flips all nine bits, so dilation is erosion with black and white exchanged.
            // The lone black pixel, 16, pairs with 495, a white centre among eight black.
            EXPECT_EQ(dilation.Table()[p], erosion.Table()[511 - p]);
        }
        EXPECT_EQ(e, sizes[level - 1]) << "level " << level;
        EXPECT_EQ(d, sizes[level - 1]) << "level " << level;
    }
}

TEST(BinFilter, LevelsWithoutAListAndBadImagesAreRefused) {
    RawImage src = bitArt({"........", "..#.....", "........"});
    for (std::uint32_t mode : {BINFILTER_LEVEL | 0u, BINFILTER_LEVEL | 7u, BINFILTER_LEVEL | BINFILTER_EROSION | 7u}) {
        // The 0x5A fill shows that a refused call leaves the destination alone: three lines of one
        // byte must come back unchanged.
        RawImage dst(8, 3, 1, 1, 1, 0x5A);
        tagBINFILTERINFO r = filterRecord(mode);
        EXPECT_NE(BinFilter(dst.desc(), src.desc(), &r), 0) << std::hex << mode;
        EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));
        EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(3, 0x5A));
        EXPECT_EQ(r.pFilter, nullptr);
    }
    // From here on each call has one thing wrong and the rest valid: an 8-bit source, then a short
    // destination, then a wrong cbSize.
    RawImage gray(8, 3, 8, 8, 1);
    RawImage dst(8, 3, 1, 1, 1);
    tagBINFILTERINFO r = filterRecord(BINFILTER_DOT);
    EXPECT_NE(BinFilter(dst.desc(), gray.desc(), &r), 0);
    RawImage shortDst(8, 2, 1, 1, 1);  // fewer rows than the source
    EXPECT_NE(BinFilter(shortDst.desc(), src.desc(), &r), 0);
    tagBINFILTERINFO small = filterRecord(BINFILTER_DOT);
    small.cbSize = 24;
    EXPECT_NE(BinFilter(dst.desc(), src.desc(), &small), 0);
}

TEST(BinFilter, StripsGiveTheSameLinesAsOneCall) {
    std::mt19937 rng(9);
    RawImage page(29, 17, 4, 1, 1);
    // ANDing two draws leaves about a quarter of the bits black. The noise also fills the three
    // padding bits after pixel 29, and the last check compares whole bytes, so those must agree as
    // well.
    for (auto& b : page.bytes) b = static_cast<std::uint8_t>(rng() & rng());
    for (std::uint32_t mode : {BINFILTER_DOT | BINFILTER_HOLE | BINFILTER_BUMP, BINFILTER_LINK | BINFILTER_GAP,
                               BINFILTER_LINK | BINFILTER_DOT, BINFILTER_LEVEL | 3u,
                               BINFILTER_LEVEL | BINFILTER_EROSION | 5u}) {
        RawImage whole(29, 17, 4, 1, 1);
        tagBINFILTERINFO r = filterRecord(mode);
        ASSERT_EQ(BinFilter(whole.desc(), page.desc(), &r), 0);

        RawImage out(29, 17, 4, 1, 1);
        tagBINFILTERINFO s = filterRecord(mode);
        const std::int64_t cuts[] = {0, 5, 11, 17};
        // Output can lag behind input, because a line cannot be finished before the one below it
        // is known. The destination therefore advances by the lines reported, not by the strip's
        // height.
        std::int64_t written = 0;
        for (int part = 0; part < 3; ++part) {
            // Copies of the descriptors, so that moving the pointers and heights leaves page and
            // out whole for the next strip.
            tagKEZIMAGEINFO src = page.info, dst = out.info;
            src.lpImage = page.row(cuts[part]);
            src.lHeight = cuts[part + 1] - cuts[part];
            src.tImageSize = static_cast<std::uint64_t>(src.lHeight * 4);
            dst.lpImage = out.row(written);
            // The room left, in bytes: after four lines it is 13 * 4 = 52.
            dst.tImageSize = static_cast<std::uint64_t>((17 - written) * 4);
            const int ok = part == 0 ? BinFilterStart(&dst, &src, &s)
                                     : part == 1 ? BinFilterCont(&dst, &src, &s) : BinFilterEnd(&dst, &src, &s);
            ASSERT_EQ(ok, 1) << std::hex << mode;
            written += dst.lHeight;
        }
        EXPECT_EQ(written, 17) << std::hex << mode;
        EXPECT_EQ(s.lLineCount, 17);
        EXPECT_EQ(s.pFilter, nullptr);
        EXPECT_EQ(out.bytes, whole.bytes) << std::hex << mode;
    }
}

TEST(BinFilter, TheFlushNeedsARowOfItsOwn) {
    // The held line goes after the lines of the last call, in the
    // destination given for it, never past that destination's rows.
    RawImage src = bitArt({"........", "..#.....", "........", "....#...", "........"});
    // Four rows are enough for five source lines, as Start holds the last one back.
    RawImage dst(8, 4, 1, 1, 1);
    tagBINFILTERINFO r = filterRecord(BINFILTER_DOT);
    ASSERT_EQ(BinFilterStart(dst.desc(), src.desc(), &r), 1);
    EXPECT_EQ(dst.info.lHeight, 4);
    RawImage none(8, 0, 1, 1, 1);
    none.info.lpImage = dst.bytes.data();  // a buffer, but no row for the flush
    // A null source adds no lines and only flushes the held one.
    EXPECT_EQ(BinFilterEnd(none.desc(), nullptr, &r), 0);
    EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));
    EXPECT_EQ(r.pFilter, nullptr);  // released all the same

    // Filled with black so that the white line written by the flush can be seen.
    RawImage last(8, 1, 1, 1, 1, 0xFF);
    tagBINFILTERINFO again = filterRecord(BINFILTER_DOT);
    ASSERT_EQ(BinFilterStart(dst.desc(), src.desc(), &again), 1);
    ASSERT_EQ(BinFilterEnd(last.desc(), nullptr, &again), 1);
    EXPECT_EQ(last.info.lHeight, 1);
    EXPECT_EQ(last.bytes[0], 0x00);  // the source's last line
    // Both dots are gone. The one on the fourth line could be judged only because the fifth had
    // already been read.
    EXPECT_EQ(artOf(dst), (Art{"........", "........", "........", "........"}));
    EXPECT_EQ(again.lLineCount, 5);
}
