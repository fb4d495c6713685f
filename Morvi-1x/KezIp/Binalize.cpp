#include "KezIp/Binalize.h"

#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/cbfunc_adaptregion.h"
#include "KezIp/cbfunc_double.h"
#include "KezIp/cbfunc_extractedge.h"
#include "KezIp/cbfunc_line.h"

namespace {

// Every binariser type of the library. Add a row (and include the class's
// header) when a binariser is built; pfnShared is for types 0-6 only.
const tagBFUNCTYPE kBFuncTypes[] = {
    {BFUNC_THRESHOLD, &NewBFunc<CBFunc>, &SharedBFunc<CBFunc>},
    {BFUNC_ASC, &NewBFunc<CBFuncASC>, &SharedBFunc<CBFuncASC>},
    {BFUNC_LINEAE, &NewBFunc<CBFuncLineAE>, &SharedBFunc<CBFuncLineAE>},
    {BFUNC_ED, &NewBFunc<CBFuncED>, &SharedBFunc<CBFuncED>},
    {BFUNC_TOMONOCHROME, &NewBFunc<CBFuncToMonoChrome>, &SharedBFunc<CBFuncToMonoChrome>},
    {BFUNC_MEDIAN, &NewBFunc<CBFuncMedian>, &SharedBFunc<CBFuncMedian>},
    {BFUNC_TARVON, &NewBFunc<CBFuncTarvon>, &SharedBFunc<CBFuncTarvon>},
    {BFUNC_ADAPTREGION, &NewBFunc<CBFuncAdaptRegion>, nullptr},
    {BFUNC_EXTRACTEDGE, &NewBFunc<CBFuncExtractEdge>, nullptr},
    {BFUNC_DOUBLE, &NewBFunc<CBFuncDouble>, nullptr},
    {BFUNC_DOUBLE_LINEAR, &NewBFunc<CBFuncDouble_Linear>, nullptr},
    {BFUNC_DOUBLE_CUBIC, &NewBFunc<CBFuncDouble_Cubic>, nullptr},
};

bool imagesPresent(const tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    return dst != nullptr && src != nullptr && dst->lpImage != nullptr && src->lpImage != nullptr;
}

// Answers of the entries.
constexpr int kDone = 0;
constexpr int kRefused = -1;
constexpr int kNoSlice = -1;  // BrightnessToSlicelevel outside 0-254

// A binariser that throws: its working buffer could not be had (out of
// memory) or it failed otherwise; -1 with the reason as the last error.
constexpr Kez::EntryFaults<int> kBinaliseFaults = Kez::descriptorFaults(kRefused);
constexpr Kez::EntryFaults<CBFunc*> kHandleFaults{{nullptr}, {nullptr}};
constexpr Kez::EntryFaults<int> kSliceFaults{{kNoSlice}, {kNoSlice}};

}  // namespace

const tagBFUNCTYPE* FindBFuncType(std::uint32_t type) {
    for (const tagBFUNCTYPE& t : kBFuncTypes)
        if (t.dwType == type) return &t;
    return nullptr;
}

CBFunc* SharedBinalizeHandle(std::uint32_t type) {
    if (type >= BFUNC_EMPTY) return nullptr;
    const tagBFUNCTYPE* t = FindBFuncType(type);
    return t != nullptr && t->pfnShared != nullptr ? t->pfnShared() : nullptr;
}

extern "C" CBFunc* CreateBinalizeHandle(tagBINFUNCINFO* info) noexcept {
    return Kez::guardEntry(kHandleFaults, [&]() -> CBFunc* {
        if (info == nullptr) return nullptr;
        if (info->pBFunc != nullptr) return info->pBFunc;
        const tagBFUNCTYPE* t = FindBFuncType(info->dwType);
        info->pBFunc = t != nullptr && t->pfnCreate != nullptr ? t->pfnCreate() : nullptr;
        return info->pBFunc;
    });
}

extern "C" void ReleaseBinalizeHandle(tagBINFUNCINFO* info) noexcept {
    Kez::guardVoidEntry(
        [&] {
            IpSetLastError(0);
            if (info == nullptr || info->cbSize < kBinFuncInfoSize) return;
            delete info->pBFunc;
            info->pBFunc = nullptr;
        },
        [] {});
}

extern "C" int BinalizeRectEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) noexcept {
    return Kez::guardEntry(kBinaliseFaults, [&] {
        IpSetLastError(0);
        if (info == nullptr) return kRefused;
        CBFunc* bfunc = nullptr;
        if (info->cbSize == kBinFuncInfoShortSize) {
            if (dst == nullptr && src == nullptr) {
                // A reset request: the next call starts a page with the defaults.
                info->dwType = BFUNC_THRESHOLD;
                info->lSlice1 = 128;
                info->lSlice2 = 128;
                info->lLineCount = 0;
                return kDone;
            }
            bfunc = SharedBinalizeHandle(info->dwType);
            if (bfunc == nullptr) return kRefused;
        } else if (info->cbSize == kBinFuncInfoSize) {
            if (info->pBFunc == nullptr && FindBFuncType(info->dwType) == nullptr) return kRefused;
        } else {
            return kRefused;
        }
        if (!imagesPresent(dst, src)) return kRefused;
        // The line counter goes on from the record's; it must stay a count of
        // lines that fits its 32 bits for the whole call (doubling types count
        // two lines a source line).
        if (!Kez::descriptorHoldsRows(src) || !Kez::descriptorHoldsRows(dst) || info->lLineCount < 0 ||
            src->lHeight > (INT32_MAX - static_cast<std::int64_t>(info->lLineCount)) / 2) {
            IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
            return kRefused;
        }
        if (bfunc == nullptr) {
            bfunc = CreateBinalizeHandle(info);
            if (bfunc == nullptr) return kRefused;
        }
        bfunc->Rect(dst, src, info);
        // A page too small for a doubling pass is no refused record: the
        // call answers 0 and the reason stays as the last error.
        if (bfunc->DeclinedSmallPage()) return kDone;
        // Images the binariser refused with a reason (rows outside a buffer,
        // working rows that could not be had) are a failure, not a success.
        return IpGetLastError() == 0 ? kDone : kRefused;
    });
}

extern "C" int BinalizeLineEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) noexcept {
    return Kez::guardEntry(kBinaliseFaults, [&] {
        IpSetLastError(0);
        if (info == nullptr || info->cbSize < kBinFuncInfoSize || info->dwType >= BFUNC_EMPTY) return kRefused;
        if (!imagesPresent(dst, src)) return kRefused;
        // Only the first line of each is used; its rows must lie in the buffers.
        tagKEZIMAGEINFO srcLine = *src, dstLine = *dst;
        if (srcLine.lHeight > 1) srcLine.lHeight = 1;
        if (dstLine.lHeight > 1) dstLine.lHeight = 1;
        if (!Kez::descriptorHoldsRows(&srcLine) || !Kez::descriptorHoldsRows(&dstLine)) {
            IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
            return kRefused;
        }
        CBFunc* bfunc = SharedBinalizeHandle(info->dwType);
        if (bfunc == nullptr) return kRefused;
        bfunc->Line(dst, src, info);
        // A line the binariser could not take (rows outside the buffers, a
        // format it does not read) was left untouched; the reason stays.
        return IpGetLastError() == 0 ? kDone : kRefused;
    });
}

extern "C" int BrightnessToSlicelevel(int brightness) noexcept {
    return Kez::guardEntry(kSliceFaults, [&] {
        if (brightness < 0 || brightness > 254) return kNoSlice;
        return br2th[brightness];
    });
}
