// twain-host as a user runs it from a shell: relative paths in the
// environment, the mode of the pages a file transfer leaves, the reasons it
// gives in words (a full disk, a cancel, a missing scenario, a signal) and
// the earlier pages a rerun finds in its folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "support/SignalRun.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in `folder`, sorted.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A scan by the tool in `dir` with the environment's variables `env`
// (NAME=value, set for the tool alone) and `prefix` run before it by the
// shell (`suffix` closing what it opened); its output and errors kept.
KezTest::ToolRun scan(const std::string& dir, const std::string& env, const std::vector<std::string>& args,
                      const std::string& prefix = "", const std::string& suffix = "") {
    // Without a prefix of its own the tool ends with the test program.
    std::string cmd = "cd '" + dir + "' && " + (prefix.empty() ? std::string("exec setpriv --pdeathsig KILL -- env ") : prefix) +
                      env + " '" + TWAIN_HOST_TOOL + "' --dir '" + HALVO_BUNDLE + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += suffix + " >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    KezTest::ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = KezTest::TempRoots::readFile(dir + "/out.txt");
    r.err = KezTest::TempRoots::readFile(dir + "/err.txt");
    return r;
}

// Whether the tests may mount a tmpfs of their own (as root, in a mount
// namespace).
bool fullDiskIsATmpfs() { return ::geteuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0; }

// A scan by the tool onto a full disk: a tmpfs of 300 KB where the tests
// may mount one (a mount namespace of the run's own), else a file-size
// limit of as much.
KezTest::ToolRun scanOntoAFullDisk(const std::string& dir, const std::vector<std::string>& args) {
    fs::create_directories(dir + "/small");
    if (!fullDiskIsATmpfs()) return scan(dir, "KEZ_SIM_SCENARIO=scenario", args, "trap '' XFSZ && ulimit -f 600 && ");
    return scan(dir, "KEZ_SIM_SCENARIO=scenario", args, "unshare -m sh -c \"mount -t tmpfs -o size=300k tmpfs small && ",
                "\"");
}

using HostTool = KezTest::Session;

}  // namespace

// The scenario and home given relative to where the tool runs, as a shell
// user gives them: found although the tool works in its output folder;
// the JPEG files the source writes have the usual mode of a new file.
TEST_F(HostTool, RelativePathsHoldAndFileTransfersLeavePagesOfTheUsualMode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::create_directories(folder + "/home");
    const KezTest::ToolRun r =
        scan(folder, "HOME=home KEZ_SIM_SCENARIO=scenario", {"--scan", "out", "--xfer", "file", "--format", "jpeg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "3 pages scanned, 3 pages written, simplex, colour, 300 dpi, file transfer, into out"))
        << r.out;
    EXPECT_EQ(names(folder + "/out"), (std::vector<std::string>{"page-001.jpg", "page-002.jpg", "page-003.jpg"}));
    for (const std::string& page : names(folder + "/out")) {
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/out/" + page).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << page;
    }
    // The source's own preferences went to the home given, not into out.
    EXPECT_FALSE(names(folder + "/home").empty());
}

// A file transfer onto a full disk: the file the host asked for is named,
// and the source's own line gives the system's reason. A tmpfs of 300 KB
// where the tests may mount one, else a file-size limit of as much.
TEST_F(HostTool, AFileTheSourceCannotWriteIsNamedWithItsReason) {
    const KezTest::ToolRun r = scanOntoAFullDisk(folder, {"--scan", "small/out", "--xfer", "file", "--format", "jpeg"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string reason = fullDiskIsATmpfs() ? "No space left on device" : "File too large";
    EXPECT_TRUE(holds(r.err, "[file transfer] cannot write " + folder + "/small/out/page-001.jpg: " + reason)) << r.err;
    EXPECT_TRUE(holds(r.err, "twain-host: the source could not write small/out/page-001.jpg: a file-write error")) << r.err;
    EXPECT_TRUE(holds(r.out, "1 page scanned, 0 pages written, simplex, colour, 300 dpi, file transfer, into small/out\n"))
        << r.out;
}

// The summary counts the pages scanned and those written each with its
// verb, a row a transfer, so that neither reads as the other: onto a full
// disk every page scanned and none written (it said "2 pages, ... (2 not
// written)", which read as two pages delivered), and a whole batch.
TEST_F(HostTool, SummariesCountPagesScannedAndWrittenApart) {
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool fullDisk;
        const char* says;
    } rows[] = {
        {"memory transfers onto a full disk", {"--scan", "small/out", "--mode", "gray", "--resolution", "100"}, true,
         "2 pages scanned, 0 pages written, simplex, gray, 100 dpi, memory transfer, into small/out\n"},
        {"native transfers onto a full disk",
         {"--scan", "small/out", "--mode", "gray", "--resolution", "100", "--xfer", "native"}, true,
         "2 pages scanned, 0 pages written, simplex, gray, 100 dpi, native transfer, into small/out\n"},
        {"a file transfer onto a full disk", {"--scan", "small/out", "--xfer", "file", "--format", "jpeg"}, true,
         "1 page scanned, 0 pages written, simplex, colour, 300 dpi, file transfer, into small/out\n"},
        {"a whole duplex batch", {"--scan", "out", "--duplex", "--mode", "bw", "--resolution", "100"}, false,
         "4 pages scanned, 4 pages written, duplex, bw, 100 dpi, memory transfer, into out\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const KezTest::ToolRun r =
            row.fullDisk ? scanOntoAFullDisk(folder, row.args) : scan(folder, "KEZ_SIM_SCENARIO=scenario", row.args);
        EXPECT_EQ(r.status, row.fullDisk ? 1 : 0) << r.out << r.err;
        EXPECT_TRUE(holds(r.out, row.says)) << r.out << r.err;
    }
}

// Reasons in words: a scenario file that is not there, and an empty feeder
// whose alert no one can answer (no display: its Cancel taken); the setup
// sequence, which writes no page, makes no folder.
TEST_F(HostTool, ReasonsComeInWords) {
    const KezTest::ToolRun missing = scan(folder, "KEZ_SIM_SCENARIO=nowhere", {"--scan", "out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(holds(missing.err, "twain-host: cannot read the scenario file nowhere that KEZ_SIM_SCENARIO names: "
                                   "No such file or directory"))
        << missing.err;
    EXPECT_FALSE(fs::exists(folder + "/out"));

    Scenario("page interleaved\nsheets 0\nprinted 1\n");
    const KezTest::ToolRun empty =
        scan(folder, "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= KEZ_SIM_SCENARIO=scenario", {"--scan", "out"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(holds(empty.err, "twain-host: cancelled after 0 pages")) << empty.err;
    EXPECT_FALSE(holds(empty.err, "answered 3")) << empty.err;

    const KezTest::ToolRun setup = scan(folder, "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= KEZ_SIM_SCENARIO=scenario",
                                        {"--scan", "setup-out", "--setup-only"});
    EXPECT_EQ(setup.status, 1) << setup.out;
    EXPECT_FALSE(fs::exists(folder + "/setup-out"));
    EXPECT_TRUE(holds(setup.err, "twain-host: the source cannot show its window: no display can be reached (DISPLAY is not set)\n"))
        << setup.err;
}

// SIGINT or SIGTERM in the middle of a slow batch, sent once a page's line
// came through the pipe: the page in hand is written whole (it was scanned,
// and once came out "not written: stopped before it was kept"), then the
// summary, exit 1. A second signal right after the first ends the tool at
// once; whatever it ends, no temporary file is left and every page left
// has a page's name.
TEST_F(HostTool, ASignalEndsTheBatchAfterThePageInHandWrittenWhole) {
    Scenario("page interleaved\nsheets 5\nfeed_ms 700\nprinted 1\n");
    const struct {
        const char* name;
        std::vector<int> signals;
        const char* stopped;  // in the summary; null when the second signal may end the tool first
    } rows[] = {
        {"SIGINT", {SIGINT}, ", stopped by SIGINT\n"},
        {"SIGTERM", {SIGTERM}, ", stopped by SIGTERM\n"},
        {"SIGINT twice", {SIGINT, SIGINT}, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = folder + "/out";
        fs::remove_all(out);
        const KezTest::SignalledRun r =
            KezTest::runSignalled(folder, {TWAIN_HOST_TOOL, "--dir", HALVO_BUNDLE, "--scan", out, "--mode", "gray",
                                           "--resolution", "100"},
                                  "page-001.tif", row.signals);
        ASSERT_TRUE(r.seen) << r.out << r.err;
        for (const std::string& name : names(out)) EXPECT_EQ(name.rfind("page-", 0), 0u) << name;
        if (row.stopped == nullptr) {
            EXPECT_TRUE(r.signal == SIGINT || r.status == 1) << r.signal << " " << r.status << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(holds(r.out, row.stopped)) << r.out;
        EXPECT_FALSE(holds(r.out, "not written")) << r.out;
        EXPECT_FALSE(holds(r.err, "stopped before it was kept")) << r.err;
        // Every page scanned was written: as many files as page lines.
        std::size_t lines = 0;
        for (std::size_t at = r.out.find("page-"); at != std::string::npos; at = r.out.find("page-", at + 1)) ++lines;
        const std::size_t kept = names(out).size();
        EXPECT_GE(kept, 1u);
        EXPECT_LT(kept, 5u);
        EXPECT_EQ(kept, lines) << r.out;
        const auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
        EXPECT_TRUE(holds(r.out, count(kept) + " scanned, " + count(kept) + " written, ")) << r.out;
    }
}

// What a user meets on the command line, a row a case, each refused or
// misread before: `grey` taken as `gray` (it was refused while kezvs-scan
// took it); one scenario file named two ways is one file (it was "two
// scenario files"); --setup-only needs no OUT (it asked for --scan OUT
// though it makes no folder). And, as before, two different files refused
// and another model's scenario refused naming the model, exit 1, no folder.
TEST_F(HostTool, CommandLinesAreTakenAndRefusedAsTheirDocsSay) {
    std::ofstream(folder + "/other") << "sheets 1\n";
    std::ofstream(folder + "/brenik") << "model brenik\nsheets 1\n";
    const std::string noDisplay = "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= ";
    const struct {
        const char* name;
        std::string env;
        std::vector<std::string> args;
        int status;
        const char* says;  // in the output or the errors
        std::size_t pages;  // left in out (none: no out folder)
    } rows[] = {
        {"grey for gray", "KEZ_SIM_SCENARIO=scenario", {"--scan", "out", "--mode", "grey", "--resolution", "100"}, 0,
         "3 pages scanned, 3 pages written, simplex, gray, 100 dpi", 3},
        {"one scenario named two ways", "KEZ_SIM_SCENARIO=scenario KEZ_HALVO_SCENARIO=" + folder + "/./scenario",
         {"--scan", "out", "--mode", "gray", "--resolution", "100"}, 0, "3 pages scanned, 3 pages written", 3},
        {"--setup-only without OUT", noDisplay + "KEZ_SIM_SCENARIO=scenario", {"--setup-only"}, 1,
         "twain-host: the source cannot show its window: no display can be reached", 0},
        {"two scenario files", "KEZ_SIM_SCENARIO=scenario KEZ_HALVO_SCENARIO=other", {"--scan", "out"}, 1,
         "twain-host: two scenario files: KEZ_SIM_SCENARIO=", 0},
        {"another model's scenario", "KEZ_SIM_SCENARIO=brenik", {"--scan", "out"}, 1,
         "the scenario is for the brenik scanner, not the halvo scanner", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder + "/out");
        const KezTest::ToolRun r = scan(folder, row.env, row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_TRUE(holds(r.out + r.err, row.says)) << r.out << r.err;
        EXPECT_EQ(fs::exists(folder + "/out"), row.pages > 0);
        EXPECT_EQ(names(folder + "/out").size(), row.pages);
    }
}

// A second scan into a folder of an earlier one: warned of before, and the
// pages it replaced and those it left counted after.
TEST_F(HostTool, ARerunSaysWhatItReplacedAndLeft) {
    ASSERT_EQ(scan(folder, "KEZ_SIM_SCENARIO=scenario", {"--scan", "out", "--xfer", "file", "--format", "jpeg"}).status, 0);
    Scenario("page interleaved\nsheets 2\nprinted 1\n");
    const KezTest::ToolRun gray = scan(folder, "KEZ_SIM_SCENARIO=scenario", {"--scan", "out", "--mode", "gray"});
    ASSERT_EQ(gray.status, 0) << gray.err;
    EXPECT_TRUE(holds(gray.err, "twain-host: warning: out holds 3 pages of an earlier run")) << gray.err;
    EXPECT_TRUE(holds(gray.out, "0 pages of an earlier batch replaced, 3 left beside this batch's in out")) << gray.out;
    const KezTest::ToolRun jpeg =
        scan(folder, "KEZ_SIM_SCENARIO=scenario", {"--scan", "out", "--xfer", "file", "--format", "jpeg"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    EXPECT_TRUE(holds(jpeg.out, "2 pages of an earlier batch replaced, 3 left beside this batch's in out")) << jpeg.out;
}

// A jam at the second sheet, told in words with the sheet and the pages
// kept (not as the triplet and its return code), the source's alert read
// as sentences; and memory transfers onto a full disk: a page not written
// is listed as not written, never with a written page's size.
TEST_F(HostTool, StopsAndPagesNotWrittenAreToldInWords) {
    const KezTest::WithoutDisplay noDisplay;  // nobody answers the jam's alert
    Scenario("page interleaved\nsheets 3\njam 2\nprinted 1\n");
    const KezTest::ToolRun jam =
        scan(folder, "KEZ_SIM_SCENARIO=scenario", {"--scan", "jam", "--mode", "gray", "--resolution", "100"});
    EXPECT_EQ(jam.status, 1) << jam.err;
    EXPECT_TRUE(holds(jam.err, "twain-host: the paper jammed at sheet 2; the batch ended there with 1 page kept\n"))
        << jam.err;
    // The tool's own lines (the source's fault log keeps its condition).
    for (std::size_t at = jam.err.find("twain-host:"); at != std::string::npos; at = jam.err.find("twain-host:", at + 1)) {
        const std::string line = jam.err.substr(at, jam.err.find('\n', at) - at);
        EXPECT_FALSE(holds(line, "condition")) << line;
        EXPECT_FALSE(holds(line, "DAT_")) << line;
    }
    EXPECT_FALSE(holds(jam.err, ".:")) << jam.err;
    EXPECT_EQ(names(folder + "/jam"), std::vector<std::string>{"page-001.tif"});

    Scenario("page interleaved\nsheets 1\nprinted 1\n");
    const KezTest::ToolRun full = scanOntoAFullDisk(folder, {"--scan", "small/out", "--mode", "gray", "--resolution", "100"});
    EXPECT_EQ(full.status, 1) << full.out << full.err;
    EXPECT_TRUE(holds(full.err, "twain-host: cannot write page-001.tif: ")) << full.err;
    EXPECT_TRUE(holds(full.out, "page-001.tif  not written\n")) << full.out;
    EXPECT_FALSE(holds(full.out, "page-001.tif  826")) << full.out;
    EXPECT_TRUE(holds(full.out, "1 page scanned, 0 pages written, simplex, gray, 100 dpi, memory transfer, into small/out\n"))
        << full.out;
}
