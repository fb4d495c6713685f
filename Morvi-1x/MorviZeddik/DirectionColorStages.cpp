#include "MorviZeddik/DirectionColorStages.h"

#include <algorithm>
#include <utility>

#include "Kez/ModelProfile.h"
#include "Kez/VectorPaths.h"
#include "KezIp/ColorSaturation.h"
#include "KezIp/RemoveShadow.h"
#include "MorviZeddik/PageRows.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_SRGB_SSSE3 1
#endif

namespace Kez::Morvi::Brenik {

namespace {

// length + top + bottom when it is a height a page can be cut to (1 or
// more and no overflow); -1 otherwise, and the page keeps its height.
std::int64_t documentLines(std::int64_t length, std::int64_t top, std::int64_t bottom) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(length, top, &sum) || __builtin_add_overflow(sum, bottom, &sum) || sum < 1) return -1;
    return sum;
}

void shortenTo(CImg& img, std::int64_t lines) {
    Kez::tagIMAGEINFO* d = img;
    if (img.isNull() || lines < 0 || lines >= d->lHeight) return;
    d->lHeight = lines;
    d->tImageSize = CImg::calcSize(d->lSync, lines, d->lSpp, d->ulRGBOrder);
}

Kez::tagPOINT opposite(Kez::tagPOINT p, std::int64_t w, std::int64_t h) { return {w - p.x, h - p.y}; }

}  // namespace

tagRTN CCorrectUnusualScanningDirection::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    m_info = *static_cast<const tagCORRECTUNUSUALINFO*>(info);
    return RTN_OK;
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningDirection(CImg& img) {
    if (!img.isNull() && !pageHoldsRows(img.info())) return RTN_PAR;
    switch (m_info.nMode) {
    case 0:
    case 4:
        return RTN_OK;
    case 8:
        return CorrectUnusualScanningMirror(img);
    case 2:
    case 6: {
        // A document length and margins that sum below 0, or past any
        // height, describe no page: refused before the page is touched.
        std::int64_t lines = 0;
        if (__builtin_add_overflow(m_info.lLength, m_info.lTopMargin, &lines) ||
            __builtin_add_overflow(lines, m_info.lBottomMargin, &lines) || lines < 0)
            return RTN_PAR;
        shortenTo(img, lines);
        return m_info.nMode == 6 ? RTN_NOSPT : CorrectUnusualScanningF180(img);
    }
    default:
        return RTN_NOSPT;
    }
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningF180(CImg& img) {
    CRotate90x turn;
    tagROTATE90XINFO rec{kRotate90xInfoSize, 180};
    tagRTN rtn = turn.setInfo(img, &rec);
    if (rtn == RTN_OK) rtn = turn.IP(img);
    if (rtn != RTN_OK) return rtn;

    const std::int64_t w = img.info().lWidth;
    const std::int64_t h = img.info().lHeight;
    if (tagDETECT4POINTSINFO* c = m_info.pDetect4PointsInfo) {
        const Kez::tagPOINT lt = c->LeftTop, rt = c->RightTop, lb = c->LeftBottom, rb = c->RightBottom;
        c->LeftTop = opposite(rb, w, h);
        c->RightTop = opposite(lb, w, h);
        c->LeftBottom = opposite(rt, w, h);
        c->RightBottom = opposite(lt, w, h);
        const Kez::tagRECT r = c->rectDoc;
        c->rectDoc = {w - r.right, h - r.bottom, w - r.left, h - r.top};
        std::swap(c->lTopMargin, c->lBottomMargin);
        std::swap(c->lLeftMargin, c->lRightMargin);
    }
    if (tagRMVSHADOWINFO* s = m_info.pRmvShadowInfo) std::swap(s->lScannerTopMargin, s->lScannerBottomMargin);
    return RTN_OK;
}

tagRTN CCorrectUnusualScanningDirection::CorrectUnusualScanningMirror(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const std::int64_t bits = d.lBps * d.lSpp;
    if (!(bits == 8 || (bits == 24 && d.ulRGBOrder == Kez::PIXEL_ORDER))) return RTN_NOSPT;
    const std::int64_t px = bits / 8;
    if (!holdsRows(d, d.lWidth * px, 1)) return RTN_NOSPT;
    for (std::int64_t y = 0; y < d.lHeight; ++y) {
        std::uint8_t* row = rowAt(d, y);
        for (std::int64_t i = 0, j = d.lWidth - 1; i < j; ++i, --j)
            std::swap_ranges(row + i * px, row + i * px + px, row + j * px);
    }
    if (tagDETECT4POINTSINFO* c = m_info.pDetect4PointsInfo) {
        const std::int64_t w = d.lWidth;
        const Kez::tagPOINT lt = c->LeftTop, rt = c->RightTop, lb = c->LeftBottom, rb = c->RightBottom;
        c->LeftTop = {w - rt.x, rt.y};
        c->RightTop = {w - lt.x, lt.y};
        c->LeftBottom = {w - rb.x, rb.y};
        c->RightBottom = {w - lb.x, lb.y};
        const std::int64_t left = c->rectDoc.left;
        c->rectDoc.left = w - c->rectDoc.right;
        c->rectDoc.right = w - left;
        std::swap(c->lLeftMargin, c->lRightMargin);
    }
    return RTN_OK;
}

tagRTN CRmvShadow::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagRMVSHADOWSTAGEINFO>(info);
    if (rec == nullptr || rec->lLength <= 0) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CRmvShadow::RmvShadow(CImg& img) {
    if (!img.isNull() && !pageHoldsRows(img.info())) return RTN_PAR;
    Kez::tagIMAGEINFO page = img.info();
    const std::int64_t lines = documentLines(m_info.lLength, m_info.lTopMargin, m_info.lBottomMargin);
    if (lines >= 0 && lines < page.lHeight) page.lHeight = lines;
    std::int64_t edge = m_info.lTopMargin;
    if (!m_info.bTopEdge && __builtin_add_overflow(edge, m_info.lLength, &edge)) return RTN_OK;
    // An edge row no page reaches leaves the band alone.
    if (edge < INT32_MIN || edge > INT32_MAX) return RTN_OK;
    tagREMOVE_SHADOW_INFO rec{};
    rec.ulSize = sizeof(tagREMOVE_SHADOW_INFO);
    rec.bFront = m_info.bTopEdge;
    rec.lEdgeLine = static_cast<std::int32_t>(edge);
    RemoveShadow(Kez::asKezImageInfo(&page), &rec);
    return RTN_OK;
}

tagRTN CSRGBConversion::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagSRGBCONVERSIONINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

namespace {

// Every output sample is clamp((v + 512) >> 10, 0, 255): from v = 260608
// (254.5 x 1024) on the shift gives 255 or more, below it at most 254.
template <class T>
inline std::uint8_t srgbSample(T v) {
    const T o = (v + 512) >> 10;
    return static_cast<std::uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
}

bool coefficientsWithin(const std::int64_t (&m)[3][3], std::int64_t low, std::int64_t high) {
    for (const auto& row : m)
        for (std::int64_t c : row)
            if (c < low || c > high) return false;
    return true;
}

// Pixels from `from` on with 32-bit sums: coefficients of at most 2^21 in
// magnitude keep three 8-bit products and the rounding term within them.
void srgbLine32(std::uint8_t* line, std::int64_t from, std::int64_t width, const std::int64_t (&m)[3][3]) {
    std::int32_t k[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k[i][j] = static_cast<std::int32_t>(m[i][j]);
    for (std::int64_t x = from; x < width; ++x) {
        std::uint8_t* p = line + 3 * x;
        const std::int32_t r = p[0], g = p[1], b = p[2];
        p[0] = srgbSample(k[0][0] * r + k[0][1] * g + k[0][2] * b);
        p[1] = srgbSample(k[1][0] * r + k[1][1] * g + k[1][2] * b);
        p[2] = srgbSample(k[2][0] * r + k[2][1] * g + k[2][2] * b);
    }
}

#if KEZ_SRGB_SSSE3

// The vector path multiplies 16-bit pairs (r, g) and (b, 1) by the row's
// (c0, c1) and (c2, 512): exact for coefficients within 16 bits.
struct SRGBWeights {
    __m128i rg[3], b1[3];
};

// Four pixels in the low 12 bytes of v, converted, in the low 12 bytes of
// the result (the top 4 are 0).
__attribute__((target("ssse3"))) inline __m128i srgb4(__m128i v, const SRGBWeights& w) {
    const __m128i toRG = _mm_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m128i toB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i one = _mm_set1_epi32(0x10000);
    const __m128i rg = _mm_shuffle_epi8(v, toRG);
    const __m128i b1 = _mm_or_si128(_mm_shuffle_epi8(v, toB), one);
    __m128i o[3];
    for (int c = 0; c < 3; ++c)
        o[c] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, w.rg[c]), _mm_madd_epi16(b1, w.b1[c])), 10);
    // Saturating packs clamp to 0 .. 255: r0-r3 g0-g3 b0-b3, then pixels.
    const __m128i planes = _mm_packus_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[2]));
    return _mm_shuffle_epi8(planes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
}

// Sixteen pixels (48 bytes, read and written exactly) a step; returns the
// pixels done.
__attribute__((target("ssse3"))) std::int64_t srgbLineVector(std::uint8_t* line, std::int64_t width,
                                                              const std::int64_t (&m)[3][3]) {
    SRGBWeights w;
    for (int c = 0; c < 3; ++c) {
        w.rg[c] = _mm_set1_epi32(static_cast<std::int32_t>((m[c][0] & 0xFFFF) | (m[c][1] & 0xFFFF) << 16));
        w.b1[c] = _mm_set1_epi32(static_cast<std::int32_t>((m[c][2] & 0xFFFF) | 512 << 16));
    }
    std::int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        auto* p = reinterpret_cast<__m128i*>(line + 3 * x);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
        const __m128i o0 = srgb4(a, w);
        const __m128i o1 = srgb4(_mm_alignr_epi8(b, a, 12), w);
        const __m128i o2 = srgb4(_mm_alignr_epi8(c, b, 8), w);
        const __m128i o3 = srgb4(_mm_srli_si128(c, 4), w);
        _mm_storeu_si128(p, _mm_or_si128(o0, _mm_slli_si128(o1, 12)));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_srli_si128(o1, 4), _mm_slli_si128(o2, 8)));
        _mm_storeu_si128(p + 2, _mm_or_si128(_mm_srli_si128(o2, 8), _mm_slli_si128(o3, 4)));
    }
    return x;
}

// The AVX2 path converts 32 pixels (96 bytes) a step, as four groups of
// eight, each group's first four pixels in the low 128-bit lane and its
// next four in the high one. The high lane is loaded 8 bytes on, its
// pixels in bytes 4-15, so that no read passes the group's 24 bytes.
struct SRGBAvx2 {
    __m256i rg[3], b1[3];  // (c0, c1) and (c2, 512) of each output channel
    __m256i toRG, toB, one, toPixels;
};

__attribute__((target("avx2"))) SRGBAvx2 srgbAvx2(const std::int64_t (&m)[3][3]) {
    SRGBAvx2 k;
    for (int c = 0; c < 3; ++c) {
        k.rg[c] = _mm256_set1_epi32(static_cast<std::int32_t>((m[c][0] & 0xFFFF) | (m[c][1] & 0xFFFF) << 16));
        k.b1[c] = _mm256_set1_epi32(static_cast<std::int32_t>((m[c][2] & 0xFFFF) | 512 << 16));
    }
    k.toRG = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 4, -1, 5, -1, 7, -1, 8, -1, 10,
                              -1, 11, -1, 13, -1, 14, -1);
    k.toB = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,
                             12, -1, -1, -1, 15, -1, -1, -1);
    k.one = _mm256_set1_epi32(0x10000);
    k.toPixels = _mm256_setr_epi8(0, 1, 8, 2, 3, 10, 4, 5, 12, 6, 7, 14, -1, -1, -1, -1, 0, 1, 8, 2, 3, 10, 4, 5, 12, 6,
                                  7, 14, -1, -1, -1, -1);
    return k;
}

// One output channel of the lanes' four pixels: v + 512 in 32 bits.
__attribute__((target("avx2"))) inline __m256i srgbSum(__m256i rg, __m256i b1, const SRGBAvx2& k, int c) {
    return _mm256_add_epi32(_mm256_madd_epi16(rg, k.rg[c]), _mm256_madd_epi16(b1, k.b1[c]));
}

// The eight pixels at p converted: the first four in bytes 0-11 of the low
// lane, the next four in bytes 0-11 of the high one.
__attribute__((target("avx2"))) inline __m256i srgb8(const std::uint8_t* p, const SRGBAvx2& k) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i rg = _mm256_shuffle_epi8(v, k.toRG);
    const __m256i b1 = _mm256_or_si256(_mm256_shuffle_epi8(v, k.toB), k.one);
    // A sum is below 2^25 in magnitude, so its result, at most 2^15, is the
    // low half of the sum shifted right by 10 and the high half of the sum
    // shifted left by 6: red and green meet as 16-bit pairs without a pack.
    const __m256i r = _mm256_srai_epi32(srgbSum(rg, b1, k, 0), 10);
    const __m256i g = _mm256_slli_epi32(srgbSum(rg, b1, k, 1), 6);
    const __m256i b = _mm256_srai_epi32(srgbSum(rg, b1, k, 2), 10);
    // The saturating pack clamps to 0 .. 255: r0 g0 .. r3 g3, then b0 0 ..
    // b3 0 (a negative blue's high half packs to 0), then pixels.
    const __m256i bytes = _mm256_packus_epi16(_mm256_blend_epi16(r, g, 0xAA), b);
    return _mm256_shuffle_epi8(bytes, k.toPixels);
}

// Whole steps, then groups of eight; returns the pixels done. Each group's
// 24 bytes are moved to where they go in the step's three stores (dwords
// marked 0 are filled from the neighbouring group), and the stores follow
// all of the step's reads.
__attribute__((target("avx2"))) std::int64_t srgbLineAvx2(std::uint8_t* line, std::int64_t width,
                                                           const std::int64_t (&m)[3][3]) {
    const SRGBAvx2 k = srgbAvx2(m);
    const __m256i at0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);  // bytes 0-23
    const __m256i at1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1);  // 32-47 and 24-31
    const __m256i at2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 1, 2, 4);  // 64-71 and 48-63
    const __m256i at3 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);  // 72-95
    std::int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        std::uint8_t* p = line + 3 * x;
        const __m256i a = _mm256_permutevar8x32_epi32(srgb8(p, k), at0);
        const __m256i b = _mm256_permutevar8x32_epi32(srgb8(p + 24, k), at1);
        const __m256i c = _mm256_permutevar8x32_epi32(srgb8(p + 48, k), at2);
        const __m256i d = _mm256_permutevar8x32_epi32(srgb8(p + 72, k), at3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blend_epi32(a, b, 0xC0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blend_epi32(b, c, 0xF0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_blend_epi32(c, d, 0xFC));
    }
    for (; x + 8 <= width; x += 8) {
        std::uint8_t* p = line + 3 * x;
        const __m256i a = _mm256_permutevar8x32_epi32(srgb8(p, k), at0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(a));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(a, 1));
    }
    return x;
}

#endif

}  // namespace

void CSRGBConversion::SRGBConversionLine(std::uint8_t* line, std::int64_t width, const std::int64_t (&m)[3][3]) {
    std::int64_t done = 0;
#if KEZ_SRGB_SSSE3
    if (coefficientsWithin(m, INT16_MIN, INT16_MAX)) {
        if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) done = srgbLineAvx2(line, width, m);
        else if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done = srgbLineVector(line, width, m);
    }
#endif
    if (coefficientsWithin(m, -(std::int64_t{1} << 21), std::int64_t{1} << 21)) {
        srgbLine32(line, done, width, m);
        return;
    }
    for (std::int64_t x = done; x < width; ++x) {
        std::uint8_t* p = line + 3 * x;
        const std::int64_t r = p[0], g = p[1], b = p[2];
        for (int c = 0; c < 3; ++c) p[c] = srgbSample(m[c][0] * r + m[c][1] * g + m[c][2] * b);
    }
}

tagRTN CSRGBConversion::SRGBConversion(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (!img.isNull() && !pageHoldsRows(d)) return RTN_PAR;
    if (d.lBps != 8 || d.lSpp != 3 || d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_OK;
    std::int64_t m[3][3];
    if (m_info.Type == 0 || m_info.Type == 1) {
        const std::int64_t(*own)[3] = modelProfile().srgbStageMatrix;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = own[i][j];
    } else if (m_info.Type == 2) {
        // A caller's factor beyond 2^40 saturates every pixel as the exact
        // one would; held there, no sum of three can overflow.
        constexpr std::int64_t kBound = std::int64_t{1} << 40;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = std::clamp(m_info.Matrix[i][j], -kBound, kBound);
    } else {
        return RTN_PAR;
    }
    if (img.isNull() || d.lHeight <= 0) return RTN_OK;
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    for (std::int64_t y = 0; y < d.lHeight; ++y) SRGBConversionLine(rowAt(d, y), d.lWidth, m);
    return RTN_OK;
}

tagRTN CColorSaturate::ColorSaturate(CImg& img, std::int32_t command) {
    if (img.info().lBps != 8 || (!img.isNull() && !pageHoldsRows(img.info()))) return RTN_PAR;
    Kez::tagIMAGEINFO page = img.info();
    const std::int64_t w = page.lWidth, h = page.lHeight;
    tagCOLOR_SATURATION_INFO rec{};
    rec.ulSize = 104;
    rec.lCommand = command;
    rec.lLevel = -1;
    rec.lEdgeLevel = modelProfile().colorSaturateParameter;
    rec.ptCorner[0] = {0, 0};
    rec.ptCorner[1] = {w, 0};
    rec.ptCorner[2] = {0, h};
    rec.ptCorner[3] = {w, h};
    const std::int32_t r = ::ColorSaturation(Kez::asKezImageInfo(&page), &rec);
    if (r == 0) return RTN_OK;
    return r == kColorSaturationNoMemory ? RTN_NOMEM : RTN_PAR;
}

}  // namespace Kez::Morvi::Brenik
