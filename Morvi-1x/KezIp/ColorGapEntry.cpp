// The exported colour-gap entries: every descriptor and the record checked
// before the corrector sees them.
#include <cstring>
#include <memory>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "KezIp/ColorGap.h"

namespace {

const Kez::EntryFaults<int> kColorGapFaults{{COLORGAP_NOMEM}, {COLORGAP_REFUSED}};

// Pages past this side are refused before any size arithmetic.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;

bool pixelColour(const tagKEZIMAGEINFO& d) {
    return d.lBps == 8 && d.lSpp == 3 && d.dwRGBOrder == Kez::PIXEL_ORDER;
}

// `rows` lines of `pitch` bytes from the first, inside the buffer.
bool holds(const tagKEZIMAGEINFO& d, std::int64_t pitch, std::int64_t rows) {
    if (rows <= 0) return true;
    if (d.lpImage == nullptr || d.lSync != pitch) return false;
    return Kez::rowsFit(d, {.rowBytes = pitch, .rows = rows, .zeroSize = Kez::ZeroSize::NotGiven});
}

// A first source: 24-bit pixel order, not empty, every line inside its buffer.
bool firstSource(const tagKEZIMAGEINFO& s) {
    if (!pixelColour(s) || s.lWidth <= 0 || s.lHeight <= 0 || s.lWidth > kMaxSide || s.lHeight > kMaxSide)
        return false;
    if (s.lSync < 3 * s.lWidth || s.lSync > 4 * 3 * kMaxSide) return false;
    return holds(s, s.lSync, s.lHeight);
}

// A later strip of the page the corrector was made for (an empty one
// always fits).
bool laterSource(const tagKEZIMAGEINFO& s, const CKezColorGap& g) {
    if (s.lHeight == 0) return true;
    if (s.lHeight < 0 || s.lHeight > kMaxSide || !pixelColour(s) || s.lWidth != g.width()) return false;
    return holds(s, g.pitch(), s.lHeight);
}

// A strip destination with room and rows for `lines` lines.
bool stripDestination(const tagKEZIMAGEINFO& d, const CKezColorGap& g, std::int64_t lines) {
    if (lines <= 0) return true;
    if (d.lHeight < lines || d.lWidth != g.width() || !pixelColour(d)) return false;
    return holds(d, g.pitch(), lines);
}

int wholePage(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO& src, CKezColorGap& g) {
    if (dst->lpImage != src.lpImage || dst->lSync != src.lSync) {
        if (dst->lHeight != src.lHeight || dst->lWidth != src.lWidth) return COLORGAP_NOMEM;
        if (dst->lpImage == src.lpImage || !pixelColour(*dst) || dst->lSync < 3 * dst->lWidth) return COLORGAP_REFUSED;
        if (!Kez::rowsFit(*dst, {.rowBytes = std::min(dst->lSync, src.lSync), .rows = dst->lHeight,
                                 .zeroSize = Kez::ZeroSize::NotGiven}))
            return COLORGAP_REFUSED;
    }
    return g.PageProcess(dst, &src) ? COLORGAP_OK : COLORGAP_NOMEM;
}

// The last call's flush: room for the held lines after those emitted.
int flush(tagKEZIMAGEINFO* dst, std::int64_t capacity, COLORGAPINFO* info) {
    auto* g = static_cast<CKezColorGap*>(info->hColorGap);
    const std::int64_t held = std::min(g->lines(), kColorGapDelay);
    const std::int64_t total = dst->lHeight + held;
    if (capacity < total) return COLORGAP_REFUSED;
    tagKEZIMAGEINFO room = *dst;
    room.lHeight = capacity;
    if (!stripDestination(room, *g, total)) return COLORGAP_REFUSED;
    g->ProcessLast(dst);
    delete g;
    info->hColorGap = nullptr;
    return COLORGAP_OK;
}

int correct(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* srcDesc, COLORGAPINFO* info) {
    if (dst == nullptr || srcDesc == nullptr || info == nullptr || info->ulSize < kColorGapInfoMinSize)
        return COLORGAP_REFUSED;
    // The source may be the destination's descriptor, whose height the call rewrites.
    const tagKEZIMAGEINFO src = *srcDesc;
    const std::int64_t capacity = dst->lHeight;
    const bool last = info->bLast != 0;

    if (info->hColorGap != nullptr) {
        auto* g = static_cast<CKezColorGap*>(info->hColorGap);
        if (!laterSource(src, *g)) return COLORGAP_REFUSED;
        const std::int64_t taken = src.lHeight;
        const std::int64_t out = CKezColorGap::emitted(g->lines(), taken);
        if (!stripDestination(*dst, *g, out)) return COLORGAP_REFUSED;
        g->Process(dst, &src, false);
        return last ? flush(dst, capacity, info) : COLORGAP_OK;
    }

    if (!firstSource(src)) return COLORGAP_REFUSED;
    std::unique_ptr<CKezColorGap> g(new (std::nothrow) CKezColorGap());
    if (!g) return COLORGAP_NOMEM;
    if (!g->Initialize(&src, info)) return COLORGAP_NOMEM;
    if (last && src.lHeight >= CKezColorGap::kRing) {
        info->lDelayLines = kColorGapDelay;
        return wholePage(dst, src, *g);
    }
    const std::int64_t out = CKezColorGap::emitted(1, src.lHeight - 1);
    if (!stripDestination(*dst, *g, out)) return COLORGAP_REFUSED;
    info->lDelayLines = kColorGapDelay;
    g->FirstProcess(&src);
    g->Process(dst, &src, true);
    info->hColorGap = g.release();
    return last ? flush(dst, capacity, info) : COLORGAP_OK;
}

}  // namespace

extern "C" int ColorGapCorrect(tagKEZIMAGEINFO* lpVDst, tagKEZIMAGEINFO* lpVSrc, COLORGAPINFO* info) noexcept {
    return Kez::guardEntry(kColorGapFaults, [&] { return correct(lpVDst, lpVSrc, info); });
}

extern "C" void ReleaseColorGapHandle(COLORGAPINFO* info) noexcept {
    Kez::guardVoidEntry(
        [&] {
            if (info == nullptr || info->ulSize < kColorGapInfoMinSize || info->hColorGap == nullptr) return;
            delete static_cast<CKezColorGap*>(info->hColorGap);
            info->hColorGap = nullptr;
        },
        [] {});
}
