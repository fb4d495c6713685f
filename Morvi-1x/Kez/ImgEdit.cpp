/*
 * Paints the area around a rectangle and converts images between one-bit, gray and colour. The To
 * functions pick a route by depth and chain two single-step conversions where no direct one
 * exists. Each single step checks the source with holdsLines, builds a separate pixel-order image
 * through makeTarget, fills it row by row and hands it to the caller's container with attachImg.
 * Until that last call the source is untouched, so a failed step leaves it as it was. FillColor
 * instead writes straight into the existing buffer.
 */
#include "Kez/ImgEdit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Kez/DescriptorCheck.h"

namespace Kez::Morvi {
namespace {

// Every byte of a bit-expanded source byte: 0xFF for a set bit, most
// significant bit first.
constexpr std::array<std::uint64_t, 256> makeExpandTable() {
    std::array<std::uint64_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // Byte 0 of the word is its lowest in little-endian memory and stands for the leftmost
        // pixel. For v = 0xA0 bits 0 and 2 from the left are set, giving 0xFF00FF, which lies in
        // memory as FF 00 FF followed by five zero bytes.
        std::uint64_t bytes = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (0x80 >> bit)) bytes |= std::uint64_t{0xFF} << (8 * bit);  // byte `bit` in memory order
        t[static_cast<std::size_t>(v)] = bytes;
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> kExpand = makeExpandTable();
static_assert(std::endian::native == std::endian::little, "the expansion table is laid out for little-endian words");

// Accepts line order too, despite the name: it separates images with addressable rows from
// everything else.
bool pixelOrder(const tagIMAGEINFO& d) { return d.ulRGBOrder == PIXEL_ORDER || d.ulRGBOrder == LINE_ORDER; }

// The buffer holds every line the descriptor claims, each at least
// `lineBytes` long.
bool holdsLines(const tagIMAGEINFO& d, std::int64_t lineBytes) {
    if (d.lpImage == nullptr || d.lWidth <= 0 || d.lHeight <= 0 || d.lSync <= 0 || !pixelOrder(d)) return false;
    std::int64_t rows = 0;
    // In line order each sample has its own stored line, so a colour image of 50 rows must hold
    // 150 lines.
    if (__builtin_mul_overflow(d.lHeight, d.ulRGBOrder == LINE_ORDER ? d.lSpp : 1, &rows)) return false;
    // The edits copy whole strides, so the last row needs its whole lSync;
    // a container's image always carries its size.
    return rowsFit(d, {.rowBytes = lineBytes, .rows = rows, .wholeLastRow = true, .zeroSize = ZeroSize::Refuse});
}

// Only the product is looked at: 4 bits by 2 samples also gives 8. The single-step conversions
// therefore test lBps and lSpp again themselves.
std::int64_t depth(const tagIMAGEINFO& d) { return d.lBps * d.lSpp; }

// A zero-filled pixel-order image of the source's size and resolutions.
bool makeTarget(CImg& out, const tagIMAGEINFO& s, std::int64_t bps, std::int64_t spp) {
    // The result of createImg is not enough, since it answers true when the allocation failed. out
    // must come in empty, or a refused descriptor would leave its old image looking like a new
    // one. The new rows have the minimum stride, so source padding is not carried over.
    out.createImg(s.lWidth, s.lHeight, bps, spp, PIXEL_ORDER, s.lXResolution, s.lYResolution);
    return !out.isNull();
}

// Paints n pixels from p: one byte each (gray) or red, green, blue.
void paintRun(std::uint8_t* p, std::int64_t n, std::int64_t spp, const tagRGBQUAD& c) {
    if (n <= 0) return;
    if (spp != 3) {
        std::memset(p, c.gray, static_cast<std::size_t>(n));
        return;
    }
    p[0] = c.red;
    p[1] = c.green;
    p[2] = c.blue;
    // Double the painted part until the run is full.
    const std::int64_t total = 3 * n;
    // For n = 5 the total is 15 bytes: 3 are set by hand, then 3, 6 and the last 3 are copied. A
    // chunk is never longer than the part already painted, so source and target do not overlap, as
    // memcpy requires.
    for (std::int64_t done = 3; done < total;) {
        const std::int64_t chunk = std::min(done, total - done);
        std::memcpy(p + done, p, static_cast<std::size_t>(chunk));
        done += chunk;
    }
}

}  // namespace

bool CImgEdit::FillColor(CImg& img, Kez::tagRGBQUAD colour, Kez::tagRECT& rect) {
    const tagIMAGEINFO& d = img.info();
    if (d.ulRGBOrder == LINE_ORDER) return false;
    if (d.ulRGBOrder != PIXEL_ORDER || d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3)) return false;
    const std::int64_t spp = d.lSpp, W = d.lWidth, H = d.lHeight;
    // Must precede any write: it proves that the buffer really contains each line addressed below.
    if (!holdsLines(d, W * spp)) return false;

    // After clamping, every coordinate lies inside the image or on its edge, so the row loops and
    // pointer sums need no further bounds checks.
    rect.left = std::clamp<std::int64_t>(rect.left, 0, W);
    rect.right = std::clamp<std::int64_t>(rect.right, 0, W);
    rect.top = std::clamp<std::int64_t>(rect.top, 0, H);
    rect.bottom = std::clamp<std::int64_t>(rect.bottom, 0, H);

    auto* base = static_cast<std::uint8_t*>(static_cast<tagIMAGEINFO*>(img)->lpImage);
    // Lines are stepped by sync but painted for lineBytes only, so padding at the end of a row
    // keeps its content.
    const std::int64_t sync = d.lSync, lineBytes = W * spp;
    // The first whole line painted serves as the pattern of the others.
    const std::uint8_t* pattern = nullptr;
    auto paintWhole = [&](std::int64_t y) {
        std::uint8_t* line = base + y * sync;
        if (pattern == nullptr) {
            paintRun(line, W, spp, colour);
            // Only a fully painted line may become the pattern; the partly painted ones beside the
            // rectangle never pass through here.
            pattern = line;
        } else {
            std::memcpy(line, pattern, static_cast<std::size_t>(lineBytes));
        }
    };
    for (std::int64_t y = 0; y < rect.top; ++y) paintWhole(y);
    for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
        std::uint8_t* line = base + y * sync;
        const std::int64_t leftEnd = std::min(rect.left, W);
        const std::int64_t rightStart = std::max(rect.right, std::int64_t{0});
        // An empty or reversed span leaves nothing to spare, so the whole line is painted. With
        // left 10, right 30 and W 100, the code below paints pixels 0 to 9 and 30 to 99.
        if (rightStart <= leftEnd) {
            paintWhole(y);
            continue;
        }
        paintRun(line, leftEnd, spp, colour);
        paintRun(line + rightStart * spp, W - rightStart, spp, colour);
    }
    // A rectangle with top 80 and bottom 20 is empty: the first loop has painted rows 0 to 79 and
    // the middle one runs zero times. Starting at the larger edge continues at 80 without painting
    // rows again.
    for (std::int64_t y = std::max(rect.top, rect.bottom); y < H; ++y) paintWhole(y);
    return true;
}

bool CImgEdit::ToColor(CImg& img) {
    switch (depth(img.info())) {
        case 24: return true;
        case 8: return GrayToColor(img);
        // If the second step fails, the answer is false but the image stays gray, because the
        // first step has already replaced it.
        case 1: return BinaryToGray(img) && GrayToColor(img);
        default: return false;
    }
}

bool CImgEdit::ToGray(CImg& img) {
    switch (depth(img.info())) {
        case 1: return BinaryToGray(img);
        case 8: return true;
        case 24: return ColorToGray(img);
        default: return false;
    }
}

bool CImgEdit::ToBinary(CImg& img) {
    switch (depth(img.info())) {
        case 1: return true;
        case 8: return GrayToBinary(img);
        // Same rule as in ToColor: when only the first step succeeds, the image is left gray.
        case 24: return ColorToGray(img) && GrayToBinary(img);
        default: return false;
    }
}

bool CImgEdit::GrayToColor(CImg& img) {
    const tagIMAGEINFO& s = img.info();
    if (s.lBps != 8 || s.lSpp != 1 || !holdsLines(s, s.lWidth)) return false;
    CImg out;
    if (!makeTarget(out, s, 8, 3)) return false;
    const tagIMAGEINFO& o = out.info();
    const auto* in = static_cast<const std::uint8_t*>(s.lpImage);
    auto* dst = static_cast<std::uint8_t*>(o.lpImage);
    for (std::int64_t y = 0; y < s.lHeight; ++y, in += s.lSync, dst += o.lSync) {
        std::uint8_t* p = dst;
        for (std::int64_t x = 0; x < s.lWidth; ++x, p += 3) p[0] = p[1] = p[2] = in[x];
    }
    // Has to come after the loop: s refers to img's own descriptor and in points into its buffer,
    // and this call replaces the one and frees the other.
    img.attachImg(out);
    return true;
}

bool CImgEdit::BinaryToGray(CImg& img) {
    const tagIMAGEINFO& s = img.info();
    if (s.lBps != 1 || s.lSpp != 1 || !holdsLines(s, (s.lWidth + 7) / 8)) return false;
    CImg out;
    if (!makeTarget(out, s, 8, 1)) return false;
    const tagIMAGEINFO& o = out.info();
    const auto* in = static_cast<const std::uint8_t*>(s.lpImage);
    auto* dst = static_cast<std::uint8_t*>(o.lpImage);
    for (std::int64_t y = 0; y < s.lHeight; ++y, in += s.lSync, dst += o.lSync) ExpandBitsRow(in, dst, s.lWidth);
    img.attachImg(out);
    return true;
}

void CImgEdit::ExpandBitsRow(const std::uint8_t* bits, std::uint8_t* bytes, std::int64_t width) {
    const std::int64_t whole = width / 8, rest = width % 8;
    for (std::int64_t b = 0; b < whole; ++b) std::memcpy(bytes + 8 * b, &kExpand[bits[b]], 8);
    // Copies just the remaining pixels. A full 8-byte store would run into the next row, or past
    // the buffer on the last one, as BinaryToGray's target rows are exactly width bytes long.
    // Width 13 takes one whole word and 5 bytes of the next.
    if (rest != 0) std::memcpy(bytes + 8 * whole, &kExpand[bits[whole]], static_cast<std::size_t>(rest));
}

bool CImgEdit::ColorToGray(CImg& img) {
    const tagIMAGEINFO& s = img.info();
    if (s.lBps != 8 || s.lSpp != 3) return false;
    const bool planes = s.ulRGBOrder == LINE_ORDER;
    // The length is per stored line: one sample per pixel in line order, three in pixel order.
    if (!holdsLines(s, planes ? s.lWidth : 3 * s.lWidth)) return false;
    CImg out;
    if (!makeTarget(out, s, 8, 1)) return false;
    const tagIMAGEINFO& o = out.info();
    const auto* in = static_cast<const std::uint8_t*>(s.lpImage);
    auto* dst = static_cast<std::uint8_t*>(o.lpImage);
    // In line order the red, green and blue lines of a row follow each other. With a sync of 104
    // they start at 0, 104 and 208, and the next row at 312.
    const std::int64_t stride = planes ? 3 * s.lSync : s.lSync;
    for (std::int64_t y = 0; y < s.lHeight; ++y, in += stride, dst += o.lSync) {
        if (planes) {
            const std::uint8_t *r = in, *g = in + s.lSync, *b = in + 2 * s.lSync;
            for (std::int64_t x = 0; x < s.lWidth; ++x)
                dst[x] = static_cast<std::uint8_t>((38u * r[x] + 76u * g[x] + 14u * b[x]) >> 7);
        } else {
            const std::uint8_t* p = in;
            // The weights add up to 128, so the shift by 7 keeps the result within a byte: white
            // stays 255, and pure red gives 38 * 255 >> 7 = 75, the fraction being cut off.
            for (std::int64_t x = 0; x < s.lWidth; ++x, p += 3)
                dst[x] = static_cast<std::uint8_t>((38u * p[0] + 76u * p[1] + 14u * p[2]) >> 7);
        }
    }
    img.attachImg(out);
    return true;
}

bool CImgEdit::GrayToBinary(CImg& img) {
    const tagIMAGEINFO& s = img.info();
    if (s.lBps != 8 || s.lSpp != 1 || !holdsLines(s, s.lWidth)) return false;
    CImg out;
    if (!makeTarget(out, s, 1, 1)) return false;
    const tagIMAGEINFO& o = out.info();
    const auto* in = static_cast<const std::uint8_t*>(s.lpImage);
    auto* dst = static_cast<std::uint8_t*>(o.lpImage);
    const std::int64_t whole = s.lWidth / 8, rest = s.lWidth % 8;
    for (std::int64_t y = 0; y < s.lHeight; ++y, in += s.lSync, dst += o.lSync) {
        const std::uint8_t* p = in;
        for (std::int64_t b = 0; b < whole; ++b, p += 8) {
            unsigned v = 0;
            // The shift by 7 leaves 1 for values from 128 up. The first pixel ends in the top bit,
            // the order ExpandBitsRow reads back.
            for (int k = 0; k < 8; ++k) v = (v << 1) | (p[k] >> 7);
            dst[b] = static_cast<std::uint8_t>(v);
        }
        if (rest != 0) {
            unsigned v = 0;
            // The leftover pixels fill the byte from the top and the unused low bits stay zero. At
            // width 10 the last two pixels 200 and 90 give 0x80.
            for (std::int64_t k = 0; k < rest; ++k) v |= static_cast<unsigned>(p[k] >> 7) << (7 - k);
            dst[whole] = static_cast<std::uint8_t>(v);
        }
    }
    img.attachImg(out);
    return true;
}

// Goes byte by byte, so neither pointer needs alignment, and a count of zero touches nothing. Both
// buffers must hold n bytes. On rows from GrayToBinary the result is white where either input is.
void CImgEdit::MemOr(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < n; ++i) d[i] |= s[i];
}

// The counterpart of MemOr under the same conditions: on such rows a pixel stays white only where
// both inputs are white.
void CImgEdit::MemAnd(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < n; ++i) d[i] &= s[i];
}

}  // namespace Kez::Morvi
