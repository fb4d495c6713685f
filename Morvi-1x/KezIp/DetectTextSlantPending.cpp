// Stand-in for the text-slant measurement until the geometry code brings
// the real one: it measures nothing and reports the page as unsupported.
// Delete this file when DetectTextSlant is built.
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectTextSlant.h"

extern "C" int DetectTextSlant(tagKEZIMAGEINFO* /*image*/, tagDETECTTEXTSLANTINFO* info) noexcept {
    return Kez::guardEntry(Kez::kGeometryEntryFaults, [&] {
        if (info == nullptr || info->cbsize < kDetectTextSlantInfoSize) return Kez::GEOERR_PARAM;
        return static_cast<int>(Kez::IPERR_UNSUPPORTED);
    });
}
