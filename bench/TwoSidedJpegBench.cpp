// The two-sided JPEG collection on a 300 dpi A4 colour duplex sheet as the
// scanner sends it (ScanSim/TwoSidedJpeg.h, the simulated printed scan on
// both sides): the split alone (each byte copied once), the stage's whole
// road (split, then both sides decoded into their final images), and as
// the peer the codec's own plain decode of the two split streams.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "BenchPages.h"
#include "Kez/Img.h"
#include "MorviZeddik/CollectArrayForJpeg.h"
#include "ScanSim/TwoSidedJpeg.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

struct Sheet {
    // Both sides interleaved in one stream; width and height below describe a single side.
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> front, back;  // the split streams
    std::int64_t width = 0, height = 0;
};

const Sheet& sheet() {
    // Built on the first call, which each benchmark makes before its loop, so making and splitting
    // the sheet is never timed.
    static const Sheet s = [] {
        Sheet out;
        KezBench::Scan scan;
        scan.spp = 3;
        const std::vector<std::uint8_t>& px = KezBench::scanBytes(scan);
        KezSim::TwoSidedJpegSpec spec;
        spec.width = scan.width;
        spec.lines = scan.height;
        spec.samples = 3;
        out.stream = KezSim::makeTwoSidedJpeg(spec, px, px).sheet;
        out.width = scan.width;
        out.height = scan.height;
        std::vector<std::uint8_t> f(out.stream.size()), b(out.stream.size());
        Kez::tagIMAGEINFO fd{}, bd{};
        fd.lpImage = f.data();
        // The size field works both ways: it goes in as the buffer's capacity and comes back as
        // the length written, which the trimming below relies on.
        fd.tImageSize = f.size();
        bd.lpImage = b.data();
        bd.tImageSize = b.size();
        // If the split fails, front and back stay empty, and the peer benchmark then reports a
        // decode error, since the codec rejects an empty source.
        if (CCollectArrayForJpeg::SplitIntervals(out.stream.data(), out.stream.size(), fd, bd) == RTN_OK) {
            out.front.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(fd.tImageSize));
            out.back.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(bd.tImageSize));
        }
        return out;
    }();
    return s;
}

void BM_TwoSidedSplit(benchmark::State& state) {
    const Sheet& s = sheet();
    std::vector<std::uint8_t> f(s.stream.size()), b(s.stream.size());
    for (auto _ : state) {
        // The descriptors are set up anew in each run because the split overwrites their sizes;
        // kept ones would offer the next run only the previous output length as capacity.
        Kez::tagIMAGEINFO fd{}, bd{};
        fd.lpImage = f.data();
        fd.tImageSize = f.size();
        bd.lpImage = b.data();
        bd.tImageSize = b.size();
        if (CCollectArrayForJpeg::SplitIntervals(s.stream.data(), s.stream.size(), fd, bd) != RTN_OK)
            state.SkipWithError("split failed");
        benchmark::DoNotOptimize(f.data());
    }
    // Counts the bytes of the combined stream, so the rate covers both sides together.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.stream.size()));
}
BENCHMARK(BM_TwoSidedSplit)->Unit(benchmark::kMillisecond);

void BM_TwoSidedSeparateAndDecode(benchmark::State& state) {
    const Sheet& s = sheet();
    CCollectArrayForJpeg stage(true);
    tagCOLLECTARRAYINFO rec{};
    rec.ulSize = 64;
    rec.lHeight = -1;
    for (auto _ : state) {
        state.PauseTiming();
        CImg page;
        // The page is declared twice as wide as one side, 4960 for a side of 2480, and given room
        // for exactly the bytes copied next.
        page.createJpg(2 * s.width, 8, 3, 300, 300, s.stream.size());
        std::memcpy(page.info().lpImage, s.stream.data(), s.stream.size());
        // Unlike in the resolution benchmarks, setInfo stays outside the timing here; only IP is
        // measured.
        stage.setInfo(page, &rec);
        state.ResumeTiming();
        if (stage.IP(page) != RTN_OK) state.SkipWithError("collection failed");
        benchmark::DoNotOptimize(page.info().lpImage);
    }
}
BENCHMARK(BM_TwoSidedSeparateAndDecode)->Unit(benchmark::kMillisecond);

struct Failure {
    // Must stay the first member: the error handler gets a pointer to mgr and casts it back to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

bool plainDecode(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out) {
    jpeg_decompress_struct c{};
    Failure err{};
    c.err = jpeg_std_error(&err.mgr);
    // The codec's default handler ends the process, and a replacement must not return, so this one
    // jumps back into plainDecode.
    err.mgr.error_exit = [](j_common_ptr p) { std::longjmp(reinterpret_cast<Failure*>(p->err)->back, 1); };
    // Armed before the first codec call that can fail. Declare no object with a destructor between
    // here and the end of the decode, because the jump would skip it.
    if (setjmp(err.back) != 0) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&c, TRUE);
    // Has to stand between reading the header, which resets the decode parameters to defaults, and
    // the start, which puts them to use.
    c.dct_method = JDCT_IFAST;  // as the library's wrapper decodes
    jpeg_start_decompress(&c);
    // The output dimensions are valid only after the start call. A side 2480 pixels wide with 3
    // components has rows of 7440 bytes.
    const std::size_t stride = static_cast<std::size_t>(c.output_width) * c.output_components;
    // Allocates on the first decode; later calls with the same size reuse the caller's storage.
    out.resize(stride * c.output_height);
    // The codec advances output_scanline itself, which both moves the row pointer and ends the
    // loop. All rows must be read before the finish call, which otherwise raises an error.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.data() + c.output_scanline * stride;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

// The peer: the split streams decoded by the codec alone, with the
// wrapper's transform, into buffers made beforehand.
void BM_TwoSidedPeerPlainDecode(benchmark::State& state) {
    const Sheet& s = sheet();
    std::vector<std::uint8_t> front, back;
    for (auto _ : state) {
        // One run decodes both sides, to match the stage's benchmark; the back is not tried when
        // the front fails.
        if (!plainDecode(s.front, front) || !plainDecode(s.back, back)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(front.data());
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_TwoSidedPeerPlainDecode)->Unit(benchmark::kMillisecond);

}  // namespace
