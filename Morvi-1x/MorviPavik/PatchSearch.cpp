#include "MorviPavik/PatchSearch.h"

#include <algorithm>
#include <vector>

namespace Kez::Morvi::Pavik {

namespace {

// Runs 2 to 8 of each code, codes 1 to 6.
constexpr enumBarSize N = BAR_NARROW, W = BAR_WIDE;
constexpr enumBarSize kCodeTable[6][7] = {
    {N, N, N, N, W, N, W}, {W, N, N, N, N, N, W}, {W, N, N, N, W, N, N},
    {N, N, W, N, W, N, N}, {N, N, W, N, N, N, W}, {W, N, W, N, N, N, N},
};

// A limit of `factor` inches at r dots per inch, truncated to whole samples.
std::int64_t samples(double factor, std::int64_t r) { return static_cast<std::int64_t>(factor * static_cast<double>(r)); }

// How the samples of a descriptor are read. Formats the search does not
// read have no black sample.
struct PatchPixels {
    enum Kind { NONE, GRAY8, BIT1, RGB, PLANES };
    Kind kind = NONE;
    const std::uint8_t* base = nullptr;
    std::int64_t sync = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int32_t threshold = 0;

    bool black(std::int64_t x, std::int64_t y) const {
        switch (kind) {
            case GRAY8: return base[y * sync + x] < threshold;
            case RGB: return base[y * sync + 3 * x] < threshold;
            case PLANES: return base[3 * y * sync + x] < threshold;
            case BIT1: return (base[y * sync + (x >> 3)] >> (7 - (x & 7)) & 1) != 0;
            case NONE: break;
        }
        return false;
    }
};

PatchPixels patchPixels(const tagKEZIMAGEINFO& d, std::int32_t threshold) {
    PatchPixels p;
    p.base = static_cast<const std::uint8_t*>(d.lpImage);
    p.sync = d.lSync;
    p.width = d.lWidth;
    p.height = d.lHeight;
    p.threshold = threshold;
    if (d.lSpp == 1 && d.lBps == 8) p.kind = PatchPixels::GRAY8;
    else if (d.lSpp == 1 && d.lBps == 1) p.kind = PatchPixels::BIT1;
    else if (d.lSpp == 3 && d.lBps == 8 && d.dwRGBOrder == PIXEL_ORDER) p.kind = PatchPixels::RGB;
    else if (d.lSpp == 3 && d.lBps == 8 && d.dwRGBOrder == LINE_ORDER) p.kind = PatchPixels::PLANES;
    return p;
}

// The step across the scan lines of each orientation type.
constexpr std::int64_t kAcrossX[4] = {1, 0, -1, 0};
constexpr std::int64_t kAcrossY[4] = {0, 1, 0, -1};

// GetCurrentPixel on a prepared reader. A point is inside only within the
// buffer's lWidth x lHeight, whatever the descriptor's position. The
// samples across end at the image's edge, so their number is known before
// the first is read.
enumColor colourAt(const PatchPixels& p, std::int64_t x, std::int64_t y, int type, std::int64_t count) {
    if (count <= 0 || x < 0 || p.kind == PatchPixels::NONE) return PATCH_WHITE;
    if (y < 0 || y >= p.height || x >= p.width) return PATCH_WHITE;
    const bool known = type >= 0 && type <= 3;
    const std::int64_t ax = known ? kAcrossX[type] : 0, ay = known ? kAcrossY[type] : 0;
    // Samples before the edge the step runs into: at most count.
    const std::int64_t room = ax > 0 ? p.width - x : ax < 0 ? x + 1 : ay > 0 ? p.height - y : ay < 0 ? y + 1 : count;
    const std::int64_t taken = std::min(count, room);
    std::int64_t black = 0;
    if (p.kind == PatchPixels::BIT1) {
        for (std::int64_t k = 0; k < taken; ++k) black += p.black(x + k * ax, y + k * ay) ? 1 : 0;
    } else {
        // Byte samples: the first byte and the distance to the next.
        std::int64_t offset = y * p.sync + x, step = ax + ay * p.sync;
        if (p.kind == PatchPixels::RGB) offset = y * p.sync + 3 * x, step = 3 * ax + ay * p.sync;
        if (p.kind == PatchPixels::PLANES) offset = 3 * y * p.sync + x, step = ax + 3 * ay * p.sync;
        // The count does not depend on the order: read upwards in memory.
        if (step < 0) offset += (taken - 1) * step, step = -step;
        const std::uint8_t* s = p.base + offset;
        for (std::int64_t k = 0; k < taken; ++k, s += step) black += *s < p.threshold ? 1 : 0;
    }
    // 100 x black / taken > 49 in whole numbers.
    return 2 * black >= taken ? PATCH_BLACK : PATCH_WHITE;
}

}  // namespace

enumBarSize IsWideOrNarrow(std::int64_t w, std::int64_t r, bool& wide) {
    wide = w >= samples(0.08, r);
    if (w < samples(0.05, r)) return BAR_TOO_THIN;
    if (w < samples(0.11547344110854504, r)) return BAR_NARROW;
    if (w < samples(0.18, r)) return BAR_NEITHER;
    if (w <= samples(0.2540415704387991, r)) return BAR_WIDE;
    return BAR_TOO_WIDE;
}

enumPatchType GetPatchCode(const enumBarSize* classes, int count, std::uint32_t enabled) {
    if (count != kPatchRuns || classes[0] < BAR_NARROW || classes[kPatchRuns - 1] < BAR_NARROW) return PATCH_NONE;
    for (int code = 0; code < 6; ++code) {
        if (!std::equal(kCodeTable[code], kCodeTable[code] + 7, classes + 1)) continue;
        return (enabled >> code & 1) != 0 ? static_cast<enumPatchType>(code + 1) : PATCH_NONE;
    }
    return PATCH_NONE;
}

enumPatchType SelectPatchCode(const enumPatchType* codes, const Kez::tagPOINT* points, int count, int type) {
    if (count < 4) return PATCH_NONE;
    const bool alongX = type == PATCH_LEFT || type == PATCH_RIGHT;
    auto along = [&](int i) { return alongX ? points[i].x : points[i].y; };
    int first = 0, last = 0;
    for (int i = 1; i < count; ++i) {
        if (along(i) < along(first)) first = i;
        if (along(i) > along(last)) last = i;
    }
    int votes[7] = {};
    for (int i = 0; i < count; ++i)
        if (i != first && i != last && codes[i] >= PATCH_1 && codes[i] <= PATCH_6) ++votes[codes[i]];
    int best = PATCH_NONE;
    for (int code = PATCH_1; code <= PATCH_6; ++code)
        if (votes[code] > votes[best]) best = code;
    return static_cast<enumPatchType>(best);
}

enumColor GetCurrentPixel(const tagKEZIMAGEINFO* image, std::int64_t x, std::int64_t y, std::int32_t threshold,
                          int type, std::int64_t count) {
    return colourAt(patchPixels(*image, threshold), x, y, type, count);
}

int AddHistory(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t r, enumColor& colour,
               PATCH_HISTORY& history, PATCH_FOUND& found, std::uint32_t enabled) {
    bool wide = false;
    const enumBarSize size = IsWideOrNarrow(w, r, wide);
    const bool quietZone = wide && (history.count == 0 || history.count == kPatchRuns - 1);
    if (size != BAR_NARROW && size != BAR_WIDE && !quietZone) {
        history.count = 0;
        if (size == BAR_TOO_WIDE && colour == PATCH_WHITE) {
            // A wide white run may be the quiet zone before a code.
            history.count = 1;
            history.colours[0] = PATCH_WHITE;
            history.classes[0] = size;
            history.points[0] = {x, y};
            colour = PATCH_BLACK;
        } else {
            colour = PATCH_WHITE;
        }
        return 0;
    }
    if (history.count == 0 && colour != PATCH_WHITE) return 0;
    const int k = history.count++;
    history.colours[k] = colour;
    history.classes[k] = size;
    history.points[k] = {x, y};
    colour = colour == PATCH_WHITE ? PATCH_BLACK : PATCH_WHITE;
    if (history.count < kPatchRuns) return 0;

    const enumPatchType code = GetPatchCode(history.classes, kPatchRuns, enabled);
    if (code != PATCH_NONE) {
        if (found.count < kPatchMaxHits) {
            found.points[found.count] = history.points[0];
            found.codes[found.count] = code;
            ++found.count;
        }
        // The closing quiet zone opens the next candidate.
        history.colours[0] = history.colours[kPatchRuns - 1];
        history.classes[0] = history.classes[kPatchRuns - 1];
        history.points[0] = history.points[kPatchRuns - 1];
        history.count = 1;
        colour = PATCH_BLACK;
        return code;
    }
    std::copy(history.colours + 2, history.colours + kPatchRuns, history.colours);
    std::copy(history.classes + 2, history.classes + kPatchRuns, history.classes);
    std::copy(history.points + 2, history.points + kPatchRuns, history.points);
    history.count = kPatchRuns - 2;
    return 0;
}

int SetSearchPatchInfo(const tagKEZIMAGEINFO* image, int type, const Kez::tagRECT& rect, search_patch_info& scan,
                       search_patch_info& cross, std::int64_t& ref) {
    const auto l = static_cast<std::int32_t>(rect.left), t = static_cast<std::int32_t>(rect.top);
    const auto r = static_cast<std::int32_t>(rect.right), b = static_cast<std::int32_t>(rect.bottom);
    // Spans of a rectangle inside an image of at most INT32_MAX pixels a
    // side (DetectPatchCode clips to one) fit; other callers' are cut to 32 bits.
    const auto width = static_cast<std::int32_t>(std::int64_t{r} - l);
    const auto height = static_cast<std::int32_t>(std::int64_t{b} - t);
    switch (type) {
        case PATCH_DOWN:
            scan = {l, t, 0, 1, height};
            cross = {l, t, 1, 0, width};
            ref = image->lYResolution;
            return 0;
        case PATCH_LEFT:
            scan = {r, t, -1, 0, width};
            cross = {r, t, 0, 1, height};
            ref = image->lXResolution;
            return 0;
        case PATCH_UP:
            scan = {r, b, 0, -1, height};
            cross = {r, b, -1, 0, width};
            ref = image->lYResolution;
            return 0;
        case PATCH_RIGHT:
            scan = {l, b, 1, 0, width};
            cross = {l, b, 0, -1, height};
            ref = image->lXResolution;
            return 0;
        default: return -1;
    }
}

namespace {

// What one search keeps from line to line.
struct LineSearch {
    std::int64_t r, confirm;
    std::uint32_t enabled;
    PATCH_HISTORY history;
    PATCH_FOUND& found;

    // One line of `count` samples from (x, y) by (dx, dy); colourOf(k, x, y)
    // is the colour of sample k. False once the search has its 20 hits.
    template <class ColourOf>
    bool run(std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy, std::int64_t count, ColourOf colourOf) {
        enumColor colour = PATCH_WHITE;
        history.count = 0;
        std::int64_t n = 0, j = 0;
        for (std::int64_t k = 0; k < count; ++k) {
            if (colourOf(k, x, y) == colour) {
                ++n;
                j = 0;
            } else {
                // The other colour has held for j samples before this one.
                if (n > 0 && j >= confirm) {
                    AddHistory(x, y, n, r, colour, history, found, enabled);
                    n = j + 1;
                }
                ++j;
                if (found.count >= kPatchMaxHits) return false;
            }
            x += dx;
            y += dy;
        }
        AddHistory(x, y, n, r, colour, history, found, enabled);
        return found.count < kPatchMaxHits;
    }
};

// Lines down or up the page (types 0 and 2) read one pixel row after
// another, not one line after another: their colours are taken row by row
// for a block of lines at a time, then each line of the block is searched
// in turn, so the hits come in the same order.
constexpr std::int64_t kLinesPerBlock = 64;

}  // namespace

void SearchPatch(const tagKEZIMAGEINFO* image, const tagDETECTPATCHINFO& info, const search_patch_info& scan,
                 const search_patch_info& cross, std::int64_t r, PATCH_FOUND& found) {
    found.count = 0;
    if (cross.count <= 0) return;
    const std::int64_t lineSpacing = samples(0.2, r), across = samples(0.03, r);
    // Below 5 dpi (or with no resolution) the lines would not advance.
    if (lineSpacing <= 0) return;
    const PatchPixels pixels = patchPixels(*image, info.lThreshold);
    const int type = info.nOrientation;
    LineSearch search{r, samples(0.02, r), info.uiEnabled, {}, found};
    const std::int64_t lines = (std::int64_t{cross.count} - 1) / lineSpacing + 1;
    const std::int64_t count = scan.count;

    if (scan.dx == 0 && cross.dy == 0 && count > 0) {
        std::vector<enumColor> colours(static_cast<std::size_t>(std::min(lines, kLinesPerBlock) * count));
        for (std::int64_t first = 0; first < lines; first += kLinesPerBlock) {
            const std::int64_t block = std::min(lines - first, kLinesPerBlock);
            const std::int64_t x0 = scan.x + first * cross.dx * lineSpacing;
            // Rows from the top and each row from the left, whichever way
            // the lines run, so that memory is read in ascending order.
            for (std::int64_t step = 0; step < count; ++step) {
                const std::int64_t k = scan.dy > 0 ? step : count - 1 - step;
                const std::int64_t y = scan.y + k * scan.dy;
                for (std::int64_t next = 0; next < block; ++next) {
                    const std::int64_t line = cross.dx > 0 ? next : block - 1 - next;
                    colours[static_cast<std::size_t>(line * count + k)] =
                        colourAt(pixels, x0 + line * cross.dx * lineSpacing, y, type, across);
                }
            }
            for (std::int64_t line = 0; line < block; ++line) {
                const enumColor* mine = colours.data() + line * count;
                const auto colourOf = [mine](std::int64_t k, std::int64_t, std::int64_t) { return mine[k]; };
                if (!search.run(x0 + line * cross.dx * lineSpacing, scan.y, 0, scan.dy, count, colourOf)) return;
            }
        }
        return;
    }
    const auto colourOf = [&](std::int64_t, std::int64_t x, std::int64_t y) {
        return colourAt(pixels, x, y, type, across);
    };
    for (std::int64_t line = 0; line < lines; ++line)
        if (!search.run(scan.x + line * cross.dx * lineSpacing, scan.y + line * cross.dy * lineSpacing, scan.dx,
                        scan.dy, count, colourOf))
            return;
}

}  // namespace Kez::Morvi::Pavik
