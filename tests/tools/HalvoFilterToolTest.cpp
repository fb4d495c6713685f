// halvo-filter as a user drives it: a two-sided JPEG sheet from the writer
// whole and in bands, a collected page that passes the chain unchanged, a
// raw two-sided sheet split into its sides, sheets the tool makes from two
// pages (drawn, and real), a real page turned and binarised, a tilted sheet
// found, straightened and cut out, the deskew's background (white, the
// page's size kept or the size found), the other steps of the request and their
// verdicts, and bad arguments and inputs (pages cut short or damaged among
// them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScanSim/SyntheticPage.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"
#include "support/TwoSidedSheets.h"

using KezTest::TempRoots;
using KezTest::ToolRun;

namespace {

using Bytes = std::vector<std::uint8_t>;

ToolRun filterTool(const std::string& dir, const std::vector<std::string>& args) {
    return KezTest::runTool(dir, HALVO_FILTER, args);
}

bool says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A bitmap as the tool writes it: size, bits and its rows top down,
// unpadded (24-bit pixels back in red, green, blue order).
struct Bmp {
    long width = 0, height = 0, bits = 0;
    Bytes rows;
};

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

Bmp readBmp(const std::string& path) {
    const Bytes b = readFile(path);
    Bmp m;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return m;
    const std::size_t offset = le32(b, 10);
    m.width = static_cast<std::int32_t>(le32(b, 18));
    m.height = static_cast<std::int32_t>(le32(b, 22));
    m.bits = b[28] | b[29] << 8;
    const std::size_t line = (static_cast<std::size_t>(m.width) * m.bits + 7) / 8;
    const std::size_t padded = (line + 3) / 4 * 4;
    if (m.height <= 0 || offset + padded * static_cast<std::size_t>(m.height) > b.size()) return Bmp{};
    for (long y = m.height - 1; y >= 0; --y) {
        const std::uint8_t* row = b.data() + offset + padded * static_cast<std::size_t>(y);
        if (m.bits == 24) {
            for (long x = 0; x < m.width; ++x)
                for (int s = 2; s >= 0; --s) m.rows.push_back(row[3 * x + s]);
        } else {
            m.rows.insert(m.rows.end(), row, row + line);
        }
    }
    return m;
}

// Packed rows of a synthetic scan, as a JPEG page of its own (the writer's
// stream of one side).
Bytes jpegOfScan(const KezSim::SyntheticPage& scan, int samples) {
    KezSim::TwoSidedJpegSpec s;
    s.width = scan.width;
    s.lines = scan.height;
    s.samples = samples;
    s.xdpi = scan.xdpi;
    s.ydpi = scan.ydpi;
    const auto row = static_cast<std::size_t>(scan.width * samples);
    Bytes px;
    for (long y = 0; y < scan.height; ++y) {
        const auto* from = scan.pixels.data() + static_cast<std::size_t>(y * scan.sync);
        px.insert(px.end(), from, from + row);
    }
    return KezSim::makeTwoSidedJpeg(s, px, px).front;
}

// A binary PNM file: P5 or P6 of 8-bit rows, or P4 of 1-bit rows from
// bytes 0 (black) and 255.
Bytes pnmFile(const char* magic, long width, long height, const Bytes& rows) {
    const std::string header = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) +
                               (magic[1] == '4' ? "\n" : "\n255\n");
    Bytes file(header.begin(), header.end());
    if (magic[1] != '4') {
        file.insert(file.end(), rows.begin(), rows.end());
        return file;
    }
    const std::size_t stored = static_cast<std::size_t>(width + 7) / 8;
    for (long y = 0; y < height; ++y) {
        Bytes line(stored, 0);
        for (long x = 0; x < width; ++x) {
            if (rows[static_cast<std::size_t>(y * width + x)] == 0)
                line[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> x % 8);
        }
        file.insert(file.end(), line.begin(), line.end());
    }
    return file;
}

// The mean difference of one sample of a and b (both 24-bit, or b 8-bit
// gray against a's green) over a's rectangle at (x0, y0).
double meanDifference(const Bmp& a, const Bmp& b, long x0, long y0, long width, long height) {
    double sum = 0;
    for (long y = y0; y < y0 + height; ++y) {
        for (long x = x0; x < x0 + width; ++x) {
            const int va = a.rows[static_cast<std::size_t>((y * a.width + x) * 3 + 1)];
            const std::size_t at = static_cast<std::size_t>((y - y0) * b.width + (x - x0));
            const int vb = b.bits == 24 ? b.rows[at * 3 + 1] : b.rows[at];
            sum += std::abs(va - vb);
        }
    }
    return sum / static_cast<double>(width * height);
}

// The mean of a 24-bit bitmap's green over a rectangle.
double meanGreen(const Bmp& m, long x0, long y0, long width, long height) {
    double sum = 0;
    for (long y = y0; y < y0 + height; ++y)
        for (long x = x0; x < x0 + width; ++x) sum += m.rows[static_cast<std::size_t>((y * m.width + x) * 3 + 1)];
    return sum / static_cast<double>(width * height);
}

class HalvoFilterToolTest : public ::testing::Test {
protected:
    TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "work");
    }
};

}  // namespace

TEST_F(HalvoFilterToolTest, TwoSidedSheetGivesBothSidesAndTheSamePagesInBands) {
    const KezSim::TwoSidedJpeg js = KezTest::patternSheet(320, 240);
    ASSERT_FALSE(js.sheet.empty());
    writeFile(dir + "/sheet.jpg", js.sheet);
    const ToolRun r = filterTool(dir, {"--duplex", "--bands", "4096", "sheet.jpg", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r.out, "bands of 4096 bytes and the whole page give the same pages")) << r.out;
    const Bmp front = readBmp(dir + "/out/front.bmp"), back = readBmp(dir + "/out/back.bmp");
    EXPECT_EQ(front.width, 320);
    EXPECT_EQ(front.height, 240);
    EXPECT_EQ(front.bits, 24);
    EXPECT_EQ(back.width, 320);
    EXPECT_EQ(back.height, 240);
    // Each side its own: the front darkens to the left, the back downwards.
    ASSERT_EQ(front.rows.size(), 320u * 240 * 3);
    ASSERT_EQ(back.rows.size(), front.rows.size());
    EXPECT_LT(front.rows[3 * 5], front.rows[3 * 315]);
    EXPECT_GT(back.rows[3 * 320 * 5], back.rows[3 * 320 * 235]);

    // Gray at half the resolution.
    const ToolRun gray = filterTool(dir, {"--duplex", "--mode", "gray", "--resolution", "150", "sheet.jpg", "out"});
    ASSERT_EQ(gray.status, 0) << gray.err;
    const Bmp small = readBmp(dir + "/out/back.bmp");
    EXPECT_EQ(small.width, 160);
    EXPECT_EQ(small.height, 120);
    EXPECT_EQ(small.bits, 8);
    EXPECT_TRUE(says(gray.out, "160 x 120, 8 bits, 150 dpi")) << gray.out;
}

TEST_F(HalvoFilterToolTest, CollectedPagePassesTheChainUnchangedWholeAndInBands) {
    const long w = 37, h = 29;  // rows of 111 bytes: bands cut on whole lines
    Bytes ppm;
    const std::string header = "P6\n# a collected page\n37 29\n255\n";
    ppm.assign(header.begin(), header.end());
    Bytes pixels;
    for (long i = 0; i < w * h * 3; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 7 + i / 111));
    ppm.insert(ppm.end(), pixels.begin(), pixels.end());
    writeFile(dir + "/page.ppm", ppm);
    const ToolRun r = filterTool(dir, {"--dpi", "200", "--bands", "500", "page.ppm", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r.out, "give the same pages")) << r.out;
    EXPECT_TRUE(says(r.out, "37 x 29, 24 bits, 200 dpi")) << r.out;
    const Bmp out = readBmp(dir + "/out/front.bmp");
    EXPECT_EQ(out.rows, pixels) << "no step asked for: the page as it came, red first";
    EXPECT_FALSE(std::filesystem::exists(dir + "/out/back.bmp"));
}

// A raw two-sided sheet: every line the front's line, then the back's. With
// no step asked for each side comes out as it went in, the left half the
// front, the right half the back (neither mirrored); with a feed offset the
// back's first lines, read before the sheet reached its sensor, are cut and
// both pages are the sheet less the offset.
TEST_F(HalvoFilterToolTest, RawTwoSidedSheetGivesItsHalves) {
    const long w = 24, h = 130;
    for (const long samples : {3L, 1L}) {
        const std::size_t side = static_cast<std::size_t>(w * samples);
        Bytes sheet, front, back;
        for (long y = 0; y < h; ++y) {
            for (std::size_t i = 0; i < side; ++i) front.push_back(static_cast<std::uint8_t>(y + 7 * i));
            for (std::size_t i = 0; i < side; ++i) back.push_back(static_cast<std::uint8_t>(250 - y - 3 * i));
            sheet.insert(sheet.end(), front.end() - static_cast<std::ptrdiff_t>(side), front.end());
            sheet.insert(sheet.end(), back.end() - static_cast<std::ptrdiff_t>(side), back.end());
        }
        writeFile(dir + "/raw.pnm", pnmFile(samples == 3 ? "P6" : "P5", 2 * w, h, sheet));
        SCOPED_TRACE(samples);
        const ToolRun r = filterTool(dir, {"--duplex", "raw.pnm", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readBmp(dir + "/out/front.bmp").rows, front);
        EXPECT_EQ(readBmp(dir + "/out/back.bmp").rows, back);

        // 8.5 mm at 300 dpi: 100 lines.
        const ToolRun offset = filterTool(dir, {"--duplex", "--offset", "8500", "raw.pnm", "out"});
        ASSERT_EQ(offset.status, 0) << offset.err;
        EXPECT_TRUE(says(offset.out, "out/back.bmp: 24 x 30,")) << offset.out;
        EXPECT_EQ(readBmp(dir + "/out/front.bmp").rows, Bytes(front.begin(), front.begin() + 30 * side));
        EXPECT_EQ(readBmp(dir + "/out/back.bmp").rows, Bytes(back.begin() + 100 * side, back.end()));
    }
}

// Two pages made into the sheet the scanner sends: a colour front of 40 x
// 30 and a 1-bit back of 50 x 20 (its left half black) give a colour sheet
// of 50 x 30, each side at its top left on white. The sheet is kept, and
// run again as a two-sided JPEG it gives the same pages; in bands too. With
// a feed offset the back lies lower on a longer sheet, and the filter's
// offset cut brings it back up: the same pages.
TEST_F(HalvoFilterToolTest, SheetMadeOfTwoPagesGivesThemBack) {
    Bytes front, back;
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 40; ++x)
            for (int s = 0; s < 3; ++s) front.push_back(static_cast<std::uint8_t>(60 + 3 * x + 2 * y + 20 * s));
    for (long y = 0; y < 20; ++y)
        for (long x = 0; x < 50; ++x) back.push_back(x < 25 ? 0 : 255);
    writeFile(dir + "/front.ppm", pnmFile("P6", 40, 30, front));
    writeFile(dir + "/back.pbm", pnmFile("P4", 50, 20, back));
    std::filesystem::create_directories(dir + "/again");
    struct Case {
        const char* offset;
        const char* sheet;
    } cases[] = {{"0", "out/sheet.jpg: a two-sided sheet of 50 x 30, colour, 300 dpi"},
                 {"8500", "out/sheet.jpg: a two-sided sheet of 50 x 130, colour, 300 dpi"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const ToolRun r = filterTool(dir, {"--offset", c.offset, "--make-sheet", "front.ppm", "back.pbm", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(says(r.out, c.sheet)) << r.out;
        const Bmp f = readBmp(dir + "/out/front.bmp"), b = readBmp(dir + "/out/back.bmp");
        ASSERT_EQ(f.width, 50);
        ASSERT_EQ(f.height, 30);
        ASSERT_EQ(b.width, 50);
        ASSERT_EQ(b.height, 30);
        ASSERT_EQ(b.bits, 24);
        // The front's pattern (through the codec), white beside it.
        double off = 0;
        for (std::size_t y = 0; y < 30; ++y)
            for (std::size_t x = 0; x < 40; ++x) off += std::abs(f.rows[(y * 50 + x) * 3] - front[(y * 40 + x) * 3]);
        EXPECT_LT(off / 1200, 3.0);
        EXPECT_GT(meanGreen(f, 42, 0, 8, 30), 245);
        // The back's black half, its white half, and the white below it.
        EXPECT_LT(meanGreen(b, 0, 0, 22, 20), 20);
        EXPECT_GT(meanGreen(b, 28, 0, 22, 20), 235);
        EXPECT_GT(meanGreen(b, 0, 22, 50, 8), 235);

        const ToolRun again = filterTool(dir, {"--offset", c.offset, "--duplex", "out/sheet.jpg", "again"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(readBmp(dir + "/again/front.bmp").rows, f.rows);
        EXPECT_EQ(readBmp(dir + "/again/back.bmp").rows, b.rows);
        const ToolRun bands =
            filterTool(dir, {"--offset", c.offset, "--bands", "700", "--make-sheet", "front.ppm", "back.pbm", "out"});
        ASSERT_EQ(bands.status, 0) << bands.err;
        EXPECT_TRUE(says(bands.out, "give the same pages")) << bands.out;
    }
}

// Real pages through the sheet: a colour page and a larger gray one at 150
// dpi with the feed offset (50 lines). Each side comes out whole and in
// place, as the page run alone gives it (only the sheet's own JPEG coding
// between them), the front with white where the larger back reaches.
TEST_F(HalvoFilterToolTest, SheetOfRealPages) {
    const std::string colour = KezTest::realPagesDir() + "/1555.007.jpg";
    const std::string gray = KezTest::realPagesDir() + "/lucasta.047.jpg";
    ASSERT_TRUE(std::filesystem::exists(colour)) << colour << " missing (KEZ_REALPAGES_DIR)";
    ASSERT_TRUE(std::filesystem::exists(gray)) << gray << " missing (KEZ_REALPAGES_DIR)";
    const ToolRun r =
        filterTool(dir, {"--dpi", "150", "--offset", "8500", "--blank", "10", "--make-sheet", colour, gray, "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r.out, "a two-sided sheet of 1065 x 1929, colour, 150 dpi")) << r.out;
    EXPECT_TRUE(says(r.out, "the back 50 lines lower")) << r.out;
    EXPECT_TRUE(says(r.out, "front: not blank")) << r.out;
    EXPECT_TRUE(says(r.out, "back: not blank")) << r.out;
    const Bmp front = readBmp(dir + "/out/front.bmp"), back = readBmp(dir + "/out/back.bmp");
    ASSERT_EQ(front.width, 1065);
    ASSERT_EQ(front.height, 1879);
    ASSERT_EQ(back.width, 1065);
    ASSERT_EQ(back.height, 1879);

    std::filesystem::create_directories(dir + "/alone");
    ASSERT_EQ(filterTool(dir, {"--dpi", "150", colour, "alone"}).status, 0);
    const Bmp frontAlone = readBmp(dir + "/alone/front.bmp");
    ASSERT_EQ(frontAlone.width, 944);
    ASSERT_EQ(frontAlone.height, 1472);
    EXPECT_LT(meanDifference(front, frontAlone, 0, 0, 944, 1472), 3.0);
    EXPECT_GT(meanGreen(front, 950, 0, 110, 1879), 250);
    EXPECT_GT(meanGreen(front, 0, 1480, 1065, 399), 250);
    ASSERT_EQ(filterTool(dir, {"--dpi", "150", gray, "alone"}).status, 0);
    const Bmp backAlone = readBmp(dir + "/alone/front.bmp");
    ASSERT_EQ(backAlone.bits, 8);
    // A back left 50 lines low, or cut short, would differ by far more.
    EXPECT_LT(meanDifference(back, backAlone, 0, 0, 1065, 1879), 3.0);
}

TEST_F(HalvoFilterToolTest, RealPageTurnedAndBinarised) {
    const std::string page = KezTest::realPagesDir() + "/1555.007.jpg";
    ASSERT_TRUE(std::filesystem::exists(page)) << page << " missing (KEZ_REALPAGES_DIR)";
    const ToolRun upright = filterTool(dir, {"--mode", "gray", page, "out"});
    ASSERT_EQ(upright.status, 0) << upright.err;
    const Bmp gray = readBmp(dir + "/out/front.bmp");
    ASSERT_GT(gray.width, 0);
    const ToolRun turned = filterTool(dir, {"--mode", "bw", "--rotate", "90", page, "out"});
    ASSERT_EQ(turned.status, 0) << turned.err;
    const Bmp bw = readBmp(dir + "/out/front.bmp");
    EXPECT_EQ(bw.bits, 1);
    EXPECT_EQ(bw.width, gray.height);
    EXPECT_EQ(bw.height, gray.width);
    // Print on paper: both colours of the palette are used.
    std::size_t set = 0;
    for (std::uint8_t b : bw.rows) set += static_cast<std::size_t>(__builtin_popcount(b));
    EXPECT_GT(set, 0u);
    EXPECT_LT(set, bw.rows.size() * 8);
}

// A colour sheet of 80 x 100 mm turned by 3 degrees at 300 dpi, found,
// straightened and cut out at 150 dpi, as the filter's own tests find it:
// the sheet less 2 mm across, its length with the shadow bands less 3 mm;
// upright, so the middle of every edge is paper (235), not backing (170).
// Bands give the same page.
TEST_F(HalvoFilterToolTest, TiltedSheetIsFoundStraightenedAndCutOut) {
    KezSim::SyntheticPageSpec spec;
    spec.xdpi = spec.ydpi = 300;
    spec.angleDeg = 3;
    spec.colour = true;
    const KezSim::SyntheticPage scan = KezSim::makeSyntheticPage(spec);
    writeFile(dir + "/tilted.jpg", jpegOfScan(scan, 3));
    const ToolRun r = filterTool(dir, {"--auto-size", "--deskew", "--resolution", "150", "--bands", "20000",
                                       "tilted.jpg", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r.out, "give the same pages")) << r.out;
    EXPECT_TRUE(says(r.out, "front: document found at (")) << r.out;
    EXPECT_FALSE(says(r.out, "no sheet edge")) << r.out;
    const Bmp out = readBmp(dir + "/out/front.bmp");
    const double mm = 150 / 25.4;
    EXPECT_NEAR(static_cast<double>(out.width), 78 * mm, mm);
    EXPECT_NEAR(static_cast<double>(out.height), (100 + 2 * spec.shadowMm - 3) * mm, mm);
    ASSERT_EQ(out.rows.size(), static_cast<std::size_t>(out.width * out.height * 3));
    const auto green = [&](long x, long y) { return out.rows[static_cast<std::size_t>((y * out.width + x) * 3 + 1)]; };
    EXPECT_GT(green(out.width / 2, 2), 200);
    EXPECT_GT(green(out.width / 2, out.height - 3), 200);
    EXPECT_GT(green(2, out.height / 2), 200);
    EXPECT_GT(green(out.width - 3, out.height / 2), 200);

    // Without the steps the whole scan comes out.
    const ToolRun plain = filterTool(dir, {"--resolution", "150", "tilted.jpg", "out"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readBmp(dir + "/out/front.bmp").width, scan.width / 2);
    EXPECT_FALSE(says(plain.out, "document found")) << plain.out;
}

// The deskew fills what the page does not cover white, never with the
// platen's colour, black before a calibration: a sheet turned 3 degrees
// on a dark backing, and a white page of print (paper all round it, no
// sheet edge), neither gain a black pixel the input had not. Alone it
// keeps the input's size, the straightened page at its top left and white
// beyond; with --auto-size the page comes at the size found, the sheet's
// less the trim, its print whole. On the white page the document found is
// the print's block, and a line says that no sheet edge was found.
TEST_F(HalvoFilterToolTest, DeskewAddsNoBlackWhereThePageDoesNotCover) {
    KezSim::SyntheticPageSpec dark = KezSim::SyntheticPageSpec::blackBacking();
    dark.angleDeg = 3;
    dark.printed = true;
    KezSim::SyntheticPageSpec white;
    white.background = white.sheet;
    white.shadowAtTop = white.shadowAtBottom = false;
    white.printed = true;
    white.angleDeg = 1;
    const struct {
        const char* name;
        KezSim::SyntheticPageSpec spec;
        bool sheetEdge;
    } cases[] = {{"a turned sheet on a dark backing", dark, true}, {"a white page of print", white, false}};
    // Pixels at most `level`, and the ink (the print, 40 and 120, between
    // the backing's 20 and the paper's 235) of a gray bitmap or rows.
    const auto count = [](const Bytes& rows, int from, int to) {
        long n = 0;
        for (const std::uint8_t v : rows) n += v >= from && v <= to;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KezSim::SyntheticPage scan = KezSim::makeSyntheticPage(c.spec);
        Bytes rows;
        for (long y = 0; y < scan.height; ++y) {
            const auto* from = scan.pixels.data() + static_cast<std::size_t>(y * scan.sync);
            rows.insert(rows.end(), from, from + scan.width);
        }
        writeFile(dir + "/page.pgm", pnmFile("P5", scan.width, scan.height, rows));
        ASSERT_EQ(count(rows, 0, 10), 0);
        const long ink = count(rows, 30, 127);
        ASSERT_GT(ink, 1000);

        const ToolRun alone = filterTool(dir, {"--dpi", "150", "--deskew", "page.pgm", "alone"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(says(alone.out, "front: no sheet edge found (paper all round the print)"), !c.sheetEdge) << alone.out;
        EXPECT_EQ(says(alone.out, "morvi-deskew straightens such pages"), !c.sheetEdge) << alone.out;
        const Bmp straight = readBmp(dir + "/alone/front.bmp");
        ASSERT_EQ(straight.bits, 8);
        EXPECT_EQ(straight.width, scan.width);
        EXPECT_EQ(straight.height, scan.height);
        EXPECT_EQ(count(straight.rows, 0, 10), 0) << "black the input had not";

        const ToolRun cut = filterTool(dir, {"--dpi", "150", "--deskew", "--auto-size", "page.pgm", "sized"});
        ASSERT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(says(cut.out, "front: no sheet edge found"), !c.sheetEdge) << cut.out;
        const Bmp sized = readBmp(dir + "/sized/front.bmp");
        ASSERT_EQ(sized.bits, 8);
        ASSERT_LE(sized.width, straight.width);
        ASSERT_LE(sized.height, straight.height);
        EXPECT_EQ(count(sized.rows, 0, 10), 0) << "black the input had not";
        // Alone, the same page at the top left, white beyond it.
        long beyond = 0, notWhite = 0;
        for (long y = 0; y < straight.height; ++y)
            for (long x = 0; x < straight.width; ++x) {
                if (x < sized.width + 1 && y < sized.height + 1) continue;
                ++beyond;
                notWhite += straight.rows[static_cast<std::size_t>(y * straight.width + x)] < 250;
            }
        EXPECT_GT(beyond, 0);
        EXPECT_EQ(notWhite, 0);
        if (!c.sheetEdge) continue;
        // The sheet at its size less the detector's trim (2 to 5 mm), no
        // backing along its edges, and its print whole.
        const double mm = 150 / 25.4;
        EXPECT_LE(static_cast<double>(sized.width), c.spec.sheetWidthMm * mm);
        EXPECT_GE(static_cast<double>(sized.width), (c.spec.sheetWidthMm - 6) * mm);
        EXPECT_LE(static_cast<double>(sized.height), c.spec.sheetHeightMm * mm);
        EXPECT_GE(static_cast<double>(sized.height), (c.spec.sheetHeightMm - 6) * mm);
        const auto at = [&](long x, long y) { return sized.rows[static_cast<std::size_t>(y * sized.width + x)]; };
        long edge = 0, dim = 0;
        for (long x = 0; x < sized.width; ++x) edge += 2, dim += (at(x, 0) < 128) + (at(x, sized.height - 1) < 128);
        for (long y = 0; y < sized.height; ++y) edge += 2, dim += (at(0, y) < 128) + (at(sized.width - 1, y) < 128);
        EXPECT_LT(dim, edge / 50) << "backing along the edges";
        EXPECT_NEAR(static_cast<double>(count(sized.rows, 0, 127)), static_cast<double>(ink), 0.05 * ink);
        EXPECT_NEAR(static_cast<double>(count(straight.rows, 0, 127)), static_cast<double>(ink), 0.05 * ink);
    }
}

// The request's other steps: the blank-page test's verdict for each side
// (print, or flat paper), automatic colour choosing gray for a sheet
// without colour and colour for one with it, and the tone curve and colour
// steps changing the pages (the same in bands as whole).
TEST_F(HalvoFilterToolTest, RequestStepsAndTheirVerdicts) {
    writeFile(dir + "/pattern.jpg", KezTest::patternSheet(320, 240).sheet);
    KezSim::TwoSidedJpegSpec flat;
    flat.width = 320;
    flat.lines = 240;
    writeFile(dir + "/empty.jpg", KezSim::makeTwoSidedJpeg(flat, Bytes(320 * 240 * 3, 235), Bytes(320 * 240 * 3, 235)).sheet);
    KezSim::SyntheticPageSpec printedSpec;
    printedSpec.xdpi = printedSpec.ydpi = 300;
    printedSpec.printed = true;  // lines of dark text
    writeFile(dir + "/printed.jpg", jpegOfScan(KezSim::makeSyntheticPage(printedSpec), 1));
    // Strong colour: red, green and blue bands down the page.
    Bytes bands(320 * 240 * 3);
    for (std::size_t i = 0; i < bands.size(); ++i)
        bands[i] = static_cast<std::uint8_t>(i % 3 == i / 3 % 320 * 3 / 320 ? 220 : 40);
    writeFile(dir + "/colour.jpg", KezSim::makeTwoSidedJpeg(flat, bands, bands).front);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> said;
        long bits;  // of the front, 0: not looked at
    } cases[] = {
        {{"--blank", "10", "printed.jpg", "out"}, {"front: not blank"}, 8},
        {{"--duplex", "--blank", "10", "empty.jpg", "out"}, {"front: blank", "back: blank"}, 24},
        {{"--duplex", "--auto-colour", "pattern.jpg", "out"}, {"out/back.bmp: 320 x 240, 8 bits"}, 8},
        {{"--auto-colour", "colour.jpg", "out"}, {"24 bits"}, 24},
        {{"--duplex", "--srgb", "--saturation", "--brightness", "150", "--contrast", "140", "--edge", "2", "--bands",
          "3000", "pattern.jpg", "out"},
         {"give the same pages"},
         24},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ToolRun r = filterTool(dir, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.said) EXPECT_TRUE(says(r.out, line)) << line << "\n" << r.out;
        EXPECT_EQ(readBmp(dir + "/out/front.bmp").bits, c.bits);
    }
    // The tone curve and the colour steps change the page.
    ASSERT_EQ(filterTool(dir, {"--duplex", "pattern.jpg", "out"}).status, 0);
    const Bmp plain = readBmp(dir + "/out/front.bmp");
    ASSERT_EQ(filterTool(dir, {"--duplex", "--brightness", "180", "pattern.jpg", "out"}).status, 0);
    const Bmp brighter = readBmp(dir + "/out/front.bmp");
    ASSERT_EQ(plain.rows.size(), brighter.rows.size());
    long sum = 0;
    for (std::size_t i = 0; i < plain.rows.size(); ++i) sum += brighter.rows[i] - plain.rows[i];
    EXPECT_GT(sum, 0) << "brighter";
}

TEST_F(HalvoFilterToolTest, BadArgumentsAndInputsAreRefusedWithTheirReason) {
    writeFile(dir + "/notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeFile(dir + "/short.ppm", Bytes{'P', '6', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3});
    writeFile(dir + "/page.pgm", Bytes{'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 9});
    writeFile(dir + "/wide.pgm", pnmFile("P5", 4, 2, Bytes(8, 200)));
    KezSim::TwoSidedJpegSpec at200;
    at200.width = at200.lines = 16;
    at200.xdpi = at200.ydpi = 200;
    const KezSim::TwoSidedJpeg sheet200 = KezSim::makeTwoSidedJpeg(at200, Bytes(16 * 16 * 3, 99), Bytes(16 * 16 * 3, 99));
    writeFile(dir + "/page200.jpg", sheet200.front);
    // Inputs cut short or damaged, refused before the filter runs: a page
    // whose stream ends early, one with bytes the codec skips before its
    // end (a warning, not an error, of the codec's), a two-sided sheet cut
    // short, and a PBM short of its last byte of pixels.
    const Bytes& page = sheet200.front;
    writeFile(dir + "/cut.jpg", Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(page.size() - 20)));
    Bytes junk(page.begin(), page.end() - 2);
    junk.insert(junk.end(), {1, 2, 3, 4, 0xFF, 0xD9});
    writeFile(dir + "/junk.jpg", junk);
    KezSim::TwoSidedJpegSpec cutSheet = at200;
    cutSheet.cutAt = sheet200.sheet.size() - 3;  // into the back's last interval
    writeFile(dir + "/cutsheet.jpg", KezSim::makeTwoSidedJpeg(cutSheet, Bytes(16 * 16 * 3, 99), Bytes(16 * 16 * 3, 99)).sheet);
    const Bytes pbm = pnmFile("P4", 16, 4, Bytes(64, 0));
    writeFile(dir + "/short.pbm", Bytes(pbm.begin(), pbm.end() - 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "give an input page and an output folder"},
        {{"--frobnicate", "a", "b"}, 2, "unknown option --frobnicate"},
        {{"--mode", "sepia", "page.pgm", "out"}, 2, "--mode takes colour, gray or bw"},
        {{"--rotate", "45", "page.pgm", "out"}, 2, "--rotate takes 0, 90, 180 or 270"},
        {{"--dpi", "0", "page.pgm", "out"}, 2, "--dpi takes a whole number from 50 to 1200"},
        {{"--bands"}, 2, "--bands needs a value"},
        {{"--edge", "4", "page.pgm", "out"}, 2, "--edge takes a whole number from 1 to 3"},
        {{"--blank", "0", "page.pgm", "out"}, 2, "--blank takes a whole number from 1 to 100"},
        {{"--auto-colour", "--mode", "gray", "page.pgm", "out"}, 2, "--auto-colour chooses the mode itself"},
        {{"missing.jpg", "out"}, 1, "cannot read missing.jpg"},
        {{"notes.txt", "out"}, 1, "cannot read notes.txt: not an image"},
        {{"short.ppm", "out"}, 1, "cannot read short.ppm: truncated PNM"},
        {{"short.pbm", "out"}, 1, "cannot read short.pbm: truncated PNM: 7 of 8 bytes of pixels"},
        {{"cut.jpg", "out"}, 1, "cannot read cut.jpg: the JPEG stream does not decode (Premature end of JPEG file)"},
        {{"junk.jpg", "out"}, 1, "cannot read junk.jpg: the JPEG stream does not decode (Corrupt JPEG data: 1 extraneous bytes before marker 0xd9)"},
        {{"--duplex", "cutsheet.jpg", "out"}, 1, "cannot read cutsheet.jpg: its back: the JPEG stream does not decode"},
        {{"--duplex", "page200.jpg", "out"}, 1, "page200.jpg: not a two-sided sheet"},
        {{"out", "out"}, 1, "cannot read out: it is a directory"},
        {{"--duplex", "page.pgm", "out"}, 1, "page.pgm's width, 1, is odd"},
        {{"--duplex", "--bands", "100", "wide.pgm", "out"}, 2, "a raw two-sided sheet is filtered whole"},
        {{"--duplex", "--offset", "8500", "wide.pgm", "out"}, 1, "wide.pgm has 2 lines: a two-sided sheet is longer"},
        {{"--make-sheet", "page.pgm", "out"}, 2, "--make-sheet FRONT BACK: give one output folder"},
        {{"--make-sheet", "page.pgm", "missing.jpg", "out"}, 1, "cannot read missing.jpg"},
        {{"--make-sheet", "notes.txt", "page.pgm", "out"}, 1, "cannot read notes.txt: not an image"},
        {{"--make-sheet", "page200.jpg", "page.pgm", "out"}, 1, "the scanner reads both sides at one resolution"},
        {{"--offset", "-1", "page.pgm", "out"}, 2, "--offset takes a whole number from 0 to 100000"},
        // The output folder is checked before the filter runs (a missing
        // one is made, as the other tools make theirs).
        {{"page.pgm", "page.pgm"}, 1, "the output folder page.pgm is not a folder"},
    };
    for (const Case& c : cases) {
        const ToolRun r = filterTool(dir, c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_TRUE(says(r.err, c.message)) << shown << r.err;
    }
    const ToolRun help = filterTool(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(says(help.out, "usage: halvo-filter")) << help.out;
}
