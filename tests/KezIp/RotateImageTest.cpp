// The rotation engine and its C entries. In this file, in order:
// - the page fixture and the rotation records of the cases;
// - the engine: preparation, painting and the axis-parallel cut-out, the
//   drawing routines against one another and the vector path against the
//   plain one, bands against the whole page, background detection, and
//   images that must be refused;
// - the entries: paper size, refusals, the whole page, the text slant,
//   working copies, gray and halved images, the debug flag.
#include "KezIp/RotateImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/RotateImageKernels.h"
#include "support/IpResult.h"
#include "support/RawImage.h"
#include "support/TextSlantStandIn.h"
#include "support/VectorPaths.h"

using KezTest::kParam;

namespace {

constexpr int kUnsupported = static_cast<int>(Kez::IPERR_UNSUPPORTED);

// An 8-bit page over a test-owned buffer; rows may carry padding, and at
// least one row is stored.
struct Page : KezTest::RawImage {
    Page(std::int64_t width, std::int64_t height, int spp, std::int64_t pad = 0, std::int64_t res = 300)
        : RawImage(width, std::max<std::int64_t>(height, 1), width * spp + pad, 8, spp) {
        info.lHeight = height;
        info.lXResolution = res;
        info.lYResolution = res;
    }
    std::uint8_t at(std::int64_t x, std::int64_t y, int c = 0) const {
        return bytes[static_cast<std::size_t>(y * info.lSync + x * info.lSpp + c)];
    }
    void fillPattern(unsigned seed) {
        std::mt19937 rng(seed);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() >> 24);
    }
};

tagROTATEINFO makeRecord(Kez::tagPOINT tl, Kez::tagPOINT tr, Kez::tagPOINT bl, Kez::tagPOINT br, int bits, int srcWidth,
                         int dstWidth, int dstHeight) {
    tagROTATEINFO rec{};
    rec.ulSize = kRotateInfoSize;
    rec.ptTopLeft = tl;
    rec.ptTopRight = tr;
    rec.ptBottomLeft = bl;
    rec.ptBottomRight = br;
    rec.nBitCount = bits;
    rec.nSrcWidth = srcWidth;
    rec.nDstWidth = dstWidth;
    rec.nDstHeight = dstHeight;
    rec.bInterpolate = 1;
    rec.bLastBand = 1;
    return rec;
}

// The record of a w x h page whose top edge is turned by `degrees` about
// its top-left corner at (x0, y0).
tagROTATEINFO turnedPage(double x0, double y0, double w, double h, double degrees, int bits, int srcWidth) {
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    auto pt = [](double x, double y) { return Kez::tagPOINT{std::llround(x), std::llround(y)}; };
    const Kez::tagPOINT tl = pt(x0, y0);
    const Kez::tagPOINT tr = pt(x0 + w * c, y0 + w * s);
    const Kez::tagPOINT bl = pt(x0 - h * s, y0 + h * c);
    const Kez::tagPOINT br = pt(x0 + w * c - h * s, y0 + w * s + h * c);
    return makeRecord(tl, tr, bl, br, bits, srcWidth, static_cast<int>(w), static_cast<int>(h));
}

TEST(RotateEngine, InitializeFitsTheWidthAndSizesTheWindow) {
    tagROTATEINFO rec = makeRecord({0, 0}, {1000, 50}, {0, 1400}, {1000, 1450}, 8, 2000, 1000, 1400);
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    const CRotateImage& e = *rec.pRotateImage;
    EXPECT_EQ(e.vec().x, 4091);
    EXPECT_EQ(e.vec().y, 204);
    EXPECT_EQ(e.topRight().x, 999);
    EXPECT_EQ(e.topRight().y, 50);
    EXPECT_EQ(e.bottomRight().x, 999);
    EXPECT_EQ(e.bottomRight().y, 1450);
    EXPECT_EQ(rec.lAllocateLine, 105);

    // Aligned right, the right corners stay and the left ones move.
    rec.bAlignRight = 1;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);  // replaces the engine in the slot
    EXPECT_EQ(rec.pRotateImage->topLeft().x, 1);
    EXPECT_EQ(rec.pRotateImage->topLeft().y, 0);
    EXPECT_EQ(rec.pRotateImage->topRight().x, 1000);
    ReleaseRotateImageHandle(&rec);
    EXPECT_EQ(rec.pRotateImage, nullptr);
}

TEST(RotateEngine, InitializeRefusesBadRecords) {
    struct Case {
        const char* name;
        void (*change)(tagROTATEINFO&);
        int expected;
    };
    const Case cases[] = {
        {"size 295", [](tagROTATEINFO& r) { r.ulSize = 295; }, kParam},
        {"one bit", [](tagROTATEINFO& r) { r.nBitCount = 1; }, kParam},
        {"top right left of top left", [](tagROTATEINFO& r) { r.ptTopRight.x = -5; }, kParam},
        {"bottom above top", [](tagROTATEINFO& r) { r.ptBottomLeft.y = -1; }, kParam},
        {"zero output width", [](tagROTATEINFO& r) { r.nDstWidth = 0; }, kParam},
        {"negative source width", [](tagROTATEINFO& r) { r.nSrcWidth = -100; }, kParam},
        {"vertical top edge",
         [](tagROTATEINFO& r) {
             r.ptTopLeft = {0, 0};
             r.ptTopRight = {0, 40};
             r.ptBottomLeft = {0, 100};
             r.ptBottomRight = {10, 140};
         },
         kUnsupported},
    };
    for (const Case& c : cases) {
        tagROTATEINFO rec = makeRecord({0, 0}, {100, 0}, {0, 80}, {100, 80}, 8, 200, 100, 80);
        c.change(rec);
        EXPECT_EQ(CreateRotateImageHandle(&rec), c.expected) << c.name;
        EXPECT_EQ(rec.pRotateImage, nullptr) << c.name;
    }
    EXPECT_EQ(CreateRotateImageHandle(nullptr), kParam);

    // An engine used after a failed preparation refuses the band instead of
    // dividing by its zero vector.
    CRotateImage engine;
    tagROTATEINFO rec = makeRecord({0, 0}, {0, 40}, {0, 100}, {10, 140}, 8, 200, 100, 80);
    ASSERT_EQ(engine.Initialize(&rec), kUnsupported);
    Page src(200, 150, 1), dst(100, 80, 1);
    EXPECT_EQ(engine.Rotate(&src.info, &dst.info, &rec), kParam);
}

TEST(RotateEngine, PageOutsideTheSourceOnlyPaints) {
    Page src(50, 20, 1);
    Page dst(30, 10, 1);
    tagROTATEINFO rec = makeRecord({60, 0}, {90, 0}, {60, 10}, {90, 10}, 8, 50, 30, 10);
    rec.lBackground = 2;
    rec.dwBackgroundColor = 0x99;
    rec.bLastBand = 0;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    ASSERT_TRUE(rec.pRotateImage->finished());
    tagKEZIMAGEINFO s = src.band(0, 7);
    ASSERT_EQ(RotateImage(&s, &dst.info, &rec), 0);
    EXPECT_EQ(rec.lDstLines, 0);
    EXPECT_EQ(rec.lSrcLines, 7);
    for (std::uint8_t b : dst.bytes) EXPECT_EQ(b, 0x99);
    ReleaseRotateImageHandle(&rec);
}

TEST(RotateEngine, AxisParallelCutOutCopiesRowsAndKeepsThePaintAbove) {
    Page src(40, 30, 3);
    src.fillPattern(1);
    {
        // T = 10: output row 0 is source row 10.
        Page dst(20, 15, 3);
        tagROTATEINFO rec = makeRecord({5, 10}, {25, 10}, {5, 25}, {25, 25}, 24, 40, 20, 15);
        ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
        for (int y = 0; y < 15; ++y) {
            EXPECT_EQ(0, std::memcmp(dst.row(y), src.row(10 + y) + 5 * 3, 20 * 3)) << "row " << y;
        }
        EXPECT_EQ(rec.pRotateImage, nullptr);
    }
    {
        // T = -3: three rows of paint, then source row 0.
        Page dst(20, 15, 3);
        tagROTATEINFO rec = makeRecord({5, -3}, {25, -3}, {5, 12}, {25, 12}, 24, 40, 20, 15);
        rec.lBackground = 2;
        rec.dwBackgroundColor = 0x332211;
        ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 20; ++x) {
                EXPECT_EQ(dst.at(x, y, 0), 0x11);
                EXPECT_EQ(dst.at(x, y, 1), 0x22);
                EXPECT_EQ(dst.at(x, y, 2), 0x33);
            }
        }
        for (int y = 3; y < 15; ++y) EXPECT_EQ(0, std::memcmp(dst.row(y), src.row(y - 3) + 15, 60)) << "row " << y;
    }
}

TEST(RotateEngine, PaintColourFillsGrayAndColourBands) {
    for (int spp : {1, 3}) {
        Page src(10, 10, spp);
        Page dst(6, 4, spp, 2);
        // A page wholly below the source: nothing but paint.
        tagROTATEINFO rec = makeRecord({0, 50}, {6, 50}, {0, 54}, {6, 54}, spp * 8, 10, 6, 4);
        rec.lBackground = 2;
        rec.dwBackgroundColor = 0x00332211;
        ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(dst.at(x, y, 0), 17);
                if (spp == 3) {
                    EXPECT_EQ(dst.at(x, y, 1), 34);
                    EXPECT_EQ(dst.at(x, y, 2), 51);
                }
            }
            EXPECT_EQ(dst.row(y)[6 * spp], 0) << "padding is left alone";
        }
    }
}

TEST(RotateEngine, FirstKeptRowIsTheRowAboveTheTopCorner) {
    Page src(200, 80, 1);
    src.fillPattern(7);
    Page dst(100, 40, 1);
    tagROTATEINFO rec = makeRecord({5, 10}, {105, 15}, {3, 50}, {103, 55}, 8, 200, 100, 40);
    ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
    // The first output pixel samples source row 9 at column 5 with weight 1.
    EXPECT_EQ(dst.at(0, 0), src.at(5, 9));
}

// Corners whose top edge gives exactly the wanted vec.y.
tagROTATEINFO recordWithVecY(std::int64_t wanted, int bits, int srcWidth, int srcHeight) {
    for (std::int64_t dx = 60; dx < 1100; ++dx) {
        for (std::int64_t dy = wanted * dx / 4096 - 8; dy <= wanted * dx / 4096 + 8; ++dy) {
            if (dy == 0) continue;
            std::int64_t s = dx * dx + dy * dy;
            auto len = static_cast<std::int64_t>(std::sqrt(static_cast<double>(s)));
            while (len * len > s) --len;
            while ((len + 1) * (len + 1) <= s) ++len;
            if (dy * 4096 / len != wanted) continue;
            const std::int64_t vx = dx * 4096 / len;
            const std::int64_t w = dx * 4096 / vx;  // about the edge's length
            const std::int64_t h = 60;
            const std::int64_t x0 = 20 + std::max<std::int64_t>(0, h * wanted / 4096);
            const std::int64_t y0 = 10 + std::max<std::int64_t>(0, -dy);
            const Kez::tagPOINT tl{x0, y0};
            const Kez::tagPOINT tr{x0 + dx, y0 + dy};
            const Kez::tagPOINT bl{x0 - h * wanted / 4096, y0 + h * vx / 4096};
            const Kez::tagPOINT br{tr.x + bl.x - tl.x, tr.y + bl.y - tl.y};
            if (br.x >= srcWidth || bl.y >= srcHeight) continue;
            return makeRecord(tl, tr, bl, br, bits, srcWidth, static_cast<int>(w), static_cast<int>(h));
        }
    }
    ADD_FAILURE() << "no corners for vec.y " << wanted;
    return {};
}

TEST(RotateEngine, RunAndPixelRoutinesAgree) {
    for (int spp : {1, 3}) {
        Page src(1100, 400, spp);
        src.fillPattern(11 + spp);
        for (std::int64_t vy : {1023, 1024, -500}) {
            tagROTATEINFO rec = recordWithVecY(vy, spp * 8, 1100, 400);
            ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
            ASSERT_EQ(rec.pRotateImage->vec().y, vy);
            const CRotateImage::DrawFunc chosen = rec.pRotateImage->SelectDrawFunc(spp == 3 ? 3 : 1);
            const CRotateImage::DrawFunc pixel = spp == 3 ? &CRotateImage::DrawLine_Color : &CRotateImage::DrawLine_Gray;
            const CRotateImage::DrawFunc run = spp == 3 ? &CRotateImage::DrawLine_Color2 : &CRotateImage::DrawLine_Gray2;
            EXPECT_TRUE(chosen == (vy >= 1024 ? pixel : run)) << "vec.y " << vy;
            ReleaseRotateImageHandle(&rec);

            std::vector<std::uint8_t> outputs[2];
            const CRotateImage::DrawFunc funcs[2] = {pixel, run};
            for (int i = 0; i < 2; ++i) {
                Page dst(rec.nDstWidth, rec.nDstHeight, spp);
                ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
                rec.pRotateImage->OverrideDrawFunc(funcs[i]);
                ASSERT_EQ(RotateImage(&src.info, &dst.info, &rec), 0) << "vec.y " << vy;
                ReleaseRotateImageHandle(&rec);
                outputs[i] = dst.bytes;
            }
            EXPECT_EQ(outputs[0], outputs[1]) << "vec.y " << vy << " spp " << spp;
            const auto zeros = std::count(outputs[0].begin(), outputs[0].end(), 0);
            EXPECT_LT(zeros, static_cast<std::ptrdiff_t>(outputs[0].size() / 4)) << "the page was drawn";
        }
    }
}

// The vector paths of the bilinear and nearest runs give the bytes of the
// plain loops, for small slants both ways (nearest also up to 40 degrees,
// where neighbouring pixels skip source columns less often), pages reaching
// the source's right edge, and rows with padding.
TEST(RotateEngine, VectorPathMatchesThePlainLoop) {
    if (!RotateKernels::VectorPathAvailable()) GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 rng(77);
    for (int trial = 0; trial < 48; ++trial) {
        const bool nearest = trial >= 24;
        const int spp = trial % 2 == 0 ? 1 : 3;
        Page src(300, 260, spp, trial % 3);
        src.fillPattern(static_cast<unsigned>(100 + trial));
        const double range = nearest && trial % 4 >= 2 ? 80.0 : 10.0;
        const double degrees = (static_cast<double>(rng() % 1001) / 1000.0 - 0.5) * range;
        const double x0 = static_cast<double>(rng() % 60) + 20.0;
        tagROTATEINFO rec = turnedPage(x0, 30, 300 - x0 + 10, 180, degrees, spp * 8, 300);
        rec.bInterpolate = nearest ? 0 : 1;
        std::vector<std::uint8_t> outputs[2];
        KezTest::underBothPaths([&](bool vector) {
            Page dst(rec.nDstWidth, rec.nDstHeight, spp);
            tagROTATEINFO r = rec;
            EXPECT_EQ(RotateImagePage(&src.info, &dst.info, &r), 0);
            outputs[vector ? 0 : 1] = dst.bytes;
        });
        EXPECT_EQ(outputs[0], outputs[1]) << "trial " << trial << " degrees " << degrees << (nearest ? " nearest" : "");
    }
}

// A gray span may end on the row's last pair (ix = width - 2): the blocks
// there read the row's last 16 bytes instead of 16 from their first pixel.
// Each row has its own buffer of exactly its width, so that a read past a
// row shows under the address checker; rows as narrow as one load, level
// and slanted both ways, spans of one block, of blocks and a few more.
TEST(RotateEngine, GraySpanToTheRowsLastPairMatchesThePlainLoop) {
    if (!RotateKernels::VectorPathAvailable()) GTEST_SKIP() << "no vector path on this processor";
    for (long width : {16L, 17L, 40L, 301L}) {
        for (long vy : {0L, 143L, -143L, 600L, -600L}) {
            const long vx = std::lround(std::sqrt(4096.0 * 4096.0 - static_cast<double>(vy * vy)));
            for (long n : {8L, 13L, 16L, 31L}) {
                const long x = 4096 * (width - 2) + 4000 - (n - 1) * vx;  // the last pixel in the last pair
                if (x < 0) continue;
                const long rowCount = n * std::abs(vy) / 4096 + 3;
                std::vector<std::vector<unsigned char>> rows(static_cast<std::size_t>(rowCount));
                std::vector<const unsigned char*> rowStarts;
                for (long r = 0; r < rowCount; ++r) {
                    auto& row = rows[static_cast<std::size_t>(r)];
                    row.resize(static_cast<std::size_t>(width));
                    for (long c = 0; c < width; ++c) row[static_cast<std::size_t>(c)] = static_cast<unsigned char>(r * 31 + c * c * 17);
                    rowStarts.push_back(row.data());
                }
                const long y = vy < 0 ? 4096 * (rowCount - 2) - 1 : 100;
                std::vector<unsigned char> outputs[2];
                KezTest::underBothPaths([&](bool vector) {
                    std::vector<unsigned char> out(static_cast<std::size_t>(n));
                    RotateKernels::BilinearSpanGray(out.data(), rowStarts.data(), x, y, vx, vy, n, width);
                    outputs[vector ? 0 : 1] = out;
                });
                EXPECT_EQ(outputs[0], outputs[1]) << "width " << width << " vy " << vy << " n " << n;
            }
        }
    }
}

// Colour source rows of `width` pixels, each in a buffer of exactly its
// bytes (a read past a row shows under the address checker), patterned by
// row and column, and their starts.
struct ColourRows {
    ColourRows(long width, long count, long rowStep, std::size_t squareStep) {
        for (long r = 0; r < count; ++r) {
            auto& row = rows.emplace_back(static_cast<std::size_t>(3 * width));
            for (std::size_t c = 0; c < row.size(); ++c)
                row[c] = static_cast<unsigned char>(r * rowStep + c * c * squareStep + c / 3);
        }
        for (const auto& row : rows) starts.push_back(row.data());
    }
    std::vector<std::vector<unsigned char>> rows;
    std::vector<const unsigned char*> starts;
};

// A colour span's wide stores may reach past the block they write into the
// run's later pixels, never past the run: runs of every length from one
// pixel to a few blocks, level, slanted both ways and steep enough that a
// block crosses more than one row pair, give the plain loop's bytes and
// leave the bytes on both sides of the run alone.
TEST(RotateEngine, ColourSpanStaysInsideItsRun) {
    if (!RotateKernels::VectorPathAvailable()) GTEST_SKIP() << "no vector path on this processor";
    constexpr long kWidth = 120, kRows = 40, kGuard = 40;
    const ColourRows source(kWidth, kRows, 29, 13);
    const std::vector<const unsigned char*>& rowStarts = source.starts;
    for (long vy : {0L, 600L, -600L, 2000L, -2000L}) {
        const long vx = std::lround(std::sqrt(4096.0 * 4096.0 - static_cast<double>(vy * vy)));
        for (long n = 1; n <= 40; ++n) {
            const long y = vy < 0 ? 4096 * 30 + 77 : 4096 + 77;
            std::vector<unsigned char> outputs[2];
            KezTest::underBothPaths([&](bool vector) {
                std::vector<unsigned char> out(static_cast<std::size_t>(3 * n + 2 * kGuard), 0xC3);
                RotateKernels::BilinearSpanColor(out.data() + kGuard, rowStarts.data(), 4096 * 5 + 1234, y, vx, vy, n,
                                                 3 * kWidth);
                outputs[vector ? 0 : 1] = out;
            });
            EXPECT_EQ(outputs[0], outputs[1]) << "vy " << vy << " n " << n;
            const auto& out = outputs[0];
            const auto after = out.begin() + kGuard + 3 * n;
            EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kGuard, [](unsigned char b) { return b == 0xC3; }) &&
                        std::all_of(after, out.end(), [](unsigned char b) { return b == 0xC3; }))
                << "vy " << vy << " n " << n;
        }
    }
}

// A slanted colour run crosses from one row pair into the next every few
// dozen pixels, at any pixel of a block: slants of half a degree to six,
// both ways, from starts whose fraction puts the first crossing at each
// pixel of the first block (and at none), with runs starting in the row and
// runs ending on its last pair (each row in a buffer of exactly its bytes),
// give the plain loop's bytes.
TEST(RotateEngine, ColourSpanCrossingRowPairsMatchesThePlainLoop) {
    if (!RotateKernels::VectorPathAvailable()) GTEST_SKIP() << "no vector path on this processor";
    constexpr long kWidth = 90, kRows = 12;
    const ColourRows source(kWidth, kRows, 53, 7);
    const std::vector<const unsigned char*>& rowStarts = source.starts;
    for (long vy : {36L, -36L, 143L, -143L, 429L, -429L}) {
        const long vx = std::lround(std::sqrt(4096.0 * 4096.0 - static_cast<double>(vy * vy)));
        const long slant = std::abs(vy);
        for (long k = 0; k <= 8; ++k) {
            // Pixel k is the first in the next row pair (k = 8: the first
            // block stays in its pair).
            const long fraction = k == 8 ? 2048 - 4 * vy : vy > 0 ? 4096 - k * slant : k * slant - 1;
            const long y = 4096 * (vy > 0 ? 2 : kRows - 3) + std::max(fraction, 0L);
            for (long n : {8L, 19L, 64L}) {
                for (bool toRowEnd : {false, true}) {
                    const long x = toRowEnd ? 4096 * (kWidth - 2) + 4000 - (n - 1) * vx : 4096 * 3 + 311 * k;
                    std::vector<unsigned char> outputs[2];
                    KezTest::underBothPaths([&](bool vector) {
                        std::vector<unsigned char> out(static_cast<std::size_t>(3 * n));
                        RotateKernels::BilinearSpanColor(out.data(), rowStarts.data(), x, y, vx, vy, n, 3 * kWidth);
                        outputs[vector ? 0 : 1] = out;
                    });
                    EXPECT_EQ(outputs[0], outputs[1])
                        << "vy " << vy << " crossing at " << k << " n " << n << (toRowEnd ? " to the row's end" : "");
                }
            }
        }
    }
}

TEST(RotateEngine, NearestSamplingForInterpolateOtherThanOne) {
    Page src(120, 100, 1);
    src.fillPattern(3);
    tagROTATEINFO rec = turnedPage(20, 10, 80, 60, 3.0, 8, 120);
    rec.bInterpolate = 2;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    EXPECT_TRUE(rec.pRotateImage->SelectDrawFunc(1) == &CRotateImage::DrawLineHighSpeed_Gray);
    EXPECT_TRUE(rec.pRotateImage->SelectDrawFunc(3) == &CRotateImage::DrawLineHighSpeed_Color);
    ReleaseRotateImageHandle(&rec);
    // Every output value of a nearest rotation is some source value taken
    // whole; row 0 starts at the top-left corner's row above.
    Page dst(80, 60, 1);
    ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(dst.at(0, 0), src.at(20, 9));
}

// A nearest colour rotation is the nearest gray rotation of each of its
// planes: the colour path copies pixels as words where it can, and must
// still take exactly the same source pixels, leave the bytes after the
// last drawn pixel alone, and read nothing past a row (narrow pages, rows
// with and without padding, both slant directions, pages partly outside).
TEST(RotateEngine, NearestColourIsNearestGrayOfEachPlane) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 40; ++trial) {
        const int srcW = trial < 4 ? 1 + trial : 30 + static_cast<int>(rng() % 60);
        const int srcH = 20 + static_cast<int>(rng() % 50);
        const std::int64_t pad = trial % 2;
        Page src(srcW, srcH, 3, pad);
        src.fillPattern(static_cast<unsigned>(trial));
        const double degrees = static_cast<double>(rng() % 1601) / 100.0 - 8.0;
        const double w = trial < 4 ? srcW + 2 : 20 + rng() % 50;
        tagROTATEINFO rec = turnedPage(static_cast<double>(rng() % 10) - 3.0, static_cast<double>(rng() % 10) - 3.0,
                                       w, 10 + rng() % 40, degrees, 24, srcW);
        rec.bInterpolate = 0;
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " degrees " << degrees << " width " << srcW);

        Page colour(rec.nDstWidth, rec.nDstHeight, 3);
        std::memset(colour.bytes.data(), 0x5A, colour.bytes.size());
        tagROTATEINFO colourRec = rec;
        ASSERT_EQ(RotateImagePage(&src.info, &colour.info, &colourRec), 0);
        for (int c = 0; c < 3; ++c) {
            Page plane(srcW, srcH, 1, pad);
            for (std::int64_t y = 0; y < srcH; ++y)
                for (std::int64_t x = 0; x < srcW; ++x)
                    plane.bytes[static_cast<std::size_t>(y * plane.info.lSync + x)] = src.at(x, y, c);
            Page gray(rec.nDstWidth, rec.nDstHeight, 1);
            std::memset(gray.bytes.data(), 0x5A, gray.bytes.size());
            tagROTATEINFO grayRec = rec;
            grayRec.nBitCount = 8;
            ASSERT_EQ(RotateImagePage(&plane.info, &gray.info, &grayRec), 0);
            for (std::int64_t y = 0; y < rec.nDstHeight; ++y)
                for (std::int64_t x = 0; x < rec.nDstWidth; ++x)
                    ASSERT_EQ(colour.at(x, y, c), gray.at(x, y)) << "channel " << c << " at " << x << "," << y;
        }
    }
}

// Whole page in one call against the same page streamed in bands of random
// heights, for both pixel sizes, both samplings, both slant directions,
// pages partly outside the source, with and without painting.
TEST(RotateEngine, BandsOfRandomHeightsEqualTheWholePage) {
    std::mt19937 rng(2024);
    int unpainted = 0, drawn = 0;  // trials without paint, and those where the page reached the output
    for (int trial = 0; trial < 96; ++trial) {
        const int spp = trial % 2 == 0 ? 1 : 3;
        const bool nearest = trial % 4 >= 2;
        const std::int64_t background = trial % 8 >= 4 ? 2 : 0;
        const int srcW = 90 + static_cast<int>(rng() % 40);
        const int srcH = 80 + static_cast<int>(rng() % 40);
        Page src(srcW, srcH, spp, static_cast<std::int64_t>(rng() % 3));
        src.fillPattern(static_cast<unsigned>(trial));
        const double degrees = (static_cast<double>(rng() % 2001) / 100.0) - 10.0;  // -10 .. 10
        const double x0 = static_cast<double>(rng() % 40) - 10.0;
        const double y0 = static_cast<double>(rng() % 100) - 50.0;  // down to far above the source
        const double w = 40 + rng() % 60;
        const double h = 30 + rng() % 60;
        tagROTATEINFO rec = turnedPage(x0, y0, w, h, degrees, spp * 8, srcW);
        rec.bInterpolate = nearest ? 0 : 1;
        rec.bAlignRight = trial % 3 == 0 ? 1 : 0;
        rec.lBackground = background;
        rec.dwBackgroundColor = 0x00A0B0C0;
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " degrees " << degrees << " spp " << spp);

        Page whole(rec.nDstWidth, rec.nDstHeight, spp);
        std::memset(whole.bytes.data(), 0x5A, whole.bytes.size());
        tagROTATEINFO wholeRec = rec;
        ASSERT_EQ(RotateImagePage(&src.info, &whole.info, &wholeRec), 0);

        Page banded(rec.nDstWidth, rec.nDstHeight, spp);
        std::memset(banded.bytes.data(), 0x5A, banded.bytes.size());
        tagROTATEINFO bandRec = rec;
        bandRec.bLastBand = 0;
        ASSERT_EQ(CreateRotateImageHandle(&bandRec), 0);
        if (bandRec.pRotateImage->finished()) {
            // Nothing of the page in the source: every call only paints its
            // band and reports no rows (a test of its own covers that).
            ReleaseRotateImageHandle(&bandRec);
            continue;
        }
        std::int64_t srcPos = 0, dstPos = 0;
        int calls = 0;
        bool lastDone = false;
        while (!lastDone && calls < 10000) {
            const std::int64_t sh = std::min<std::int64_t>(1 + rng() % 25, srcH - srcPos);
            const std::int64_t dh = std::min<std::int64_t>(1 + rng() % 25, rec.nDstHeight - dstPos);
            bandRec.bLastBand = srcPos + sh == srcH ? 1 : 0;
            tagKEZIMAGEINFO s = src.band(srcPos, sh);
            tagKEZIMAGEINFO d = banded.band(dstPos, dh);
            ASSERT_EQ(RotateImage(&s, &d, &bandRec), 0) << "call " << calls;
            ASSERT_LE(bandRec.lSrcLines, sh);
            ASSERT_LE(bandRec.lDstLines, dh);
            srcPos += bandRec.lSrcLines;
            dstPos += bandRec.lDstLines;
            lastDone = bandRec.bLastBand == 1 && srcPos == srcH && dstPos == rec.nDstHeight;
            ++calls;
        }
        ReleaseRotateImageHandle(&bandRec);
        EXPECT_TRUE(lastDone);
        // Report the first differing byte rather than two whole buffers.
        const auto diff = std::mismatch(whole.bytes.begin(), whole.bytes.end(), banded.bytes.begin());
        if (diff.first != whole.bytes.end()) {
            const auto at = diff.first - whole.bytes.begin();
            ADD_FAILURE() << "first difference at row " << at / whole.info.lSync << " byte " << at % whole.info.lSync
                          << ": whole " << int(*diff.first) << ", banded " << int(*diff.second);
        }
        if (background == 0) {
            ++unpainted;
            drawn += std::count(whole.bytes.begin(), whole.bytes.end(), 0x5A) < static_cast<std::ptrdiff_t>(whole.bytes.size());
        }
    }
    EXPECT_GT(drawn, unpainted / 2) << "most pages reach the source";
}

TEST(RotateEngine, BandCallStopsWhenTheDestinationIsFull) {
    Page src(120, 100, 1);
    src.fillPattern(5);
    tagROTATEINFO rec = turnedPage(20, 5, 80, 60, 2.0, 8, 120);
    rec.bLastBand = 0;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    Page dst(80, 60, 1);
    tagKEZIMAGEINFO d = dst.band(0, 5);
    ASSERT_EQ(RotateImage(&src.info, &d, &rec), 0);
    EXPECT_EQ(rec.lDstLines, 5);
    EXPECT_LT(rec.lSrcLines, 100);
    ReleaseRotateImageHandle(&rec);
}

TEST(RotateEngine, BackgroundDetectionNeedsTheLastBand) {
    Page src(60, 60, 1);
    Page dst(20, 20, 1);
    tagROTATEINFO rec = makeRecord({20, 20}, {40, 20}, {20, 40}, {40, 40}, 8, 60, 20, 20);
    rec.lBackground = 1;
    rec.dwBackgroundColor = 0x80;
    rec.bLastBand = 0;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), kParam);
    ReleaseRotateImageHandle(&rec);
}

// A gray or colour page on a background: a 300 dpi source whose page box is
// (40, 40)-(80, 80); the background is checked by DetectBackGround directly.
TEST(RotateEngine, DetectBackGroundMeansTheQualifyingPixelsAroundThePage) {
    {
        // Colour, bright: only pixels above 200 in all three samples count.
        Page src(120, 120, 3);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 120; ++x) {
                std::uint8_t* p = src.row(y) + 3 * x;
                const bool nearPage = x >= 29 && x < 91 && y >= 29 && y < 91;  // within 11 pixels of the box
                if (nearPage) {
                    p[0] = p[1] = p[2] = 255;  // would count if the margin were ignored
                } else if ((x + y) % 2 == 0) {
                    p[0] = 210, p[1] = 220, p[2] = 230;
                } else {
                    p[0] = 250, p[1] = 240, p[2] = 199;  // blue too dark: does not count
                }
            }
        }
        tagROTATEINFO rec = makeRecord({40, 40}, {80, 40}, {40, 80}, {80, 80}, 24, 120, 40, 40);
        rec.lBackground = 1;
        rec.dwBackgroundColor = 0x00C8C8C8;
        ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
        ASSERT_EQ(rec.pRotateImage->DetectBackGround(&src.info), 0);
        EXPECT_EQ(rec.pRotateImage->backgroundColor(), 0x00E6DCD2u);
        EXPECT_TRUE(rec.pRotateImage->painting());
        EXPECT_FALSE(rec.pRotateImage->detectionPending());
        ReleaseRotateImageHandle(&rec);
    }
    {
        // Gray, dark: pixels under 64 count; the page touches the top (no band above).
        Page src(120, 120, 1);
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 120; ++x) src.row(y)[x] = (x < 20) ? 10 : (x >= 100 ? 30 : 200);
        }
        tagROTATEINFO rec = makeRecord({40, 5}, {80, 5}, {40, 80}, {80, 80}, 8, 120, 40, 75);
        rec.lBackground = 1;
        rec.dwBackgroundColor = 64;
        ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
        ASSERT_EQ(rec.pRotateImage->DetectBackGround(&src.info), 0);
        EXPECT_EQ(rec.pRotateImage->backgroundColor(), 20u);  // equal counts of 10 and 30
        ReleaseRotateImageHandle(&rec);
    }
}

TEST(RotateEngine, BackgroundDetectionWithoutResultOrResolution) {
    // Nothing qualifies: nothing is painted at all.
    Page src(100, 100, 1);
    std::memset(src.bytes.data(), 100, src.bytes.size());
    Page dst(40, 40, 1);
    std::memset(dst.bytes.data(), 7, dst.bytes.size());
    tagROTATEINFO rec = makeRecord({70, 70}, {110, 70}, {70, 110}, {110, 110}, 8, 100, 40, 40);
    rec.lBackground = 1;
    rec.dwBackgroundColor = 200;
    ASSERT_EQ(RotateImagePage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(dst.at(39, 39), 7);  // outside the source: not drawn, not painted
    EXPECT_EQ(dst.at(0, 0), 100);

    // Resolution 0: detection fails, stays pending, and the threshold paints.
    src.info.lXResolution = 0;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    EXPECT_EQ(rec.pRotateImage->DetectBackGround(&src.info), kParam);
    EXPECT_TRUE(rec.pRotateImage->detectionPending());
    ASSERT_EQ(RotateImage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(dst.at(39, 39), 200);
    ReleaseRotateImageHandle(&rec);
}

TEST(RotateEngine, DetectRectColorCountsInsideTheRectangle) {
    Page src(10, 10, 3);
    std::memset(src.bytes.data(), 240, src.bytes.size());
    unsigned long long sum[3] = {0, 0, 0};
    Kez::tagRECT r{2, 3, 5, 7};
    EXPECT_EQ(DetectRect_Color(sum, &src.info, &r, 0x00C8C8C8), 12);
    EXPECT_EQ(sum[0], 12u * 240);
    Kez::tagRECT outside{-50, -50, 500, 500};
    sum[0] = sum[1] = sum[2] = 0;
    EXPECT_EQ(DetectRect_Color(sum, &src.info, &outside, 0x00C8C8C8), 100);
    EXPECT_EQ(DetectRect_Color(nullptr, &src.info, &r, 0), 0);
}

TEST(RotateEngine, InconsistentImagesAreRefusedNotOverrun) {
    Page src(100, 80, 1);
    Page dst(60, 40, 1);
    struct Case {
        const char* name;
        void (*change)(tagROTATEINFO&, tagKEZIMAGEINFO&, tagKEZIMAGEINFO&);
    };
    const Case cases[] = {
        {"record says colour, source is gray", [](tagROTATEINFO& r, tagKEZIMAGEINFO&, tagKEZIMAGEINFO&) { r.nBitCount = 24; }},
        {"source narrower than the record", [](tagROTATEINFO&, tagKEZIMAGEINFO& s, tagKEZIMAGEINFO&) { s.lWidth = 50; }},
        {"destination of another pixel size", [](tagROTATEINFO&, tagKEZIMAGEINFO&, tagKEZIMAGEINFO& d) { d.lSpp = 3; }},
        {"destination without buffer", [](tagROTATEINFO&, tagKEZIMAGEINFO&, tagKEZIMAGEINFO& d) { d.lpImage = nullptr; }},
        {"row length below the width", [](tagROTATEINFO&, tagKEZIMAGEINFO& s, tagKEZIMAGEINFO&) { s.lSync = 10; }},
        {"rows beyond the buffer size", [](tagROTATEINFO&, tagKEZIMAGEINFO& s, tagKEZIMAGEINFO&) { s.lHeight = 81; }},
        {"destination rows beyond its size", [](tagROTATEINFO&, tagKEZIMAGEINFO&, tagKEZIMAGEINFO& d) { d.tImageSize = 100; }},
        {"source of 16 bits", [](tagROTATEINFO&, tagKEZIMAGEINFO& s, tagKEZIMAGEINFO&) { s.lBps = 16; }},
    };
    for (const Case& c : cases) {
        tagROTATEINFO rec = turnedPage(20, 10, 60, 40, 2.0, 8, 100);
        tagKEZIMAGEINFO s = src.info;
        tagKEZIMAGEINFO d = dst.info;
        c.change(rec, s, d);
        EXPECT_EQ(RotateImagePage(&s, &d, &rec), kParam) << c.name;
        EXPECT_EQ(rec.pRotateImage, nullptr) << c.name;
    }
}

// ---- entry points -----------------------------------------------------------

TEST(RotateEntry, PaperSizeFollowsTheEdgeLengths) {
    struct Case {
        Kez::tagPOINT tl, tr, bl;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {{100, 50}, {1100, 50}, {100, 1450}, 1000, 1400},          // axis-parallel
        {{10, 0}, {0, 0}, {10, -20}, 10, 20},                      // shared coordinate: |dx + dy|
        {{0, 0}, {300, 400}, {-400, 300}, 500, 500},               // Euclidean
        {{0, 0}, {1, 2}, {-2, 1}, 2, 2},                           // integer part of sqrt(5)
        {{0, 0}, {(std::int64_t{1} << 32) + 5, 0}, {0, 7}, 5, 7},  // 32-bit sum
    };
    for (const Case& c : cases) {
        tagROTATEINFO rec{};
        rec.ptTopLeft = c.tl;
        rec.ptTopRight = c.tr;
        rec.ptBottomLeft = c.bl;
        rec.ptBottomRight = {999, 999};  // not used
        EXPECT_EQ(GetRotateImagePaperSize(&rec), 0);
        EXPECT_EQ(rec.nDstWidth, c.width);
        EXPECT_EQ(rec.nDstHeight, c.height);
    }
    EXPECT_EQ(GetRotateImagePaperSize(nullptr), kParam);
}

TEST(RotateEntry, RefusalsOfTheEntries) {
    Page src(100, 80, 1);
    tagROTATEINFO rec = turnedPage(10, 10, 60, 40, 2.0, 8, 100);
    // Engine in the record, no destination.
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    EXPECT_EQ(RotateImage(&src.info, nullptr, &rec), kParam);
    ReleaseRotateImageHandle(&rec);
    // Whole page without the last-band flag: no engine is created.
    rec.bLastBand = 0;
    Page dst(60, 40, 1);
    EXPECT_EQ(RotateImagePage(&src.info, &dst.info, &rec), kParam);
    EXPECT_EQ(rec.pRotateImage, nullptr);
    rec.bLastBand = 1;
    // A record of 264..295 bytes passes the entry but not the engine.
    rec.ulSize = 280;
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), kParam);
    rec.ulSize = kRotateInfoSize;
    EXPECT_EQ(RotateImage(nullptr, &dst.info, &rec), kParam);
    EXPECT_EQ(RotateImage(&src.info, &dst.info, nullptr), kParam);
    EXPECT_EQ(ReleaseRotateImageHandle(nullptr), 0);
    // The text angle asked for without a text-slant record, or with a short one.
    rec.dwFlags = ROTATE_FLAG_TEXTANGLE;
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), kParam);
    tagDETECTTEXTSLANTINFO shortRecord{};
    shortRecord.cbsize = 24;
    rec.pDetectTextSlantInfo = &shortRecord;
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), kParam);
    rec.dwFlags = ROTATE_FLAG_DETECTTEXT;
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), kParam);
}

TEST(RotateEntry, WholePageWritesTheOutline) {
    Page src(200, 150, 1);
    src.fillPattern(9);
    tagROTATEINFO rec = makeRecord({20, 10}, {120, 10}, {20, 90}, {120, 90}, 8, 200, 100, 80);
    Page dst(100, 80, 1);
    ASSERT_EQ(RotateImage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(rec.ptNewTopLeft.x, 0);
    EXPECT_EQ(rec.ptNewTopLeft.y, 0);
    EXPECT_EQ(rec.ptNewBottomLeft.y, 80);
    EXPECT_EQ(rec.ptNewTopRight.x, 100);
    EXPECT_EQ(rec.ptNewBottomRight.x, 100);
    EXPECT_EQ(rec.ptNewBottomRight.y, 80);
    EXPECT_EQ(rec.ptNewSlant.x, 0);
    EXPECT_EQ(rec.ptNewSlant.y, 1024);
    EXPECT_EQ(dst.at(0, 0), src.at(20, 10));
    EXPECT_EQ(rec.lDstLines, 0) << "the counters land in the working copy";

    // Aligned right in a wider output.
    tagROTATEINFO wide = makeRecord({20, 10}, {120, 10}, {20, 90}, {120, 90}, 8, 200, 120, 80);
    wide.bAlignRight = 1;
    Page dst2(120, 80, 1);
    ASSERT_EQ(RotateImage(&src.info, &dst2.info, &wide), 0);
    EXPECT_EQ(wide.ptNewTopLeft.x, 20);
    EXPECT_EQ(wide.ptNewTopRight.x, 120);
}

TEST(RotateEntry, TextAngleFromTheRecordTurnsTheCutOut) {
    Page src(300, 200, 1);
    src.fillPattern(4);
    tagDETECTTEXTSLANTINFO ts{};
    ts.cbsize = kDetectTextSlantInfoSize;
    ts.dAngle = 0.01;
    tagROTATEINFO rec = makeRecord({50, 40}, {250, 40}, {50, 160}, {250, 160}, 8, 300, 200, 120);
    rec.dwFlags = ROTATE_FLAG_TEXTANGLE;
    rec.pDetectTextSlantInfo = &ts;
    Page dst(200, 120, 1);
    ASSERT_EQ(RotateImage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(rec.ptNewSlant.x, -10);
    EXPECT_EQ(rec.ptNewSlant.y, 1023);
    EXPECT_EQ(rec.ptTopLeft.x, 50) << "the caller's corners stay";

    // The corners used: turned by +0.01 about the middle of TL and BR.
    Kez::tagPOINT tl{50, 40}, bl{50, 160}, tr{250, 40}, br{250, 160};
    ROTATEIMAGE_COMMON_FUNCTION::RotateFourPoint(tl, bl, tr, br, 0.01);
    EXPECT_EQ(tl.x, 50);  // trunc(50.605)
    EXPECT_EQ(tl.y, 39);  // trunc(39.003)
    EXPECT_EQ(br.x, 250);
    EXPECT_EQ(br.y, 161);
    EXPECT_EQ(bl.x, 300 - tr.x);
    tagROTATEINFO turned = makeRecord(tl, tr, bl, br, 8, 300, 200, 120);
    Page expected(200, 120, 1);
    ASSERT_EQ(RotateImagePage(&src.info, &expected.info, &turned), 0);
    EXPECT_EQ(dst.bytes, expected.bytes);
}

TEST(RotateEntry, MeasuredTextSlantOnly) {
    Page src(400, 300, 3, 0, 300);
    src.fillPattern(8);
    KezTest::ScopedTextSlant standIn(0.02);
    tagBINFUNCINFO bin{};
    bin.cbSize = kBinFuncInfoSize;
    tagDETECTTEXTSLANTINFO ts{};
    ts.cbsize = kDetectTextSlantInfoSize;
    ts.pBinFuncInfo = &bin;
    ts.lHalveAbove = 150;
    tagROTATEINFO rec = makeRecord({40, 20}, {360, 20}, {40, 260}, {360, 260}, 24, 400, 320, 240);
    rec.dwFlags = ROTATE_FLAG_DETECTTEXT;
    rec.pDetectTextSlantInfo = &ts;
    ASSERT_EQ(RotateImage(&src.info, nullptr, &rec), 0);
    EXPECT_EQ(standIn.calls(), 1);
    EXPECT_DOUBLE_EQ(ts.dAngle, 0.02);
    // The text image: gray, halved once to 150 dpi, the paper size halved.
    EXPECT_EQ(standIn.seen().lBps, 8);
    EXPECT_EQ(standIn.seen().lSpp, 1);
    EXPECT_EQ(standIn.seen().lWidth, 160);
    EXPECT_EQ(standIn.seen().lHeight, 120);
    EXPECT_EQ(standIn.seen().lXResolution, 150);
    EXPECT_EQ(rec.ptNewSlant.y, 0) << "nothing drawn, no outline";

    // A failing measurement is passed on.
    KezTest::ScopedTextSlant failing(0.0, 87);
    Page dst(320, 240, 3);
    EXPECT_EQ(RotateImage(&src.info, &dst.info, &rec), 87);
}

TEST(RotateEntry, MeasuredTextSlantTurnsTheCutOut) {
    Page src(300, 200, 1, 0, 200);
    src.fillPattern(6);
    KezTest::ScopedTextSlant standIn(-0.015);
    tagBINFUNCINFO bin{};
    bin.cbSize = kBinFuncInfoSize;
    tagDETECTTEXTSLANTINFO ts{};
    ts.cbsize = kDetectTextSlantInfoSize;
    ts.pBinFuncInfo = &bin;
    ts.lHalveAbove = 150;  // 200 dpi: not halved
    tagROTATEINFO rec = makeRecord({50, 40}, {250, 40}, {50, 160}, {250, 160}, 8, 300, 200, 120);
    rec.dwFlags = ROTATE_FLAG_DETECTTEXT;
    rec.pDetectTextSlantInfo = &ts;
    Page dst(200, 120, 1);
    ASSERT_EQ(RotateImage(&src.info, &dst.info, &rec), 0);
    EXPECT_EQ(standIn.seen().lWidth, 200);
    EXPECT_EQ(standIn.seen().lHeight, 120);
    // The text image is the nearest-neighbour cut-out of the untouched corners.
    EXPECT_EQ(standIn.pixels()[0], src.at(50, 40));
    EXPECT_EQ(rec.ptNewSlant.x, static_cast<std::int64_t>(std::sin(0.015) * 1024));

    tagROTATEINFO same = makeRecord({50, 40}, {250, 40}, {50, 160}, {250, 160}, 8, 300, 200, 120);
    same.dwFlags = ROTATE_FLAG_TEXTANGLE;
    same.pDetectTextSlantInfo = &ts;  // holds the measured angle now
    Page expected(200, 120, 1);
    ASSERT_EQ(RotateImage(&src.info, &expected.info, &same), 0);
    EXPECT_EQ(dst.bytes, expected.bytes);
}

TEST(RotateEntry, WorkingCopiesLeaveTheCallersEngineAlone) {
    Page src(200, 150, 1);
    src.fillPattern(2);
    KezTest::ScopedTextSlant standIn(0.0);
    tagBINFUNCINFO bin{};
    bin.cbSize = kBinFuncInfoSize;
    tagDETECTTEXTSLANTINFO ts{};
    ts.cbsize = kDetectTextSlantInfoSize;
    ts.pBinFuncInfo = &bin;
    tagROTATEINFO rec = makeRecord({20, 10}, {120, 10}, {20, 90}, {120, 90}, 8, 200, 100, 80);
    rec.pDetectTextSlantInfo = &ts;
    rec.dwFlags = ROTATE_FLAG_DETECTTEXT;
    ASSERT_EQ(CreateRotateImageHandle(&rec), 0);
    CRotateImage* engine = rec.pRotateImage;

    Page dst(100, 80, 1);
    ASSERT_EQ(RotateImagePageAndDetectTextSlant(&src.info, &dst.info, &rec), 0);
    tagKEZIMAGEINFO text{};
    text.ulSize = Kez::kImageInfoSize;
    ASSERT_EQ(ROTATEIMAGE_COMMON_FUNCTION::CordinateToDetectTextImage(&text, &src.info, &rec), 0);
    delete[] static_cast<unsigned char*>(text.lpImage);
    ASSERT_EQ(rec.pRotateImage, engine);

    // The caller's engine still works.
    Page dst2(100, 80, 1);
    ASSERT_EQ(RotateImage(&src.info, &dst2.info, &rec), 0);
    EXPECT_EQ(dst.bytes, dst2.bytes);
    ReleaseRotateImageHandle(&rec);
}

TEST(RotateEntry, GrayAndHalving) {
    Page colour(3, 2, 3);
    const std::uint8_t px[][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {0, 0, 0}};
    for (int i = 0; i < 6; ++i) std::memcpy(colour.bytes.data() + 3 * i, px[i], 3);
    tagKEZIMAGEINFO gray{};
    gray.ulSize = Kez::kImageInfoSize;
    ASSERT_EQ(ROTATEIMAGE_COMMON_FUNCTION::ToGrayImage(&gray, &colour.info), 0);
    const auto* g = static_cast<const std::uint8_t*>(gray.lpImage);
    EXPECT_EQ(g[0], 255);
    EXPECT_EQ(g[1], 76);
    EXPECT_EQ(g[2], 149);
    EXPECT_EQ(g[3], 29);
    EXPECT_EQ(g[4], (306 * 10 + 601 * 20 + 117 * 30) >> 10);
    EXPECT_EQ(gray.lSync, 3);
    delete[] static_cast<unsigned char*>(gray.lpImage);

    colour.info.dwRGBOrder = 1;
    gray.lpImage = nullptr;
    EXPECT_EQ(ROTATEIMAGE_COMMON_FUNCTION::ToGrayImage(&gray, &colour.info), kParam);

    Page page(5, 3, 1, 0, 600);
    const std::uint8_t v[] = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 99, 99, 99, 99, 99};
    std::memcpy(page.bytes.data(), v, sizeof(v));
    tagROTATEINFO rec = makeRecord({3, 5}, {-7, 9}, {11, 13}, {15, 17}, 8, 5, 4, 4);
    tagKEZIMAGEINFO half{};
    half.ulSize = Kez::kImageInfoSize;
    ASSERT_EQ(ROTATEIMAGE_COMMON_FUNCTION::ToHalveImage(&half, &page.info, &rec), 0);
    EXPECT_EQ(half.lWidth, 2);
    EXPECT_EQ(half.lHeight, 1);
    EXPECT_EQ(half.lXResolution, 300);
    const auto* hp = static_cast<const std::uint8_t*>(half.lpImage);
    EXPECT_EQ(hp[0], (1 + 2 + 5 + 6) >> 2);
    EXPECT_EQ(hp[1], (3 + 4 + 7 + 8) >> 2);
    delete[] static_cast<unsigned char*>(half.lpImage);
    EXPECT_EQ(rec.nSrcWidth, 2);
    EXPECT_EQ(rec.ptTopLeft.x, 1);
    EXPECT_EQ(rec.ptTopRight.x, -3);
    EXPECT_EQ(rec.ptBottomRight.y, 8);
}

TEST(RotateEntry, DetectTextSlantForRotateImageTurnsTheRecordOnSuccessOnly) {
    Page src(300, 200, 1, 0, 150);
    src.fillPattern(1);
    tagBINFUNCINFO bin{};
    bin.cbSize = kBinFuncInfoSize;
    tagDETECTTEXTSLANTINFO ts{};
    ts.cbsize = kDetectTextSlantInfoSize;
    ts.pBinFuncInfo = &bin;
    tagROTATEINFO rec = makeRecord({50, 40}, {250, 40}, {50, 160}, {250, 160}, 8, 300, 200, 120);
    rec.pDetectTextSlantInfo = &ts;
    {
        KezTest::ScopedTextSlant failing(0.3, 8);
        EXPECT_EQ(ROTATEIMAGE_COMMON_FUNCTION::DetectTextSlant_for_RotateImage(&src.info, &rec), 8);
        EXPECT_EQ(rec.ptTopLeft.x, 50);
    }
    KezTest::ScopedTextSlant standIn(0.01);
    ASSERT_EQ(ROTATEIMAGE_COMMON_FUNCTION::DetectTextSlant_for_RotateImage(&src.info, &rec), 0);
    EXPECT_EQ(rec.ptTopLeft.x, 50);
    EXPECT_EQ(rec.ptTopLeft.y, 39);
    EXPECT_EQ(rec.ptBottomRight.y, 161);
}

TEST(RotateEntry, DebugFlagIsKept) {
    ROTATEIMAGE_COMMON_FUNCTION::SetDebugFlag(0x11);
    EXPECT_EQ(ROTATEIMAGE_COMMON_FUNCTION::GetDebugFlag(), 0x11u);
    ROTATEIMAGE_COMMON_FUNCTION::SetDebugFlag(0);
}

}  // namespace

TEST(RotateEntry, OutlineOfCornersAtThe64BitEndsSaturates) {
    constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    // Edges longer than 64 bits give the largest size; the left edge of a
    // right-aligned outline goes to the smallest coordinate.
    tagROTATEINFO rec{};
    rec.ulSize = 264;
    rec.ptTopLeft = {kMin, kMin};
    rec.ptTopRight = {kMax, kMax};
    rec.ptBottomLeft = {kMax, kMax};
    rec.bAlignRight = 1;
    rec.nDstWidth = -5;
    ROTATEIMAGE_COMMON_FUNCTION::CalcNewFourPoint(&rec, 0.0);
    EXPECT_EQ(rec.ptNewTopLeft.x, kMin);
    EXPECT_EQ(rec.ptNewTopRight.x, -5);
    EXPECT_EQ(rec.ptNewBottomLeft.y, kMax);

    // Turning such corners, and outlines of them, stays inside 64 bits (the
    // checkers of a sanitizer build see any overflow).
    const Kez::tagPOINT ends[] = {{0, 0}, {kMax, kMax}, {kMin, kMin}, {kMax, 0}, {kMin, kMax}};
    for (const Kez::tagPOINT& a : ends)
        for (const Kez::tagPOINT& b : ends)
            for (const double angle : {0.01, -0.3}) {
                tagROTATEINFO r{};
                r.ulSize = 264;
                r.ptTopLeft = r.ptBottomRight = a;
                r.ptTopRight = r.ptBottomLeft = b;
                r.bAlignRight = 1;
                r.nDstWidth = -5;
                ROTATEIMAGE_COMMON_FUNCTION::CalcNewFourPoint(&r, angle);
                ROTATEIMAGE_COMMON_FUNCTION::RotateFourPoint(r.ptTopLeft, r.ptBottomLeft, r.ptTopRight, r.ptBottomRight,
                                                             angle);
            }
}
