// The tools' exit codes by one convention per kind: those that make pages
// or scan exit 0 done, 1 the job failed (input, output, scanner), 2 the
// command line was wrong, and a run refused with 2 makes no output folder;
// the search and comparison tools keep grep's and diff's (0 found or the
// same, 1 none or different, 2 trouble). A scenario the batch tool or the
// probe cannot use is told with the user's file and line before the
// scanner starts; the batch tool takes the environment's scenario when its
// command line says nothing of the feeder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempRoots.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

bool saysIt(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `command` run by the shell in `dir`, its output and errors kept.
KezTest::ToolRun runShell(const std::string& dir, const std::string& command) {
    const int raw = std::system(("cd '" + dir + "' && " + command + " >out.txt 2>err.txt").c_str());
    KezTest::ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = KezTest::TempRoots::readFile(dir + "/out.txt");
    r.err = KezTest::TempRoots::readFile(dir + "/err.txt");
    return r;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class ExitCodes : public ::testing::Test {
protected:
    KezTest::TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "codes");
        std::string page = "P5\n64 48\n255\n";
        for (int i = 0; i < 64 * 48; ++i) page += static_cast<char>(60 + i % 190);
        std::ofstream(dir + "/page.pgm", std::ios::binary) << page;
    }
};

}  // namespace

// A full disk is each tool's 1 in WholeOutput's table.
TEST_F(ExitCodes, OneConventionPerKindOfTool) {
    struct Case {
        const char* what;
        std::string command;
        int status;
        const char* folder;  // a folder that must not be made, or null
    };
    const Case cases[] = {
        // The tools that make pages.
        {"kez-convert missing", quoted(KEZ_CONVERT) + " nowhere.pgm x.pgm", 1, nullptr},
        {"kez-convert bad option", quoted(KEZ_CONVERT) + " --bogus page.pgm x.pgm", 2, nullptr},
        {"morvi-deskew missing", quoted(KEZ_DESKEW) + " nowhere.pgm x.pgm", 1, nullptr},
        {"morvi-deskew bad option", quoted(KEZ_DESKEW) + " --mode sideways page.pgm x.pgm", 2, nullptr},
        {"morvi-demo missing", quoted(KEZ_DEMO) + " --page nowhere.pgm demo-missing", 1, nullptr},
        {"morvi-demo bad option", quoted(KEZ_DEMO) + " --band 0 demo-refused", 2, "demo-refused"},
        {"halvo-filter missing", quoted(HALVO_FILTER) + " nowhere.pgm out", 1, nullptr},
        {"halvo-filter bad option", quoted(HALVO_FILTER) + " --rotate 45 page.pgm out", 2, nullptr},
        {"twain-host bad option", quoted(TWAIN_HOST) + " --scan host-refused --mode sepia", 2, "host-refused"},
        {"halvo-probe bad option", quoted(HALVO_PROBE) + " --usb nothing", 2, nullptr},
#ifdef KEZVS_SCAN
        {"kezvs-scan bad option", quoted(KEZVS_SCAN) + " --resolution 5 scan-refused", 2, "scan-refused"},
        {"kezvs-scan model against library", quoted(KEZVS_SCAN) + " --model pavik scan-model", 2, "scan-model"},
#endif
        // The search and comparison tools: grep's and diff's convention.
        {"morvi-patch found", quoted(KEZ_PATCH) + " --draw 3 --dpi 100 patch.pgm && " + quoted(KEZ_PATCH) +
                                  " --dpi 100 patch.pgm", 0, nullptr},
        {"morvi-patch none", quoted(KEZ_PATCH) + " page.pgm", 1, nullptr},
        {"morvi-patch missing", quoted(KEZ_PATCH) + " nowhere.pgm", 2, nullptr},
        {"morvi-patch bad option", quoted(KEZ_PATCH) + " --angle 45 page.pgm", 2, nullptr},
        {"morvi-stages same", quoted(KEZ_STAGES) + " --band 1000", 0, nullptr},
        {"morvi-stages bad option", quoted(KEZ_STAGES) + " --band 0", 2, nullptr},
    };
    for (const Case& c : cases) {
        const KezTest::ToolRun r = runShell(dir, c.command);
        EXPECT_EQ(r.status, c.status) << c.what << ":\n" << r.out << r.err;
        if (c.folder != nullptr) {
            EXPECT_FALSE(fs::exists(dir + "/" + c.folder)) << c.what;
        }
    }
}

// Every page-making tool says its exit codes in its --help.
TEST_F(ExitCodes, EachHelpSaysThem) {
    std::vector<std::string> tools = {KEZ_CONVERT, KEZ_DESKEW, KEZ_DEMO, HALVO_FILTER, TWAIN_HOST, HALVO_PROBE,
                                      KEZ_PATCH, KEZ_STAGES};
#ifdef KEZVS_SCAN
    tools.push_back(KEZVS_SCAN);
#endif
    for (const std::string& tool : tools) {
        const KezTest::ToolRun r = KezTest::runTool(dir, tool, {"--help"});
        EXPECT_TRUE(saysIt(r.out, "Exit status")) << tool;
        EXPECT_TRUE(saysIt(r.out, "2 the command line was wrong") || saysIt(r.out, "2 trouble")) << tool << ":\n" << r.out;
    }
}

// A scenario with a line no scanner takes: named with the user's file and
// its own line 1, before the scanner starts (no message of a scanner not
// found, of a bundle it cannot use, of a copy in the temporary folder), and
// no output folder.
TEST_F(ExitCodes, ABadScenarioLineIsToldWithTheUsersFileAndLine) {
    std::ofstream(dir + "/b5.scen") << "bogus 1\n";
#ifdef KEZVS_SCAN
    const KezTest::ToolRun scan = KezTest::runTool(dir, KEZVS_SCAN, {"--scenario", "b5.scen", "bk5"});
    EXPECT_EQ(scan.status, 1) << scan.err;
    EXPECT_TRUE(saysIt(scan.err, "kezvs-scan: b5.scen: scenario line 1: unknown line")) << scan.err;
    EXPECT_FALSE(saysIt(scan.err, "kezvs-scan-")) << scan.err;
    EXPECT_FALSE(saysIt(scan.err, "cannot open the scanner")) << scan.err;
    EXPECT_FALSE(fs::exists(dir + "/bk5"));
#endif
    ::setenv("KEZ_SIM_SCENARIO", "b5.scen", 1);
    const KezTest::ToolRun probe = KezTest::runTool(dir, HALVO_PROBE, {});
    ::unsetenv("KEZ_SIM_SCENARIO");
    EXPECT_EQ(probe.status, 1) << probe.err;
    EXPECT_TRUE(saysIt(probe.err, "halvo-probe: b5.scen: scenario line 1: unknown line")) << probe.err;
    EXPECT_FALSE(saysIt(probe.err, "no usable")) << probe.err;
}

#ifdef KEZVS_SCAN
// The batch tool takes the scenario the environment names when its command
// line says nothing of the feeder; with --sheets the command line wins and
// a line says the environment's scenario was left aside.
TEST_F(ExitCodes, TheBatchToolTakesTheEnvironmentsScenario) {
    std::ofstream(dir + "/one.scen") << "sheets 1\n";
    ::setenv("KEZ_SIM_SCENARIO", "one.scen", 1);
    const std::vector<std::string> small = {"--library", "KezSimVS", "--simplex", "--raw", "--mode", "gray",
                                            "--resolution", "100"};
    std::vector<std::string> args = small;
    args.push_back("env-out");
    const KezTest::ToolRun taken = KezTest::runTool(dir, KEZVS_SCAN, args);
    args = small;
    args.insert(args.end(), {"--sheets", "2", "cli-out"});
    const KezTest::ToolRun aside = KezTest::runTool(dir, KEZVS_SCAN, args);
    ::unsetenv("KEZ_SIM_SCENARIO");
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_TRUE(saysIt(taken.out, "1 page written")) << taken.out;
    EXPECT_EQ(aside.status, 0) << aside.err;
    EXPECT_TRUE(saysIt(aside.out, "2 pages written")) << aside.out;
    EXPECT_TRUE(saysIt(aside.err, "the scenario file the environment names, one.scen, is left aside for --sheets"))
        << aside.err;
}
#endif
