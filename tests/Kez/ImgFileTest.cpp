/*
 * Checks how CImgFile writes images to BMP, KEZ, JPEG and image-info files and, for all but JPEG,
 * reads them back. The tests save a small patterned image, look at single header fields at their
 * byte offsets, then load the file into another object and compare pixels and description. The
 * refusal tests start from a good file, change or cut its bytes and expect the load to fail and
 * leave the object null. A seeded random run at the end does the same on a larger scale, where a
 * load may also succeed if its result is consistent. All files live in the temporary directory of
 * the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "support/ImageFixture.h"
#include "support/TempRoots.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;
using KezTest::pixels;

namespace {

std::string bytesOf(const std::string& path) { return KezTest::TempRoots::readFile(path); }

// Binary mode keeps newline bytes from being translated. The stream is a temporary that closes at
// the end of the statement, so a load that follows sees the complete file.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each char goes through an unsigned byte first; a negative char would otherwise extend its sign
// over the higher bytes. The top byte is widened before the shift so that it can't reach the sign
// bit of an int.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
           static_cast<std::uint8_t>(s[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24;
}

void setLe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// An image whose bytes are a simple pattern.
void pattern(CImg& img, std::uint8_t seed) {
    // Covers the whole buffer, padding included. The step of 7 has no factor in common with 256,
    // so the byte values repeat only after 256 bytes and a shifted or swapped row shows up.
    for (std::uint64_t i = 0; i < img.info().tImageSize; ++i) pixels(img)[i] = static_cast<std::uint8_t>(seed + 7 * i);
}

class ImgFileTest : public ::testing::Test {
protected:
    // Joins without a separator, so tmp() has to end in one for the file to land inside the
    // directory.
    std::string path(const std::string& name) const { return m_roots.tmp() + name; }
    KezTest::TempRoots m_roots;
};

}  // namespace

TEST_F(ImgFileTest, ColourBmpRoundTripKeepsRedGreenBlue) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(5, 3, 8, 3, Kez::PIXEL_ORDER, 300, 200));
    pattern(img, 1);
    ASSERT_TRUE(img.saveBmp(path("c.bmp").c_str()));
    const std::string file = bytesOf(path("c.bmp"));
    EXPECT_EQ(file.size(), 54u + 16 * 3);  // rows of 15 bytes padded to 16
    EXPECT_EQ(le32(file, 10), 54u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[54 + 32]), pixels(img)[2]);  // blue of pixel (0, 0) in the top row, stored last

    CImgFile back;
    ASSERT_TRUE(back.loadBmp(path("c.bmp").c_str()));
    EXPECT_EQ(back.info().lWidth, 5);
    EXPECT_EQ(back.info().lSpp, 3);
    // The loaded image keeps the file's padded rows of 16 bytes, while the created one has rows of
    // 15; hence the row-by-row comparison of 15 bytes with two different steps.
    EXPECT_EQ(back.info().lSync, 16);
    EXPECT_EQ(back.info().lXResolution, 300);
    EXPECT_EQ(back.info().lYResolution, 200);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(pixels(back) + 16 * y, pixels(img) + 15 * y, 15), 0) << y;

    // Line-order colour is written from its three sample lines.
    CImgFile planes;
    ASSERT_TRUE(planes.createImg(2, 1, 8, 3, Kez::LINE_ORDER));
    const std::uint8_t rgb[6] = {10, 11, 20, 21, 30, 31};  // red line, green line, blue line
    std::memcpy(pixels(planes), rgb, 6);
    ASSERT_TRUE(planes.saveBmp(path("p.bmp").c_str()));
    // Loads into an object that still holds the first picture, which the new one replaces.
    ASSERT_TRUE(back.loadBmp(path("p.bmp").c_str()));
    // Pixel 0 takes the first byte of each line (10, 20, 30) and pixel 1 the second.
    const std::uint8_t want[6] = {10, 20, 30, 11, 21, 31};
    EXPECT_EQ(std::memcmp(pixels(back), want, 6), 0);
}

TEST_F(ImgFileTest, OneBitBmpLayout) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(10, 3, 1, 1, Kez::PIXEL_ORDER));
    pixels(img)[0] = 0xA5;
    // Ten pixels need one full byte and the top two bits of the next, so 0xC0 sets pixels 8 and 9.
    pixels(img)[1] = 0xC0;
    ASSERT_TRUE(img.saveBmp(path("b.bmp").c_str()));
    const std::string file = bytesOf(path("b.bmp"));
    // The 54 header bytes are followed by two palette entries of 4 bytes each: 54 + 2 * 4 = 62.
    EXPECT_EQ(le32(file, 10), 62u);
    EXPECT_EQ(le32(file, 2), 62u + 3 * 4);
    EXPECT_EQ(le32(file, 34), 12u);  // image size: rows of 4 bytes
    EXPECT_EQ(le32(file, 46), 2u);
    // Entry 0 is black and entry 1 white, so a set bit means a white pixel.
    EXPECT_EQ(le32(file, 54), 0u);
    EXPECT_EQ(le32(file, 58), 0x00FFFFFFu);
    EXPECT_EQ(static_cast<std::uint8_t>(file[62 + 8]), 0xA5);  // the top line is the last row
    CImgFile back;
    ASSERT_TRUE(back.loadBmp(path("b.bmp").c_str()));
    EXPECT_EQ(back.info().lBps, 1);
    EXPECT_EQ(back.info().lSync, 4);
    EXPECT_EQ(pixels(back)[0], 0xA5);
    EXPECT_EQ(pixels(back)[1], 0xC0);

    // 4 and 8-bit gray palettes.
    CImgFile nibbles, gray;
    ASSERT_TRUE(nibbles.createImg(3, 1, 4, 1, Kez::PIXEL_ORDER));
    ASSERT_TRUE(nibbles.saveBmp(path("n.bmp").c_str()));
    // Sixteen levels spread over 0 to 255 lie 255 / 15 = 17 apart, so entry 1 holds 17. With 8
    // bits, entry 200 simply holds 200.
    EXPECT_EQ(static_cast<std::uint8_t>(bytesOf(path("n.bmp"))[54 + 4 * 1]), 17);
    ASSERT_TRUE(gray.createImg(3, 1, 8, 1, Kez::PIXEL_ORDER));
    ASSERT_TRUE(gray.saveBmp(path("g.bmp").c_str()));
    EXPECT_EQ(static_cast<std::uint8_t>(bytesOf(path("g.bmp"))[54 + 4 * 200]), 200);
}

TEST_F(ImgFileTest, BmpWithoutImageSizeFieldLoadsItsPixels) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(6, 4, 8, 1, Kez::PIXEL_ORDER));
    pattern(img, 3);
    ASSERT_TRUE(img.saveBmp(path("z.bmp").c_str()));
    std::string file = bytesOf(path("z.bmp"));
    setLe32(file, 34, 0);  // the format allows 0 for uncompressed images
    writeBytes(path("z.bmp"), file);
    CImgFile back;
    ASSERT_TRUE(back.loadBmp(path("z.bmp").c_str()));
    // With no size in the header, the row length must come from the width: 6 bytes rounded up to
    // 8, and 4 * 8 = 32 bytes of pixels.
    ASSERT_EQ(back.info().lSync, 8);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(pixels(back) + 8 * y, pixels(img) + 6 * y, 6), 0) << y;
}

TEST_F(ImgFileTest, MalformedBmpsAreRefused) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(6, 4, 8, 1, Kez::PIXEL_ORDER));
    ASSERT_TRUE(img.saveBmp(path("ok.bmp").c_str()));
    const std::string good = bytesOf(path("ok.bmp"));
    struct Change {
        std::size_t at;
        std::uint32_t value;
        // The bit depth at offset 28 is a 2-byte field; writing 4 bytes there would also overwrite
        // the compression field at 30, and the case would no longer test the depth alone.
        int width;  // bytes written
        const char* why;
    };
    // Each entry spoils one field of the good file. 0xFFFFFFFC is a height of -4, 0x4D41 puts "AM"
    // where "BM" belongs, and 4 * 4 = 16 bytes can't hold four padded rows of 8.
    const Change changes[] = {
        {22, 0xFFFFFFFCu, 4, "top-down rows"},
        {30, 1, 4, "compressed"},
        {28, 16, 2, "16 bits a pixel"},
        {28, 32, 2, "32 bits without colour masks"},
        {0, 0x4D41, 2, "wrong type"},
        {34, 4 * 4, 4, "image size too small for the rows"},
        {18, 0x10000, 4, "wider than the file"},
        {10, 5000, 4, "pixel data past the end"},
    };
    for (const Change& c : changes) {
        std::string bad = good;
        for (int i = 0; i < c.width; ++i) bad[c.at + i] = static_cast<char>(c.value >> (8 * i));
        writeBytes(path("bad.bmp"), bad);
        CImgFile back;
        // Gives the object an image first, so the checks below show that a failed load drops the
        // old picture and clears its description.
        ASSERT_TRUE(back.createImg(2, 2, 8, 1, Kez::PIXEL_ORDER));
        EXPECT_FALSE(back.loadBmp(path("bad.bmp").c_str())) << c.why;
        EXPECT_TRUE(back.isNull()) << c.why;
        EXPECT_EQ(back.info().ulSize, 0u) << c.why;
    }
    // The missing byte is mere padding of the last stored row, since 6 pixels fill 8 bytes; the
    // file is refused all the same.
    writeBytes(path("short.bmp"), good.substr(0, good.size() - 1));
    CImgFile back;
    EXPECT_FALSE(back.loadBmp(path("short.bmp").c_str()));
    EXPECT_FALSE(back.loadBmp(path("missing.bmp").c_str()));
}

TEST_F(ImgFileTest, KezRoundTripAndComparison) {
    CImgFile img;
    // Position (-3, 7), 5 x 6 pixels and a line of 16 bytes, one more than the 15 the pixels need,
    // so the padding has to survive as well.
    ASSERT_TRUE(img.createImg(-3, 7, 5, 6, 16, 8, 3, Kez::PIXEL_ORDER, 300, 150));
    pattern(img, 9);
    const std::string kez = path("a.kez");
    ASSERT_TRUE(img.saveKez(kez.c_str()));
    const std::string file = bytesOf(kez);
    // The header is 13 fields of 4 bytes, followed by 6 lines of 16 bytes.
    ASSERT_EQ(file.size(), 52u + 96);
    EXPECT_EQ(le32(file, 0), 52u);
    // The left position -3 in 32-bit two's complement.
    EXPECT_EQ(le32(file, 8), 0xFFFFFFFDu);
    EXPECT_EQ(le32(file, 28), 96u);

    CImgFile back;
    ASSERT_TRUE(back.loadKez(kez.c_str()));
    EXPECT_EQ(std::memcmp(&back.info().ulSize, &img.info().ulSize, 8), 0);
    tagIMAGEINFO a = img.info(), b = back.info();
    // Each object has its own buffer, so the pointers differ; they are cleared to let memcmp
    // compare the remaining fields.
    a.lpImage = b.lpImage = nullptr;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(pixels(back), pixels(img), 96), 0);

    EXPECT_TRUE(img.compKez(kez.c_str()));
    // The conversion gives access to the image's own description, so the edits below change img
    // itself. Height and size must shrink together: 4 lines of 16 bytes are 64.
    tagIMAGEINFO* shorter = img;
    shorter->lHeight -= 2;
    shorter->tImageSize -= 2 * 16;
    EXPECT_TRUE(img.compKez(kez.c_str()));  // the file holds the image's top part and more
    // One changed bit within the lines still compared is enough for a mismatch.
    pixels(img)[3] ^= 1;
    EXPECT_FALSE(img.compKez(kez.c_str()));

    CImgFile empty;
    EXPECT_FALSE(empty.compKez(path("missing.kez").c_str()));  // nothing loaded is no match
    EXPECT_FALSE(empty.saveKez(kez.c_str()));
}

TEST_F(ImgFileTest, KezKeepsJpegStreamsInBothForms) {
    CImgFile jpeg;
    ASSERT_TRUE(jpeg.createImg(16, 8, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    pattern(jpeg, 1);
    ASSERT_TRUE(jpeg.convertToJpg(75));
    ASSERT_TRUE(jpeg.saveKez(path("j1.kez").c_str()));
    CImgFile back;
    ASSERT_TRUE(back.loadKez(path("j1.kez").c_str()));
    EXPECT_EQ(back.info().ulRGBOrder, Kez::JPEG_ORDER);
    // A stream converted from pixels keeps its known height, unlike the one made by createJpg
    // below, whose height and line length are both -1.
    EXPECT_EQ(back.info().lHeight, 8);
    EXPECT_EQ(back.info().tImageSize, jpeg.info().tImageSize);

    CImgFile made;
    ASSERT_TRUE(made.createJpg(16, 8, 1, 300, 300, 40));
    pattern(made, 5);
    ASSERT_TRUE(made.saveKez(path("j2.kez").c_str()));
    ASSERT_TRUE(back.loadKez(path("j2.kez").c_str()));
    EXPECT_EQ(back.info().lHeight, -1);
    EXPECT_EQ(back.info().lSync, -1);
    // The 40 bytes are a pattern and no real JPEG stream, so this also shows that saving and
    // loading KEZ doesn't decode the data.
    EXPECT_EQ(std::memcmp(pixels(back), pixels(made), 40), 0);
}

TEST_F(ImgFileTest, CraftedKezHeadersAreRefused) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(4, 3, 8, 1, Kez::PIXEL_ORDER));
    ASSERT_TRUE(img.saveKez(path("ok.kez").c_str()));
    const std::string good = bytesOf(path("ok.kez"));  // 4 x 3, sync 4, 12 bytes
    struct Change {
        std::size_t at;
        std::uint32_t value;
        const char* why;
    };
    // Offsets 16 to 28 hold width, height, line length and size; 36 holds the samples and 40 the
    // order. The good file has 3 lines of 4 bytes, so a size of 13 runs past its 12 bytes, 8 isn't
    // 3 * 4, and two samples need lines of 8.
    const Change changes[] = {
        {28, 13, "size past the end of the file"},
        {28, 8, "size not height x sync"},
        {28, 0xFFFFFFFFu, "size of 4 GiB"},
        {24, 2, "line shorter than the pixels"},
        {16, 0xFFFFFFFFu, "negative width"},
        {20, 0, "no lines"},
        {36, 2, "two samples need a longer line"},
        {40, 2, "order 2"},
    };
    for (const Change& c : changes) {
        std::string bad = good;
        setLe32(bad, c.at, c.value);
        writeBytes(path("bad.kez"), bad);
        CImgFile back;
        EXPECT_FALSE(back.loadKez(path("bad.kez").c_str())) << c.why;
        EXPECT_TRUE(back.isNull()) << c.why;
    }
    // A JPEG header whose height is -1 but whose line length is not.
    std::string mixed = good;
    setLe32(mixed, 40, 3);
    // A height of -1 goes together with a line length of -1; here the line length is still 4.
    setLe32(mixed, 20, 0xFFFFFFFFu);
    writeBytes(path("bad.kez"), mixed);
    CImgFile back;
    EXPECT_FALSE(back.loadKez(path("bad.kez").c_str()));
    // One byte short of the 52-byte header; the 60 bytes below hold the header and 8 of the 12
    // pixel bytes.
    writeBytes(path("bad.kez"), good.substr(0, 51));
    EXPECT_FALSE(back.loadKez(path("bad.kez").c_str()));
    writeBytes(path("bad.kez"), good.substr(0, 60));
    EXPECT_FALSE(back.loadKez(path("bad.kez").c_str()));
}

TEST_F(ImgFileTest, ImageInfoFileRestoresEveryField) {
    // The address is made up and must not be followed: saving records the description alone, and
    // the pointer comes back null.
    tagIMAGEINFO info{104, reinterpret_cast<void*>(0x1234), -5, 7, 640, -1, -1, 123456, 8, 3, 3, 300, 600};
    ASSERT_TRUE(CImgFile::saveImgInf(path("i.inf").c_str(), &info));
    EXPECT_EQ(bytesOf(path("i.inf")).size(), 52u);
    tagIMAGEINFO back{};
    ASSERT_TRUE(CImgFile::loadImgInf(path("i.inf").c_str(), &back));
    EXPECT_EQ(back.lpImage, nullptr);
    info.lpImage = nullptr;
    // Covers the size field too: the 104 of the structure in memory is restored, although the file
    // has just 52 bytes.
    EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
    tagIMAGEINFO none{};
    EXPECT_FALSE(CImgFile::saveImgInf(path("j.inf").c_str(), &none));
    EXPECT_FALSE(CImgFile::loadImgInf(path("missing.inf").c_str(), &back));
    EXPECT_FALSE(CImgFile::loadImgInf(path("i.inf").c_str(), nullptr));
}

TEST_F(ImgFileTest, SaveJpgWritesTheStreamAndKeepsThePixels) {
    CImgFile img;
    ASSERT_TRUE(img.createImg(16, 16, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    pattern(img, 2);
    ASSERT_TRUE(img.saveJpg(path("a.jpg").c_str(), 85));
    const std::string file = bytesOf(path("a.jpg"));
    ASSERT_GT(file.size(), 4u);
    // 0xFF 0xD8 is the marker that opens a JPEG stream.
    EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(file[1]), 0xD8);
    // Unlike convertToJpg(), saving leaves the image itself uncompressed.
    EXPECT_EQ(img.info().ulRGBOrder, Kez::PIXEL_ORDER);
    CImgFile binary;
    ASSERT_TRUE(binary.createImg(16, 16, 1, 1, Kez::PIXEL_ORDER));
    EXPECT_FALSE(binary.saveJpg(path("b.jpg").c_str(), 85));
}

// A seeded random run over both loaders: corrupted files must be refused or
// loaded into a consistent image, never read or written out of bounds (the
// sanitizer build checks the latter).
TEST_F(ImgFileTest, LoadersSurviveCorruptedFiles) {
    CImgFile colour, binary;
    ASSERT_TRUE(colour.createImg(7, 5, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    ASSERT_TRUE(binary.createImg(13, 4, 1, 1, Kez::PIXEL_ORDER));
    pattern(colour, 4);
    pattern(binary, 8);
    ASSERT_TRUE(colour.saveBmp(path("s1.bmp").c_str()));
    ASSERT_TRUE(binary.saveBmp(path("s2.bmp").c_str()));
    ASSERT_TRUE(colour.saveKez(path("s1.kez").c_str()));
    // Converts a copy, because convertToJpg() replaces the pixels with the stream.
    CImgFile jpeg(colour);
    ASSERT_TRUE(jpeg.convertToJpg(50));
    ASSERT_TRUE(jpeg.saveKez(path("s2.kez").c_str()));
    const std::string seeds[] = {bytesOf(path("s1.bmp")), bytesOf(path("s2.bmp")), bytesOf(path("s1.kez")),
                                 bytesOf(path("s2.kez"))};
    // The fixed seed repeats the same draws on each run, so the round number in a failure message
    // leads back to its file.
    std::mt19937 rng(20261213);
    const std::string fuzz = path("fuzz.bin");
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = seeds[round % 4];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                // Aims at the first 64 bytes, where the headers are; the next case hits any byte
                // of the file.
                case 0: bytes[rng() % std::min<std::size_t>(bytes.size(), 64)] = static_cast<char>(rng()); break;
                case 1: bytes[rng() % bytes.size()] = static_cast<char>(rng()); break;
                case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
                default: {
                    // Picks one of the 13 header fields of a KEZ file, at offsets 0 to 48. The
                    // random shift below makes small values as likely as huge ones, so some get
                    // past the coarse checks.
                    const std::size_t at = 4 * (rng() % 13);
                    if (at + 4 <= bytes.size()) setLe32(bytes, at, static_cast<std::uint32_t>(rng()) >> (rng() % 32));
                }
            }
            // Cutting may leave nothing, and the next edit would then take a remainder by a size
            // of 0.
            if (bytes.empty()) bytes.push_back('x');  // (assigning a literal here trips a false -Wrestrict of GCC 12)
        }
        writeBytes(fuzz, bytes);
        CImgFile img;
        if (img.loadBmp(fuzz.c_str())) {
            ASSERT_TRUE(CImg::checkInfo(img.info())) << round;
        } else {
            ASSERT_TRUE(img.isNull());
        }
        // Uses the same object again: if the BMP load succeeded and this one fails, the earlier
        // image must be gone too.
        if (img.loadKez(fuzz.c_str())) {
            const tagIMAGEINFO& d = img.info();
            // JPEG streams are exempt from checkInfo(), as their height and line length may be -1.
            ASSERT_TRUE(d.ulRGBOrder == Kez::JPEG_ORDER || CImg::checkInfo(d)) << round;
            // The claimed size must fit in what follows the 52-byte header.
            ASSERT_LE(d.tImageSize, bytes.size() - 52);
            pixels(img)[d.tImageSize - 1] ^= 1;  // the whole buffer is there
        } else {
            ASSERT_TRUE(img.isNull());
        }
    }
}
