#include "KezIp/BinFunc_iThreshold.h"

#include <cstddef>
#include <cstdint>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/Binalize.h"

namespace {

// The threshold-image path of large pages. It is not part of this build
// yet: it declines every page, which sends it to the fixed threshold as a
// page without a usable level would be.
std::uint32_t thresholdImagePath(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*, tagBINFUNC_ITHRESHOLD_INFO*) {
    return Kez::IPERR_DECLINED;
}

// The entries answer IPERR codes; a failure inside is answered as one too.
constexpr Kez::EntryFaults<std::uint32_t> kThresholdFaults{{Kez::IPERR_NOMEM}, {Kez::IPERR_PARAM}};

std::uint32_t binarizeSimple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info);
std::uint32_t binarizeIThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info);

// Bytes of the record the fixed threshold reads (size and both slices).
constexpr std::uint64_t kSliceBytes = offsetof(tagBINFUNC_ITHRESHOLD_INFO, lEdgeSlice) + sizeof(std::int32_t);

}  // namespace

extern "C" std::uint32_t binarize_simple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src,
                                         tagBINFUNC_ITHRESHOLD_INFO* info) noexcept {
    return Kez::guardEntry(kThresholdFaults, [&] { return binarizeSimple(dst, src, info); });
}

extern "C" std::uint32_t Binalize_iThreshold(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src,
                                             tagBINFUNC_ITHRESHOLD_INFO* info) noexcept {
    return Kez::guardEntry(kThresholdFaults, [&] { return binarizeIThreshold(dst, src, info); });
}

namespace {

std::uint32_t binarizeSimple(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNC_ITHRESHOLD_INFO* info) {
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    rec.dwType = BFUNC_THRESHOLD;
    rec.lSlice1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(info->lSlice) + 128u);
    rec.lSlice2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(info->lEdgeSlice) + 128u);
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
        const std::uint32_t result = thresholdImagePath(dst, src, info);
        if (result != Kez::IPERR_DECLINED) return result;
    }
    return binarizeSimple(dst, src, info);
}

}  // namespace
