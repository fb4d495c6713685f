/*
 * Runs the model family's filter chain on requests of the Pavik layout. setInfo tells the layout
 * by the size in the first eight bytes, rebuilds the request as the family's record for the base
 * class, and keeps the patch-code pointers, which that record cannot hold, in this class. The
 * chain entries note per side whether the page comes in 1-bit; execPatchCode later reads both the
 * note and the pointer. A request therefore has to be accepted by setInfo before a chain runs.
 */
#include "MorviPavik/SpecialFilter.h"

#include <cstring>
#include <memory>

#include "Kez/KezLogger.h"
#include "MorviPavik/ZeddikLogger.h"

namespace Kez::Morvi::Pavik {

namespace {

// The family's special record: the first 72 bytes of the Pavik one.
Brenik::tagSPECIALFILTERINFO familySpecial(const tagSPECIALFILTERINFO& s) {
    // Copying into the base type cuts off the patch pointer. The size is rewritten because the
    // incoming one describes the longer record.
    Brenik::tagSPECIALFILTERINFO out = s;
    out.ulSize = sizeof out;
    return out;
}

}  // namespace

CSpecialFilter::~CSpecialFilter() {
    for (CIPController<CIPBase>& c : m_patchStage) c.clear();
}

void CSpecialFilter::clear() {
    for (CIPController<CIPBase>& c : m_patchStage) c.clear();
    CSpecialFilterBase::clear();
}

tagRTN CSpecialFilter::setInfo(CImg& img, void* info) {
    // Cleared first, so that a request that fails below leaves both pointers null and
    // execPatchCode does nothing.
    m_patch[0] = m_patch[1] = nullptr;
    if (info == nullptr) return CSpecialFilterBase::setInfo(img, info);
    std::uint64_t size;
    // Only the size is read until it has told which record the pointer leads to.
    std::memcpy(&size, info, sizeof size);
    tagRTN r;
    tagPATCHCODEINFO* patch[2] = {};
    if (size == sizeof(tagFILTERSIMPLEXINFO)) {
        ZeddikLogger::writeFILTERSIMPLEXINFO(*static_cast<tagFILTERSIMPLEXINFO*>(info));
        ZeddikLogger::writeIMAGEINFO(static_cast<Kez::tagIMAGEINFO*>(img));
        tagFILTERSIMPLEXINFO s;
        std::memcpy(&s, info, sizeof s);
        Brenik::tagFILTERSIMPLEXINFO family{};
        family.ulSize = sizeof family;
        family.input = s.input;
        family.output = s.output;
        family.normal = s.normal;
        family.special = familySpecial(s.special);
        // A simplex request has a single special record, so its patch record serves whichever side
        // the page is run as.
        patch[0] = patch[1] = s.special.pPatchCodeInfo;
        r = CSpecialFilterBase::setInfo(img, &family);
    } else if (size == sizeof(tagFILTERDUPLEXINFO)) {
        ZeddikLogger::writeFILTERDUPLEXINFO(*static_cast<tagFILTERDUPLEXINFO*>(info));
        ZeddikLogger::writeIMAGEINFO(static_cast<Kez::tagIMAGEINFO*>(img));
        tagFILTERDUPLEXINFO d;
        std::memcpy(&d, info, sizeof d);
        Brenik::tagFILTERDUPLEXINFO family{};
        family.ulSize = sizeof family;
        family.input = d.input;
        family.output = d.output;
        family.normalFront = d.normalFront;
        family.normalBack = d.normalBack;
        family.bFolio = d.bFolio;
        family.specialFront = familySpecial(d.specialFront);
        family.specialBack = familySpecial(d.specialBack);
        patch[0] = d.specialFront.pPatchCodeInfo;
        patch[1] = d.specialBack.pPatchCodeInfo;
        r = CSpecialFilterBase::setInfo(img, &family);
    } else {
        // This path never reaches the base setInfo, so the request is dropped here.
        dropRequest();
        Kez::KezLogger::writeLog("CSpecialFilter::setInfo return RTN_PAR. (%d is not match info sizes.)",
                                 static_cast<int>(size));
        return RTN_PAR;
    }
    if (r != RTN_OK) return r;
    // Stored only after the family has accepted the request.
    m_patch[0] = patch[0];
    m_patch[1] = patch[1];
    return RTN_OK;
}

tagRTN CSpecialFilter::AdjustLightFix(CImg& white, CImg& black, tagADJUSTINFO* info, tagSIDE side,
                                      unsigned char* curve, unsigned long length) {
    if (info == nullptr) return RTN_PAR;
    return finishSide(white, black, info, side, curve, length, [&] { return measurePlaten(white, side); });
}

tagRTN CSpecialFilter::execPatchCode(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagPATCHCODEINFO* rec = patchRecord(side);
    if (rec == nullptr) return RTN_OK;
    CIPController<CIPBase>& c = patchController(side);
    const bool setBitWhite = m_setBitWhite[side == SIDE_BACK ? 1 : 0];
    return runAtStageBoundary([&] {
        // The stage is made once per side and reused until clear(), so the polarity has to be set
        // again on each call.
        if (!c.m_pIP) c.setStage(std::make_unique<CDetectPatchCode>(), CIPController<CIPBase>::KIND_PAGE);
        static_cast<CDetectPatchCode*>(c.m_pIP.get())->setBitWhite(setBitWhite);
        return execIP(&c, img, rec, state);
    });
}

void CSpecialFilter::notePolarity(CImg& img, tagSIDE side) {
    // The first band tells; a last, empty band keeps what it told.
    if (!img.isNull()) m_setBitWhite[side == SIDE_BACK ? 1 : 0] = img.info().lBps == 1;
}

tagRTN CSpecialFilter::execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    // Has to come before the chain: once the chain has binarised a page, its bit depth no longer
    // tells which polarity it came in with.
    notePolarity(img, side);
    return CSpecialFilterBase::execNormalFilter(img, side, state);
}

std::uint8_t CSpecialFilter::fedTurned(const tagDETECT4POINTSCOMMON& /*corners*/, tagSIDE side) {
    const Brenik::tagFILTERDUPLEXINFO& request = requestCopy();
    const tagFEEDINGDIRECTIONINFO* fd =
        side == SIDE_BACK ? request.specialBack.pFeedingDirectionInfo : request.specialFront.pFeedingDirectionInfo;
    return fd != nullptr && fd->ulDirection == 180 ? 1 : 0;
}

std::uint8_t CSpecialFilter::carrierSheet(const tagDETECT4POINTSCOMMON& backCorners) {
    // The flag is read only when the record's own size reaches past offset 200: a size of 200
    // answers 0, a size of 208 reads the byte.
    const auto& b = static_cast<const tagDETECT4POINTSINFO&>(backCorners);
    return b.ulSize > 200 ? b.bCarrierSheetMode : 0;
}

tagRTN CSpecialFilter::NormalFilterSimplex(CImg& img, tagFILTERSIMPLEXINFO* info, bool front) {
    const tagRTN r = setInfo(img, info);
    if (r != RTN_OK) return r;
    return execNormalFilter(img, front ? SIDE_FRONT : SIDE_BACK, IMAGESTATE_WHOLE);
}

tagRTN CSpecialFilter::NormalFilterFolio(CImg& img, tagFILTERDUPLEXINFO* info) {
    const tagRTN r = setInfo(img, info);
    if (r != RTN_OK) return r;
    // The folio chain does not pass through execNormalFilter above, so the polarity is noted here,
    // under the front, whose patch record the folio uses.
    notePolarity(img, SIDE_FRONT);
    return execNormalFolioFilter(img, IMAGESTATE_WHOLE);
}

}  // namespace Kez::Morvi::Pavik
