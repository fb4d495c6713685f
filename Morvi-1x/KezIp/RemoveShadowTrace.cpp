// Tracing of the shadow band, column by column (see RemoveShadow.h).
//
// With a = max(1, yres x 400 / 25400) rows and T = S x level (S samples a
// pixel), the front search walks the rows i from the top and compares the
// pixel q at row i with the pixel p at row i + a in every column still
// open (document line -1): a drop in brightness (sum of q - p above T)
// starts the shadow line, a rise before any shadow closes the column (-2);
// once the step flattens out, or a sample turns coloured (2 qmin < qmax),
// the shadow end is set (at most L1 + a - 1 rows below the shadow line)
// and the document line after the next step, or -3 when that lies more
// than L2 rows past the shadow end. The back search is the same on the
// page mirrored top to bottom. The raw lines are then median-filtered,
// held to a continuity limit from an anchor column (the shadow line),
// bridged and step-limited against the shadow line (shadow end and
// document line), and extended towards the sides.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/RemoveShadow.h"

namespace RemoveShadowSpace {

namespace {

std::int64_t absv(std::int64_t v) { return v < 0 ? -v : v; }

// a, the rows over which brightness is compared.
std::int64_t compareRows(std::int64_t yres) { return std::max<std::int64_t>(1, yres * 400 / 25400); }

// One side of an anchor as its own line: the columns right of it (anchor at
// 0) or left of it (anchor last).
struct Side {
    std::int64_t offset, count, anchor;
};
Side rightOf(std::int64_t k, std::int64_t width) { return {k, width - k, 0}; }
Side leftOf(std::int64_t k) { return {0, k + 1, k}; }

// The edge search from the top border (front) or the bottom one (back,
// the mirrored image).
void traceShadowEdge(REMOVE_SHADOW_PROCESS_INFO* info, bool front) {
    const tagKEZIMAGEINFO& img = *info->pImage;
    const std::int64_t W = img.lWidth, H = img.lHeight, S = img.lSpp, pitch = img.lSync;
    const auto* base = static_cast<const std::uint8_t*>(img.lpImage);
    std::int64_t* shadow = info->plShadowLine;
    std::int64_t* end = info->plShadowEndLine;
    std::int64_t* doc = info->plDocumentLine;
    std::fill(shadow, shadow + W, kShadowNone);
    std::fill(end, end + W, kShadowNone);
    std::fill(doc, doc + W, kShadowNone);

    const std::int64_t a = compareRows(img.lYResolution);
    const std::int64_t T = S * info->lLevel;
    const std::int64_t L1 = info->lShadowLength, L2 = info->lMarginLength, g = info->lStep;
    // Rows are searched from the border inwards; r is the row counted from
    // the border, stored as the page's own row.
    auto row = [&](std::int64_t r) { return front ? r : H - 1 - r; };
    auto documentAfter = [&](std::int64_t shadowEnd, std::int64_t r) {
        return shadowEnd + L2 + g < r + a + g ? kShadowGap : row(r + a + g);
    };

    bool anyOpen = true;
    for (std::int64_t r = 0; r < H - a && anyOpen; ++r) {
        anyOpen = false;
        const std::uint8_t* qRow = base + row(r) * pitch;
        const std::uint8_t* pRow = base + row(r + a) * pitch;
        for (std::int64_t x = 0; x < W; ++x) {
            if (doc[x] != kShadowNone) continue;
            anyOpen = true;
            const std::uint8_t* q = qRow + x * S;
            const std::uint8_t* p = pRow + x * S;
            std::int64_t s = 0, M = 0, qmin = 255, qmax = 0;
            for (std::int64_t k = 0; k < S; ++k) {
                const std::int64_t d = std::int64_t{q[k]} - p[k];
                s += d;
                M = std::max(M, absv(d));
                qmin = std::min<std::int64_t>(qmin, q[k]);
                qmax = std::max<std::int64_t>(qmax, q[k]);
            }
            const bool coloured = 2 * qmin < qmax;
            if (shadow[x] == kShadowNone) {
                if (s > T)
                    shadow[x] = row(r);
                else if (s < -T)
                    doc[x] = kShadowRejected;
            } else if (end[x] == kShadowNone) {
                if (coloured || s < T || S * M < T) {
                    const std::int64_t from = front ? shadow[x] : H - 1 - shadow[x];
                    if (r - from >= 2) {
                        const std::int64_t e = std::min(r + a - 1, from + L1 + a - 1);
                        end[x] = row(e);
                        if (coloured || S * M > T) doc[x] = documentAfter(e, r);
                    } else {
                        shadow[x] = kShadowNone;  // a one-row streak
                    }
                }
            } else if (S * M > T || coloured) {
                doc[x] = documentAfter(front ? end[x] : H - 1 - end[x], r);
            }
        }
    }
}

}  // namespace

void GetShadowEdge(REMOVE_SHADOW_PROCESS_INFO* info) {
    if (info->bFront != 0)
        GetShadowEdgeFront(info);
    else
        GetShadowEdgeBack(info);
}

void GetShadowEdgeFront(REMOVE_SHADOW_PROCESS_INFO* info) { traceShadowEdge(info, true); }

void GetShadowEdgeBack(REMOVE_SHADOW_PROCESS_INFO* info) { traceShadowEdge(info, false); }

void MedeianFilterCore(const std::int64_t* source, std::int64_t* destination, std::int64_t count, std::int64_t* work,
                       std::int64_t window) {
    std::int64_t f = 0;
    while (f < count && source[f] == kShadowNone) ++f;
    if (f == count) return;
    std::int64_t l = count - 1;
    while (l > f && source[l] == kShadowNone) --l;
    if (l < 1 || l - f < window) return;
    const std::int64_t half = window / 2;
    for (std::int64_t x = f; x < l - window; ++x) {
        std::copy(source + x, source + x + window, work);
        std::nth_element(work, work + half, work + window, std::greater<>());
        destination[x + half] = work[half];
    }
}

std::uint32_t MedianFilter(REMOVE_SHADOW_PROCESS_INFO* info) {
    const std::int64_t W = info->pImage->lWidth, xres = info->pImage->lXResolution;
    const std::int64_t window = xres == 0 ? 11 : 2 * (xres * 500 / 25400) + 1;
    std::unique_ptr<std::int64_t[]> copy(new (std::nothrow) std::int64_t[static_cast<std::size_t>(W)]);
    std::unique_ptr<std::int64_t[]> work(new (std::nothrow) std::int64_t[static_cast<std::size_t>(window)]);
    if (!copy || !work) return Kez::IPERR_NOMEM;
    for (std::int64_t* line : {info->plShadowLine, info->plDocumentLine, info->plShadowEndLine}) {
        std::copy(line, line + W, copy.get());
        MedeianFilterCore(copy.get(), line, W, work.get(), window);
    }
    return 0;
}

namespace {

// skip, the columns passed over after the first valid one.
std::int64_t anchorSkip(std::int64_t count, std::int64_t yres) { return std::min(count / 16, yres * 5000 / 25400); }

// The best value by `better` scanning from `from` towards `to` (inclusive,
// step +1 or -1): the first valid value only starts the scan.
template <class Valid, class Better>
void bestFrom(const std::int64_t* v, std::int64_t from, std::int64_t to, std::int64_t skip, Valid valid, Better better,
              std::int64_t& best, std::int64_t& at) {
    const std::int64_t dir = from <= to ? 1 : -1;
    std::int64_t x = from;
    while (x != to + dir && !valid(v[x])) x += dir;
    if (x == to + dir) return;
    for (x += dir * (1 + skip); dir > 0 ? x <= to : x >= to; x += dir)
        if (valid(v[x]) && better(v[x], best)) best = v[x], at = x;
}

}  // namespace

bool GetLineTop_Front(const std::int64_t* values, std::int64_t count, std::int64_t limit, std::int64_t yres,
                      std::int64_t* row, std::int64_t* column) {
    if (count <= 0) return false;
    const std::int64_t skip = anchorSkip(count, yres);
    auto valid = [limit](std::int64_t v) { return v >= 0 && v < limit; };
    auto smaller = [](std::int64_t v, std::int64_t best) { return v < best; };
    std::int64_t fl = limit, el = -1, fr = limit, er = -1;
    bestFrom(values, 0, count - 1, skip, valid, smaller, fl, el);
    bestFrom(values, count - 1, std::max<std::int64_t>(el, 0), skip, valid, smaller, fr, er);
    const std::int64_t best = std::min(fl, fr);
    if (!valid(best)) return false;
    *row = best;
    *column = fr < fl ? er : el;
    return true;
}

bool GetLineTop_Back(const std::int64_t* values, std::int64_t count, std::int64_t limit, std::int64_t yres,
                     std::int64_t* row, std::int64_t* column) {
    if (count <= 0) return false;
    const std::int64_t skip = anchorSkip(count, yres);
    auto valid = [](std::int64_t v) { return v >= 0; };
    auto larger = [](std::int64_t v, std::int64_t best) { return v > best; };
    std::int64_t fl = -1, el = -1, fr = -1, er = -1;
    bestFrom(values, 0, count - 1, skip, valid, larger, fl, el);
    bestFrom(values, count - 1, std::max<std::int64_t>(el, 0), skip, valid, larger, fr, er);
    const std::int64_t best = std::max(fl, fr);
    if (best < 0 || best >= limit) return false;
    *row = best;
    *column = fr > fl ? er : el;
    return true;
}

int DecideLine(std::int64_t* values, std::int64_t count, std::int64_t anchor, std::int64_t step) {
    for (const std::int64_t dir : {std::int64_t{1}, std::int64_t{-1}}) {
        std::int64_t prev = values[anchor], jumps = 0;
        for (std::int64_t x = anchor + dir; x >= 0 && x < count; x += dir) {
            std::int64_t& v = values[x];
            if (prev == kShadowNone) {
                v = kShadowNone;
            } else if (absv(v - prev) <= step) {
                jumps = 0;
                if (v < 0) v = kShadowNone;
            } else {
                jumps += absv(v - prev);
                if (jumps > 4 * step || v < 0) v = kShadowNone;
            }
            prev = v;
        }
    }
    return 1;
}

int CorrectLine(std::int64_t* values, const std::int64_t* reference, std::int64_t count, std::int64_t anchor,
                std::int64_t step, std::int64_t margin) {
    const bool below = reference[anchor] < values[anchor];
    for (const std::int64_t dir : {std::int64_t{1}, std::int64_t{-1}}) {
        std::int64_t prev = values[anchor];
        std::int64_t kept = -1;  // the last kept column before an open gap
        for (std::int64_t x = anchor + dir; x >= 0 && x < count; x += dir) {
            std::int64_t& v = values[x];
            if (prev == kShadowNone) {
                v = kShadowNone;
                prev = kShadowNone;
            } else if (v == kShadowGap) {
                if (kept < 0) kept = x - dir;
                prev = v;
            } else if (v < 0) {
                v = kShadowNone;
                prev = kShadowNone;
            } else if (kept >= 0) {
                const std::int64_t u = values[kept], to = v, span = absv(x - kept);
                for (std::int64_t y = kept + dir; y != x + dir; y += dir) {
                    std::int64_t b = u + absv(y - kept) * (to - u) / span;
                    b = below ? std::min(b, reference[y] + margin) : std::max(b, reference[y] - margin);
                    values[y] = b;
                }
                kept = -1;
                prev = to;
            } else {
                if (v > prev + step) v = prev + step;
                if (v < prev - step) v = prev - step;
                prev = v;
            }
        }
    }
    for (std::int64_t x = anchor; x < count - 2 && values[x + 2] >= 0;) {
        const std::int64_t* v = values;
        if (absv(v[x] + v[x + 2] - 2 * v[x + 1]) > step) {
            values[x + 1] = (v[x] + v[x + 2]) / 2;
            x += 3;
        } else {
            x += 1;
        }
    }
    for (std::int64_t x = anchor; x > 1 && values[x - 2] >= 0;) {
        const std::int64_t* v = values;
        if (absv(v[x - 2] + v[x] - 2 * v[x - 1]) > step) {
            values[x - 1] = (v[x - 2] + v[x]) / 2;
            x -= 3;
        } else {
            x -= 1;
        }
    }
    return 1;
}

std::uint32_t CorrectShadowLine(REMOVE_SHADOW_PROCESS_INFO* info) {
    if (info == nullptr) return Kez::IPERR_PARAM;
    const std::int64_t W = info->pImage->lWidth, H = info->pImage->lHeight, yres = info->pImage->lYResolution;
    if (W < 64) return 0;
    std::int64_t* line = info->plShadowLine;
    std::int64_t row = 0, k = 0;
    const bool found = info->bFront ? GetLineTop_Front(line, W, H, yres, &row, &k) : GetLineTop_Back(line, W, H, yres, &row, &k);
    if (!found) return Kez::IPERR_SIZE;
    if (std::min(k, W - k) < W / 8) {
        DecideLine(line, W, k, 2);
    } else {
        const Side right = rightOf(k, W), left = leftOf(k);
        const bool rightLonger = k < W / 2;
        DecideLine(line + right.offset, right.count, right.anchor, rightLonger ? 2 : 6);
        DecideLine(line + left.offset, left.count, left.anchor, rightLonger ? 6 : 2);
    }
    DecideLine(line, W, k, yres / 127 == 0 ? 5 : yres / 127 + 4);
    return 0;
}

void CorrectDocumentLineFromShadow(REMOVE_SHADOW_PROCESS_INFO* info) {
    const std::int64_t W = info->pImage->lWidth;
    for (std::int64_t x = 0; x < W; ++x) {
        if (info->plShadowLine[x] == kShadowNone) {
            info->plShadowEndLine[x] = kShadowNone;
            info->plDocumentLine[x] = kShadowNone;
        } else if (info->plShadowEndLine[x] == kShadowNone && info->plDocumentLine[x] == kShadowNone) {
            info->plShadowLine[x] = kShadowNone;
        }
    }
}

std::uint32_t CorrectDocumentLine(REMOVE_SHADOW_PROCESS_INFO* info) {
    if (info == nullptr) return Kez::IPERR_PARAM;
    CorrectDocumentLineFromShadow(info);
    const std::int64_t W = info->pImage->lWidth, H = info->pImage->lHeight, yres = info->pImage->lYResolution;
    if (W < 64) return 0;
    const std::int64_t mB = info->lShadowLength + compareRows(yres);
    const std::int64_t mA = mB + info->lMarginLength + info->lStep;
    std::int64_t row = 0, k = 0;
    std::int64_t* doc = info->plDocumentLine;
    const bool found = info->bFront ? GetLineTop_Front(doc, W, H, yres, &row, &k) : GetLineTop_Back(doc, W, H, yres, &row, &k);
    if (!found) return Kez::IPERR_SIZE;
    const std::int64_t* shadow = info->plShadowLine;
    if (std::min(k, W - k) < W / 8) {
        CorrectLine(info->plShadowEndLine, shadow, W, k, 1, mB);
        CorrectLine(doc, shadow, W, k, 1, mA);
        return 0;
    }
    const std::int64_t s = yres / 127 < 2 ? 3 : yres / 127 + 2;
    const Side right = rightOf(k, W), left = leftOf(k);
    const Side& longer = k < W / 2 ? right : left;
    const Side& shorter = k < W / 2 ? left : right;
    for (const auto& [line, margin] : {std::pair{info->plShadowEndLine, mB}, std::pair{doc, mA}}) {
        CorrectLine(line + longer.offset, shadow + longer.offset, longer.count, longer.anchor, 1, margin);
        CorrectLine(line + shorter.offset, shadow + shorter.offset, shorter.count, shorter.anchor, s, margin);
    }
    return 0;
}

std::uint32_t ExtendDocumentLine(REMOVE_SHADOW_PROCESS_INFO* info) {
    const tagKEZIMAGEINFO& img = *info->pImage;
    const std::int64_t W = img.lWidth, H = img.lHeight;
    const std::int64_t e5 = img.lXResolution * 5000 / 25400;
    const std::int64_t G = info->lStep + info->lMarginLength, E = G + info->lShadowLength;
    const std::int64_t D = std::max(img.lYResolution * 1000 / 25400, E);
    std::int64_t* shadow = info->plShadowLine;
    std::int64_t* end = info->plShadowEndLine;
    std::int64_t* doc = info->plDocumentLine;
    const bool front = info->bFront != 0;
    auto limited = [&](std::int64_t v, std::int64_t x) {
        return front ? std::min(v, shadow[x] + G) : std::max(v, shadow[x] - G);
    };
    // The n columns from `from` in direction dir take the shadow line v and
    // that column's shadow end and document line, stopping at a rejected
    // column.
    auto fillSide = [&](std::int64_t from, std::int64_t n, std::int64_t dir) {
        const std::int64_t sv = shadow[from];
        const std::int64_t v = D < sv && sv <= H - D ? sv : kShadowNone;
        const std::int64_t endValue = v == kShadowNone ? v : end[from];
        const std::int64_t docValue = v == kShadowNone ? v : doc[from];
        if (doc[from] == kShadowRejected) return;
        for (std::int64_t* line : {shadow, end, doc}) {
            const std::int64_t value = line == shadow ? v : line == end ? endValue : docValue;
            for (std::int64_t c = from, i = 0; i < n && doc[c] != kShadowRejected; ++i, c += dir) line[c] = value;
        }
    };

    std::int64_t i = 0, j = 0;
    while (i < W && doc[i] < 0) ++i;
    while (j < W && end[j] < 0) ++j;
    if (i == W || j == W) return Kez::IPERR_SIZE;
    if (i > j) {
        const std::int64_t o = end[j], h = doc[i];
        for (std::int64_t x = i; x > j; --x) doc[x] = limited(o - ((o - h) * (x - j)) / (i - j), x);
    }
    if (j > 0) fillSide(j, std::min(e5, j), -1);

    std::int64_t k = W - 1, l = W - 1;
    while (k >= 0 && doc[k] < 0) --k;
    while (l >= 0 && end[l] < 0) --l;
    if (k < 0 || l < 0) return Kez::IPERR_SIZE;
    if (k < l) {
        const std::int64_t h = doc[k], o = end[l];
        for (std::int64_t x = k; x < l; ++x) doc[x] = limited(h + ((o - h) * (x - k)) / (l - k), x);
    }
    if (l < W - 1) fillSide(l, std::min(e5, W - 1 - l), 1);
    return 0;
}

}  // namespace RemoveShadowSpace
