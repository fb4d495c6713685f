#include "KezIp/ReduceMoireKernels.h"

#include <cstring>
#include <limits>

#include "Kez/DescriptorCheck.h"
#include "KezIp/KernelClones.h"
#include "KezIp/ReduceMoireFilter.h"

namespace Kez::Morvi::MoireKernels {

namespace {

template <class Acc>
KEZ_KERNEL_CLONES void columnStart(Acc* __restrict acc, const std::uint8_t* __restrict line, Acc c, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] = c * line[i];
}

template <class Acc>
KEZ_KERNEL_CLONES void columnAdd(Acc* __restrict acc, const std::uint8_t* __restrict line, Acc c, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] += c * line[i];
}

template <class Acc>
KEZ_KERNEL_CLONES void columnOut(std::uint8_t* __restrict out, const Acc* __restrict acc, Acc scale, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        const Acc v = (acc[i] * scale) >> 14;
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The mask in one pass for a length known at compile time; tap t of
// position i is tap[t][i].
template <int L, class Acc>
KEZ_KERNEL_CLONES void maskFused(std::uint8_t* __restrict out, const std::uint8_t* const* __restrict tap,
                                 std::int64_t n, const std::int32_t* __restrict coef, Acc scale) {
    Acc c[L];
    const std::uint8_t* p[L];
    for (int t = 0; t < L; ++t) {
        c[t] = coef[t];
        p[t] = tap[t];
    }
    for (std::int64_t i = 0; i < n; ++i) {
        Acc s = 0;
        for (int t = 0; t < L; ++t) s += c[t] * p[t][i];
        const Acc v = (s * scale) >> 14;
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The same for masks of non-negative coefficients whose sums fit 16 bits
// and whose scale is 2^(14 - shift): twice the samples per instruction.
template <int L>
KEZ_KERNEL_CLONES void maskFused16(std::uint8_t* __restrict out, const std::uint8_t* const* __restrict tap,
                                   std::int64_t n, const std::int32_t* __restrict coef, int shift) {
    std::uint16_t c[L];
    const std::uint8_t* p[L];
    for (int t = 0; t < L; ++t) {
        c[t] = static_cast<std::uint16_t>(coef[t]);
        p[t] = tap[t];
    }
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint16_t s = 0;
        for (int t = 0; t < L; ++t) s = static_cast<std::uint16_t>(s + c[t] * p[t][i]);
        const std::uint16_t v = static_cast<std::uint16_t>(s >> shift);
        out[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
}

// The fused pass for the built-in lengths; false for other lengths.
bool maskFusedAny(std::uint8_t* out, const std::uint8_t* const* tap, std::int64_t n, const CKezMask& mask) {
    if (mask.wide()) return false;
    const std::int32_t* coef = mask.coef().data();
    const std::int32_t scale = mask.scale();
    if (mask.narrowShift() >= 0) {
        const int shift = mask.narrowShift();
        switch (mask.length()) {
            case 3: maskFused16<3>(out, tap, n, coef, shift); return true;
            case 5: maskFused16<5>(out, tap, n, coef, shift); return true;
            case 7: maskFused16<7>(out, tap, n, coef, shift); return true;
            case 9: maskFused16<9>(out, tap, n, coef, shift); return true;
            default: break;
        }
    }
    switch (mask.length()) {
        case 3: maskFused<3, std::int32_t>(out, tap, n, coef, scale); return true;
        case 5: maskFused<5, std::int32_t>(out, tap, n, coef, scale); return true;
        case 7: maskFused<7, std::int32_t>(out, tap, n, coef, scale); return true;
        case 9: maskFused<9, std::int32_t>(out, tap, n, coef, scale); return true;
        default: return false;
    }
}

}  // namespace

// A descriptor whose lines hold `width` pixels and whose buffer holds its
// lines (a size of 0 means the caller did not give one).
bool linesFit(const tagKEZIMAGEINFO& d) {
    constexpr std::int64_t kMaxWidth = std::int64_t(1) << 40;  // far beyond any page
    if (d.lWidth < 0 || d.lWidth > kMaxWidth || d.lHeight < 0 || (d.lSpp != 1 && d.lSpp != 3) || d.lSync < d.lWidth * d.lSpp)
        return false;
    if (d.lHeight > 0 && d.lSync > std::numeric_limits<std::int64_t>::max() / d.lHeight) return false;
    // Band hosts pass no size; a given size must hold whole strides, as the
    // passes copy them.
    return Kez::rowsFit(d, {.rowBytes = d.lWidth * d.lSpp, .rows = d.lHeight, .wholeLastRow = true,
                            .zeroSize = Kez::ZeroSize::NotGiven});
}

// Copies one line into the padded buffer with h copies of its first pixel
// before it and h copies of its last pixel after it.
void padLine(std::uint8_t* padded, const std::uint8_t* line, std::int64_t width, std::int64_t spp, std::int64_t h) {
    for (std::int64_t i = 0; i < h; ++i) std::memcpy(padded + i * spp, line, static_cast<std::size_t>(spp));
    std::memcpy(padded + h * spp, line, static_cast<std::size_t>(width * spp));
    for (std::int64_t i = 0; i < h; ++i)
        std::memcpy(padded + (h + width + i) * spp, line + (width - 1) * spp, static_cast<std::size_t>(spp));
}

void maskTaps(std::uint8_t* out, const std::uint8_t* const* tap, std::int64_t n, const CKezMask& mask,
              std::int32_t* acc32, std::int64_t* acc64) {
    const auto& coef = mask.coef();
    const std::int64_t L = mask.length();
    if (L <= 12 && maskFusedAny(out, tap, n, mask)) return;
    if (mask.wide()) {
        columnStart<std::int64_t>(acc64, tap[0], coef[0], n);
        for (std::int64_t t = 1; t < L; ++t) columnAdd<std::int64_t>(acc64, tap[t], coef[t], n);
        columnOut<std::int64_t>(out, acc64, mask.scale(), n);
        return;
    }
    columnStart<std::int32_t>(acc32, tap[0], coef[0], n);
    for (std::int64_t t = 1; t < L; ++t) columnAdd<std::int32_t>(acc32, tap[t], coef[t], n);
    columnOut<std::int32_t>(out, acc32, mask.scale(), n);
}

void maskRow(std::uint8_t* out, const std::uint8_t* padded, std::int64_t n, std::int64_t step, const CKezMask& mask,
             std::vector<std::int32_t>& acc32, std::vector<std::int64_t>& acc64) {
    const std::int64_t L = mask.length();
    const std::uint8_t* tap[kMaxMaskTaps];
    for (std::int64_t t = 0; t < L; ++t) tap[t] = padded + t * step;
    if (L <= 12 && maskFusedAny(out, tap, n, mask)) return;
    if (mask.wide()) {
        if (static_cast<std::int64_t>(acc64.size()) < n) acc64.resize(static_cast<std::size_t>(n));
        maskTaps(out, tap, n, mask, nullptr, acc64.data());
    } else {
        if (static_cast<std::int64_t>(acc32.size()) < n) acc32.resize(static_cast<std::size_t>(n));
        maskTaps(out, tap, n, mask, acc32.data(), nullptr);
    }
}

}  // namespace Kez::Morvi::MoireKernels
