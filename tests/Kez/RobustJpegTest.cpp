// Corrupt JPEG streams and hostile descriptors fed to the JPEG wrappers,
// and a corrupt descriptor file to its loader. Seeded and fixed in number;
// a case passes when the wrapper returns (no crash, overrun, hang or leak)
// and a refused call leaves its output empty or unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "Kez/ImgJpg.h"
#include "support/HostileImage.h"
#include "support/HostileStageImage.h"
#include "support/FakeRecognition.h"
#include "support/TempRoots.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;
using Kez::Morvi::CImgJpg;
using KezTest::HostileCImg;
using KezTest::HostileGen;

namespace {

// The stream of a small patterned page.
std::vector<std::uint8_t> sampleStream(std::int64_t width, std::int64_t height, std::int64_t spp) {
    CImg img;
    EXPECT_TRUE(img.createImg(width, height, 8, spp, Kez::PIXEL_ORDER, 300, 300));
    auto* p = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage);
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) p[i] = static_cast<std::uint8_t>(i * 37 + i / 11);
    EXPECT_TRUE(img.convertToJpg(60));
    const auto* s = static_cast<const std::uint8_t*>(img.info().lpImage);
    return std::vector<std::uint8_t>(s, s + img.info().tImageSize);
}

}  // namespace

TEST(RobustJpeg, CorruptStreamsDecodeOrAreRefused) {
    const std::vector<std::uint8_t> seeds[] = {sampleStream(40, 24, 3), sampleStream(33, 17, 1)};
    std::mt19937 rng(0x1F9E6);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = seeds[round % 2];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            switch (rng() % 4) {
                case 0: bytes[rng() % std::min<std::size_t>(bytes.size(), 200)] = static_cast<std::uint8_t>(rng()); break;
                case 1: bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng()); break;
                case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
                default: {
                    // A frame header with other sizes (large ones included).
                    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
                        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                            const std::uint16_t h = static_cast<std::uint16_t>(rng()), w = static_cast<std::uint16_t>(rng());
                            bytes[i + 5] = static_cast<std::uint8_t>(h >> 8);
                            bytes[i + 6] = static_cast<std::uint8_t>(h);
                            bytes[i + 7] = static_cast<std::uint8_t>(w >> 8);
                            bytes[i + 8] = static_cast<std::uint8_t>(w);
                            break;
                        }
                    }
                }
            }
        }
        // Decoding a frame of up to 65535 x 65535 is allowed; keep the suite
        // fast by skipping streams that claim more than a small page.
        bool large = false;
        for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                const int h = bytes[i + 5] << 8 | bytes[i + 6], w = bytes[i + 7] << 8 | bytes[i + 8];
                large = static_cast<std::int64_t>(h) * w > 4000000;
                break;
            }
        }
        if (large) continue;
        // The stream in a buffer of exactly its length.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        CImg out;
        if (CImgJpg::Decompress(exact.get(), bytes.size(), out)) {
            ASSERT_TRUE(CImg::checkInfo(out.info())) << round;
        } else {
            ASSERT_TRUE(out.isNull()) << round;
        }
    }
    CImg out;
    EXPECT_FALSE(CImgJpg::Decompress(nullptr, 10, out));
}

TEST(RobustJpeg, CompressAndDecompressHostileContainers) {
    HostileGen g(0x3E9C);
    const std::vector<std::uint8_t> stream = sampleStream(24, 16, 3);
    for (int i = 0; i < 200; ++i) {
        // Pixel pages with hostile descriptors: compressed or refused unchanged.
        HostileCImg img(g, {KezTest::kGray8, KezTest::kRgb24, KezTest::kRgbLine, KezTest::kBit1}, 70, 80, 20);
        const Kez::tagIMAGEINFO before = img.info();
        if (!CImgJpg::Compress(img, static_cast<int>(g.range(-5, 120)))) {
            EXPECT_EQ(std::memcmp(&before, &img.info(), sizeof before), 0) << i;
        }
        // A stream container whose descriptor lies about the stream.
        KezTest::HostileImage jpeg = g.valid(24, 16, KezTest::kRgb24, false);
        jpeg.resize(stream.size());
        std::memcpy(jpeg.buf.get(), stream.data(), stream.size());
        jpeg.info.dwRGBOrder = Kez::JPEG_ORDER;
        jpeg.info.lHeight = -1;
        jpeg.info.lSync = -1;
        if (g.chance(50)) jpeg.resize(static_cast<std::uint64_t>(g.range(1, static_cast<std::int64_t>(stream.size()))));
        if (jpeg.info.tImageSize == stream.size() || g.chance(50)) {
            if (jpeg.info.tImageSize != stream.size())
                std::memcpy(jpeg.buf.get(), stream.data(), jpeg.info.tImageSize);
        }
        if (g.chance(30)) g.mutate(jpeg);
        jpeg.info.dwRGBOrder = Kez::JPEG_ORDER;
        HostileCImg container(std::move(jpeg));
        CImg out;
        if (!CImgJpg::Decompress(container, out)) { EXPECT_TRUE(out.isNull()) << i; }
    }
}

// PDF writing of hostile descriptors (over the scripted recognition
// library): a page whose rows pass its buffer never reaches the library,
// and no call leaves a file behind unless it succeeded.
TEST(RobustJpeg, SavePdfOfHostileContainers) {
    HostileGen g(0x9DF1);
    KezTest::TempRoots roots;
    const std::string path = roots.tmp() + "page.pdf";
    for (int i = 0; i < 200; ++i) {
        KezTest::FakeRecognition fake;
        if (g.chance(10)) fake.program(g.chance(50) ? "spmake" : "exopen", {-1002});
        KezTest::HostileImage h = g.image({KezTest::kGray8, KezTest::kRgb24, KezTest::kRgbLine, KezTest::kBit1}, 70, 80, 20);
        CImgFile img;
        if (h.info.lpImage == nullptr || !img.adoptCopy(*h.plain(), h.buf.get(), h.info.tImageSize)) continue;
        const bool saved = img.savePdf(path.c_str(), g.chance(50), static_cast<int>(g.range(-5, 120)), g.chance(50),
                                       static_cast<unsigned>(g.range(0, 5)), 0);
        if (h.broken) {
            EXPECT_FALSE(saved) << i;
            EXPECT_TRUE(fake.calls().empty()) << i;
        }
        const std::size_t files = std::distance(std::filesystem::directory_iterator(roots.tmp()), {});
        EXPECT_EQ(files, saved ? 1u : 0u) << i;
        std::filesystem::remove(path);
    }
}

TEST(RobustJpeg, DescriptorFileLoaderOnShortAndCorruptFiles) {
    KezTest::TempRoots roots;
    CImgFile img;
    ASSERT_TRUE(img.createImg(9, 4, 8, 1, Kez::PIXEL_ORDER));
    const std::string good = roots.tmp() + "good.inf";
    ASSERT_TRUE(CImgFile::saveImgInf(good.c_str(), static_cast<Kez::tagIMAGEINFO*>(img)));
    const std::string bytes = KezTest::TempRoots::readFile(good);
    std::mt19937 rng(0x1A7F);
    const std::string fuzz = roots.tmp() + "fuzz.inf";
    for (int round = 0; round < 200; ++round) {
        std::string b = bytes;
        if (rng() % 2) b.resize(rng() % (b.size() + 1));
        for (int e = 0; e < 3 && !b.empty(); ++e) b[rng() % b.size()] = static_cast<char>(rng());
        std::ofstream(fuzz, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
        Kez::tagIMAGEINFO info{};
        if (CImgFile::loadImgInf(fuzz.c_str(), &info)) {
            EXPECT_EQ(info.lpImage, nullptr) << round;
        }
    }
    EXPECT_FALSE(CImgFile::loadImgInf(fuzz.c_str(), nullptr));
    EXPECT_FALSE(CImgFile::loadImgInf((roots.tmp() + "missing").c_str(), nullptr));
}

TEST(RobustJpeg, StreamEndingBeforeItsFrameIsRefused) {
    // A small page's stream whose frame header claims 2048 x 2048: the
    // codec would fill the missing rows with gray.
    std::vector<std::uint8_t> bytes = sampleStream(40, 24, 3);
    bool patched = false;
    for (std::size_t i = 0; i + 8 < bytes.size() && !patched; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 0x08, bytes[i + 6] = 0x00, bytes[i + 7] = 0x08, bytes[i + 8] = 0x00;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    CImg out;
    EXPECT_FALSE(CImgJpg::Decompress(bytes.data(), bytes.size(), out));
    EXPECT_TRUE(out.isNull());
    // Cut short: the same.
    std::vector<std::uint8_t> cut = sampleStream(40, 24, 3);
    cut.resize(cut.size() * 2 / 3);
    EXPECT_FALSE(CImgJpg::Decompress(cut.data(), cut.size(), out));
    // The whole stream still decodes.
    const std::vector<std::uint8_t> whole = sampleStream(40, 24, 3);
    ASSERT_TRUE(CImgJpg::Decompress(whole.data(), whole.size(), out));
    EXPECT_EQ(out.info().lWidth, 40);
    EXPECT_EQ(out.info().lHeight, 24);
}
