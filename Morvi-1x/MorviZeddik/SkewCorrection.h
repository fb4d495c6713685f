// The deskew stage: cuts a slanted page out of the scanned image along its
// four corners, straightens it and replaces the image by the result, whose
// size is the paper size of the corners or a fixed size. The area the page
// does not cover is painted with the fill colour or, when the model hands
// over its shading stage, with the platen colour. The corners of the page
// in the result are written back into the stage's record. Whole pages only.
#pragma once

#include "Kez/KezTypes.h"
#include "KezIp/IpInfo.h"
#include "MorviZeddik/IPBase.h"

struct tagBINFUNCINFO;

namespace Kez::Morvi {

class CSkewCorrection : public CIPBase {
public:
    CSkewCorrection();

    const char* getName() const override { return "SkewCorrection"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& /*band*/) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg& /*band*/) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg& /*band*/) override { return RTN_NOSPT; }
    // The record is a tagSKEWCORRECTIONINFO (120 bytes, no size field).
    tagRTN setInfo(CImg& img, void* info) override;

    // The record as it stands (with the written-back corners after IP).
    const tagSKEWCORRECTIONINFO& info() const { return m_info; }

    // Steps of IP.
    // Corners and slant of the stage's record into a tagROTATEINFO.
    void SetRectAndSlant(void* rotateinfo, const CImg& img) const;
    // A plain-slice binarisation record at byBinLevel limited to 1..254;
    // answers that level.
    int SetSkewCorrectionByContentsInfo(void* binfuncinfo) const;
    // Paper size of the rotation record's corners; false when it fails.
    static bool GetPaperSize(void* rotateinfo, Kez::tagSIZE& size);
    // Paints everything outside the paper rectangle of `paper`.
    void SetBackgroundColor(void* rotateinfo, CImg& img, Kez::tagSIZE paper) const;
    // Straightens img into out along a prepared record and writes the new
    // corners back; RTN_PAR when the rotation fails (img unchanged).
    tagRTN RotateMain(CImg& img, CImg& out, void* rotateinfo);

private:
    // Paints outside `rect` through the model's hook or with the fill colour.
    void Paint(CImg& img, Kez::tagRECT rect) const;

    tagSKEWCORRECTIONINFO m_info;
};

}  // namespace Kez::Morvi
