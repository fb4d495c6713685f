// The patch tool as a user drives it: drawn sheets in every direction and
// format, printed pages without a code, and bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScanSim/PatchSheet.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

using KezTest::TempRoots;

namespace {

using KezTest::ToolRun;

// Runs the patch tool on `args` with `dir` handed to runTool as its folder. The tests here pass
// bare names such as one.pgm, so a sheet drawn by one call is found by the next.
ToolRun patchTool(const std::string& dir, const std::vector<std::string>& args) {
    return KezTest::runTool(dir, KEZ_PATCH, args);
}

// Searches standard output only, so messages in `err` need their own check. The match is exact,
// down to the spaces that pad an angle to three places.
bool says(const ToolRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

class PatchToolTest : public ::testing::Test {
protected:
    TempRoots roots;
    std::string dir;
    // The folder must exist before a test body runs, as some tests write into it with ofstream,
    // which makes no folders.
    void SetUp() override {
        dir = roots.tmp() + "work";
        std::filesystem::create_directories(dir);
    }
};

}  // namespace

TEST_F(PatchToolTest, DrawnSheetsReadInEveryDirection) {
    // Drawn with a turn of 90, the code is expected at angle 90. At 270 the same bars are met from
    // their other end, where code 1 reads as code 6.
    const ToolRun drawn = patchTool(dir, {"--draw", "1", "--turn", "90", "--printed", "one.pgm"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const ToolRun r = patchTool(dir, {"one.pgm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r, "angle   0: no code")) << r.out;
    EXPECT_TRUE(says(r, "angle  90: code 1")) << r.out;
    EXPECT_TRUE(says(r, "angle 270: code 6")) << r.out;
    // One patch read from both ends: which code the sheet carries follows
    // from the way it lies.
    EXPECT_TRUE(says(r, "the sheet carries code 1 if its top edge lies at the right of the image, code 6 if at the left"))
        << r.out;
    ASSERT_EQ(patchTool(dir, {"--draw", "2", "two.pgm"}).status, 0);
    EXPECT_TRUE(says(patchTool(dir, {"two.pgm"}), "the sheet carries code 2 (its bars read the same from either end)"));

    ASSERT_EQ(patchTool(dir, {"--draw", "4", "--colour", "--dpi", "200", "four.ppm"}).status, 0);
    // A PNM carries no resolution: the sheet's is given.
    const ToolRun one = patchTool(dir, {"--angle", "180", "--dpi", "200", "four.ppm"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(says(one, "200 x 200 dpi")) << one.out;
    EXPECT_TRUE(says(one, "angle 180: code 4")) << one.out;
    // The three spaces matter: they match the padded label of angle 0, so the "angle 180" line
    // cannot trip this check.
    EXPECT_FALSE(says(one, "angle   0")) << "one direction only";
}

TEST_F(PatchToolTest, BlackOnWhiteBitPageIsSearchedAsItShows) {
    // A PBM (1 = black) of a code-5 sheet: the tools hold 1-bit pages with
    // a set bit for white, so the tool must invert before searching.
    KezSim::PatchSheetSpec spec;
    spec.code = 5;
    const KezSim::SyntheticPage sheet = KezSim::makePatchSheet(spec);
    // Bytes in a packed row, rounded up: a width of 850 gives 857 / 8 = 107 bytes, with 6 unused
    // bits at the end.
    const long sync = (sheet.width + 7) / 8;
    std::string pbm = "P4\n" + std::to_string(sheet.width) + " " + std::to_string(sheet.height) + "\n";
    // All zero bits make a white PBM page, so the loop below sets only the dark pixels.
    std::string bits(static_cast<std::size_t>(sync * sheet.height), '\0');
    // The leftmost pixel is the highest bit: x = 10 goes to byte 1, mask 0x80 >> 2 = 0x20. Source
    // rows step by sheet.sync, packed rows by the local `sync`.
    for (long y = 0; y < sheet.height; ++y)
        for (long x = 0; x < sheet.width; ++x)
            if (sheet.pixels[y * sheet.sync + x] < 128) bits[y * sync + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(dir + "/five.pbm", std::ios::binary) << pbm << bits;
    const ToolRun r = patchTool(dir, {"--angle", "0", "five.pbm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r, "angle   0: code 5")) << r.out;
}

// Status 1 means the page was read and held no code, as against 2 for bad input.
TEST_F(PatchToolTest, PrintedPagesWithoutACodeExitOne) {
    ASSERT_EQ(patchTool(dir, {"--draw", "0", "--printed", "text.pgm"}).status, 0);
    ToolRun r = patchTool(dir, {"text.pgm"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(says(r, "angle 270: no code")) << r.out;

    const std::string real = KezTest::realPagesDir();
    // The skip leaves the test here, so it comes after the drawn sheet, which needs no shared
    // pages.
    if (real.empty()) GTEST_SKIP() << "the shared real pages are not there";
    for (const char* page : {"feyn.pbm", "lucasta.047.jpg"}) {
        r = patchTool(dir, {real + "/" + page});
        EXPECT_EQ(r.status, 1) << page << ": " << r.out << r.err;
    }
}

TEST_F(PatchToolTest, BadInputGetsAClearMessage) {
    // This file exists but holds plain text, which sets "not an image" apart from "no such file"
    // in the table.
    std::ofstream(dir + "/text.pgm") << "hello, no image here\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // No a.pgm or b.pgm is ever made, so rows naming them also check that the command line is
    // refused before the page is looked for.
    const Case cases[] = {
        {{}, 2, "give one page"},
        {{"a.pgm", "b.pgm"}, 2, "give one page"},
        {{"--angle", "45", "a.pgm"}, 2, "--angle takes"},
        {{"--dpi", "20", "a.pgm"}, 2, "--dpi takes"},
        {{"--frobnicate", "a.pgm"}, 2, "unknown option"},
        {{"--draw", "7", "x.pgm"}, 2, "--draw takes"},
        {{"--draw", "2", "x.gif"}, 2, "OUT must end in"},
        {{"--draw", "2", "--dpi", "1200", "x.pgm"}, 2, "from 100 to 600"},
        {{"--draw", "2", "--angle", "90", "x.pgm"}, 2, "--turn turns a drawn sheet"},
        {{"--turn", "90", "a.pgm"}, 2, "are for --draw"},
        {{"missing.pgm"}, 2, "no such file"},
        {{"text.pgm"}, 2, "not an image"},
        {{"--draw", "2", "nowhere/x.pgm"}, 2, "cannot write"},
    };
    for (const Case& c : cases) {
        const ToolRun r = patchTool(dir, c.args);
        // Rebuilds the command, such as "morvi-patch --dpi 20 a.pgm", so that a failure names its
        // row.
        std::string what = "morvi-patch";
        for (const auto& a : c.args) what += " " + a;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    }
    const ToolRun help = patchTool(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // With position 0, rfind can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u);
    EXPECT_TRUE(help.err.empty());
}
