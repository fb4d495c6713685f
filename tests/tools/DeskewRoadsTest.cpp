// The deskew tool's roads on real pages. Straightness is judged by a skew
// measure of the tests' own, independent of the library's: a
// projection-profile search over the ink of the page's centre (the angle
// whose sheared row sums are most uneven, that is, run along the lines).
//
// The shared pages show no sheet edge: they take the text road and come out
// straight and whole. Controls made from them at run time (a white border,
// turned on a gray or black backing with the library's own rotation) take
// the sheet road and come out straight, cropped to the sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Kez/ImgEdit.h"
#include "PageDeskew.h"
#include "PageFile.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

using PageImage = Kez::Morvi::CImg;
using KezTools::DeskewOutcome;
using KezTools::DeskewRoad;
using KezTest::RealPage;

namespace {

// The gray of (x, y): the sample, or the second of three.
int grayAt(const Kez::tagIMAGEINFO& d, std::int64_t x, std::int64_t y) {
    return static_cast<const std::uint8_t*>(d.lpImage)[y * d.lSync + x * d.lSpp + (d.lSpp == 3 ? 1 : 0)];
}

// Skew of the text lines in degrees, clockwise positive (lines that descend
// to the right), from the ink of the central 60 % of the page: for each
// candidate angle the ink is summed along lines of that slope, and the
// angle whose sums have the largest sum of squares wins; a coarse search
// over +-5 degrees in 0.05 degree steps, then a fine one in 0.005.
double profileSkew(const PageImage& page) {
    const Kez::tagIMAGEINFO& d = page.info();
    std::vector<int> levels;
    for (std::int64_t y = 0; y < d.lHeight; y += 5)
        for (std::int64_t x = 0; x < d.lWidth; x += 5) levels.push_back(grayAt(d, x, y));
    std::sort(levels.begin(), levels.end());
    const int slice = (levels[levels.size() / 2] + levels[levels.size() / 20]) / 2;
    // The ink's rows, column by column. A pixel at column x and row y lies on
    // the line y - (x - w/2) t + h/2 + w, rounded to the nearest: y being
    // whole, that is y plus the column's rounded shift, so each slope costs
    // one rounding a column, and a pixel one increment. (A pixel spread over
    // two lines would favour the slopes that keep it whole, 0 above all.)
    // The score runs some 220 times a page, and the sanitizer tree compiles
    // the tests unoptimised: the loops walk plain pointers.
    const std::int64_t x0 = d.lWidth / 5, x1 = d.lWidth - x0, y0 = d.lHeight / 5, y1 = d.lHeight - y0;
    std::vector<std::int64_t> columnStart(static_cast<std::size_t>(x1 - x0 + 1), 0);
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x)
            columnStart[static_cast<std::size_t>(x - x0 + 1)] += grayAt(d, x, y) < slice;
    for (std::size_t i = 1; i < columnStart.size(); ++i) columnStart[i] += columnStart[i - 1];
    std::vector<std::int32_t> inkRows(static_cast<std::size_t>(columnStart.back()));
    {
        std::vector<std::int64_t> next(columnStart.begin(), columnStart.end() - 1);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                if (grayAt(d, x, y) < slice) inkRows[static_cast<std::size_t>(next[static_cast<std::size_t>(x - x0)]++)] = static_cast<std::int32_t>(y);
    }
    std::vector<double> bins(static_cast<std::size_t>(2 * d.lHeight + 2 * d.lWidth + 4));
    auto score = [&](double deg) {
        double* const bin = bins.data();
        const std::size_t lines = bins.size();
        for (std::size_t i = 0; i < lines; ++i) bin[i] = 0;
        const double t = std::tan(deg * M_PI / 180);
        const double offset = static_cast<double>(d.lWidth) - static_cast<double>(d.lHeight / 2);
        const std::int32_t* const rows = inkRows.data();
        const std::int64_t* const starts = columnStart.data();
        for (std::int64_t x = x0; x < x1; ++x) {
            double* const line = bin + std::lround(offset - static_cast<double>(x - d.lWidth / 2) * t) + d.lHeight;
            const std::int32_t* const end = rows + starts[x - x0 + 1];
            for (const std::int32_t* y = rows + starts[x - x0]; y != end; ++y) line[*y] += 1;
        }
        double s = 0;
        for (std::size_t i = 0; i < lines; ++i) s += bin[i] * bin[i];
        return s;
    };
    auto best = [&](double from, double to, double step) {
        double arg = from, top = -1;
        for (double a = from; a <= to + step / 2; a += step) {
            const double s = score(a);
            if (s > top) top = s, arg = a;
        }
        return arg;
    };
    const double coarse = best(-5, 5, 0.05);
    return best(coarse - 0.05, coarse + 0.05, 0.005);
}

// A real page as the tool reads it, 8-bit, at the resolution to assume.
bool loadPage(const RealPage& p, PageImage& page) {
    Kez::Morvi::CImgFile file;
    std::string why;
    if (!KezTools::readPage(KezTest::realPagesDir() + "/" + p.file, file, why)) {
        ADD_FAILURE() << p.file << ": " << why;
        return false;
    }
    if (file.info().lBps == 1 && !Kez::Morvi::CImgEdit::ToGray(file)) return false;
    page.attachImg(file);
    Kez::tagIMAGEINFO* d = page;
    d->lXResolution = d->lYResolution = p.dpi;
    return true;
}

// The page with a white border of `border` pixels, on a backing `margin`
// pixels wide, turned by `deg` (clockwise) with the library's rotation.
bool makeControl(const PageImage& page, long border, long margin, std::uint8_t backing, double deg, PageImage& out) {
    const Kez::tagIMAGEINFO& d = page.info();
    const std::int64_t spp = d.lSpp, w = d.lWidth + 2 * (border + margin), h = d.lHeight + 2 * (border + margin);
    if (!out.createImg(w, h, 8, spp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return false;
    const Kez::tagIMAGEINFO& o = out.info();
    auto* px = static_cast<std::uint8_t*>(o.lpImage);
    for (std::int64_t y = 0; y < h; ++y) {
        const bool sheetRow = y >= margin && y < h - margin;
        for (std::int64_t x = 0; x < w; ++x) {
            const bool sheet = sheetRow && x >= margin && x < w - margin;
            std::memset(px + y * o.lSync + x * spp, sheet ? 255 : backing, static_cast<std::size_t>(spp));
        }
    }
    for (std::int64_t y = 0; y < d.lHeight; ++y)
        std::memcpy(px + (y + margin + border) * o.lSync + (margin + border) * spp,
                    static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync, static_cast<std::size_t>(d.lWidth * spp));
    return KezTools::turnWholePage(out, deg, {backing, backing, backing, backing});
}

// The backing left along each edge of a cropped page: for the top,
// bottom, left and right edge in turn, the deepest run of pixels darker
// than `level` from the edge inwards, over the middle 90 % of the edge (a
// strip along one edge reaches the ends of the two beside it), and whether
// any pixel of the outermost ring, corners included, is that dark.
struct BackingLeft {
    std::array<std::int64_t, 4> lines{};
    bool ring = false;
};
BackingLeft backingLeft(const PageImage& page, int level) {
    const Kez::tagIMAGEINFO& d = page.info();
    const std::int64_t w = d.lWidth, h = d.lHeight;
    auto run = [&](std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy) {
        std::int64_t n = 0;
        for (; x >= 0 && y >= 0 && x < w && y < h && grayAt(d, x, y) < level; x += dx, y += dy) ++n;
        return n;
    };
    BackingLeft b;
    for (std::int64_t x = 0; x < w; ++x) {
        const bool middle = x >= w / 20 && x < w - w / 20;
        const std::int64_t top = run(x, 0, 0, 1), bottom = run(x, h - 1, 0, -1);
        b.ring = b.ring || top > 0 || bottom > 0;
        if (middle) b.lines[0] = std::max(b.lines[0], top), b.lines[1] = std::max(b.lines[1], bottom);
    }
    for (std::int64_t y = 0; y < h; ++y) {
        const bool middle = y >= h / 20 && y < h - h / 20;
        const std::int64_t left = run(0, y, 1, 0), right = run(w - 1, y, -1, 0);
        b.ring = b.ring || left > 0 || right > 0;
        if (middle) b.lines[2] = std::max(b.lines[2], left), b.lines[3] = std::max(b.lines[3], right);
    }
    return b;
}

std::int64_t inkPixels(const PageImage& page, int slice) {
    const Kez::tagIMAGEINFO& d = page.info();
    std::int64_t n = 0;
    for (std::int64_t y = 0; y < d.lHeight; ++y)
        for (std::int64_t x = 0; x < d.lWidth; ++x) n += grayAt(d, x, y) < slice;
    return n;
}

class DeskewRoads : public ::testing::Test {
protected:
    void SetUp() override {
        if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there (KEZ_REALPAGES)";
    }
};

}  // namespace

TEST_F(DeskewRoads, SharedPagesTakeTheTextRoadAndComeOutStraightAndWhole) {
    std::printf("%-16s %8s %6s %8s %9s %s\n", "page", "in skew", "road", "turned", "out skew", "size");
    for (const RealPage& p : KezTest::kRealPages) {
        PageImage page;
        ASSERT_TRUE(loadPage(p, page));
        const double in = profileSkew(page);
        const std::int64_t w = page.info().lWidth, h = page.info().lHeight;
        const KezTools::InkFigures figures = KezTools::measureInk(page);
        const std::int64_t ink = inkPixels(page, figures.slice);
        DeskewOutcome outcome;
        std::string why;
        ASSERT_TRUE(KezTools::deskewPage(page, DeskewRoad::Auto, outcome, why)) << p.file << ": " << why;
        const double out = profileSkew(page);
        std::printf("%-16s %+8.2f %6s %+8.2f %+9.2f %lldx%lld -> %lldx%lld%s%s\n", p.file, in,
                    outcome.turned ? KezTools::roadName(outcome.road) : "-", outcome.turnDeg, out,
                    static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(page.info().lWidth),
                    static_cast<long long>(page.info().lHeight), outcome.turned ? "" : ": ", outcome.note.c_str());
        // No sheet edge: never the sheet road.
        EXPECT_NE(outcome.road, DeskewRoad::Sheet) << p.file;
        // Two pages have no one skew: the columns of scots-frag lie at
        // angles 0.6 degree apart (-0.13 to -0.75 in quarter-width strips),
        // and the lines of 1555.007 curve across the page (+4 to -3.6). They
        // are held to coming out no less straight; the others to 0.15.
        const std::string file = p.file;
        if (file != "scots-frag.pbm" && file != "1555.007.jpg") {
            EXPECT_LE(std::abs(out), 0.15) << p.file;
        }
        EXPECT_LE(std::abs(out), std::abs(in) + 0.1) << p.file;
        // Nothing cut: the output holds the page, and all of its ink.
        EXPECT_GE(page.info().lWidth, w) << p.file;
        EXPECT_GE(page.info().lHeight, h) << p.file;
        EXPECT_NEAR(static_cast<double>(inkPixels(page, figures.slice)), static_cast<double>(ink), 0.03 * static_cast<double>(ink))
            << p.file;
    }
}

TEST_F(DeskewRoads, ControlsOnABackingTakeTheSheetRoadAndComeOutStraight) {
    struct Case {
        double deg;
        std::uint8_t backing;
    };
    const Case cases[] = {{2, 128}, {-2, 128}, {2, 0}, {-2, 0}};
    std::printf("%-16s %6s %7s %6s %8s %9s %-10s %s\n", "page", "turn", "backing", "road", "turned", "out skew", "size",
                "backing lines top/bottom/left/right");
    for (const RealPage& p : KezTest::kRealPages) {
        PageImage page;
        ASSERT_TRUE(loadPage(p, page));
        const double own = profileSkew(page);
        for (const Case& c : cases) {
            PageImage control;
            ASSERT_TRUE(makeControl(page, 60, 40, c.backing, c.deg, control));
            DeskewOutcome outcome;
            std::string why;
            ASSERT_TRUE(KezTools::deskewPage(control, DeskewRoad::Auto, outcome, why)) << p.file << ": " << why;
            const double out = profileSkew(control);
            const BackingLeft backing = backingLeft(control, (c.backing + 255) / 2);
            const std::array<std::int64_t, 4>& left = backing.lines;
            const std::string size = std::to_string(control.info().lWidth) + "x" + std::to_string(control.info().lHeight);
            std::printf("%-16s %+6.1f %7d %6s %+8.2f %+9.2f %-10s %lld/%lld/%lld/%lld\n", p.file, c.deg, c.backing,
                        KezTools::roadName(outcome.road), outcome.turnDeg, out, size.c_str(), static_cast<long long>(left[0]),
                        static_cast<long long>(left[1]), static_cast<long long>(left[2]), static_cast<long long>(left[3]));
            const std::string what = std::string(p.file) + " turned " + std::to_string(c.deg) + " on " + std::to_string(c.backing);
            EXPECT_EQ(outcome.road, DeskewRoad::Sheet) << what;
            // Straight as the page itself was.
            EXPECT_NEAR(out, own, 0.15) << what;
            // Cropped to the sheet: no backing at any edge, not a pixel of it
            // on the outermost rows and columns.
            EXPECT_FALSE(backing.ring) << what << ": backing lines " << left[0] << "/" << left[1] << "/" << left[2] << "/"
                                       << left[3];
        }
    }
}


TEST_F(DeskewRoads, AWrongResolutionMovesTheSheetAngleLittle) {
    // lucasta.047 is a 200 dpi page; a file without its resolution is taken
    // as 300. Turned by 2 degrees on black, with backing all round and with
    // the sheet's corners touching the image's edges (where its high corner
    // runs into the first lines), the angle found at 300 dpi stays within
    // 0.1 degree of the one found at 200, and both within 0.15 of the turn.
    PageImage page;
    ASSERT_TRUE(loadPage(KezTest::kRealPages[2], page));
    for (long margin : {0L, 40L})
        for (double deg : {-2.0, 2.0}) {
            double turn[2] = {};
            for (int i = 0; i < 2; ++i) {
                PageImage control;
                ASSERT_TRUE(makeControl(page, 60, margin, 0, deg, control));
                Kez::tagIMAGEINFO* d = control;
                d->lXResolution = d->lYResolution = i == 0 ? 200 : 300;
                DeskewOutcome outcome;
                std::string why;
                ASSERT_TRUE(KezTools::deskewPage(control, DeskewRoad::Sheet, outcome, why)) << why;
                turn[i] = outcome.turnDeg;
            }
            const std::string what = "margin " + std::to_string(margin) + ", turned " + std::to_string(deg);
            EXPECT_NEAR(turn[0], -deg, 0.15) << what;
            EXPECT_NEAR(turn[1], -deg, 0.15) << what;
            EXPECT_NEAR(turn[1], turn[0], 0.1) << what;
        }
}

TEST(DeskewRoadsPlain, PagesWithoutTextLinesAreLeftAsTheyAre) {
    // A blank page (paper with a faint speckle) and a picture: large soft
    // dark shapes over a gradient. The text road finds nothing to measure;
    // the page is not touched and the note says why.
    const std::int64_t w = 1200, h = 1600;
    struct Case {
        const char* name;
        const char* says;
    };
    const Case cases[] = {{"blank", "no print"}, {"picture", "no text lines"}};
    for (const Case& c : cases) {
        PageImage page;
        ASSERT_TRUE(page.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, 200, 200));
        const Kez::tagIMAGEINFO& d = page.info();
        auto* px = static_cast<std::uint8_t*>(d.lpImage);
        std::uint32_t seed = 7;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                int v = 236 + static_cast<int>((seed >> 16) % 7) - 3;
                if (std::string(c.name) == "picture") {
                    const double dx = static_cast<double>(x - w / 2), dy = static_cast<double>(y - h / 3);
                    v = static_cast<int>(40 + 180.0 * static_cast<double>(y) / static_cast<double>(h));
                    if (dx * dx + dy * dy < 300.0 * 300.0) v = 30;
                    if (x > w / 5 && x < w / 2 && y > h * 2 / 3) v = 60 + static_cast<int>(x % 40);
                }
                px[y * d.lSync + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        const std::vector<std::uint8_t> before(px, px + d.tImageSize);
        for (DeskewRoad mode : {DeskewRoad::Auto, DeskewRoad::Text}) {
            DeskewOutcome outcome;
            std::string why;
            ASSERT_TRUE(KezTools::deskewPage(page, mode, outcome, why)) << c.name << ": " << why;
            EXPECT_FALSE(outcome.turned) << c.name;
            EXPECT_NE(outcome.road, DeskewRoad::Sheet) << c.name;
            EXPECT_NE(outcome.note.find(c.says), std::string::npos) << c.name << ": " << outcome.note;
            EXPECT_NE(outcome.note.find("left as it is"), std::string::npos) << c.name << ": " << outcome.note;
            const Kez::tagIMAGEINFO& o = page.info();
            ASSERT_EQ(o.lWidth, w);
            ASSERT_EQ(o.lHeight, h);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<const std::uint8_t*>(o.lpImage))) << c.name;
        }
    }
}

// The text road's working copy is the page at 150 dpi, gray: colour by its
// luminance, a finer page by the truncated means of the blocks each copy
// pixel covers, a coarser one enlarged (not copied into the corner). A dark
// square at (40, 20)-(80, 60) of a 200 x 120 page, on paper of 200.
TEST(DeskewRoadsPlain, TheWorkingCopyIsThePageAt150Dpi) {
    struct Case {
        std::int64_t spp, dpi;
        std::uint8_t odd, even;  // the square's columns (gray, or the green of red 200, blue 10)
        int ink, paper;          // in the copy
        std::int64_t edge;       // copy pixels beside the square's edges left unchecked
    };
    const Case cases[] = {
        {1, 300, 43, 40, 41, 200, 0},  // 2:1, the mean of 40 and 43 truncated
        {3, 150, 40, 40, 84, 200, 0},  // (306 x 200 + 601 x 40 + 117 x 10) >> 10, paper 200 stays 200
        {1, 75, 40, 40, 40, 200, 2},   // 1:2, samples repeated
    };
    for (const Case& c : cases) {
        PageImage page;
        ASSERT_TRUE(page.createImg(200, 120, 8, c.spp, Kez::PIXEL_ORDER, c.dpi, c.dpi));
        const Kez::tagIMAGEINFO& d = page.info();
        auto* px = static_cast<std::uint8_t*>(d.lpImage);
        for (std::int64_t y = 0; y < 120; ++y)
            for (std::int64_t x = 0; x < 200; ++x) {
                std::uint8_t* p = px + y * d.lSync + x * c.spp;
                const bool square = x >= 40 && x < 80 && y >= 20 && y < 60;
                const std::uint8_t v = square ? (x % 2 ? c.odd : c.even) : 200;
                std::memset(p, v, static_cast<std::size_t>(c.spp));
                if (c.spp == 3 && square) p[0] = 200, p[2] = 10;
            }
        PageImage copy;
        ASSERT_TRUE(KezTools::workingCopy(page, copy)) << c.dpi;
        const Kez::tagIMAGEINFO& o = copy.info();
        ASSERT_EQ(o.lSpp, 1);
        ASSERT_EQ(o.lWidth, 200 * 150 / c.dpi);
        ASSERT_EQ(o.lHeight, 120 * 150 / c.dpi);
        EXPECT_EQ(o.lXResolution, 150);
        const auto at = [&](std::int64_t v) { return v * 150 / c.dpi; };
        int wrong = 0;
        for (std::int64_t y = 0; y < o.lHeight; ++y)
            for (std::int64_t x = 0; x < o.lWidth; ++x) {
                const auto near = [&](std::int64_t v, std::int64_t a, std::int64_t b) {
                    return std::abs(v - at(a)) < c.edge || std::abs(v - at(b)) < c.edge;
                };
                if (near(x, 40, 80) || near(y, 20, 60)) continue;
                const bool square = x >= at(40) && x < at(80) && y >= at(20) && y < at(60);
                wrong += grayAt(o, x, y) != (square ? c.ink : c.paper);
            }
        EXPECT_EQ(wrong, 0) << c.dpi << " dpi";
    }
}

// The tool on the shared pages, once at the resolution it assumes for a
// file without one (300 dpi) and once at the page's true one: the residual
// slant of each output, by the tests' own measure, is no more than 0.3
// degree worse at the true resolution.
TEST_F(DeskewRoads, TheTrueResolutionDoesNoWorseThanTheAssumedOne) {
    const KezTest::TempRoots scratch;  // removed with all in it at the end
    const std::string work = scratch.tmp() + "deskew-resolutions";
    std::filesystem::create_directories(work);
    std::printf("%-16s %5s %10s %10s\n", "page", "dpi", "at 300", "at true");
    for (const RealPage& p : KezTest::kRealPages) {
        double residual[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args;
            if (i == 1) args = {"--dpi", std::to_string(p.dpi)};
            const std::string out = std::string(i == 0 ? "assumed-" : "true-") + p.file + ".pnm";
            args.insert(args.end(), {KezTest::realPagesDir() + "/" + p.file, out});
            const KezTest::ToolRun r = KezTest::runTool(work, KEZ_DESKEW, args);
            ASSERT_EQ(r.status, 0) << p.file << ": " << r.err;
            Kez::Morvi::CImgFile file;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(work + "/" + out, file, why)) << why;
            // A 1-bit page comes back 1-bit: measured in gray.
            ASSERT_TRUE(file.info().lBps != 1 || Kez::Morvi::CImgEdit::ToGray(file));
            PageImage page;
            page.attachImg(file);
            residual[i] = profileSkew(page);
        }
        std::printf("%-16s %5ld %+10.2f %+10.2f\n", p.file, p.dpi, residual[0], residual[1]);
        EXPECT_LE(std::abs(residual[1]), std::abs(residual[0]) + 0.3) << p.file;
    }
}

// The shared pages turned by up to 5 degrees, as pages fed askew, beyond
// the about 3 degrees the text road measures at 4 and 5: the road never
// leaves a page further from upright than it came (by the tests' own
// measure), every page it turns has its residual measured, what the tests'
// measure finds left over 0.3 degree is reported, and a residual it
// reports lies within 0.5 degree of what the tests' measure finds left. The table: input slant, turn made, residual
// measured and reported.
TEST_F(DeskewRoads, TheTextRoadNeverLeavesAPageWorse) {
    std::printf("%-16s %6s %8s %8s %9s %9s  %s\n", "page", "turn", "in", "turned", "residual", "reported", "note");
    for (const RealPage& p : KezTest::kRealPages) {
        PageImage page;
        ASSERT_TRUE(loadPage(p, page));
        for (double deg : {0.0, 2.0, -2.0, 4.0, -4.0, 5.0, -5.0}) {
            PageImage turned(page);
            if (deg != 0) {
                ASSERT_TRUE(KezTools::turnWholePage(turned, deg, KezTools::paperColour(page)));
            }
            const double in = profileSkew(turned);
            DeskewOutcome outcome;
            std::string why;
            ASSERT_TRUE(KezTools::deskewPage(turned, DeskewRoad::Text, outcome, why)) << why;
            const double left = outcome.turned ? profileSkew(turned) : in;
            const bool reported = outcome.residualMeasured && std::abs(outcome.residualDeg) > 0.3;
            std::printf("%-16s %+6.1f %+8.2f %+8.2f %+9.2f %9s  %s\n", p.file, deg, in, outcome.turnDeg, left,
                        outcome.residualMeasured ? std::to_string(outcome.residualDeg).substr(0, 5).c_str() : "-", (outcome.note + (outcome.measuredOnSheet ? " (on the sheet)" : "")).c_str());
            EXPECT_LE(std::abs(left), std::abs(in) + 0.05) << p.file << " turned " << deg;
            // Every page the road turns has its residual measured, and what
            // the tests' measure finds left over 0.3 degree is reported.
            if (outcome.turned) {
                EXPECT_TRUE(outcome.residualMeasured) << p.file << " turned " << deg;
            }
            if (outcome.turned && std::abs(left) > 0.3) {
                EXPECT_TRUE(reported) << p.file << " turned " << deg << ": " << left << " left";
            }
            if (reported) {
                EXPECT_NEAR(outcome.residualDeg, left, 0.5) << p.file << " turned " << deg;
            }
            if (!outcome.turned) {
                EXPECT_FALSE(outcome.note.empty()) << p.file << " turned " << deg;
            }
        }
    }
}

// The sheet road asked for a page without a sheet edge: the tool warns and
// leaves the page as it is (the detector's corners lie on the print's
// outline, which would turn lucasta.047 by 3.6 degrees and crop it), unless
// forced. The line names the road and the turn; a JPEG written without a
// known resolution says it has none (JFIF units 0, density 1 x 1), with
// one, its dots per inch.
TEST_F(DeskewRoads, TheSheetRoadWithoutASheetEdgeWarnsAndLeavesThePage) {
    const KezTest::TempRoots scratch;  // removed with all in it at the end
    const std::string work = scratch.tmp() + "deskew-sheet";
    std::filesystem::create_directories(work);
    const std::string in = KezTest::realPagesDir() + "/lucasta.047.jpg";
    KezTest::ToolRun r = KezTest::runTool(work, KEZ_DESKEW, {"--mode", "sheet", in, "left.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + in + ": --mode sheet found no sheet edge"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("sheet road, turned 0 degrees: no sheet edge found: left as it is; 1065 x 1879 -> 1065 x 1879"),
              std::string::npos)
        << r.out;
    const std::string jfif = KezTest::TempRoots::readFile(work + "/left.jpg").substr(0, 18);
    ASSERT_EQ(jfif.substr(6, 5), std::string("JFIF\0", 5));
    EXPECT_EQ(jfif.substr(13, 5), std::string("\0\0\1\0\1", 5)) << "units 0, density 1 x 1";

    r = KezTest::runTool(work, KEZ_DESKEW, {"--mode", "sheet", "--force", "--dpi", "200", in, "forced.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("(--force: turned and cropped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("sheet road, turned +"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-> 1065 x 1879"), std::string::npos) << r.out;
    const std::string dense = KezTest::TempRoots::readFile(work + "/forced.jpg").substr(0, 18);
    EXPECT_EQ(dense.substr(13, 5), std::string("\1\0\xC8\0\xC8", 5)) << "200 dots per inch";

    r = KezTest::runTool(work, KEZ_DESKEW, {"--force", in, "x.pgm"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--force goes with --mode sheet"), std::string::npos) << r.err;
    // A colour page to .pgm: refused naming no option the tool lacks.
    r = KezTest::runTool(work, KEZ_DESKEW, {KezTest::realPagesDir() + "/1555.007.jpg", "x.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(".pgm takes an 8-bit gray page"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--gray"), std::string::npos) << r.err;
}

// The text road asked for a sheet on a gray backing (--mode text): the
// text is measured on the sheet inside its edges, not taken for a picture
// for the backing's dark, and the page is turned by it. lucasta.047 turned
// 2.5 degrees each way with a white border on a gray backing: the turn
// comes within 0.3 degree of the page's own slant and the 2.5 given, by
// the function and by the tool.
TEST_F(DeskewRoads, TheTextRoadMeasuresASheetOnAGrayBacking) {
    PageImage page;
    ASSERT_TRUE(loadPage(KezTest::kRealPages[2], page));
    const double own = profileSkew(page);
    const KezTest::TempRoots scratch;  // removed with all in it at the end
    const std::string work = scratch.tmp() + "deskew-backing";
    std::filesystem::create_directories(work);
    for (double deg : {2.5, -2.5}) {
        PageImage control;
        ASSERT_TRUE(makeControl(page, 60, 40, 128, deg, control));
        Kez::Morvi::CImgFile file;
        PageImage copy(control);
        file.attachImg(copy);
        std::string why;
        ASSERT_TRUE(KezTools::writePage(work + "/on-gray.pgm", file, 90, why)) << why;
        DeskewOutcome outcome;
        ASSERT_TRUE(KezTools::deskewPage(control, DeskewRoad::Text, outcome, why)) << why;
        EXPECT_TRUE(outcome.turned) << deg << ": " << outcome.note;
        EXPECT_TRUE(outcome.measuredOnSheet) << deg;
        EXPECT_NEAR(outcome.turnDeg, -(own + deg), 0.3) << deg;

        const KezTest::ToolRun r = KezTest::runTool(work, KEZ_DESKEW, {"--mode", "text", "--dpi", "200", "on-gray.pgm", "out.pgm"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t at = r.out.find("text road, turned ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_NEAR(std::atof(r.out.c_str() + at + 18), -(own + deg), 0.3) << r.out;
    }
}
