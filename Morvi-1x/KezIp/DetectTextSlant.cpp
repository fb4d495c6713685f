#include "KezIp/DetectTextSlant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"
#include "KezIp/DetectWidth.h"
#include "KezIp/GFunc.h"
#include "KezIp/HalveResolution.h"
#include "KezIp/ImgInfPtr.h"

namespace TextSlant {

namespace {

constexpr std::array<std::uint8_t, 256> makePixelCountTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned n = 0;
        for (unsigned b = v; b != 0; b >>= 1) n += b & 1u;
        t[v] = static_cast<std::uint8_t>(n);
    }
    return t;
}
// Set bits of each byte value: black pixels.
constexpr std::array<std::uint8_t, 256> pixelcounttable = makePixelCountTable();

// Lines by which a sheared row has moved at the end of the page.
std::int64_t shearShift(std::int64_t width, std::int32_t dx) { return width / dx; }

// The score of the counts of rows first .. first + n - 1 (counts indexed by
// first line); 0 when there are no two rows to compare.
double scoreOf(const unsigned* counts, std::int64_t first, std::int64_t n) {
    if (n < 2) return 0.0;
    std::uint64_t sum = 0;
    for (std::int64_t r = first + 1; r < first + n; ++r)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(counts[r - 1]) - counts[r]));
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    std::uint64_t strong = 0;
    std::int64_t number = 0;
    for (std::int64_t r = first + 1; r < first + n; ++r) {
        const auto diff = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(counts[r - 1]) - counts[r]));
        if (static_cast<double>(diff) >= mean) {
            strong += diff;
            ++number;
        }
    }
    return static_cast<double>(strong) / static_cast<double>(number);
}

// Counts the rows first .. first + n - 1 from the line sums: byte b of a row
// lies b * 8 / dx lines away from its first line, so the row is a series of
// byte runs, each run one line further on; every run adds its byte range
// of that line to all rows at once.
template <int Dir>
void countFromSums(const CLineBitSums& sums, std::int32_t dx, unsigned* counts, std::int64_t first, std::int64_t n) {
    for (std::int64_t r = first; r < first + n; ++r) counts[r] = 0;
    const std::int64_t bytes = sums.Bytes();
    std::int64_t start = 0;
    for (std::int64_t run = 0; start < bytes; ++run) {
        // The first byte of the next run: the smallest b with b * 8 >= (run + 1) * dx.
        std::int64_t end = bytes;
        if (dx != kUnsheared) end = std::min(bytes, ((run + 1) * static_cast<std::int64_t>(dx) + 7) / 8);
        const std::uint32_t* hi = sums.at(end) + Dir * run;
        const std::uint32_t* lo = sums.at(start) + Dir * run;
        for (std::int64_t r = first; r < first + n; ++r) counts[r] += hi[r] - lo[r];
        start = end;
    }
}

}  // namespace

template <int Dir>
unsigned CountBlackPixels(const tagKEZIMAGEINFO* page, std::int64_t row, std::int32_t dx) {
    const auto* line = static_cast<const std::uint8_t*>(page->lpImage) + row * page->lSync;
    const std::int64_t bytes = page->lWidth / 8;
    unsigned count = 0;
    std::int64_t f = 0;
    for (std::int64_t b = 0; b < bytes; ++b) {
        count += pixelcounttable[line[b]];
        f += 8;
        if (f >= dx) {
            line += Dir * page->lSync;
            f -= dx;
        }
    }
    return count;
}

template unsigned CountBlackPixels<1>(const tagKEZIMAGEINFO*, std::int64_t, std::int32_t);
template unsigned CountBlackPixels<-1>(const tagKEZIMAGEINFO*, std::int64_t, std::int32_t);

bool CLineBitSums::Build(const tagKEZIMAGEINFO& page) {
    m_bytes = page.lWidth / 8;
    m_lines = page.lHeight;
    try {
        m_sums.assign(static_cast<std::size_t>((m_bytes + 1) * m_lines), 0u);
    } catch (const std::bad_alloc&) {
        m_sums.clear();
        return false;
    }
    const auto* base = static_cast<const std::uint8_t*>(page.lpImage);
    for (std::int64_t y = 0; y < m_lines; ++y) {
        const std::uint8_t* line = base + y * page.lSync;
        std::uint32_t sum = 0;
        for (std::int64_t b = 0; b < m_bytes; ++b) {
            sum += pixelcounttable[line[b]];
            m_sums[static_cast<std::size_t>((b + 1) * m_lines + y)] = sum;
        }
    }
    return true;
}

template <int Dir>
double GetAccuracy(const tagKEZIMAGEINFO* page, std::int32_t dx, unsigned* counts, const CLineBitSums* sums) {
    const std::int64_t height = page->lHeight;
    const std::int64_t shift = shearShift(page->lWidth, dx);
    const std::int64_t n = height - shift;
    if (n <= 0) return 0.0;
    // Rows that descend start at the top lines, rows that rise at the bottom ones.
    const std::int64_t first = Dir > 0 ? 0 : shift;
    if (sums != nullptr) {
        countFromSums<Dir>(*sums, dx, counts, first, n);
    } else {
        for (std::int64_t r = first; r < first + n; ++r) counts[r] = CountBlackPixels<Dir>(page, r, dx);
    }
    return scoreOf(counts, first, n);
}

template double GetAccuracy<1>(const tagKEZIMAGEINFO*, std::int32_t, unsigned*, const CLineBitSums*);
template double GetAccuracy<-1>(const tagKEZIMAGEINFO*, std::int32_t, unsigned*, const CLineBitSums*);

int GetMaxAccuracy(const tagKEZIMAGEINFO* page, ACCURACYINFO* best) {
    std::vector<unsigned> counts(static_cast<std::size_t>(std::max<std::int64_t>(page->lHeight, 1)));
    CLineBitSums table;
    const CLineBitSums* sums = table.Build(*page) ? &table : nullptr;

    const double flat = GetAccuracy<1>(page, kUnsheared, counts.data(), sums);
    if (flat > best->dAccuracy) *best = {flat, kUnsheared};
    if (flat == 0.0) return 1;
    for (const std::int32_t d : dx_table) {
        const double down = GetAccuracy<1>(page, d, counts.data(), sums);
        if (down > best->dAccuracy) *best = {down, d};
        const double up = GetAccuracy<-1>(page, d, counts.data(), sums);
        if (up > best->dAccuracy) *best = {up, -d};
    }
    return 0;
}

int togray(CImageInfoPtr& dst, tagKEZIMAGEINFO* src) {
    if (!dst.CreateImage(src->lWidth, src->lWidth, src->lHeight, 8, 1, src->lXResolution, src->lYResolution))
        return Kez::GEOERR_NOMEM;
    tagTOGRAYFUNCINFO toGray{};
    toGray.cbSize = kToGrayFuncInfoSize;
    ToGrayRect(dst->GetInfo(), src, &toGray);
    return 0;
}

}  // namespace TextSlant

namespace {

// A gray or colour page as a new 1-bit page of the same size (set = black)
// through the record's binariser, which is released afterwards. 0, or
// GEOERR_NOMEM when a page cannot be had.
int binarize(CImageInfoPtr& dst, tagKEZIMAGEINFO* src, tagDETECTTEXTSLANTINFO* info) {
    CImageInfoPtr gray;
    tagKEZIMAGEINFO* from = src;
    if (src->lSpp == 3) {
        if (int r = TextSlant::togray(gray, src); r != 0) return r;
        from = gray->GetInfo();
    }
    if (!dst.CreateImage(src->lWidth, (src->lWidth + 7) / 8, src->lHeight, 1, 1, src->lXResolution,
                         src->lYResolution))
        return Kez::GEOERR_NOMEM;
    // A binariser that declines the page leaves it white: no slant then.
    BinalizeRectEx(dst->GetInfo(), from, info->pBinFuncInfo);
    ReleaseBinalizeHandle(info->pBinFuncInfo);
    return 0;
}

}  // namespace

extern "C" int DetectTextSlant(tagKEZIMAGEINFO* image, tagDETECTTEXTSLANTINFO* info) noexcept {
    using namespace TextSlant;
    return Kez::guardEntry(Kez::kGeometryEntryFaults, [&] {
        if (info == nullptr || info->cbsize < kDetectTextSlantInfoSize) return Kez::GEOERR_PARAM;
        if (image == nullptr || !Kez::descriptorHoldsRows(image)) return Kez::GEOERR_PARAM;
        // Only the formats a row check vouches for: 1-bit, 8-bit gray, 8-bit
        // colour in pixel or line order.
        const bool bits = image->lBps == 1 && image->lSpp == 1;
        const bool bytes = image->lBps == 8 && (image->lSpp == 1 || image->lSpp == 3) &&
                           (image->dwRGBOrder == Kez::PIXEL_ORDER || image->dwRGBOrder == Kez::LINE_ORDER);
        if (!bits && !bytes) return Kez::GEOERR_PARAM;
        // A page of no pixels holds no text, however many lines of nothing
        // it claims: none are walked.
        if (image->lWidth == 0 || image->lHeight == 0) {
            info->dAngle = 0.0;
            return 0;
        }

        // The page measured, through a copy of the caller's descriptor: the
        // image wrappers below rewrite the size field of what they wrap.
        tagKEZIMAGEINFO page = *image;
        CImageInfoPtr binary;
        if (page.lBps != 1 || page.lSpp != 1) {
            if (info->pBinFuncInfo == nullptr) return Kez::GEOERR_PARAM;
            if (int r = binarize(binary, image, info); r != 0) return r;
            page = *binary->GetInfo();
        }

        CImageInfoPtr half;
        // Compared in 128 bits: the caller's limit may be any value.
        const auto twiceLimit = static_cast<__int128>(info->lHalveAbove) * 2;
        if (info->lHalveAbove != 0 && page.lXResolution >= twiceLimit) {
            const std::int64_t w = page.lWidth / 2;
            if (half.CreateImage(w, (w + 7) / 8, page.lHeight / 2, 1, 1, page.lXResolution / 2,
                                 page.lYResolution / 2) &&
                HalveResolution(half->GetInfo(), &page) == 0)
                page = *half->GetInfo();
        }

        ACCURACYINFO best;
        if (GetMaxAccuracy(&page, &best) == 0) {
            CImageInfoPtr turned;
            if (turned.SetExternalImage(page) && turned.Rotate90R()) GetMaxAccuracy(turned->GetInfo(), &best);
        }
        info->dAngle = best.lSlope != 0 && best.lSlope != kUnsheared ? std::atan(1.0 / best.lSlope) : 0.0;
        return 0;
    });
}
