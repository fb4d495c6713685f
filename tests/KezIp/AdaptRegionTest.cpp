// The adaptive region binariser (type 8): block statistics and classes,
// smoothing, class correction, completion, thresholds and the handle entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/AdaptRegionStats.h"
#include "KezIp/Binalize.h"
#include "KezIp/ComplementEdge.h"
#include "KezIp/EdgeCorrection.h"
#include "KezIp/cbfunc_adaptregion.h"
#include "support/BinRecord.h"
#include "support/BitArt.h"
#include "support/RawImage.h"

using KezTest::RawImage;

namespace {

// A gray image whose pixel (x, y) is f(x, y).
RawImage grayOf(std::int64_t w, std::int64_t h, const std::function<int(std::int64_t, std::int64_t)>& f,
                std::int64_t sync = 0) {
    RawImage img(w, h, sync != 0 ? sync : w, 8, 1);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) img.row(y)[x] = static_cast<std::uint8_t>(f(x, y));
    return img;
}

RawImage randomGray(std::int64_t w, std::int64_t h, unsigned seed) {
    std::mt19937 rng(seed);
    return grayOf(w, h, [&](std::int64_t, std::int64_t) { return static_cast<int>(rng() & 0xFF); });
}

// A class map drawn as hex digits, one a block.
void drawClasses(CImageInfoPtr& map, const std::vector<std::string>& rows) {
    const auto bw = static_cast<std::int64_t>(rows[0].size()), bh = static_cast<std::int64_t>(rows.size());
    ASSERT_EQ(map.CreateImage(bw, ((bw * 4 + 31) & ~31) / 8, bh, 4, 1, 300, 300), 1);
    for (std::int64_t y = 0; y < bh; ++y)
        for (std::int64_t x = 0; x < bw; ++x)
            SetClass(map.GetPtr() + y * map.Sync(), x, static_cast<unsigned>(std::stoi(std::string(1, rows[y][x]), nullptr, 16)));
}

std::vector<std::string> classesOf(const CImageInfoPtr& map) {
    std::vector<std::string> rows;
    for (std::int64_t y = 0; y < map.Height(); ++y) {
        std::string r;
        for (std::int64_t x = 0; x < map.Width(); ++x) r += "0123456789ABCDEF"[GetClass(map.GetPtr() + y * map.Sync(), x)];
        rows.push_back(r);
    }
    return rows;
}

// An 8-bit block map with every value `v`.
void fillBytes(CImageInfoPtr& map, std::int64_t bw, std::int64_t bh, std::uint8_t v) {
    ASSERT_EQ(map.CreateImage(bw, (bw + 3) & ~3, bh, 8, 1, 300, 300), 1);
    std::memset(map.GetPtr(), v, static_cast<std::size_t>(map.Sync() * bh));
}

std::uint8_t& at(CImageInfoPtr& map, std::int64_t x, std::int64_t y) { return map.GetPtr()[y * map.Sync() + x]; }

}  // namespace

// ---------------------------------------------------------------- block statistics

TEST(BlockStatistics, WorkedBlocksGiveTheirStepActivityAndMidRange) {
    struct Case {
        const char* what;
        std::function<int(std::int64_t, std::int64_t)> pixel;
        unsigned S, T, M;
        unsigned cls;  // at the default parameters 120, 55, 60, 100
    } const cases[] = {
        {"constant", [](auto, auto) { return 77; }, 0, 0, 77, EDGE_FLAT},
        {"vertical boundary", [](auto x, auto) { return x < 4 ? 0 : 255; }, 8160, 2040, 127, EDGE_STRONG},
        {"horizontal boundary", [](auto, auto y) { return y < 4 ? 0 : 255; }, 8160, 2040, 127, EDGE_STRONG},
        {"checkerboard", [](auto x, auto y) { return (x + y) % 2 != 0 ? 255 : 0; }, 0, 112 * 255, 127, EDGE_TEXT},
        // A step of 20 across the halves: 32 x 20 = 640 > 8 x 55, quiet.
        {"weak step", [](auto x, auto) { return x < 4 ? 100 : 120; }, 640, 160, 110, EDGE_WEAK},
        // Checkerboards 0/40 and 20/60 side by side: the same step, busy.
        {"step in texture", [](auto x, auto y) { return (x < 4 ? 0 : 20) + ((x + y) % 2 != 0 ? 40 : 0); }, 640,
         4480, 30, EDGE_TEXTSTEP},
    };
    for (const Case& c : cases) {
        RawImage img = grayOf(8, 8, c.pixel);
        unsigned S = 0, T = 0, M = 0;
        IntegralGetBlockInfo(img.row(0), 8, S, T, M);
        EXPECT_EQ(S, c.S) << c.what;
        EXPECT_EQ(T, c.T) << c.what;
        EXPECT_EQ(M, c.M) << c.what;

        CImageInfoPtr src, info, slice;
        ASSERT_EQ(src.SetExternalImage(img.info), 1);
        ASSERT_EQ(AdaptRegionBin::IpDetectEdgeInfoAndSlice(info, slice, src, 120, 55, 60, 100), 1) << c.what;
        ASSERT_EQ(info.Width(), 1);
        ASSERT_EQ(info.Height(), 1);
        EXPECT_EQ(GetClass(info.GetPtr(), 0), c.cls) << c.what;
        EXPECT_EQ(slice.GetPtr()[0], c.M) << c.what;
    }
}

TEST(BlockStatistics, RowsOfBlocksMatchTheOneBlockRoutine) {
    // Odd sizes, a page wider than one pass of the band routine, and every
    // width up to 80: the working rows of each must stay inside their own
    // memory (an optimiser's wrong layout once wrote past them, which the
    // heap's checks or valgrind catch at the latest when they are freed).
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes = {{8, 8}, {13, 9}, {37, 23}, {1203, 14}, {1636, 12}};
    for (std::int64_t w = 8; w <= 80; ++w) sizes.emplace_back(w, 8 + w % 6);
    for (auto [w, h] : sizes) {
        RawImage img = randomGray(w, h, static_cast<unsigned>(w * h));
        const std::int64_t bw = BlockCount(w), bh = BlockCount(h);
        CBlockStats stats(img.row(0), w, h, w, true, true, true);
        ASSERT_TRUE(stats.Ready());
        std::vector<unsigned> S(bw), T(bw), S2(bw);
        std::vector<unsigned char> M(bw), M2(bw);
        for (std::int64_t by = 0; by < bh; ++by) {
            stats.Row(by, S.data(), T.data(), M.data());
            BlockStatsBand(img.row(4 * by), w, bw, S2.data(), nullptr, nullptr);
            IntegralGetMaxMinBand(M2.data(), img.row(4 * by), static_cast<long>(bw), static_cast<long>(w));
            for (std::int64_t bx = 0; bx < bw; ++bx) {
                unsigned s = 0, t = 0, m = 0;
                IntegralGetBlockInfo(img.row(4 * by) + 4 * bx, static_cast<int>(w), s, t, m);
                ASSERT_EQ(S[bx], s) << w << "x" << h << " block " << bx << "," << by;
                ASSERT_EQ(T[bx], t) << w << "x" << h << " block " << bx << "," << by;
                ASSERT_EQ(M[bx], m) << w << "x" << h << " block " << bx << "," << by;
                ASSERT_EQ(S2[bx], s);
                ASSERT_EQ(M2[bx], m);
            }
        }
    }
}

TEST(Smoothing, BinomialWeightsWithTheEdgeRepeated) {
    // A single 255 on a field of 0: 1020, 510 and 255 sixteenths.
    RawImage dot = grayOf(5, 5, [](auto x, auto y) { return x == 2 && y == 2 ? 255 : 0; });
    CImageInfoPtr img;
    ASSERT_EQ(img.SetExternalImage(dot.info), 1);
    ASSERT_EQ(Filter::FilterFunc(img), 1);
    const std::vector<std::uint8_t> want = {0, 0,  0,  0,  0, 0, 15, 31, 15, 0, 0, 31, 63,
                                            31, 0, 0, 15, 31, 15, 0, 0, 0,  0,  0, 0};
    EXPECT_EQ(dot.bytes, want);

    // In a corner the pixel counts again for its missing neighbours:
    // (3 x 255) x 3 >> 4 = 143, and its neighbours 255 x 3 >> 4 = 47.
    RawImage corner = grayOf(3, 3, [](auto x, auto y) { return x == 0 && y == 0 ? 255 : 0; });
    ASSERT_EQ(img.SetExternalImage(corner.info), 1);
    ASSERT_EQ(Filter::FilterFunc(img), 1);
    EXPECT_EQ(corner.bytes, (std::vector<std::uint8_t>{143, 47, 0, 47, 15, 0, 0, 0, 0}));

    // A constant page (one pixel wide as well) stays as it is.
    for (std::int64_t w : {1, 9}) {
        RawImage flat = grayOf(w, 4, [](auto, auto) { return 201; });
        ASSERT_EQ(img.SetExternalImage(flat.info), 1);
        ASSERT_EQ(Filter::FilterFunc(img), 1);
        EXPECT_EQ(flat.bytes, std::vector<std::uint8_t>(static_cast<std::size_t>(4 * w), 201)) << w;
    }
}

// ---------------------------------------------------------------- parameters and thresholds

TEST(AdaptRegionParams, SlicesGiveTheSixParameters) {
    struct Case {
        std::int32_t slice1, slice2;
        tagADAPTREGIONPARAM want;
    } const cases[] = {
        {128, 128, {120, 55, 60, 100, 80, 60}},
        {0, 0, {350, 300, 300, 100, 255, 255}},
        {255, 255, {1, 1, 1, 100, 1, 1}},
        {127, 127, {120, 55, 60, 100, 80, 60}},   // both rules meet at 128
        {128, 0, {350, 300, 300, 100, 80, 60}},   // the first slice sets only the levels
        {0, 128, {120, 55, 60, 100, 255, 255}},   // the second only the step limits
    };
    for (const Case& c : cases) {
        const tagADAPTREGIONPARAM p = AdaptRegionParams(c.slice1, c.slice2);
        EXPECT_EQ(p.ulStrongEdge, c.want.ulStrongEdge) << c.slice1 << "/" << c.slice2;
        EXPECT_EQ(p.ulWeakEdge, c.want.ulWeakEdge) << c.slice1 << "/" << c.slice2;
        EXPECT_EQ(p.ulTextEdge, c.want.ulTextEdge) << c.slice1 << "/" << c.slice2;
        EXPECT_EQ(p.ulActivity, c.want.ulActivity);
        EXPECT_EQ(p.ulFlatSlice, c.want.ulFlatSlice) << c.slice1 << "/" << c.slice2;
        EXPECT_EQ(p.ulTextSlice, c.want.ulTextSlice) << c.slice1 << "/" << c.slice2;
    }
}

TEST(Hokan, BlockValuesStretchInThirdsFromTheBlockCentres) {
    const unsigned char s[3] = {0, 90, 30};
    std::vector<unsigned char> row(16, 0xEE);
    Hokan::Hokan(row.data(), 16, s, 4, 3);
    EXPECT_EQ(row, (std::vector<unsigned char>{0, 0, 0, 0, 0, 30, 60, 90, 90, 70, 50, 30, 30, 30, 30, 30}));
    // No blocks: 128; one (or a row too short for two): the first value.
    Hokan::Hokan(row.data(), 16, s, 4, 0);
    EXPECT_EQ(row, std::vector<unsigned char>(16, 128));
    Hokan::Hokan(row.data(), 16, s, 4, 1);
    EXPECT_EQ(row, std::vector<unsigned char>(16, 0));
    Hokan::Hokan(row.data(), 5, s, 4, 3);
    EXPECT_EQ(std::vector<unsigned char>(row.begin(), row.begin() + 5), std::vector<unsigned char>(5, 0));
}

TEST(Hokan, BinaliseBlendsTheTwoRowsInQuarters) {
    // A = 100, B = 200: the thresholds of the four types are 100, 125, 150
    // and 175; any other type compares with 128.
    const int want[] = {100, 125, 150, 175, 128};
    const int types[] = {0, 1, 2, 3, 7};
    const std::vector<unsigned char> A(10, 100), B(10, 200);
    for (int k = 0; k < 5; ++k) {
        // Pixels around the threshold: below it a 0 bit, from it a 1 bit.
        std::vector<unsigned char> src(10);
        for (int i = 0; i < 10; ++i) src[i] = static_cast<unsigned char>(want[k] - 5 + i);
        unsigned char out[2] = {0xAA, 0xAA};
        Hokan::Binalise(out, src.data(), A.data(), B.data(), 10, types[k]);
        EXPECT_EQ(out[0], 0x07) << types[k];
        EXPECT_EQ(out[1], 0xC0) << types[k];  // bits past the width 0
    }
}

// ---------------------------------------------------------------- run-length filter

TEST(RunLenFilter, ByteTableListsTheAlternatingRuns) {
    struct Case {
        std::uint8_t byte;
        std::vector<std::uint16_t> runs;
    } const cases[] = {
        {0x00, {0, 8}},       {0xFF, {8, 0}},       {0x80, {1, 7}},
        {0x01, {0, 7, 1, 0}}, {0x3C, {0, 2, 4, 2}}, {0x55, {0, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        const RunLenFilter::tagBWLEN& e = RunLenFilter::BWLenTable[c.byte];
        EXPECT_EQ(std::vector<std::uint16_t>(e.len, e.len + e.n), c.runs) << int(c.byte);
    }
}

namespace {

// One row through the filter's line steps at one limit: run list, 1-runs,
// 0-runs, rewritten row.
std::string filterRow(const std::string& bits, long limit) {
    RawImage row = KezTest::bitArt({bits});
    const long w = static_cast<long>(bits.size());
    std::vector<RunLenFilter::tagBWT> runs(static_cast<std::size_t>(RunLenFilter::RunBufferPairs(w)));
    long n = RunLenFilter::GetRunLen(runs.data(), row.row(0), w);
    EXPECT_EQ(RunLenFilter::SumRunLen(runs.data(), n), w);
    n = RunLenFilter::EraseRunLenNoise(runs.data(), n, limit, 0);
    n = RunLenFilter::EraseRunLenNoise(runs.data(), n, limit, 1);
    EXPECT_EQ(RunLenFilter::SumRunLen(runs.data(), n), w);
    RunLenFilter::SetRunLen(row.row(0), w, runs.data(), n);
    return KezTest::artOf(row)[0];
}

}  // namespace

TEST(RunLenFilter, ShortInteriorRunsTakeTheOtherColour) {
    struct Case {
        const char* row;
        long limit;
        const char* want;
    } const cases[] = {
        {"###.###", 1, "#######"},
        {".######", 1, ".######"},  // touches the row start
        {"###....#.....###", 1, "###..........###"},
        {"....##....", 1, "....##...."},
        {"....##....", 2, ".........."},
        {"........", 4, "........"},
        {"#########", 4, "#########"},
        // 1-runs first: the two single 1s go, and the 0-run they leave is 3 long.
        {"##.#.##", 1, "##...##"},
        // Across bytes, with a width that is no multiple of 8.
        {"##########.##########..#", 2, "########################"},
    };
    for (const Case& c : cases) EXPECT_EQ(filterRow(c.row, c.limit), c.want) << c.row << " limit " << c.limit;
}

TEST(RunLenFilter, RunListsRoundTripAndCutToTheWidth) {
    std::mt19937 rng(11);
    for (long w : {1L, 7L, 8L, 9L, 63L, 200L}) {
        RawImage row(w, 1, (w + 7) / 8, 1, 1);
        for (auto& b : row.bytes) b = static_cast<std::uint8_t>(rng());
        RawImage copy = row;
        copy.info.lpImage = copy.bytes.data();
        std::vector<RunLenFilter::tagBWT> runs(static_cast<std::size_t>(RunLenFilter::RunBufferPairs(w)));
        const long n = RunLenFilter::GetRunLen(runs.data(), row.row(0), w);
        EXPECT_EQ(RunLenFilter::SumRunLen(runs.data(), n), w);
        for (long i = 0; i < n; ++i) {
            if (i > 0) {
                EXPECT_NE(runs[i].wOne, 0) << "merged form, width " << w;
            }
            if (i + 1 < n) {
                EXPECT_NE(runs[i].wZero, 0) << "merged form, width " << w;
            }
        }
        std::memset(copy.bytes.data(), 0xFF, copy.bytes.size());
        RunLenFilter::SetRunLen(copy.row(0), w, runs.data(), n);
        EXPECT_EQ(KezTest::artOf(copy), KezTest::artOf(row)) << w;
        if (w % 8 != 0) {
            EXPECT_EQ(copy.bytes.back() & (0xFF >> (w % 8)), 0) << "bits past the width, " << w;
        }
    }
    unsigned short flat[6] = {3, 2, 5, 4, 9, 9};
    EXPECT_EQ(RunLenFilter::SetRunLenSize(flat, 7), 2);
    EXPECT_EQ(flat[2], 2);
    EXPECT_EQ(flat[3], 0);
}

TEST(RunLenFilter, ColumnsAreFilteredAsWellAsRows) {
    // One block wide: every row is one run, so only the column sweeps act.
    RawImage column = KezTest::bitArt({"#", "#", ".", "#", "#"}, 4);
    CImageInfoPtr img;
    ASSERT_EQ(img.SetExternalImage(column.info), 1);
    CImageInfoPtr work;
    ASSERT_EQ(CopyCImageInfo(work, img), 1);
    ASSERT_EQ(RunLenFilter::RunLenFilter(work), 1);
    ASSERT_EQ(work.Width(), 1);
    ASSERT_EQ(work.Height(), 5);
    for (std::int64_t y = 0; y < 5; ++y) EXPECT_EQ(work.GetPtr()[y * work.Sync()] & 0x80, 0x80) << y;

    // A 2 x 2 speck inside a field is gone at limit 2.
    RawImage field = KezTest::bitArt({"######", "######", "##..##", "##..##", "######", "######"});
    ASSERT_EQ(img.SetExternalImage(field.info), 1);
    ASSERT_EQ(ComplementEdge::RoughBinFilter(img), 1);
    // The exclusive-or marks exactly the bits the filter changed.
    EXPECT_EQ(KezTest::artOf(field), (std::vector<std::string>{"......", "......", "..##..", "..##..", "......", "......"}));
}

// ---------------------------------------------------------------- class correction

TEST(EdgeCorrection, AQuietBlockInsideTextureBecomesTextured) {
    struct Case {
        char quiet, want;
    } const cases[] = {{'0', 'E'}, {'7', 'C'}, {'F', 'C'}};
    for (const Case& c : cases) {
        std::vector<std::string> rows(5, "EEEEE");
        rows[2][2] = c.quiet;
        CImageInfoPtr info;
        drawClasses(info, rows);
        ASSERT_EQ(AdaptRegionBin::IpEdgeCorrection(info), 1);
        std::vector<std::string> want(5, "EEEEE");
        want[2][2] = c.want;
        EXPECT_EQ(classesOf(info), want) << c.quiet;
    }
    // And a textured block alone in a quiet area becomes quiet; blocks the
    // filter leaves keep their class.
    CImageInfoPtr info;
    drawClasses(info, {"00000", "07F00", "00C00", "00000"});
    ASSERT_EQ(AdaptRegionBin::IpEdgeCorrection(info), 1);
    EXPECT_EQ(classesOf(info), (std::vector<std::string>{"00000", "07F00", "00700", "00000"}));
}

TEST(EdgeCorrection, FeedbackSwapsTheTextureOfMarkedBlocksOnly) {
    CImageInfoPtr info, mask;
    drawClasses(info, {"07CEF9B", "07CEF9B"});
    ASSERT_EQ(mask.CreateImage(7, 4, 2, 1, 1, 300, 300), 1);
    mask.GetPtr()[0] = 0xFE;  // first row marked, second not
    EdgeCorrection::FeedbackRoughBinToEdgeInfo(info, mask);
    EXPECT_EQ(classesOf(info), (std::vector<std::string>{"EC70C00", "07CEF9B"}));
}

// ---------------------------------------------------------------- completion

namespace {

// The isolated-class rule on the centre of a 5 x 5 map, through the whole
// pass and through the one-block routine at an even and an odd column.
void expectIsolated(const std::vector<std::string>& window, char want, const char* what) {
    CImageInfoPtr map;
    drawClasses(map, window);
    ComplementEdge::RemoveIsolateInfo(map);
    EXPECT_EQ(classesOf(map)[2][2], want) << what << " (pass)";

    for (int shift : {0, 1}) {
        std::vector<std::string> wide;
        for (const std::string& r : window) wide.push_back(std::string(static_cast<std::size_t>(shift), '0') + r);
        CImageInfoPtr m;
        drawClasses(m, wide);
        const std::int64_t x = 2 + shift;
        ComplementEdge::RemoveIsolateInfoCore(m.GetPtr() + 2 * m.Sync() + x / 2, static_cast<long>(m.Sync()),
                                              x % 2 == 0);
        EXPECT_EQ(classesOf(m)[2][static_cast<std::size_t>(x)], want) << what << " (one block, column " << x << ")";
    }
}

}  // namespace

TEST(ComplementEdge, IsolatedClassesGiveWayToTheirNeighbourhood) {
    expectIsolated({"00000", "00000", "00F00", "00000", "00000"}, '0', "15 among zeros");
    expectIsolated({"00000", "00000", "00C00", "00000", "00000"}, '0', "12 among zeros");
    expectIsolated({"EEEEE", "E000E", "E0E0E", "E000E", "EEEEE"}, '0', "14 among zeros");
    expectIsolated({"00000", "0EEE0", "0E0E0", "0EEE0", "00000"}, 'E', "0 among eight 14s");
    expectIsolated({"00000", "0EEE0", "0E000", "00000", "00000"}, 'E', "0 with four 14s");
    expectIsolated({"00000", "0EEE0", "00000", "00000", "00000"}, '0', "0 with three 14s");
    expectIsolated({"00000", "07000", "00700", "00070", "00000"}, 'F', "7 among 7s and 0s");
    expectIsolated({"00000", "07000", "00700", "00000", "00000"}, '0', "7 with one 7 (t0 = 23)");
    expectIsolated({"77777", "77777", "77777", "77777", "77777"}, 'F', "7 among 7s");
    expectIsolated({"00000", "0EEE0", "0ECE0", "0EEE0", "00000"}, 'E', "12 among 14s");
    expectIsolated({"00000", "07070", "00C70", "000E0", "00000"}, '7', "12 with quiet neighbours, three edges");
    expectIsolated({"00000", "07000", "00C00", "000E0", "00000"}, '0', "12 with quiet neighbours, two edges");
    expectIsolated({"00000", "0CCC0", "0CFE0", "0EEE0", "00000"}, 'C', "15 among busy blocks");
    expectIsolated({"00000", "0C7E0", "07770", "07C70", "00000"}, 'C', "7 among edges and texture");
}

TEST(ComplementEdge, StrainingSpreadsEdgesToFlatAndBusyNeighbours) {
    struct Case {
        const char* what;
        std::vector<std::string> window;
        char want;
        int edgeFrom;  // neighbour index whose EdgeSlice the centre takes, or -1
        int aveFrom;   // neighbour index whose iAveMixSlice the centre takes, or -1
    } const cases[] = {
        {"two weak steps", {"770", "000", "000"}, '9', 1, -1},
        {"strong step first", {"F70", "000", "000"}, '9', 0, -1},
        {"fifth busy neighbour before the step", {"CEC", "E0C", "0F0"}, 'E', -1, -1},
        {"third edge neighbour", {"070", "CE0", "00F"}, 'B', -1, 7},
        {"two edge neighbours", {"070", "CE0", "000"}, 'E', -1, -1},
        {"strong step inside texture", {"CEC", "EFC", "000"}, 'C', -1, -1},
        {"strong step beside texture", {"CEC", "0F0", "000"}, 'F', -1, -1},
    };
    for (const Case& c : cases) {
        CImageInfoPtr info, edge, ave;
        drawClasses(info, c.window);
        fillBytes(edge, 3, 3, 0);
        fillBytes(ave, 3, 3, 0);
        for (std::int64_t i = 0; i < 9; ++i) {
            at(edge, i % 3, i / 3) = static_cast<std::uint8_t>(10 + i);
            at(ave, i % 3, i / 3) = static_cast<std::uint8_t>(100 + i);
        }
        ComplementEdge::StrainEdge(info, edge, ave);
        EXPECT_EQ(classesOf(info)[1][1], c.want) << c.what;
        // Neighbour index k (centre excluded) is position k or k + 1 of the window.
        auto pos = [](int k) { return k < 4 ? k : k + 1; };
        EXPECT_EQ(at(edge, 1, 1), c.edgeFrom < 0 ? 14 : 10 + pos(c.edgeFrom)) << c.what;
        EXPECT_EQ(at(ave, 1, 1), c.aveFrom < 0 ? 104 : 100 + pos(c.aveFrom)) << c.what;
    }
}

TEST(ComplementEdge, PassesSeeEarlierBlocksRewrittenAndLeaveTheBorder) {
    // Row 1: the 0 at (1, 1) turns 14 (five busy neighbours above and
    // beside it); the 0 below it then has five busy neighbours too.
    CImageInfoPtr info, edge, ave;
    drawClasses(info, {"CCCE", "C0CE", "E0E0", "0000"});
    fillBytes(edge, 4, 4, 50);
    fillBytes(ave, 4, 4, 60);
    ComplementEdge::StrainEdge(info, edge, ave);
    EXPECT_EQ(classesOf(info), (std::vector<std::string>{"CCCE", "CECE", "EEE0", "0000"}));

    // The isolated-class rule never touches the outer two rings (the 12
    // would go), straining never the outermost (the 0 beside the 15 at the
    // top would become 9, as the one inside does).
    drawClasses(info, {"F00000", "0C0000", "000000", "000000", "000000", "00000F"});
    fillBytes(edge, 6, 6, 50);
    fillBytes(ave, 6, 6, 60);
    ComplementEdge::CompEdgeInfo(info, edge, ave);
    EXPECT_EQ(classesOf(info),
              (std::vector<std::string>{"F00000", "0C0000", "000000", "000000", "000090", "00000F"}));
}

// ---------------------------------------------------------------- the whole binariser

TEST(AdaptRegionBin, StretchedThresholdsFollowTheBlendRules) {
    // Every pixel's threshold is read back by binarising constant pages of
    // every gray level: the number of levels below it.
    const std::int64_t W = 13, H = 19;  // 2 x 3 blocks, margins right and below
    const unsigned char s[3][2] = {{40, 100}, {160, 10}, {250, 70}};
    CImageInfoPtr slices;
    fillBytes(slices, 2, 3, 0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) at(slices, i, j) = s[j][i];
    std::vector<int> black(static_cast<std::size_t>(W * H), 0);
    std::vector<unsigned char> rows(2 * W);
    for (int g = 0; g < 256; ++g) {
        RawImage page = grayOf(W, H, [&](auto, auto) { return g; });
        RawImage out(W, H, 4, 1, 1);
        CImageInfoPtr src, dst;
        ASSERT_EQ(src.SetExternalImage(page.info), 1);
        ASSERT_EQ(dst.SetExternalImage(out.info), 1);
        AdaptRegionBin::IpBinaliseByBlocks(dst, src, slices, rows.data());
        for (std::int64_t y = 0; y < H; ++y) {
            for (std::int64_t x = 0; x < W; ++x) black[static_cast<std::size_t>(y * W + x)] += out.bit(x, y);
            EXPECT_EQ(out.row(y)[1] & 0x07, 0x07) << "bits past the width";
            EXPECT_EQ(out.row(y)[2], 0xFF);
            EXPECT_EQ(out.row(y)[3], 0xFF);
        }
    }
    // Along a row: the first value up to x = 4, thirds to x = 7, the second
    // value on to the end.
    auto stretched = [&](int j, std::int64_t x) {
        const int a = s[j][0], b = s[j][1];
        const int v[] = {a, a, a, a, a, (2 * a + b) / 3, (a + 2 * b) / 3, b};
        return x < 8 ? v[x] : b;
    };
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            int want;
            if (y < 4) {
                want = stretched(0, x);
            } else {
                const int A = stretched(std::min<int>(static_cast<int>(y / 4) - 1, 2), x);
                const int B = stretched(std::min<int>(static_cast<int>(y / 4), 2), x);
                const int M = (A + B + 1) >> 1;
                const int r = static_cast<int>(y % 4);
                want = r == 0 ? A : r == 1 ? (A + M + 1) >> 1 : r == 2 ? M : (B + M + 1) >> 1;
            }
            EXPECT_EQ(black[static_cast<std::size_t>(y * W + x)], want) << "pixel " << x << "," << y;
        }
}

TEST(AdaptRegionBin, AnEightByEightPageHasOneThreshold) {
    // A quiet block: class 0, threshold = the flat level everywhere. The
    // block's cell is compared unsmoothed, the rest of the page smoothed.
    RawImage page = grayOf(8, 8, [](auto x, auto y) { return 75 + (x * 3 + y * 5) % 11; });
    unsigned S = 0, T = 0, M = 0;
    IntegralGetBlockInfo(page.row(0), 8, S, T, M);
    ASSERT_LE(S, 8u * 55);
    ASSERT_LE(T, 8u * 100);
    for (std::int32_t slice1 : {128, 132, 126}) {  // flat levels 80, 77, 81
        const unsigned flat = AdaptRegionParams(slice1, 128).ulFlatSlice;
        RawImage smooth = page;
        smooth.info.lpImage = smooth.bytes.data();
        CImageInfoPtr s;
        ASSERT_EQ(s.SetExternalImage(smooth.info), 1);
        ASSERT_EQ(Filter::FilterFunc(s), 1);
        for (std::int64_t y = 0; y < 4; ++y) std::memcpy(smooth.row(y), page.row(y), 4);

        RawImage out(8, 8, 1, 1, 1);
        tagBINFUNCINFO r = KezTest::binRecord(BFUNC_ADAPTREGION, slice1, 128);
        ASSERT_EQ(BinalizeRectEx(out.desc(), page.desc(), &r), 0);
        ReleaseBinalizeHandle(&r);
        int blacks = 0;
        for (std::int64_t y = 0; y < 8; ++y)
            for (std::int64_t x = 0; x < 8; ++x) {
                EXPECT_EQ(out.bit(x, y), smooth.row(y)[x] < flat ? 1 : 0) << slice1 << " pixel " << x << "," << y;
                blacks += out.bit(x, y);
            }
        EXPECT_GT(blacks, 0) << slice1;
        EXPECT_LT(blacks, 64) << slice1;
    }
}

TEST(AdaptRegionBin, TextOnPaperComesOutBlackOnWhite) {
    // Dark strokes 8 wide on a light page with a gradient: the strokes are
    // black, the paper white, whatever the light.
    const std::int64_t W = 61, H = 45;
    RawImage page = grayOf(W, H, [](auto x, auto) {
        const bool stroke = x % 20 >= 6 && x % 20 < 14;
        return (stroke ? 40 : 200) + static_cast<int>(x / 2);
    });
    RawImage out(W, H, 12, 1, 1);
    tagBINFUNCINFO r = KezTest::binRecord(BFUNC_ADAPTREGION, 128, 128);
    r.lLineCount = 5;
    ASSERT_EQ(BinalizeRectEx(out.desc(), page.desc(), &r), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(r.lLineCount, 5);  // left as it was
    ReleaseBinalizeHandle(&r);
    for (std::int64_t y = 2; y < 4 * BlockCount(H); ++y)
        for (std::int64_t x = 2; x < 4 * BlockCount(W); ++x)
            EXPECT_EQ(out.bit(x, y), page.row(y)[x] < 120 ? 1 : 0) << "pixel " << x << "," << y;
    for (std::int64_t y = 0; y < H; ++y) {
        EXPECT_EQ(out.row(y)[7] & 0x07, 0x07) << "bits past the width, row " << y;
        for (std::int64_t k = 8; k < 12; ++k) EXPECT_EQ(out.row(y)[k], 0xFF) << "row pitch, row " << y;
    }
}

TEST(AdaptRegionBin, PagesUnderEightPixelsAreThresholdedAt128) {
    for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{7, 100}, {100, 7}, {3, 3}}) {
        RawImage page = randomGray(w, h, 3);
        page.row(0)[0] = 128;
        page.row(0)[1] = 127;
        const std::int64_t sync = (w + 7) / 8;
        RawImage out(w, h, sync, 1, 1, 0x01);
        tagBINFUNCINFO r = KezTest::binRecord(BFUNC_ADAPTREGION, 128, 128);
        ASSERT_EQ(BinalizeRectEx(out.desc(), page.desc(), &r), 0) << w << "x" << h;
        ReleaseBinalizeHandle(&r);
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) ASSERT_EQ(out.bit(x, y), page.row(y)[x] < 128 ? 1 : 0);
            if (w % 8 != 0) {
                EXPECT_EQ(out.row(y)[sync - 1] & 0x01, 0x01) << "bits past the width kept";
            }
        }

        // Called directly the routine answers a new image, set where the
        // gray value exceeds 128.
        CImageInfoPtr src, dst;
        ASSERT_EQ(src.SetExternalImage(page.info), 1);
        ASSERT_EQ(AdaptRegionBin::AdaptRegionBin(dst, src, 120, 55, 60, 100, 80, 60), 1);
        ASSERT_FALSE(dst.IsNull());
        EXPECT_EQ(dst.Sync(), (w + 31) / 32 * 4);
        EXPECT_EQ(dst.Width(), w);
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                ASSERT_EQ((dst.GetPtr()[y * dst.Sync() + x / 8] >> (7 - x % 8)) & 1, page.row(y)[x] > 128 ? 1 : 0);
    }
}

TEST(AdaptRegionBin, RefusedPagesLeaveTheDestinationAlone) {
    struct Case {
        const char* what;
        std::int64_t w, h, bps, spp;
        int lastError;
    } const cases[] = {
        {"width 0", 0, 20, 8, 1, kBinErrFailed},
        {"16-bit", 16, 16, 16, 1, kBinErrFailed},
        {"colour", 16, 16, 8, 3, kBinErrFailed},
    };
    for (const Case& c : cases) {
        RawImage page(c.w, c.h, (c.w * c.bps * c.spp + 7) / 8 + 1, c.bps, c.spp, 90);
        RawImage out(16, c.h, 2, 1, 1, 0x5A);
        tagBINFUNCINFO r = KezTest::binRecord(BFUNC_ADAPTREGION, 128, 128);
        EXPECT_EQ(BinalizeRectEx(out.desc(), page.desc(), &r), -1) << c.what;
        EXPECT_EQ(IpGetLastError(), c.lastError) << c.what;
        EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), 0x5A)) << c.what;
        EXPECT_EQ(r.lSlice2, 128) << c.what;
        ReleaseBinalizeHandle(&r);
    }
    // A destination whose last row is cut short of its pitch is refused
    // before anything is written.
    RawImage page = randomGray(16, 16, 1);
    RawImage out(16, 16, 4, 1, 1, 0x5A);
    out.info.tImageSize -= 1;
    tagBINFUNCINFO r = KezTest::binRecord(BFUNC_ADAPTREGION, 128, 128);
    EXPECT_EQ(BinalizeRectEx(out.desc(), page.desc(), &r), -1);
    EXPECT_EQ(IpGetLastError(), static_cast<int>(Kez::IPERR_PARAM));
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), 0x5A));
    ReleaseBinalizeHandle(&r);
}
