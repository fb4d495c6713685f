/*
 * Runs one command of a resolution-detection record on the engine kept in the record's pObject
 * slot. The entry point checks that the record reaches past that slot, and turns std::bad_alloc
 * into a return code. Create hands a new engine to the slot, strips and result borrow it, and
 * release deletes it. The page command uses an engine of its own that ends with the call.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/DetectResolution.h"

namespace {

using Kez::Morvi::CDetectResolution;

// The results go back only into the fields the caller's record holds.
int writeResult(CDetectResolution& engine, tagDETECT_RESOLUTION_INFO* info, tagDETECT_RESOLUTION_INFO& work) {
    // Asked before the last line was fed, this returns first and leaves the caller's fields as
    // they were.
    if (const int r = engine.GetResult(work); r != 0) return r;
    // The three results end at byte 96, so a 96-byte record receives them; a shorter one gets 0
    // and no results.
    if (info->cbSize >= offsetof(tagDETECT_RESOLUTION_INFO, lMarginLeft)) {
        info->lResolution = work.lResolution;
        info->dwHorzEdges = work.dwHorzEdges;
        info->dwVertEdges = work.dwVertEdges;
    }
    return 0;
}

int runCommand(tagKEZIMAGEINFO* image, tagDETECT_RESOLUTION_INFO* info) {
    // A zero-filled copy of what the record holds.
    tagDETECT_RESOLUTION_INFO work{};
    std::memcpy(&work, info, std::min<std::size_t>(info->cbSize, sizeof work));
    CDetectResolution* engine = info->pObject;
    switch (info->lCommand) {
        case DETECTRES_CREATE: {
            if (engine != nullptr) return Kez::GEOERR_MISUSE;
            // Owned here until Init succeeds, so a failure or an exception frees the engine and
            // leaves the slot null.
            auto created = std::make_unique<CDetectResolution>();
            if (const int r = created->Init(work); r != 0) return r;
            info->pObject = created.release();
            return 0;
        }
        case DETECTRES_STRIP:
            if (engine == nullptr) return Kez::GEOERR_MISUSE;
            return engine->Process(image);
        case DETECTRES_RESULT:
            if (engine == nullptr) return Kez::GEOERR_MISUSE;
            return writeResult(*engine, info, work);
        case DETECTRES_RELEASE:
            // Deleting a null pointer does nothing, so a second release also answers 0.
            delete engine;
            info->pObject = nullptr;
            return 0;
        case DETECTRES_PAGE: {
            if (engine != nullptr) return Kez::GEOERR_MISUSE;
            auto page = std::make_unique<CDetectResolution>();
            if (const int r = page->Init(work); r != 0) return r;
            if (const int r = page->Process(image); r != 0) return r;
            return writeResult(*page, info, work);
        }
        default:
            return 0;
    }
}

}  // namespace

extern "C" int DetectResolution(tagKEZIMAGEINFO* image, tagDETECT_RESOLUTION_INFO* info) {
    // The command and the engine slot must be there to be read.
    if (info == nullptr || info->cbSize < offsetof(tagDETECT_RESOLUTION_INFO, lReserved)) return Kez::GEOERR_MISUSE;
    // Nothing leaves the entry: no memory is 8.
    try {
        return runCommand(image, info);
    } catch (const std::bad_alloc&) {
        return Kez::GEOERR_NOMEM;
    }
}
