#include "KezIp/DetectColorMode.h"

#include <algorithm>
#include <cstring>

#include "Kez/KezResult.h"

namespace {

// Colour detection of the whole page on a copy of the caller's record;
// the verdict and run count go back to the caller's record.
std::uint32_t detectColor(tagKEZIMAGEINFO* image, tagDETECT_COLOR_INFO* caller, bool& colour) {
    tagDETECT_COLOR_INFO copy{};
    std::memcpy(&copy, caller, std::min<std::size_t>(caller->ulSize, sizeof copy));
    copy.hDetector = nullptr;  // the caller's detector stays the caller's
    copy.ulCommand = DETECTCOLOR_CREATE;
    int r = IsColorImage(image, &copy);
    if (r == 0) {
        copy.ulCommand = DETECTCOLOR_PAGE;
        r = IsColorImage(image, &copy);
    }
    copy.ulCommand = DETECTCOLOR_RELEASE;
    IsColorImage(image, &copy);
    if (r != 0) return static_cast<std::uint32_t>(r);
    caller->bColor = copy.bColor;
    caller->ulColorCount = copy.ulColorCount;
    colour = copy.bColor != 0;
    return 0;
}

}  // namespace

extern "C" std::uint32_t DetectColorMode(tagKEZIMAGEINFO* image, tagDETECT_COLOR_MODE_INFO* info) {
    if (image == nullptr || info == nullptr || info->ulSize < sizeof(tagDETECT_COLOR_MODE_INFO))
        return Kez::IPERR_PARAM;
    const std::uint32_t request = info->ulRequest;
    std::uint32_t open = request;
    for (;;) {
        info->ulResult = open;
        if (open == 0) {
            info->ulResult = 0;
            return Kez::IPERR_PARAM;
        }
        if (open == COLORMODE_FLAG_BINARY || open == COLORMODE_FLAG_GRAY || open == COLORMODE_FLAG_COLOR) return 0;
        if (open & COLORMODE_FLAG_COLOR) {
            std::int64_t bits = 0;
            if (__builtin_mul_overflow(image->lSpp, image->lBps, &bits) || bits != 24 || info->pColorInfo == nullptr)
                return Kez::IPERR_PARAM;
            bool colour = false;
            if (const std::uint32_t r = detectColor(image, info->pColorInfo, colour)) {
                info->ulResult = 0;
                return r;
            }
            open = colour ? COLORMODE_FLAG_COLOR : (open & ~COLORMODE_FLAG_COLOR);
        } else if ((request & COLORMODE_FLAG_BINARY) && (request & COLORMODE_FLAG_GRAY) &&
                   (open & COLORMODE_FLAG_BINARY) && (open & COLORMODE_FLAG_GRAY)) {
            // (Gray detection runs once: a set it has narrowed, such as
            // 0x82 left from 0x83, is not narrowed again.)
            if (info->pGrayInfo == nullptr) return Kez::IPERR_PARAM;
            if (const std::uint32_t r = IsGrayImage(image, info->pGrayInfo)) {
                info->ulResult = 0;
                return r;
            }
            open &= info->pGrayInfo->bGray != 0 ? ~COLORMODE_FLAG_BINARY : ~COLORMODE_FLAG_GRAY;
        } else {
            info->ulResult = 0;
            return Kez::IPERR_PARAM;
        }
    }
}
