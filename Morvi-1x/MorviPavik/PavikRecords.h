// The request records of the Pavik model's filter entry points.
//
// They are the Brenik model's records (MorviZeddik/BrenikRecords.h) with a
// patch-code record added to each side's special record, so the simplex
// request grows to 456 bytes and the duplex one to 704. The Pavik corner
// record has no direction code: the carrier-sheet flag follows the shared
// part directly. Like the Brenik records they are an interface format,
// filled outside the library: every size and offset is fixed and checked
// below, every record begins with its own size, and the records pointed to
// stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviPavik/DetectPatchCode.h"
#include "MorviZeddik/BrenikRecords.h"

namespace Kez::Morvi::Pavik {

using Brenik::tagCOLLECTMODEINFO;
using Brenik::tagDETECT4POINTSCOMMON;
using Brenik::tagFEEDINGDIRECTIONINFO;
using Brenik::tagRMVSHADOWINFO;
using Brenik::tagSHADINGINFO;
using Brenik::tagSRGBCONVERSIONINFO;

// One side's special steps: the Brenik record (its size 80 here), then
// the patch-code record.
struct tagSPECIALFILTERINFO : Brenik::tagSPECIALFILTERINFO {
    tagPATCHCODEINFO* pPatchCodeInfo;  // non-null: patch codes are searched on this side
};

struct tagFILTERSIMPLEXINFO {
    std::uint64_t ulSize;  // 456
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normal;
    tagSPECIALFILTERINFO special;
};

struct tagFILTERDUPLEXINFO {
    std::uint64_t ulSize;  // 704
    Kez::tagIMAGEINFO input;
    Kez::tagIMAGEINFO output;
    tagNORMALFILTERINFO normalFront;
    tagNORMALFILTERINFO normalBack;
    std::uint8_t bFolio;
    std::uint8_t byReserved[7];
    tagSPECIALFILTERINFO specialFront;
    tagSPECIALFILTERINFO specialBack;
};

// The corner record: the shared part, then whether the page was scanned in
// a carrier sheet (read from a duplex request's back record).
struct tagDETECT4POINTSINFO : tagDETECT4POINTSCOMMON {
    std::uint8_t bCarrierSheetMode;
    std::uint8_t byReserved[7];
};

// Records with bases that have members: not standard layout, their offsets fixed all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(tagFILTERSIMPLEXINFO) == 456);
static_assert(offsetof(tagFILTERSIMPLEXINFO, input) == 8);
static_assert(offsetof(tagFILTERSIMPLEXINFO, output) == 112);
static_assert(offsetof(tagFILTERSIMPLEXINFO, normal) == 216);
static_assert(offsetof(tagFILTERSIMPLEXINFO, special) == 376);

static_assert(sizeof(tagFILTERDUPLEXINFO) == 704);
static_assert(offsetof(tagFILTERDUPLEXINFO, input) == 8);
static_assert(offsetof(tagFILTERDUPLEXINFO, output) == 112);
static_assert(offsetof(tagFILTERDUPLEXINFO, normalFront) == 216);
static_assert(offsetof(tagFILTERDUPLEXINFO, normalBack) == 376);
static_assert(offsetof(tagFILTERDUPLEXINFO, bFolio) == 536);
static_assert(offsetof(tagFILTERDUPLEXINFO, specialFront) == 544);
static_assert(offsetof(tagFILTERDUPLEXINFO, specialBack) == 624);
// The Brenik special record is this record's first 72 bytes.
static_assert(sizeof(tagSPECIALFILTERINFO) == 80);
static_assert(sizeof(Brenik::tagSPECIALFILTERINFO) == offsetof(tagSPECIALFILTERINFO, pPatchCodeInfo));
static_assert(offsetof(tagSPECIALFILTERINFO, pShadingInfo) == offsetof(Brenik::tagSPECIALFILTERINFO, pShadingInfo));
static_assert(offsetof(tagSPECIALFILTERINFO, pDetect4PointsInfo) == 24);
static_assert(offsetof(tagSPECIALFILTERINFO, pFeedingDirectionInfo) == 32);
static_assert(offsetof(tagSPECIALFILTERINFO, bCardScan) == 48);
static_assert(offsetof(tagSPECIALFILTERINFO, pColorGapCorrectInfo) == 56);
static_assert(offsetof(tagSPECIALFILTERINFO, pCollectModeInfo) == 64);
static_assert(offsetof(tagSPECIALFILTERINFO, pPatchCodeInfo) == 72);
static_assert(sizeof(tagDETECT4POINTSINFO) == 208);
static_assert(offsetof(tagDETECT4POINTSINFO, bCarrierSheetMode) == 200);
#pragma GCC diagnostic pop

}  // namespace Kez::Morvi::Pavik
