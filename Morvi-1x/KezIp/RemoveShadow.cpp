// The shadow-removal entry, its working record, the band check and the
// painting (see RemoveShadow.h).
//
// With r the page's y resolution (300 when it is 0): the band may be at
// most L1 = 850 um and the transition L2 = 500 um long (r x um / 25400
// rows), g = r / 300 + 1, and the traced band must lie within 2 mm of the
// caller's edge row. The background colour is the mean, rounded up, of the
// pixels 2 mm outside the shadow line over the columns where that row lies
// on the page. Painting, per column with shadow line c, shadow end b and
// document line e (front; the back mirrors it): from o = max(0, c - D)
// (D = 2 mm) down to b the rows from u = max(0, o - D) repeat downwards,
// or the colour fills them when there is nothing to copy; then rows b to e
// go on copying (or take the colour). Rows outside the page are neither
// read nor written, whatever the traced lines hold.
#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "Kez/ModelProfile.h"
#include "KezIp/RemoveShadow.h"

namespace RemoveShadowSpace {

namespace {

// The 0.5 mm edge margin in rows (5 without a resolution).
std::int64_t edgeMargin(std::int64_t yres) { return yres == 0 ? 5 : yres * 500 / 25400; }
std::int64_t lengthResolution(std::int64_t yres) { return yres == 0 ? 300 : yres; }

// Writes one pixel of S samples from a packed colour.
void putColour(std::uint8_t* px, std::int64_t S, std::uint32_t colour) {
    for (std::int64_t k = 0; k < S; ++k) px[k] = static_cast<std::uint8_t>(colour >> (8 * k));
}

// One column's painting; dir is +1 for the front (downwards), -1 for the back.
void paintColumn(const tagKEZIMAGEINFO& img, std::int64_t x, std::int64_t c, std::int64_t b, std::int64_t e,
                 std::int64_t dir, std::uint32_t colour1, std::uint32_t colour2, bool copy) {
    const std::int64_t H = img.lHeight, S = img.lSpp, pitch = img.lSync;
    auto* base = static_cast<std::uint8_t*>(img.lpImage) + x * S;
    const std::int64_t D = img.lYResolution * 2000 / 25400;
    auto clampRow = [H](std::int64_t r) { return std::clamp<std::int64_t>(r, 0, H - 1); };
    const std::int64_t o = clampRow(c - dir * D), u = clampRow(o - dir * D);
    auto onPage = [H](std::int64_t r) { return r >= 0 && r < H; };
    std::int64_t dst = o, src = u;
    // Writes the destination row from the source row or a colour; false
    // once either leaves the page.
    auto step = [&](bool fromSource, std::uint32_t colour) {
        if (!onPage(dst) || (fromSource && !onPage(src))) return false;
        std::uint8_t* to = base + dst * pitch;
        if (fromSource) {
            std::memcpy(to, base + src * pitch, static_cast<std::size_t>(S));
            src += dir;
        } else {
            putColour(to, S, colour);
        }
        dst += dir;
        return true;
    };
    const std::int64_t n = dir * (b - o);
    const bool copyPart1 = copy && u != o;
    for (std::int64_t i = 0; i < n; ++i)
        if (!step(copyPart1, colour1)) return;
    if (e < 0 || dir * (e - b) <= 0) return;
    if (n < 0) dst = src = b;
    const bool copyPart2 = copy && src != dst;
    for (std::int64_t i = 0, steps = dir * (e - b) + 1; i < steps; ++i)
        if (!step(copyPart2, colour2)) return;
}

void paint(REMOVE_SHADOW_PROCESS_INFO* info, std::int64_t dir, std::uint32_t colour1, std::uint32_t colour2, bool copy) {
    const tagKEZIMAGEINFO& img = *info->pImage;
    for (std::int64_t x = 0; x < img.lWidth; ++x) {
        const std::int64_t c = info->plShadowLine[x], b = info->plShadowEndLine[x];
        if (c >= 0 && b >= 0) paintColumn(img, x, c, b, info->plDocumentLine[x], dir, colour1, colour2, copy);
    }
}

}  // namespace

bool CanRemoveShadow(const tagKEZIMAGEINFO* image, const tagREMOVE_SHADOW_INFO* info) {
    const std::int64_t m = edgeMargin(image->lYResolution);
    return info->lEdgeLine >= m && info->lEdgeLine <= image->lHeight - m;
}

std::uint32_t InitRemoveShadowInfo(tagKEZIMAGEINFO* image, const tagREMOVE_SHADOW_INFO* info,
                                   REMOVE_SHADOW_PROCESS_INFO* work) {
    if (image == nullptr || info == nullptr || work == nullptr || work->plDocumentLine != nullptr ||
        work->plShadowEndLine != nullptr || work->plShadowLine != nullptr)
        return Kez::IPERR_PARAM;
    const std::int64_t r = lengthResolution(image->lYResolution);
    work->ulSize = sizeof(REMOVE_SHADOW_PROCESS_INFO);
    work->bFront = info->bFront;
    work->lShadowLength = std::int64_t{info->lShadowLength > 0 ? info->lShadowLength : 850} * r / 25400;
    work->lMarginLength = std::int64_t{info->lMarginLength > 0 ? info->lMarginLength : 500} * r / 25400;
    work->lStep = r / 300 + 1;
    work->lLevel = info->lLevel > 0 ? info->lLevel : 15;
    work->pImage = image;
    work->lEdgeLine = info->lEdgeLine;
    const std::int64_t range = info->ulSize >= 32 && info->lSearchRange != 0 ? info->lSearchRange : 2000;
    work->lSearchRange = r * range / 25400;
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(image->lWidth, 1));
    work->plDocumentLine = new (std::nothrow) std::int64_t[width];
    work->plShadowEndLine = new (std::nothrow) std::int64_t[width];
    work->plShadowLine = new (std::nothrow) std::int64_t[width];
    if (work->plDocumentLine == nullptr || work->plShadowEndLine == nullptr || work->plShadowLine == nullptr) {
        UnInitRemoveShadowInfo(work);
        return Kez::IPERR_NOMEM;
    }
    return 0;
}

std::uint32_t UnInitRemoveShadowInfo(REMOVE_SHADOW_PROCESS_INFO* work) {
    if (work == nullptr) return Kez::IPERR_PARAM;
    delete[] work->plDocumentLine;
    delete[] work->plShadowEndLine;
    delete[] work->plShadowLine;
    work->plDocumentLine = work->plShadowEndLine = work->plShadowLine = nullptr;
    return 0;
}

std::uint32_t CheckShadowLine(const REMOVE_SHADOW_PROCESS_INFO* info) {
    const std::int64_t W = info->pImage->lWidth, H = info->pImage->lHeight;
    const std::int64_t* topLine = info->bFront ? info->plShadowLine : info->plDocumentLine;
    const std::int64_t* bottomLine = info->bFront ? info->plDocumentLine : info->plShadowLine;
    std::int64_t top = H, bottom = 0;
    for (std::int64_t x = 0; x < W; ++x) {
        if (topLine[x] >= 0) top = std::min(top, topLine[x]);
        if (bottomLine[x] >= 0) bottom = std::max(bottom, bottomLine[x]);
    }
    if (info->lEdgeLine < top - info->lSearchRange || info->lEdgeLine > bottom + info->lSearchRange)
        return Kez::IPERR_SIZE;
    return 0;
}

std::uint32_t GetBackGroundColor(const REMOVE_SHADOW_PROCESS_INFO* info) {
    const tagKEZIMAGEINFO& img = *info->pImage;
    const std::int64_t S = img.lSpp;
    const std::int64_t d = std::max<std::int64_t>(1, img.lYResolution * 2000 / 25400) * (info->bFront ? -1 : 1);
    const auto* base = static_cast<const std::uint8_t*>(img.lpImage);
    std::uint32_t sums[3] = {0, 0, 0};
    std::uint32_t count = 0;
    for (std::int64_t x = 0; x < img.lWidth; ++x) {
        const std::int64_t c = info->plShadowLine[x];
        if (c < 0 || c + d < 0 || c + d >= img.lHeight) continue;
        const std::uint8_t* px = base + (c + d) * img.lSync + x * S;
        for (std::int64_t k = 0; k < S; ++k) sums[k] += px[k];
        ++count;
    }
    if (count == 0) return 0xFFFFFFu;
    std::uint32_t mean[3] = {0, 0, 0};
    for (std::int64_t k = 0; k < S; ++k) mean[k] = (sums[k] + count - 1) / count;
    if (S == 1) mean[1] = mean[2] = mean[0];
    return mean[0] | mean[1] << 8 | mean[2] << 16;
}

void PaintShadow_Front(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy) {
    paint(info, 1, colour1, colour2, copy);
}

void PaintShadow_Back(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy) {
    paint(info, -1, colour1, colour2, copy);
}

void PaintShadow(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy) {
    if (info->bFront)
        PaintShadow_Front(info, colour1, colour2, copy);
    else
        PaintShadow_Back(info, colour1, colour2, copy);
}

void PaintShadow(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour, bool copy) {
    PaintShadow(info, colour, colour, copy);
}

}  // namespace RemoveShadowSpace

namespace {

using namespace RemoveShadowSpace;

// Resolutions beyond any scanner's are refused, which keeps every length
// in rows far from overflowing.
constexpr std::int64_t kMaxResolution = 1 << 20;

bool usablePage(const tagKEZIMAGEINFO* image) {
    if (!Kez::descriptorHoldsRows(image)) return false;
    if (image->lBps != 8 || (image->lSpp != 1 && image->lSpp != 3) || image->dwRGBOrder != Kez::PIXEL_ORDER)
        return false;
    for (const std::int64_t res : {image->lXResolution, image->lYResolution})
        if (res < 0 || res > kMaxResolution) return false;
    return true;
}

// The caller's record with every field past its ulSize read as 0.
tagREMOVE_SHADOW_INFO readRecord(const tagREMOVE_SHADOW_INFO* info) {
    tagREMOVE_SHADOW_INFO r{};
    std::memcpy(&r, info, std::min<std::size_t>(info->ulSize, sizeof r));
    return r;
}

// Frees the working record's arrays on every path out.
struct WorkRecord {
    REMOVE_SHADOW_PROCESS_INFO info{};
    ~WorkRecord() { UnInitRemoveShadowInfo(&info); }
};

std::uint32_t removeShadow(tagKEZIMAGEINFO* image, const tagREMOVE_SHADOW_INFO& record) {
    if (!CanRemoveShadow(image, &record)) return 0;
    WorkRecord work;
    if (const std::uint32_t r = InitRemoveShadowInfo(image, &record, &work.info)) return r;
    REMOVE_SHADOW_PROCESS_INFO* info = &work.info;
    GetShadowEdge(info);
    for (auto stepFn : {MedianFilter, CorrectShadowLine, CorrectDocumentLine, ExtendDocumentLine})
        if (const std::uint32_t r = stepFn(info)) return r;
    if (const std::uint32_t r = CheckShadowLine(info)) return r;
    PaintShadow(info, GetBackGroundColor(info), true);
    return 0;
}

}  // namespace

extern "C" std::uint32_t RemoveShadow(tagKEZIMAGEINFO* image, tagREMOVE_SHADOW_INFO* info) noexcept {
    static constexpr Kez::EntryFaults<std::uint32_t> faults{{Kez::IPERR_NOMEM}, {Kez::IPERR_PARAM}};
    return Kez::guardEntry(faults, [&]() -> std::uint32_t {
        // The call needs the record's fields up to lEdgeLine; a shorter
        // record is the caller's fault, not a page without a band.
        if (info == nullptr || info->ulSize < kRemoveShadowNeededSize || !usablePage(image)) return Kez::IPERR_PARAM;
        const std::uint32_t r = removeShadow(image, readRecord(info));
        return r == Kez::IPERR_SIZE ? Kez::Morvi::modelProfile().removeShadowNoBand : r;
    });
}
