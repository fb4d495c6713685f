// A page file whose header claims more than its bytes can hold is refused
// before the page's memory is taken: a JPEG cut to 3000 bytes whose frame
// header claims 30000 x 30000 pixels (Huffman-coded, and marked
// arithmetic-coded), and the PNM header of 60000 x 60000 kept beside it,
// reach every tool that reads pages. The tools run as children of their
// own whose peak resident size is read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "support/TempRoots.h"

namespace {

struct MeasuredRun {
    int status = -1;
    long peakKb = 0;  // the child's peak resident size
    std::string err;
};

// Runs `tool` in `dir` as a child of its own, its errors into err.txt.
MeasuredRun runMeasured(const std::string& dir, const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> all{tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = dir + "/err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    MeasuredRun r;
    int raw = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &raw, 0, &usage) != pid) return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.peakKb = usage.ru_maxrss;
    r.err = KezTest::TempRoots::readFile(errPath);
    return r;
}

// A gray page of noise coded as JPEG (so that its coded data runs well
// past 3000 bytes), its frame header then made to claim 30000 x 30000
// pixels, cut to 3000 bytes.
std::string cutHugeJpeg() {
    Kez::Morvi::CImg page;
    EXPECT_TRUE(page.createImg(256, 256, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    std::mt19937 noise(7);
    auto* p = static_cast<std::uint8_t*>(page.info().lpImage);
    for (std::size_t i = 0; i < page.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(noise());
    Kez::Morvi::CImg stream;
    EXPECT_TRUE(Kez::Morvi::CImgJpg::Compress(page, 90, stream));
    std::string b(static_cast<const char*>(stream.info().lpImage), stream.info().tImageSize);
    EXPECT_GT(b.size(), 6000u);
    const auto sof = b.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    const char side[2] = {static_cast<char>(30000 >> 8), static_cast<char>(30000 & 255)};
    b.replace(sof + 5, 2, side, 2);
    b.replace(sof + 7, 2, side, 2);
    return b.substr(0, 3000);
}

}  // namespace

TEST(CutPages, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeThePageIsTaken) {
    KezTest::TempRoots roots;
    const std::string dir = roots.tmp() + "cut";
    std::filesystem::create_directories(dir + "/out");
    std::ofstream(dir + "/cut.jpg", std::ios::binary) << cutHugeJpeg();
    // The same stream marked arithmetic-coded, which has no least size.
    std::string arithmetic = cutHugeJpeg();
    arithmetic[arithmetic.find("\xFF\xC0") + 1] = '\xC9';
    std::ofstream(dir + "/cut-arithmetic.jpg", std::ios::binary) << arithmetic;
    std::ofstream(dir + "/huge.pgm", std::ios::binary) << "P5\n60000 60000\n255\n" << std::string(3000, '\x80');
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;  // the tool's for an input it cannot read
    };
    for (const char* page : {"cut.jpg", "cut-arithmetic.jpg", "huge.pgm"}) {
        const Case cases[] = {
            {KEZ_CONVERT, {page, "x.pgm"}, 1},
            {KEZ_DESKEW, {page, "x.pgm"}, 1},
            {KEZ_PATCH, {page}, 2},
            {KEZ_DEMO, {"--page", page, "out"}, 1},
            {HALVO_FILTER, {page, "out"}, 2},
        };
        for (const Case& c : cases) {
            const MeasuredRun r = runMeasured(dir, c.tool, c.args);
            const std::string what = std::filesystem::path(c.tool).filename().string() + " " + page;
            EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
            EXPECT_NE(r.err.find(std::string("cannot read ") + page), std::string::npos) << what << ": " << r.err;
            EXPECT_LT(r.peakKb, 200 * 1024) << what << " reached " << r.peakKb / 1024 << " MB: " << r.err;
        }
    }
}
