// The developer tools as a user drives them: bad input gets a clear
// message and a non-zero exit, 1-bit pages are written black on white, and
// the main job and the deskew tool straighten real pages on a backing at
// both signs of slant.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Kez/ImgEdit.h"
#include "HostScan.h"
#include "PageFile.h"
#include "WholeFile.h"
#include "support/RealPages.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

using Kez::Morvi::CImgFile;
using KezTest::TempRoots;

namespace {

using KezTest::ToolRun;

// Runs a tool with arguments (single-quoted for the shell) in `dir`.
ToolRun run(const std::string& dir, const std::string& tool, const std::vector<std::string>& args) {
    return KezTest::runTool(dir, tool, args);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#ifdef KEZVS_SCAN
// kezvs-scan over the plain sheet on the gray backing (`printed 0`,
// `real_sheets 0`): the sheets, model and connection the arguments ask for
// go into a scenario file of the run's own in their place.
ToolRun scanPlain(const std::string& dir, std::vector<std::string> args) {
    static int runs = 0;
    std::string text = "printed 0\nreal_sheets 0\n", sheets = "3";
    for (auto it = args.begin(); it != args.end();) {
        if ((*it == "--sheets" || *it == "--model") && it + 1 != args.end()) {
            if (*it == "--sheets") sheets = it[1];
            else text += "model " + it[1] + "\n";
            it = args.erase(it, it + 2);
        } else if (*it == "--wireless") {
            text += "wireless 1\n";
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    const std::string name = "plain-" + std::to_string(++runs) + ".txt";
    writeFile(dir + "/" + name, text + "sheets " + sheets + "\n");
    args.insert(args.begin(), {"--scenario", name});
    return run(dir, KEZVS_SCAN, args);
}
#endif

std::string readBytes(const std::string& path) { return TempRoots::readFile(path); }

// A gray page: white with a dark square in its top-left quarter.
std::string grayPgm(int w, int h) {
    std::string s = "P5\n# a comment\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += static_cast<char>(x < w / 2 && y < h / 2 ? 20 : 240);
    return s;
}

// The share of set bits in the pixels of a 1-bit page.
double setShare(const CImgFile& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    long set = 0;
    for (std::int64_t y = 0; y < d.lHeight; ++y)
        for (std::int64_t x = 0; x < d.lWidth; ++x)
            set += (static_cast<const std::uint8_t*>(d.lpImage)[y * d.lSync + x / 8] >> (7 - x % 8)) & 1;
    return static_cast<double>(set) / static_cast<double>(d.lWidth * d.lHeight);
}

struct ErrorCase {
    const char* tool;
    std::vector<std::string> args;
    int status;
    const char* says;  // in the error output
};

class ToolsTest : public ::testing::Test {
protected:
    TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = roots.tmp() + "work";
        std::filesystem::create_directories(dir);
        writeFile(dir + "/gray.pgm", grayPgm(13, 6));
        writeFile(dir + "/empty.pgm", "");
        writeFile(dir + "/short.kez", "abc");
        writeFile(dir + "/text.pgm", "hello, no image here\n");
        writeFile(dir + "/short.pgm", grayPgm(13, 6).substr(0, 40));
        writeFile(dir + "/huge.pgm", "P5\n100000 100000\n255\n");
        writeFile(dir + "/maxval.pgm", "P5\n2 2\n65535\n12345678");
        writeFile(dir + "/ascii.pgm", "P2\n2 2\n255\n1 2 3 4\n");
        // BMP headers: a 124-byte header, and RLE compression.
        std::string bmp(54 + 8, '\0');
        bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 124;
        writeFile(dir + "/v5.bmp", bmp);
        bmp[14] = 40, bmp[18] = 4, bmp[22] = 4, bmp[26] = 1, bmp[28] = 8, bmp[30] = 1;
        writeFile(dir + "/rle.bmp", bmp);
        bmp[30] = 0, bmp[28] = 24;
        writeFile(dir + "/cut.bmp", bmp);
        writeFile(dir + "/cut.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "broken");
        // A frame header of 65535 x 65535 pixels, and one of 8 x 8 with
        // nothing after it.
        writeFile(dir + "/huge.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03", 12));
        writeFile(dir + "/bad.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x08\x00\x08\x03", 12));
    }
};

}  // namespace

TEST_F(ToolsTest, BadInputGetsAClearMessageAndANonZeroExit) {
    const ErrorCase cases[] = {
        {KEZ_CONVERT, {"missing.pgm", "x.pgm"}, 1, "no such file"},
        {KEZ_CONVERT, {".", "x.pgm"}, 1, "directory"},
        {KEZ_CONVERT, {"empty.pgm", "x.pgm"}, 1, "empty"},
        {KEZ_CONVERT, {"text.pgm", "x.pgm"}, 1, "not an image"},
        {KEZ_CONVERT, {"short.pgm", "x.pgm"}, 1, "truncated"},
        {KEZ_CONVERT, {"huge.pgm", "x.pgm"}, 1, "beyond any page"},
        {KEZ_CONVERT, {"maxval.pgm", "x.pgm"}, 1, "maxval 65535"},
        {KEZ_CONVERT, {"ascii.pgm", "x.pgm"}, 1, "unsupported PNM kind P2"},
        {KEZ_CONVERT, {"v5.bmp", "x.pgm"}, 1, "unsupported BMP header of 124 bytes"},
        {KEZ_CONVERT, {"rle.bmp", "x.pgm"}, 1, "unsupported BMP compression 1"},
        {KEZ_CONVERT, {"cut.bmp", "x.pgm"}, 1, "truncated BMP"},
        {KEZ_CONVERT, {"cut.jpg", "x.pgm"}, 1, "damaged JPEG"},
        {KEZ_CONVERT, {"huge.jpg", "x.pgm"}, 1, "beyond any page"},
        {KEZ_CONVERT, {"bad.jpg", "x.pgm"}, 1, "does not decode"},
        {KEZ_CONVERT, {"short.kez", "x.pgm"}, 1, "truncated raw image file"},
        {KEZ_CONVERT, {"--quality", "abc", "gray.pgm", "x.jpg"}, 2, "--quality takes"},
        {KEZ_CONVERT, {"--quality", "101", "gray.pgm", "x.jpg"}, 2, "--quality takes"},
        {KEZ_CONVERT, {"--rotate", "x", "gray.pgm", "x.pgm"}, 2, "--rotate takes"},
        {KEZ_CONVERT, {"--frobnicate", "gray.pgm", "x.pgm"}, 2, "unknown option"},
        {KEZ_CONVERT, {"gray.pgm"}, 2, "one input and one output"},
        {KEZ_CONVERT, {"gray.pgm", "x.gif"}, 2, "output format"},
        {KEZ_CONVERT, {"gray.pgm", "x.pbm"}, 1, ".pbm takes a 1-bit page"},
        {KEZ_CONVERT, {"gray.pgm", "nowhere/x.pgm"}, 1, "no such folder"},
        {KEZ_DEMO, {"--frobnicate"}, 2, "unknown option"},
        {KEZ_DEMO, {"--angle", "x"}, 2, "--angle takes"},
        {KEZ_DEMO, {"--angle", "45"}, 2, "--angle takes"},
        {KEZ_DEMO, {"--backing", "green"}, 2, "--backing takes"},
        {KEZ_DEMO, {"--page", "missing.pgm", "out"}, 1, "no such file"},
        {KEZ_DEMO, {"a", "b"}, 2, "one output folder"},
        {KEZ_DEMO, {"--band", "0"}, 2, "--band takes"},
        {KEZ_DEMO, {"--method", "20"}, 2, "--method takes"},
        // The methods with nothing to do on the black-and-white page are
        // refused before the chain runs, each saying why.
        {KEZ_DEMO, {"--method", "2", "m2"}, 2, "declines every page"},
        {KEZ_DEMO, {"--method", "3", "m3"}, 2, "declines every page"},
        {KEZ_DEMO, {"--method", "4", "m4"}, 2, "takes colour pages"},
        {KEZ_DEMO, {"--method", "6", "m6"}, 2, "takes colour pages"},
        {KEZ_DEMO, {"--method", "7", "m7"}, 2, "no such binariser"},
        {KEZ_DEMO, {"--method", "9", "m9"}, 2, "no such binariser"},
        // An output folder that cannot be made is found before the chain.
        {KEZ_DEMO, {"gray.pgm/out"}, 1, "cannot create the output folder gray.pgm/out: Not a directory"},
        {KEZ_DEMO, {"--page", "gray.pgm", "text.pgm"}, 1, "text.pgm is not a folder"},
        {KEZ_DEMO, {"--tone", "128"}, 2, "--tone takes"},
        {KEZ_DEMO, {"--rotate", "45"}, 2, "--rotate takes"},
        {KEZ_DEMO, {"--output", "colour,sepia"}, 2, "--output takes"},
        {KEZ_DEMO, {"--format", "jpeg"}, 2, "cannot be JPEG"},
        {KEZ_STAGES, {"whatever"}, 2, "unexpected argument"},
        {KEZ_STAGES, {"--band", "0"}, 2, "--band takes"},
        {KEZ_DESKEW, {"gray.pgm"}, 2, "give IN and OUT"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "1", "2", "3"}, 2, "give IN and OUT"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "1", "2", "3", "4", "5", "6", "7", "y"}, 2, "not a pixel position"},
        {KEZ_DESKEW, {"gray.pgm", "x.gif"}, 2, "output format"},
        {KEZ_DESKEW, {"--dpi", "0", "gray.pgm", "x.pgm"}, 2, "--dpi takes"},
        {KEZ_DESKEW, {"missing.pgm", "x.pgm"}, 1, "no such file"},
        {KEZ_DESKEW, {"text.pgm", "x.pgm"}, 1, "not an image"},
        {KEZ_DESKEW, {"--mode", "diagonal", "gray.pgm", "x.pgm"}, 2, "--mode takes auto, sheet, text or none"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "0", "5"}, 2, "output size must be at least one pixel each way, not 0 x 5"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "0", "0", "9", "0", "0", "5", "9", "5", "12", "-4"}, 2, "not 12 x -4"},
        // Crossed (top-right and bottom-right swapped), flat (all on one
        // line), and a dent (bottom-right pushed inside).
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "0", "0", "9", "5", "0", "5", "9", "0"}, 2, "do not make a quadrilateral"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "0", "0", "9", "0", "0", "0", "9", "0"}, 2, "do not make a quadrilateral"},
        {KEZ_DESKEW, {"gray.pgm", "x.pgm", "0", "0", "90", "0", "0", "50", "20", "10"}, 2, "do not make a quadrilateral"},
        {KEZ_DESKEW, {"--mode", "text", "gray.pgm", "x.pgm", "100", "100"}, 2, "take the sheet road"},
        {KEZ_DESKEW, {"gray.pgm", "x.pbm"}, 1, "a .pbm output takes a 1-bit input page"},
    };
    for (const ErrorCase& c : cases) {
        const ToolRun r = run(dir, c.tool, c.args);
        std::string what = std::filesystem::path(c.tool).filename().string();
        for (const auto& a : c.args) what += " " + a;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.err.find("RTN_"), std::string::npos) << what << ": " << r.err;
    }
    // The main job's option parsing makes no folder of an option's name,
    // and a page that cannot be read none of the output's.
    EXPECT_FALSE(std::filesystem::exists(dir + "/--frobnicate"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/m2"));
}

TEST_F(ToolsTest, HelpGoesToStandardOutputWithExitZero) {
    for (const char* tool : {KEZ_CONVERT, KEZ_DEMO, KEZ_STAGES, KEZ_DESKEW}) {
        const ToolRun r = run(dir, tool, {"--help"});
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << tool;
        EXPECT_TRUE(r.err.empty()) << tool;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/--help"));
    EXPECT_NE(run(dir, KEZ_CONVERT, {"--help"}).out.find(".pbm"), std::string::npos);
}

TEST_F(ToolsTest, ConversionsKeepSizesAndWriteOneBitPagesBlackOnWhite) {
    // A gray page to .ppm is written as colour.
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"gray.pgm", "gray.ppm"}).status, 0);
    EXPECT_EQ(readBytes(dir + "/gray.ppm").rfind("P6\n13 6\n255\n", 0), 0u);

    // A quarter turn of a page 13 pixels wide: 13 lines, not 16.
    for (const char* way : {"r", "l"}) {
        ASSERT_EQ(run(dir, KEZ_CONVERT, {"--rotate", way, "gray.pgm", "turned.pgm"}).status, 0);
        EXPECT_EQ(readBytes(dir + "/turned.pgm").rfind("P5\n6 13\n255\n", 0), 0u) << way;
    }

    // --binary: the dark square is black (1) in the PBM, and stays black
    // through BMP and back.
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"--binary", "gray.pgm", "bw.pbm"}).status, 0);
    const std::string pbm = readBytes(dir + "/bw.pbm");
    ASSERT_EQ(pbm.rfind("P4\n13 6\n", 0), 0u);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(pbm.data() + 8);
    EXPECT_EQ(bits[0], 0xFC);         // row 0: pixels 0-5 dark, 6-12 white
    EXPECT_EQ(bits[1] & 0xF8, 0x00);
    EXPECT_EQ(bits[3 * 2] & 0xFC, 0x00);  // row 3: white
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"bw.pbm", "bw.bmp"}).status, 0);
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"bw.bmp", "again.pbm"}).status, 0);
    EXPECT_EQ(readBytes(dir + "/again.pbm"), pbm);
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"--gray", "bw.pbm", "back.pgm"}).status, 0);
    const std::string back = readBytes(dir + "/back.pgm");
    EXPECT_EQ(static_cast<std::uint8_t>(back[back.size() - 13 * 6]), 0);  // pixel (0, 0) black
    EXPECT_EQ(static_cast<std::uint8_t>(back.back()), 255);              // the last pixel white
}

TEST_F(ToolsTest, MainJobKeepsPagesUprightAtBothSigns) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    // The main job keeps the page upright at both signs, the simulated sheet
    // and a real page on black, and writes its black-and-white page black
    // on white.
    const KezTest::RealPage& real = KezTest::kRealPages[2];
    const std::string realPath = KezTest::realPagesDir() + "/" + real.file;
    for (const char* angle : {"-1.5", "1.5"}) {
        for (bool page : {false, true}) {
            std::vector<std::string> args = {"--angle", angle};
            if (page) args.insert(args.end(), {"--page", realPath, "--dpi", "200", "--backing", "black"});
            args.push_back("demo");
            const ToolRun r = run(dir, KEZ_DEMO, args);
            ASSERT_EQ(r.status, 0) << angle << ": " << r.err;
            CImgFile bw;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(dir + "/demo/page-bw.bmp", bw, why)) << why;
            EXPECT_GT(bw.info().lHeight, bw.info().lWidth * 4 / 3) << angle;  // upright, not turned by 90 degrees
            EXPECT_GT(setShare(bw), 0.8) << angle;  // mostly white paper (a set bit is white)
        }
    }
}

TEST_F(ToolsTest, MainJobGivesTheSamePagesWholeAndInBands) {
    // The picked stages through the filter driver, whole and in bands of an
    // odd height: the same gray and black-and-white pages.
    const std::vector<std::string> stages = {"--edge", "3", "--dropout", "red", "--rotate", "90", "--output",
                                             "gray,bw", "--format", "pnm"};
    std::vector<std::string> whole = stages, bands = stages;
    whole.insert(whole.end(), {"--whole", "whole"});
    bands.insert(bands.end(), {"--band", "333", "bands"});
    const ToolRun w = run(dir, KEZ_DEMO, whole);
    ASSERT_EQ(w.status, 0) << w.err;
    const ToolRun b = run(dir, KEZ_DEMO, bands);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(w.out.find("verdicts: "), std::string::npos) << w.out;
    for (const char* file : {"page-gray.pgm", "page-bw.pbm"}) {
        const std::string a = readBytes(dir + "/whole/" + file);
        ASSERT_GT(a.size(), 1000u) << file;
        EXPECT_EQ(a, readBytes(dir + "/bands/" + file)) << file;
    }
    // Turned by 90 degrees: the A4 page lies on its side.
    CImgFile gray;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/whole/page-gray.pgm", gray, why)) << why;
    EXPECT_GT(gray.info().lWidth, gray.info().lHeight);
}

TEST_F(ToolsTest, DeskewFindsTheCornersOfRealPagesAtBothSigns) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    // morvi-deskew finds the corners itself: the printed lines of the page
    // come back whole, over the same extent as in the page itself.
    std::string why;
    for (int i : {0, 2, 3}) {
        const KezTest::RealPage& p = KezTest::kRealPages[i];
        KezSim::SyntheticPage sheet;
        ASSERT_TRUE(KezTest::loadRealPage(p, sheet, why, true)) << why;
        // The lines from the first to the last with print, `inset` pixels
        // off every side (where the backing may show at the corners).
        auto inkRows = [](const std::uint8_t* px, long w, long h, long sync, long inset) {
            long first = -1, last = -1;
            for (long y = inset; y < h - inset; ++y)
                for (long x = inset; x < w - inset; ++x)
                    if (px[y * sync + x] < 96) {
                        if (first < 0) first = y;
                        last = y;
                        break;
                    }
            return last - first;
        };
        const long inkHeight = inkRows(sheet.pixels.data(), sheet.width, sheet.height, sheet.sync, 0);
        for (double angle : {-2.5, 2.0}) {
            KezSim::PlacedSheetSpec spec;
            spec.angleDeg = angle;
            spec.backing = angle < 0 ? 0 : 128;
            spec.noise = angle < 0 ? 0 : 2;
            KezSim::SyntheticPage scan = KezSim::placeSheet(sheet, spec);
            Kez::Morvi::CImg img;
            Kez::tagIMAGEINFO d{};
            d.ulSize = Kez::kImageInfoSize;
            d.lWidth = scan.width;
            d.lHeight = scan.height;
            d.lSync = scan.sync;
            d.lBps = 8;
            d.lSpp = 1;
            d.tImageSize = scan.pixels.size();
            ASSERT_TRUE(img.adoptCopy(d, scan.pixels.data(), scan.pixels.size()));
            ASSERT_TRUE(KezTools::writePnm(dir + "/scan.pgm", img, why)) << why;
            const std::string dpi = std::to_string(p.dpi);
            const ToolRun r = run(dir, KEZ_DESKEW, {"--dpi", dpi, "scan.pgm", "straight.pgm"});
            ASSERT_EQ(r.status, 0) << p.file << " " << angle << ": " << r.err;
            CImgFile out;
            ASSERT_TRUE(KezTools::readPage(dir + "/straight.pgm", out, why)) << why;
            const Kez::tagIMAGEINFO& o = out.info();
            // The bordered sheet less the corner margins, upright.
            EXPECT_NEAR(o.lWidth, sheet.width + 2 * spec.border, p.dpi * 40 / 254) << p.file << " " << angle;
            EXPECT_NEAR(o.lHeight, sheet.height + 2 * spec.border, p.dpi * 40 / 254) << p.file << " " << angle;
            const long outInk = inkRows(static_cast<const std::uint8_t*>(o.lpImage), o.lWidth, o.lHeight, o.lSync, spec.border / 2);
            // Straightened, the print spans as many lines as in the page (a
            // turn left in would add sin(angle) x width).
            EXPECT_NEAR(outInk, inkHeight, 4) << p.file << " " << angle;
        }
    }

    // A fixed size smaller than the page crops it, with a warning.
    const ToolRun r = run(dir, KEZ_DESKEW, {"--dpi", "300", "scan.pgm", "small.pgm", "400", "300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(ToolsTest, DeskewReportsInWordsAndKeepsTheStoredResolution) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    const std::string feyn = KezTest::realPagesDir() + "/feyn.pbm";
    // A 1-bit page without a stored resolution, written back as 1-bit: the
    // text road in words, the note on the resolution, black on white.
    ToolRun r = run(dir, KEZ_DESKEW, {"--verbose", feyn, "straight.pbm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("text road, turned -1.01 degrees about the centre, nothing cut; 2528 x 3300 -> 2586 x 3344"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("size detector: slant"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("no resolution stored: taken as 300 dpi (--dpi sets it)"), std::string::npos) << r.err;
    CImgFile bw;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/straight.pbm", bw, why)) << why;
    ASSERT_EQ(bw.info().lBps, 1);
    EXPECT_EQ(bw.info().lWidth, 2586);
    EXPECT_GT(setShare(bw), 0.8);  // mostly white (a set bit is white here), the turned corners too

    // The output carries no resolution that was only assumed, and the one
    // --dpi gives.
    ASSERT_EQ(run(dir, KEZ_CONVERT, {"--gray", feyn, "feyn.pgm"}).status, 0);
    for (const char* dpi : {"", "200"}) {
        std::vector<std::string> args = {"feyn.pgm", "out.bmp"};
        if (*dpi != '\0') args.insert(args.begin(), {"--dpi", dpi});
        r = run(dir, KEZ_DESKEW, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("no resolution stored") == std::string::npos, *dpi != '\0') << r.err;
        CImgFile out;
        ASSERT_TRUE(KezTools::readPage(dir + "/out.bmp", out, why)) << why;
        EXPECT_EQ(out.info().lXResolution, *dpi != '\0' ? 200 : 0) << dpi;
    }

    // --mode none copies the page; a stored resolution is kept.
    r = run(dir, KEZ_DESKEW, {"--mode", "none", "out.bmp", "same.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("left as it is"), std::string::npos) << r.out;
    EXPECT_EQ(readBytes(dir + "/same.bmp"), readBytes(dir + "/out.bmp"));
}

namespace {

// The darkest value on the outermost rows and columns of a page written as
// PNM (the darkest sample of a colour pixel; 0 or 255 for a 1-bit page),
// by side: top, bottom, left, right.
std::vector<int> edgeMinima(const std::string& path) {
    CImgFile img;
    std::string why;
    if (!KezTools::readPage(path, img, why)) {
        ADD_FAILURE() << path << ": " << why;
        return {};
    }
    const Kez::tagIMAGEINFO& d = img.info();
    const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
    auto at = [&](long x, long y) -> int {
        const std::uint8_t* line = px + y * d.lSync;
        if (d.lBps == 1) return (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;  // a set bit is white
        if (d.lSpp == 1) return line[x];
        return std::min({line[3 * x], line[3 * x + 1], line[3 * x + 2]});
    };
    const long w = d.lWidth, h = d.lHeight;
    std::vector<int> m(4, 255);
    for (long x = 0; x < w; ++x) m[0] = std::min(m[0], at(x, 0)), m[1] = std::min(m[1], at(x, h - 1));
    for (long y = 0; y < h; ++y) m[2] = std::min(m[2], at(0, y)), m[3] = std::min(m[3], at(w - 1, y));
    return m;
}

}  // namespace

// The crop lies on or inside the sheet at every angle on both backings:
// no row or column of backing or shadow (gray 118 and darker after the
// tone curve, black on the black backing) on any side of the three pages.
// One test a case: each runs the whole chain three times.
struct EdgeCase {
    const char* angle;
    const char* backing;
    bool real;  // the shared real page instead of the built-in one
};

class MainJobEdges : public ToolsTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(MainJobEdges, CropLiesOnTheSheet) {
    const EdgeCase& c = GetParam();
    std::vector<std::string> args{"--angle", c.angle, "--backing", c.backing, "--format", "pnm"};
    if (c.real) {
        if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
        args.insert(args.end(), {"--page", KezTest::realPagesDir() + "/" + KezTest::kRealPages[2].file, "--dpi", "200"});
    }
    args.push_back("edges");
    const ToolRun r = run(dir, KEZ_DEMO, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The colour page comes out as its colour-or-gray verdict says.
    const std::string colour = std::filesystem::exists(dir + "/edges/page.ppm")   ? "page.ppm"
                               : std::filesystem::exists(dir + "/edges/page.pgm") ? "page.pgm"
                                                                                  : "page.pbm";
    for (const std::string& file : {colour, std::string("page-gray.pgm"), std::string("page-bw.pbm")}) {
        const std::vector<int> m = edgeMinima(dir + "/edges/" + file);
        ASSERT_EQ(m.size(), 4u);
        for (int side = 0; side < 4; ++side)
            EXPECT_GE(m[side], 200) << file << ", side " << side << " (top, bottom, left, right)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AnglesAndBackings, MainJobEdges,
    ::testing::Values(EdgeCase{"-10", "gray", false}, EdgeCase{"-10", "black", false}, EdgeCase{"-6", "gray", false},
                      EdgeCase{"-2.5", "black", false}, EdgeCase{"0", "gray", false}, EdgeCase{"0", "black", false},
                      EdgeCase{"1.5", "gray", false}, EdgeCase{"1.5", "black", false}, EdgeCase{"4", "gray", false},
                      EdgeCase{"10", "gray", false}, EdgeCase{"10", "black", false}, EdgeCase{"-4", "gray", true},
                      EdgeCase{"-4", "black", true}, EdgeCase{"6", "gray", true}, EdgeCase{"6", "black", true}));

// The colour page is asked in automatic colour: the verdict is taken on
// the upright page, so the built-in colour sheet is a colour page at every
// angle, and a page of black and white alone is none; the page comes out
// as the verdict says.
struct VerdictCase {
    const char* angle;
    bool grayPage;  // a gray page file instead of the built-in colour sheet
};

class MainJobVerdict : public ToolsTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(MainJobVerdict, PicksWhatTheColourPageComesOutAs) {
    const VerdictCase& c = GetParam();
    std::vector<std::string> args = {"--angle", c.angle, "--output", "colour", "--no-blank", "--format", "pnm"};
    if (c.grayPage) {
        writeFile(dir + "/page.pgm", grayPgm(600, 800));
        args.insert(args.end(), {"--page", "page.pgm", "--dpi", "100"});
    }
    args.push_back("verdict");
    const ToolRun r = run(dir, KEZ_DEMO, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool colour = r.out.find("verdicts: colour page (judged on the upright page)") != std::string::npos;
    const bool gray = r.out.find("verdicts: gray page (judged on the upright page)") != std::string::npos;
    const bool bw = r.out.find("verdicts: black and white page (judged on the upright page)") != std::string::npos;
    ASSERT_TRUE(colour || gray || bw) << r.out;
    EXPECT_EQ(colour, !c.grayPage) << r.out;
    const char* file = colour ? "page.ppm" : gray ? "page.pgm" : "page.pbm";
    EXPECT_TRUE(std::filesystem::exists(dir + "/verdict/" + file)) << file;
}

INSTANTIATE_TEST_SUITE_P(Angles, MainJobVerdict,
                         ::testing::Values(VerdictCase{"-10", false}, VerdictCase{"0", false}, VerdictCase{"2", false},
                                           VerdictCase{"10", false}, VerdictCase{"0", true}, VerdictCase{"5", true}));

// Every option the help lists runs on the built-in page (or, for --page,
// on a page file); a page without a stored resolution is taken as 300 dpi
// and the demo says so.
class MainJobOption : public ToolsTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(MainJobOption, Runs) {
    std::vector<std::string> args = GetParam();
    writeFile(dir + "/page.pgm", grayPgm(600, 800));
    if (args[0] != "--output" && args[0] != "--format") args.insert(args.end(), {"--output", "bw"});
    args.push_back("options");
    const ToolRun r = run(dir, KEZ_DEMO, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/options/page-bw.bmp"));
    const bool noResolution = args[0] == "--page" && args[2] != "--dpi";
    EXPECT_EQ(r.out.find("no resolution stored: taken as 300 dpi (--dpi sets it)") != std::string::npos, noResolution)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    HelpLists, MainJobOption,
    ::testing::Values(std::vector<std::string>{"--angle", "-3"}, std::vector<std::string>{"--page", "page.pgm"},
                      std::vector<std::string>{"--page", "page.pgm", "--dpi", "150"},
                      std::vector<std::string>{"--backing", "black"}, std::vector<std::string>{"--band", "97"},
                      std::vector<std::string>{"--whole"}, std::vector<std::string>{"--tone", "90,200"},
                      std::vector<std::string>{"--no-tone"}, std::vector<std::string>{"--method", "0"},
                      std::vector<std::string>{"--method", "1"}, std::vector<std::string>{"--method", "5"},
                      std::vector<std::string>{"--method", "8"}, std::vector<std::string>{"--method", "10"},
                      std::vector<std::string>{"--method", "11"}, std::vector<std::string>{"--method", "12"},
                      std::vector<std::string>{"--method", "13"}, std::vector<std::string>{"--method", "129"},
                      std::vector<std::string>{"--edge", "3"}, std::vector<std::string>{"--dropout", "red"},
                      std::vector<std::string>{"--rotate", "270"}, std::vector<std::string>{"--text-direction"},
                      std::vector<std::string>{"--blank", "60"}, std::vector<std::string>{"--no-blank"},
                      std::vector<std::string>{"--output", "bw"}, std::vector<std::string>{"--format", "bmp"},
                      std::vector<std::string>{"--draw-corners"}));

// Text direction leaves the built-in page, whose strokes no engine reads,
// as it is, and turns real pages lying at 90, 180 and 270 degrees upright
// (the recognition layer reads the page).
TEST_F(ToolsTest, MainJobLeavesTheBuiltInPageAsItLies) {
    const ToolRun r = run(dir, KEZ_DEMO, {"--text-direction", "--output", "gray", "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("text turned by 0 degrees"), std::string::npos) << r.out;
}

class MainJobTextDirection : public ToolsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MainJobTextDirection, TurnsARealPageUpright) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    const int turn = GetParam();
    std::string why;
    CImgFile page;
    ASSERT_TRUE(KezTools::readPage(KezTest::realPagesDir() + "/" + KezTest::kRealPages[2].file, page, why)) << why;
    const Kez::tagIMAGEINFO& d = page.info();
    ASSERT_EQ(d.lBps, 8);
    const long spp = d.lSpp, w = d.lWidth, h = d.lHeight;
    // The page turned clockwise by `turn`.
    const bool side = turn != 180;
    const long tw = side ? h : w, th = side ? w : h;
    Kez::Morvi::CImg turned;
    ASSERT_TRUE(turned.createImg(tw, th, 8, spp, Kez::PIXEL_ORDER, 200, 200));
    const auto* from = static_cast<const std::uint8_t*>(d.lpImage);
    auto* to = static_cast<std::uint8_t*>(turned.info().lpImage);
    for (long y = 0; y < th; ++y)
        for (long x = 0; x < tw; ++x) {
            const long sx = turn == 90 ? y : turn == 180 ? w - 1 - x : w - 1 - y;
            const long sy = turn == 90 ? h - 1 - x : turn == 180 ? h - 1 - y : x;
            std::memcpy(to + y * turned.info().lSync + x * spp, from + sy * d.lSync + sx * spp, static_cast<std::size_t>(spp));
        }
    const std::string file = spp == 3 ? "turned.ppm" : "turned.pgm";
    ASSERT_TRUE(KezTools::writePnm(dir + "/" + file, turned, why)) << why;
    const ToolRun r = run(dir, KEZ_DEMO, {"--page", file, "--dpi", "200", "--text-direction", "--output", "gray", "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("text turned by " + std::to_string(turn) + " degrees"), std::string::npos) << r.out;
    CImgFile out;
    ASSERT_TRUE(KezTools::readPage(dir + "/text/page-gray.bmp", out, why)) << why;
    EXPECT_GT(out.info().lHeight, out.info().lWidth * 3 / 2);  // upright: taller than wide, as the page is
}

INSTANTIATE_TEST_SUITE_P(Turns, MainJobTextDirection, ::testing::Values(90, 180, 270));

TEST_F(ToolsTest, MainJobDrawsTheDetectedCornersAndRectangle) {
    const ToolRun r = run(dir, KEZ_DEMO, {"--draw-corners", "--output", "gray", "--format", "pnm", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("detected corners"), std::string::npos) << r.out;
    CImgFile drawn;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/out/page-corners.ppm", drawn, why)) << why;
    const Kez::tagIMAGEINFO& d = drawn.info();
    ASSERT_EQ(d.lSpp, 3);
    // Red joins the corners, blue outlines the rectangle: long lines of both.
    long red = 0, blue = 0;
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    for (long y = 0; y < d.lHeight; ++y)
        for (long x = 0; x < d.lWidth; ++x) {
            const std::uint8_t* q = p + y * d.lSync + x * 3;
            red += q[0] == 255 && q[1] == 0 && q[2] == 0;
            blue += q[0] == 0 && q[1] == 0 && q[2] == 255;
        }
    EXPECT_GT(red, 2 * (d.lWidth + d.lHeight));
    EXPECT_GT(blue, d.lWidth + d.lHeight);
}

#ifdef KEZVS_SCAN
// The batch tool scans the simulated feeder through the virtual-scanner
// library as a host does: one line a page, a page file a page (PNM of the
// page's own size when raw, JPEG when asked), a summary; bad arguments and
// a library that does not load end with a clear message.
TEST_F(ToolsTest, BatchToolWritesEveryPageOfTheFeeder) {
    const ErrorCase cases[] = {
        {KEZVS_SCAN, {"--mode", "sepia", "out"}, 2, "--mode takes"},
        {KEZVS_SCAN, {"--resolution", "2400", "out"}, 2, "--resolution takes"},
        {KEZVS_SCAN, {"--sheets", "0", "out"}, 2, "--sheets takes"},
        {KEZVS_SCAN, {"--frobnicate", "out"}, 2, "unknown option"},
        {KEZVS_SCAN, {}, 2, "no output folder"},
        {KEZVS_SCAN, {"--scenario", "missing.txt", "out"}, 1, "cannot read the scenario file missing.txt: No such file"},
        {KEZVS_SCAN, {"--library", "gray.pgm", "out"}, 1, "cannot load"},
        {KEZVS_SCAN, {"--simplex", "--duplex", "out"}, 2, "exclude each other"},
        {KEZVS_SCAN, {"--colour-sensitivity", "4", "out"}, 2, "go with --auto-colour"},
        {KEZVS_SCAN, {"--auto-colour", "--colour-intensity", "8", "out"}, 2, "--colour-intensity takes 0 to 7"},
        // The folder is checked before the first command, and the reason told.
        {KEZVS_SCAN, {"gray.pgm/out"}, 1, "cannot create the output folder gray.pgm/out: Not a directory"},
        {KEZVS_SCAN, {"gray.pgm"}, 1, "gray.pgm is not a folder"},
    };
    for (const ErrorCase& c : cases) {
        const ToolRun r = run(dir, c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(run(dir, KEZVS_SCAN, {"--help"}).out.rfind("usage: kezvs-scan", 0), 0u);

    // Gray simplex raw at 100 dpi: A4 is 826 pixels by 1169 lines.
    ToolRun r = scanPlain(dir, {"--library", "KezSimVS", "--simplex", "--mode", "gray", "--raw", "--resolution", "100", "--sheets", "2", "raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 2 (sheet 2): 826 x 1169"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 pages"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ended with no paper"), std::string::npos) << r.out;
    for (const char* page : {"/raw/page-001.pgm", "/raw/page-002.pgm"}) {
        CImgFile img;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + page, img, why)) << page << ": " << why;
        EXPECT_EQ(img.info().lWidth, 826);
        EXPECT_EQ(img.info().lHeight, 1169);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/raw/page-003.pgm"));

    // Colour duplex with JPEG asked: two JPEG pages a sheet, front and back.
    r = scanPlain(dir, {"--library", "KezSimVS", "--resolution", "100", "--sheets", "1", "jpeg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(sheet 1 back): 826 x 1169"), std::string::npos) << r.out;
    CImgFile back;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/jpeg/page-002.jpg", back, why)) << why;
    EXPECT_EQ(back.info().lSpp, 3);

    // A double feed on the second sheet: the first sheet's pages are
    // written, the double feed is told, and the exit is not 0.
    writeFile(dir + "/double.txt", "printed 0\nreal_sheets 0\nsheets 3\ndouble_feed 2\n");
    r = run(dir, KEZVS_SCAN, {"--library", "KezSimVS", "--scenario", "double.txt", "--resolution", "100", "--raw", "fed"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("double feed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 pages"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/fed/page-002.ppm"));

    // A page the scanner cuts short to one line fits no raster of its window
    // and image area: it is not written, counted as such, and the exit says so.
    writeFile(dir + "/short.txt", "printed 0\nreal_sheets 0\nsheets 2\nearly_ili 1 1000\n");
    r = run(dir, KEZVS_SCAN, {"--library", "KezSimVS", "--scenario", "short.txt", "--simplex", "--mode", "gray", "--raw", "--resolution", "100", "cut"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("page 1 (sheet 1): 0 x 0, 826 bytes -> not written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 page written, 1.0 MB, 1 not written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("page 1 not written"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/cut/page-001.pgm"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/cut/page-002.pgm"));
}
#endif

#ifdef KEZVS_SCAN
// The batch tool checks scenario files as every tool does and says how
// many pages it scanned and how many it wrote, a row a behaviour, each
// otherwise before: two different files named in the environment are
// refused with both names whatever the command line says (the first was
// taken without a word), a folder is called a folder (it was "no scenario
// file", exit 2), and the summary counts the pages scanned and those
// written each with its verb (it gave "1 page written" alone).
TEST_F(ToolsTest, BatchToolChecksScenariosAsEveryToolAndCountsScannedAndWrittenApart) {
    writeFile(dir + "/a.txt", std::string(KezTest::kPlainSheets) + "sheets 1\n");
    writeFile(dir + "/b.txt", std::string(KezTest::kPlainSheets) + "sheets 4\n");
    writeFile(dir + "/cut.txt", std::string(KezTest::kPlainSheets) + "sheets 2\nearly_ili 1 1000\n");
    std::filesystem::create_directories(dir + "/folder");
    const std::string both = "two scenario files: KEZ_SIM_SCENARIO=a.txt and KEZ_HALVO_SCENARIO=b.txt (set one)";
    const std::string twoFiles[] = {"KEZ_SIM_SCENARIO=a.txt", "KEZ_HALVO_SCENARIO=b.txt"};
    const std::vector<std::string> gray100 = {"--library", "KezSimVS", "--simplex", "--mode", "gray", "--raw",
                                              "--resolution", "100"};
    const auto with = [](std::vector<std::string> front, const std::vector<std::string>& back) {
        front.insert(front.end(), back.begin(), back.end());
        return front;
    };
    const struct {
        const char* name;
        std::vector<std::string> env;  // NAME=value for the tool alone
        std::vector<std::string> args;
        int status;
        std::string says;  // in its output or errors
        bool makesOut;
    } rows[] = {
        {"two files in the environment", {twoFiles[0], twoFiles[1]}, with(gray100, {"out"}), 1, "kezvs-scan: " + both,
         false},
        {"two files in the environment beside --sheets", {twoFiles[0], twoFiles[1]},
         with(gray100, {"--sheets", "1", "out"}), 1, both, false},
        {"--scenario naming a folder", {}, with(gray100, {"--scenario", "folder", "out"}), 1,
         "kezvs-scan: the scenario file folder is a folder", false},
        {"the environment naming a folder", {"KEZ_SIM_SCENARIO=folder"}, with(gray100, {"out"}), 1,
         "kezvs-scan: the scenario file folder is a folder", false},
        {"a summary of every page written", {}, with(gray100, {"--scenario", "a.txt", "out"}), 0,
         "1 page scanned, 1 page written, ", true},
        {"a summary of a page not written", {}, with(gray100, {"--scenario", "cut.txt", "out"}), 1,
         "2 pages scanned, 1 page written, 1.0 MB, 1 not written", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir + "/out");
        std::vector<std::string> args = row.env;
        args.push_back(KEZVS_SCAN);
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ToolRun r = run(dir, "env", args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(std::filesystem::exists(dir + "/out"), row.makesOut);
    }
}

// Two processes scan through the Brenik's virtual scanner at once, each
// over its own simulated Brenik on USB (calibration, raw lines through the
// filter): both give every page, and the same sheets give the same pages.
TEST_F(ToolsTest, TwoProcessesScanThroughTheBreniksVirtualScannerAtOnce) {
    const std::vector<std::string> args = {"--library", KEZ_OBLINVS, "--simplex", "--mode", "gray", "--resolution",
                                           "100", "--raw", "--sheets", "3", "out"};
    ToolRun runs[2];
    std::string dirs[2] = {dir + "/first", dir + "/second"};
    for (const std::string& d : dirs) std::filesystem::create_directories(d);
    std::thread second([&] { runs[1] = run(dirs[1], KEZVS_SCAN, args); });
    runs[0] = run(dirs[0], KEZVS_SCAN, args);
    second.join();
    for (const ToolRun& r : runs) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
    }
    for (const char* page : {"/out/page-001.pgm", "/out/page-002.pgm", "/out/page-003.pgm"}) {
        const std::string first = readBytes(dirs[0] + page);
        EXPECT_GT(first.size(), 1000u) << page;
        EXPECT_TRUE(first == readBytes(dirs[1] + page)) << page;
    }
}

// The Brenik's virtual scanner, loaded by default: over USB it calibrates,
// reads raw lines and processes them in software; wireless, it decodes the
// scanner's JPEG sides. Both give A4 pages of the window's size, and the
// same sheet through either road looks alike.
TEST_F(ToolsTest, BatchToolScansThroughTheBreniksVirtualScanner) {
    ToolRun r = scanPlain(dir, {"--library", KEZ_OBLINVS, "--sheets", "3", "usb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 0 not written"), std::string::npos) << r.out;
    r = scanPlain(dir, {"--library", KEZ_OBLINVS, "--wireless", "--sheets", "1", "air"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 pages written"), std::string::npos) << r.out;
    for (const char* page : {"/usb/page-001.jpg", "/usb/page-006.jpg", "/air/page-001.jpg", "/air/page-002.jpg"}) {
        CImgFile img;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + page, img, why)) << page << ": " << why;
        EXPECT_EQ(img.info().lWidth, 2480) << page;
        EXPECT_EQ(img.info().lHeight, 3507) << page;
        EXPECT_EQ(img.info().lSpp, 3) << page;
    }
    // The wireless road decodes the scanner's printed sheet: neither blank
    // nor black.
    const auto meanOf = [&](const std::string& page) {
        CImgFile img;
        std::string why;
        EXPECT_TRUE(KezTools::readPage(dir + page, img, why)) << page << ": " << why;
        const auto* px = static_cast<const unsigned char*>(img.info().lpImage);
        double sum = 0;
        for (std::size_t i = 0; px != nullptr && i < img.info().tImageSize; ++i) sum += px[i];
        return img.info().tImageSize > 0 ? sum / static_cast<double>(img.info().tImageSize) : 0.0;
    };
    const double mean = meanOf("/air/page-001.jpg");
    EXPECT_GT(mean, 150.0);
    EXPECT_LT(mean, 250.0);
    // Over USB the same sheet, calibrated, shaded and through the tone
    // curve of a window that leaves brightness and contrast at the
    // scanner's default, looks alike too: not black (a tone curve of the
    // record's empty tables), front and back, with the sensor layout as
    // drawn and as the raw sensor lines.
    for (const char* page : {"/usb/page-001.jpg", "/usb/page-006.jpg"}) {
        const double usb = meanOf(page);
        EXPECT_GT(usb, 150.0) << page;
        EXPECT_NEAR(usb, mean, 50.0) << page;
    }
    writeFile(dir + "/sensor.txt", "printed 0\nreal_sheets 0\nsheets 1\nsensor_layout 0\n");
    r = run(dir, KEZVS_SCAN, {"--library", KEZ_OBLINVS, "--scenario", "sensor.txt", "--mode", "gray", "raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* page : {"/raw/page-001.jpg", "/raw/page-002.jpg"}) {
        const double usb = meanOf(page);
        EXPECT_GT(usb, 150.0) << page;
        EXPECT_NEAR(usb, mean, 50.0) << page;
    }

    // 600-dpi gray simplex.
    r = scanPlain(dir, {"--library", KEZ_OBLINVS, "--simplex", "--mode", "gray", "--resolution", "600", "--sheets", "1", "fine"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 1 (sheet 1): 4960 x 7015"), std::string::npos) << r.out;

    writeFile(dir + "/one.txt", "sheets 1\n");
    r = run(dir, KEZVS_SCAN, {"--wireless", "--scenario", "one.txt", "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exclude each other"), std::string::npos) << r.err;
}

// The mean of each colour of the tiles of `tile` pixels in a page's
// rectangle, tile after tile.
std::vector<double> tileMeans(const CImgFile& img, long x0, long y0, long x1, long y1, long tile) {
    const Kez::tagIMAGEINFO& d = img.info();
    const auto* px = static_cast<const unsigned char*>(d.lpImage);
    std::vector<double> means;
    for (long ty = y0; ty + tile <= y1; ty += tile)
        for (long tx = x0; tx + tile <= x1; tx += tile)
            for (long c = 0; c < d.lSpp; ++c) {
                double sum = 0;
                for (long y = ty; y < ty + tile; ++y)
                    for (long x = tx; x < tx + tile; ++x) sum += px[y * d.lSync + x * d.lSpp + c];
                means.push_back(sum / static_cast<double>(tile * tile));
            }
    return means;
}

// The main job's options through the Brenik's library, on real sheets
// (printed, each turned by a slant of its own), automatic size among them:
// without it a page keeps the lead above the sheet and, on the front, the
// sheet's leading shadow, which the blank test counts. Blank pages skipped: the
// second sheet's blank back is left out, the third sheet, blank on both
// sides, is counted in the batch status; with automatic colour the printed
// pages come binary, white paper with black print (not the noise of a
// threshold taken from a default brightness of 0), or colour.
TEST_F(ToolsTest, BreniksBatchSkipsBlankSidesAndTurnsSheetsUpright) {
    writeFile(dir + "/blank.txt", "sheets 3\nprinted 1\nreal_sheets 1\nblank 2 back\nblank 3\n");
    ToolRun r = run(dir, KEZVS_SCAN, {"--scenario", "blank.txt", "--auto-size", "--skip-blank", "--auto-colour", "skip"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 3 (sheet 2 front)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(sheet 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("blank sides skipped: 1, blank sheets skipped: 1,"), std::string::npos) << r.out;
    long binary = 0;
    for (const char* name : {"/skip/page-001.pbm", "/skip/page-002.pbm", "/skip/page-003.pbm"}) {
        if (!std::filesystem::exists(dir + name)) continue;
        ++binary;
        CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + name, page, why)) << name << ": " << why;
        EXPECT_GT(setShare(page), 0.75) << name;  // a set bit is white
        EXPECT_LT(setShare(page), 0.98) << name;  // the print is there
    }
    EXPECT_GT(binary, 0) << r.out;

    // Automatic size with deskew: the back of a sheet slanted by 2 degrees
    // comes cut to the sheet and upright, its corners read.
    writeFile(dir + "/slant.txt", "sheets 1\nprinted 1\nreal_sheets 1\n");
    r = run(dir, KEZVS_SCAN, {"--scenario", "slant.txt", "--auto-size", "--raw", "--linear", "cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 2 (sheet 1 back)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("corners ("), std::string::npos) << r.out;
    CImgFile back;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/cut/page-002.ppm", back, why)) << why;
    const Kez::tagIMAGEINFO& d = back.info();
    EXPECT_NEAR(d.lWidth, 2480, 25);
    EXPECT_GE(d.lHeight, 3508 - 35);
    EXPECT_LE(d.lHeight, 3508 * 103 / 100);
    // The heading's top edge (the first row whose green is dark) lies at the
    // same height a quarter and three quarters across: upright within a
    // few pixels (2 degrees over half the page would be 43).
    const auto top = [&](long x) {
        const auto* px = static_cast<const unsigned char*>(d.lpImage);
        for (long y = 0; y < d.lHeight / 3; ++y)
            if (px[y * d.lSync + x * 3 + 1] < 100) return y;
        return -1L;
    };
    const long left = top(d.lWidth / 4), right = top(3 * d.lWidth / 4);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    EXPECT_LE(std::abs(left - right), 4) << left << " " << right;
}

// The batch summary counts every page the library dropped, blank sides and
// blank sheets apart, and each page's sheet is the physical one: the main
// job's batch (the second sheet's back blank), a blank sheet in the middle
// and one first. A dropped side shows as a front after a front (or a back
// first); a dropped sheet in the batch status. Every page delivered was
// judged not blank, and its line says so.
TEST_F(ToolsTest, BatchSummaryCountsEveryDroppedPage) {
    const struct {
        const char* blank;
        std::vector<const char*> lines;
        const char* summary;
    } cases[] = {
        {"blank 2 back\n", {"page 3 (sheet 2 front)", "page 4 (sheet 3 front)", "page 5 (sheet 3 back)"},
         "5 pages written, 4.4 MB, 0 not written, blank sides skipped: 1, blank sheets skipped: 0,"},
        {"blank 2\n", {"page 2 (sheet 1 back)", "page 3 (sheet 3 front)", "page 4 (sheet 3 back)"},
         "blank sides skipped: 0, blank sheets skipped: 1,"},
        {"blank 1\n", {"page 1 (sheet 2 front)", "page 4 (sheet 3 back)"}, "blank sides skipped: 0, blank sheets skipped: 1,"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blank);
        const std::string scenario = "job" + std::to_string(++n) + ".txt";
        writeFile(dir + "/" + scenario, std::string("sheets 3\nprinted 1\nreal_sheets 1\n") + c.blank);
        const ToolRun r = run(dir, KEZVS_SCAN, {"--auto-size", "--skip-blank", "--auto-colour", "--scenario", scenario,
                                                "job" + std::to_string(n)});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << " in:\n" << r.out;
        const std::string summary = c.summary;
        EXPECT_NE(r.out.find(summary.substr(summary.find("blank sides"))), std::string::npos) << r.out;
        std::size_t pages = 0;
        for (std::size_t at = r.out.find("\npage "); at != std::string::npos; at = r.out.find("\npage ", at + 1)) {
            ++pages;
            const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
            EXPECT_EQ(line.substr(line.size() - 11), "; not blank") << line;
        }
        EXPECT_EQ(pages, n == 1 ? 5u : 4u) << r.out;
    }
    // Without --skip-blank the library judges no page: the lines say so.
    const ToolRun r = run(dir, KEZVS_SCAN, {"--scenario", "job1.txt", "--auto-size", "unjudged"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 4 (sheet 2 back)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not blank"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; blank not judged"), std::string::npos) << r.out;
}

// Automatic colour through the Brenik's library on a real sheet: the front
// printed, its only colour a red heading band 7 mm high across the text
// column, the back blank. The detection counts runs of five colour lines
// on the upright page reduced to 75 dpi: the heading makes four. Asked
// without a sensitivity or intensity (page 11h bytes 6 and 7 zero), the
// detector keeps its built-in chroma table and wants eight runs, so the
// front comes black and white; with a sensitivity (the model's own chroma
// table) or the intensity 1, two runs make a colour page and the front
// comes colour, its heading red. The blank back counts none: black and
// white whatever the host asks.
TEST_F(ToolsTest, BreniksAutomaticColourWeighsTheHeadingByTheHostsLevels) {
    writeFile(dir + "/heading.txt", "sheets 1\nprinted 1\nreal_sheets 1\nblank 1 back\n");
    const struct Case {
        std::vector<std::string> levels;
        bool colourFront;
    } cases[] = {
        {{}, false},
        {{"--colour-sensitivity", "4"}, true},
        {{"--colour-intensity", "1"}, true},
        {{"--colour-sensitivity", "7", "--colour-intensity", "4"}, false},  // eight runs with the model's table
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "levels" + std::to_string(++n);
        std::vector<std::string> args{"--scenario", "heading.txt", "--auto-size", "--auto-colour"};
        args.insert(args.end(), c.levels.begin(), c.levels.end());
        args.push_back(out);
        const ToolRun r = run(dir, KEZVS_SCAN, args);
        SCOPED_TRACE(r.out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("2 pages written"), std::string::npos);
        const auto line = [&](const char* head) {
            const std::size_t at = r.out.find(head);
            return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
        };
        const std::string front = line("page 1 (sheet 1 front): "), back = line("page 2 (sheet 1 back): ");
        EXPECT_NE(front.find(c.colourFront ? " colour, " : " black and white, "), std::string::npos) << front;
        EXPECT_NE(back.find(" black and white, "), std::string::npos) << back;
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + out + "/page-002.pbm"));
        if (!c.colourFront) {
            EXPECT_TRUE(std::filesystem::exists(dir + "/" + out + "/page-001.pbm"));
            continue;
        }
        // The colour front carries its heading: a band of red (lighter
        // through the tone curve), the rest of its top third neutral paper
        // and print.
        CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + "/" + out + "/page-001.jpg", page, why)) << why;
        const Kez::tagIMAGEINFO& d = page.info();
        ASSERT_EQ(d.lSpp, 3);
        const auto* px = static_cast<const unsigned char*>(d.lpImage);
        long red = 0;
        for (long y = 0; y < d.lHeight / 3; ++y) {
            const unsigned char* p = px + y * d.lSync + d.lWidth / 2 * 3;
            red += p[0] > std::max(p[1], p[2]) + 80;
        }
        EXPECT_GT(red, 70);   // 7 mm at 300 dpi is 83 lines
        EXPECT_LT(red, 100);
    }
}

// Automatic size with deskew over USB finds both sides of a sheet: the
// contact sensor's front lines come the sensor offset after the back's, and
// the paper information gives the sheet's own length, so the front is not
// taken for a sheet longer than its scan. Every side comes cut to about A4
// and upright; a blank front is skipped and its sheet's back kept.
TEST_F(ToolsTest, BreniksBatchCutsBothSidesUprightAndSkipsABlankFront) {
    writeFile(dir + "/fronts.txt", "sheets 2\nprinted 1\nreal_sheets 1\nblank 2 front\n");
    ToolRun r = run(dir, KEZVS_SCAN, {"--scenario", "fronts.txt", "--auto-size", "--skip-blank", "--raw", "--linear", "cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 0 not written"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(sheet 2 front)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 3 (sheet 2 back)"), std::string::npos) << r.out;
    for (const char* name : {"/cut/page-001.ppm", "/cut/page-002.ppm", "/cut/page-003.ppm"}) {
        CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + name, page, why)) << name << ": " << why;
        const Kez::tagIMAGEINFO& d = page.info();
        EXPECT_NEAR(d.lWidth, 2480, 12) << name;
        EXPECT_NEAR(d.lHeight, 3508, 12) << name;
        // The heading's top edge lies at the same height a quarter and
        // three quarters across (2 degrees over half the page would be 43).
        const auto top = [&](long x) {
            const auto* px = static_cast<const unsigned char*>(d.lpImage);
            for (long y = 8; y < d.lHeight / 3; ++y)
                if (px[y * d.lSync + x * 3 + 1] < 100) return y;
            return -1L;
        };
        const long left = top(d.lWidth / 4), right = top(3 * d.lWidth / 4);
        EXPECT_GT(left, 100) << name;
        EXPECT_LE(std::abs(left - right), 4) << name << ": " << left << " " << right;
    }
}

// USB, 300-dpi colour duplex, three sheets through the Brenik's library:
// a calibration first, then the contact sensor's raw lines, which the
// model collects, shades and cuts to the window. Without the tone curve
// every page matches the simulated sheet it was read from (as the test
// model passes it through) within a level or two, front and back: the
// paper and the backing beside it, tile by tile, each colour. Raw pages
// are written at the window's size, whatever image area the scanner read.
TEST_F(ToolsTest, BreniksUsbPagesMatchTheirSheets) {
    ToolRun r = scanPlain(dir, {"--library", "KezSimVS", "--raw", "--linear", "--sheets", "1", "source"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = scanPlain(dir, {"--raw", "--linear", "--sheets", "3", "usb"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("6 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 0 not written"), std::string::npos) << r.out;
    CImgFile source;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/source/page-001.ppm", source, why)) << why;
    // The sheet's inside on both scans, and the backing above and left of
    // it (the Brenik reads a wider and longer area, so its sheet lies a
    // little further in).
    const std::vector<double> paper = tileMeans(source, 320, 480, 2200, 3100, 64);
    const std::vector<double> backing = tileMeans(source, 0, 0, 224, 320, 32);
    ASSERT_FALSE(paper.empty());
    for (int n = 1; n <= 6; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/usb/page-%03d.ppm", n);
        CImgFile page;
        ASSERT_TRUE(KezTools::readPage(dir + name, page, why)) << name << ": " << why;
        ASSERT_EQ(page.info().lWidth, 2480) << name;
        ASSERT_EQ(page.info().lHeight, 3507) << name;
        ASSERT_EQ(page.info().lSpp, 3) << name;
        const std::vector<double> p = tileMeans(page, 320, 480, 2200, 3100, 64);
        const std::vector<double> b = tileMeans(page, 0, 0, 224, 320, 32);
        double worst = 0;
        for (std::size_t i = 0; i < p.size(); ++i) worst = std::max(worst, std::abs(p[i] - paper[i]));
        for (std::size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::abs(b[i] - backing[i]));
        EXPECT_LE(worst, 2.0) << name;
    }
}

// USB through the Brenik's library at the other resolutions its sensor
// reads, without the tone curve: 600-dpi gray keeps the sheet's levels (the
// backing 170, the paper 235); 200-dpi black and white by error diffusion
// renders them as dots, about as many black as the level is dark (a
// threshold at mid-gray would leave both white).
TEST_F(ToolsTest, BreniksFineGrayAndDitheredPagesKeepTheSheetsLevels) {
    ToolRun r = scanPlain(dir, {"--simplex", "--mode", "gray", "--resolution", "600", "--raw", "--linear", "--sheets", "1", "fine"});
    ASSERT_EQ(r.status, 0) << r.err;
    CImgFile fine;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/fine/page-001.pgm", fine, why)) << why;
    ASSERT_EQ(fine.info().lWidth, 4960);
    ASSERT_EQ(fine.info().lHeight, 7015);
    ASSERT_EQ(fine.info().lSpp, 1);
    for (double v : tileMeans(fine, 0, 0, 384, 576, 64)) EXPECT_NEAR(v, 170.0, 2.0);
    for (double v : tileMeans(fine, 1280, 1920, 3840, 5760, 256)) EXPECT_NEAR(v, 235.0, 2.0);

    r = scanPlain(dir, {"--mode", "dither", "--resolution", "200", "--linear", "--sheets", "1", "dots"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("200 dpi black and white (dithered) duplex"), std::string::npos) << r.out;
    for (const char* name : {"/dots/page-001.pbm", "/dots/page-002.pbm"}) {
        CImgFile page;
        ASSERT_TRUE(KezTools::readPage(dir + name, page, why)) << name << ": " << why;
        const Kez::tagIMAGEINFO& d = page.info();
        ASSERT_EQ(d.lWidth, 1653) << name;
        ASSERT_EQ(d.lHeight, 2338) << name;
        // The share of black pixels (a set bit is white) in a rectangle.
        const auto black = [&](long x0, long y0, long x1, long y1) {
            long set = 0;
            for (long y = y0; y < y1; ++y)
                for (long x = x0; x < x1; ++x)
                    set += (static_cast<const std::uint8_t*>(d.lpImage)[y * d.lSync + x / 8] >> (7 - x % 8)) & 1;
            return 1.0 - static_cast<double>(set) / static_cast<double>((x1 - x0) * (y1 - y0));
        };
        const double backing = black(0, 0, 100, 100), paper = black(600, 800, 900, 1100);
        EXPECT_NEAR(backing, 1.0 - 170.0 / 255, 0.05) << name;
        EXPECT_GT(paper, 0.01) << name;
        EXPECT_LT(paper, 0.12) << name;
    }
}

// A double feed under rapid recovery (the host's default) through the
// Brenik's library: the sheet before it reaches the host whole, its front
// telling of the double feed; the batch ends there and the tool says so.
TEST_F(ToolsTest, BreniksDoubleFeedUnderRapidRecoveryComesWithTheSheetBefore) {
    writeFile(dir + "/double.txt", "printed 0\nreal_sheets 0\nsheets 3\ndouble_feed 2\n");
    ToolRun r = run(dir, KEZVS_SCAN, {"--scenario", "double.txt", "--resolution", "100", "--raw", "fed"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("page 1 (sheet 1 front): 826 x 1169 colour, 2896782 bytes, then a double feed"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("page 2 (sheet 1 back): 826 x 1169"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("double feed"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/fed/page-002.ppm"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/fed/page-003.ppm"));
}
#endif

#if defined(KEZVS_SCAN) && defined(KEZ_TOLVANVS)
// The Pavik's virtual scanner over the simulated Pavik (--model pavik):
// the library takes the later command generation's scan parameters, and
// its pages come from the scanner's own processing: gray JPEG sides of the
// window's size, and 1-bit sides padded to 32 bytes a line, written black
// on white. An option the Pavik does not have, or a model beside a
// scenario, is refused before anything runs.
TEST_F(ToolsTest, BatchToolScansThroughThePaviksVirtualScanner) {
    const ErrorCase cases[] = {
        {KEZVS_SCAN, {"--library", KEZ_TOLVANVS, "--model", "pavik", "--wireless", "out"}, 2, "the pavik has none"},
        {KEZVS_SCAN, {"--model", "pavik", "--scenario", "one.txt", "out"}, 2, "--model and --scenario exclude each other"},
        {KEZVS_SCAN, {"--model", "halvo", "out"}, 2, "--model takes brenik or pavik"},
        {KEZVS_SCAN, {"--model"}, 2, "--model takes"},
    };
    writeFile(dir + "/one.txt", "sheets 1\n");
    for (const ErrorCase& c : cases) {
        const ToolRun r = run(dir, c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/out")) << "refused before the folder is made";
    }

    ToolRun r = scanPlain(dir, {"--library", KEZ_TOLVANVS, "--model", "pavik", "--mode", "gray", "--sheets", "2", "gray"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 4 (sheet 2 back): 2480 x 3507"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ended with no paper"), std::string::npos) << r.out;
    for (const char* page : {"/gray/page-001.jpg", "/gray/page-004.jpg"}) {
        CImgFile img;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + page, img, why)) << page << ": " << why;
        const Kez::tagIMAGEINFO& d = img.info();
        EXPECT_EQ(d.lWidth, 2480) << page;
        EXPECT_EQ(d.lHeight, 3507) << page;
        EXPECT_EQ(d.lSpp, 1) << page;
        const auto* px = static_cast<const unsigned char*>(d.lpImage);
        double sum = 0;
        for (std::size_t i = 0; px != nullptr && i < d.tImageSize; ++i) sum += px[i];
        EXPECT_GT(sum / static_cast<double>(d.tImageSize), 150.0) << page << ": the paper, not black";
    }

    // 1-bit simplex: paper white.
    r = scanPlain(dir, {"--library", KEZ_TOLVANVS, "--model", "pavik", "--mode", "bw", "--simplex", "--sheets", "1", "bw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 1 (sheet 1): 2480 x 3507 black and white, 1122240 bytes"), std::string::npos) << r.out << "320 bytes a line";
    CImgFile bw;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/bw/page-001.pbm", bw, why)) << why;
    ASSERT_EQ(bw.info().lBps, 1);
    EXPECT_EQ(bw.info().lWidth, 2480);
    // The tools' 1-bit pages set a bit for white.
    const auto* bits = static_cast<const unsigned char*>(bw.info().lpImage);
    long white = 0;
    for (long y = 0; y < bw.info().lHeight; ++y)
        for (long x = 0; x < bw.info().lWidth; ++x) white += bits[y * bw.info().lSync + x / 8] >> (7 - x % 8) & 1;
    EXPECT_GT(white, bw.info().lWidth * bw.info().lHeight * 9 / 10) << "white paper";
}

// The main job's Pavik batch: automatic size, blank pages skipped and
// automatic rotation go out as scan-parameter pages. Each side comes cut
// to its sheet by the scanner (the sheet at 80 % of the A4 window, a few
// dummy pixels wider), upright, the blank back dropped; a 1-bit side cut
// so is written at the size the scanner reports in its image area. The
// options the library's command generation cannot send are refused.
// The batch tool as a user meets it again: TolvanVS without --model scans
// the Pavik it is for (another --model is refused, naming the one it
// needs); a second batch into the same folder says what the first left
// there and what became of it; the help names no build folder.
TEST_F(ToolsTest, BatchToolPicksTheLibrarysModelAndSaysWhatItReplaced) {
    ToolRun r = run(dir, KEZVS_SCAN, {"--library", "TolvanVS", "--sheets", "2", "--mode", "gray", "twice"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 pages written"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("earlier"), std::string::npos) << r.err;
    r = run(dir, KEZVS_SCAN, {"--library", "TolvanVS", "--model", "brenik", "--sheets", "1", "twice"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("libTolvanVS.so is the pavik's library: give --model pavik"), std::string::npos) << r.err;
    writeFile(dir + "/pavik-one.txt", "sheets 1\n");
    r = run(dir, KEZVS_SCAN, {"--library", "TolvanVS", "--scenario", "pavik-one.txt", "--mode", "gray", "twice"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: twice holds 4 pages of an earlier run (page-001.jpg, page-002.jpg, page-003.jpg, ...)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("2 pages of an earlier batch replaced, 2 left beside this batch's in twice"), std::string::npos)
        << r.out;
    r = run(dir, KEZVS_SCAN, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(KEZ_TOLVANVS), std::string::npos);
    EXPECT_EQ(r.out.find(std::filesystem::path(KEZ_TOLVANVS).parent_path().parent_path().string() + "/"), std::string::npos)
        << r.out;
}

TEST_F(ToolsTest, PaviksBatchCutsSheetsAndSkipsABlankBack) {
    writeFile(dir + "/pavik.txt", "model pavik\nsheets 2\nprinted 1\nblank 2 back\n");
    ToolRun r = run(dir, KEZVS_SCAN, {"--library", KEZ_TOLVANVS, "--scenario", "pavik.txt", "--mode", "gray", "--auto-size",
                                      "--skip-blank", "--auto-rotation", "cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 pages written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 3 (sheet 2 front)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(sheet 2 back)"), std::string::npos) << r.out;
    for (const char* name : {"/cut/page-001.jpg", "/cut/page-003.jpg"}) {
        CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + name, page, why)) << name << ": " << why;
        const Kez::tagIMAGEINFO& d = page.info();
        EXPECT_NEAR(d.lWidth, 2480 * 8 / 10, 12) << name;
        EXPECT_NEAR(d.lHeight, 3507 * 8 / 10, 4) << name << ": upright, not turned";
        // Cut to the sheet: paper just inside its corners, no backing.
        const auto* px = static_cast<const unsigned char*>(d.lpImage);
        for (const long at : {10 * d.lSync + 10, (d.lHeight - 10) * d.lSync + 10, (d.lHeight - 10) * d.lSync + d.lWidth - 30})
            EXPECT_GT(px[at], 210) << name << " at " << at;
    }

    r = run(dir, KEZVS_SCAN, {"--library", KEZ_TOLVANVS, "--scenario", "pavik.txt", "--mode", "bw", "--simplex", "--auto-size", "bw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("page 1 (sheet 1): 1993 x 2806 black and white"), std::string::npos) << r.out;
    CImgFile bw;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(dir + "/bw/page-001.pbm", bw, why)) << why;
    EXPECT_GT(setShare(bw), 0.75) << "white paper";
    EXPECT_LT(setShare(bw), 0.98) << "with its print";

    const ErrorCase refused[] = {
        {KEZVS_SCAN, {"--library", KEZ_TOLVANVS, "--model", "pavik", "--auto-colour", "a"}, 2, "automatic colour is not sent"},
        {KEZVS_SCAN, {"--library", KEZ_OBLINVS, "--auto-rotation", "b"}, 2, "automatic rotation needs a library of the later"},
    };
    for (const ErrorCase& c : refused) {
        r = run(dir, c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// 1-bit pages with automatic size on a sheet the scanner reports wider than
// it can take, through the transport as a host scans: a sheet 2363 units
// (2 inches) too wide fails its page on either road, one 2362 units too
// wide fails a duplex sheet but passes a simplex page (the whole-page
// check lets 2362 through), 2361 passes both. A failed page reaches the
// host as the sense of its READ, and no page of the sheet is written.
TEST_F(ToolsTest, PaviksJamCheckOnPaperWiderThanTheScanner) {
    struct Case {
        long beyond;  // units the sheet is wider than the scanner
        bool duplex;
        bool passes;
    };
    const Case cases[] = {
        {2361, false, true}, {2361, true, true}, {2362, false, true},
        {2362, true, false}, {2363, false, false}, {2363, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.beyond) + (c.duplex ? " duplex" : " simplex"));
        writeFile(dir + "/wide.txt", "model pavik\nsheets 1\nprinted 1\njam_width 1 " + std::to_string(c.beyond) + "\n");
        std::filesystem::remove_all(dir + "/wide");
        const ToolRun r = run(dir, KEZVS_SCAN, {"--library", KEZ_TOLVANVS, "--scenario", "wide.txt", "--mode", "bw",
                                                c.duplex ? "--duplex" : "--simplex", "--auto-size", "wide"});
        if (c.passes) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.duplex ? "2 pages written" : "1 page written"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("0 pages scanned, 0 pages written, then the batch failed"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("READ was refused: "), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir + "/wide/page-001.pbm"));
        }
    }
}
#endif

#if defined(KEZVS_SCAN) && defined(KEZ_TOLVANVS)
// The default sheets carry text the recognition engine reads: the seventh
// sheet, fed head last, comes upside down without automatic rotation and
// upright with it (its heading, the darkest rows, in the top half).
TEST_F(ToolsTest, AutomaticRotationTurnsAHeadLastSheetUpright) {
    const auto darkestRowInTopHalf = [](const std::string& path) {
        CImgFile img;
        std::string why;
        EXPECT_TRUE(KezTools::readPage(path, img, why)) << why;
        const Kez::tagIMAGEINFO& d = img.info();
        long darkest = -1, least = 1L << 30;
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            long sum = 0;
            for (std::int64_t x = d.lWidth / 4; x < d.lWidth * 3 / 4; ++x)
                sum += static_cast<const std::uint8_t*>(d.lpImage)[y * d.lSync + x];
            if (sum < least) least = sum, darkest = static_cast<long>(y);
        }
        return darkest < d.lHeight / 2;
    };
    for (const bool rotate : {false, true}) {
        std::vector<std::string> args{"--library", KEZ_TOLVANVS, "--model", "pavik", "--sheets", "7", "--simplex",
                                      "--mode", "gray", "--auto-size"};
        if (rotate) args.push_back("--auto-rotation");
        args.push_back(rotate ? "upright" : "asfed");
        const ToolRun r = run(dir, KEZVS_SCAN, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string folder = dir + (rotate ? "/upright" : "/asfed");
        EXPECT_TRUE(darkestRowInTopHalf(folder + "/page-001.jpg"));
        EXPECT_EQ(darkestRowInTopHalf(folder + "/page-007.jpg"), rotate) << (rotate ? "turned upright" : "as fed");
    }
}

// The Brenik's and the Pavik's libraries, each with the model it is for.
struct LibraryCase {
    const char* name;
    std::vector<std::string> library;
};
const LibraryCase kBothLibraries[] = {
    {"brenik", {"--library", KEZ_OBLINVS}},
    {"pavik", {"--library", KEZ_TOLVANVS, "--model", "pavik"}},
};

// A black-and-white batch with JPEG asked (no --raw): a JPEG holds no 1-bit
// page, so each library answers its window uncompressed (the tool says so)
// and sends every side raw, whole at 1 bit, the same bytes as with --raw.
TEST_F(ToolsTest, BlackAndWhiteWithJpegAskedComesRawAndTheWindowSaysSo) {
    for (const LibraryCase& c : kBothLibraries) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = std::string(c.name) + "-jpeg", raw = std::string(c.name) + "-raw";
        std::vector<std::string> args = c.library;
        args.insert(args.end(), {"--mode", "bw", "--resolution", "100", "--sheets", "1"});
        std::vector<std::string> jpegArgs = args, rawArgs = args;
        jpegArgs.push_back(jpeg);
        rawArgs.insert(rawArgs.end(), {"--raw", raw});
        const ToolRun r = run(dir, KEZVS_SCAN, jpegArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("black and white duplex, JPEG asked\nthe library answers its window uncompressed: raw pages\n"),
                  std::string::npos)
            << r.out;
        const ToolRun plain = run(dir, KEZVS_SCAN, rawArgs);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out.find("answers its window"), std::string::npos) << "nothing asked, nothing said";
        for (const char* page : {"/page-001", "/page-002"}) {
            SCOPED_TRACE(page);
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + jpeg + page + ".jpg"));
            CImgFile bw;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(dir + "/" + jpeg + page + ".pbm", bw, why)) << why;
            EXPECT_EQ(bw.info().lBps, 1);
            EXPECT_EQ(bw.info().lWidth, 826);
            EXPECT_EQ(bw.info().lHeight, 1169);
            EXPECT_EQ(readBytes(dir + "/" + jpeg + page + ".pbm"), readBytes(dir + "/" + raw + page + ".pbm"));
        }
    }
}

// With no scenario a user's batch is of varied printed sheets: every page
// differs from every other, a blank back is the only page automatic size
// and blank skipping leave out, and a cut back carries no backing along any
// edge (no edge row or column darker than the paper by more than 40).
TEST_F(ToolsTest, BatchToolWithNoScenarioScansVariedPrintedSheets) {
    for (const LibraryCase& c : kBothLibraries) {
        SCOPED_TRACE(c.name);
        const std::string whole = std::string(c.name) + "-whole", cut = std::string(c.name) + "-cut";
        std::vector<std::string> args = c.library;
        args.insert(args.end(), {"--mode", "gray", "--resolution", "100", "--sheets", "4"});
        std::vector<std::string> wholeArgs = args, cutArgs = args;
        wholeArgs.push_back(whole);
        cutArgs.insert(cutArgs.end(), {"--auto-size", "--skip-blank", cut});
        ToolRun r = run(dir, KEZVS_SCAN, wholeArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.out.find("8 pages written"), std::string::npos) << r.out;
        // Printed pages all differ (a blank back may come as white as
        // another once the tone curve has whitened paper and backing).
        std::vector<std::string> pages;
        std::size_t largest = 0;
        for (int i = 1; i <= 8; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/page-%03d.jpg", i);
            pages.push_back(readBytes(dir + "/" + whole + name));
            largest = std::max(largest, pages.back().size());
        }
        for (std::size_t i = 0; i < pages.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_TRUE(pages[i].size() <= largest / 3 || pages[i] != pages[j]) << "pages " << j + 1 << " and " << i + 1;
        EXPECT_EQ(run(dir, KEZVS_SCAN, wholeArgs).status, 0);
        EXPECT_EQ(readBytes(dir + "/" + whole + "/page-003.jpg"), pages[2]) << "a run repeats";

        r = run(dir, KEZVS_SCAN, cutArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        long written = 0;
        for (int i = 1; i <= 8; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/page-%03d.jpg", i);
            written += std::filesystem::exists(dir + "/" + cut + name);
        }
        EXPECT_GE(written, 5) << r.out;
        EXPECT_LT(written, 8) << "some backs are blank: " << r.out;
        // Every side is cut to the sheet, clean at every edge; both sides of
        // a sheet alike.
        std::map<char, std::vector<long>> sizes;  // by sheet: each side's width and height
        for (long page = 1; page <= written; ++page) {
            const std::string line = "page " + std::to_string(page) + " (sheet ";
            const std::size_t at = r.out.find(line);
            ASSERT_NE(at, std::string::npos) << r.out;
            char name[32];
            std::snprintf(name, sizeof name, "/page-%03ld.jpg", page);
            CImgFile img;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(dir + "/" + cut + name, img, why)) << why;
            const Kez::tagIMAGEINFO& d = img.info();
            const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
            const auto at_ = [&](std::int64_t x, std::int64_t y) { return px[y * d.lSync + x]; };
            const auto rowMean = [&](std::int64_t y) {
                long sum = 0;
                for (std::int64_t x = 0; x < d.lWidth; ++x) sum += at_(x, y);
                return sum / d.lWidth;
            };
            const auto columnMean = [&](std::int64_t x) {
                long sum = 0;
                for (std::int64_t y = 0; y < d.lHeight; ++y) sum += at_(x, y);
                return sum / d.lHeight;
            };
            long paper = 0;  // the paper's level: the lightest of the first rows
            for (std::int64_t y = 1; y < 20; ++y) paper = std::max(paper, rowMean(y));
            // The scanner's dummy pixels stay at the Pavik's right edge.
            const std::int64_t right = d.lWidth - 1 - (std::string(c.name) == "pavik" ? 8 : 0);
            for (std::int64_t y : {std::int64_t{0}, d.lHeight - 1}) EXPECT_GT(rowMean(y), paper - 40) << name << " row " << y;
            for (std::int64_t x : {std::int64_t{0}, right}) EXPECT_GT(columnMean(x), paper - 40) << name << " column " << x;
            std::vector<long>& sheet = sizes[r.out[at + line.size()]];
            sheet.push_back(static_cast<long>(d.lWidth));
            sheet.push_back(static_cast<long>(d.lHeight));
        }
        for (const auto& [sheet, both] : sizes) {
            if (both.size() != 4) continue;
            EXPECT_NEAR(both[0], both[2], 2) << "sheet " << sheet;
            EXPECT_NEAR(both[1], both[3], 2) << "sheet " << sheet;
        }
    }
}
#endif

#ifdef KEZVS_SCAN
// Every page of a batch arrives whole, at the size the window asks (A4:
// 9921 x 14031 units of 1/1200 inch, converted as the command set does,
// truncated), whatever the resolution, raw or JPEG, one side or two; the
// summary counts the files written. One test a case.
struct BatchCase {
    int dpi;
    const char* mode;
    bool raw, duplex;
};

// "dpi300_colour_raw_duplex": the case's name in the test log.
std::string batchCaseName(const ::testing::TestParamInfo<BatchCase>& info) {
    const BatchCase& c = info.param;
    return "dpi" + std::to_string(c.dpi) + "_" + c.mode + (c.raw ? "_raw" : "_jpeg") + (c.duplex ? "_duplex" : "_simplex");
}

class BatchToolPages : public ToolsTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchToolPages, ArriveWholeAtTheWindowsSize) {
    const BatchCase& c = GetParam();
    std::vector<std::string> args{"--library", "KezSimVS", "--sheets", "1", c.duplex ? "--duplex" : "--simplex", "--mode", c.mode,
                                  "--resolution", std::to_string(c.dpi)};
    if (c.raw) args.push_back("--raw");
    args.push_back("batch");
    const ToolRun r = scanPlain(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const long pages = c.duplex ? 2 : 1;
    EXPECT_NE(r.out.find(c.duplex ? "2 pages written" : "1 page written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 0 not written"), std::string::npos) << r.out;
    // Black-and-white pages are never JPEG.
    const bool bw = std::string(c.mode) == "bw";
    const char* ext = bw ? ".pbm" : !c.raw ? ".jpg" : std::string(c.mode) == "colour" ? ".ppm" : ".pgm";
    CImgFile img[2];
    for (long p = 1; p <= pages; ++p) {
        CImgFile& page = img[p - 1];
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + "/batch/page-00" + std::to_string(p) + ext, page, why)) << why;
        EXPECT_EQ(page.info().lWidth, 9921L * c.dpi / 1200) << p;
        EXPECT_EQ(page.info().lHeight, 14031L * c.dpi / 1200) << p;
        if (bw) {
            // 1 bit deep, white paper (a set bit is white) with the dark
            // shadow bands at the sheet's edges.
            EXPECT_EQ(page.info().lBps, 1) << p;
            EXPECT_GT(setShare(page), 0.9) << p;
            EXPECT_LT(setShare(page), 1.0) << p;
        }
    }
    // The simulator draws both sides alike: a raw back cut from the mixed
    // lines at the wrong place (a 1-bit side ends within a byte) differs.
    if (c.duplex && (c.raw || bw)) {
        const Kez::tagIMAGEINFO &front = img[0].info(), &back = img[1].info();
        ASSERT_EQ(front.lSync, back.lSync);
        ASSERT_EQ(front.lHeight, back.lHeight);
        EXPECT_EQ(std::memcmp(front.lpImage, back.lpImage, static_cast<std::size_t>(front.lSync * front.lHeight)), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/batch/page-00" + std::to_string(pages + 1) + ext));
}

INSTANTIATE_TEST_SUITE_P(
    ResolutionsAndModes, BatchToolPages,
    ::testing::Values(BatchCase{150, "colour", false, true}, BatchCase{200, "gray", true, false},
                      BatchCase{300, "colour", true, false}, BatchCase{301, "gray", true, false},
                      BatchCase{301, "colour", false, false}, BatchCase{350, "colour", true, false},
                      BatchCase{350, "colour", false, true}, BatchCase{400, "colour", true, false},
                      BatchCase{500, "gray", true, false}, BatchCase{500, "colour", true, false},
                      BatchCase{550, "gray", true, true}, BatchCase{550, "colour", false, false},
                      BatchCase{600, "gray", true, false}, BatchCase{600, "colour", false, false},
                      BatchCase{600, "colour", true, true}, BatchCase{150, "bw", true, false},
                      BatchCase{200, "bw", true, true}, BatchCase{300, "bw", true, false},
                      BatchCase{301, "bw", true, true}, BatchCase{350, "bw", false, false},
                      BatchCase{400, "bw", true, true}, BatchCase{500, "bw", true, false},
                      BatchCase{500, "bw", true, true}, BatchCase{550, "bw", true, false},
                      BatchCase{600, "bw", true, false}, BatchCase{600, "bw", true, true}),
    batchCaseName);

// The host's raster of a raw page: the window's width when the bytes are
// whole lines of it, else the image area's (which may come out a pixel
// short of the scanner's); the depth from the bytes, the line count within
// one (1 % for a page turned upright) of the area's length or of the
// window's (a page cut from a larger scan); none when the bytes fit
// nothing.
TEST(HostRaster, TakesThePixelsAsTheScannerMadeThem) {
    struct Case {
        std::size_t bytes;
        long dpi, window, areaWidth, areaLength;
        bool found;
        long width, lines;
        int bps, spp;
    };
    const Case cases[] = {
        // 500 dpi gray A4: 4133 x 5846 pixels, the area 9919 x 14030 units
        // (4132 x 5845 converted back).
        {4133UL * 5846, 500, 9921, 9919, 14030, true, 4133, 5846, 8, 1},
        {3UL * 4133 * 5846, 500, 9921, 9919, 14030, true, 4133, 5846, 8, 3},
        {517UL * 5846, 500, 9921, 9919, 14030, true, 4133, 5846, 1, 1},
        // A window wider than the page the model kept: the area's width,
        // one pixel more than its truncation.
        {1000UL * 800, 300, 9921, 3997, 3200, true, 1000, 800, 8, 1},
        // The length not known yet: any count of lines.
        {826UL * 50, 100, 9921, 9912, -1, true, 826, 50, 8, 1},
        // The window's A4 page cut from the scanner's whole sensor width
        // and longest sheet (the area 2592 x 4200 pixels at 300 dpi).
        {3UL * 2480 * 3507, 300, 9921, 10368, 16800, true, 2480, 3507, 8, 3},
        // A page turned upright: a few lines more than the sheet's
        // rectangle (2477 x 3594 pixels).
        {3UL * 2477 * 3599, 300, 9921, 9904, 14376, true, 2477, 3599, 8, 3},
        // Pages cut by their corners a few pixels wider than the rectangle
        // inside them, in colour and (padded to a byte) black and white.
        {3UL * 2476 * 3507, 300, 9921, 9892, 14020, true, 2476, 3507, 8, 3},
        {311UL * 3508, 300, 9921, 9916, 14028, true, 2481, 3508, 1, 1},
        // Lines far from the area's and the window's length, and bytes of
        // no whole line.
        {4133UL * 3000, 500, 9921, 9919, 14030, false, 0, 0, 0, 0},
        {4133UL * 5846 + 5, 500, 9921, 9919, 14030, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KezHost::Page page;
        EXPECT_EQ(KezHost::rawRaster(c.bytes, c.dpi, 1200, c.window, 14031, c.areaWidth, c.areaLength, page), c.found)
            << c.bytes;
        if (!c.found) continue;
        EXPECT_EQ(page.width, c.width) << c.bytes;
        EXPECT_EQ(page.lines, c.lines) << c.bytes;
        EXPECT_EQ(page.bps, c.bps) << c.bytes;
        EXPECT_EQ(page.spp, c.spp) << c.bytes;
    }
    // The later generation's 1-bit lines, padded to 32 bytes: 300 dpi A4
    // is 2480 pixels in 320 bytes a line.
    KezHost::Page padded;
    ASSERT_TRUE(KezHost::rawRaster(320UL * 3507, 300, 1200, 9921, 14031, 9920, 14028, padded));
    EXPECT_EQ(padded.width, 2480);
    EXPECT_EQ(padded.lines, 3507);
    EXPECT_EQ(padded.bps, 1);
    EXPECT_EQ(padded.sync, 320);
}
#endif
