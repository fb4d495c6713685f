// The decoder's own colour step against the codec's: its two kernels on
// both paths, and whole colour streams of every chroma layout decoded by
// the library and by the codec alone, byte for byte.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Kez/ImgJpg.h"
#include "Kez/JpegColourKernels.h"
#include "Kez/KezJpeg.h"
#include "support/CodecStream.h"
#include "support/ImageFixture.h"
#include "support/RealPages.h"
#include "support/VectorPaths.h"

using JpegColourKernels::Chroma;

namespace {

std::vector<unsigned char> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

struct Layout {
    const char* name;
    int h, v;  // the luma's sampling factors; chroma at 1x1
    bool progressive;
};

// A colour stream straight from the codec: smooth noise under sharp
// blocks, so that every chroma sum and every clamp of the colour formulas
// turns up somewhere.
std::vector<unsigned char> encode(long width, long height, const Layout& layout, unsigned seed) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
    std::mt19937 rng(seed);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool block = ((x / 5 + y / 3 + c) % 4) == 0;
                rgb[static_cast<std::size_t>((y * width + x) * 3 + c)] =
                    static_cast<unsigned char>(block ? (rng() % 2 ? 255 : 0) : (x * 7 + y * 3 * (c + 1) + rng() % 40));
            }
    return KezTest::codecColourStream(rgb.data(), width, height,
                                      {.lumaH = layout.h, .lumaV = layout.v, .progressive = layout.progressive});
}

// The codec's own RGB rows of a stream.
std::vector<unsigned char> codecRows(const std::vector<unsigned char>& stream) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), stream.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<unsigned char> rows(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rows.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rows;
}

// A destination manager over a vector the test owns.
struct VectorDestination {
    jpeg_destination_mgr mgr;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(1 << 16);
    std::size_t done = 0;
};
static_assert(offsetof(VectorDestination, mgr) == 0);

void startDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->mgr.next_output_byte = d->bytes.data();
    d->mgr.free_in_buffer = d->bytes.size();
}
boolean growDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = d->bytes.size();
    d->bytes.resize(2 * used);
    d->mgr.next_output_byte = d->bytes.data() + used;
    d->mgr.free_in_buffer = d->bytes.size() - used;
    return TRUE;
}
void endDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->done = d->bytes.size() - d->mgr.free_in_buffer;
}

// The library's stream of an RGB page, started whole or not.
std::vector<unsigned char> compress(const std::vector<unsigned char>& rgb, long width, long height, bool whole) {
    VectorDestination dest;
    dest.mgr.init_destination = startDestination;
    dest.mgr.empty_output_buffer = growDestination;
    dest.mgr.term_destination = endDestination;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    createErrorMgr(&cinfo, &err, &returnPoint);
    EXPECT_EQ(initJpegCompress(&cinfo, &dest.mgr, 80, static_cast<int>(width), static_cast<int>(height), 3, 300, 300,
                               whole),
              0);
    EXPECT_EQ(cinfo.raw_data_in != 0, whole && JpegColourKernels::VectorPathRuns());
    EXPECT_EQ(compressToJpegFile(&cinfo, width * 3, height, rgb.data()), 0);
    EXPECT_EQ(termJpegCompress(&cinfo), 0);
    dest.bytes.resize(dest.done);
    return dest.bytes;
}

}  // namespace

// Every colour, and rows that end a 64-pixel block anywhere, on both paths.
TEST(JpegColour, ToYCbCrRowOnBothPaths) {
    KezTest::forEveryColourRow([](const unsigned char* line, int r, int g) {
        unsigned char out[2][3][256];
        KezTest::underBothPaths([&](bool vector) {
            auto& o = out[vector ? 0 : 1];
            JpegColourKernels::ToYCbCrRow(o[0], o[1], o[2], line, 256);
        });
        ASSERT_EQ(std::memcmp(out[0], out[1], sizeof out[0]), 0) << "R " << r << " G " << g;
    });
    const std::vector<unsigned char> rgb = noise(3 * 300, 6);
    for (long width : {1L, 2L, 21L, 22L, 43L, 63L, 64L, 65L, 127L, 128L, 129L, 300L}) {
        std::vector<unsigned char> out[2];
        KezTest::underBothPaths([&](bool vector) {
            auto& o = out[vector ? 0 : 1];
            o.assign(static_cast<std::size_t>(3 * width + 64), 0xA5);
            JpegColourKernels::ToYCbCrRow(o.data(), o.data() + width, o.data() + 2 * width, rgb.data(), width);
        });
        EXPECT_EQ(out[0], out[1]) << "width " << width;
        EXPECT_EQ(std::vector<unsigned char>(out[0].end() - 64, out[0].end()), std::vector<unsigned char>(64, 0xA5))
            << "width " << width;
    }
}

// A page compressed whole (through the library's colour step where the
// vector path runs) gives the same stream as row by row through the
// codec's: sizes that end the blocks and the 2x2 groups anywhere.
TEST(JpegColour, CompressedPagesAreTheCodecsOwnStreams) {
    const long sizes[][2] = {{1, 1}, {2, 3},   {8, 8},   {9, 17},    {17, 9},   {16, 16},
                             {33, 18}, {31, 33}, {65, 15}, {100, 50}, {130, 47}, {641, 101}};
    unsigned seed = 40;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        std::vector<unsigned char> rgb = noise(static_cast<std::size_t>(size[0] * size[1] * 3), ++seed);
        // Flat and saturated patches among the noise.
        for (std::size_t i = 0; i < rgb.size(); i += 7) rgb[i] = (i / 7) % 3 == 0 ? 255 : 0;
        EXPECT_EQ(compress(rgb, size[0], size[1], true), compress(rgb, size[0], size[1], false));
    }
}

// Every Cb and Cr pair under every luma level of a row, at row lengths that
// end a 64-pixel block anywhere; nothing written past the row.
TEST(JpegColour, ConvertRowOnBothPaths) {
    constexpr long kGuard = 64;
    std::vector<unsigned char> y(256), cb(256), cr(256);
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < 256; ++i) {
            y[static_cast<std::size_t>(i)] = static_cast<unsigned char>((i * 37 + b) & 255);
            cb[static_cast<std::size_t>(i)] = static_cast<unsigned char>(b);
            cr[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
        }
        std::vector<unsigned char> out[2];
        KezTest::underBothPaths([&](bool vector) {
            out[vector ? 0 : 1].assign(3 * 256 + kGuard, 0xA5);
            JpegColourKernels::ConvertRow(out[vector ? 0 : 1].data(), y.data(), cb.data(), cr.data(), 256);
        });
        ASSERT_EQ(out[0], out[1]) << "Cb " << b;
    }
    const std::vector<unsigned char> ny = noise(300, 1), ncb = noise(300, 2), ncr = noise(300, 3);
    for (long width : {1L, 2L, 21L, 22L, 43L, 63L, 64L, 65L, 127L, 128L, 129L, 300L}) {
        std::vector<unsigned char> out[2];
        KezTest::underBothPaths([&](bool vector) {
            out[vector ? 0 : 1].assign(static_cast<std::size_t>(3 * width + kGuard), 0xA5);
            JpegColourKernels::ConvertRow(out[vector ? 0 : 1].data(), ny.data(), ncb.data(), ncr.data(), width);
        });
        EXPECT_EQ(out[0], out[1]) << "width " << width;
        EXPECT_EQ(std::vector<unsigned char>(out[0].end() - kGuard, out[0].end()),
                  std::vector<unsigned char>(kGuard, 0xA5))
            << "width " << width;
    }
}

// The two upsampled layouts at even and odd widths around the vector
// path's 64 samples; the far row only counts at 2x2.
TEST(JpegColour, UpsampleRowOnBothPaths) {
    const std::vector<unsigned char> near = noise(400, 4), far = noise(400, 5);
    for (Chroma chroma : {Chroma::HalfAcross, Chroma::HalfAcrossAndDown}) {
        for (long width : {8L, 9L, 10L, 63L, 64L, 65L, 66L, 127L, 129L, 130L, 799L}) {
            std::vector<unsigned char> out[2];
            KezTest::underBothPaths([&](bool vector) {
                std::vector<std::int16_t> sums(static_cast<std::size_t>(JpegColourKernels::sumScratch(width)));
                out[vector ? 0 : 1].assign(static_cast<std::size_t>(width + 1 + 64), 0xA5);
                JpegColourKernels::UpsampleRow(out[vector ? 0 : 1].data(), near.data(), far.data(), width, chroma,
                                               sums.data());
            });
            EXPECT_EQ(out[0], out[1]) << "width " << width;
            EXPECT_EQ(std::vector<unsigned char>(out[0].begin() + width + 1, out[0].end()),
                      std::vector<unsigned char>(64, 0xA5))
                << "width " << width;
        }
    }
    // The formulas' ends: a flat row stays flat, and a step keeps its edge samples.
    std::vector<unsigned char> flat(8, 200), out(17), step = {0, 0, 0, 0, 255, 255, 255, 255};
    std::vector<std::int16_t> sums(static_cast<std::size_t>(JpegColourKernels::sumScratch(16)));
    JpegColourKernels::UpsampleRow(out.data(), flat.data(), flat.data(), 16, Chroma::HalfAcrossAndDown, sums.data());
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 16), std::vector<unsigned char>(16, 200));
    JpegColourKernels::UpsampleRow(out.data(), step.data(), step.data(), 16, Chroma::HalfAcross, sums.data());
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 16),
              (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 64, 191, 255, 255, 255, 255, 255, 255, 255}));
}

// Colour streams of each chroma layout, at sizes that end the codec's
// blocks anywhere, decoded by the library (its own colour step where the
// vector path runs) give the codec's own rows. 1x2 and tiny widths stay
// with the codec's step and give them too.
TEST(JpegColour, DecodedStreamsAreTheCodecsOwnRows) {
    const Layout layouts[] = {{"2x2", 2, 2, false}, {"2x1", 2, 1, false}, {"1x1", 1, 1, false},
                              {"1x2", 1, 2, false}, {"2x2 progressive", 2, 2, true}};
    const long sizes[][2] = {{8, 1},  {9, 2},   {5, 9},   {16, 16}, {17, 15}, {31, 17},
                             {33, 33}, {64, 8}, {65, 31}, {130, 47}, {641, 101}};
    unsigned seed = 10;
    for (const Layout& layout : layouts) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            const std::vector<unsigned char> stream = encode(size[0], size[1], layout, ++seed);
            Kez::Morvi::CImg decoded;
            ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(stream.data(), stream.size(), decoded));
            ASSERT_EQ(decoded.info().lWidth, size[0]);
            ASSERT_EQ(decoded.info().lHeight, size[1]);
            EXPECT_EQ(KezTest::allBytes(decoded), codecRows(stream));
        }
    }
}

// A page started whole, where the library's step took it, is not read in
// parts: the second half of a split read would find no rows left to give.
TEST(JpegColour, AWholePageIsReadInOneCall) {
    const std::vector<unsigned char> stream = encode(64, 32, {"2x2", 2, 2, false}, 3);
    for (bool whole : {false, true}) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        std::jmp_buf returnPoint;
        createDecompErrorMgr(&cinfo, &err, &returnPoint);
        ASSERT_EQ(initJpegDecompress(&cinfo, stream.data(), stream.size(), -1, whole), 0);
        const bool ownStep = cinfo.raw_data_out != 0;
        EXPECT_EQ(ownStep, whole && JpegColourKernels::VectorPathRuns());
        std::vector<unsigned char> rows(64 * 3 * 32);
        if (ownStep) {
            EXPECT_EQ(decompressFromJpegFile(&cinfo, 64 * 3, 16, rows.data()), -1);
            EXPECT_STREQ(getDcmpLastErrorMsg(), "a page started whole is read in one call");
            continue;
        }
        ASSERT_EQ(decompressFromJpegFile(&cinfo, 64 * 3, 16, rows.data()), 0);
        ASSERT_EQ(decompressFromJpegFile(&cinfo, 64 * 3, 16, rows.data() + 64 * 3 * 16), 0);
        EXPECT_EQ(termJpegDecompress(&cinfo), 0);
        EXPECT_EQ(rows, codecRows(stream));
    }
}

// The shared colour page (2x2 chroma) and the two gray ones, as scanned.
TEST(JpegColour, RealPagesAreTheCodecsOwnRows) {
    const std::string dir = KezTest::realPagesDir();
    if (dir.empty()) GTEST_SKIP() << "the shared real pages are not there";
    for (const KezTest::RealPage& page : KezTest::kRealPages) {
        const std::string path = dir + "/" + page.file;
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".jpg") != 0) continue;
        SCOPED_TRACE(page.file);
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(stream.empty());
        Kez::Morvi::CImg decoded;
        ASSERT_TRUE(Kez::Morvi::CImgJpg::Decompress(stream.data(), stream.size(), decoded));
        EXPECT_EQ(KezTest::allBytes(decoded), codecRows(stream));
    }
}
