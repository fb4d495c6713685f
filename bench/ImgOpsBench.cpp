// Page-path operations on an A4 page at 300 dpi: quarter turns of binary,
// gray and colour pages, colour to gray, painting around the document and
// JPEG compression and decoding of a colour page, beside the codec's own
// one-call interface on the same page when the build found it.
#include <benchmark/benchmark.h>

#include "BenchPages.h"
#include "BenchDigest.h"
#include "BenchPeer.h"

#include <cstring>
#include <random>
#include <vector>

#if KEZ_BENCH_JPEG_PEER
#include <turbojpeg.h>
#endif

#include "Kez/ImgEdit.h"
#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "KezIp/ImgInfPtr.h"

namespace {

constexpr std::int64_t kWidth = KezBench::kA4Width;
constexpr std::int64_t kHeight = KezBench::kA4Height;

void BM_Rotate90R(benchmark::State& state) {
    const std::int64_t bps = state.range(0), spp = state.range(1);
    CImageInfoPtr source;
    source.CreateImage(kWidth, KezPaddedSync(kWidth, bps * spp), kHeight, bps, spp, 300, 300);
    KezBench::copyScan({.spp = static_cast<int>(spp)}, bps, source.GetPtr(), source->Sync());
    for (auto _ : state) {
        CImageInfoPtr page;
        CopyCImageInfo(page, source);
        page.Rotate90R();
        benchmark::DoNotOptimize(page.GetPtr());
        KezBench::Digest::bytes(state, "Rotate90R", 2, page.GetPtr(), page->ImageSize());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->ImageSize()));
}
BENCHMARK(BM_Rotate90R)->Args({1, 1})->Args({8, 1})->Args({8, 3})->Unit(benchmark::kMillisecond);

void BM_ColorToGray(benchmark::State& state) {
    Kez::Morvi::CImg source = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::Morvi::CImg page(source);
        Kez::Morvi::CImgEdit::ColorToGray(page);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "ColorToGray", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.info().tImageSize));
}
BENCHMARK(BM_ColorToGray)->Unit(benchmark::kMillisecond);

void BM_FillColorAroundDocument(benchmark::State& state) {
    Kez::Morvi::CImg page = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::tagRECT rect{200, 150, kWidth - 180, kHeight - 220};
        Kez::Morvi::CImgEdit::FillColor(page, Kez::tagRGBQUAD{200, 210, 220, 215}, rect);
        benchmark::DoNotOptimize(page.info().lpImage);
        KezBench::Digest::image(state, "FillColorAroundDocument", 0, page.info());
    }
}
BENCHMARK(BM_FillColorAroundDocument)->Unit(benchmark::kMillisecond);

void BM_ConvertToJpgColour(benchmark::State& state) {
    Kez::Morvi::CImg source = KezBench::scanImg({.spp = 3});
    for (auto _ : state) {
        Kez::Morvi::CImg stream;
        Kez::Morvi::CImgJpg::Compress(source, 80, stream);
        benchmark::DoNotOptimize(stream.info().lpImage);
        KezBench::Digest::image(state, "ConvertToJpgColour", 0, stream.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.info().tImageSize));
}
BENCHMARK(BM_ConvertToJpgColour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_DecompressJpgColour(benchmark::State& state) {
    Kez::Morvi::CImg stream = KezBench::scanImg({.spp = 3});
    stream.convertToJpg(80);
    for (auto _ : state) {
        Kez::Morvi::CImg page;
        benchmark::DoNotOptimize(Kez::Morvi::CImgJpg::Decompress(stream, page));
        KezBench::Digest::image(state, "DecompressJpgColour", 0, page.info());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight * 3));
}
BENCHMARK(BM_DecompressJpgColour)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

// The codec's one-call interface on the same stream and page, as a peer of
// the two cases above: a handle made once, a reused output buffer, the
// codec's default (accurate) DCT and smooth upsampling on decode, its fast
// DCT and 4:2:0 sampling at the same quality on encode. Its decode gives
// the library's bytes (compare the digests). Both encode cases read the
// page where it is; the library's writes its stream into a new container.
bool jpegPeerPresent(benchmark::State& state) {
#if KEZ_BENCH_JPEG_PEER
    (void)state;
    return true;
#else
    state.SkipWithError("no one-call JPEG interface was found at build time (optional, for comparison only)");
    return false;
#endif
}

void BM_DecompressJpgColourPeer(benchmark::State& state) {
    if (!jpegPeerPresent(state)) return;
#if KEZ_BENCH_JPEG_PEER
    Kez::Morvi::CImg stream = KezBench::scanImg({.spp = 3});
    stream.convertToJpg(80);
    const Kez::tagIMAGEINFO& s = stream.info();
    tjhandle codec = tjInitDecompress();
    std::vector<unsigned char> page(static_cast<std::size_t>(kWidth * kHeight * 3));
    for (auto _ : state) {
        if (tjDecompress2(codec, static_cast<const unsigned char*>(s.lpImage), static_cast<unsigned long>(s.tImageSize),
                          page.data(), static_cast<int>(kWidth), 0, static_cast<int>(kHeight), TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(codec));
            break;
        }
        benchmark::DoNotOptimize(page.data());
        KezBench::Digest::bytes(state, "DecompressJpgColourPeer", 0, page.data(), page.size());
    }
    tjDestroy(codec);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight * 3));
#endif
}
BENCHMARK(BM_DecompressJpgColourPeer)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

void BM_ConvertToJpgColourPeer(benchmark::State& state) {
    if (!jpegPeerPresent(state)) return;
#if KEZ_BENCH_JPEG_PEER
    const Kez::Morvi::CImg source = KezBench::scanImg({.spp = 3});
    const Kez::tagIMAGEINFO& s = source.info();
    tjhandle codec = tjInitCompress();
    const unsigned long capacity = tjBufSize(static_cast<int>(kWidth), static_cast<int>(kHeight), TJSAMP_420);
    std::vector<unsigned char> out(capacity);
    for (auto _ : state) {
        unsigned char* stream = out.data();
        unsigned long length = capacity;
        if (tjCompress2(codec, static_cast<const unsigned char*>(s.lpImage), static_cast<int>(kWidth),
                        static_cast<int>(s.lSync), static_cast<int>(kHeight), TJPF_RGB, &stream, &length, TJSAMP_420,
                        80, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(codec));
            break;
        }
        benchmark::DoNotOptimize(stream);
    }
    tjDestroy(codec);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.tImageSize));
#endif
}
BENCHMARK(BM_ConvertToJpgColourPeer)->ComputeStatistics("min", KezBench::fastest)->Unit(benchmark::kMillisecond);

}  // namespace
