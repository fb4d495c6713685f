/*
 * Carries out one command on a detector that lives in the caller's record between calls. The entry
 * screens the record and its size, then the dispatcher creates, feeds, finishes or releases the
 * detector. A strip is checked before it reaches the detector, and rejected strips and commands go
 * through one helper that deletes the detector and clears the slot.
 */
#include <new>

#include "Kez/DescriptorCheck.h"
#include "KezIp/DetectColor.h"

namespace {

using Kez::Morvi::CDetectColor;

// Releases the record's detector; returns `code`.
int drop(tagDETECT_COLOR_INFO* info, int code) {
    // Deleting null does nothing, so an empty slot is fine. The slot must hold null or a live
    // detector, so the caller has to clear it before the first create.
    delete info->hDetector;
    info->hDetector = nullptr;
    return code;
}

// A strip the reducers can read three bytes a pixel from, across the
// page's width, without leaving its buffer.
bool usableStrip(const tagKEZIMAGEINFO* strip, const CDetectColor& detector) {
    return strip->lBps == 8 && strip->lSpp == 3 && strip->dwRGBOrder == Kez::PIXEL_ORDER &&
           Kez::descriptorHoldsRows(strip) && (strip->lHeight == 0 || strip->lWidth >= detector.pageWidth());
}

int runCommand(tagKEZIMAGEINFO* image, tagDETECT_COLOR_INFO* info) {
    CDetectColor* detector = info->hDetector;
    switch (info->ulCommand) {
        case DETECTCOLOR_CREATE: {
            // The old detector goes first and the slot stays null until set-up succeeds, so a
            // failed or throwing set-up leaves nothing in it.
            drop(info, 0);
            auto created = std::make_unique<CDetectColor>();
            if (const int r = created->init(info); r != 0) return r;
            info->hDetector = created.release();
            return 0;
        }
        case DETECTCOLOR_RELEASE:
            return drop(info, 0);
        case DETECTCOLOR_FIRST:
        case DETECTCOLOR_NEXT:
        case DETECTCOLOR_PAGE:
            if (image == nullptr || detector == nullptr) return drop(info, DETECTCOLOR_ERR_PARAM);
            // A finished detector stays in the slot without a reducer until release; another strip
            // deletes it.
            if (!detector->hasReducer()) return drop(info, DETECTCOLOR_ERR_FINISHED);
            if (!usableStrip(image, *detector)) return drop(info, DETECTCOLOR_ERR_PARAM);
            return info->ulCommand == DETECTCOLOR_PAGE ? detector->pageimage(image, info) : detector->image(image);
        case DETECTCOLOR_FINISH:
            if (detector == nullptr) return drop(info, DETECTCOLOR_ERR_PARAM);
            if (!detector->hasReducer()) return drop(info, DETECTCOLOR_ERR_FINISHED);
            if (image != nullptr && !usableStrip(image, *detector)) return drop(info, DETECTCOLOR_ERR_PARAM);
            return detector->end(image, info);
        default:
            return drop(info, DETECTCOLOR_ERR_PARAM);
    }
}

}  // namespace

extern "C" int IsColorImage(tagKEZIMAGEINFO* image, tagDETECT_COLOR_INFO* info) {
    if (info == nullptr) return DETECTCOLOR_ERR_RECORD;
    const std::uint32_t size = info->ulSize;
    if (size != 4 && size != 360 && size != 400 && size != 424) return DETECTCOLOR_ERR_PARAM;
    // Nothing leaves the entry: a failed allocation is -2, and any failure
    // leaves no detector behind.
    try {
        return runCommand(image, info);
    } catch (const std::bad_alloc&) {
        return drop(info, DETECTCOLOR_ERR_NOMEM);
    } catch (...) {
        return drop(info, DETECTCOLOR_ERR_PARAM);
    }
}
