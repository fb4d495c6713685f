#include "KezIp/BinFunc_iThreshold.h"

#include <cstddef>
#include <cstdint>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"
#include "KezIp/ThresholdImagePath.h"
#include "KezIp/ThresholdWork.h"

namespace {


std::uint32_t binarizeSimple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info);
std::uint32_t binarizeIThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info);

// Bytes of the record the fixed threshold reads (size and both slices).
constexpr std::uint64_t kSliceBytes = offsetof(tagBINFUNC_ITHRESHOLD_INFO, lEdgeSlice) + sizeof(std::int32_t);

// The fixed threshold of a slice setting: the setting itself, the same
// bias around the middle level the page level takes (128 neutral: a
// white sheet stays white, a dark one turns black), held to the levels a
// byte has.
std::int32_t fixedSlice(std::int32_t setting) { return setting < 0 ? 0 : (setting > 255 ? 255 : setting); }

}  // namespace

extern "C" std::uint32_t binarize_simple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src,
                                         tagBINFUNC_ITHRESHOLD_INFO* info) noexcept {
    return Kez::guardEntry(ThresholdWork::kEntryFaults, [&] { return binarizeSimple(dst, src, info); });
}

extern "C" std::uint32_t Binalize_iThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src,
                                             tagBINFUNC_ITHRESHOLD_INFO* info) noexcept {
    return Kez::guardEntry(ThresholdWork::kEntryFaults, [&] { return binarizeIThreshold(dst, src, info); });
}

namespace {

std::uint32_t binarizeSimple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info) {
    if (info == nullptr || info->cbSize < kSliceBytes) return Kez::IPERR_PARAM;
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    rec.dwType = BFUNC_THRESHOLD;
    rec.lSlice1 = fixedSlice(info->lSlice);
    rec.lSlice2 = fixedSlice(info->lEdgeSlice);
    const int result = BinalizeRectEx(dst, src, &rec);
    // A binariser that declined the images leaves its reason as the last
    // error; that is a failure too, not a white page.
    const int reason = IpGetLastError();
    ReleaseBinalizeHandle(&rec);
    IpSetLastError(reason);
    if (result != 0) return static_cast<std::uint32_t>(result);
    return static_cast<std::uint32_t>(reason);
}

std::uint32_t binarizeIThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info) {
    if (dst == nullptr || src == nullptr || dst->lpImage == nullptr || src->lpImage == nullptr ||
        dst->lWidth != src->lWidth || dst->lHeight != src->lHeight)
        return Kez::IPERR_PARAM;
    // Bits a pixel; -1 for products that do not fit.
    auto depth = [](const tagKEZIMAGEINFO* d) {
        std::int64_t bits = 0;
        return __builtin_mul_overflow(d->lBps, d->lSpp, &bits) ? std::int64_t{-1} : bits;
    };
    if (depth(src) != 8) return Kez::IPERR_UNSUPPORTED;
    if (info == nullptr || depth(dst) != 1 || info->cbSize < kSliceBytes) return Kez::IPERR_PARAM;
    // Larger than 1 cm both ways (equality does not count).
    auto cm = [](std::int64_t res) { return static_cast<__int128>(res) * 10000 / 25400; };
    if (src->lWidth > cm(src->lXResolution) && src->lHeight > cm(src->lYResolution)) {
        if (info->cbSize < kBinFuncIThresholdInfoSize) return Kez::IPERR_PARAM;
        const std::uint32_t result = BinFunc_for_iThreshold(dst, src, info);
        if (result != Kez::IPERR_DECLINED) return result;
    }
    return binarizeSimple(dst, src, info);
}

}  // namespace
