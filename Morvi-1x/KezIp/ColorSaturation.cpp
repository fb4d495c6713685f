// Paper background painting (see ColorSaturation.h).
#include "KezIp/ColorSaturation.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "KezIp/BackgroundMaskKernels.h"

namespace {

using i128 = __int128;

bool usablePage(const tagKEZIMAGEINFO* image) {
    return image != nullptr && image->lpImage != nullptr && image->lBps == 8 && Kez::descriptorHoldsRows(image) &&
           (image->lSpp == 1 || image->lSpp == 3) && image->dwRGBOrder == Kez::PIXEL_ORDER;
}

std::int64_t clampTo(i128 v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

// One boundary segment from (xa, ya) to (xb, yb): one x a row; no more
// than `cap` entries in the list (rows past the page are never read).
void appendSegment(std::vector<std::int64_t>& list, Kez::tagPOINT a, Kez::tagPOINT b, std::size_t cap) {
    if (b.y == a.y || b.y < 0) return;
    const i128 dy = i128{b.y} - a.y, dxSigned = i128{b.x} - a.x;
    i128 x = a.x, row = a.y;
    if (a.y < 0) {
        x = a.x + (-i128{a.y}) * dxSigned / dy;
        row = 0;
    }
    const i128 dx = dxSigned < 0 ? -dxSigned : dxSigned, ady = dy < 0 ? -dy : dy;
    const i128 q = dx / ady, rest = dx - q * ady, dir = dxSigned < 0 ? -1 : 1;
    i128 acc = 0;
    for (; row < b.y && list.size() < cap; ++row) {
        list.push_back(clampTo(x, -1, INT64_MAX));
        x += dir * q;
        acc += rest;
        if (acc >= dy) {
            x += dir;
            acc -= dy;
        }
    }
}

}  // namespace

std::int32_t CColorSaturation::Init(const tagCOLOR_SATURATION_INFO* info) {
    if (info == nullptr) return kColorSaturationBadParam;
    std::copy(info->ptCorner, info->ptCorner + 4, m_corner);
    m_quadrilateral = info->ptCorner[3].x != 0 || info->ptCorner[3].y != 0;
    m_level = info->lLevel == -1 ? 40 : info->lLevel;
    m_edgeLevel = info->lEdgeLevel == -1 ? 12 : info->lEdgeLevel;
    m_paper = m_low = m_high = 0;
    m_detected = false;
    return 0;
}

std::int32_t CColorSaturation::UnInit() {
    m_paper = m_low = m_high = 0;
    m_detected = false;
    std::fill(m_corner, m_corner + 4, Kez::tagPOINT{});
    return 1;
}

CColorSaturation::Spans CColorSaturation::RowSpans(const tagKEZIMAGEINFO& image) {
    const std::int64_t W = image.lWidth, H = image.lHeight;
    m_Shape_Left.clear();
    m_Shape_Right.clear();
    Spans s;
    if (!m_quadrilateral) {
        m_Shape_Left.assign(static_cast<std::size_t>(H), 0);
        m_Shape_Right.assign(static_cast<std::size_t>(H), W);
        s.left = m_Shape_Left;
        s.right = m_Shape_Right;
        return s;
    }
    const Kez::tagPOINT tl = m_corner[0], tr = m_corner[1], bl = m_corner[2], br = m_corner[3];
    const bool leftOnTop = tl.y < tr.y;
    const Kez::tagPOINT leftChain[3] = {leftOnTop ? tl : tr, leftOnTop ? bl : tl, leftOnTop ? br : bl};
    const Kez::tagPOINT rightChain[3] = {leftOnTop ? tl : tr, leftOnTop ? tr : br, leftOnTop ? br : bl};
    const Kez::tagPOINT bottom = leftOnTop ? br : bl;
    const auto cap = static_cast<std::size_t>(H) + 1;
    for (int k = 0; k < 2; ++k) {
        appendSegment(m_Shape_Left, leftChain[k], leftChain[k + 1], cap);
        appendSegment(m_Shape_Right, rightChain[k], rightChain[k + 1], cap);
    }
    m_Shape_Left.push_back(std::clamp<std::int64_t>(bottom.x, 0, W));
    m_Shape_Right.push_back(std::clamp<std::int64_t>(bottom.x, 0, W));
    s.firstRow = std::max<std::int64_t>(0, std::min(tl.y, tr.y));
    const std::int64_t endRow = std::min(std::max(bl.y, br.y), H);
    for (std::int64_t row = s.firstRow; row < endRow; ++row) {
        const auto i = static_cast<std::size_t>(row - s.firstRow);
        s.left.push_back(std::clamp<std::int64_t>(i < m_Shape_Left.size() ? m_Shape_Left[i] : 0, 0, W));
        s.right.push_back(std::clamp<std::int64_t>(i < m_Shape_Right.size() ? m_Shape_Right[i] : W, 0, W));
    }
    return s;
}

std::int32_t CColorSaturation::DetectBrightnessHistgram(const std::uint64_t* hist, std::int64_t* peak,
                                                        std::int64_t* low, std::int64_t* high) {
    if (hist == nullptr || peak == nullptr || low == nullptr || high == nullptr) return kColorSaturationBadParam;
    std::int64_t h[256];
    std::uint64_t total = 0;
    for (int i = 0; i < 256; ++i) total += hist[i];
    for (int i = 0; i < 256; ++i) h[i] = static_cast<std::int64_t>(std::min<std::uint64_t>(hist[i], INT64_MAX / 4));
    const auto floor = static_cast<std::int64_t>(std::min<std::uint64_t>(total >> 16, INT64_MAX / 4));
    i128 bin4[64] = {};
    for (int k = 0; k < 64; ++k)
        for (int j = 4 * k; j < 4 * k + 4; ++j)
            if (h[j] > floor) bin4[k] += h[j];
    i128 A[32];
    for (int m = 0; m < 32; ++m) A[m] = bin4[2 * m];
    for (int m = 0; m < 31; ++m) {
        const i128 odd = bin4[2 * m + 1], den = bin4[2 * m] + bin4[2 * m + 2];
        if (den == 0) {
            A[m] += odd / 2;
            A[m + 1] += odd / 2;
        } else {
            A[m] += odd * bin4[2 * m] / den;
            A[m + 1] += odd * bin4[2 * m + 2] / den;
        }
    }
    A[31] += bin4[63];
    const int M = static_cast<int>(std::max_element(A, A + 32) - A);
    int c = std::max(0, 8 * M - 4);
    for (int s = c, end = M < 31 ? 8 * M + 12 : 256; s < end; ++s)
        if (h[s] - h[c] > floor) c = s;
    int l = 0;
    for (int n = std::max(0, c - 8), i = n; i >= 0; --i)
        if (h[i] > h[i + 1] + floor) {
            l = i;
            break;
        }
    int hi = std::min(c + 8, 256);
    while (hi <= 255 && h[hi] <= h[hi - 1] + floor) ++hi;
    hi = std::min(hi, 255);
    int a = l, z = hi;
    while (z - a > 32) {
        if (h[a] < h[z])
            ++a;
        else
            --z;
    }
    const int lo = h[l] > floor ? a : l, up = h[hi] > floor ? z : hi;
    if (!(lo <= c && c <= up)) return kColorSaturationNoBackground;
    *peak = c;
    *low = lo;
    *high = up;
    return 0;
}

std::int32_t CColorSaturation::DetectBackGround(const tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info) {
    if (info == nullptr || !usablePage(image)) return kColorSaturationBadParam;
    const Spans spans = RowSpans(*image);
    const std::int64_t S = image->lSpp;
    // Two sets of counts, even and odd pixels, so that neighbouring pixels
    // of one level do not wait on each other's increment: 32-bit counts,
    // each channel's a little more than 1 KiB apart so that the same level
    // of two channels is not one address modulo 4 KiB (a load would wait
    // for the other's store), added to the histograms before a count
    // could pass 2^31 and at the end.
    constexpr std::int64_t kPiece = std::int64_t{1} << 30;
    std::uint32_t count[2][3][256 + 16] = {};
    std::uint64_t hist[3][256] = {};
    std::int64_t pending = 0;
    const auto fold = [&] {
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v) {
                hist[k][v] += std::uint64_t{count[0][k][v]} + count[1][k][v];
                count[0][k][v] = count[1][k][v] = 0;
            }
        pending = 0;
    };
    const auto* base = static_cast<const std::uint8_t*>(image->lpImage);
    for (std::size_t i = 0; i < spans.left.size(); ++i) {
        const std::int64_t left = spans.left[i];
        const std::uint8_t* p = base + (spans.firstRow + static_cast<std::int64_t>(i)) * image->lSync + left * S;
        for (std::int64_t rest = spans.right[i] - left; rest > 0;) {
            const std::int64_t n = std::min(rest, kPiece);
            if (pending + n > 2 * kPiece) fold();
            pending += n;
            rest -= n;
            std::int64_t x = 0;
            if (S == 3) {
                for (; x + 1 < n; x += 2, p += 6) {
                    ++count[0][0][p[0]], ++count[0][1][p[1]], ++count[0][2][p[2]];
                    ++count[1][0][p[3]], ++count[1][1][p[4]], ++count[1][2][p[5]];
                }
                if (x < n) ++count[0][0][p[0]], ++count[0][1][p[1]], ++count[0][2][p[2]], p += 3;
            } else {
                for (; x + 1 < n; x += 2, p += 2) ++count[0][0][p[0]], ++count[1][0][p[1]];
                if (x < n) ++count[0][0][*p++];
            }
        }
    }
    fold();
    std::int64_t peak[3], low[3], high[3];
    for (std::int64_t k = 0; k < S; ++k) {
        if (DetectBrightnessHistgram(hist[k], &peak[k], &low[k], &high[k]) != 0) {
            info->lBackground = -1;
            return 0;
        }
    }
    auto pack = [S](const std::int64_t* v) {
        const std::int64_t* c = v;
        return static_cast<std::uint32_t>(c[0] | (S == 3 ? c[1] : c[0]) << 8 | (S == 3 ? c[2] : c[0]) << 16);
    };
    m_paper = pack(peak);
    m_low = pack(low);
    m_high = pack(high);
    m_detected = true;
    info->lBackground = static_cast<std::int32_t>(m_paper);
    return 0;
}

namespace {

// The bytes a mask byte keeps of its eight pixels of S samples: for each
// of the 256 mask bytes, S words (8 S bytes), a byte all ones where the
// pixel's bit is set (MSB leftmost). A row's eight pixels then become
// (row & keep) | (paint & ~keep), a word at a time.
template <int S>
struct KeepWords {
    std::uint64_t word[256][S];
    constexpr KeepWords() : word{} {
        for (int m = 0; m < 256; ++m)
            for (int i = 0; i < 8 * S; ++i)
                if ((m >> (7 - i / S)) & 1) word[m][i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
    }
};
template <int S>
constexpr KeepWords<S> kKeepWords{};

// Paints the pixels [left, end) of a row whose mask bit is clear: pixel by
// pixel up to a mask byte's start and after the last whole one, a mask
// byte's eight pixels at a time between.
template <int S>
void paintRow(std::uint8_t* row, const std::uint8_t* mask, std::int64_t left, std::int64_t end,
              const std::uint8_t* px) {
    static_assert(std::endian::native == std::endian::little);
    const auto paint = [&](std::int64_t x) {
        if (((mask[x >> 3] >> (7 - (x & 7))) & 1) == 0)
            for (int k = 0; k < S; ++k) row[S * x + k] = px[k];
    };
    std::int64_t x = left;
    for (; x < end && (x & 7) != 0; ++x) paint(x);
    std::uint64_t fill[S];
    for (int i = 0; i < 8 * S; ++i) reinterpret_cast<std::uint8_t*>(fill)[i] = px[i % S];
    for (; x + 8 <= end; x += 8) {
        const std::uint64_t* keep = kKeepWords<S>.word[mask[x >> 3]];
        std::uint8_t* p = row + S * x;
        for (int w = 0; w < S; ++w) {
            std::uint64_t v;
            std::memcpy(&v, p + 8 * w, 8);
            v = (v & keep[w]) | (fill[w] & ~keep[w]);
            std::memcpy(p + 8 * w, &v, 8);
        }
    }
    for (; x < end; ++x) paint(x);
}

}  // namespace

void CColorSaturation::paperRanges(std::int64_t S, std::uint8_t* lo, std::uint8_t* hi) const {
    for (std::int64_t k = 0; k < S; ++k) {
        lo[k] = static_cast<std::uint8_t>(std::max(0, static_cast<int>((m_low >> (8 * k)) & 0xFF) - 8));
        hi[k] = static_cast<std::uint8_t>(std::min(255, static_cast<int>((m_high >> (8 * k)) & 0xFF) + 8));
    }
}

std::vector<std::uint8_t> CColorSaturation::GetBackGround(const tagKEZIMAGEINFO* image) const {
    const std::int64_t W = image->lWidth, H = image->lHeight, S = image->lSpp, rowBytes = (W + 7) / 8;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(rowBytes * H), 0);
    std::uint8_t lo[3] = {}, hi[3] = {};
    paperRanges(S, lo, hi);
    // Row by row: one flag a pixel, then eight flags to a mask byte.
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(rowBytes * 8), 0);
    const auto* base = static_cast<const std::uint8_t*>(image->lpImage);
    for (std::int64_t y = 0; y < H; ++y) {
        const std::uint8_t* row = base + y * image->lSync;
        BackgroundMask::outsideRow(row, W, static_cast<int>(S), lo, hi, flags.data(), mask.data() + y * rowBytes);
    }
    return mask;
}

// One pass over the page's rows: the mask of a row is whole once the row
// below has been tested (its isolated points go by the rows above and
// below, its edge marks by the pairs with both), so row y is painted after
// row y + 1's range test and the edge pairs of rows y and y + 1, which
// read row y before it is painted. Five mask rows are kept: the range
// masks of rows y - 1 to y + 1 (isolated points erased across) and the
// edge marks of rows y and y + 1. The bytes are those of the whole-page
// masks (GetBackGround, EraseIsolatedPoint, GetEdgeImage) painted after.
std::int32_t CColorSaturation::PaintBackGround(tagKEZIMAGEINFO* image, const tagCOLOR_SATURATION_INFO* info) {
    if (info == nullptr || !usablePage(image) || !m_detected) return kColorSaturationBadParam;
    const std::int64_t W = image->lWidth, H = image->lHeight, S = image->lSpp, rowBytes = (W + 7) / 8;
    const std::int64_t level = S == 1 ? std::int64_t{m_edgeLevel} : 3 * std::int64_t{m_edgeLevel};
    // No pair of S samples differs by more than 255 * S (a negative level
    // reads as a huge one).
    const auto cut = static_cast<std::uint16_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(level), 255 * 3));
    std::uint32_t colour = 0;
    switch (info->lPaintMode) {
        case 0: colour = m_paper; break;
        case 1: {
            const std::uint32_t r = m_paper & 0xFF, g = (m_paper >> 8) & 0xFF, b = (m_paper >> 16) & 0xFF;
            colour = 307 * r + 604 * g + 113 * b > 164863 ? 0xFFFFFFu : 0;
            break;
        }
        case 2: colour = info->ulPaintColor; break;
        default: colour = 0; break;
    }
    std::uint8_t px[3];
    for (std::int64_t k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(colour >> (8 * k));
    std::uint8_t lo[3] = {}, hi[3] = {};
    paperRanges(S, lo, hi);
    const Spans spans = RowSpans(*image);
    const auto n = static_cast<std::size_t>(rowBytes), w = static_cast<std::size_t>(W);
    std::vector<std::uint8_t> rows(5 * n), flags(8 * n), below(w, 0), right(w, 0), here(w);
    std::uint8_t* const range[3] = {rows.data(), rows.data() + n, rows.data() + 2 * n};
    std::uint8_t* const edges[2] = {rows.data() + 3 * n, rows.data() + 4 * n};
    auto* base = static_cast<std::uint8_t*>(image->lpImage);
    // Row y's mask into `edges`, then its painting.
    const auto finish = [&](std::int64_t y) {
        std::uint8_t* m = edges[y % 2];
        const std::uint8_t* r = range[y % 3];
        if (H >= 3 && y >= 1 && y + 1 < H) {
            const std::uint8_t *above = range[(y + 2) % 3], *next = range[(y + 1) % 3];
            for (std::size_t b = 0; b < n; ++b) m[b] |= static_cast<std::uint8_t>(r[b] & (above[b] | next[b]));
        } else {
            for (std::size_t b = 0; b < n; ++b) m[b] |= r[b];
        }
        const std::int64_t i = y - spans.firstRow;
        if (i < 0 || i >= static_cast<std::int64_t>(spans.left.size())) return;
        const auto at = static_cast<std::size_t>(i);
        if (S == 3)
            paintRow<3>(base + y * image->lSync, m, spans.left[at], spans.right[at], px);
        else
            paintRow<1>(base + y * image->lSync, m, spans.left[at], spans.right[at], px);
    };
    for (std::int64_t y = 0; y < H; ++y) {
        std::uint8_t* r = range[y % 3];
        std::fill(r, r + n, std::uint8_t{0});
        BackgroundMask::outsideRow(base + y * image->lSync, W, static_cast<int>(S), lo, hi, flags.data(), r);
        std::copy(r, r + n, flags.begin());
        COLOR_SATURATION_FUNC::EraseIsolatedAcross(flags.data(), r, rowBytes);
        std::fill(edges[y % 2], edges[y % 2] + n, std::uint8_t{0});
        if (y == 0) continue;
        const std::uint8_t* above = base + (y - 1) * image->lSync;
        BackgroundMask::edgeRows(above, above + image->lSync, W, static_cast<int>(S), cut, below.data(), right.data(),
                                 here.data(), edges[(y - 1) % 2], edges[y % 2]);
        finish(y - 1);
    }
    if (H > 0) finish(H - 1);
    return 0;
}

namespace COLOR_SATURATION_FUNC {

void PackFlags(const std::uint8_t* flags, std::int64_t width, std::uint8_t* row) {
    static_assert(std::endian::native == std::endian::little);
    // Eight flags read as one little-endian word, flag j in bit 8j; the
    // product with 2^0 + 2^9 + ... + 2^63 puts flag j at bit 63 - j and no
    // two partial products share a bit, so the top byte is the mask byte.
    const std::int64_t whole = width / 8;
    for (std::int64_t b = 0; b < whole; ++b) {
        std::uint64_t word;
        std::memcpy(&word, flags + 8 * b, sizeof word);
        row[b] |= static_cast<std::uint8_t>((word * 0x8040201008040201ull) >> 56);
    }
    for (std::int64_t x = 8 * whole; x < width; ++x)
        row[x >> 3] |= static_cast<std::uint8_t>(flags[x] << (7 - (x & 7)));
}

// Row by row, each row with the row below (BackgroundMaskKernels.h).
std::int32_t GetEdgeImage(std::uint8_t* mask, const tagKEZIMAGEINFO* image, std::uint32_t level) {
    if (mask == nullptr || image == nullptr) return kColorSaturationBadParam;
    const std::int64_t W = image->lWidth, H = image->lHeight, S = image->lSpp, rowBytes = (W + 7) / 8;
    if (W < 2 || H < 2) return 0;
    // No pair of S samples differs by more than 255 * S.
    const auto cut = static_cast<std::uint16_t>(std::min<std::uint32_t>(level, 255 * 3));
    const auto* base = static_cast<const std::uint8_t*>(image->lpImage);
    std::vector<std::uint8_t> here(static_cast<std::size_t>(W)), below(static_cast<std::size_t>(W), 0),
        right(static_cast<std::size_t>(W), 0);
    for (std::int64_t i = 0; i + 1 < H; ++i) {
        const std::uint8_t* p = base + i * image->lSync;
        BackgroundMask::edgeRows(p, p + image->lSync, W, static_cast<int>(S), cut, below.data(), right.data(),
                                 here.data(), mask + i * rowBytes, mask + (i + 1) * rowBytes);
    }
    return 0;
}

std::vector<std::uint8_t> GetEdgeImage(const tagKEZIMAGEINFO* image, std::uint32_t level) {
    if (image == nullptr) return {};
    std::vector<std::uint8_t> mask(static_cast<std::size_t>((image->lWidth + 7) / 8 * image->lHeight), 0);
    GetEdgeImage(mask.data(), image, level);
    return mask;
}

void EraseIsolatedAcross(const std::uint8_t* c, std::uint8_t* m, std::int64_t rowBytes) {
    for (std::int64_t b = 1; b + 1 < rowBytes; ++b) {
        const unsigned left = (c[b] >> 1) | ((c[b - 1] & 1u) << 7);
        const unsigned right = ((c[b] << 1) & 0xFFu) | (c[b + 1] >> 7);
        m[b] = static_cast<std::uint8_t>(c[b] & (left | right));
    }
}

std::int32_t EraseIsolatedPoint(std::uint8_t* mask, std::int64_t rowBytes, std::int64_t rows) {
    if (mask == nullptr) return 0;
    if (rowBytes <= 0 || rows <= 0) return 1;
    // Each pass reads the rows as they were before it: a copy of the row
    // (horizontal), of the row above and of the row itself (vertical).
    const auto n = static_cast<std::size_t>(rowBytes);
    std::vector<std::uint8_t> line(n), above(n), here(n);
    if (rowBytes >= 3) {
        for (std::int64_t y = 0; y < rows; ++y) {
            std::uint8_t* m = mask + y * rowBytes;
            std::copy(m, m + rowBytes, line.begin());
            EraseIsolatedAcross(line.data(), m, rowBytes);
        }
    }
    if (rows >= 3) {
        std::copy(mask, mask + rowBytes, above.begin());
        std::copy(mask + rowBytes, mask + 2 * rowBytes, here.begin());
        for (std::int64_t y = 1; y + 1 < rows; ++y) {
            std::uint8_t* m = mask + y * rowBytes;
            const std::uint8_t* next = m + rowBytes;  // not yet changed
            for (std::int64_t b = 0; b < rowBytes; ++b)
                m[b] = static_cast<std::uint8_t>(here[static_cast<std::size_t>(b)] &
                                                 (above[static_cast<std::size_t>(b)] | next[b]));
            above.swap(here);
            std::copy(next, next + rowBytes, here.begin());
        }
    }
    return 1;
}

}  // namespace COLOR_SATURATION_FUNC

namespace {

std::int32_t oneShot(tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info) {
    auto object = std::make_unique<CColorSaturation>();
    object->Init(info);
    if (const std::int32_t r = object->DetectBackGround(image, info)) return r;
    if (!object->Detected()) return 0;
    return object->PaintBackGround(image, info);
}

std::int32_t command(tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info) {
    if (info == nullptr || info->ulSize < kColorSaturationInfoMinSize) return kColorSaturationBadParam;
    CColorSaturation*& handle = info->hSaturation;
    switch (info->lCommand) {
        case 0: {
            if (handle != nullptr) return kColorSaturationBadParam;
            auto object = std::make_unique<CColorSaturation>();
            object->Init(info);
            handle = object.release();
            return 0;
        }
        case 1: return handle == nullptr ? kColorSaturationBadParam : handle->DetectBackGround(image, info);
        case 2: return handle == nullptr ? kColorSaturationBadParam : handle->PaintBackGround(image, info);
        case 3:
            delete handle;
            handle = nullptr;
            return 0;
        case 4: return handle != nullptr ? kColorSaturationBadParam : oneShot(image, info);
        default: return 0;
    }
}

}  // namespace

extern "C" std::int32_t ColorSaturation(tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info) noexcept {
    static constexpr Kez::EntryFaults<std::int32_t> faults{{kColorSaturationNoMemory}, {kColorSaturationBadParam}};
    return Kez::guardEntry(faults, [&] { return command(image, info); });
}
