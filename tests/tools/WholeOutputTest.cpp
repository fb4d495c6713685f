// The tools' output files as a user meets them when something goes wrong:
// a full disk (a file-size limit on the tool, or a small tmpfs in a private
// mount namespace), a damaged input, a folder where a file goes, and a
// signal in the middle of a batch. Whatever happens, no file is left under
// a final name that is not whole (every page in the output folder reads
// back whole, and no temporary file is left beside them), the message
// names the file and gives the system's reason, and the exit code says it
// failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PageFile.h"
#include "WholeFile.h"
#include "support/RealPages.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

namespace fs = std::filesystem;
using KezTest::TempRoots;
using KezTest::ToolRun;

namespace {

void putFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A gray page of w x h pixels: paper with a dark square.
std::string squarePgm(int w, int h) {
    std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s += static_cast<char>(x > w / 4 && x < w / 2 && y > h / 4 && y < h / 2 ? 30 : 235);
    return s;
}

// What a run may be given: a limit on the size of any file it writes (its
// writes past it fail with EFBIG, SIGXFSZ ignored), and a line in its
// output after which it is sent SIGTERM.
struct Limits {
    long fileBytes = 0;       // 0: none
    const char* killAfter = nullptr;
};

// Runs `tool` in `dir`, its output and errors in out.txt and err.txt there.
ToolRun runLimited(const std::string& dir, const std::string& tool, const std::vector<std::string>& args,
                   const Limits& limits) {
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    fs::remove(out);  // an earlier run's lines are not this one's
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (limits.fileBytes > 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(limits.fileBytes), static_cast<rlim_t>(limits.fileBytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ToolRun r;
    if (pid < 0) return r;
    int status = 0;
    if (limits.killAfter != nullptr) {
        // A time limit against a hang only: the line comes within seconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (TempRoots::readFile(out).find(limits.killAfter) == std::string::npos &&
               ::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGTERM);
    }
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = TempRoots::readFile(out);
    r.err = TempRoots::readFile(err);
    return r;
}

// Every file in `folder` is a whole page (read back by the tools' checked
// reader) and none is a temporary one; answers the pages' names.
std::vector<std::string> wholePages(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << "a temporary file left: " << name;
        if (entry.is_directory()) continue;
        Kez::Morvi::CImgFile page;
        std::string why;
        EXPECT_TRUE(KezTools::readPage(entry.path().string(), page, why)) << name << " is not whole: " << why;
        names.push_back(name);
    }
    return names;
}

class WholeOutput : public ::testing::Test {
protected:
    TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "work");
        putFile(dir + "/big.pgm", squarePgm(1200, 1600));
        // A JPEG page cut short, as a copy broken off.
        Kez::Morvi::CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + "/big.pgm", page, why)) << why;
        ASSERT_TRUE(KezTools::writePage(dir + "/whole.jpg", page, 90, why)) << why;
        const std::string jpeg = TempRoots::readFile(dir + "/whole.jpg");
        putFile(dir + "/cut.jpg", jpeg.substr(0, jpeg.size() / 3));
    }
};

struct OutputCase {
    const char* what;
    const char* tool;
    std::vector<std::string> args;
    Limits limits;
    const char* folderForFile;  // made a folder before the run
    int status;
    std::vector<const char*> says;  // in the error output
};

}  // namespace

TEST_F(WholeOutput, EveryToolLeavesOnlyWholeFilesAndSaysWhy) {
    const std::string tooLarge = std::strerror(EFBIG);
    const OutputCase cases[] = {
        {"convert, file-size limit", KEZ_CONVERT, {"big.pgm", "out/x.bmp"}, {100000}, nullptr, 1, {"out/x.bmp", tooLarge.c_str()}},
        {"convert, a folder for the file", KEZ_CONVERT, {"big.pgm", "out/x.jpg"}, {}, "out/x.jpg", 1, {"out/x.jpg", "folder"}},
        {"convert, damaged input", KEZ_CONVERT, {"cut.jpg", "out/x.pgm"}, {}, nullptr, 1, {"cut.jpg", "does not decode"}},
        {"deskew, file-size limit", KEZ_DESKEW, {"big.pgm", "out/x.pgm"}, {100000}, nullptr, 1, {"out/x.pgm", tooLarge.c_str()}},
        {"deskew, a folder for the file", KEZ_DESKEW, {"big.pgm", "out/x.pgm"}, {}, "out/x.pgm", 1, {"out/x.pgm", "folder"}},
        {"deskew, damaged input", KEZ_DESKEW, {"cut.jpg", "out/x.pgm"}, {}, nullptr, 1, {"cut.jpg", "does not decode"}},
        {"deskew, jpeg, file-size limit", KEZ_DESKEW, {"big.pgm", "out/x.jpg"}, {4000}, nullptr, 1, {"out/x.jpg", tooLarge.c_str()}},
        {"demo, file-size limit", KEZ_DEMO, {"out"}, {200000}, nullptr, 1, {"out/page", tooLarge.c_str()}},
        {"demo, a folder for the file", KEZ_DEMO, {"out"}, {}, "out/page-gray.bmp", 1, {"out/page-gray.bmp", "folder"}},
        {"demo, damaged input", KEZ_DEMO, {"--page", "cut.jpg", "out"}, {}, nullptr, 1, {"cut.jpg", "does not decode"}},
        {"patch, file-size limit", KEZ_PATCH, {"--draw", "2", "out/p.pgm"}, {100000}, nullptr, 2, {"out/p.pgm", tooLarge.c_str()}},
        {"patch, a folder for the file", KEZ_PATCH, {"--draw", "2", "out/p.pgm"}, {}, "out/p.pgm", 2, {"out/p.pgm", "folder"}},
        {"patch, damaged input", KEZ_PATCH, {"cut.jpg"}, {}, nullptr, 2, {"cut.jpg", "does not decode"}},
        {"halvo, file-size limit", HALVO_FILTER, {"--dpi", "150", "whole.jpg", "out"}, {200000}, nullptr, 1,
         {"out/front.bmp", tooLarge.c_str()}},
        {"halvo, a folder for the file", HALVO_FILTER, {"--dpi", "150", "whole.jpg", "out"}, {}, "out/front.bmp", 1,
         {"out/front.bmp", "folder"}},
        {"halvo, damaged input", HALVO_FILTER, {"cut.jpg", "out"}, {}, nullptr, 1, {"cut.jpg", "does not decode"}},
        {"halvo, a folder for the input", HALVO_FILTER, {"out", "out"}, {}, nullptr, 1, {"directory"}},
        {"halvo, a file for the output folder", HALVO_FILTER, {"whole.jpg", "cut.jpg"}, {}, nullptr, 1,
         {"the output folder cut.jpg is not a folder"}},
        {"halvo, made sheet, file-size limit", HALVO_FILTER, {"--make-sheet", "whole.jpg", "whole.jpg", "out"}, {10000},
         nullptr, 1, {"out/sheet.jpg", tooLarge.c_str()}},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir + "/out");
        fs::create_directories(dir + "/out");
        if (c.folderForFile != nullptr) fs::create_directories(dir + "/" + c.folderForFile);
        const ToolRun r = runLimited(dir, c.tool, c.args, c.limits);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const char* text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text << " in: " << r.err;
        wholePages(dir + "/out");
    }
}

// The helper itself under a signal: a tool that is not a batch tool loses
// the file it was writing with the signal; a batch tool is told, and the
// page being written is finished and kept whole (it once was removed, the
// page scanned lost); a second signal to a batch tool ends it at once,
// leaving no file.
TEST_F(WholeOutput, ASignalWhileWritingLeavesNoCutFile) {
    enum class Tool { Single, Batch, BatchTwice };
    for (const Tool tool : {Tool::Single, Tool::Batch, Tool::BatchTwice}) {
        SCOPED_TRACE(tool == Tool::Single ? "single-page tool" : tool == Tool::Batch ? "batch tool" : "batch tool, twice");
        fs::remove_all(dir + "/out");
        fs::create_directories(dir + "/out");
        const std::string path = dir + "/out/page.pgm";
        const pid_t pid = ::fork();
        if (pid == 0) {
            KezTools::catchStopSignals(tool != Tool::Single);
            std::string why;
            const bool ok = KezTools::writeWhole(
                path,
                [tool](const std::string& temporary, std::string&) {
                    std::ofstream(temporary, std::ios::binary) << "P5\n2 2\n255\n";  // half a page, then the signal
                    ::raise(SIGTERM);
                    if (tool == Tool::BatchTwice) ::raise(SIGTERM);
                    std::ofstream(temporary, std::ios::binary | std::ios::app) << "abcd";
                    return true;
                },
                why);
            ::_exit(ok && KezTools::stopAsked() == SIGTERM ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (tool == Tool::Batch) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            EXPECT_EQ(wholePages(dir + "/out"), std::vector<std::string>{"page.pgm"});
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_TRUE(wholePages(dir + "/out").empty());
        }
    }
}

#ifdef KEZVS_SCAN
// The batch tool: a full disk (a 500 KB tmpfs mounted in a private mount
// namespace) takes the third JPEG page and those after it, each said with
// the system's reason; SIGTERM after the first page stops the batch with
// its summary of what was written; a folder under a page's name, and a
// damaged scenario file.
TEST_F(WholeOutput, TheBatchToolKeepsOnlyWholePages) {
    {
        SCOPED_TRACE("a full disk");
        // The namespace's folder is copied out as it was, temporary files
        // included, before the mount goes.
        // The plain sheet, whose pages are the same size, so that two fit.
        fs::create_directories(dir + "/full");
        fs::create_directories(dir + "/kept");
        putFile(dir + "/plain.txt", std::string(KezTest::kPlainSheets) + "sheets 3\n");
        const std::string script = "mount -t tmpfs -o size=500k tmpfs full && '" + std::string(KEZVS_SCAN) +
                                   "' --scenario plain.txt full/out; rc=$?; cp -a full/out/. kept/; exit $rc";
        const ToolRun r = KezTest::runTool(dir, "/usr/bin/unshare", {"-m", "sh", "-c", script});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string noSpace = std::strerror(ENOSPC);
        EXPECT_NE(r.out.find("not written: cannot write full/out/page-003.jpg: " + noSpace), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(noSpace), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("2 pages written"), std::string::npos) << r.out;
        EXPECT_EQ(wholePages(dir + "/kept").size(), 2u);
    }
    {
        SCOPED_TRACE("SIGTERM after the first page");
        fs::remove_all(dir + "/out");
        const ToolRun r = runLimited(dir, KEZVS_SCAN, {"--sheets", "40", "--raw", "out"}, {0, "page 1 ("});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("stopped by SIGTERM"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("stopped by SIGTERM after"), std::string::npos) << r.err;
        const std::vector<std::string> pages = wholePages(dir + "/out");
        EXPECT_GE(pages.size(), 1u);
        EXPECT_LT(pages.size(), 20u);
        const std::string written = pages.size() == 1 ? "1 page written" : std::to_string(pages.size()) + " pages written";
        EXPECT_NE(r.out.find(written), std::string::npos) << r.out;
    }
    {
        SCOPED_TRACE("a folder for a page");
        fs::remove_all(dir + "/out");
        fs::create_directories(dir + "/out/page-002.jpg");
        const ToolRun r = runLimited(dir, KEZVS_SCAN, {"--sheets", "1", "out"}, {});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("page 2 not written: cannot write out/page-002.jpg: it is a folder"), std::string::npos) << r.err;
        EXPECT_EQ(wholePages(dir + "/out").size(), 1u);
    }
    {
        SCOPED_TRACE("a damaged scenario");
        putFile(dir + "/bad.txt", "sheets 3\nsheets\n");
        fs::remove_all(dir + "/out");
        const ToolRun r = runLimited(dir, KEZVS_SCAN, {"--scenario", "bad.txt", "out"}, {});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("a value is missing"), std::string::npos) << r.err;
        EXPECT_TRUE(wholePages(dir + "/out").empty());
    }
}
#endif
