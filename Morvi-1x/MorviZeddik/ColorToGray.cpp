#include "MorviZeddik/ColorToGray.h"

#include <cstring>

#include "Kez/VectorPaths.h"
#include "MorviZeddik/StageImage.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_GRAY_SSSE3 1
#endif

namespace Kez::Morvi {

namespace {

// s = 299 R + 587 G + 114 B is at most 255000, and s / 1000 is
// ((s >> 3) x 33555) >> 22 for every such s: (s >> 3) / 125 with a
// reciprocal whose error stays below 1 / 125 over 15-bit dividends. Both
// paths use this form; the vector one takes its high 16 bits (>> 16) and
// shifts by 6 more.
inline std::uint8_t grayOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const std::uint32_t s = 299 * r + 587 * g + 114 * b;
    return static_cast<std::uint8_t>(((s >> 3) * 33555) >> 22);
}

void plainLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t from, std::int64_t width) {
    for (std::int64_t x = from; x < width; ++x) dst[x] = grayOf(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

#if KEZ_GRAY_SSSE3

// Four pixels from the 12 bytes at p (16 are read): the weighted sums
// shifted right by 3, as 32-bit lanes.
__attribute__((target("ssse3"))) inline __m128i sums4(const std::uint8_t* p, __m128i rg, __m128i b0, __m128i wRG,
                                                       __m128i wB) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, rg), wRG), _mm_madd_epi16(_mm_shuffle_epi8(v, b0), wB));
    return _mm_srli_epi32(s, 3);
}

// Sixteen pixels a step while the 16-byte loads stay inside the line;
// returns the pixels done.
__attribute__((target("ssse3"))) std::int64_t vectorLine(std::uint8_t* dst, const std::uint8_t* src,
                                                          std::int64_t width) {
    const __m128i rg = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m128i b0 = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i wRG = _mm_setr_epi16(299, 587, 299, 587, 299, 587, 299, 587);
    const __m128i wB = _mm_setr_epi16(114, 0, 114, 0, 114, 0, 114, 0);
    const __m128i m = _mm_set1_epi16(static_cast<short>(33555));
    std::int64_t x = 0;
    // The last load of a step reads bytes 3 x + 36 .. 3 x + 51.
    for (; x + 16 <= width && 3 * x + 52 <= 3 * width; x += 16) {
        const std::uint8_t* p = src + 3 * x;
        // Sums below 2^15 pack without saturating.
        const __m128i lo = _mm_packs_epi32(sums4(p, rg, b0, wRG, wB), sums4(p + 12, rg, b0, wRG, wB));
        const __m128i hi = _mm_packs_epi32(sums4(p + 24, rg, b0, wRG, wB), sums4(p + 36, rg, b0, wRG, wB));
        const __m128i glo = _mm_srli_epi16(_mm_mulhi_epu16(lo, m), 6);
        const __m128i ghi = _mm_srli_epi16(_mm_mulhi_epu16(hi, m), 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(glo, ghi));
    }
    return x;
}

#endif

}  // namespace

tagRTN CColorToGray::setInfo(CImg& img, void* /*info*/) {
    if (img.info().lBps != 8 || img.info().lSpp != 3) return RTN_PAR;
    return RTN_OK;
}

void CColorToGray::ColorToGrayLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width) {
    std::int64_t done = 0;
#if KEZ_GRAY_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done = vectorLine(dst, src, width);
#endif
    plainLine(dst, src, done, width);
}

tagRTN CColorToGray::ColorToGray(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;

    // Every byte of the gray page is written below: its rows are packed.
    CImg gray;
    Kez::tagIMAGEINFO g = CImg::describe(d.lXpos, d.lYpos, d.lWidth, d.lHeight, d.lWidth, 8, 1, Kez::PIXEL_ORDER,
                                         d.lXResolution, d.lYResolution);
    if (!gray.createImgForOverwrite(g)) return RTN_PAR;
    if (gray.isNull()) return RTN_NOMEM;
    for (std::int64_t y = 0; y < d.lHeight; ++y) ColorToGrayLine(rowAt(gray.info(), y), rowAt(d, y), d.lWidth);
    img.attachImg(gray);
    return RTN_OK;
}

}  // namespace Kez::Morvi
