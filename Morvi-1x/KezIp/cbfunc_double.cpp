/*
 * Thresholds 8-bit gray lines into 1-bit lines of twice the width and height, by repeating pixels
 * or by interpolating between them. Start and FitsImages both rest on the Accepts test. Repetition
 * needs one source line at a time and runs in Line; the interpolating classes need neighbouring
 * lines, so their Rect takes all lines of the call. There each source row s gets a companion row h
 * of values half a pixel to the right: s and h give the even output line, and both combined with
 * adjacent rows give the odd one. emitPairs packs those results into bits.
 */
#include "KezIp/cbfunc_double.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/BitTables.h"

namespace {

// A nibble of four pixels (pixel 0 in bit 3) as a byte of eight doubled pixels.
constexpr std::uint8_t kDoubleNibble[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                            0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};

// Writes one destination line of 2w pixels: pixel 2i from code(i) bit 1,
// pixel 2i + 1 from bit 0. Whole bytes are stored; the byte of the last
// w mod 4 source pixels is ORed in, so its bits past the width keep theirs.
template <class Code>
inline void emitPairs(std::uint8_t* d, std::int64_t w, Code code) {
    // With w = 10, two whole bytes take pixels 0 to 7, and pixels 8 and 9 go to bits 7-6 and 5-4
    // of d[2]. The OR there can only set bits, so a white result relies on the bit being 0
    // beforehand.
    const std::int64_t whole = w >> 2;
    std::int64_t i = 0;
    for (std::int64_t k = 0; k < whole; ++k, i += 4) {
        d[k] = static_cast<std::uint8_t>((code(i) << 6) | (code(i + 1) << 4) | (code(i + 2) << 2) | code(i + 3));
    }
    const int rest = static_cast<int>(w & 3);
    if (rest != 0) {
        unsigned b = 0;
        for (int j = 0; j < rest; ++j) b |= static_cast<unsigned>(code(i + j)) << (6 - 2 * j);
        d[whole] = static_cast<std::uint8_t>(d[whole] | b);
    }
}

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Half positions by the mean of neighbours, the last one extrapolated (type 12).
void chargeLinear(const std::uint8_t* s, std::uint8_t* h, std::int64_t w) {
    for (std::int64_t i = 0; i + 1 < w; ++i) h[i] = static_cast<std::uint8_t>((s[i] + s[i + 1]) >> 1);
    // Needs w >= 2, which pageRows ensures. The line through the last two pixels can leave the
    // byte range: 0, 200 gives 300, stored as 255, and 200, 40 gives -40, stored as 0.
    h[w - 1] = static_cast<std::uint8_t>(clampByte((3 * s[w - 1] - s[w - 2]) >> 1));
}

// Buffer of `n` bytes for the half-position rows, or null (with the last
// error set) when it cannot be had.
std::unique_ptr<std::uint8_t[]> workRows(std::int64_t n) {
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(n)]);
    if (!rows) IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
    return rows;
}

// `count` rows of w bytes for a whole-page pass that needs at least `count`
// lines and pixels; null, with the last error set, for a smaller page
// (`small` set then) or when the rows cannot be had.
std::unique_ptr<std::uint8_t[]> pageRows(std::int64_t w, std::int64_t H, std::int64_t count, bool& small) {
    // Both failures return null; only `small` tells them apart, and it is left alone otherwise.
    // Passing this test also makes count * w positive.
    if (H < count || w < count) {
        small = true;
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return nullptr;
    }
    return workRows(count * w);
}

}  // namespace

// ---------------------------------------------------------------- CBFuncDouble (type 11)

bool CBFuncDouble::Accepts(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src) {
    if (src.lBps != 8 || src.lSpp != 1 || dst.lBps != 1 || dst.lSpp != 1) return false;
    if (src.lWidth < 0 || src.lHeight < 0) return false;
    // Halving the destination avoids an overflow from doubling the source size. An odd width
    // rounds down: 7 has room for 3 source pixels, not 4.
    return dst.lWidth / 2 >= src.lWidth && dst.lHeight / 2 >= src.lHeight;
}

int CBFuncDouble::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) {
    return Accepts(*dst, *src) ? CBFunc::Start(dst, src, info) : 0;
}

bool CBFuncDouble::FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const {
    if (!Accepts(dst, src)) return true;  // declined by Start
    std::int64_t dstLines = 0;
    if (__builtin_mul_overflow(lines, 2, &dstLines)) return false;
    // 2 * lWidth cannot overflow here, since Accepts has bounded it by the destination width;
    // `lines` has no such bound, hence the checked multiplication. Five source pixels need (10 +
    // 7) / 8 = 2 destination bytes.
    return RowsFit(src, src.lWidth, lines) && RowsFit(dst, (2 * src.lWidth + 7) / 8, dstLines);
}

void CBFuncDouble::Line() {
    const std::int64_t w = m_lWidth;
    const std::int32_t T = m_nSlice;
    const std::uint8_t* s = m_pSrc;
    std::uint8_t* d0 = m_pDst;
    std::uint8_t* d1 = m_pDst + m_lDstSync;
    const std::int64_t whole = w >> 2;
    for (std::int64_t k = 0; k < whole; ++k) {
        const std::uint8_t* p = s + 4 * k;
        // A pixel equal to the slice is white. If only p[0] and p[2] are below it, n is 1010
        // binary and the byte stored is 0xCC.
        const unsigned n = (static_cast<unsigned>(p[0] < T) << 3) | (static_cast<unsigned>(p[1] < T) << 2) |
                           (static_cast<unsigned>(p[2] < T) << 1) | static_cast<unsigned>(p[3] < T);
        d0[k] = kDoubleNibble[n];
    }
    std::memcpy(d1, d0, static_cast<std::size_t>(whole));
    const int rest = static_cast<int>(w & 3);
    if (rest != 0) {
        unsigned n = 0;
        for (int j = 0; j < rest; ++j) n |= static_cast<unsigned>(s[4 * whole + j] < T) << (3 - j);
        // The partial byte is kept out of the memcpy above because each of the two lines must keep
        // its own bits outside the mask.
        const std::uint8_t mask = bBitMaskF[2 * rest];
        const std::uint8_t bits = static_cast<std::uint8_t>(kDoubleNibble[n] & mask);
        d0[whole] = static_cast<std::uint8_t>((d0[whole] & ~mask) | bits);
        d1[whole] = static_cast<std::uint8_t>((d1[whole] & ~mask) | bits);
    }
    m_pDst += 2 * m_lDstSync;
    m_pSrc += m_lSrcSync;
    ++m_nLineCount;
}

// ---------------------------------------------------------------- type 12

void CBFuncDouble_Linear::Rect() {
    const std::int64_t w = m_lWidth;
    const std::int64_t H = m_lLines;
    // H holds the count from here on; m_lLines is 0 on every way out, failures included.
    m_lLines = 0;
    std::unique_ptr<std::uint8_t[]> rows = pageRows(w, H, 2, m_bSmallPage);
    if (!rows) return;
    const std::int32_t T = m_nSlice;
    // Two rolling half rows: hk belongs to the current line and hn to the next, so each line is
    // charged only once.
    std::uint8_t* hk = rows.get();
    std::uint8_t* hn = rows.get() + w;
    chargeLinear(m_pSrc, hk, w);
    for (std::int64_t k = 0; k + 1 < H; ++k) {
        const std::uint8_t* sk = m_pSrc;
        const std::uint8_t* sn = m_pSrc + m_lSrcSync;
        chargeLinear(sn, hn, w);
        emitPairs(m_pDst, w, [&](std::int64_t i) { return (int(sk[i] < T) << 1) | int(hk[i] < T); });
        emitPairs(m_pDst + m_lDstSync, w, [&](std::int64_t i) {
            return (int(((sk[i] + sn[i]) >> 1) < T) << 1) | int(((hk[i] + hn[i]) >> 1) < T);
        });
        m_pDst += 2 * m_lDstSync;
        m_pSrc += m_lSrcSync;
        ++m_nLineCount;
        // The next line's row becomes the current one. After the loop hk therefore belongs to line
        // H - 1 and hn to line H - 2, which the last step uses as the row above.
        std::swap(hk, hn);
    }
    // The last line: the line below is extrapolated from the two above it.
    const std::uint8_t* sk = m_pSrc;
    // Within the rows of this call, because H >= 2 means the loop has advanced m_pSrc at least
    // once.
    const std::uint8_t* sp = m_pSrc - m_lSrcSync;
    const std::uint8_t* hp = hn;
    emitPairs(m_pDst, w, [&](std::int64_t i) { return (int(sk[i] < T) << 1) | int(hk[i] < T); });
    emitPairs(m_pDst + m_lDstSync, w, [&](std::int64_t i) {
        // The extrapolated value is compared as an int and never stored, so unlike in chargeLinear
        // it needs no clamp.
        return (int(((3 * sk[i] - sp[i]) >> 1) < T) << 1) | int(((3 * hk[i] - hp[i]) >> 1) < T);
    });
    m_pDst += 2 * m_lDstSync;
    m_pSrc += m_lSrcSync;
    ++m_nLineCount;
}

// ---------------------------------------------------------------- type 13

void BinFunc_Cubic_Function::ChargeOneLine(const std::uint8_t* s, std::uint8_t* h, std::int64_t w) {
    h[0] = static_cast<std::uint8_t>((s[0] + s[1]) >> 1);
    // The four taps reach from i - 1 to i + 2, so the cubic covers only h[1] to h[w - 3]; the
    // entries outside use the mean or the extrapolation. With w = 4 just h[1] is cubic.
    for (std::int64_t i = 1; i + 3 <= w; ++i) {
        const int f = 40 * (s[i] + s[i + 1]) - 8 * (s[i - 1] + s[i + 2]);
        // The negative outer weights can overshoot: 0, 255, 255, 0 gives 20400 >> 6 = 318, stored
        // as 255, while 255, 0, 0, 255 gives -4080, stored as 0. Testing f < 64 first keeps
        // negative sums away from the shift.
        h[i] = static_cast<std::uint8_t>(f < 64 ? 0 : std::min(f >> 6, 255));
    }
    h[w - 2] = static_cast<std::uint8_t>((s[w - 2] + s[w - 1]) >> 1);
    h[w - 1] = static_cast<std::uint8_t>(clampByte((3 * s[w - 1] - s[w - 2]) >> 1));
}

void BinFunc_Cubic_Function::OutputDstLine(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* const s[4],
                                           const std::uint8_t* const h[4], std::int64_t w, std::int32_t slice) {
    // s[0..3] and h[0..3] are lines k - 1, k, k + 1, k + 2.
    const int T = slice;
    // Scaling the slice instead of dividing each sum gives the same decision without shift or
    // clamp. For a column 100, 120, 140, 160 the sum is 10400 - 2080 = 8320, that is 130 * 64;
    // with slice 128 the limit is 8192, so the pixel is white.
    const int T64 = 64 * slice;
    const std::uint8_t* sk = s[1];
    const std::uint8_t* hk = h[1];
    emitPairs(d0, w, [&](std::int64_t i) { return (int(sk[i] < T) << 1) | int(hk[i] < T); });
    emitPairs(d1, w, [&](std::int64_t i) {
        const int vs = 40 * (s[1][i] + s[2][i]) - 8 * (s[0][i] + s[3][i]);
        const int vh = 40 * (h[1][i] + h[2][i]) - 8 * (h[0][i] + h[3][i]);
        return (int(vs < T64) << 1) | int(vh < T64);
    });
}

void BinFunc_Cubic_Function::OutputDstLineLinear(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* s0,
                                                 const std::uint8_t* s1, const std::uint8_t* h0,
                                                 const std::uint8_t* h1, std::int64_t w, std::int32_t slice) {
    const int T = slice;
    const int T2 = 2 * slice;
    emitPairs(d0, w, [&](std::int64_t i) { return (int(s0[i] < T) << 1) | int(h0[i] < T); });
    emitPairs(d1, w, [&](std::int64_t i) { return (int(s0[i] + s1[i] < T2) << 1) | int(h0[i] + h1[i] < T2); });
}

void BinFunc_Cubic_Function::OutputDstLineLast(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* sPrev,
                                               const std::uint8_t* s, const std::uint8_t* hPrev, const std::uint8_t* h,
                                               std::int64_t w, std::int32_t slice) {
    const int T = slice;
    const int T2 = 2 * slice;
    emitPairs(d0, w, [&](std::int64_t i) { return (int(s[i] < T) << 1) | int(h[i] < T); });
    emitPairs(d1, w, [&](std::int64_t i) {
        // Twice the extrapolated value against twice the slice: s = 100 over sPrev = 60 gives 240,
        // black for slice 128 (limit 256).
        return (int(3 * s[i] - sPrev[i] < T2) << 1) | int(3 * h[i] - hPrev[i] < T2);
    });
}

void CBFuncDouble_Cubic::Rect() {
    const std::int64_t w = m_lWidth;
    const std::int64_t H = m_lLines;
    m_lLines = 0;
    std::unique_ptr<std::uint8_t[]> rows = pageRows(w, H, 4, m_bSmallPage);
    if (!rows) return;
    using F = BinFunc_Cubic_Function;
    const std::int32_t T = m_nSlice;
    const std::int64_t sp = m_lSrcSync;
    const std::int64_t dp = m_lDstSync;
    auto src = [&](std::int64_t k) -> const std::uint8_t* { return m_pSrc + k * sp; };
    // A ring of four rows indexed by line number modulo 4. Any four consecutive lines occupy
    // different rows, which is just what the cubic step needs.
    auto half = [&](std::int64_t k) -> std::uint8_t* { return rows.get() + (k & 3) * w; };
    auto dst = [&](std::int64_t j) { return m_pDst + j * dp; };

    for (std::int64_t k = 0; k < 3; ++k) F::ChargeOneLine(src(k), half(k), w);
    F::OutputDstLineLinear(dst(0), dst(1), src(0), src(1), half(0), half(1), w, T);
    for (std::int64_t k = 1; k + 2 < H; ++k) {
        F::ChargeOneLine(src(k + 2), half(k + 2), w);  // into the row of line k - 2
        const std::uint8_t* const s[4] = {src(k - 1), src(k), src(k + 1), src(k + 2)};
        const std::uint8_t* const h[4] = {half(k - 1), half(k), half(k + 1), half(k + 2)};
        F::OutputDstLine(dst(2 * k), dst(2 * k + 1), s, h, w, T);
    }
    // The ring still holds the half rows of lines H - 2 and H - 1. These two calls write the last
    // four destination lines, 2H - 4 to 2H - 1.
    const std::int64_t k = H - 2;
    F::OutputDstLineLinear(dst(2 * k), dst(2 * k + 1), src(k), src(k + 1), half(k), half(k + 1), w, T);
    F::OutputDstLineLast(dst(2 * k + 2), dst(2 * k + 3), src(k), src(k + 1), half(k), half(k + 1), w, T);
}
