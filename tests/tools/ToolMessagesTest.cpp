// What the tools tell a user in words: the earlier files a run replaced and
// left in its folder, the resolution taken for a file that stores none, the
// counts in their right number, and help texts that hold no build folder and
// end with examples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempRoots.h"
#include "support/ToolRun.h"

namespace {

using KezTest::ToolRun;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A binary PNM of `w` x `h` whose samples run in a pattern.
std::string patternPnm(const char* kind, int w, int h, int samples) {
    std::string s = std::string(kind) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h * samples; ++i) s += static_cast<char>(40 + (i * 7) % 180);
    return s;
}

class ToolMessages : public ::testing::Test {
protected:
    KezTest::TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "work");
    }
};

}  // namespace

// halvo-filter one-sided into a folder where --make-sheet wrote: the front
// is replaced, the old back and sheet are left, and both are said.
TEST_F(ToolMessages, HalvoFilterSaysWhatItReplacedAndLeft) {
    std::ofstream(dir + "/front.ppm", std::ios::binary) << patternPnm("P6", 40, 30, 3);
    std::ofstream(dir + "/back.pgm", std::ios::binary) << patternPnm("P5", 40, 30, 1);
    const ToolRun made = KezTest::runTool(dir, HALVO_FILTER, {"--make-sheet", "front.ppm", "back.pgm", "out"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(holds(made.err, "earlier")) << made.err;
    const ToolRun again = KezTest::runTool(dir, HALVO_FILTER, {"front.ppm", "out"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(holds(again.err, "out holds 3 pages of an earlier run (back.bmp, front.bmp, sheet.jpg)")) << again.err;
    EXPECT_TRUE(holds(again.out, "1 page of an earlier batch replaced, 2 left beside this batch's in out")) << again.out;
}

// A PGM stores no resolution: a sheet drawn at 150 dpi is read as 300 with
// a note, and found at its own with --dpi.
TEST_F(ToolMessages, PatchSaysWhichResolutionItTakes) {
    ASSERT_EQ(KezTest::runTool(dir, KEZ_PATCH, {"--draw", "3", "--dpi", "150", "patch.pgm"}).status, 0);
    const ToolRun taken = KezTest::runTool(dir, KEZ_PATCH, {"patch.pgm"});
    EXPECT_TRUE(holds(taken.err, "patch.pgm: no resolution stored: taken as 300 dpi (--dpi sets it)")) << taken.err;
    const ToolRun given = KezTest::runTool(dir, KEZ_PATCH, {"--dpi", "150", "patch.pgm"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_FALSE(holds(given.err, "no resolution stored")) << given.err;
    EXPECT_TRUE(holds(given.out, "150 x 150 dpi")) << given.out;
    EXPECT_TRUE(holds(given.out, "code 3")) << given.out;
}

// Counts in their right number: a 1-bit page is "1 bit x 1 sample".
TEST_F(ToolMessages, CountsTakeTheirNumber) {
    std::ofstream(dir + "/one.pbm", std::ios::binary) << "P4\n8 2\n" << std::string(2, '\x0F');
    const ToolRun r = KezTest::runTool(dir, KEZ_CONVERT, {"one.pbm", "two.pbm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "two.pbm: 8 x 2, 1 bit x 1 sample\n")) << r.out;
}

// Every tool's help: no path of the build folder it was built in, one name
// for the scenario variable, and one or two example commands at its end.
TEST_F(ToolMessages, HelpTextsHoldNoBuildFolderAndEndWithExamples) {
    const std::string buildTree = std::filesystem::path(KEZ_CONVERT).parent_path().parent_path().string();
    std::vector<std::string> tools = {KEZ_CONVERT, KEZ_DEMO, KEZ_STAGES, KEZ_DESKEW, KEZ_PATCH, HALVO_FILTER, HALVO_PROBE,
                                      TWAIN_HOST};
#ifdef KEZVS_SCAN
    tools.push_back(KEZVS_SCAN);
#endif
#ifdef HALVO_WINDOW
    tools.push_back(HALVO_WINDOW);
#endif
    for (const std::string& tool : tools) {
        const ToolRun r = KezTest::runTool(dir, tool, {"--help"});
        const std::string name = std::filesystem::path(tool).filename().string();
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_FALSE(holds(r.out, buildTree)) << name << ":\n" << r.out;
        EXPECT_FALSE(holds(r.out, "KEZ_HALVO_SCENARIO")) << name;
        const std::size_t examples = r.out.rfind("\nExamples:\n");
        ASSERT_NE(examples, std::string::npos) << name << ":\n" << r.out;
        std::size_t commands = 0;
        for (std::size_t at = examples + 11; at < r.out.size(); at = r.out.find('\n', at) + 1) {
            EXPECT_EQ(r.out.compare(at, 2, "  "), 0) << name << ": " << r.out.substr(at);
            EXPECT_TRUE(holds(r.out.substr(at, r.out.find('\n', at) - at), name)) << name;
            ++commands;
        }
        EXPECT_GE(commands, 1u) << name;
        EXPECT_LE(commands, 2u) << name;
    }
}

// A scenario file the environment names but that is not there: said in
// words before the scanner bundle is loaded, not as a bundle it cannot use.
TEST_F(ToolMessages, HalvoProbeNamesAMissingScenario) {
    ::setenv("KEZ_SIM_SCENARIO", "nowhere", 1);
    const ToolRun r = KezTest::runTool(dir, HALVO_PROBE, {});
    ::unsetenv("KEZ_SIM_SCENARIO");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(holds(r.err, "halvo-probe: cannot read the scenario file nowhere that KEZ_SIM_SCENARIO names: "
                             "No such file or directory\n"))
        << r.err;
    EXPECT_FALSE(holds(r.err, "no usable")) << r.err;
}

// The window tools say what stands in their way before they start: the
// host tool, asked for the source's window with no display to show it on,
// says so and makes no output folder (it once made OUT and left it empty);
// halvo-window names a page that is missing or a folder as such (it once
// called both "not a page this tool reads"), a page claiming a size beyond
// any page in the other tools' words whatever its format (a PNM's and a
// BMP's claim were once "not a page this tool reads", a PNG's not), and
// its gamma palette is one of the advanced view's, as the other palettes
// are, which no setup sequence shows.
TEST_F(ToolMessages, WindowToolsSayWhatStandsInTheirWay) {
    const char* const display = std::getenv("DISPLAY");
    const char* const wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string keptDisplay = display ? display : "", keptWayland = wayland ? wayland : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const char* window : {"--show-ui", "--setup-only"}) {
        SCOPED_TRACE(window);
        const ToolRun r = KezTest::runTool(dir, TWAIN_HOST, {"--scan", "window-pages", window});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(holds(r.err, "twain-host: the source cannot show its window: no display can be reached "
                                 "(DISPLAY is not set)\n"))
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/window-pages")) << "no folder without a window to fill it";
    }
#ifdef HALVO_WINDOW
    std::filesystem::create_directory(dir + "/pages");
    std::ofstream(dir + "/huge.pgm", std::ios::binary) << "P5\n100000 100000\n255\n";
    std::ofstream(dir + "/huge.pbm", std::ios::binary) << "P4\n# a comment\n100000 100000\n";
    // A top-down BMP: its height is negative.
    std::string bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
    const std::uint32_t side = 100000, up = static_cast<std::uint32_t>(-100000);
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = static_cast<char>(side >> (8 * i));
        bmp[22 + i] = static_cast<char>(up >> (8 * i));
    }
    std::ofstream(dir + "/huge.bmp", std::ios::binary) << bmp;
    const char* const beyond = ": its size 100000 x 100000 is beyond any page (at most 72000 pixels a side";
    const std::string hugePgm = std::string("halvo-window: cannot read huge.pgm") + beyond;
    const std::string hugePbm = std::string("halvo-window: cannot read huge.pbm") + beyond;
    const std::string hugeBmp = std::string("halvo-window: cannot read huge.bmp") + beyond;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"--page", "missing.png", "--screenshot", "shot.png"}, 1, "halvo-window: cannot read missing.png: no such file\n"},
        {{"--page", "pages", "--screenshot", "shot.png"}, 1,
         "halvo-window: cannot read pages: it is a directory, not an image file\n"},
        {{"--page", "huge.pgm", "--screenshot", "shot.png"}, 1, hugePgm.c_str()},
        {{"--page", "huge.pbm", "--screenshot", "shot.png"}, 1, hugePbm.c_str()},
        {{"--page", "huge.bmp", "--screenshot", "shot.png"}, 1, hugeBmp.c_str()},
        {{"--palette", "gamma", "--setup", "--screenshot", "shot.png"}, 2,
         "halvo-window: --palette and --panel double-feed|maintenance show the advanced mode, not the setup sequence\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const ToolRun r = KezTest::runTool(dir, HALVO_WINDOW, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(holds(r.err, c.said)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/shot.png"));
    }
#endif
    if (display) ::setenv("DISPLAY", keptDisplay.c_str(), 1);
    if (wayland) ::setenv("WAYLAND_DISPLAY", keptWayland.c_str(), 1);
}
