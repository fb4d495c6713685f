// What a user meets with each tool, a table a tool: the command, the words
// it must say (and those it must not), its exit status and the files it
// leaves. Each row was misread or misworded before: a scenario file named
// two ways taken for two files, a second --scenario taken without a word,
// another model's scenario refused as a wrong command line, an output
// folder halvo-filter alone would not make, a warning of an earlier run
// given before an input that then failed, a CMYK JPEG called damaged by
// some readers and named by others. And the batch tool stopped by a signal,
// sent once a page's line came: the sheet in hand is written whole, both
// its sides, never cut short.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PageFile.h"
#include "support/CodecStream.h"
#include "support/SignalRun.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

bool caseSays(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in `folder`, sorted; none when it is not there.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A row of a tool's table.
struct CaseRow {
    const char* name;
    std::string env;  // NAME=value ... for the tool alone
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::string says;      // in its output or errors
    std::string saysNot;   // nowhere in them ("" for no such check)
    std::string folder;    // the folder whose files are checked
    std::vector<std::string> left;  // its files after the run (none: left empty, or not made when it was not there)
};

void runCases(const std::string& dir, const std::vector<CaseRow>& rows) {
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        const bool there = !row.folder.empty() && fs::exists(dir + "/" + row.folder);
        const KezTest::ToolRun r = KezTest::runTool(dir, row.tool, row.args, row.env);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_TRUE(caseSays(r.out + r.err, row.says)) << row.says << " in:\n" << r.out << r.err;
        if (!row.saysNot.empty()) {
            EXPECT_FALSE(caseSays(r.out + r.err, row.saysNot)) << r.out << r.err;
        }
        if (!row.folder.empty()) {
            EXPECT_EQ(filesIn(dir + "/" + row.folder), row.left);
            if (row.left.empty() && !there) {
                EXPECT_FALSE(fs::exists(dir + "/" + row.folder)) << row.folder << " was made";
            }
        }
    }
}

class ToolCases : public ::testing::Test {
protected:
    KezTest::TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "cases");
        std::string page = "P5\n64 48\n255\n";
        for (int i = 0; i < 64 * 48; ++i) page += static_cast<char>(60 + i % 190);
        std::ofstream(dir + "/page.pgm", std::ios::binary) << page;
        const std::vector<unsigned char> cmyk = KezTest::codecCmykStream(64, 48);
        std::ofstream(dir + "/cmyk.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(cmyk.data()), static_cast<std::streamsize>(cmyk.size()));
    }
};

}  // namespace

// Every reader names a CMYK JPEG by its four components, in the words
// halvo-filter already used (the others said "the JPEG stream does not
// decode (damaged or truncated)"), and writes nothing.
TEST_F(ToolCases, EveryReaderRefusesACmykJpegInTheSameWords) {
    const std::string words = "cannot read cmyk.jpg: a JPEG stream of 4 components (gray and colour are read)";
    fs::create_directories(dir + "/kept");
    runCases(dir, {
                      {"kez-convert", "", KEZ_CONVERT, {"cmyk.jpg", "kept/x.png"}, 1, words, "", "kept", {}},
                      {"morvi-deskew", "", KEZ_DESKEW, {"cmyk.jpg", "kept/x.png"}, 1, words, "", "kept", {}},
                      {"morvi-demo", "", KEZ_DEMO, {"--page", "cmyk.jpg", "made"}, 1, "a JPEG stream of 4 components",
                       "does not decode", "made", {}},
                      {"morvi-patch", "", KEZ_PATCH, {"cmyk.jpg"}, 2, "a JPEG stream of 4 components",
                       "does not decode", "", {}},
                      {"halvo-filter", "", HALVO_FILTER, {"cmyk.jpg", "made"}, 1, words, "", "made", {}},
                  });
}

// halvo-filter makes its output folder as the other tools make theirs (it
// asked for it to be made first), once its input was read: an input it
// cannot read makes no folder and warns of no earlier run (it warned, then
// failed); `grey` is `gray`, as in kezvs-scan and twain-host.
TEST_F(ToolCases, HalvoFilterMakesItsFolderOnceItsInputWasRead) {
    fs::create_directories(dir + "/earlier");
    std::ofstream(dir + "/earlier/front.bmp") << "an earlier run's page";
    runCases(dir, {
                      {"a folder made", "", HALVO_FILTER, {"page.pgm", "made/out"}, 0, "made/out/front.bmp: 64 x 48",
                       "", "made/out", {"front.bmp"}},
                      {"an input it cannot read, an earlier run's folder", "", HALVO_FILTER, {"missing.jpg", "earlier"},
                       1, "halvo-filter: cannot read missing.jpg: no such file", "warning", "earlier", {"front.bmp"}},
                      {"an input it cannot read, no folder", "", HALVO_FILTER, {"missing.jpg", "fresh"}, 1,
                       "halvo-filter: cannot read missing.jpg: no such file", "", "fresh", {}},
                      {"grey", "", HALVO_FILTER, {"--mode", "grey", "page.pgm", "grey"}, 0, "grey/front.bmp: 64 x 48, 8 bits",
                       "", "grey", {"front.bmp"}},
                  });
}

// halvo-probe takes one scenario file however it is named (it was "two
// scenario files"); two files are still refused, and another model's
// scenario is refused naming the model.
TEST_F(ToolCases, HalvoProbeTakesOneScenarioFileNamedTwoWays) {
    std::ofstream(dir + "/h.sc") << "sheets 1\n";
    std::ofstream(dir + "/other.sc") << "sheets 2\n";
    std::ofstream(dir + "/brenik.sc") << "model brenik\n";
    runCases(dir, {
                      {"one file named two ways", "KEZ_SIM_SCENARIO=h.sc KEZ_HALVO_SCENARIO=" + dir + "/./h.sc",
                       HALVO_PROBE, {}, 0, "MaxScanLength", "two scenario files", "", {}},
                      {"two files", "KEZ_SIM_SCENARIO=h.sc KEZ_HALVO_SCENARIO=other.sc", HALVO_PROBE, {}, 1,
                       "halvo-probe: two scenario files: KEZ_SIM_SCENARIO=h.sc and KEZ_HALVO_SCENARIO=other.sc", "", "",
                       {}},
                      {"another model's scenario", "KEZ_SIM_SCENARIO=brenik.sc", HALVO_PROBE, {}, 1,
                       "the scenario is for the brenik scanner, not the halvo scanner", "", "", {}},
                  });
}

#ifdef KEZVS_SCAN
// kezvs-scan: a second --scenario naming another file is refused as two
// files in the environment are (it took the last without a word), the same
// file named again is one; one file named two ways in the environment is
// one (it was "two scenario files"); another model's scenario is refused
// with exit 1 naming the model (it was a wrong command line, exit 2 and
// "Try --help").
TEST_F(ToolCases, KezvsScanTakesScenarioFilesAsFiles) {
    std::ofstream(dir + "/a.sc") << "sheets 1\n";
    std::ofstream(dir + "/b.sc") << "sheets 2\n";
    std::ofstream(dir + "/halvo.sc") << "model halvo\nsheets 1\n";
    const std::vector<std::string> small = {"--library", "KezSimVS", "--simplex", "--raw", "--mode", "gray",
                                            "--resolution", "100"};
    const auto with = [&small](std::vector<std::string> more) {
        more.insert(more.begin(), small.begin(), small.end());
        return more;
    };
    runCases(dir, {
                      {"two files by --scenario", "", KEZVS_SCAN, with({"--scenario", "a.sc", "--scenario", "b.sc", "two"}),
                       1, "kezvs-scan: two scenario files: --scenario a.sc and --scenario b.sc (give one)", "", "two", {}},
                      {"one file by --scenario twice", "", KEZVS_SCAN,
                       with({"--scenario", "a.sc", "--scenario", dir + "/./a.sc", "once"}), 0,
                       "1 page scanned, 1 page written", "", "once", {"page-001.pgm"}},
                      {"one file named two ways in the environment",
                       "KEZ_SIM_SCENARIO=a.sc KEZ_HALVO_SCENARIO=" + dir + "/./a.sc", KEZVS_SCAN, with({"env"}), 0,
                       "1 page scanned, 1 page written", "", "env", {"page-001.pgm"}},
                      {"one file by the environment and by --scenario", "KEZ_SIM_SCENARIO=a.sc", KEZVS_SCAN,
                       with({"--scenario", dir + "/./a.sc", "both"}), 0, "1 page scanned, 1 page written", "left aside",
                       "both", {"page-001.pgm"}},
                      {"another model's scenario", "", KEZVS_SCAN, {"--scenario", "halvo.sc", "halvo"}, 1,
                       "kezvs-scan: halvo.sc: the scenario is for the halvo scanner, not the brenik scanner libOblinVS.so drives",
                       "Try 'kezvs-scan --help'", "halvo", {}},
                  });
}

// kezvs-scan's automatic colour with a mode other than colour: OblinVS's
// colour detection judges a colour scan, and every page failed ("out of
// memory in the scanner") without a word of why; the pair is now a wrong
// command line, refused before the scanner is opened (no folder made).
// In colour it scans; KezSimVS, whose pages pass through, scans in gray as
// before.
TEST_F(ToolCases, KezvsScanRefusesAutoColourInAModeItsLibraryFailsOn) {
    const std::vector<std::string> small = {"--simplex", "--sheets", "1", "--raw", "--resolution", "100", "--auto-colour"};
    const auto with = [&small](std::vector<std::string> more) {
        more.insert(more.begin(), small.begin(), small.end());
        return more;
    };
    const std::string refused = "do not go together with libOblinVS.so: its automatic colour chooses from a colour scan";
    runCases(dir, {
                      {"gray", "", KEZVS_SCAN, with({"--mode", "gray", "gray"}), 2,
                       "kezvs-scan: --auto-colour and --mode gray " + refused, "out of memory", "gray", {}},
                      {"bw", "", KEZVS_SCAN, with({"--mode", "bw", "bw"}), 2, "--auto-colour and --mode bw " + refused,
                       "out of memory", "bw", {}},
                      {"dither, OblinVS named", "", KEZVS_SCAN, with({"--library", "OblinVS", "--mode", "dither", "dither"}),
                       2, "--auto-colour and --mode dither " + refused, "out of memory", "dither", {}},
                      {"colour", "", KEZVS_SCAN, with({"--mode", "colour", "colour"}), 0, "1 page scanned, 1 page written",
                       "do not go together", "", {}},
                      {"gray through KezSimVS", "", KEZVS_SCAN, with({"--library", "KezSimVS", "--mode", "gray", "sim"}), 0,
                       "1 page scanned, 1 page written", "do not go together", "sim", {"page-001.pgm"}},
                  });
}

// kezvs-scan stopped by a signal sent once the first page's line came,
// over a feeder that takes its time a sheet: the page read when the signal
// came is written whole (it was "not written: stopped before it was
// written"), and with duplex the sheet in hand ends with both its sides;
// the summary counts as many written as scanned, exit 1. A second signal
// at once ends the tool at once, leaving only whole pages and no temporary
// file.
TEST_F(ToolCases, KezvsScanEndsAfterTheSheetInHandOnASignal) {
    std::ofstream(dir + "/slow.sc") << KezTest::kPlainSheets << "sheets 6\nfeed_ms 800\n";
    const struct {
        const char* name;
        const char* sides;
        std::vector<int> signals;
    } rows[] = {
        {"simplex, SIGTERM", "--simplex", {SIGTERM}},
        {"simplex, SIGINT", "--simplex", {SIGINT}},
        {"duplex, SIGTERM", "--duplex", {SIGTERM}},
        {"duplex, SIGTERM twice", "--duplex", {SIGTERM, SIGTERM}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir + "/out");
        const KezTest::SignalledRun r =
            KezTest::runSignalled(dir, {KEZVS_SCAN, "--library", "KezSimVS", row.sides, "--raw", "--mode", "gray",
                                        "--resolution", "100", "--scenario", "slow.sc", "out"},
                                  "page 1 (", row.signals);
        ASSERT_TRUE(r.seen) << r.out << r.err;
        // Whatever ended it: whole pages only, no temporary file.
        std::size_t pages = 0;
        for (const std::string& name : filesIn(dir + "/out")) {
            EXPECT_NE(name[0], '.') << "a temporary file left: " << name;
            Kez::Morvi::CImgFile page;
            std::string why;
            EXPECT_TRUE(KezTools::readPage(dir + "/out/" + name, page, why)) << name << ": " << why;
            ++pages;
        }
        if (row.signals.size() > 1) {
            EXPECT_TRUE(r.signal == SIGTERM || r.status == 1) << r.signal << " " << r.status << r.out << r.err;
            continue;
        }
        const char* signal = row.signals[0] == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(caseSays(r.out, std::string("stopped by ") + signal)) << r.out;
        EXPECT_TRUE(caseSays(r.err, std::string("kezvs-scan: stopped by ") + signal + " after")) << r.err;
        EXPECT_FALSE(caseSays(r.out + r.err, "not written:")) << r.out << r.err;
        EXPECT_GE(pages, 1u);
        EXPECT_LT(pages, 12u);
        if (std::string(row.sides) == "--duplex") {
            EXPECT_EQ(pages % 2, 0u) << "a sheet cut in half:\n" << r.out;
        }
        const std::string count = std::to_string(pages) + (pages == 1 ? " page" : " pages");
        EXPECT_TRUE(caseSays(r.out, count + " scanned, " + count + " written")) << r.out;
    }
}
#endif
