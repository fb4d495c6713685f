// Edge counting: the counts against a plain pixel-by-pixel reference on
// random pages and frames, the worked examples, the gray and colour
// renderings, and the record and page checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/BinInfo.h"
#include "KezIp/CountEdge.h"
#include "support/BitArt.h"
#include "support/RawImage.h"

using KezTest::bitArt;
using KezTest::RawImage;

namespace {

tagCOUNT_EDGE_INFO record(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                          std::int32_t type = 0, std::int32_t slice = 128) {
    tagCOUNT_EDGE_INFO r{};
    r.cbSize = kCountEdgeInfoSize;
    r.iBinType = type;
    r.iSlice = r.iSlice2 = slice;
    r.lLeft = left;
    r.lTop = top;
    r.lRight = right;
    r.lBottom = bottom;
    return r;
}

// What is counted, pixel by pixel, with the frame clamped to the page.
void referenceCounts(const RawImage& img, tagCOUNT_EDGE_INFO r, std::uint32_t& xs, std::uint32_t& ys) {
    const std::int64_t w = img.info.lWidth, h = img.info.lHeight, sync = img.info.lSync;
    auto clamp = [](std::int64_t v, std::int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    const std::int64_t l = clamp(r.lLeft, w), rt = clamp(r.lRight, w), t = clamp(r.lTop, h), b = clamp(r.lBottom, h);
    auto px = [&](std::int64_t x, std::int64_t y) { return x < 8 * sync ? img.bit(x, y) : 0; };
    xs = ys = 0;
    for (std::int64_t y = t; y < b; ++y)
        for (std::int64_t x = l; x < rt; ++x) {
            if (y + 1 < h && px(x, y) != px(x, y + 1)) ++ys;
            if (x < w - 1) {
                if (px(x, y) != px(x + 1, y)) ++xs;
            } else if (w >= 2) {
                if (px(x + 1, y) == 1 && px(x, y) == 0) ++xs;  // the first padding bit next to a clear pixel
            } else if (px(x, y) != px(x + 1, y)) {
                ++xs;
            }
        }
}

}  // namespace

TEST(CountEdge, BinaryCountsMatchThePixelReferenceOnRandomPagesAndFrames) {
    std::mt19937 rng(0xC0E);
    for (int i = 0; i < 400; ++i) {
        const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, 150)(rng);
        const std::int64_t h = std::uniform_int_distribution<std::int64_t>(1, 20)(rng);
        const std::int64_t sync = (w + 7) / 8 + std::uniform_int_distribution<std::int64_t>(0, 5)(rng);
        RawImage img(w, h, sync, 1, 1);
        // Sparse or dense pictures; padding bits included.
        const int density = std::uniform_int_distribution<int>(0, 3)(rng);
        for (auto& b : img.bytes) {
            b = static_cast<std::uint8_t>(rng());
            if (density == 0) b &= static_cast<std::uint8_t>(rng());
            if (density == 3) b |= static_cast<std::uint8_t>(rng());
        }
        auto coord = [&](std::int64_t extent) { return std::uniform_int_distribution<std::int64_t>(-3, extent + 3)(rng); };
        tagCOUNT_EDGE_INFO r = i % 4 == 0 ? record(0, 0, w, h) : record(coord(w), coord(h), coord(w), coord(h));
        std::uint32_t xs = 0, ys = 0;
        referenceCounts(img, r, xs, ys);
        ASSERT_EQ(CountEdge(img.desc(), &r), 0) << "case " << i;
        EXPECT_EQ(r.dwXEdgeCount, xs) << "case " << i << " w " << w << " sync " << sync;
        EXPECT_EQ(r.dwYEdgeCount, ys) << "case " << i << " w " << w << " sync " << sync;
    }
}

TEST(CountEdge, WorkedExamples) {
    // One black vertical line of h = 5 lines inside the frame, not touching it.
    RawImage line = bitArt({"..........", "....#.....", "....#.....", "....#.....", "....#.....", "....#.....",
                            "..........", ".........."});
    tagCOUNT_EDGE_INFO r = record(1, 0, 9, 7);
    ASSERT_EQ(CountEdge(line.desc(), &r), 0);
    EXPECT_EQ(r.dwXEdgeCount, 10u);
    EXPECT_EQ(r.dwYEdgeCount, 2u);

    // A black pixel just right of the frame next to a white frame pixel
    // counts once; one just left of the frame does not.
    RawImage sides = bitArt({"#......#.."});
    tagCOUNT_EDGE_INFO s = record(1, 0, 7, 1);
    ASSERT_EQ(CountEdge(sides.desc(), &s), 0);
    EXPECT_EQ(s.dwXEdgeCount, 1u);
    EXPECT_EQ(s.dwYEdgeCount, 0u);

    // All white and all black (clear padding) over the whole page; an empty frame.
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        RawImage page(13, 6, 2, 1, 1, fill);
        for (std::int64_t y = 0; y < 6; ++y) page.row(y)[1] &= 0xF8;  // padding clear
        tagCOUNT_EDGE_INFO whole = record(0, 0, 13, 6);
        ASSERT_EQ(CountEdge(page.desc(), &whole), 0);
        EXPECT_EQ(whole.dwXEdgeCount, 0u);
        EXPECT_EQ(whole.dwYEdgeCount, 0u);
    }
    tagCOUNT_EDGE_INFO empty = record(5, 4, 5, 8);
    ASSERT_EQ(CountEdge(line.desc(), &empty), 0);
    EXPECT_EQ(empty.dwXEdgeCount + empty.dwYEdgeCount, 0u);
}

TEST(CountEdge, FramesOutsideThePageAreClampedToIt) {
    RawImage art = bitArt({"#.#.#..##", "..##..#..", "#########", ".#.#.#.#."});
    tagCOUNT_EDGE_INFO whole = record(0, 0, 9, 4);
    ASSERT_EQ(CountEdge(art.desc(), &whole), 0);
    for (const auto& wild : {record(-5, -5, 1000, 1000), record(INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX)}) {
        tagCOUNT_EDGE_INFO r = wild;
        ASSERT_EQ(CountEdge(art.desc(), &r), 0);
        EXPECT_EQ(r.dwXEdgeCount, whole.dwXEdgeCount);
        EXPECT_EQ(r.dwYEdgeCount, whole.dwYEdgeCount);
    }
    tagCOUNT_EDGE_INFO beyond = record(50, 50, 60, 60);
    ASSERT_EQ(CountEdge(art.desc(), &beyond), 0);
    EXPECT_EQ(beyond.dwXEdgeCount + beyond.dwYEdgeCount, 0u);
}

TEST(CountEdge, GrayAndColourPagesAreCountedThroughTheirRendering) {
    // A gray picture and its threshold rendering (dark below 128) count alike.
    const std::vector<std::string> art = {"..#####...", "..#...#...", "..#####.#.", "........#.", "##......#."};
    RawImage bits = bitArt(art);
    RawImage gray(10, 5, 12, 8, 1, 230);
    for (std::int64_t y = 0; y < 5; ++y)
        for (std::int64_t x = 0; x < 10; ++x)
            if (art[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#') gray.row(y)[x] = 20;
    tagCOUNT_EDGE_INFO rb = record(0, 0, 10, 5), rg = rb;
    ASSERT_EQ(CountEdge(bits.desc(), &rb), 0);
    ASSERT_EQ(CountEdge(gray.desc(), &rg), 0);
    EXPECT_EQ(rg.dwXEdgeCount, rb.dwXEdgeCount);
    EXPECT_EQ(rg.dwYEdgeCount, rb.dwYEdgeCount);

    // Colour with three equal channels counts as one; channels that differ
    // give the rounded-down average (red: the picture, green: nothing, blue: one dot).
    RawImage same(10, 5, 30, 8, 3), mixed(10, 5, 30, 8, 3);
    for (std::int64_t y = 0; y < 5; ++y)
        for (std::int64_t x = 0; x < 10; ++x) {
            const std::uint8_t v = gray.row(y)[x];
            for (int c = 0; c < 3; ++c) same.row(y)[3 * x + c] = v;
            mixed.row(y)[3 * x] = v;
            mixed.row(y)[3 * x + 1] = 230;
            mixed.row(y)[3 * x + 2] = (x == 5 && y == 2) ? 0 : 230;
        }
    tagCOUNT_EDGE_INFO rs = record(0, 0, 10, 5), rm = rs;
    ASSERT_EQ(CountEdge(same.desc(), &rs), 0);
    EXPECT_EQ(rs.dwXEdgeCount, rb.dwXEdgeCount);
    EXPECT_EQ(rs.dwYEdgeCount, rb.dwYEdgeCount);
    ASSERT_EQ(CountEdge(mixed.desc(), &rm), 0);
    EXPECT_EQ(rm.dwXEdgeCount, (rb.dwXEdgeCount + 2) / 3);
    EXPECT_EQ(rm.dwYEdgeCount, (rb.dwYEdgeCount + 2) / 3);
}

TEST(CountEdge, RecordsAndPagesItCannotUse) {
    RawImage art = bitArt({"#.#.", ".#.#"});
    // 56 bytes is enough; 55 gives -1 with the last error -1 and the record untouched.
    tagCOUNT_EDGE_INFO ok = record(0, 0, 4, 2);
    EXPECT_EQ(CountEdge(art.desc(), &ok), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    tagCOUNT_EDGE_INFO shortRec = record(0, 0, 4, 2);
    shortRec.cbSize = 55;
    shortRec.dwXEdgeCount = shortRec.dwYEdgeCount = 77;
    tagCOUNT_EDGE_INFO before = shortRec;
    EXPECT_EQ(CountEdge(art.desc(), &shortRec), -1);
    EXPECT_EQ(IpGetLastError(), -1);
    EXPECT_EQ(std::memcmp(&before, &shortRec, sizeof before), 0);
    EXPECT_EQ(CountEdge(art.desc(), nullptr), -1);

    // No page, no buffer, rows past the buffer: -1, last error -1, record untouched.
    tagCOUNT_EDGE_INFO r = record(0, 0, 4, 2);
    r.dwXEdgeCount = 5;
    EXPECT_EQ(CountEdge(nullptr, &r), -1);
    EXPECT_EQ(IpGetLastError(), -1);
    tagKEZIMAGEINFO noBuffer = art.info;
    noBuffer.lpImage = nullptr;
    EXPECT_EQ(CountEdge(&noBuffer, &r), -1);
    RawImage gray(40, 10, 40, 8, 1, 200);
    gray.info.tImageSize -= 1;
    EXPECT_EQ(CountEdge(gray.desc(), &r), -1);
    EXPECT_EQ(IpGetLastError(), -1);
    EXPECT_EQ(r.dwXEdgeCount, 5u);

    // A 16-bit page counts nothing: 0, results as the caller left them.
    RawImage deep(10, 4, 20, 16, 1, 0x5A);
    tagCOUNT_EDGE_INFO d = record(0, 0, 10, 4);
    d.dwXEdgeCount = 11;
    d.dwYEdgeCount = 12;
    EXPECT_EQ(CountEdge(deep.desc(), &d), 0);
    EXPECT_EQ(d.dwXEdgeCount, 11u);
    EXPECT_EQ(d.dwYEdgeCount, 12u);
}

TEST(CountEdge, TheStepFormsOverEdgeImagesGiveTheOnePassCounts) {
    using namespace CountEdgeFunc;
    std::mt19937 rng(0x57E9);
    for (int i = 0; i < 200; ++i) {
        const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, 130)(rng);
        const std::int64_t h = std::uniform_int_distribution<std::int64_t>(1, 12)(rng);
        // Working images have lines of whole 32-bit words, sometimes more.
        const std::int64_t sync = ((w + 31) / 32) * 4 + 4 * std::uniform_int_distribution<std::int64_t>(0, 1)(rng);
        CImageInfo W(w, sync, h, 1, 1, 0), E(w, sync, h, 1, 1, 0);
        ASSERT_NE(W.GetBuffer(), nullptr);
        for (std::int64_t k = 0; k < sync * h; ++k) W.GetBuffer()[k] = static_cast<std::uint8_t>(rng());
        auto coord = [&](std::int64_t extent) { return std::uniform_int_distribution<std::int64_t>(-3, extent + 3)(rng); };
        const tagCOUNT_EDGE_INFO r = i % 4 == 0 ? record(0, 0, w, h) : record(coord(w), coord(h), coord(w), coord(h));
        const Frame f = ClampFrame(r, w, h);
        std::uint32_t xs = 0, ys = 0;
        EdgeCountCore(W.GetBuffer(), w, h, sync, f, xs, ys);
        EXPECT_EQ(GetYEdge_Normal(W, E, f), ys) << "case " << i << " w " << w << " sync " << sync;
        // The horizontal step clears W outside the frame: after the vertical.
        EXPECT_EQ(GetXEdge_Normal(W, E, f), xs) << "case " << i << " w " << w << " sync " << sync;
    }
}

TEST(CountEdge, FrameClearingKeepsExactlyTheFramePixels) {
    using namespace CountEdgeFunc;
    // 20 pixels in lines of 8 bytes: pixels 20..63 are padding.
    struct Case {
        Frame f;
        std::uint32_t kept;
    } cases[] = {
        {{0, 0, 20, 3}, 60},   // the page: padding cleared
        {{3, 1, 11, 2}, 8},    // inside one line, across a byte boundary
        {{8, 0, 16, 3}, 24},   // whole bytes
        {{0, 0, 64, 3}, 192},  // to the end of the line, padding kept
        {{5, 2, 5, 3}, 0},     // empty
    };
    for (const Case& c : cases) {
        CImageInfo img(20, 8, 3, 1, 1, 0);
        std::memset(img.GetBuffer(), 0xFF, 24);
        FillIgnoreAreaBitOff(img, c.f);
        EXPECT_EQ(CountBit(img), c.kept) << c.f.left << ".." << c.f.right << " x " << c.f.top << ".." << c.f.bottom;
    }
    CImageInfo none;
    EXPECT_THROW(FillIgnoreAreaBitOff(none, Frame{0, 0, 1, 1}), CExcp);
}

TEST(CountEdge, ChannelExtraction) {
    const std::uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2, pixel order
    RawImage colour(2, 2, 6, 8, 3);
    std::memcpy(colour.bytes.data(), px, sizeof px);
    RawImage gray(2, 2, 4, 8, 1);
    CExtractRGBElementFromColor extract;
    const struct {
        void (CExtractRGBElementFromColor::*op)(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*);
        std::uint8_t first;
    } cases[] = {{&CExtractRGBElementFromColor::ExtractRed, 1},
                 {&CExtractRGBElementFromColor::ExtractGreen, 2},
                 {&CExtractRGBElementFromColor::ExtractBlue, 3}};
    for (const auto& c : cases) {
        (extract.*c.op)(gray.desc(), colour.desc());
        EXPECT_EQ(gray.bytes[0], c.first);
        EXPECT_EQ(gray.bytes[1], c.first + 3);
        EXPECT_EQ(gray.bytes[4], c.first + 6);  // second line, its own line length
        EXPECT_EQ(gray.bytes[5], c.first + 9);
    }
}

// The edge-extraction rendering of a channel or a gray page strip by strip
// is the whole page's, and the counts taken strip by strip are those of the
// whole rendering: heights around the strip length and the block step (a
// last strip of exactly 8, 9 or 12 rows beyond, pages shorter than a
// block), widths below one block pair and beyond, each channel its own
// picture, a frame inside the page.
TEST(CountEdge, StripsRenderAndCountLikeTheWholePage) {
    using namespace CountEdgeFunc;
    std::mt19937 rng(5);
    const std::int64_t S = kStripRows;
    std::uint32_t marked = 0;
    for (const std::int64_t width : {5, 12, 37}) {
        for (const std::int64_t height : {std::int64_t{1}, std::int64_t{7}, std::int64_t{8}, std::int64_t{13}, S - 1,
                                          S, S + 4, S + 8, S + 9, S + 12, S + 13, 2 * S + 8, 2 * S + 11, 3 * S + 2}) {
            RawImage page(width, height, 3 * width + 2, 8, 3);
            for (std::int64_t y = 0; y < height; ++y)
                for (std::int64_t x = 0; x < 3 * width; ++x)
                    page.row(y)[x] = static_cast<std::uint8_t>((rng() % 4 == 0 ? 220 : 30) + rng() % 8);
            const tagCOUNT_EDGE_INFO rec = record(1, 3, width - 1, height - 2, BFUNC_EXTRACTEDGE);
            const Frame frame = ClampFrame(rec, width, height);
            CImageInfo whole(width, height, 8, 1, 0), strip(width, std::min(height, S + 8), 8, 1, 0);
            std::uint32_t sumX = 0, sumY = 0;
            for (const int c : {0, 1, 2}) {
                CImageInfo expected(width, height, 1, 1, 0), bits(width, height, 1, 1, 0), grayBits(width, height, 1, 1, 0);
                Color_2_GrayProcess(whole, page.desc(), c);
                Binarize(expected, whole.GetInfo(), rec);
                BinarizeChannelInStrips(bits, page.desc(), c, strip, rec);
                const auto size = static_cast<std::size_t>(bits.ImageSize());
                ASSERT_EQ(std::memcmp(bits.GetBuffer(), expected.GetBuffer(), size), 0)
                    << width << " x " << height << " channel " << c;
                RenderInStrips(grayBits, whole.GetInfo(), -1, nullptr, rec, [](std::int64_t) { return true; });
                ASSERT_EQ(std::memcmp(grayBits.GetBuffer(), expected.GetBuffer(), size), 0)
                    << width << " x " << height << " as gray";
                marked += CountBit(expected);

                std::uint32_t x = 0, y = 0;
                EdgeCountCore(expected.GetBuffer(), width, height, expected.Sync(), frame, x, y);
                sumX += x;
                sumY += y;
                tagCOUNT_EDGE_INFO g = rec;
                ASSERT_EQ(CountEdge(whole.GetInfo(), &g), 0);
                EXPECT_EQ(g.dwXEdgeCount, x) << width << " x " << height << " as gray";
                EXPECT_EQ(g.dwYEdgeCount, y) << width << " x " << height << " as gray";
            }
            tagCOUNT_EDGE_INFO r = rec;
            ASSERT_EQ(CountEdge(page.desc(), &r), 0);
            EXPECT_EQ(r.dwXEdgeCount, sumX / 3) << width << " x " << height;
            EXPECT_EQ(r.dwYEdgeCount, sumY / 3) << width << " x " << height;
        }
    }
    EXPECT_GT(marked, 1000u);  // the pictures have edges to mark
}

// The early-stopping test agrees with the full count at and around it, on
// gray and colour pages tall enough for several strips (edges only in the
// last strip, or everywhere), under the strip-wise edge extraction and a
// whole-page binariser, and for 1-bit pages and depths that count nothing.
TEST(CountEdge, AboveALimitAgreesWithTheCount) {
    std::mt19937 rng(9);
    const std::int64_t W = 40, H = 3 * CountEdgeFunc::kStripRows + 10;
    RawImage gray(W, H, W, 8, 1, 200), grayLate(W, H, W, 8, 1, 200), colour(W, H, 3 * W, 8, 3, 200);
    RawImage bits(W, H, 8, 1, 1), deep(W, H, 2 * W, 16, 1);
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            const bool dark = rng() % 3 == 0;
            gray.row(y)[x] = dark ? 20 : 200;
            if (y >= H - 12) grayLate.row(y)[x] = dark ? 20 : 200;
            colour.row(y)[3 * x + static_cast<std::int64_t>(rng() % 3)] = dark ? 10 : 240;
            if (dark) bits.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    RawImage* pages[] = {&gray, &grayLate, &colour, &bits};
    for (RawImage* page : pages) {
        for (const std::int32_t type : {static_cast<std::int32_t>(BFUNC_EXTRACTEDGE), 0}) {
            tagCOUNT_EDGE_INFO r = record(3, 5, W - 2, H - 7, type);
            ASSERT_EQ(CountEdge(page->desc(), &r), 0);
            const std::int64_t edges = static_cast<std::int64_t>(r.dwXEdgeCount) + r.dwYEdgeCount;
            ASSERT_GT(edges, 0);
            for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{0}, edges / 50, edges - 1, edges,
                                             edges + 1, CountEdgeFunc::kNoEdgeLimit}) {
                int above = -1;
                ASSERT_EQ(CountEdgeAbove(page->desc(), &r, limit, &above), 0);
                EXPECT_EQ(above, edges > limit ? 1 : 0) << "type " << type << " limit " << limit << " of " << edges;
            }
        }
    }
    int above = -1;
    tagCOUNT_EDGE_INFO r = record(0, 0, W, H);
    ASSERT_EQ(CountEdgeAbove(deep.desc(), &r, 0, &above), 0);
    EXPECT_EQ(above, 0);
    ASSERT_EQ(CountEdgeAbove(deep.desc(), &r, -1, &above), 0);
    EXPECT_EQ(above, 1);
    r.cbSize = kCountEdgeInfoSize - 1;
    EXPECT_EQ(CountEdgeAbove(gray.desc(), &r, 0, &above), -1);
    EXPECT_EQ(IpGetLastError(), -1);
}
