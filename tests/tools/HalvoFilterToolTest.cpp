// halvo-filter as a user drives it: a two-sided JPEG sheet from the writer
// whole and in bands, a collected page that passes the chain unchanged, a
// real page turned and binarised, a tilted sheet found, straightened and cut
// out, the other steps of the request and their verdicts, and bad arguments
// and inputs.
#include <gtest/gtest.h>

#include <cstdint>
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

class HalvoFilterToolTest : public ::testing::Test {
protected:
    TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = roots.tmp() + "work";
        std::filesystem::create_directories(dir + "/out");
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
        {{"missing.jpg", "out"}, 2, "cannot read missing.jpg"},
        {{"notes.txt", "out"}, 2, "notes.txt is not a JPEG page"},
        {{"short.ppm", "out"}, 2, "short.ppm is not a JPEG page"},
        {{"--duplex", "page.pgm", "out"}, 2, "--duplex takes a two-sided JPEG sheet"},
        {{"page.pgm", "no-such-folder"}, 1, "cannot write no-such-folder/front.bmp"},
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
