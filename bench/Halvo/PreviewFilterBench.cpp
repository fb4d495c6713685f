// The settings window's re-filter of a prescanned page after a tone
// change: a 100 dpi colour A4 page (827 x 1169, a printed sheet of the
// simulated scanner, BenchPages.h) kept as the window keeps it, a TIFF,
// decoded and run through the data source's preview filter
// (COrvaQZ::ApplyImageFilter, the Halvo filter's normal chain, linked as
// libMorviHalvo.so carries it) with the filter dictionary the window makes
// (Tone::FilterParam). The cases: a brightness change in the simple mode
// (the brightness and contrast levels as the tone record over identity
// curves, with the sRGB step) and a custom gamma curve on each colour
// channel in the advanced mode (gamma 2.0, with the photo, edge, turn and
// saturation keys the advanced mode adds, at the window's defaults). The window then shows
// the result scaled by the toolkit when it draws; that is not measured.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "BenchPages.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/UI/Controller/ToneSettings.h"
#include "Platform/Bitmap.h"

namespace {

using Kez::Platform::Bitmap;
using Kez::Platform::Bytes;
using Kez::Platform::DictionaryRef;

constexpr int kWidth = 827, kHeight = 1169, kDpi = 100;

// The prescanned page as the window keeps it.
const Bytes& keptPage() {
    static const Bytes kept = [] {
        KezBench::Scan scan;
        scan.width = kWidth;
        scan.height = kHeight;
        scan.dpi = kDpi;
        scan.spp = 3;
        const std::vector<std::uint8_t>& pixels = KezBench::scanBytes(scan);
        std::unique_ptr<Bitmap> page = Bitmap::make(kWidth, kHeight, 8, 3, false);
        if (!page) throw std::runtime_error("no page");
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(page->row(y), pixels.data() + static_cast<std::size_t>(y) * kWidth * 3, kWidth * 3);
        page->setResolution(kDpi, kDpi);
        std::optional<Bytes> tiff = page->tiffRepresentation();
        if (!tiff) throw std::runtime_error("no TIFF");
        return *tiff;
    }();
    return kept;
}

// The window's dictionary: simple mode, colour, brightness at position 60.
DictionaryRef brightnessChange() {
    HalvoUI::Tone::FilterInputs in;
    in.simple = true;
    in.colorMode = 5;
    in.brightness = 60;
    in.contrast = 4;
    in.textDirection = 0;
    in.resolutionTag = 100;
    return HalvoUI::Tone::FilterParam(in);
}

// The window's dictionary: advanced mode, colour, a gamma of 2.0 on red,
// green and blue (the curve view's gamma-value method).
DictionaryRef gammaChange() {
    HalvoUI::Tone::FilterInputs in;
    in.gammaNormal = false;
    in.colorMode = 5;
    in.photoMode = 1;
    in.edgeEmphasis = 0;
    in.rotation = 0;
    in.colorSaturation = 1;
    in.textDirection = 0;
    in.resolutionTag = 100;
    in.channelMethod = {0, 0, 0, 0};
    in.table = [](int, int) {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::pow(i / 255.0f, 0.5f) * 255.0f);
        return t;
    };
    return HalvoUI::Tone::FilterParam(in);
}

void refilter(benchmark::State& state, const DictionaryRef& settings) {
    const Bytes& kept = keptPage();
    COrvaQZ scanner(nullptr);
    {
        // Measured only when the change reaches the page.
        std::unique_ptr<Bitmap> before = Bitmap::fromTiff(kept.data(), kept.size());
        std::unique_ptr<Bitmap> after = Bitmap::fromTiff(kept.data(), kept.size());
        unsigned char* data = after->data();
        unsigned int width = kWidth, height = kHeight, rowBytes = static_cast<unsigned int>(after->bytesPerRow());
        if (scanner.ApplyImageFilter(&data, &width, &height, &rowBytes, 8, 3, kDpi, settings) != 0 ||
            data != after->data() || std::memcmp(before->data(), after->data(), before->size()) == 0) {
            state.SkipWithError("the filter does not change the page in place");
            return;
        }
    }
    for (auto _ : state) {
        std::unique_ptr<Bitmap> page = Bitmap::fromTiff(kept.data(), kept.size());
        if (!page) {
            state.SkipWithError("the kept page does not decode");
            return;
        }
        unsigned char* const given = page->data();
        unsigned char* data = given;
        unsigned int width = kWidth, height = kHeight, rowBytes = static_cast<unsigned int>(page->bytesPerRow());
        if (scanner.ApplyImageFilter(&data, &width, &height, &rowBytes, 8, 3, kDpi, settings) != 0) {
            state.SkipWithError("the filter failed");
            return;
        }
        benchmark::DoNotOptimize(data[0]);
        if (data != given) std::free(data);
    }
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_PreviewRefilter_Brightness(benchmark::State& state) { refilter(state, brightnessChange()); }
void BM_PreviewRefilter_GammaCurve(benchmark::State& state) { refilter(state, gammaChange()); }

// The TIFF decode alone, the part of the re-filter before the filter.
void BM_PreviewRefilter_DecodeOnly(benchmark::State& state) {
    const Bytes& kept = keptPage();
    for (auto _ : state) {
        std::unique_ptr<Bitmap> page = Bitmap::fromTiff(kept.data(), kept.size());
        benchmark::DoNotOptimize(page.get());
    }
}

}  // namespace

BENCHMARK(BM_PreviewRefilter_Brightness)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewRefilter_GammaCurve)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewRefilter_DecodeOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
