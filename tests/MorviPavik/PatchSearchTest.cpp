// The patch search's routines and its C entries: run classes, the code
// table, the vote, the sampling across the lines, the history of runs, and
// what the entries do with a host's descriptors, records and rectangles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "MorviPavik/PatchSearch.h"
#include "PatchPages.h"
#include "support/RawImage.h"

using namespace Kez::Morvi::Pavik;
using namespace KezTest;

namespace {

// One-letter names let the run tables below be read as rows. BAR_TOO_THIN and BAR_NEITHER stay
// spelled out where a case turns on them.
constexpr enumBarSize N = BAR_NARROW, W = BAR_WIDE, Q = BAR_TOO_WIDE;

// A code-2 sheet at 300 dpi, unturned.
SyntheticPage codeTwoSheet() {
    // Only the code and the size are set; resolution and turn are the spec's defaults. Code 2 has
    // bars w n n w, which read the same from either end, and the rectangle test relies on that
    // when it searches types 0 and 2.
    PatchSheetSpec spec;
    spec.code = 2;
    spec.widthIn = 3.5;
    spec.heightIn = 2.5;
    return makePatchSheet(spec);
}

}  // namespace

// The widths sit on both sides of every limit: 33 is the last narrow one and 34 already belongs to
// neither class, while 54 and 76 are both still wide. The quiet-zone flag is independent of the
// class: 23 and 24 are both narrow, but only 24 sets it, and it stays set for the wider runs, even
// those that are no valid bar.
TEST(PatchRuns, ClassLimitsAt300Dpi) {
    // Limits 15, 34, 54, 76 (inclusive) and 24 for a quiet zone.
    struct Case {
        std::int64_t w;
        enumBarSize size;
        bool wide;
    };
    for (const Case& c : {Case{0, BAR_TOO_THIN, false}, Case{14, BAR_TOO_THIN, false}, Case{15, N, false},
                          Case{23, N, false}, Case{24, N, true}, Case{33, N, true}, Case{34, BAR_NEITHER, true},
                          Case{53, BAR_NEITHER, true}, Case{54, W, true}, Case{76, W, true}, Case{77, Q, true}}) {
        // The flag starts as the opposite of the expected value, so a call that left it unwritten
        // would fail the check.
        bool wide = !c.wide;
        EXPECT_EQ(IsWideOrNarrow(c.w, 300, wide), c.size) << c.w;
        EXPECT_EQ(wide, c.wide) << c.w;
    }
    // Each limit is truncated before the comparison: at 433 dpi the narrow
    // limit is exactly 50, the wide one 110.
    bool wide = false;
    EXPECT_EQ(IsWideOrNarrow(49, 433, wide), N);
    EXPECT_EQ(IsWideOrNarrow(50, 433, wide), BAR_NEITHER);
    EXPECT_EQ(IsWideOrNarrow(110, 433, wide), W);
    EXPECT_EQ(IsWideOrNarrow(111, 433, wide), Q);
}

// In a list of nine runs, index 0 is the opening quiet zone, 1 to 7 are four bars with three
// spaces between them, and 8 is the closing quiet zone. Every row has narrow spaces and exactly
// two wide bars; the position of the wide ones tells the codes apart.
TEST(PatchRuns, CodeTableRowsAndEnabledBits) {
    const enumBarSize rows[6][7] = {{N, N, N, N, W, N, W}, {W, N, N, N, N, N, W}, {W, N, N, N, W, N, N},
                                    {N, N, W, N, W, N, N}, {N, N, W, N, N, N, W}, {W, N, W, N, N, N, N}};
    for (int code = 1; code <= 6; ++code) {
        // Only the first run gets Q from the initializer. The copy fills runs 1 to 7 and the
        // closing run is set after it, so all nine are defined before the first call.
        enumBarSize runs[9] = {Q};
        std::memcpy(runs + 1, rows[code - 1], sizeof rows[0]);
        // A narrow run is enough to close a code: the quiet zones are refused for being too thin,
        // not for lacking the class of a wide run.
        runs[8] = N;
        EXPECT_EQ(GetPatchCode(runs, 9, 0x3F), code);
        // Code c is enabled by bit c - 1, so code 3 needs 1 << 2 = 4 and code 5 needs 16. The next
        // line clears just that bit from 0x3F and the same runs give no code.
        EXPECT_EQ(GetPatchCode(runs, 9, 1u << (code - 1)), code);
        EXPECT_EQ(GetPatchCode(runs, 9, 0x3F & ~(1u << (code - 1))), PATCH_NONE) << "code " << code << " disabled";
        // With a count of 8 the closing quiet zone is not part of the list, so even seven matching
        // bars and spaces are no code.
        EXPECT_EQ(GetPatchCode(runs, 8, 0x3F), PATCH_NONE);
        runs[0] = BAR_TOO_THIN;
        EXPECT_EQ(GetPatchCode(runs, 9, 0x3F), PATCH_NONE) << "the opening quiet zone is too thin";
        // The opening run is replaced first, so that the closing one is the only run too thin in
        // this check.
        runs[0] = N;
        runs[8] = BAR_TOO_THIN;
        EXPECT_EQ(GetPatchCode(runs, 9, 0x3F), PATCH_NONE) << "the closing quiet zone is too thin";
    }
    // Runs 2 to 8 reading 2 2 4 2 2 2 4 are code 5, reported with bit 16 only.
    const enumBarSize five[9] = {Q, N, N, W, N, N, N, W, Q};
    EXPECT_EQ(GetPatchCode(five, 9, 16), PATCH_5);
    EXPECT_EQ(GetPatchCode(five, 9, 0x3F - 16), PATCH_NONE);
    // Here runs 1, 2, 3 and 7 are wide. Run 2 is a space, and no row of the table has a wide
    // space, so nothing matches.
    const enumBarSize noCode[9] = {Q, W, W, W, N, N, N, W, Q};
    EXPECT_EQ(GetPatchCode(noCode, 9, 0x3F), PATCH_NONE);
}

// The vote drops the hit with the lowest and the one with the highest coordinate, then takes the
// most frequent code of the rest. In the tie case the two 1s at y 0 and 9 go, leaving 2, 5, 5, 2,
// and the lower code 2 wins. With codes 3, 5, 1, 5 at y 0, 0, 7, 7 the first hit at 0 and the
// first at 7 go, which leaves 5 and 5.
TEST(PatchVote, ExtremesAlongTheLinesAreLeftOut) {
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::vector<Kez::tagPOINT> points;
        int type;
        int code;
    };
    const std::vector<Case> cases = {
        {"three hits are too few", {2, 2, 2}, {{0, 0}, {0, 1}, {0, 2}}, 0, 0},
        {"four hits: the two between the extremes vote", {5, 2, 2, 5}, {{0, 0}, {0, 5}, {0, 6}, {0, 9}}, 0, 2},
        {"a tie goes to the lower code", {1, 2, 5, 5, 2, 1}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 9}}, 2, 2},
        {"types 0 and 2 compare y", {6, 4, 4, 6}, {{9, 0}, {0, 1}, {5, 2}, {1, 3}}, 2, 4},
        {"types 1 and 3 compare x", {6, 4, 4, 6}, {{0, 9}, {1, 0}, {2, 5}, {3, 1}}, 1, 4},
        {"type 3 too", {6, 4, 4, 6}, {{0, 9}, {1, 0}, {2, 5}, {3, 1}}, 3, 4},
        {"the first of tied extremes is left out", {3, 5, 1, 5}, {{0, 0}, {0, 0}, {0, 7}, {0, 7}}, 0, 5},
        {"with every hit at one place only the first is left out", {4, 2, 5, 5}, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0,
         5},
    };
    for (const Case& c : cases) {
        // Codes and points are parallel arrays: entry i of one belongs to entry i of the other,
        // and the count passed covers both.
        std::vector<enumPatchType> codes;
        for (int code : c.codes) codes.push_back(static_cast<enumPatchType>(code));
        EXPECT_EQ(SelectPatchCode(codes.data(), c.points.data(), static_cast<int>(codes.size()), c.type), c.code)
            << c.what;
    }
}

// The type sets the direction of sampling: 0 goes right, 1 down, 2 left and 3 up, at right angles
// to the search line. The result is black when at least half of the samples are black.
TEST(PatchSampling, MajorityAcrossTheLineWithinTheBuffer) {
    // One row of eight gray pixels: black at 0, 3, 4, 7.
    std::vector<std::uint8_t> row = {0, 255, 255, 0, 0, 255, 255, 0};
    tagKEZIMAGEINFO d = wrap(row, 8, 1, 8, 8, 1);
    struct Case {
        std::int64_t x, y;
        int type;
        std::int64_t count;
        enumColor colour;
    };
    // The share is taken of the samples inside the image, not of the count asked for. From x 1
    // leftwards with count 9 only two pixels exist and one is black, so the result is black; one
    // of nine would be white. No samples must give white by a rule of its own, since zero black
    // out of zero would pass a plain test for half. A starting point outside the image is white as
    // well.
    for (const Case& c : {
             Case{0, 0, 0, 2, PATCH_BLACK},  // one of two is half: black
             Case{0, 0, 0, 3, PATCH_WHITE},  // one of three
             Case{3, 0, 0, 3, PATCH_BLACK},  // two of three
             Case{2, 0, 2, 3, PATCH_WHITE},  // leftwards: 2, 1, 0
             Case{1, 0, 2, 9, PATCH_BLACK},  // leftwards from 1: sampling ends past x 0, one of two
             Case{7, 0, 0, 9, PATCH_BLACK},  // the last column alone: sampling ends at the edge
             Case{0, 0, 0, 0, PATCH_WHITE},  // no samples
             Case{-1, 0, 0, 9, PATCH_WHITE}, Case{8, 0, 0, 9, PATCH_WHITE}, Case{0, 1, 0, 9, PATCH_WHITE},
             Case{0, -1, 0, 9, PATCH_WHITE},
             Case{3, 0, 1, 9, PATCH_BLACK},  // downwards: one row, then past the bottom
             Case{3, 0, 3, 9, PATCH_BLACK},  // upwards: past the top after one row
         }) {
        EXPECT_EQ(GetCurrentPixel(&d, c.x, c.y, 128, c.type, c.count), c.colour)
            << "(" << c.x << ", " << c.y << ") type " << c.type << " count " << c.count;
    }

    // A descriptor placed within a larger page is still addressed from its
    // own first byte: a point is inside only within its width and height.
    std::vector<std::uint8_t> black(16, 0);
    tagKEZIMAGEINFO placed = wrap(black, 4, 4, 4, 8, 1);
    placed.lXpos = 100;
    placed.lYpos = 100;
    EXPECT_EQ(GetCurrentPixel(&placed, 3, 3, 128, 0, 1), PATCH_BLACK);
    // The whole buffer is black, so white here means that the point was judged to be outside and
    // not that a white pixel was read.
    EXPECT_EQ(GetCurrentPixel(&placed, 4, 3, 128, 0, 1), PATCH_WHITE);
    EXPECT_EQ(GetCurrentPixel(&placed, 50, 50, 128, 0, 1), PATCH_WHITE);
    EXPECT_EQ(GetCurrentPixel(&placed, 3, 4, 128, 0, 1), PATCH_WHITE);

    // A set bit is black, most significant first; 16-bit gray and colour
    // of an unknown order read white.
    std::vector<std::uint8_t> bits = {0x40};
    tagKEZIMAGEINFO bit = wrap(bits, 8, 1, 1, 1, 1);
    // 0x40 is 0100 0000 in binary: pixel 0 is clear and pixel 1 is set. The polarity is the
    // reverse of gray, where low values are black.
    EXPECT_EQ(GetCurrentPixel(&bit, 0, 0, 128, 0, 1), PATCH_WHITE);
    EXPECT_EQ(GetCurrentPixel(&bit, 1, 0, 128, 0, 1), PATCH_BLACK);
    std::vector<std::uint8_t> dark(48, 0);
    // All bytes are zero, which would be black if the format were read. White therefore shows that
    // the samples were not interpreted, and the last check confirms it by reading the same bytes
    // as black once the order is 0.
    tagKEZIMAGEINFO deep = wrap(dark, 4, 4, 8, 16, 1);
    EXPECT_EQ(GetCurrentPixel(&deep, 0, 0, 128, 0, 1), PATCH_WHITE);
    tagKEZIMAGEINFO odd = wrap(dark, 4, 4, 12, 8, 3, 2);
    EXPECT_EQ(GetCurrentPixel(&odd, 0, 0, 128, 0, 1), PATCH_WHITE);
    odd.dwRGBOrder = 0;
    EXPECT_EQ(GetCurrentPixel(&odd, 0, 0, 128, 0, 1), PATCH_BLACK);
}

// AddHistory takes the place and length of a finished run, and the colour variable holds that
// run's colour going in and the next run's colour coming out. The caller therefore has to pass the
// same colour, history and found records from run to run.
TEST(PatchHistory, NineRunsMakeAHitAndTheClosingZoneOpensTheNext) {
    // Code 5 at 300 dpi: quiet zone, bars n w n w with narrow spaces.
    const std::int64_t runs[9] = {200, 24, 24, 60, 24, 24, 24, 60, 90};
    // The records must start zeroed, because a count of 0 is what marks an empty candidate and an
    // empty list of hits.
    PATCH_HISTORY history{};
    PATCH_FOUND found{};
    enumColor colour = PATCH_WHITE;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(AddHistory(k, 10 * k, runs[k], 300, colour, history, found, 16), 0);
        EXPECT_EQ(colour, k % 2 == 0 ? PATCH_BLACK : PATCH_WHITE);
    }
    // The ninth run, 90 pixels of white, completes the code. It is kept as run 0 of the next
    // candidate, so the history holds one run placed at y 80, and two codes may share one quiet
    // zone.
    EXPECT_EQ(AddHistory(8, 80, runs[8], 300, colour, history, found, 16), PATCH_5);
    ASSERT_EQ(found.count, 1);
    EXPECT_EQ(found.codes[0], PATCH_5);
    EXPECT_EQ(found.points[0].y, 0) << "a hit is placed at its first run";
    EXPECT_EQ(history.count, 1);
    EXPECT_EQ(history.points[0].y, 80);
    EXPECT_EQ(colour, PATCH_BLACK);

    // Without the code's bit the nine runs are no hit: the first two are
    // dropped and the candidate goes on with seven.
    PATCH_HISTORY h2{};
    PATCH_FOUND f2{};
    colour = PATCH_WHITE;
    // Dropping two runs, one white and one black, keeps the candidate starting with a white run.
    // Runs 2 to 8 remain, so its first point is y 20, and a code that begins later in the same
    // runs can still be found.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(AddHistory(k, 10 * k, runs[k], 300, colour, h2, f2, 0x3F - 16), 0);
    EXPECT_EQ(f2.count, 0);
    EXPECT_EQ(h2.count, 7);
    EXPECT_EQ(h2.points[0].y, 20);
    EXPECT_EQ(colour, PATCH_BLACK);

    // A run of neither class inside a candidate clears it; a wide white
    // one restarts it as its quiet zone.
    AddHistory(0, 0, 40, 300, colour, h2, f2, 0x3F);
    EXPECT_EQ(h2.count, 0);
    EXPECT_EQ(colour, PATCH_WHITE);
    // The white 24 is just wide enough for a quiet zone and opens the candidate; the black 24
    // after it is the first bar.
    AddHistory(0, 0, 24, 300, colour, h2, f2, 0x3F);
    AddHistory(0, 0, 24, 300, colour, h2, f2, 0x3F);
    ASSERT_EQ(h2.count, 2);
    colour = PATCH_WHITE;
    // 300 is too wide for a bar or space, but the run is white and long enough for a quiet zone,
    // so the count becomes 1 rather than 0.
    AddHistory(0, 5, 300, 300, colour, h2, f2, 0x3F);
    EXPECT_EQ(h2.count, 1);
    EXPECT_EQ(h2.classes[0], Q);
    EXPECT_EQ(colour, PATCH_BLACK);

    // An empty candidate takes no black run.
    PATCH_HISTORY h3{};
    colour = PATCH_BLACK;
    // A candidate has to open with a white quiet zone. The rejected black run also leaves the
    // colour as it was, unlike the runs that are taken.
    EXPECT_EQ(AddHistory(0, 0, 24, 300, colour, h3, f2, 0x3F), 0);
    EXPECT_EQ(h3.count, 0);
    EXPECT_EQ(colour, PATCH_BLACK);
}

// Rows are 60 for wide and 24 for narrow, so each block is w n n w, code 2. Every 100-row white
// strip between blocks both closes one code and opens the next, which lets a single line collect
// all six.
TEST(PatchSearch, StopsAtTwentyHits) {
    // Six codes stacked down a 2-inch-wide page: ten lines of six hits.
    const std::int64_t kWidth = 600, kRuns[7] = {60, 24, 24, 24, 24, 24, 60};
    std::vector<std::uint8_t> page;
    for (int code = 0; code < 6; ++code) {
        page.insert(page.end(), 100 * kWidth, 240);
        for (int k = 0; k < 7; ++k) page.insert(page.end(), kRuns[k] * kWidth, k % 2 == 0 ? 20 : 240);
    }
    page.insert(page.end(), 100 * kWidth, 240);
    const std::int64_t height = static_cast<std::int64_t>(page.size()) / kWidth;
    tagKEZIMAGEINFO d = wrap(page, kWidth, height, kWidth, 8, 1);
    d.lXResolution = d.lYResolution = 300;

    tagDETECTPATCHINFO info{56, 128, 0, 0, kWidth, height, PATCH_DOWN, 0x3F, 0, 0};
    search_patch_info scan{}, cross{};
    std::int64_t r = 0;
    // SetSearchPatchInfo has to run first: it fills the scan and cross steps and the resolution
    // that SearchPatch works with. For a downward search that is the vertical resolution.
    ASSERT_EQ(SetSearchPatchInfo(&d, PATCH_DOWN, {0, 0, kWidth, height}, scan, cross, r), 0);
    EXPECT_EQ(r, 300);
    PATCH_FOUND found{};
    SearchPatch(&d, info, scan, cross, r, found);
    // The ten lines could give 60 hits, but the list stops at 20: three full lines at x 0, 60 and
    // 120, then two hits of the line at x 180.
    ASSERT_EQ(found.count, 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(found.codes[i], PATCH_2);
        EXPECT_EQ(found.points[i].x, 60 * (i / 6)) << "lines every 0.2 in, six hits each";
    }
    EXPECT_EQ(DetectPatchCode(&d, &info), 0);
    EXPECT_EQ(info.nDetected, PATCH_2);
}

// The starting corner moves clockwise with the type, from top left to bottom left. The first
// record steps along a search line, the second from line to line. Type 1 starts at x 110, steps by
// -1 over the 100 columns and moves down over the 200 rows.
TEST(PatchSearch, LinesOfEachTypeStartAtTheirCorner) {
    const Kez::tagRECT rect{10, 20, 110, 220};
    tagKEZIMAGEINFO d = kezImageInfo(200, 300, 200, 8, 1);
    // The two resolutions differ so that a mix-up shows: vertical lines must report 300 and
    // horizontal ones 150.
    d.lXResolution = 150;
    d.lYResolution = 300;
    struct Case {
        int type;
        search_patch_info scan, cross;
        std::int64_t r;
    };
    for (const Case& c : {Case{0, {10, 20, 0, 1, 200}, {10, 20, 1, 0, 100}, 300},
                          Case{1, {110, 20, -1, 0, 100}, {110, 20, 0, 1, 200}, 150},
                          Case{2, {110, 220, 0, -1, 200}, {110, 220, -1, 0, 100}, 300},
                          Case{3, {10, 220, 1, 0, 100}, {10, 220, 0, -1, 200}, 150}}) {
        search_patch_info scan{}, cross{};
        std::int64_t r = 0;
        ASSERT_EQ(SetSearchPatchInfo(&d, c.type, rect, scan, cross, r), 0);
        // memcmp takes in any padding bytes too, so a change to the record's layout can fail here
        // although the members agree.
        EXPECT_EQ(std::memcmp(&scan, &c.scan, sizeof scan), 0) << "type " << c.type;
        EXPECT_EQ(std::memcmp(&cross, &c.cross, sizeof cross), 0) << "type " << c.type;
        EXPECT_EQ(r, c.r);
    }
    search_patch_info scan{}, cross{};
    std::int64_t r = 0;
    EXPECT_EQ(SetSearchPatchInfo(&d, 4, rect, scan, cross, r), -1);
}

// Lines lie 0.2 in apart. At 4 dpi that is 0.8 of a pixel, which truncates to no step at all, and
// zero or negative resolutions give none either. At 5 the step is one pixel, but the drawn bars
// are then far too wide for any class. None of this is an error: the entry returns 0 and replaces
// the -1 by 0.
TEST(DetectPatchCodeEntry, ResolutionsBelowFiveLayNoLine) {
    SyntheticPage page = codeTwoSheet();
    for (std::int64_t r : {4L, 0L, -300L, 5L}) {
        tagKEZIMAGEINFO d = page.info();
        d.lYResolution = r;
        tagDETECTPATCHINFO info{56, 128, 0, 0, d.lWidth, d.lHeight, PATCH_DOWN, 0x3F, -1, 0};
        EXPECT_EQ(DetectPatchCode(&d, &info), 0) << r;
        EXPECT_EQ(info.nDetected, 0) << r;
    }
}

TEST(DetectPatchCodeEntry, RefusesBrokenInputWithTheRecordUnchanged) {
    SyntheticPage page = codeTwoSheet();
    const tagKEZIMAGEINFO good = page.info();
    // 77 is no patch code, so any write to the result by a refused call would show in the
    // comparison.
    const tagDETECTPATCHINFO record{56, 128, 0, 0, good.lWidth, good.lHeight, PATCH_DOWN, 0x3F, 77, 0};
    struct Case {
        const char* what;
        void (*breakIt)(tagKEZIMAGEINFO&, tagDETECTPATCHINFO&);
    };
    const Case cases[] = {
        {"orientation 4", [](tagKEZIMAGEINFO&, tagDETECTPATCHINFO& i) { i.nOrientation = 4; }},
        {"orientation -1", [](tagKEZIMAGEINFO&, tagDETECTPATCHINFO& i) { i.nOrientation = -1; }},
        {"buffer one byte short", [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) { d.tImageSize -= 1; }},
        {"line shorter than the width", [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) { d.lSync = d.lWidth - 1; }},
        {"no buffer", [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) { d.lpImage = nullptr; }},
        {"negative height", [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) { d.lHeight = -1; }},
        {"colour planes past the buffer",
         [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) {
             // Three planes need three times the bytes of the gray page whose buffer and size are
             // kept here.
             d.lSpp = 3;
             d.dwRGBOrder = 1;
         }},
        {"gray in an unknown order past the buffer",
         [](tagKEZIMAGEINFO& d, tagDETECTPATCHINFO&) {
             // An unknown order does not exempt a gray page from the size check: a line of one
             // byte cannot hold the width.
             d.dwRGBOrder = 7;
             d.lSync = 1;
         }},
    };
    for (const Case& c : cases) {
        tagKEZIMAGEINFO d = good;
        tagDETECTPATCHINFO info = record;
        c.breakIt(d, info);
        // The copy is taken after breakIt, because some cases change the record itself and the
        // comparison must cover only what the entry writes.
        const tagDETECTPATCHINFO before = info;
        EXPECT_EQ(DetectPatchCode(&d, &info), 87) << c.what;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what;
    }
    tagDETECTPATCHINFO info = record;
    EXPECT_EQ(DetectPatchCode(nullptr, &info), 87);
    EXPECT_EQ(DetectPatchCode(&good, nullptr), 87);
}

// The low 32 bits of each edge are read as a signed number, then clipped to the image. For
// INT64_MAX these bits are all ones, which is -1, and for INT64_MIN they are 0. The widest
// rectangle spans 2^32 - 1, more than 32 signed bits hold, so its size can only be taken after
// clipping. An empty result is a success with code 0, not a refusal.
TEST(DetectPatchCodeEntry, RectanglesAreClippedToTheImage) {
    SyntheticPage page = codeTwoSheet();
    const tagKEZIMAGEINFO d = page.info();
    struct Case {
        const char* what;
        std::int64_t l, t, r, b;
        int code;
    };
    constexpr std::int64_t kHigh = std::int64_t{5} << 32;  // above the 32 bits read
    const Case cases[] = {
        {"the widest 32-bit rectangle", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, PATCH_2},
        {"high bits ignored", kHigh, kHigh, kHigh + d.lWidth, kHigh + d.lHeight, PATCH_2},
        {"64-bit extremes read as -1 and 0: empty", INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN, 0},
        {"right of left: nothing", 500, 0, 100, d.lHeight, 0},
        {"wholly outside", d.lWidth + 10, 0, d.lWidth + 900, d.lHeight, 0},
    };
    for (const Case& c : cases)
        for (int type = 0; type < 4; type += 2) {
            tagDETECTPATCHINFO info{56, 128, c.l, c.t, c.r, c.b, type, 0x3F, -1, 0};
            EXPECT_EQ(DetectPatchCode(&d, &info), 0) << c.what;
            EXPECT_EQ(info.nDetected, c.code) << c.what << ", type " << type;
        }
}

// The first output is 3.75 times the second argument, the second 0.22 times the first argument,
// and the third 0.22 times the second: 200 gives 750 and 44, 100 gives 22. For -101 the product
// -378.75 becomes -378.
TEST(PatchSearchArea, ArithmeticClampedAndNullsSkipped) {
    int a = -1, b = -1, c = -1;
    EXPECT_EQ(GetPatchSearchArea(100, 200, &a, &b, &c), 0);
    EXPECT_EQ(a, 750);
    EXPECT_EQ(b, 22);
    EXPECT_EQ(c, 44);
    a = b = c = -1;
    EXPECT_EQ(GetPatchSearchArea(100, 200, nullptr, &b, nullptr), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 22);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(GetPatchSearchArea(100, 200, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(GetPatchSearchArea(-5, -101, &a, &b, &c), 0);
    EXPECT_EQ(a, -378) << "truncated toward zero";
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -22);
    // These limits assume a 64-bit long. With 32 bits, 0.22 of LONG_MIN would fit an int and not
    // reach the clamp.
    EXPECT_EQ(GetPatchSearchArea(LONG_MIN, LONG_MAX, &a, &b, &c), 0);
    EXPECT_EQ(a, INT_MAX);
    EXPECT_EQ(b, INT_MIN);
    EXPECT_EQ(c, INT_MAX);
}
