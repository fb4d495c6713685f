#include "Kez/JpegColourKernels.h"

#include <algorithm>
#include <array>

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_JPEG_COLOUR_AVX512 1
#endif

namespace JpegColourKernels {
namespace {

// ------------------------------------------------------------ plain paths

inline unsigned char clampByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The column sums of a chroma row, with the first and last repeated at
// sums[-1] and sums[n]: `sums` points one past the scratch's start. A loop
// the compiler vectorises; both paths share it.
void columnSums(std::int16_t* sums, const unsigned char* near, const unsigned char* far, long n, Chroma chroma) {
    if (chroma == Chroma::HalfAcrossAndDown)
        for (long j = 0; j < n; ++j) sums[j] = static_cast<std::int16_t>(3 * near[j] + far[j]);
    else
        for (long j = 0; j < n; ++j) sums[j] = near[j];
    sums[-1] = sums[0];
    sums[n] = sums[n - 1];
}

template <int EvenBias, int OddBias, int Shift>
void upsamplePlain(unsigned char* out, const std::int16_t* sums, long n) {
    for (long j = 0; j < n; ++j) {
        const int t = 3 * sums[j];
        out[2 * j] = static_cast<unsigned char>((t + sums[j - 1] + EvenBias) >> Shift);
        out[2 * j + 1] = static_cast<unsigned char>((t + sums[j + 1] + OddBias) >> Shift);
    }
}

void convertPlain(unsigned char* rgb, const unsigned char* y, const unsigned char* cb, const unsigned char* cr,
                  long width) {
    for (long i = 0; i < width; ++i, rgb += 3) {
        const int b = cb[i] - 128;
        const int r = cr[i] - 128;
        rgb[0] = clampByte(y[i] + ((91881 * r + 32768) >> 16));
        rgb[1] = clampByte(y[i] + ((-22554 * b - 46802 * r + 32768) >> 16));
        rgb[2] = clampByte(y[i] + ((116130 * b + 32768) >> 16));
    }
}

void toYCbCrPlain(unsigned char* y, unsigned char* cb, unsigned char* cr, const unsigned char* rgb, long width) {
    constexpr int kChromaBias = (128 << 16) + 32767;
    for (long i = 0; i < width; ++i, rgb += 3) {
        const int r = rgb[0], g = rgb[1], b = rgb[2];
        y[i] = static_cast<unsigned char>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
        cb[i] = static_cast<unsigned char>((-11059 * r - 21709 * g + 32768 * b + kChromaBias) >> 16);
        cr[i] = static_cast<unsigned char>((32768 * r - 27439 * g - 5329 * b + kChromaBias) >> 16);
    }
}

// ------------------------------------------------------------ AVX-512

#if KEZ_JPEG_COLOUR_AVX512
#define KEZ_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// Shifts as their zero-masked forms: the compiler's plain forms start from
// an undefined register, which its check of uninitialised uses reports.
constexpr __mmask32 kAllWords = 0xFFFFFFFF;
constexpr __mmask16 kAllDwords = 0xFFFF;

inline __mmask64 bytesMask(long n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
inline __mmask32 wordsMask(long n) { return n >= 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1; }

// 32 chroma sums at a time to 64 output samples: the even and odd sample
// of each sum as the low and high byte of one 16-bit lane.
template <int EvenBias, int OddBias, int Shift>
KEZ_AVX512_TARGET void upsampleAvx512(unsigned char* out, const std::int16_t* sums, long n) {
    const __m512i evenBias = _mm512_set1_epi16(EvenBias);
    const __m512i oddBias = _mm512_set1_epi16(OddBias);
    for (long j = 0; j < n; j += 32) {
        const __mmask32 m = wordsMask(n - j);
        const __m512i t = _mm512_maskz_loadu_epi16(m, sums + j);
        const __m512i before = _mm512_maskz_loadu_epi16(m, sums + j - 1);
        const __m512i after = _mm512_maskz_loadu_epi16(m, sums + j + 1);
        const __m512i t3 = _mm512_add_epi16(_mm512_add_epi16(t, t), t);
        const __m512i even = _mm512_maskz_srli_epi16(kAllWords, _mm512_add_epi16(_mm512_add_epi16(t3, before), evenBias),
                                                     Shift);
        const __m512i odd = _mm512_maskz_srli_epi16(kAllWords, _mm512_add_epi16(_mm512_add_epi16(t3, after), oddBias),
                                                    Shift);
        const __m512i pairs = _mm512_or_si512(even, _mm512_maskz_slli_epi16(kAllWords, odd, 8));
        _mm512_mask_storeu_epi16(out + 2 * j, m, pairs);
    }
}

// The byte permutes that interleave 64 R, G and B samples into the 192
// bytes of 64 pixels: output register k takes its R and G bytes with one
// two-table permute (index bit 6: G) and its B bytes with a masked one.
struct InterleaveTables {
    alignas(64) unsigned char rg[3][64];
    alignas(64) unsigned char b[3][64];
    std::array<__mmask64, 3> bLanes;
};

constexpr InterleaveTables makeInterleaveTables() {
    InterleaveTables t{};
    for (int k = 0; k < 3; ++k) {
        __mmask64 lanes = 0;
        for (int i = 0; i < 64; ++i) {
            const int byte = 64 * k + i;
            const int pixel = byte / 3;
            const int channel = byte % 3;
            t.rg[k][i] = static_cast<unsigned char>(channel == 1 ? 64 + pixel : pixel);
            t.b[k][i] = static_cast<unsigned char>(pixel);
            if (channel == 2) lanes |= __mmask64{1} << i;
        }
        t.bLanes[k] = lanes;
    }
    return t;
}

constexpr InterleaveTables kInterleave = makeInterleaveTables();

// Three samples of 32 pixels as 16-bit lanes: R, G and B, or Y, Cb and Cr.
struct Rgb16 {
    __m512i r, g, b;
};

KEZ_AVX512_TARGET inline Rgb16 colour16(__m512i y, __m512i cb, __m512i cr) {
    const __m512i centre = _mm512_set1_epi16(128);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i b = _mm512_sub_epi16(cb, centre);
    const __m512i r = _mm512_sub_epi16(cr, centre);
    const __m512i b2 = _mm512_add_epi16(b, b);
    const __m512i r2 = _mm512_add_epi16(r, r);
    // 91881 = 65536 + 26345; 116130 = 131072 - 14942.
    const __m512i rPart = _mm512_maskz_srai_epi16(
        kAllWords, _mm512_add_epi16(_mm512_mulhi_epi16(r2, _mm512_set1_epi16(26345)), one), 1);
    const __m512i bPart = _mm512_maskz_srai_epi16(
        kAllWords, _mm512_add_epi16(_mm512_mulhi_epi16(b2, _mm512_set1_epi16(-14942)), one), 1);
    // -46802 = 18734 - 65536: the sum of the two products in 32 bits, then
    // r's whole multiple back.
    const __m512i weights = _mm512_set1_epi32(static_cast<int>((18734u << 16) | static_cast<std::uint16_t>(-22554)));
    const __m512i half = _mm512_set1_epi32(32768);
    const __m512i low = _mm512_maskz_srai_epi32(
        kAllDwords, _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(b, r), weights), half), 16);
    const __m512i high = _mm512_maskz_srai_epi32(
        kAllDwords, _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(b, r), weights), half), 16);
    const __m512i gPart = _mm512_sub_epi16(_mm512_packs_epi32(low, high), r);
    return {_mm512_add_epi16(_mm512_add_epi16(y, r), rPart), _mm512_add_epi16(y, gPart),
            _mm512_add_epi16(_mm512_add_epi16(y, b2), bPart)};
}

// 64 pixels a block; the last block's loads and stores are masked. Bytes
// widen and narrow within each 128-bit lane (unpack, then pack with
// saturation, which is the clamp), so the samples come back in order.
KEZ_AVX512_TARGET void convertAvx512(unsigned char* rgb, const unsigned char* y, const unsigned char* cb,
                                     const unsigned char* cr, long width) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i rgIndex0 = _mm512_load_si512(kInterleave.rg[0]);
    const __m512i rgIndex1 = _mm512_load_si512(kInterleave.rg[1]);
    const __m512i rgIndex2 = _mm512_load_si512(kInterleave.rg[2]);
    const __m512i bIndex0 = _mm512_load_si512(kInterleave.b[0]);
    const __m512i bIndex1 = _mm512_load_si512(kInterleave.b[1]);
    const __m512i bIndex2 = _mm512_load_si512(kInterleave.b[2]);
    for (long i = 0; i < width; i += 64, rgb += 192) {
        const long n = std::min(width - i, 64L);
        const __mmask64 m = bytesMask(n);
        const __m512i Y = _mm512_maskz_loadu_epi8(m, y + i);
        const __m512i Cb = _mm512_maskz_loadu_epi8(m, cb + i);
        const __m512i Cr = _mm512_maskz_loadu_epi8(m, cr + i);
        const Rgb16 lo = colour16(_mm512_unpacklo_epi8(Y, zero), _mm512_unpacklo_epi8(Cb, zero),
                                  _mm512_unpacklo_epi8(Cr, zero));
        const Rgb16 hi = colour16(_mm512_unpackhi_epi8(Y, zero), _mm512_unpackhi_epi8(Cb, zero),
                                  _mm512_unpackhi_epi8(Cr, zero));
        const __m512i R = _mm512_packus_epi16(lo.r, hi.r);
        const __m512i G = _mm512_packus_epi16(lo.g, hi.g);
        const __m512i B = _mm512_packus_epi16(lo.b, hi.b);
        const __m512i out0 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(R, rgIndex0, G), kInterleave.bLanes[0],
                                                          bIndex0, B);
        const __m512i out1 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(R, rgIndex1, G), kInterleave.bLanes[1],
                                                          bIndex1, B);
        const __m512i out2 = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(R, rgIndex2, G), kInterleave.bLanes[2],
                                                          bIndex2, B);
        const long bytes = 3 * n;
        _mm512_mask_storeu_epi8(rgb, bytesMask(bytes), out0);
        if (bytes > 64) _mm512_mask_storeu_epi8(rgb + 64, bytesMask(bytes - 64), out1);
        if (bytes > 128) _mm512_mask_storeu_epi8(rgb + 128, bytesMask(bytes - 128), out2);
    }
}
// The inverse of the interleave: output register k of R, G or B takes its
// 64 samples from the three registers of 64 pixels, two at a time.
struct DeinterleaveTables {
    alignas(64) unsigned char first[3][64];   // from registers 0 and 1 (index bit 6: register 1)
    alignas(64) unsigned char second[3][64];  // from registers 1 and 2 (bit 6: register 2), where the first cannot reach
    std::array<__mmask64, 3> secondLanes;
};

constexpr DeinterleaveTables makeDeinterleaveTables() {
    DeinterleaveTables t{};
    for (int c = 0; c < 3; ++c) {
        __mmask64 lanes = 0;
        for (int i = 0; i < 64; ++i) {
            const int byte = 3 * i + c;  // of the 192
            if (byte < 128) {
                t.first[c][i] = static_cast<unsigned char>(byte);
            } else {
                t.second[c][i] = static_cast<unsigned char>(byte - 64);
                lanes |= __mmask64{1} << i;
            }
        }
        t.secondLanes[c] = lanes;
    }
    return t;
}

constexpr DeinterleaveTables kDeinterleave = makeDeinterleaveTables();

// Y, Cb and Cr of 16 pixels as 32-bit lanes, from their (R, G), (B, G) and
// (G, B) pairs and their B and R alone, widened to 32 bits.
KEZ_AVX512_TARGET inline void ycc32(__m512i rg, __m512i bg, __m512i gb, __m512i b32, __m512i r32, __m512i* y,
                                    __m512i* cb, __m512i* cr) {
    auto pair = [](int low, int high) {
        return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                                static_cast<std::uint16_t>(low));
    };
    const __m512i yRG = _mm512_set1_epi32(pair(19595, 19235));  // 38470 = 2 * 19235, half from each pair
    const __m512i yBG = _mm512_set1_epi32(pair(7471, 19235));
    const __m512i cbRG = _mm512_set1_epi32(pair(-11059, -21709));
    const __m512i crGB = _mm512_set1_epi32(pair(-27439, -5329));
    const __m512i yBias = _mm512_set1_epi32(32768);
    const __m512i chromaBias = _mm512_set1_epi32((128 << 16) + 32767);
    *y = _mm512_maskz_srai_epi32(
        kAllDwords, _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rg, yRG), _mm512_madd_epi16(bg, yBG)), yBias), 16);
    *cb = _mm512_maskz_srai_epi32(
        kAllDwords,
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(rg, cbRG), _mm512_maskz_slli_epi32(kAllDwords, b32, 15)),
                         chromaBias),
        16);
    *cr = _mm512_maskz_srai_epi32(
        kAllDwords,
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(gb, crGB), _mm512_maskz_slli_epi32(kAllDwords, r32, 15)),
                         chromaBias),
        16);
}

// Y, Cb and Cr of 32 pixels (in r, g and b) from their R, G and B widened to
// 16 bits within 128-bit lanes, as colour16's.
KEZ_AVX512_TARGET inline Rgb16 ycc16(__m512i r, __m512i g, __m512i b) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i yLo, cbLo, crLo, yHi, cbHi, crHi;
    ycc32(_mm512_unpacklo_epi16(r, g), _mm512_unpacklo_epi16(b, g), _mm512_unpacklo_epi16(g, b),
          _mm512_unpacklo_epi16(b, zero), _mm512_unpacklo_epi16(r, zero), &yLo, &cbLo, &crLo);
    ycc32(_mm512_unpackhi_epi16(r, g), _mm512_unpackhi_epi16(b, g), _mm512_unpackhi_epi16(g, b),
          _mm512_unpackhi_epi16(b, zero), _mm512_unpackhi_epi16(r, zero), &yHi, &cbHi, &crHi);
    return {_mm512_packs_epi32(yLo, yHi), _mm512_packs_epi32(cbLo, cbHi), _mm512_packs_epi32(crLo, crHi)};
}

KEZ_AVX512_TARGET void toYCbCrAvx512(unsigned char* y, unsigned char* cb, unsigned char* cr, const unsigned char* rgb,
                                     long width) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i first[3], second[3];
    for (int c = 0; c < 3; ++c) {
        first[c] = _mm512_load_si512(kDeinterleave.first[c]);
        second[c] = _mm512_load_si512(kDeinterleave.second[c]);
    }
    for (long i = 0; i < width; i += 64, rgb += 192) {
        const long n = std::min(width - i, 64L);
        const long bytes = 3 * n;
        const __m512i in0 = _mm512_maskz_loadu_epi8(bytesMask(bytes), rgb);
        const __m512i in1 = bytes > 64 ? _mm512_maskz_loadu_epi8(bytesMask(bytes - 64), rgb + 64) : zero;
        const __m512i in2 = bytes > 128 ? _mm512_maskz_loadu_epi8(bytesMask(bytes - 128), rgb + 128) : zero;
        __m512i s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = _mm512_mask_blend_epi8(kDeinterleave.secondLanes[c], _mm512_permutex2var_epi8(in0, first[c], in1),
                                          _mm512_permutex2var_epi8(in1, second[c], in2));
        const Rgb16 lo = ycc16(_mm512_unpacklo_epi8(s[0], zero), _mm512_unpacklo_epi8(s[1], zero),
                               _mm512_unpacklo_epi8(s[2], zero));
        const Rgb16 hi = ycc16(_mm512_unpackhi_epi8(s[0], zero), _mm512_unpackhi_epi8(s[1], zero),
                               _mm512_unpackhi_epi8(s[2], zero));
        const __mmask64 m = bytesMask(n);
        _mm512_mask_storeu_epi8(y + i, m, _mm512_packus_epi16(lo.r, hi.r));
        _mm512_mask_storeu_epi8(cb + i, m, _mm512_packus_epi16(lo.g, hi.g));
        _mm512_mask_storeu_epi8(cr + i, m, _mm512_packus_epi16(lo.b, hi.b));
    }
}
#endif

}  // namespace

void ToYCbCrRow(unsigned char* y, unsigned char* cb, unsigned char* cr, const unsigned char* rgb, long width) {
#if KEZ_JPEG_COLOUR_AVX512
    if (VectorPathRuns()) return toYCbCrAvx512(y, cb, cr, rgb, width);
#endif
    toYCbCrPlain(y, cb, cr, rgb, width);
}

// A loop the compiler vectorises; both paths share it.
void DownsampleRow(unsigned char* out, const unsigned char* a, const unsigned char* b, long n) {
    for (long j = 0; j < n; ++j)
        out[j] = static_cast<unsigned char>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 1 + (j & 1)) >> 2);
}

void UpsampleRow(unsigned char* out, const unsigned char* near, const unsigned char* far, long width, Chroma chroma,
                 std::int16_t* sums) {
    const long n = chromaSamples(width, chroma);
    columnSums(sums + 1, near, far, n, chroma);
    const bool vector = VectorPathRuns();
    if (chroma == Chroma::HalfAcrossAndDown) {
#if KEZ_JPEG_COLOUR_AVX512
        if (vector) return upsampleAvx512<8, 7, 4>(out, sums + 1, n);
#endif
        upsamplePlain<8, 7, 4>(out, sums + 1, n);
    } else {
#if KEZ_JPEG_COLOUR_AVX512
        if (vector) return upsampleAvx512<1, 2, 2>(out, sums + 1, n);
#endif
        upsamplePlain<1, 2, 2>(out, sums + 1, n);
    }
    (void)vector;
}

void ConvertRow(unsigned char* rgb, const unsigned char* y, const unsigned char* cb, const unsigned char* cr,
                long width) {
#if KEZ_JPEG_COLOUR_AVX512
    if (VectorPathRuns()) return convertAvx512(rgb, y, cb, cr, width);
#endif
    convertPlain(rgb, y, cb, cr, width);
}

bool VectorPathRuns() {
#if KEZ_JPEG_COLOUR_AVX512
    return Kez::vectorPathsAt(Kez::VectorLevel::AVX512);
#else
    return false;
#endif
}

}  // namespace JpegColourKernels
