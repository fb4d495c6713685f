/*
 * Checks a caller's page and record, loads the record's settings into a new detector, runs it once
 * and copies the verdict back, so nothing carries over from one page to the next.
 */
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectGray.h"

namespace {

// lTop + lLength without overflowing.
long borderEnd(std::int64_t top, std::int64_t length) {
    std::int64_t end = 0;
    // Saturates: a sum overflows only when both terms have the same sign, so the sign of length
    // picks the end. Top 10 with length INT64_MAX gives INT64_MAX.
    if (__builtin_add_overflow(top, length, &end)) end = length > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<long>(end);
}

}  // namespace

extern "C" std::uint32_t IsGrayImage(tagKEZIMAGEINFO* image, tagDETECT_GRAY_INFO* info) {
    if (image == nullptr || info == nullptr || image->lpImage == nullptr || info->ulSize < kDetectGrayInfoMinSize ||
        !Kez::descriptorHoldsRows(image))
        return Kez::IPERR_PARAM;
    std::int64_t bits = 0;
    if (!__builtin_mul_overflow(image->lSpp, image->lBps, &bits) && image->lBps >= 0 && image->lSpp >= 0 &&
        bits <= 7) {
        info->bGray = 0;
        return 0;
    }
    const bool rows = image->dwRGBOrder == Kez::PIXEL_ORDER || (image->lSpp == 1 && image->dwRGBOrder == Kez::LINE_ORDER);
    if (image->lBps != 8 || (image->lSpp != 1 && image->lSpp != 3) || !rows)
        return Kez::IPERR_PARAM;
    // Nothing leaves the entry: a failed allocation is 0x80000002.
    try {
        Kez::Morvi::CDetectGray detector;
        // Must come before SetGrayThreshold: it resets both gray bounds, and its level then
        // decides which bound each gray value becomes.
        detector.SetBinarizeThreshold(info->byBinarizeLevel);
        detector.SetBlockThreshold(static_cast<long>(info->lIntensity));
        detector.SetGrayThreshold(info->byGrayLevel1);
        detector.SetGrayThreshold(info->byGrayLevel2);
        detector.SetWhiteThreshold(info->byWhiteLevel);
        // A shorter record ends before these fields, so reading them would run past what the
        // caller declared.
        if (info->ulSize >= 104) detector.SetImageBorder(static_cast<long>(info->lTop), borderEnd(info->lTop, info->lLength));
        if (info->ulSize >= 120)
            detector.SetSideMargin(static_cast<long>(info->lLeftMargin), static_cast<long>(info->lRightMargin));
        if (const std::uint32_t r = detector.Process(image)) return r;
        info->bGray = detector.IsGrayImage();
        info->lGrayCount = detector.GetGrayBlockCount();
        return 0;
    } catch (const std::bad_alloc&) {
        return Kez::IPERR_NOMEM;
    }
}
