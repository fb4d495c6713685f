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
#include <string>
#include <vector>

#include "SessionFixture.h"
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

// SIGINT in the middle of a batch: the pages so far, each line seen as it
// came through a pipe, then the summary, and exit 1.
TEST_F(HostTool, SigintEndsTheBatchWithItsSummary) {
    Scenario("page interleaved\nsheets 30\nprinted 1\n");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string out = folder + "/out";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        const int err = ::open((folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::execl(TWAIN_HOST_TOOL, TWAIN_HOST_TOOL, "--dir", HALVO_BUNDLE, "--scan", out.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string seen;
    char buffer[512];
    // The first page's line arrives while the batch goes on.
    while (!holds(seen, "page-001.tif")) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(holds(seen, "page-001.tif")) << seen << KezTest::TempRoots::readFile(folder + "/err.txt");
    ::kill(child, SIGINT);
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << seen;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(holds(seen, ", stopped by SIGINT\n")) << seen;
    // A line a page handed over; the one being written when the signal came
    // is not kept (the summary counts it as not written), no other is lost.
    std::size_t lines = 0;
    for (std::size_t at = seen.find("page-"); at != std::string::npos; at = seen.find("page-", at + 1)) ++lines;
    const std::size_t kept = names(out).size();
    EXPECT_GE(kept, 1u);
    EXPECT_LT(lines, 30u);
    EXPECT_TRUE(kept == lines || kept + 1 == lines) << seen;
    const auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
    EXPECT_TRUE(holds(seen, count(lines) + " scanned, " + count(kept) + " written, ")) << seen;
    for (const std::string& name : names(out)) EXPECT_EQ(name.rfind("page-", 0), 0u) << name;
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
