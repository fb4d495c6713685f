/*
 * Locates a light sheet by shrinking the page to block means, binarising them so that light blocks
 * are set, and narrowing a rectangle over the result. DetectWaku runs these steps in a fixed
 * order: the record and page checks, Reduct, Binalise, Filter, DetectH, then the scaling back to
 * page pixels. Filter has to come before the narrowing, because the narrowing counts set blocks
 * and would be misled by specks and small gaps. A failed check throws an int code out to the entry
 * guard, before any field of the record is written.
 */
#include "KezIp/DetectWaku.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/PixelRows.h"

namespace {

// A line (column) is light with this many light blocks.
constexpr std::int64_t kLightBlocks = 6;
// Up to three runs can be joined by MargeBlockList; the fourth slot is where GetBlockList places a
// new run before sorting it in.
constexpr std::int64_t kBlockEntries = 4;

// Window masks of the clean-up by gap size n: the two end pixels of a
// window of n + 1 pixels, and the whole window.
constexpr std::array<std::uint32_t, 8> kDetFilterMask = [] {
    std::array<std::uint32_t, 8> m{};
    for (std::uint32_t n = 0; n < 8; ++n) m[n] = (1u << n) | 1u;
    return m;
}();
constexpr std::array<std::uint32_t, 8> kDetFilterFullMask = [] {
    std::array<std::uint32_t, 8> m{};
    for (std::uint32_t n = 0; n < 8; ++n) m[n] = (1u << (n + 1)) - 1;
    return m;
}();

// g is 0.16 times dpi, with 240 dpi taken up to 40, so a block covers nearly the same area of
// paper at each listed resolution.
struct BlockSize {
    std::int64_t dpi, g;
};
constexpr BlockSize kBlockSizes[] = {{0, 48},   {75, 12},  {100, 16}, {150, 24}, {200, 32},
                                     {240, 40}, {300, 48}, {400, 64}, {600, 96}, {1200, 192}};

}  // namespace

CImageInfoDetect::~CImageInfoDetect() = default;

// Slides a window of n + 1 pixels along one line or column and returns how many windows it
// changed, not how many pixels. With n = 2, flag 0 turns 101 into 111 and flag 1 turns 010 into
// 000. With n = 3, flag 0 also fills 1011 and 1101. An n outside 1 to 7 changes nothing, since the
// masks are tabulated only that far.
std::int64_t CImageInfoDetect::FilterRun(std::int64_t index, std::int64_t n, int flag, bool alongLine) {
    if (n < 1 || n > 7) return 0;
    const std::int64_t length = alongLine ? Width() : Height();
    auto at = [&](std::int64_t i) { return alongLine ? PGET2(i, index) != 0 : PGET2(index, i) != 0; };
    auto put = [&](std::int64_t i, int on) {
        if (alongLine)
            PSET2(i, index, on);
        else
            PSET2(index, i, on);
    };
    const std::uint32_t ends = kDetFilterMask[static_cast<std::size_t>(n)];
    const std::uint32_t full = kDetFilterFullMask[static_cast<std::size_t>(n)];
    std::uint32_t window = 0;
    for (std::int64_t k = 0; k < n; ++k) window = (window << 1) | (at(k) ? 1u : 0u);
    std::int64_t changed = 0;
    // The window is shifted from the pixels as read; what a window writes
    // (its inner pixels) lies behind every pixel still to be shifted in.
    for (std::int64_t j = 0; j < length; ++j) {
        // Bit n now holds pixel j and bit 0 pixel j + n; the mask drops the pixel that has left
        // the window.
        window = ((window << 1) | (at(j + n) ? 1u : 0u)) & full;
        const bool fill = flag == 0 && (window & ends) == ends && window != full;
        const bool clear = flag != 0 && (window & ends) == 0 && window != 0;
        if (!fill && !clear) continue;
        for (std::int64_t i = j + 1; i < j + n; ++i) put(i, fill ? 1 : 0);
        ++changed;
    }
    return changed;
}

std::int64_t CImageInfoDetect::HFilter(std::int64_t line, std::int64_t n, int flag) {
    return FilterRun(line, n, flag, true);
}

std::int64_t CImageInfoDetect::VFilter(std::int64_t column, std::int64_t n, int flag) {
    return FilterRun(column, n, flag, false);
}

// Counts changed lines, not windows; zero tells Filter that this direction has settled.
std::int64_t CImageInfoDetect::HFilter(std::int64_t n, int flag) {
    std::int64_t lines = 0;
    for (std::int64_t y = 0; y < Height(); ++y) lines += HFilter(y, n, flag) != 0 ? 1 : 0;
    return lines;
}

std::int64_t CImageInfoDetect::VFilter(std::int64_t n, int flag) {
    std::int64_t columns = 0;
    for (std::int64_t x = 0; x < Width(); ++x) columns += VFilter(x, n, flag) != 0 ? 1 : 0;
    return columns;
}

// The columns are filtered only after a pass over the lines has changed nothing, and a changed
// column sends the loop back to the lines. Each combination of n and flag therefore ends only when
// both directions are stable, and gaps of 2 are settled before gaps of 3 are tried.
void CImageInfoDetect::Filter() {
    // Closing only sets pixels and opening only clears them, so each loop ends.
    for (const std::int64_t n : {2, 3})
        for (const int flag : {0, 1})
            while (HFilter(n, flag) != 0 || VFilter(n, flag) != 0) {
            }
}

// Sorts fully only if everything before the last entry is already in descending order: 9 5 3 7
// becomes 9 7 5 3. The strict comparison keeps an earlier run ahead of an equal later one.
void SortBlockLen(CBlockLen* list, std::int64_t entries) {
    for (std::int64_t i = entries - 1; i > 0; --i)
        if (list[i].lLength > list[i - 1].lLength) std::swap(list[i], list[i - 1]);
}

void CImageInfoDetect::GetBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect,
                                    bool byLines) const {
    std::fill(list, list + entries, CBlockLen{});
    if (entries <= 0) return;
    const std::int64_t first = byLines ? rect->top : rect->left;
    const std::int64_t count = byLines ? rect->bottom : rect->right;
    const std::int64_t across0 = byLines ? rect->left : rect->top;
    const std::int64_t acrossN = byLines ? rect->right : rect->bottom;
    auto light = [&](std::int64_t k) {
        std::int64_t set = 0;
        for (std::int64_t a = across0; a < across0 + acrossN; ++a)
            set += (byLines ? PGET2(a, k) : PGET2(k, a)) != 0 ? 1 : 0;
        return set >= kLightBlocks;
    };
    std::int64_t start = -1;
    for (std::int64_t k = first; k < first + count; ++k) {
        if (light(k)) {
            if (start < 0) start = k;
            continue;
        }
        if (start < 0) continue;
        list[entries - 1] = {start, k - start};
        SortBlockLen(list, entries);
        // Emptying the last slot frees it for the next run, so with four entries three runs are
        // carried through the scan.
        list[entries - 1] = {};
        start = -1;
    }
    // A run that touches the far edge has no dark line after it to close it, so it is entered
    // here.
    if (start >= 0) {
        list[entries - 1] = {start, first + count - start};
        SortBlockLen(list, entries);
    }
}

void CImageInfoDetect::GetHBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect) const {
    GetBlockList(list, entries, rect, true);
}

void CImageInfoDetect::GetVBlockList(CBlockLen* list, std::int64_t entries, const Kez::tagRECT* rect) const {
    GetBlockList(list, entries, rect, false);
}

// The list must be sorted longest first, so a third run above the limit implies that the second is
// too. The joined band includes the gaps between its runs: 20 lines from 5 and 16 lines from 30
// have the limit 15 and give start 5, length 41. An empty list gives length 0.
CBlockLen CImageInfoDetect::MargeBlockList(const CBlockLen* list, std::int64_t entries) {
    if (entries <= 0) return {};
    const std::int64_t limit = list[0].lLength * 3 / 4;
    std::int64_t joined = 1;
    if (entries >= 3 && limit < list[2].lLength)
        joined = 3;
    else if (entries >= 2 && limit < list[1].lLength)
        joined = 2;
    std::int64_t start = list[0].lStart, end = list[0].lStart + list[0].lLength;
    for (std::int64_t i = 1; i < joined; ++i) {
        start = std::min(start, list[i].lStart);
        end = std::max(end, list[i].lStart + list[i].lLength);
    }
    return {start, end - start};
}

Kez::tagRECT* CImageInfoDetect::Narrow(Kez::tagRECT* rect, bool byLines) {
    // The alternating steps, each taken only when its band strictly shrank
    // (the very first unconditionally), as a loop: a tall block image
    // cannot nest them deeply.
    const std::int64_t outer = m_lDepth;
    for (;;) {
        ++m_lDepth;
        CBlockLen list[kBlockEntries];
        GetBlockList(list, kBlockEntries, rect, byLines);
        const CBlockLen band = MargeBlockList(list, kBlockEntries);
        const std::int64_t extent = byLines ? rect->bottom : rect->right;
        // The first step is exempt so that the other direction is still examined when the first
        // band already fills the rectangle. Later steps must shrink it strictly, which ends the
        // loop. With no light band both sizes fall to 0.
        if (m_lDepth != 1 && band.lLength >= extent) break;
        (byLines ? rect->top : rect->left) = band.lStart;
        (byLines ? rect->bottom : rect->right) = band.lLength;
        byLines = !byLines;
    }
    m_lDepth = outer;
    return rect;
}

Kez::tagRECT* CImageInfoDetect::DetectH(Kez::tagRECT* rect) { return Narrow(rect, true); }

Kez::tagRECT* CImageInfoDetect::DetectV(Kez::tagRECT* rect) { return Narrow(rect, false); }

std::int64_t ReductionSize(std::int64_t dpi) {
    for (const BlockSize& b : kBlockSizes)
        if (b.dpi == dpi) return b.g;
    // Only exact table entries are accepted; 299 dpi is not rounded to 300.
    throw static_cast<int>(Kez::GEOERR_RESOLUTION);
}

void Reduct(CImageInfo& dst, CImageInfo& src, std::int64_t g) {
    for (std::int64_t y = 0; y < dst.Height(); ++y)
        for (std::int64_t x = 0; x < dst.Width(); ++x) dst.PSET8(x, y, src.RectAve({x * g, y * g, g, g}));
}

int Clip(CImageInfo& dst, CImageInfo& src, Kez::tagRECT* rect) {
    if (rect == nullptr) return 0;
    tagCLIPVIEWINFO clip{};
    clip.ulSize = sizeof clip;
    clip.lSrcX = rect->left;
    clip.lSrcY = rect->top;
    clip.lWidth = rect->right;
    clip.lHeight = rect->bottom;
    return ClipView(dst.GetInfo(), src.GetInfo(), &clip);
}

extern "C" std::int64_t* DetectWaku(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info) {
    IpSetLastError(0);
    return Kez::guardCodeEntry<std::int64_t*>(nullptr, [&]() -> std::int64_t* {
        OnAssertThrow(info != nullptr && info->cbSize >= kDetWakuInfoMinSize, Kez::GEOERR_PARAM);
        // Shorter records do not hold ulThreshold; the 0 used instead makes Binalise take its
        // default of 90.
        const std::int64_t threshold = info->cbSize >= 60 ? info->ulThreshold : 0;
        OnAssertThrow(page != nullptr, Kez::GEOERR_NOMEM);
        const std::int64_t g = ReductionSize(page->lXResolution);
        OnAssertThrow(page->lBps == 8 && page->lSpp == 1, Kez::GEOERR_FORMAT);
        OnAssertThrow(page->lpImage != nullptr && page->lWidth != 0 && page->lHeight != 0, Kez::GEOERR_NOMEM);
        OnAssertThrow(pixelRowsFit(page), Kez::GEOERR_PARAM);

        tagKEZIMAGEINFO view = *page;  // wrapped by a copy: the caller's descriptor stays as it is
        CImageInfo src(&view);
        // Rounded up so that a partial block at the right or bottom edge is kept: 1700 pixels with
        // g = 32 give 54 blocks.
        const std::int64_t bw = (page->lWidth + g - 1) / g, bh = (page->lHeight + g - 1) / g;
        CImageInfo reduced(bw, bh, 8, 1, 0);
        OnAssertThrow(reduced.GetBuffer() != nullptr, Kez::GEOERR_NOMEM);
        Reduct(reduced, src, g);
        CImageInfoDetect detect(bw, bh, 1, 1, 0);
        OnAssertThrow(detect.GetBuffer() != nullptr, Kez::GEOERR_NOMEM);
        detect.SetResolution(page->lXResolution, page->lYResolution);
        Binalise(detect, reduced, 0, static_cast<int>(threshold));
        detect.Filter();
        Kez::tagRECT rect{0, 0, bw, bh};  // left, top, width, height
        detect.DetectH(&rect);

        const bool found = rect.right >= 1 && rect.bottom >= 1;
        // With g = 48, a band of 10 blocks from block 2 starts at 2 * 48 + 24 = 120 and is 9 * 48
        // = 432 wide, centre to centre.
        info->lLeft = found ? std::max<std::int64_t>(rect.left * g + g / 2, 0) : 0;
        info->lTop = found ? std::max<std::int64_t>(rect.top * g + g / 2, 0) : 0;
        info->lWidth = found ? std::min((rect.right - 1) * g, page->lWidth) : 0;
        info->lHeight = found ? std::min((rect.bottom - 1) * g, page->lHeight) : 0;
        // A record under 48 bytes ends before this field, so writing it would pass the caller's
        // memory.
        if (info->cbSize >= 48) info->lReserved = 0;
        return found ? &info->lLeft : nullptr;
    });
}
