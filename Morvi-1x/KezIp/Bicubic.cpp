// Cubic-convolution enlargement (Bicubic.h). In this file, in order:
// - the tap helpers: copy, cubic and edge taps and the right-end tail;
// - the kernel weights (GetInValue, GetOutValue) and BuildExpandTaps, the
//   tap list of one horizontal expansion;
// - the one-line expansions (ExpandOneLine_Bicubic_*_Template) and the
//   vertical interpolations (ExpandVertical_*);
// - CBicubic, the page engine: setup, buffers, the phase tables, the
//   horizontal pass of one input line, the four-line window and the
//   writing of output lines.
#include "KezIp/Bicubic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "KezIp/GatherPixels.h"
#include "KezIp/KernelClones.h"

namespace Kez::Morvi {

namespace {

// Tap weights are integers in this unit, so 131072 stands for one half and a weighted sum of
// samples comes back to sample range with >> 18.
constexpr std::int32_t kOne = 262144;  // 1.0 in units of 2^-18

// Needed because negative weights and extrapolation past the last sample can carry a result below
// 0 or above 255.
inline std::uint8_t clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The base is one to the left of the sample, so the full weight sits at index 1. For sample 0 the
// base is -1, which the padding of the line makes readable.
tagBICUBICTAP copyTap(std::int64_t sample) {
    return tagBICUBICTAP{static_cast<std::int32_t>(sample - 1), {0, kOne, 0, 0}};
}

// Weights over (s[i-1], s[i], s[i+1], s[i+2]) with divisor 2^shiftBits,
// scaled to 2^-18.
tagBICUBICTAP fixedTap(std::int64_t i, std::int64_t w0, std::int64_t w1, std::int64_t w2, std::int64_t w3,
                       int shiftBits) {
    // Multiplying by 1 << up, not shifting, keeps negative weights well defined. With shiftBits 1,
    // up is 17 and a weight of 1 becomes 131072, one half.
    const int up = 18 - shiftBits;
    return tagBICUBICTAP{static_cast<std::int32_t>(i - 1),
                         {static_cast<std::int32_t>(w0 * (1 << up)), static_cast<std::int32_t>(w1 * (1 << up)),
                          static_cast<std::int32_t>(w2 * (1 << up)), static_cast<std::int32_t>(w3 * (1 << up))}};
}

// Linear interpolation or extrapolation from the last two samples at
// T 64ths past sample W - 2 (T = 0 copies it, T = 64 copies the last).
tagBICUBICTAP edgeTap(std::int64_t W, std::int64_t T) {
    // Both weights together make 64 * 4096 = 262144. For T above 64 the weight of sample W - 2
    // turns negative: T = 96 gives -0.5 and 1.5, a straight line carried on past the last sample.
    return tagBICUBICTAP{static_cast<std::int32_t>(W - 3),
                         {0, static_cast<std::int32_t>((64 - T) * 4096), static_cast<std::int32_t>(T * 4096), 0}};
}

// Every output from `first` on is a right-end output: its exact position in
// 64ths decides the linear rule.
void appendTail(std::vector<tagBICUBICTAP>& taps, std::int64_t W, std::int64_t V) {
    // Starts at the number of taps already there, so the builder's own outputs must come first and
    // without gaps. With W = 4 and V = 8, five taps exist; k = 5, 6, 7 give T = 32, 64, 96:
    // halfway, the last sample, and half a step beyond it.
    for (std::int64_t k = static_cast<std::int64_t>(taps.size()); k < V; ++k) {
        const std::int64_t T = (k * W * 64) / V - (W - 2) * 64;
        taps.push_back(edgeTap(W, T));
    }
}

// `padded` points at pixel 0 of the line, not at the start of its buffer, since bases may be -1
// and the last taps reach one pixel past the end. The shift rounds down, also for negative sums,
// and the clamp comes after it.
template <int SPP>
KEZ_KERNEL_CLONES void applyTaps(std::uint8_t* __restrict dst, const std::uint8_t* __restrict padded,
                                 const tagBICUBICTAP* __restrict taps, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) {
        const tagBICUBICTAP& tp = taps[k];
        const std::uint8_t* p = padded + static_cast<std::int64_t>(tp.base) * SPP;
        for (int c = 0; c < SPP; ++c) {
            const std::int32_t v =
                tp.w[0] * p[c] + tp.w[1] * p[SPP + c] + tp.w[2] * p[2 * SPP + c] + tp.w[3] * p[3 * SPP + c];
            dst[k * SPP + c] = clamp255(v >> 18);
        }
    }
}

// One phase over a padded line: out[b] from in[b], in[b + S], in[b + 2S],
// in[b + 3S], shifted and clamped.
template <class T>
KEZ_KERNEL_CLONES void phaseLine(std::uint8_t* __restrict out, const std::uint8_t* __restrict in, std::int64_t n,
                                 std::int64_t S, T w0, T w1, T w2, T w3, int shift) {
    // Steps over bytes, not pixels: S is the distance to the same channel of the next pixel, so
    // gray and interleaved colour share one loop. With a 16-bit T the caller must make sure that
    // no sum leaves that range, as the casts would cut it off; buildPhases tests this before it
    // chooses the narrow form.
    for (std::int64_t b = 0; b < n; ++b) {
        const T v = static_cast<T>(w0 * in[b] + w1 * in[b + S] + w2 * in[b + 2 * S] + w3 * in[b + 3 * S]);
        const T q = static_cast<T>(v >> shift);
        out[b] = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    }
}

// Blends four whole lines byte by byte with one weight set, so channels need no separate
// treatment. The weights are in 2^-18, as in the taps.
KEZ_KERNEL_CLONES void verticalCubic(const std::uint8_t* __restrict l0, const std::uint8_t* __restrict l1,
                                     const std::uint8_t* __restrict l2, const std::uint8_t* __restrict l3,
                                     std::uint8_t* __restrict out, std::int32_t w0, std::int32_t w1, std::int32_t w2,
                                     std::int32_t w3, std::int64_t length) {
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int32_t v = w0 * l0[i] + w1 * l1[i] + w2 * l2[i] + w3 * l3[i];
        out[i] = clamp255(v >> 18);
    }
}

// The cubic step at the midpoint has weights -1, 5, 5, -1 in eighths,
// which fit 16-bit arithmetic.
KEZ_KERNEL_CLONES void verticalCubicHalf(const std::uint8_t* __restrict l0, const std::uint8_t* __restrict l1,
                                         const std::uint8_t* __restrict l2, const std::uint8_t* __restrict l3,
                                         std::uint8_t* __restrict out, std::int64_t length) {
    for (std::int64_t i = 0; i < length; ++i) {
        // The sum lies between -510 and 2550, so the cast to 16 bits loses nothing. Neighbours of
        // 100 between outer lines of 0 give 1000 >> 3 = 125, the overshoot that the negative outer
        // weights cause.
        const std::int16_t v = static_cast<std::int16_t>(5 * (l1[i] + l2[i]) - (l0[i] + l3[i]));
        const std::int16_t q = static_cast<std::int16_t>(v >> 3);
        out[i] = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
    }
}

KEZ_KERNEL_CLONES void verticalLinear(const std::uint8_t* __restrict l0, const std::uint8_t* __restrict l1,
                                      std::uint8_t* __restrict out, std::int32_t t, std::int64_t length) {
    // For t above 64, u is negative and the result runs on past l1, which is when the clamp
    // matters. For t from 0 to 64 the result stays between the two samples.
    const std::int32_t u = 64 - t;
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int32_t v = l1[i] * t + l0[i] * u;
        out[i] = clamp255(v >> 6);
    }
}

}  // namespace

// Weight in 2^-18 of a sample t 64ths away, for t from 0 to 64; `a` is eight times the usual
// cubic-convolution parameter, so -8 means -1. It gives 262144 at t = 0 and 0 at t = 64; at t = 32
// with a = -8 it is 1310720 / 8 = 163840, five eighths.
std::int64_t GetInValue(std::int64_t t, std::int64_t a) {
    return ((a + 16) * t * t * t - (64 * a + 1536) * t * t + 2097152) / 8;
}

// The outer part of the same kernel, for distances u from 64 to 128, and 0 at both ends. At u = 96
// with a = -8 the bracket is 32768 and the weight -32768, minus one eighth.
std::int64_t GetOutValue(std::int64_t u, std::int64_t a) {
    return a * (u * u * u - 320 * u * u + 32768 * u - 1048576) / 8;
}

// Fills `taps` with exactly V entries, one for each output pixel: a linear head between samples 0
// and 1, cubic steps up to sample W - 2, then appendTail. Output k lies at source position k * W /
// V. On false the list is left empty; that happens for fewer than three samples, for a width that
// does not grow, and for a ratio that does not match the mode.
bool BuildExpandTaps(int mode, std::int64_t W, std::int64_t V, std::int64_t a, std::vector<tagBICUBICTAP>& taps) {
    taps.clear();
    if (W < 3 || V <= W) return false;
    taps.reserve(static_cast<std::size_t>(V));
    switch (mode) {
        case BICUBIC_TWICE: {
            // The weights below are written out for one exact ratio, so another V would put them
            // at wrong positions.
            if (V != 2 * W) return false;
            taps.push_back(copyTap(0));
            taps.push_back(fixedTap(0, 0, 1, 1, 0, 1));
            taps.push_back(copyTap(1));
            // Each round adds the midpoint after sample m and then sample m + 1 itself. The last
            // round ends on sample W - 2 after 2W - 3 taps, leaving three outputs to the tail.
            // With a = -8 the midpoint weights are -64, 320, 320, -64 over 512.
            for (std::int64_t m = 1; m <= W - 3; ++m) {
                taps.push_back(fixedTap(m, 8 * a, 256 - 8 * a, 256 - 8 * a, 8 * a, 9));
                taps.push_back(copyTap(m + 1));
            }
            break;
        }
        case BICUBIC_QUADRUPLE: {
            if (V != 4 * W) return false;
            taps.push_back(copyTap(0));
            taps.push_back(fixedTap(0, 0, 3, 1, 0, 2));
            taps.push_back(fixedTap(0, 0, 1, 1, 0, 1));
            taps.push_back(fixedTap(0, 0, 1, 3, 0, 2));
            taps.push_back(copyTap(1));
            // The three cubic taps sit at 16, 32 and 48 64ths after sample m; the third mirrors
            // the first. With a = -8 the first is -72, 456, 152, -24 over 512. The loop stops at
            // sample W - 2 after 4W - 7 taps, so seven outputs go to the tail.
            for (std::int64_t m = 1; m <= W - 3; ++m) {
                taps.push_back(fixedTap(m, 9 * a, 432 - 3 * a, 80 - 9 * a, 3 * a, 9));
                taps.push_back(fixedTap(m, 8 * a, 256 - 8 * a, 256 - 8 * a, 8 * a, 9));
                taps.push_back(fixedTap(m, 3 * a, 80 - 9 * a, 432 - 3 * a, 9 * a, 9));
                taps.push_back(copyTap(m + 1));
            }
            break;
        }
        case BICUBIC_TWO_TO_THREE: {
            // An odd W has no whole number of outputs at this ratio, and the pattern below uses up
            // samples in pairs.
            if ((W & 1) != 0 || 2 * V != 3 * W) return false;
            const std::int64_t wa = a * 16384 / 27;
            const std::int64_t wb = (57344 - a * 32768) / 27;
            const std::int64_t wc = (163840 - a * 16384) / 27;
            const std::int64_t wd = a * 32768 / 27;
            // Outputs lie two thirds of a sample apart, so these three are at 0, 2/3 and 4/3. The
            // thirds are rounded to 341 and 683 so that they still add up to 1024.
            taps.push_back(copyTap(0));
            taps.push_back(fixedTap(0, 0, 341, 683, 0, 10));
            taps.push_back(fixedTap(1, 0, 683, 341, 0, 10));
            for (std::int64_t m = 0; m <= W / 2 - 3; ++m) {
                taps.push_back(copyTap(2 * m + 2));
                taps.push_back(fixedTap(2 * m + 2, wa, wb, wc, wd, 13));
                taps.push_back(fixedTap(2 * m + 3, wd, wc, wb, wa, 13));
            }
            break;
        }
        default: {
            // Head, positions 0 up to 1: linear between s0 and s1.
            const std::int64_t step = 1048576 / V;
            std::int64_t d = 0;
            while (d < V) {
                const std::int64_t t = (step * 64 * d) / 1048576;
                taps.push_back(tagBICUBICTAP{-1, {0, static_cast<std::int32_t>((64 - t) * 4096),
                                                  static_cast<std::int32_t>(t * 4096), 0}});
                d += W;
            }
            // From here d is the distance past sample 1. It is below W, hence below V, because the
            // head stopped at the first position not below V.
            d -= V;
            // Interior, positions 1 up to W - 2: the cubic step.
            if (W > 3) {
                // i is the leftmost of the four samples, so the output lies between i + 1 and i +
                // 2. With W = 4 and V = 6 the head leaves d = 2, and one cubic tap over samples 0
                // to 3 with t = 21 follows; then d returns to 0, moves reaches W - 3 = 1 and the
                // tail starts at sample 2.
                std::int64_t i = 0;
                std::int64_t moves = 0;
                while (moves < W - 3 && static_cast<std::int64_t>(taps.size()) < V) {
                    const std::int64_t t = (step * 64 * d) / 1048576;
                    // The formulas would give the same weights 0, 262144, 0, 0 here, so the
                    // shortcut changes no result.
                    if (t == 0) {
                        taps.push_back(copyTap(i + 1));
                    } else {
                        taps.push_back(tagBICUBICTAP{
                            static_cast<std::int32_t>(i),
                            {static_cast<std::int32_t>(GetOutValue(t + 64, a)), static_cast<std::int32_t>(GetInValue(t, a)),
                             static_cast<std::int32_t>(GetInValue(64 - t, a)),
                             static_cast<std::int32_t>(GetOutValue(128 - t, a))}});
                    }
                    // V is larger than W, so a step crosses at most one sample and a single
                    // subtraction brings d back below V.
                    if (d + W >= V) {
                        ++i;
                        ++moves;
                        d = d + W - V;
                    } else {
                        d += W;
                    }
                }
            }
            break;
        }
    }
    // Both callers index the list as V outputs, so it must not be longer; appendTail then fills it
    // up to V.
    if (static_cast<std::int64_t>(taps.size()) > V) taps.resize(static_cast<std::size_t>(V));
    appendTail(taps, W, V);
    return true;
}

void ApplyExpandTaps(std::uint8_t* dst, const std::uint8_t* padded, const tagBICUBICTAP* taps, std::int64_t count,
                     int spp) {
    // The sample count becomes a template argument, which gives the inner loop a fixed length.
    // Whatever is not 3 is treated as gray, so callers check spp beforehand.
    if (spp == 3) {
        applyTaps<3>(dst, padded, taps, count);
    } else {
        applyTaps<1>(dst, padded, taps, count);
    }
}

namespace {

// Pads one source line by two replicated pixels at each end.
void padLine(std::uint8_t* p, const std::uint8_t* src, std::int64_t W, std::int64_t spp) {
    // p must hold (W + 4) * spp bytes, and pixel x of the line ends up at pixel x + 2 of p. All
    // the offsets in the page engine count on this shift by two.
    for (int e = 0; e < 2; ++e) std::memcpy(p + e * spp, src, static_cast<std::size_t>(spp));
    std::memcpy(p + 2 * spp, src, static_cast<std::size_t>(W * spp));
    for (int e = 0; e < 2; ++e)
        std::memcpy(p + (W + 2 + e) * spp, src + (W - 1) * spp, static_cast<std::size_t>(spp));
}

// `dst` must have room for V * spp bytes; neither its width nor its samples per pixel are compared
// here. The width limit of a quarter of the 32-bit range leaves room for the 32-bit tap bases.
// Running out of memory is answered as RTN_NOMEM, so no bad_alloc leaves the function.
tagRTN expandOne(int mode, const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t V, std::int64_t a) {
    const std::int64_t W = src.lWidth;
    const std::int64_t spp = src.lSpp;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max() / 4;
    if (src.lpImage == nullptr || dst.lpImage == nullptr || (spp != 1 && spp != 3) || W > kMax || V > kMax)
        return RTN_PAR;
    try {
        std::vector<tagBICUBICTAP> taps;
        if (!BuildExpandTaps(mode, W, V, a, taps)) return RTN_PAR;
        std::vector<std::uint8_t> padded(static_cast<std::size_t>((W + 4) * spp));
        padLine(padded.data(), static_cast<const std::uint8_t*>(src.lpImage), W, spp);
        ApplyExpandTaps(static_cast<std::uint8_t*>(dst.lpImage), padded.data() + 2 * spp, taps.data(), V,
                        static_cast<int>(spp));
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
    return RTN_OK;
}

}  // namespace

// The one of the four that takes the output width from dst; the other three derive it from the
// source width and do not read dst.lWidth.
tagRTN ExpandOneLine_Bicubic_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a) {
    return expandOne(BICUBIC_GENERAL, src, dst, dst.lWidth, a);
}
tagRTN ExpandOneLine_Bicubic_Twice_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a) {
    return expandOne(BICUBIC_TWICE, src, dst, 2 * src.lWidth, a);
}
tagRTN ExpandOneLine_Bicubic_Quadruple_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst,
                                                std::int64_t a) {
    return expandOne(BICUBIC_QUADRUPLE, src, dst, 4 * src.lWidth, a);
}
// For an odd width the halved product is rounded down, and BuildExpandTaps then refuses the ratio,
// so the answer is RTN_PAR.
tagRTN ExpandOneLine_Bicubic_2to3_Template(const Kez::tagIMAGEINFO& src, Kez::tagIMAGEINFO& dst, std::int64_t a) {
    return expandOne(BICUBIC_TWO_TO_THREE, src, dst, src.lWidth * 3 / 2, a);
}

// The output lies t 64ths below line1 on the way to line2, with line0 and line3 as outer
// neighbours, so t belongs in 0 to 64.
void ExpandVertical_Bicubic(const std::uint8_t* line0, const std::uint8_t* line1, const std::uint8_t* line2,
                            const std::uint8_t* line3, std::uint8_t* out, std::int64_t t, std::int64_t length,
                            std::int64_t a) {
    const std::int64_t w0 = GetOutValue(t + 64, a);
    const std::int64_t w1 = GetInValue(t, a);
    const std::int64_t w2 = GetInValue(64 - t, a);
    const std::int64_t w3 = GetOutValue(128 - t, a);
    // True for t = 32 with a = -8. All four weights are multiples of 32768, so -1, 5, 5, -1 with a
    // shift by 3 gives the same bytes as the 18-bit form, in narrower arithmetic.
    if (w0 == -32768 && w1 == 163840 && w2 == 163840 && w3 == -32768) {
        verticalCubicHalf(line0, line1, line2, line3, out, length);
        return;
    }
    verticalCubic(line0, line1, line2, line3, out, static_cast<std::int32_t>(w0), static_cast<std::int32_t>(w1),
                  static_cast<std::int32_t>(w2), static_cast<std::int32_t>(w3), length);
}

void ExpandVertical_Bilinear(const std::uint8_t* line0, const std::uint8_t* line1, std::uint8_t* out, std::int64_t t,
                             std::int64_t length) {
    verticalLinear(line0, line1, out, static_cast<std::int32_t>(t), length);
}

// Same arithmetic as ExpandVertical_Bilinear; the page engine calls it with t above 64, to go on
// past the last line.
void ExpandVertical_Bilinear_Last(const std::uint8_t* line0, const std::uint8_t* line1, std::uint8_t* out,
                                  std::int64_t t, std::int64_t length) {
    verticalLinear(line0, line1, out, static_cast<std::int32_t>(t), length);
}

// ---- CBicubic -------------------------------------------------------------

CBicubic::~CBicubic() { Release(); }

// Stores the sizes and rewinds the page state but allocates nothing, so Initialize must follow
// before lines can be written. The source is kept as a pointer and must outlive the calls to
// WriteBuffer.
void CBicubic::Setup(std::int64_t outWidth, std::int64_t inWidth, std::int64_t outHeight, std::int64_t inHeight,
                     const Kez::tagIMAGEINFO* source) {
    m_nOutWidth = outWidth;
    m_nInWidth = inWidth;
    m_nOutHeight = outHeight;
    m_nInHeight = inHeight;
    m_pSource = source;
    m_nKernel = -8;
    m_bTop = true;
    m_nConsumed = 0;
    m_nPhase = 0;
    m_nBuffered = 0;
    // Ratios are compared by multiplication, so no division can round a near match into a fixed
    // mode. A match with 3:2 also implies an even input width.
    if (outWidth * 2 == inWidth * 3) {
        m_nHMode = BICUBIC_TWO_TO_THREE;
    } else if (outWidth == inWidth * 4) {
        m_nHMode = BICUBIC_QUADRUPLE;
    } else if (outWidth == inWidth * 2) {
        m_nHMode = BICUBIC_TWICE;
    } else {
        m_nHMode = BICUBIC_GENERAL;
    }
}

// Checks the sizes given to Setup against the source itself, then prepares buffers and tables.
// Equal widths skip the tables, as lines are then copied; a narrower output is refused by
// BuildExpandTaps.
tagRTN CBicubic::Initialize() {
    if (m_pSource == nullptr || m_nOutWidth <= 0 || m_nOutHeight <= 0) return RTN_PAR;
    if (m_nInWidth != m_pSource->lWidth || m_nInHeight != m_pSource->lHeight) return RTN_PAR;
    m_nSpp = m_pSource->lSpp;
    if (m_nSpp != 1 && m_nSpp != 3) return RTN_PAR;
    if (!SetBufLen(m_nOutWidth * m_nSpp)) return RTN_NOMEM;
    m_nConsumed = 0;
    m_nPhase = 0;
    m_nBuffered = 0;
    m_bTop = true;
    if (m_nOutWidth != m_nInWidth) {
        try {
            // Workspace offsets are 32-bit: widths far beyond any page are refused.
            if ((m_nInWidth + 4) * m_nSpp * 9 + m_nOutWidth * m_nSpp > std::numeric_limits<std::int32_t>::max() ||
                !BuildExpandTaps(m_nHMode, m_nInWidth, m_nOutWidth, m_nKernel, m_taps)) {
                Release();
                return RTN_PAR;
            }
            buildPhases();
        } catch (const std::bad_alloc&) {
            Release();
            return RTN_NOMEM;
        }
    }
    return RTN_OK;
}

// Replaces the four line buffers, all or none: if one allocation fails, those already made are
// freed and the length stays 0. A length of 0 or less just frees the old ones.
bool CBicubic::SetBufLen(std::int64_t length) {
    for (auto& line : m_pLine) {
        delete[] line;
        line = nullptr;
    }
    m_nBufLen = 0;
    if (length <= 0) return false;
    for (auto& line : m_pLine) {
        line = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)];
        if (line == nullptr) {
            for (auto& l : m_pLine) {
                delete[] l;
                l = nullptr;
            }
            return false;
        }
    }
    m_nBufLen = length;
    return true;
}

// Can be called repeatedly, as pointers are cleared after deletion. The sizes and source from
// Setup remain, so Initialize can be called again.
void CBicubic::Release() {
    for (auto& line : m_pLine) {
        delete[] line;
        line = nullptr;
    }
    m_nBufLen = 0;
    m_nConsumed = 0;
    m_nPhase = 0;
    m_nBuffered = 0;
    m_taps.clear();
    m_taps.shrink_to_fit();
    m_phases.clear();
    m_offset.clear();
    m_offset.shrink_to_fit();
    m_direct.clear();
    m_work.clear();
    m_work.shrink_to_fit();
}

// Plans how expandLine makes its pixels. Outputs that share a weight set are computed in one pass
// over the line, rare ones singly, and plain copies are read straight from the padded source.
// m_offset then says where in m_work each output pixel lies: padded source first, one line for
// each phase, the single pixels last.
void CBicubic::buildPhases() {
    const std::int64_t S = m_nSpp;
    const std::int64_t lineBytes = (m_nInWidth + 4) * S;
    const std::int64_t V = static_cast<std::int64_t>(m_taps.size());
    // Weight sets used often enough to be worth a whole-line pass.
    struct Key {
        std::int32_t w[4];
        std::int64_t count, minBase, maxBase;
    };
    std::vector<Key> keys;
    // True for a single non-zero weight equal to 1.0, with `at` set to its place. That place may
    // also be 2, as for the tail output that falls on the last sample.
    auto isCopy = [](const tagBICUBICTAP& t, int& at) {
        int nonZero = 0;
        for (int j = 0; j < 4; ++j)
            if (t.w[j] != 0) {
                ++nonZero;
                at = j;
            }
        return nonZero == 1 && t.w[at] == kOne;
    };
    for (const auto& t : m_taps) {
        int at = 0;
        if (isCopy(t, at)) continue;
        auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return std::equal(k.w, k.w + 4, t.w); });
        if (it == keys.end()) {
            keys.push_back(Key{{t.w[0], t.w[1], t.w[2], t.w[3]}, 0, t.base, t.base});
            it = keys.end() - 1;
        }
        ++it->count;
        it->minBase = std::min<std::int64_t>(it->minBase, t.base);
        it->maxBase = std::max<std::int64_t>(it->maxBase, t.base);
    }
    // A pass costs about a whole line of work, so a weight set must occur at least 16 times, or V
    // / 64 times on wide lines, to earn one.
    const std::int64_t bulk = std::max<std::int64_t>(16, V / 64);
    m_phases.clear();
    for (const Key& k : keys) {
        // When more than eight sets qualify, the ones that appear first in the line win, not the
        // most frequent; the rest are computed singly with the same result.
        if (k.count < bulk || m_phases.size() >= 8) continue;
        tagPHASE p{};
        std::copy(k.w, k.w + 4, p.w);
        // Reduce the weights by their common power of two; 16 bits suffice
        // when every partial sum stays within them.
        int tz = 18;
        // Trailing zeros are the same for a negative number and its magnitude, so the unsigned
        // cast is harmless. The midpoint weights -32768 and 163840 share 15 zeros and shrink to
        // -1, 5, 5, -1 with shift 3; 255 * 12 = 3060 fits 16 bits.
        for (int j = 0; j < 4; ++j)
            if (k.w[j] != 0) tz = std::min(tz, __builtin_ctz(static_cast<unsigned>(k.w[j])));
        std::int64_t absSum = 0;
        for (int j = 0; j < 4; ++j) absSum += std::abs(static_cast<std::int64_t>(k.w[j] >> tz));
        p.narrow = 255 * absSum <= 32767;
        p.shift = p.narrow ? 18 - tz : 18;
        if (p.narrow)
            for (int j = 0; j < 4; ++j) p.w[j] = k.w[j] >> tz;
        // A tap's base pixel sits at (base + 2) * S in the padded line, and its result is stored
        // at the same place in the phase's line. `to` is exclusive, hence the 3.
        p.from = (k.minBase + 2) * S;
        p.to = (k.maxBase + 3) * S;
        p.offset = lineBytes * static_cast<std::int64_t>(1 + m_phases.size());
        m_phases.push_back(p);
    }
    m_nScratch = lineBytes * static_cast<std::int64_t>(1 + m_phases.size());
    m_offset.assign(static_cast<std::size_t>(V), 0);
    m_direct.clear();
    for (std::int64_t k = 0; k < V; ++k) {
        const tagBICUBICTAP& t = m_taps[static_cast<std::size_t>(k)];
        int at = 0;
        if (isCopy(t, at)) {
            // For example, with W = 100, S = 1 and doubling, output 2 copies sample 1 and reads
            // byte 3 of the padded line, while output 3, a midpoint with base 0, reads byte 104 +
            // 2 = 106 in the first phase line.
            m_offset[static_cast<std::size_t>(k)] = static_cast<std::int32_t>((t.base + at + 2) * S);
            continue;
        }
        bool found = false;
        for (const tagPHASE& p : m_phases) {
            std::int32_t w[4];
            for (int j = 0; j < 4; ++j) w[j] = p.narrow ? (t.w[j] >> (18 - p.shift)) : t.w[j];
            bool same = std::equal(w, w + 4, p.w);
            if (p.narrow) {
                // Shifting down can drop low bits and make different weights look equal, so the
                // match counts only if shifting back restores the tap's own weights.
                for (int j = 0; j < 4; ++j) same = same && ((w[j] << (18 - p.shift)) == t.w[j]);
            }
            if (same) {
                m_offset[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(p.offset + (t.base + 2) * S);
                found = true;
                break;
            }
        }
        if (!found) {
            m_offset[static_cast<std::size_t>(k)] =
                static_cast<std::int32_t>(m_nScratch + static_cast<std::int64_t>(m_direct.size()) * S);
            // The position in m_direct is also the position of the pixel after m_nScratch;
            // expandLine relies on this order.
            m_direct.push_back(k);
        }
    }
    m_work.assign(static_cast<std::size_t>(m_nScratch + static_cast<std::int64_t>(m_direct.size()) * S + 8), 0);
}

// The padded source must be written first, since phases and single taps read it, and gathering
// comes last. A phase also computes positions in its range that no output uses; nothing points at
// them.
void CBicubic::expandLine(std::uint8_t* dst, const std::uint8_t* line) {
    const std::int64_t S = m_nSpp;
    std::uint8_t* work = m_work.data();
    padLine(work, line, m_nInWidth, S);
    for (const tagPHASE& p : m_phases) {
        if (p.narrow) {
            phaseLine<std::int16_t>(work + p.offset + p.from, work + p.from, p.to - p.from, S,
                                    static_cast<std::int16_t>(p.w[0]), static_cast<std::int16_t>(p.w[1]),
                                    static_cast<std::int16_t>(p.w[2]), static_cast<std::int16_t>(p.w[3]), p.shift);
        } else {
            phaseLine<std::int32_t>(work + p.offset + p.from, work + p.from, p.to - p.from, S, p.w[0], p.w[1], p.w[2],
                                    p.w[3], p.shift);
        }
    }
    for (std::size_t i = 0; i < m_direct.size(); ++i) {
        const tagBICUBICTAP& t = m_taps[static_cast<std::size_t>(m_direct[i])];
        ApplyExpandTaps(work + m_nScratch + static_cast<std::int64_t>(i) * S, work + 2 * S, &t, 1, static_cast<int>(S));
    }
    gatherLine(dst, work, m_offset.data(), m_nOutWidth, S);
}

// Fills the next free buffer with the line already widened, so the vertical step works at output
// width. False means the window is full and the line was not taken; the caller must offer it
// again.
bool CBicubic::InputOneLine(const std::uint8_t* line) {
    if (m_nBuffered >= 4) return false;
    std::uint8_t* dst = m_pLine[m_nBuffered];
    if (m_nOutWidth == m_nInWidth) {
        std::memcpy(dst, line, static_cast<std::size_t>(m_nBufLen));
    } else {
        expandLine(dst, line);
    }
    ++m_nBuffered;
    return true;
}

bool CBicubic::OutputOneLine(std::uint8_t* out) {
    // At the top two lines are enough, because the first gap has no line above it and is
    // interpolated linearly. Later the cubic needs all four.
    if (!(m_nBuffered == 4 || (m_bTop && m_nBuffered >= 2))) return false;
    // m_nPhase is the distance below the current upper line in units of 1 / m_nOutHeight of a
    // source line, here turned into 64ths.
    const std::int64_t t = m_nPhase * 64 / m_nOutHeight;
    if (m_bTop) {
        if (t == 0) {
            std::memcpy(out, m_pLine[0], static_cast<std::size_t>(m_nBufLen));
        } else {
            ExpandVertical_Bilinear(m_pLine[0], m_pLine[1], out, t, m_nBufLen);
        }
        m_nPhase += m_nInHeight;
        // No buffer moves here: the next gap is between buffers 1 and 2, with buffer 0 as its
        // upper neighbour, which is just what the cubic branch expects. One subtraction is enough
        // as long as the input height does not exceed the output height.
        if (m_nPhase >= m_nOutHeight) {
            m_nPhase -= m_nOutHeight;
            m_bTop = false;
        }
        return true;
    }
    if (t == 0) {
        std::memcpy(out, m_pLine[1], static_cast<std::size_t>(m_nBufLen));
    } else {
        ExpandVertical_Bicubic(m_pLine[0], m_pLine[1], m_pLine[2], m_pLine[3], out, t, m_nBufLen, m_nKernel);
    }
    m_nPhase += m_nInHeight;
    if (m_nPhase >= m_nOutHeight) {
        m_nPhase -= m_nOutHeight;
        // The window moves down one line by rotating pointers. The oldest buffer goes to the end,
        // and with three lines left InputOneLine overwrites it next.
        std::uint8_t* oldest = m_pLine[0];
        m_pLine[0] = m_pLine[1];
        m_pLine[1] = m_pLine[2];
        m_pLine[2] = m_pLine[3];
        m_pLine[3] = oldest;
        --m_nBuffered;
    }
    return true;
}

// Writes the next dst.lHeight lines of the page and answers how many were made. Consumed lines,
// phase and window persist between calls, so a page can be fetched in successive bands; the answer
// falls short of the height once the page is finished.
std::int64_t CBicubic::WriteBuffer(Kez::tagIMAGEINFO& dst) {
    if (dst.lpImage == nullptr || m_pLine[0] == nullptr || m_nOutHeight == 0 || dst.lWidth != m_nOutWidth ||
        dst.lSync < m_nBufLen || dst.lHeight <= 0 || m_pSource == nullptr || m_pSource->lpImage == nullptr) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(dst.lpImage);
    const auto* src = static_cast<const std::uint8_t*>(m_pSource->lpImage);
    const std::int64_t srcSync = m_pSource->lSync;
    std::int64_t remaining = dst.lHeight;
    std::int64_t written = 0;
    do {
        while (m_nConsumed < m_nInHeight && InputOneLine(src + m_nConsumed * srcSync)) ++m_nConsumed;
        if (remaining == 0) break;
        while (remaining > 0 && OutputOneLine(out + written * dst.lSync)) {
            ++written;
            --remaining;
        }
    } while (m_nConsumed < m_nInHeight && remaining > 0);

    // Bottom edge: the last two lines are in buffers 1 and 2.
    if (remaining > 0 && m_nConsumed >= m_nInHeight && m_nBuffered >= 3 && !m_bTop) {
        while (m_nPhase < m_nOutHeight && remaining > 0) {
            const std::int64_t t = m_nPhase * 64 / m_nOutHeight;
            std::uint8_t* line = out + written * dst.lSync;
            if (t == 0) {
                std::memcpy(line, m_pLine[1], static_cast<std::size_t>(m_nBufLen));
            } else {
                ExpandVertical_Bilinear(m_pLine[1], m_pLine[2], line, t, m_nBufLen);
            }
            m_nPhase += m_nInHeight;
            ++written;
            --remaining;
        }
        // From t = 64 on the line is extrapolated from the last two. The bound of two output
        // heights ends the page less than one source line past the last one, and as the phase is
        // kept, a later call goes on from here.
        while (m_nPhase < 2 * m_nOutHeight && remaining > 0) {
            const std::int64_t t = m_nPhase * 64 / m_nOutHeight;
            std::uint8_t* line = out + written * dst.lSync;
            if (t == 64) {
                std::memcpy(line, m_pLine[2], static_cast<std::size_t>(m_nBufLen));
            } else {
                ExpandVertical_Bilinear_Last(m_pLine[1], m_pLine[2], line, t, m_nBufLen);
            }
            m_nPhase += m_nInHeight;
            ++written;
            --remaining;
        }
    }
    return written;
}

}  // namespace Kez::Morvi
