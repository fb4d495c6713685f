/*
 * Turns 1, 8 or 24-bit source lines into 8-bit gray, one line at a time. Start checks the buffers
 * and keeps the descriptors, the record and the two line pointers; Line converts at those pointers
 * and moves them on, and Rect runs Line over the source height. Without a successful Start both do
 * nothing. Line does not count rows, so one Start covers at most lHeight of them.
 */
#include "KezIp/GFunc.h"

#include <cstring>

#include "Kez/DescriptorCheck.h"
#include "KezIp/GrayTables.h"

namespace {

// The gray conversions are handed descriptors with their size set: 0 is an
// empty buffer.
bool rowsInside(const tagKEZIMAGEINFO& img, std::int64_t rowBytes, std::int64_t rows) {
    return Kez::rowsFit(img, {.rowBytes = rowBytes, .rows = rows, .zeroSize = Kez::ZeroSize::Refuse});
}

}  // namespace

int CGFunc::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, void* info) {
    return Start(dst, src, static_cast<tagTOGRAYFUNCINFO*>(info));
}

int CGFunc::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagTOGRAYFUNCINFO* info) {
    // Cleared first, so a refused Start also ends the use of any earlier images.
    m_pInfo = nullptr;
    if (dst == nullptr || src == nullptr || info == nullptr || info->cbSize < kToGrayFuncInfoSize) return 0;
    if (dst->lBps != 8 || dst->lSpp != 1 || src->lWidth < 0 || dst->lWidth < src->lWidth) return 0;
    const std::int64_t w = src->lWidth;
    const std::int64_t depth = src->lBps * src->lSpp;
    bool fits = rowsInside(*dst, w, src->lHeight);
    switch (depth) {
        case 1: fits = fits && rowsInside(*src, (w + 7) / 8, src->lHeight); break;
        case 8: fits = fits && rowsInside(*src, w, src->lHeight); break;
        // Order 0 needs 3 * w bytes in a row, order 1 three source rows of w bytes for each line.
        // Other orders skip the source check, as Line never reads the source for them.
        case 24:
            if (src->dwRGBOrder == 0) {
                std::int64_t bytes = 0;
                fits = fits && !__builtin_mul_overflow(w, 3, &bytes) && rowsInside(*src, bytes, src->lHeight);
            } else if (src->dwRGBOrder == 1) {
                std::int64_t rows = 0;
                fits = fits && !__builtin_mul_overflow(src->lHeight, 3, &rows) && rowsInside(*src, w, rows);
            }
            break;
        default: return 0;
    }
    if (!fits) return 0;
    // Only the descriptors are copied; the pixel buffers and the record stay the caller's and must
    // outlive the calls to Line and Rect.
    m_dst = *dst;
    m_src = *src;
    m_pInfo = info;
    m_pDstLine = static_cast<std::uint8_t*>(dst->lpImage);
    m_pSrcLine = static_cast<const std::uint8_t*>(src->lpImage);
    return 1;
}

void CGFunc::LineBinaryToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width) {
    // The leftmost pixel is the top bit: x = 10 tests mask 0x20 in byte 1.
    for (std::int64_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] & (0x80u >> (x & 7))) ? 0 : 255;
}

void CGFunc::LineGrayToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width) {
    std::memcpy(dst, src, static_cast<std::size_t>(width));
}

void CGFunc::LineColorToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width, std::uint32_t order,
                             std::int64_t pitch) {
    using namespace Kez::Morvi;
    // The largest table entries add up to 253, so the sum fits a byte.
    if (order == 0) {
        for (std::int64_t x = 0; x < width; ++x, src += 3)
            dst[x] = static_cast<std::uint8_t>(RedToGray[src[0]] + GreenToGray[src[1]] + BlueToGray[src[2]]);
    } else if (order == 1) {
        const std::uint8_t* g = src + pitch;
        const std::uint8_t* b = src + 2 * pitch;
        for (std::int64_t x = 0; x < width; ++x)
            dst[x] = static_cast<std::uint8_t>(RedToGray[src[x]] + GreenToGray[g[x]] + BlueToGray[b[x]]);
    }
}

void CGFunc::Line() {
    if (m_pInfo == nullptr) return;
    const std::int64_t w = m_src.lWidth;
    switch (m_src.lBps * m_src.lSpp) {
        case 1: LineBinaryToGray(m_pDstLine, m_pSrcLine, w); break;
        case 8: LineGrayToGray(m_pDstLine, m_pSrcLine, w); break;
        case 24:
            if (m_src.dwRGBOrder > 1) return;  // not converted; the lines stay
            LineColorToGray(m_pDstLine, m_pSrcLine, w, m_src.dwRGBOrder, m_src.lSync);
            break;
        default: return;
    }
    m_pDstLine += m_dst.lSync;
    // In order 1 a line takes three source rows, so an lSync of 100 steps by 300.
    m_pSrcLine += (m_src.lBps * m_src.lSpp == 24 && m_src.dwRGBOrder == 1) ? 3 * m_src.lSync : m_src.lSync;
}

void CGFunc::Rect() {
    if (m_pInfo == nullptr) return;
    // The whole height is counted before converting, even for a colour order that Line leaves
    // alone; calling Line directly counts nothing.
    m_pInfo->lLineCount += m_src.lHeight;
    for (std::int64_t y = 0; y < m_src.lHeight; ++y) Line();
}
