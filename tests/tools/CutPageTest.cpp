// A page file whose header claims more than its bytes can hold is refused
// before the page's memory is taken: a JPEG cut to 3000 bytes whose frame
// header claims 30000 x 30000 pixels (Huffman-coded, and marked
// arithmetic-coded), the PNM header of 60000 x 60000 kept beside it, a
// TIFF whose strip runs past its end and one whose Deflate data is far too
// little for its 30000 x 30000 pixels, and a PNG of that size cut to 3000
// bytes, reach every tool that reads pages. The tools run as children of their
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

#include <zlib.h>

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

// A little-endian TIFF of one 8-bit gray strip whose header claims 30000 x
// 30000 pixels, `compression` coded, the strip's byte count `count`,
// followed by 3000 bytes of noise.
std::string hugeTiff(std::uint16_t compression, std::uint32_t count) {
    std::string b("II*\0", 4);
    const auto put16 = [&](std::uint16_t v) { b += static_cast<char>(v & 255), b += static_cast<char>(v >> 8); };
    const auto put32 = [&](std::uint32_t v) { put16(static_cast<std::uint16_t>(v & 0xFFFF)), put16(static_cast<std::uint16_t>(v >> 16)); };
    put32(8);
    const std::uint16_t entries = 8;
    const std::uint32_t data = 8 + 2 + entries * 12 + 4;
    put16(entries);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        put16(tag), put16(type), put32(1), type == 3 ? (put16(static_cast<std::uint16_t>(value)), put16(0)) : put32(value);
    };
    entry(256, 4, 30000);     // width
    entry(257, 4, 30000);     // length
    entry(258, 3, 8);         // bits per sample
    entry(259, 3, compression);
    entry(262, 3, 1);         // min is black
    entry(273, 4, data);      // strip offset
    entry(278, 4, 30000);     // rows per strip
    entry(279, 4, count);     // strip byte count
    put32(0);
    std::mt19937 noise(3);
    for (int i = 0; i < 3000; ++i) b += static_cast<char>(noise());
    return b;
}

// A PNG whose header claims 30000 x 30000 gray pixels, with 3000 bytes of
// its Deflate image data and nothing after.
std::string cutHugePng() {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](const char* type, const std::string& body) {
        const std::uint32_t n = static_cast<std::uint32_t>(body.size());
        b += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
        const std::string typed = std::string(type, 4) + body;
        b += typed;
        const std::uint32_t crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        b += {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
    };
    const std::string side("\0\0\x75\x30", 4);
    chunk("IHDR", side + side + std::string("\x08\0\0\0\0", 5));
    std::string rows(200000, '\0');
    std::mt19937 noise(5);
    for (char& c : rows) c = static_cast<char>(noise());
    uLongf size = compressBound(rows.size());
    std::string packed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    b += {0, 0, static_cast<char>(0xFF), static_cast<char>(0xFF)};  // an IDAT of 65535 bytes, cut
    b += "IDAT";
    b += packed.substr(0, 3000);
    return b;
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
    std::ofstream(dir + "/cut.tif", std::ios::binary) << hugeTiff(1, 900000000u);
    std::ofstream(dir + "/thin.tif", std::ios::binary) << hugeTiff(8, 3000);
    std::ofstream(dir + "/cut.png", std::ios::binary) << cutHugePng();
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;  // the tool's for an input it cannot read
    };
    for (const char* page : {"cut.jpg", "cut-arithmetic.jpg", "huge.pgm", "cut.tif", "thin.tif", "cut.png"}) {
        const Case cases[] = {
            {KEZ_CONVERT, {page, "x.pgm"}, 1},
            {KEZ_DESKEW, {page, "x.pgm"}, 1},
            {KEZ_PATCH, {page}, 2},
            {KEZ_DEMO, {"--page", page, "out"}, 1},
            {HALVO_FILTER, {page, "out"}, 1},
        };
        for (const Case& c : cases) {
            const MeasuredRun r = runMeasured(dir, c.tool, c.args);
            const std::string what = std::filesystem::path(c.tool).filename().string() + " " + page;
            EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
            EXPECT_NE(r.err.find(std::string("cannot read ") + page), std::string::npos) << what << ": " << r.err;
            // The reason: what the file lacks, not a decoder's crash.
            if (std::string(page).find(".jpg") == std::string::npos) {
                EXPECT_TRUE(r.err.find("truncated") != std::string::npos || r.err.find("beyond") != std::string::npos)
                    << what << ": " << r.err;
            }
            EXPECT_LT(r.peakKb, 200 * 1024) << what << " reached " << r.peakKb / 1024 << " MB: " << r.err;
        }
    }
}
