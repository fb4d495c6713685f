#include "KezIp/cbfunc.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"
#include "KezIp/BitTables.h"
#include "KezIp/ImgInf.h"

const std::int32_t br2th[255] = {
    35, 36, 37, 37, 38, 39, 40, 40, 41, 42, 43, 43, 44, 45, 46, 46,  // 0-15
    47, 48, 49, 49, 50, 51, 52, 52, 53, 54, 55, 55, 56, 57, 58, 58,  // 16-31
    59, 60, 61, 62, 62, 63, 64, 65, 65, 66, 67, 68, 68, 69, 70, 71,  // 32-47
    71, 72, 73, 74, 74, 75, 76, 77, 77, 78, 79, 80, 80, 81, 82, 83,  // 48-63
    84, 84, 85, 86, 87, 87, 88, 89, 90, 90, 91, 92, 93, 93, 94, 95,  // 64-79
    96, 96, 97, 98, 99, 99, 100, 101, 102, 102, 103, 104, 105, 105, 106, 107,  // 80-95
    108, 109, 109, 110, 111, 112, 112, 113, 114, 115, 115, 116, 117, 118, 118, 119,  // 96-111
    120, 121, 121, 122, 123, 124, 124, 125, 126, 127, 127, 128, 129, 130, 130, 131,  // 112-127
    132, 133, 134, 135, 136, 136, 137, 138, 139, 140, 141, 142, 143, 144, 144, 145,  // 128-143
    146, 147, 148, 149, 150, 151, 152, 152, 153, 154, 155, 156, 157, 158, 159, 160,  // 144-159
    160, 161, 162, 163, 164, 165, 166, 167, 168, 168, 169, 170, 171, 172, 173, 174,  // 160-175
    175, 176, 176, 177, 178, 179, 180, 181, 182, 183, 184, 184, 185, 186, 187, 188,  // 176-191
    189, 190, 191, 192, 193, 193, 194, 195, 196, 197, 198, 199, 200, 201, 201, 202,  // 192-207
    203, 204, 205, 206, 207, 208, 209, 209, 210, 211, 212, 213, 214, 215, 216, 217,  // 208-223
    217, 218, 219, 220, 221, 222, 223, 224, 225, 225, 226, 227, 228, 229, 230, 231,  // 224-239
    232, 233, 233, 234, 235, 236, 237, 238, 239, 240, 241, 241, 242, 243, 244,  // 240-254
};

// ---------------------------------------------------------------- threshold kernel

namespace {

// Eight pixels into one byte, pixel 0 in the most significant bit.
inline std::uint8_t threshold8(const std::uint8_t* s, std::int32_t slice) {
    unsigned b = 0;
    for (int i = 0; i < 8; ++i) b |= static_cast<unsigned>(s[i] < slice) << (7 - i);
    return static_cast<std::uint8_t>(b);
}

}  // namespace

void ThresholdLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width, std::int32_t slice) {
    if (width <= 0) return;
    const std::int64_t whole = width >> 3;
    const int rest = static_cast<int>(width & 7);
    if (slice <= 0 || slice > 255) {
        // No byte is below a slice of 0 or less; every byte is below 256 and more.
        const std::uint8_t fill = slice > 255 ? 0xFF : 0x00;
        std::memset(dst, fill, static_cast<std::size_t>(whole));
        if (rest != 0)
            dst[whole] = static_cast<std::uint8_t>((dst[whole] & ~bBitMaskF[rest]) | (fill & bBitMaskF[rest]));
        return;
    }
    std::int64_t k = 0;  // destination bytes done
#if defined(__SSE2__)
    // Sixteen pixels a step: a byte is below the slice exactly when it is at
    // most slice - 1, i.e. when min(byte, slice - 1) == byte.
    const __m128i limit = _mm_set1_epi8(static_cast<char>(slice - 1));
    const bool vector = Kez::vectorPathsAt(Kez::VectorLevel::SSE2);
    for (; vector && k + 2 <= whole; k += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * k));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
        // movemask puts pixel i in bit i; a 1-bit line wants it in bit 7 - i.
        dst[k] = byBitSwitch[m & 0xFF];
        dst[k + 1] = byBitSwitch[m >> 8];
    }
#endif
    for (; k < whole; ++k) dst[k] = threshold8(src + 8 * k, slice);
    if (rest != 0) {
        unsigned b = 0;
        const std::uint8_t* s = src + 8 * whole;
        for (int i = 0; i < rest; ++i) b |= static_cast<unsigned>(s[i] < slice) << (7 - i);
        dst[whole] = static_cast<std::uint8_t>((dst[whole] & ~bBitMaskF[rest]) | b);
    }
}

// ---------------------------------------------------------------- CKezIP

int CKezIP::Start(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*, void*) { return 1; }

// ---------------------------------------------------------------- CBFunc

void CBFunc::SetDst(tagKEZIMAGEINFO* dst) {
    m_lDstSync = dst->lSync;
    m_pDst = static_cast<std::uint8_t*>(dst->lpImage) + dst->lYpos * dst->lSync * dst->lSpp;
}

void CBFunc::SetSrc(tagKEZIMAGEINFO* src) {
    m_lSrcSync = src->lSync;
    m_pSrc = static_cast<std::uint8_t*>(src->lpImage) + src->lYpos * src->lSync * src->lSpp;
    m_lWidth = src->lWidth;
    m_lLines = src->lHeight;
    m_dwRGBOrder = src->dwRGBOrder;
    m_lXResolution = src->lXResolution;
    m_lYResolution = src->lYResolution;
}

void CBFunc::SetSlice(tagBINFUNCINFO* info) { m_nSlice = m_nLineCount != 0 ? info->lSlice2 : info->lSlice1; }

void CBFunc::SetBInfo(tagBINFUNCINFO* info) {
    m_nLineCount = info->lLineCount;
    SetSlice(info);
    m_nSlice1 = info->lSlice1;
    m_nSlice2 = info->lSlice2;
}

int CBFunc::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    SetDst(dst);
    SetSrc(src);
    SetBInfo(info);
    return 1;
}

void CBFunc::Line() {
    ThresholdLine(m_pDst, m_pSrc, m_lWidth, m_nSlice);
    m_pDst += m_lDstSync;
    m_pSrc += m_lSrcSync;
    ++m_nLineCount;
}

void CBFunc::Rect() {
    for (; m_lLines > 0; --m_lLines) Line();
}

void CBFunc::WriteBack(tagBINFUNCINFO* info) const {
    info->lSlice2 = m_nSlice;
    info->lLineCount = m_nLineCount;
}

int CBFunc::Rect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    m_bSmallPage = false;
    // Images whose rows would be read or written outside their buffers are
    // declined like any other images the binariser cannot take, and the
    // reason is left as the last error.
    if (!FitsImages(*dst, *src, src->lHeight)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return 0;
    }
    if (!Start(dst, src, info)) return 0;
    Rect();
    WriteBack(info);
    return m_nLineCount;
}

void CBFunc::Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    if (!FitsImages(*dst, *src, 1)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return;
    }
    SetDst(dst);
    SetSrc(src);
    Line();
    WriteBack(info);
}

bool CBFunc::RowsFit(const tagKEZIMAGEINFO& img, std::int64_t lineBytes, std::int64_t rows) {
    if (rows <= 0 || lineBytes <= 0) return true;  // nothing is touched
    if (img.lYpos < 0 || img.lSpp < 0) return false;
    // SetDst and SetSrc start at row lYpos x lSpp. The binarisers' hosts may
    // give no size: the buffer holds the descriptor's rows then.
    std::int64_t first = 0;
    if (__builtin_mul_overflow(img.lYpos, img.lSpp, &first)) return false;
    return Kez::rowsFit(img, {.rowBytes = lineBytes, .rows = rows, .firstRow = first,
                              .zeroSize = Kez::ZeroSize::FromHeight});
}

bool CBFunc::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const {
    if (src.lWidth < 0) return false;
    return RowsFit(src, src.lWidth, lines) && RowsFit(dst, (src.lWidth + 7) / 8, lines);
}
