// TIFF and PNG pages reach every tool that reads pages: the TIFF pages the
// test TWAIN host writes (through the platform's bitmap, the writer it
// uses: 1-bit, gray, colour, uncompressed), TIFF of the other codings a
// scanner's software writes (PackBits, LZW, Deflate, CCITT G4, tiles,
// separate planes, a palette), and PNG pages of the kinds in use (gray,
// RGB, palette, 1-bit, 16-bit, with alpha). The page reader gives each
// one's pixels and resolution back; kez-convert writes PNG and TIFF by the
// output's extension and reads them back the same.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "PageCodecs.h"
#include "PageFile.h"
#include "Platform/Bitmap.h"
#include "harness/PageCodecsHarness.h"
#include "support/CodecStream.h"
#include "support/HarnessRun.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"
#include "support/ToolRun.h"

namespace {

using PageBytes = std::vector<std::uint8_t>;

bool saysPart(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A test page: `samples` 8-bit samples a pixel, or 1 bit (a set bit black);
// its gray or colour runs in a pattern a wrong row order, sample order or
// polarity shows.
struct TestPage {
    int width = 61, height = 37, samples = 1, bits = 8;
    PageBytes rows;  // unpadded, rows top down

    std::size_t rowBytes() const { return bits == 1 ? (width + 7) / 8 : static_cast<std::size_t>(width) * samples; }
    // The expected 8-bit value of pixel (x, y), sample s (1-bit: 0 black, 255 white).
    int at(int x, int y, int s) const {
        if (bits == 1) return (rows[y * rowBytes() + x / 8] >> (7 - x % 8) & 1) != 0 ? 0 : 255;
        return rows[y * rowBytes() + static_cast<std::size_t>(x) * samples + s];
    }
};

TestPage patternPage(int samples, int bits, int width = 61, int height = 37) {
    TestPage p;
    p.width = width;
    p.height = height;
    p.samples = samples;
    p.bits = bits;
    p.rows.resize(p.rowBytes() * p.height);
    for (int y = 0; y < p.height; ++y)
        for (std::size_t i = 0; i < p.rowBytes(); ++i)
            p.rows[y * p.rowBytes() + i] = static_cast<std::uint8_t>(bits == 1 ? (y * 37 + i * 11) ^ 0x5A : 20 + (y * 5 + i * 3) % 220);
    if (bits == 1 && p.width % 8 != 0)  // padding bits clear
        for (int y = 0; y < p.height; ++y) p.rows[y * p.rowBytes() + p.rowBytes() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - p.width % 8));
    return p;
}

// The page `path` as the tools' reader gives it equals `want`, with the
// tools' 1-bit convention (a set bit white) and its resolution.
void expectReadAs(const std::string& path, const TestPage& want, long dpi) {
    Kez::Morvi::CImgFile img;
    std::string why;
    ASSERT_TRUE(KezTools::readPage(path, img, why)) << path << ": " << why;
    const Kez::tagIMAGEINFO& d = img.info();
    ASSERT_EQ(d.lWidth, want.width) << path;
    ASSERT_EQ(d.lHeight, want.height) << path;
    ASSERT_EQ(d.lSpp, want.samples) << path;
    ASSERT_EQ(d.lBps, want.bits) << path;
    EXPECT_EQ(d.lXResolution, dpi) << path;
    const auto* p = static_cast<const std::uint8_t*>(d.lpImage);
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int s = 0; s < want.samples; ++s) {
                const std::uint8_t* line = p + y * d.lSync;
                const int got = want.bits == 1 ? ((line[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0) : line[x * want.samples + s];
                wrong += got != want.at(x, y, s);
            }
    EXPECT_EQ(wrong, 0) << path;
}

// ---- TIFF written with libtiff ------------------------------------

struct TiffKind {
    const char* name;
    std::uint16_t compression;
    bool tiled = false, planes = false, palette = false, minIsWhite8 = false;
};

void writeTestTiff(const std::string& path, const TestPage& page, const TiffKind& kind, float dpi) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, kind.palette ? 1 : page.samples);
    const std::uint16_t photometric = kind.palette        ? PHOTOMETRIC_PALETTE
                                      : page.samples == 3 ? PHOTOMETRIC_RGB
                                      : page.bits == 1 || kind.minIsWhite8 ? PHOTOMETRIC_MINISWHITE
                                                                          : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, kind.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, kind.compression);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi / 2.54f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi / 2.54f);
    // A palette page: index i is the gray of the pattern's sample, spread
    // over the colours so that a wrong channel shows.
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    if (kind.palette) {
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<std::uint16_t>(i * 257);
            green[i] = static_cast<std::uint16_t>((255 - i) * 257);
            blue[i] = static_cast<std::uint16_t>((i / 2) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    const std::size_t row = kind.palette ? page.width : page.rowBytes();
    const auto rowOf = [&](int y, int plane) {
        PageBytes r(kind.planes ? page.width : row);
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (kind.planes) r[i] = page.rows[y * page.rowBytes() + i * 3 + plane];
            else if (kind.palette) r[i] = page.rows[y * page.rowBytes() + i * 3];  // the index: the red sample
            else if (kind.minIsWhite8) r[i] = static_cast<std::uint8_t>(255 - page.rows[y * row + i]);
            else r[i] = page.rows[y * row + i];
        }
        return r;
    };
    if (kind.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        const std::size_t pixelBytes = page.samples;
        PageBytes tile(16 * 16 * pixelBytes);
        for (int y = 0; y < page.height; y += 16)
            for (int x = 0; x < page.width; x += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int r = 0; r < 16 && y + r < page.height; ++r) {
                    const PageBytes line = rowOf(y + r, 0);
                    for (int c = 0; c < 16 && x + c < page.width; ++c)
                        std::memcpy(&tile[(r * 16 + c) * pixelBytes], &line[(x + c) * pixelBytes], pixelBytes);
                }
                ASSERT_GE(TIFFWriteTile(t, tile.data(), x, y, 0, 0), 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (int plane = 0; plane < (kind.planes ? 3 : 1); ++plane)
            for (int y = 0; y < page.height; ++y) {
                PageBytes line = rowOf(y, plane);
                ASSERT_EQ(TIFFWriteScanline(t, line.data(), y, static_cast<std::uint16_t>(plane)), 1);
            }
    }
    TIFFClose(t);
}

// The same 8-bit gray page `pages` times in one file, as a fax or a
// scanner's document of several pages holds them.
void writeMultiPageTiff(const std::string& path, const TestPage& page, int pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int n = 0; n < pages; ++n) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, n, pages);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
        for (int y = 0; y < page.height; ++y) {
            PageBytes line(page.rows.begin() + y * page.rowBytes(), page.rows.begin() + (y + 1) * page.rowBytes());
            EXPECT_EQ(TIFFWriteScanline(t, line.data(), y, 0), 1);
        }
        EXPECT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// ---- PNG written with libpng ------------------------------------

struct PngKind {
    const char* name;
    int type;   // PNG_COLOR_TYPE_...
    int depth;  // 1, 8 or 16
    bool transparent = false;  // a palette with transparent entries (tRNS)
};

void writeTestPng(const std::string& path, const TestPage& page, const PngKind& kind, int dpi) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, page.width, page.height, kind.depth, kind.type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(p, info, static_cast<png_uint_32>(dpi / 0.0254 + 0.5), static_cast<png_uint_32>(dpi / 0.0254 + 0.5),
                 PNG_RESOLUTION_METER);
    std::vector<png_color> palette(256);
    if (kind.type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)};
        png_set_PLTE(p, info, palette.data(), 256);
        if (kind.transparent) {  // the first entries transparent, the next half so
            std::vector<png_byte> alpha(128);
            for (int i = 0; i < 128; ++i) alpha[i] = static_cast<png_byte>(i < 64 ? 0 : 128);
            png_set_tRNS(p, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    }
    png_write_info(p, info);
    const int channels = kind.type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : kind.type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    for (int y = 0; y < page.height; ++y) {
        PageBytes line;
        if (kind.depth == 1) {
            line.assign(page.rows.begin() + y * page.rowBytes(), page.rows.begin() + (y + 1) * page.rowBytes());
            for (auto& b : line) b = static_cast<std::uint8_t>(~b);  // PNG: 0 black
        } else {
            for (int x = 0; x < page.width; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int s = kind.type == PNG_COLOR_TYPE_PALETTE ? page.at(x, y, 0) : c < page.samples ? page.at(x, y, c) : 128;
                    line.push_back(static_cast<std::uint8_t>(s));
                    if (kind.depth == 16) line.push_back(static_cast<std::uint8_t>(c * 40 + x));  // the low byte, dropped
                }
        }
        png_write_row(p, line.data());
    }
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
}

// What a palette page of `page`'s first samples reads as: RGB.
TestPage paletteColours(const TestPage& page) {
    TestPage c = page;
    c.samples = 3;
    c.rows.resize(c.rowBytes() * c.height);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const int i = page.at(x, y, 0);
            std::uint8_t* to = &c.rows[y * c.rowBytes() + x * 3];
            to[0] = static_cast<std::uint8_t>(i);
            to[1] = static_cast<std::uint8_t>(255 - i);
            to[2] = static_cast<std::uint8_t>(i / 2);
        }
    return c;
}

// `page` as it reads laid over white paper, each pixel's alpha (0 clear
// to 255 opaque) given by `alpha`.
TestPage overWhite(TestPage page, const std::function<int(int x, int y)>& alpha) {
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const int a = alpha(x, y);
            for (int c = 0; c < page.samples; ++c) {
                std::uint8_t& v = page.rows[y * page.rowBytes() + x * page.samples + c];
                v = static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
            }
        }
    return page;
}

// `page` as the test host writes a memory transfer (twain-host's pages): a
// TIFF through the platform's bitmap, a 1-bit page handed over as the
// source gives it, a set bit white.
void writeHostTiff(const std::string& path, const TestPage& page, double dpi) {
    auto bitmap = Kez::Platform::Bitmap::make(page.width, page.height, page.bits, page.samples, false, page.rowBytes());
    ASSERT_TRUE(bitmap);
    for (int y = 0; y < page.height; ++y) {
        std::memcpy(bitmap->row(y, 0), &page.rows[y * page.rowBytes()], page.rowBytes());
        if (page.bits == 1)
            for (std::size_t i = 0; i < page.rowBytes(); ++i) bitmap->row(y, 0)[i] = static_cast<std::uint8_t>(~bitmap->row(y, 0)[i]);
    }
    bitmap->setResolution(dpi, dpi);
    const auto tiff = bitmap->tiffRepresentation();
    ASSERT_TRUE(tiff);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tiff->data()), tiff->size());
}

// A gray JPEG of `page` whose JFIF header gives its density as `unit` (1
// dots per inch, 2 dots per centimetre) and `density`.
void writeJpegWithDensity(const std::string& path, const TestPage& page, int unit, int density) {
    std::vector<unsigned char> rgb;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) rgb.insert(rgb.end(), 3, static_cast<unsigned char>(page.at(x, y, 0)));
    std::vector<unsigned char> s = KezTest::codecColourStream(rgb.data(), page.width, page.height);
    // The JFIF header the codec writes first: FF E0, its length, "JFIF\0",
    // the version, then the unit and the two densities.
    ASSERT_GE(s.size(), 18u);
    ASSERT_EQ(std::memcmp(s.data() + 2, "\xFF\xE0\x00\x10JFIF", 9), 0);
    const unsigned char fields[5] = {static_cast<unsigned char>(unit), static_cast<unsigned char>(density >> 8),
                                     static_cast<unsigned char>(density), static_cast<unsigned char>(density >> 8),
                                     static_cast<unsigned char>(density)};
    std::memcpy(s.data() + 13, fields, sizeof fields);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
}

class PageFormats : public ::testing::Test {
protected:
    KezTest::TempRoots roots;
    std::string dir;
    void SetUp() override {
        dir = KezTest::toolFolder(roots, "formats");
    }
};

}  // namespace

// The pages the test host writes from a memory transfer (its TIFF through
// the platform's bitmap): every tool that reads pages takes them, and the
// reader gives their pixels and resolution back.
TEST_F(PageFormats, EveryToolReadsTheHostsTiffPages) {
    struct Case {
        const char* name;
        int samples, bits;
    };
    for (const Case& c : {Case{"bw.tif", 1, 1}, Case{"gray.tif", 1, 8}, Case{"colour.tif", 3, 8}}) {
        SCOPED_TRACE(c.name);
        const TestPage page = patternPage(c.samples, c.bits, 240, 320);
        writeHostTiff(dir + "/" + c.name, page, 150);
        expectReadAs(dir + "/" + c.name, page, 150);

        struct Tool {
            const char* tool;
            std::vector<std::string> args;
            int status;
        };
        const Tool tools[] = {
            {KEZ_CONVERT, {c.name, "copy.pnm"}, 0},
            {KEZ_DESKEW, {c.name, "straight.tif"}, 0},
            {KEZ_PATCH, {c.name}, 1},  // read, and no code on it
            {KEZ_DEMO, {"--page", c.name, "--output", "gray", "--no-blank", "demo"}, 0},
            {HALVO_FILTER, {c.name, "out"}, 0},
        };
        for (const Tool& t : tools) {
            const KezTest::ToolRun r = KezTest::runTool(dir, t.tool, t.args);
            EXPECT_EQ(r.status, t.status) << t.tool << ": " << r.err;
            EXPECT_FALSE(saysPart(r.err, "cannot read")) << t.tool << ": " << r.err;
        }
        // The resolution stored is the page's: the deskewed copy keeps it.
        Kez::Morvi::CImgFile straight;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(dir + "/straight.tif", straight, why)) << why;
        EXPECT_EQ(straight.info().lXResolution, 150);
    }
}

// A TIFF of several pages is refused by every tool that reads pages, in
// the reader's one sentence that counts them (each took the first page and
// ended as if the file were done), and nothing is written. morvi-patch
// answers 2, its status for a page it cannot read (1 is "no code found").
TEST_F(PageFormats, EveryToolRefusesATiffOfSeveralPages) {
    writeMultiPageTiff(dir + "/multi.tif", patternPage(1, 8, 240, 320), 3);
    const std::string words = "cannot read multi.tif: a TIFF of 3 pages, and one page a file is read";
    const struct {
        const char* tool;
        std::vector<std::string> args;
        int status;
        const char* made;  // the output it would have written
    } tools[] = {
        {KEZ_CONVERT, {"multi.tif", "copy.tif"}, 1, "copy.tif"},
        {KEZ_DESKEW, {"multi.tif", "straight.tif"}, 1, "straight.tif"},
        {KEZ_PATCH, {"multi.tif"}, 2, ""},
        {KEZ_DEMO, {"--page", "multi.tif", "--output", "gray", "--no-blank", "demo"}, 1, "demo"},
        {HALVO_FILTER, {"multi.tif", "filtered"}, 1, "filtered"},
        {HALVO_FILTER, {"--make-sheet", "multi.tif", "multi.tif", "sheet"}, 1, "sheet"},
    };
    for (const auto& t : tools) {
        SCOPED_TRACE(t.tool + std::string(" ") + t.args.front());
        const KezTest::ToolRun r = KezTest::runTool(dir, t.tool, t.args);
        EXPECT_EQ(r.status, t.status) << r.out << r.err;
        EXPECT_TRUE(saysPart(r.err, words)) << r.err;
        if (*t.made != '\0') {
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + t.made)) << t.made;
        }
    }
}

// The compression a TIFF file's first page is stored with (0: no file).
int tiffCompression(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return 0;
    std::uint16_t compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(t);
    return compression;
}

// A 1-bit fax through morvi-deskew stays 1-bit (it came out an 8-bit gray
// TIFF, --mode none's "copy unchanged" included, six times the size): left
// as it is, its bits come back untouched; turned, it is binarised back,
// the same bits in every format with a 1-bit form, CCITT G4 in a TIFF;
// a JPEG of it is gray, as the help says.
TEST_F(PageFormats, DeskewKeepsAOneBitPageOneBit) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there (KEZ_REALPAGES)";
    // The top half of a shared 1-bit page of text, slanted about a degree,
    // as a fax of it: CCITT G4 in a TIFF.
    Kez::Morvi::CImgFile top;
    std::string why;
    ASSERT_TRUE(KezTest::loadRealBinaryTop({"feyn.pbm", 300}, 1650, top, why)) << why;
    const Kez::tagIMAGEINFO& d = top.info();
    KezTools::PlainPage fax;
    fax.width = static_cast<long>(d.lWidth);
    fax.height = static_cast<long>(d.lHeight);
    fax.bits = 1;
    fax.xdpi = fax.ydpi = 300;
    for (long y = 0; y < fax.height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(d.lpImage) + y * d.lSync;
        fax.rows.insert(fax.rows.end(), row, row + fax.rowBytes());
    }
    ASSERT_TRUE(KezTools::writeTiff(dir + "/fax.tif", fax, why)) << why;
    ASSERT_EQ(tiffCompression(dir + "/fax.tif"), COMPRESSION_CCITTFAX4);
    const auto faxSize = std::filesystem::file_size(dir + "/fax.tif");

    Kez::Morvi::CImgFile asSent, turned;
    ASSERT_TRUE(KezTools::readPage(dir + "/fax.tif", asSent, why)) << why;
    const auto samePixels = [](const Kez::Morvi::CImg& a, const Kez::Morvi::CImg& b) {
        const Kez::tagIMAGEINFO &x = a.info(), &y = b.info();
        if (x.lWidth != y.lWidth || x.lHeight != y.lHeight || x.lBps != y.lBps) return false;
        for (long row = 0; row < x.lHeight; ++row)
            for (long col = 0; col < x.lWidth; ++col) {
                const auto bit = [&](const Kez::tagIMAGEINFO& d) {
                    return static_cast<const std::uint8_t*>(d.lpImage)[row * d.lSync + col / 8] >> (7 - col % 8) & 1;
                };
                if (bit(x) != bit(y)) return false;
            }
        return true;
    };
    const struct {
        std::vector<std::string> args;
        const char* says;
        long bits;        // of the page written
        bool asItCame;    // its bits those of the fax
        bool g4;          // a TIFF coded CCITT G4
    } cases[] = {
        {{"--mode", "none", "fax.tif", "none.tif"}, "no road, turned 0 degrees", 1, true, true},
        {{"--mode", "none", "fax.tif", "none.png"}, "no road", 1, true, false},
        {{"fax.tif", "turned.tif"}, "text road, turned", 1, false, true},
        {{"fax.tif", "turned.png"}, "text road, turned", 1, false, false},
        {{"fax.tif", "turned.bmp"}, "text road, turned", 1, false, false},
        {{"fax.tif", "turned.pbm"}, "text road, turned", 1, false, false},
        {{"fax.tif", "turned.jpg"}, "text road, turned", 8, false, false},
    };
    for (const auto& c : cases) {
        const std::string out = c.args.back();
        SCOPED_TRACE(out);
        const KezTest::ToolRun r = KezTest::runTool(dir, KEZ_DESKEW, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(saysPart(r.out, c.says)) << r.out;
        Kez::Morvi::CImgFile page;
        ASSERT_TRUE(KezTools::readPage(dir + "/" + out, page, why)) << why;
        EXPECT_EQ(page.info().lBps, c.bits);
        EXPECT_EQ(page.info().lSpp, 1);
        if (out.find(".pbm") == std::string::npos) {
            EXPECT_EQ(page.info().lXResolution, 300);  // a PNM stores none
        }
        if (c.bits != 1) continue;
        EXPECT_EQ(samePixels(page, asSent), c.asItCame);
        if (c.g4) {
            EXPECT_EQ(tiffCompression(dir + "/" + out), COMPRESSION_CCITTFAX4);
            EXPECT_LT(std::filesystem::file_size(dir + "/" + out), 2 * faxSize);
        }
        if (out == "turned.tif") {
            turned = page;
        } else if (!c.asItCame) {
            EXPECT_TRUE(samePixels(page, turned)) << "the same bits as the TIFF";
        }
    }
    EXPECT_TRUE(saysPart(KezTest::runTool(dir, KEZ_DESKEW, {"--help"}).out, "A .jpg, .pgm or .ppm output\nof a 1-bit IN is gray"));
}

// TIFF as other software writes it: each coding, tiles, separate planes,
// a palette and a white-is-zero gray page.
TEST_F(PageFormats, TheReaderTakesEveryTiffCoding) {
    const struct {
        TiffKind kind;
        int samples, bits;
    } cases[] = {
        {{"packbits-gray", COMPRESSION_PACKBITS}, 1, 8},
        {{"lzw-colour", COMPRESSION_LZW}, 3, 8},
        {{"deflate-gray", COMPRESSION_ADOBE_DEFLATE}, 1, 8},
        {{"g4-bw", COMPRESSION_CCITTFAX4}, 1, 1},
        {{"packbits-bw", COMPRESSION_PACKBITS}, 1, 1},
        {{"tiled-lzw-colour", COMPRESSION_LZW, true}, 3, 8},
        {{"planes-colour", COMPRESSION_NONE, false, true}, 3, 8},
        {{"palette", COMPRESSION_LZW, false, false, true}, 3, 8},
        {{"white-is-zero-gray", COMPRESSION_NONE, false, false, false, true}, 1, 8},
    };
    for (const auto& c : cases) {
        const TestPage page = patternPage(c.samples, c.bits);
        const std::string path = dir + "/" + c.kind.name + ".tif";
        writeTestTiff(path, page, c.kind, 200);
        expectReadAs(path, c.kind.palette ? paletteColours(page) : page, 200);
    }
}

// PNG pages: gray, RGB, palette, 1-bit, 16-bit (reduced to 8) and with
// alpha (laid over white); the tools read them and kez-convert writes PNG and TIFF
// that read back the same.
TEST_F(PageFormats, PngPagesReadAndPngAndTiffWrite) {
    const struct {
        PngKind kind;
        int samples, bits;
    } cases[] = {
        {{"gray", PNG_COLOR_TYPE_GRAY, 8}, 1, 8},
        {{"rgb", PNG_COLOR_TYPE_RGB, 8}, 3, 8},
        {{"palette", PNG_COLOR_TYPE_PALETTE, 8}, 1, 8},
        {{"bw", PNG_COLOR_TYPE_GRAY, 1}, 1, 1},
        {{"rgb16", PNG_COLOR_TYPE_RGB, 16}, 3, 8},
        {{"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8}, 3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const TestPage page = patternPage(c.samples, c.bits);
        const std::string name = std::string(c.kind.name) + ".png";
        writeTestPng(dir + "/" + name, page, c.kind, 240);
        // The test's alpha channel is half opacity throughout.
        const TestPage read = c.kind.type == PNG_COLOR_TYPE_PALETTE     ? paletteColours(page)
                              : c.kind.type == PNG_COLOR_TYPE_RGB_ALPHA ? overWhite(page, [](int, int) { return 128; })
                                                                        : page;
        expectReadAs(dir + "/" + name, read, 240);
        for (const char* out : {"again.png", "again.tif"}) {
            const KezTest::ToolRun r = KezTest::runTool(dir, KEZ_CONVERT, {name, out});
            ASSERT_EQ(r.status, 0) << r.err;
            expectReadAs(dir + "/" + out, read, 240);
        }
        const KezTest::ToolRun filter = KezTest::runTool(dir, HALVO_FILTER, {name, "out"});
        EXPECT_EQ(filter.status, 0) << filter.err;
        EXPECT_TRUE(saysPart(filter.out, "out/front.bmp: 61 x 37")) << filter.out;
    }
    // One of each kind through the tools that take a page (the deskew roads
    // and the main job want a page bigger than the pattern's).
    for (const char* name : {"gray.png", "rgb16.png", "bw.png"}) {
        const KezTest::ToolRun deskew = KezTest::runTool(dir, KEZ_DESKEW, {name, "straight.png"});
        EXPECT_EQ(deskew.status, 0) << name << ": " << deskew.err;
        const KezTest::ToolRun patch = KezTest::runTool(dir, KEZ_PATCH, {name});
        EXPECT_EQ(patch.status, 1) << name << ": " << patch.err;
        EXPECT_FALSE(saysPart(patch.err, "cannot read")) << patch.err;
    }
}

// The readers as their docs say, a row a behaviour, each read or refused
// otherwise before: a palette PNG with transparent entries read as RGB laid
// over white paper, a clear entry white (it was refused as "unsupported PNG
// layout", then read with the alpha dropped, a clear entry in its stored
// colour, often black); a JPEG whose
// JFIF density is in dots per centimetre read at its dpi, 59 as 150, and
// the files written from it keeping it (it was read as none, and written
// so); the host's 1-bit page refused as JPEG with the way that writes it
// named (it was refused without), and written that way.
TEST_F(PageFormats, ReadersTakeWhatTheirDocsSay) {
    const TestPage gray = patternPage(1, 8);
    writeTestPng(dir + "/transparent.png", gray, {"transparent", PNG_COLOR_TYPE_PALETTE, 8, true}, 240);
    // The test palette's first 64 entries are clear, the next 64 half so.
    const TestPage overPaper = overWhite(paletteColours(gray), [&gray](int x, int y) {
        const int i = gray.at(x, y, 0);
        return i < 64 ? 0 : i < 128 ? 128 : 255;
    });
    writeJpegWithDensity(dir + "/cm.jpg", gray, 2, 59);
    writeHostTiff(dir + "/bw.tif", patternPage(1, 1, 240, 320), 300);
    const auto readsAs = [this](const char* file, const TestPage& page, long dpi) {
        return [=, this] { expectReadAs(dir + "/" + file, page, dpi); };
    };
    const auto dpiOf = [this](const char* file, long dpi) {
        return [=, this] {
            Kez::Morvi::CImgFile img;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(dir + "/" + file, img, why)) << file << ": " << why;
            EXPECT_EQ(img.info().lXResolution, dpi) << file;
            EXPECT_EQ(img.info().lYResolution, dpi) << file;
        };
    };
    const struct {
        const char* name;
        std::string tool;
        std::vector<std::string> args;
        int status;
        const char* says;  // in its output or errors
        std::function<void()> then;
    } rows[] = {
        {"a palette PNG with transparency, converted", KEZ_CONVERT, {"transparent.png", "rgb.png"}, 0,
         "rgb.png: 61 x 37, 8 bits x 3 samples", readsAs("rgb.png", overPaper, 240)},
        {"a palette PNG with transparency, filtered", HALVO_FILTER, {"transparent.png", "out"}, 0,
         "out/front.bmp: 61 x 37", nullptr},
        {"a density in dots per centimetre, read", KEZ_CONVERT, {"cm.jpg", "cm.png"}, 0, "cm.png: 61 x 37",
         dpiOf("cm.png", 150)},
        {"a density in dots per centimetre, kept in a JPEG", KEZ_CONVERT, {"cm.jpg", "again.jpg"}, 0,
         "again.jpg: 61 x 37", dpiOf("again.jpg", 150)},
        {"a density in dots per centimetre, filtered", HALVO_FILTER, {"cm.jpg", "out"}, 0,
         "out/front.bmp: 61 x 37, 24 bits, 150 dpi", nullptr},
        {"a 1-bit page as JPEG, refused with the way that writes it", KEZ_CONVERT, {"bw.tif", "bw.jpg"}, 1,
         "kez-convert: cannot write bw.jpg: JPEG files take 8-bit gray and colour pages (convert it with --gray)",
         [&, this] {
             EXPECT_FALSE(std::filesystem::exists(dir + "/bw.jpg"));
             const KezTest::ToolRun named = KezTest::runTool(dir, KEZ_CONVERT, {"--gray", "bw.tif", "bw.jpg"});
             EXPECT_EQ(named.status, 0) << named.err;
             EXPECT_TRUE(saysPart(named.out, "bw.jpg: 240 x 320, 8 bits x 1 sample")) << named.out;
             dpiOf("bw.jpg", 300)();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const KezTest::ToolRun r = KezTest::runTool(dir, row.tool, row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_TRUE(saysPart(r.out + r.err, row.says)) << r.out << r.err;
        if (row.then) row.then();
    }
}

// The readers on hostile bytes: the committed seeds (a TIFF and a PNG of
// each kind the tools write), bytes flipped in them and random inputs,
// each whole and cut short, give a sound page or a refusal with a reason.
TEST(PageCodecsHostile, SeedsAndMutationsGiveSoundPagesOrReasons) {
    KezTest::runHarness("PageCodecs", KezFuzz::runPageCodecs, 0x71FF, 600);
}
