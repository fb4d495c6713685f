// The deskew stage: cuts a slanted page out of the scanned image along its
// four corners, straightens it and replaces the image by the result, whose
// size is the paper size of the corners or a fixed size. The area the page
// does not cover is painted with the fill colour or, when the model hands
// over its shading stage, with the platen colour. The corners of the page
// in the result are written back into the stage's record. Whole pages only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/PlatenHook.h"

struct tagBINFUNCINFO;

namespace Kez::Morvi {

// The deskew stage's record. It carries no size field and is always 120
// bytes. Its corners run top-left, top-right, bottom-left, bottom-right
// (unlike tagROTATEINFO).
struct tagSKEWCORRECTIONINFO {
    Kez::tagPOINT ptTopLeft;        // source corners in; the corners in the result out
    Kez::tagPOINT ptTopRight;
    Kez::tagPOINT ptBottomLeft;
    Kez::tagPOINT ptBottomRight;
    Kez::tagPOINT ptSlant;          // (sin x 1024, cos x 1024); the outline's slant out
    Kez::tagSIZE szFixed;           // output size when bUseDetectedSize is 0
    std::uint8_t bUseDetectedSize;  // 1: the output takes the paper size of the corners
    std::uint8_t byReserved1[3];
    std::uint32_t dwAlignRight;     // 1: the page lies against the output's right edge
    IPlatenHook* pShading;          // the model's platen hook; paints the background when set
    Kez::tagRGBQUAD rgbFill;        // background when pShading is null
    std::uint8_t bByContents;       // 1: straighten by the slant of the text lines
    std::uint8_t byBinLevel;        // binarisation slice of the text-slant measurement
    std::uint8_t byReserved2[2];
};

inline constexpr std::size_t kSkewCorrectionInfoSize = 120;

static_assert(std::is_standard_layout_v<tagSKEWCORRECTIONINFO> && std::is_trivial_v<tagSKEWCORRECTIONINFO>);
static_assert(sizeof(tagSKEWCORRECTIONINFO) == kSkewCorrectionInfoSize);
static_assert(offsetof(tagSKEWCORRECTIONINFO, ptTopRight) == 16);
static_assert(offsetof(tagSKEWCORRECTIONINFO, ptBottomLeft) == 32);
static_assert(offsetof(tagSKEWCORRECTIONINFO, ptBottomRight) == 48);
static_assert(offsetof(tagSKEWCORRECTIONINFO, ptSlant) == 64);
static_assert(offsetof(tagSKEWCORRECTIONINFO, szFixed) == 80);
static_assert(offsetof(tagSKEWCORRECTIONINFO, bUseDetectedSize) == 96);
static_assert(offsetof(tagSKEWCORRECTIONINFO, dwAlignRight) == 100);
static_assert(offsetof(tagSKEWCORRECTIONINFO, pShading) == 104);
static_assert(offsetof(tagSKEWCORRECTIONINFO, rgbFill) == 112);
static_assert(offsetof(tagSKEWCORRECTIONINFO, bByContents) == 116);
static_assert(offsetof(tagSKEWCORRECTIONINFO, byBinLevel) == 117);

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
