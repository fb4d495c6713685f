// The exported patch-code entries. Their descriptor and record come from a
// host: both are checked before use, and the search rectangle is clipped to
// the image so that no rectangle makes the search walk outside it.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "MorviPavik/PatchSearch.h"

namespace {

using namespace Kez::Morvi::Pavik;

constexpr int kDone = 0;
constexpr int kInvalidParameter = 87;
constexpr Kez::EntryFaults<int> kPatchFaults{{kInvalidParameter}, {kInvalidParameter}};

// Whether the rows the search reads lie in the buffer: the descriptor's own
// check, then the rows of the format the search reads (a gray page in an
// unusual order is read as gray).
bool readableRows(const tagKEZIMAGEINFO& d) {
    if (!Kez::descriptorHoldsRows(&d)) return false;
    if (d.lWidth > INT32_MAX || d.lHeight > INT32_MAX) return false;
    if (d.lWidth == 0 || d.lHeight == 0) return true;
    Kez::RowSpan span{.rows = d.lHeight, .zeroSize = Kez::ZeroSize::NotGiven};
    if (d.lSpp == 1 && d.lBps == 8) span.rowBytes = d.lWidth;
    else if (d.lSpp == 1 && d.lBps == 1) span.rowBytes = (d.lWidth + 7) / 8;
    else if (d.lSpp == 3 && d.lBps == 8 && d.dwRGBOrder == Kez::PIXEL_ORDER) span.rowBytes = 3 * d.lWidth;
    else if (d.lSpp == 3 && d.lBps == 8 && d.dwRGBOrder == Kez::LINE_ORDER) {
        // The first plane of each line: rows 0, 3, 6, ...
        span.rowBytes = d.lWidth;
        span.step = 3;
    } else {
        return true;  // nothing is read: every sample is white
    }
    return Kez::rowsFit(d, span);
}

// The low 32 bits of a rectangle coordinate, within [0, extent].
std::int64_t clipped(std::int64_t value, std::int64_t extent) {
    return std::clamp<std::int64_t>(static_cast<std::int32_t>(value), 0, extent);
}

int clampedInt(double v) {
    if (!(v > INT_MIN)) return INT_MIN;
    if (v >= INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int DetectPatchCode(const tagKEZIMAGEINFO* image, tagDETECTPATCHINFO* info) {
    return Kez::guardEntry(kPatchFaults, [&] {
        if (image == nullptr || info == nullptr) return kInvalidParameter;
        const int type = info->nOrientation;
        if (type < PATCH_DOWN || type > PATCH_RIGHT || !readableRows(*image)) return kInvalidParameter;
        const Kez::tagRECT rect{clipped(info->lLeft, image->lWidth), clipped(info->lTop, image->lHeight),
                                clipped(info->lRight, image->lWidth), clipped(info->lBottom, image->lHeight)};
        search_patch_info scan{}, cross{};
        std::int64_t resolution = 0;
        SetSearchPatchInfo(image, type, rect, scan, cross, resolution);
        PATCH_FOUND found;
        SearchPatch(image, *info, scan, cross, resolution, found);
        info->nDetected = SelectPatchCode(found.codes, found.points, found.count, type);
        return kDone;
    });
}

extern "C" int GetPatchSearchArea(long a, long b, int* out1, int* out2, int* out3) {
    return Kez::guardEntry(kPatchFaults, [&] {
        if (out1 != nullptr) *out1 = clampedInt(3.75 * static_cast<double>(b));
        if (out2 != nullptr) *out2 = clampedInt(0.22 * static_cast<double>(a));
        if (out3 != nullptr) *out3 = clampedInt(0.22 * static_cast<double>(b));
        return kDone;
    });
}
