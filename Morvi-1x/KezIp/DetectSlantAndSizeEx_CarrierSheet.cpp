// The carrier-sheet path of the type-13 detector: a first pass over the
// whole duplex page, the black-band test that recognises a described
// carrier, the cut of both sides to the carrier, the second pass over the
// cut images and the mapping of its result back into the input images.
//
// The first pass's detector is kept until the second pass has succeeded,
// so a second pass that cannot be prepared or fails leaves the result
// command delivering the first pass's result.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezResult.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/DetectSlantAndSizeEx_OneRadiateEx.h"
#include "KezIp/FourPoint.h"
#include "KezIp/OneRadiateExGeometry.h"
#include "KezIp/OneRadiateExImage.h"
#include "KezIp/RotateImage.h"

namespace {

using OneRadiateEx = CDetectSlantAndSize_OneRadiateEx;
using D2 = CDetectSizeWithDuplex2;
using SizeDetector3::clampLong;
using SizeDetector3::Wide;
namespace Kit = OneRadiateExKit;

constexpr int kParam = Kez::GEOERR_PARAM;
constexpr int kNoMem = Kez::GEOERR_NOMEM;
constexpr int kBadRecord = static_cast<int>(Kez::IPERR_PARAM);
constexpr int kFail = -1;
constexpr long kMicronsPerInch = 25400;
// ORed into the caller's flags only for mapping the second pass back, so the rectangle is worked
// out even when the record did not ask for it; the record's own dwFlags stay as they are.
constexpr std::uint32_t kRectBits = SLANTSIZE_FLAG_RECT | SLANTSIZE_FLAG_CORNERS | SLANTSIZE_FLAG_SLANT;

enum { kTop = 0, kLeft = 1, kRight = 2, kBottom = 3 };

// A carrier descriptor too short to say what it is ends the list.
constexpr std::uint32_t kCarrierMin = 8;

CImg::tagIMGSET setOf(const tagKEZIMAGEINFO* d) {
    CImg::tagIMGSET set{};
    Kit::Convert_KEZIMAGEINFOtoIMGSET(d, set);
    return set;
}

// Owns the images the second pass works on.
struct OwnedImage {
    tagKEZIMAGEINFO info{};
    OwnedImage() { info.ulSize = Kez::kImageInfoSize; }
    ~OwnedImage() { Kit::release_image(&info); }
    // The destructor releases the buffer behind info, so a copy would release the same buffer a
    // second time.
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
};

// Both Result2RotInfo functions start from this zeroed record, so nothing from an earlier page
// survives in m_RotInfo.
tagROTATEINFO rotationRecord() {
    tagROTATEINFO rot{};
    rot.ulSize = sizeof rot;
    rot.bLastBand = 1;  // the whole page in one call
    return rot;
}

}  // namespace

// Moves a cut record to another resolution, each axis by its own ratio. With x going from 600 to
// 300 and y kept at 300, a corner (1200, 900) becomes (600, 900) and a slant (2400, 20) becomes
// (1200, 20).
void rot_info_rescon(tagROTATEINFO& rot, long newX, long oldX, long newY, long oldY) {
    // A zero old resolution would be a division by zero; the record is then left untouched.
    if (oldX == 0 || oldY == 0) return;
    for (Kez::tagPOINT* p : {&rot.ptTopLeft, &rot.ptBottomLeft, &rot.ptTopRight, &rot.ptBottomRight, &rot.ptSlant}) {
        p->x = clampLong(Wide{p->x} * newX / oldX);
        p->y = clampLong(Wide{p->y} * newY / oldY);
    }
    rot.nSrcWidth = static_cast<std::int32_t>(Wide{rot.nSrcWidth} * newX / oldX);
    // Truncation can shrink a very short slant to (0, 0), which has no direction; (1, 0) stands
    // for an upright page instead. A slant (1, 0) halved in x ends up here.
    if (rot.ptSlant.x == 0 && rot.ptSlant.y == 0) rot.ptSlant = {1, 0};
}

// Maps the rectangle found in a cut image back to the input page: the corners are turned by the
// cut's slant, the box is taken from them and the local rectangle, moved to the cut's top-left and
// scaled last. The move must precede the scaling because ptTopLeft is held at the reduced
// resolution.
void calc_rect_core_for_carrier_sheet(const tagDETECTSLANTSIZEEXRESULT& local, const tagROTATEINFO& rot, long xnum,
                                      long xden, long ynum, long yden, tagDETECTSLANTSIZEEXRESULT& out) {
    Kez::tagPOINT c[4] = {local.leftTop, local.leftBottom, local.rightTop, local.rightBottom};
    Kit::RotateFourPoint(c[0], c[1], c[2], c[3], rot.ptSlant);
    // rectXY keeps a position in its cx and cy, so right and bottom are position plus size, and
    // the size written at the end is again a plain difference.
    const Kez::tagRECT rect{local.rectXY.cx, local.rectXY.cy, clampLong(Wide{local.rectXY.cx} + local.rectSize.cx),
                            clampLong(Wide{local.rectXY.cy} + local.rectSize.cy)};
    Kez::tagRECT box = Kit::compare_rect_and_four_point(rect, rot.ptSlant, c);
    box.left = clampLong(Wide{box.left} + rot.ptTopLeft.x);
    box.right = clampLong(Wide{box.right} + rot.ptTopLeft.x);
    box.top = clampLong(Wide{box.top} + rot.ptTopLeft.y);
    box.bottom = clampLong(Wide{box.bottom} + rot.ptTopLeft.y);
    // One axis is scaled per call, the other passing through as 1/1, so a denominator that is not
    // positive leaves only its own axis unscaled.
    if (xden > 0) Kit::rescon_rect(&box, xnum, xden, 1, 1);
    if (yden > 0) Kit::rescon_rect(&box, 1, 1, ynum, yden);
    out.rectXY = {box.left, box.top};
    out.rectSize = {box.right - box.left, box.bottom - box.top};
}

// Cuts along the tilted first-pass outline. Only a positive offset moves the corners down, so a
// caller can hand the two sides opposite signs and have just the lagging one shifted;
// ResultProc_CarrierSheet takes the same number of lines off again.
void CDetectSlantAndSize_OneRadiateEx::Result2RotInfo_Deskew(const tagDETECTSLANTSIZEEXRESULT& first,
                                                              tagROTATEINFO& rot, long offset) {
    rot = rotationRecord();
    rot.ptTopLeft = first.leftTop;
    rot.ptBottomLeft = first.leftBottom;
    rot.ptTopRight = first.rightTop;
    rot.ptBottomRight = first.rightBottom;
    rot.ptSlant = first.slantVector;
    if (offset > 0)
        for (Kez::tagPOINT* p : {&rot.ptTopLeft, &rot.ptBottomLeft, &rot.ptTopRight, &rot.ptBottomRight})
            p->y = clampLong(Wide{p->y} + offset);
}

// Cuts the upright first-pass rectangle without turning it. The slant (w, 0) runs along the top
// edge, and its zero y makes MapCarrierSide skip the turning of the slant. No duplex offset is
// applied here, so none is removed from the result either.
void CDetectSlantAndSize_OneRadiateEx::Result2RotInfo_CutOut(const tagDETECTSLANTSIZEEXRESULT& first,
                                                              tagROTATEINFO& rot) {
    rot = rotationRecord();
    const long x = first.rectXY.cx, y = first.rectXY.cy, w = first.rectSize.cx, h = first.rectSize.cy;
    rot.ptTopLeft = {x, y};
    rot.ptBottomLeft = {x, clampLong(Wide{y} + h)};
    rot.ptTopRight = {clampLong(Wide{x} + w), y};
    rot.ptBottomRight = {clampLong(Wide{x} + w), clampLong(Wide{y} + h)};
    rot.ptSlant = {w, 0};
}

// Adjusts the cut in place. With fit, the bottom corners are rebuilt from the top ones and the
// sheet length; in both cases the four corners are then trimmed by the sheet's margins. It works
// in the pixels of the given image, so rot must already be at that image's resolution.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_FilterRotInfoCorrect(const tagKEZIMAGEINFO& image,
                                                                                  tagROTATEINFO& rot,
                                                                                  const CARRIER& sheet, bool fit) {
    const long xres = image.lXResolution, yres = image.lYResolution;
    const Kez::tagPOINT& tl = rot.ptTopLeft;
    const Kez::tagPOINT& tr = rot.ptTopRight;
    long sx = rot.ptSlant.x, sy = rot.ptSlant.y;
    if (fit) {
        long L = sheet.SheetSize.cy;
        if (L == 0) L = static_cast<long>((Wide{image.lHeight} - tl.y) * kMicronsPerInch / yres);
        if (Wide{yres} * L / kMicronsPerInch < (Wide{tl.y} + tr.y) / 2) return kParam;
        // Top corners in the same column leave no width to cut.
        if (tl.x == tr.x) return kParam;
        const Kez::tagPOINT along = Kit::BuildSlant({sx, sy}, xres, yres, L);
        sx = along.x, sy = along.y;
        // A slant with x below y already runs down the page's side; otherwise it runs along the
        // top and is given a quarter turn. (3000, 30) becomes (-30, 3000), so a page whose top
        // falls to the right has its bottom corners further left.
        const Kez::tagPOINT down = sx < sy ? Kez::tagPOINT{sx, sy} : Kez::tagPOINT{-sy, sx};
        rot.ptBottomLeft = {clampLong(Wide{tl.x} + down.x), clampLong(Wide{tl.y} + down.y)};
        rot.ptBottomRight = {clampLong(Wide{tr.x} + down.x), clampLong(Wide{tr.y} + down.y)};
    }
    // Margins are in microns: entries 0 and 3 are vertical and use the y resolution, 1 and 2 are
    // horizontal and use the x resolution. 5080 microns at 300 dpi are 60 pixels.
    const long margins[4] = {
        static_cast<long>(Wide{sheet.SheetMargin[0]} * yres / kMicronsPerInch),
        static_cast<long>(Wide{sheet.SheetMargin[1]} * xres / kMicronsPerInch),
        static_cast<long>(Wide{sheet.SheetMargin[2]} * xres / kMicronsPerInch),
        static_cast<long>(Wide{sheet.SheetMargin[3]} * yres / kMicronsPerInch),
    };
    const bool steep = sx < sy;
    // Cyclic order as the trimming expects it for this slant.
    Kez::tagPOINT c[4];
    // Both orders go round the page in the same sense, but the start differs so that the edge from
    // c[0] to c[1] follows the slant: down the left side for a steep one, along the bottom
    // otherwise.
    if (steep) {
        c[0] = rot.ptTopLeft, c[1] = rot.ptBottomLeft, c[2] = rot.ptBottomRight, c[3] = rot.ptTopRight;
    } else {
        c[0] = rot.ptBottomLeft, c[1] = rot.ptBottomRight, c[2] = rot.ptTopRight, c[3] = rot.ptTopLeft;
    }
    TrimFourPoint(c, margins, {sx, sy});
    // The corners are unpacked in the order they were packed; a different order would swap them.
    if (steep) {
        rot.ptTopLeft = c[0], rot.ptBottomLeft = c[1], rot.ptBottomRight = c[2], rot.ptTopRight = c[3];
    } else {
        rot.ptBottomLeft = c[0], rot.ptBottomRight = c[1], rot.ptTopRight = c[2], rot.ptTopLeft = c[3];
    }
    return 0;
}

// Makes one cut image: colour is reduced to gray, unequal resolutions are brought down to the
// lower one, the cut is corrected for the sheet, and the page is rotated into a newly allocated
// out. rot is changed on the way and keeps the geometry of the reduced image, which MapCarrierSide
// relies on to undo the cut.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_FilterCore(const tagKEZIMAGEINFO* image,
                                                                        tagKEZIMAGEINFO* out, tagROTATEINFO* rot,
                                                                        const CARRIER* sheet, bool fit) {
    if (image == nullptr || out == nullptr || rot == nullptr || sheet == nullptr) return kParam;
    if (!Kez::descriptorHoldsRows(image) || image->lBps != 8) return kFail;
    // work may point into either of these, so they have to live until the rotation at the end has
    // read them.
    OwnedImage gray, reduced;
    const tagKEZIMAGEINFO* work = image;
    if (image->lSpp > 1) {
        if (Kit::to_gray_image(&gray.info, image) != 0) return kFail;
        work = &gray.info;
    }
    const long xres = work->lXResolution, yres = work->lYResolution;
    // Only the finer axis is resampled. An image of 600 by 300 dpi goes to 300 by 300, and the cut
    // record follows with the resolutions the reduced image really carries.
    if (xres != yres) {
        const int rc = xres > yres ? Kit::to_rescn_x_bitmap(work, &reduced.info, yres, xres, 0, work->lWidth)
                                   : Kit::to_rescn_y_bitmap(work, &reduced.info, xres, yres, 0, work->lHeight);
        if (rc != 0) return rc;
        rot_info_rescon(*rot, reduced.info.lXResolution, xres, reduced.info.lYResolution, yres);
        work = &reduced.info;
    }
    // Taken from the image that will be rotated, replacing the width rot_info_rescon scaled by
    // truncation, which need not match the resampled one.
    rot->nSrcWidth = static_cast<std::int32_t>(work->lWidth);
    rot->nBitCount = static_cast<std::int32_t>(work->lSpp * work->lBps);
    rot->lBackground = 2;
    rot->dwBackgroundColor = 0xFFFFFF;
    if (int rc = PageProc_CarrierSheet_FilterRotInfoCorrect(*work, *rot, *sheet, fit); rc != 0) return rc;
    // Whatever out still holds is released before its description is overwritten, or that buffer
    // would be lost.
    Kit::release_image(out);
    Kit::copy_image_info(out, work);
    if (int rc = GetRotateImagePaperSize(rot); rc != 0) return rc;
    const long bpp = work->lSpp * work->lBps;
    // The size comes from the corners, so a degenerate outline can give an empty page; it is
    // refused before anything is allocated.
    if (rot->nDstWidth <= 0 || rot->nDstHeight <= 0 || (bpp != 1 && bpp != 8 && bpp != 24)) return kFail;
    out->lWidth = rot->nDstWidth;
    out->lHeight = rot->nDstHeight;
    // A line length carried over from the source would fit the source's width, not the new one.
    out->lSync = 0;
    if (Kit::alloc_image(out, 0) != 0) return kFail;
    return RotateImagePage(const_cast<tagKEZIMAGEINFO*>(work), out, rot);
}

// Chooses the geometry for one side and cuts it: the tilted outline with the duplex offset when
// deskewing is asked for, otherwise the upright rectangle, where the offset is ignored.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_Filter(const tagKEZIMAGEINFO* image,
                                                                    tagKEZIMAGEINFO* out,
                                                                    const tagDETECTSLANTSIZEEXRESULT* first,
                                                                    tagROTATEINFO* rot, const CARRIER* sheet,
                                                                    std::uint32_t processFlag, long offset) {
    if (first == nullptr || rot == nullptr) return kParam;
    if (processFlag & SLANTSIZE_PROC_CS_DESKEW)
        Result2RotInfo_Deskew(*first, *rot, offset);
    else
        Result2RotInfo_CutOut(*first, *rot);
    return PageProc_CarrierSheet_FilterCore(image, out, rot, sheet, (processFlag & SLANTSIZE_PROC_CS_FIT_LENGTH) != 0);
}

// The carrier path needs both sides of the whole page at once, so the three band commands are
// refused and the work goes through PageProc_CarrierSheet.
int CDetectSlantAndSize_OneRadiateEx::FirstProc_CarrierSheet(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) {
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::MidProc_CarrierSheet(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) {
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::LastProc_CarrierSheet(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) {
    return kParam;
}

int CDetectSlantAndSize_OneRadiateEx::WriteDebugBitmap_Count(const tagKEZIMAGEINFO*) { return kFail; }

int CDetectSlantAndSize_OneRadiateEx::WriteDebugCarrierSheetInputImage(const tagKEZIMAGEINFO*,
                                                                        const tagKEZIMAGEINFO*) {
    return kFail;
}

void CDetectSlantAndSize_OneRadiateEx::write_debug_bitmap(const char*, const tagKEZIMAGEINFO*) {}

// Starts the carrier path with a new duplex detector. It requires a duplex scan without black
// backing and a caller asking for both corners and slant, since the band test and the deskewing
// cut follow the first-pass outline. A refusal also drops the detector that was there.
int CDetectSlantAndSize_OneRadiateEx::InitProc_CarrierSheet(tagKEZIMAGEINFO* image, const Records& r,
                                                             std::uint32_t flags) {
    constexpr std::uint32_t kNeeded = SLANTSIZE_FLAG_CORNERS | SLANTSIZE_FLAG_SLANT;
    if (!m_bDuplex || m_bBlackBack || (flags & kNeeded) != kNeeded || !r.scan.DuplexScan) {
        ReleaseDetectSizeClass();
        return kParam;
    }
    m_bCarrierSecond = 0;
    ReleaseDetectSizeClass();
    // Set after the release, so this path does not depend on what the release leaves in the flag.
    m_bDuplex = 1;
    m_pDuplex.reset(new (std::nothrow) D2);
    if (!m_pDuplex) return kNoMem;
    return InitializeCore_CarrierSheet(*m_pDuplex, image, r, false);
}

// Sets up the detector for either pass. The settings record is optional: size 0 keeps the
// defaults, a size from 1 to 127 is refused, and a negative threshold keeps its default while zero
// counts as a real value.
int CDetectSlantAndSize_OneRadiateEx::InitializeCore_CarrierSheet(CDetectSizeWithDuplex2& detector,
                                                                  const tagKEZIMAGEINFO* front, const Records& r,
                                                                  bool secondPass) {
    D2::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = o.sensorPos[1] = {-1, -1};  // no sensor check
    // The second pass works on sides already cut along their own outlines, so it is given no
    // offset between them.
    o.lDuplexOffset = secondPass ? 0 : r.scanner.duplex_offset;
    o.lMedianMicrons = secondPass ? 5000 : 0;
    const bool leading = r.scan.shadowID == 1;
    // The two thresholds change places with the side of the shadow; the same condition is handed
    // to Initialize below, so the two have to stay in step.
    o.iEdgeTh0 = leading ? 50 : 10;
    o.iEdgeTh1 = leading ? 10 : 50;
    o.lEdgeTh[0] = o.lEdgeTh[1] = 40;
    o.lBrTh[0] = o.lBrTh[1] = 100;
    SetMargins(r, true);
    if (r.settingSize != 0) {
        if (r.settingSize < 128) return kBadRecord;
        // The carrier's own pairs for the second pass (zero-filled as -1
        // when the record is too short to hold them).
        if (secondPass) {
            for (int i = 0; i < 2; ++i) {
                if (r.setting.duplex_cs_edge_th[i] >= 0) o.lEdgeTh[i] = r.setting.duplex_cs_edge_th[i];
                if (r.setting.duplex_cs_br_th[i] >= 0) o.lBrTh[i] = r.setting.duplex_cs_br_th[i];
            }
        } else {
            for (int i = 0; i < 2; ++i) {
                if (r.setting.duplex_edge_th[i] >= 0) o.lEdgeTh[i] = r.setting.duplex_edge_th[i];
                if (r.setting.duplex_br_th[i] >= 0) o.lBrTh[i] = r.setting.duplex_br_th[i];
            }
        }
        o.bIsBaseBack[0] = r.setting.bIsBaseBack[0];
        o.bIsBaseBack[1] = r.setting.bIsBaseBack[1];
        const std::uint32_t p = r.setting.dwProcessFlag;
        o.bReverseF = p & SLANTSIZE_PROC_PAGE_ONLY ? 1 : 0;
        // The MODE1 filter belongs to the first pass only. With both mode flags set the first pass
        // gets 3 and the second 2.
        if (secondPass)
            o.dwFilterFlags = p & SLANTSIZE_PROC_DUPLEX_MODE2 ? 2 : 0;
        else
            o.dwFilterFlags = (p & SLANTSIZE_PROC_DUPLEX_MODE1 ? 1u : 0u) | (p & SLANTSIZE_PROC_DUPLEX_MODE2 ? 2u : 0u);
    }
    // One geometry describes both sides, which is why SecondPrepare trims the two cut images to a
    // common size first.
    const CImg::tagIMGSET set = setOf(front);
    const int rc = detector.Initialize(set, set, o, leading);
    // A second pass that fails to initialise leaves the first pass's resolutions in place, so
    // SecondPage can return at once without restoring them.
    if (rc == 0 || !secondPass) {
        m_lDetXRes = set.xdpi;
        m_lDetYRes = set.ydpi;
    }
    return rc;
}

// Looks for the carrier's dark band below the top edge of one side. Every column between the
// outline's sides is read over the band's height, and found is set when the dark pixels of the
// mostly dark columns exceed the sheet's share of the whole band area. An unreadable image is
// kParam; an unsupported format or an empty range is 0 with found false.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_DetectBlackBelt(
    const tagKEZIMAGEINFO* image, Kez::tagPOINT leftTop, Kez::tagPOINT rightTop, Kez::tagPOINT slant,
    const CARRIER& sheet, bool front, long duplexOffset, bool& found) {
    found = false;
    if (image == nullptr || image->lpImage == nullptr || !Kez::descriptorHoldsRows(image)) return kParam;
    if (image->lBps != 8 || image->lSpp < 1 || image->lSpp > 3 || image->lXResolution < 1 || image->lYResolution < 1)
        return 0;
    const long width = image->lWidth, height = image->lHeight, spp = image->lSpp;
    // About a millimetre in pixels, rounded down: 300 * 1000 / 25400 gives 11.
    const long mm = image->lXResolution * 1000 / kMicronsPerInch;
    // The band is looked for between the outline's sides, a millimetre in;
    // columns left of the image are not read.
    const Wide from = std::max<Wide>(0, Wide{leftTop.x} + mm);
    const Wide to = std::min<Wide>(Wide{rightTop.x} - mm, width);
    if (to <= from) return 0;
    const long C = static_cast<long>(to - from);
    // Both lengths are measured in microns from the top edge, so the band is what lies between
    // them. With 10160 and 2540 at 300 dpi it starts 30 lines down and is 120 - 30 = 90 lines
    // high; it is at least one line.
    const Wide yA = Wide{sheet.len_belt} * image->lYResolution / kMicronsPerInch;
    const Wide yB = Wide{sheet.len_ignore} * image->lYResolution / kMicronsPerInch;
    const Wide H = yA > yB ? yA - yB : 1;
    // Only the lagging side is read lower: an offset of 12 moves the back down 12 lines and leaves
    // the front, an offset of -12 does the opposite.
    const Wide shift = front ? (duplexOffset < 0 ? -Wide{duplexOffset} : 0) : (duplexOffset >= 0 ? duplexOffset : 0);
    Wide y = Wide{leftTop.y} + yB + shift;
    // The band follows the top edge's slope: 16.16 fixed-point drift.
    const std::uint64_t ax = static_cast<std::uint64_t>(slant.x < 0 ? -Wide{slant.x} : Wide{slant.x});
    const std::uint64_t ay = static_cast<std::uint64_t>(slant.y < 0 ? -Wide{slant.y} : Wide{slant.y});
    // A slant along the top, such as (3000, 30), makes the band sink to the right. A steep one,
    // such as (30, 3000), runs down the side, so its top edge rises to the right and the sign is
    // negative.
    const int sign = slant.y == 0 || slant.y <= slant.x ? 1 : -1;
    // Lines of drift per column, times 65536. For (3000, 30) this is 30 * 65536 / 3000 = 655,
    // about one line in every hundred columns.
    const std::uint32_t step =
        slant.y == 0 ? 0u : static_cast<std::uint32_t>((std::min(ax, ay) << 16) / std::max<std::uint64_t>(1, std::max(ax, ay)));
    // The scan starts about a millimetre inside the corner, so the drift over those columns is put
    // in beforehand.
    std::uint32_t acc = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mm) * step);
    auto drift = [&] {
        // Whole lines move y and the fraction stays, so no drift is lost. With step 655 and an
        // empty start, the 101st column brings 66155: y moves by one line and 619 remains.
        if (acc > 0x10000) {
            y += sign * static_cast<std::int16_t>(acc >> 16);
            acc &= 0xFFFF;
        }
    };
    drift();
    // One threshold byte per sample, the first sample in the lowest byte; entry 0 is for the front
    // and 1 for the back.
    const std::uint32_t th = sheet.th_br[front ? 0 : 1];
    // In line order each sample has its own row of lSync bytes, so one image line spans spp rows;
    // otherwise the samples of a pixel lie side by side. The three steps let the loop below read
    // both layouts.
    const bool planes = image->dwRGBOrder == Kez::LINE_ORDER;
    const long lineStep = planes ? image->lSync * spp : image->lSync;
    const long sampleStep = planes ? image->lSync : 1;
    const long pixelStep = planes ? 1 : spp;
    const auto* pixels = static_cast<const unsigned char*>(image->lpImage);
    Wide sum = 0;
    for (long x = static_cast<long>(from); x < static_cast<long>(to); ++x) {
        // Rows outside the image are not read. They still count in H at the end, so a band partly
        // off the page finds it harder to pass.
        const Wide first = y < 1 ? 0 : y;
        const Wide last = std::min<Wide>(y + H, height);
        long rows = 0, dark = 0;
        for (Wide line = first; line < last; ++line) {
            const unsigned char* p = pixels + static_cast<long>(line) * lineStep + x * pixelStep;
            bool isDark = true;
            // A pixel is dark only if every sample is below its own byte: with 0x40 a sample of
            // 0x3F passes and 0x40 does not.
            for (long k = 0; k < spp && isDark; ++k) isDark = p[k * sampleStep] < ((th >> (8 * k)) & 0xFF);
            ++rows;
            dark += isDark ? 1 : 0;
        }
        // Columns that are not more than three quarters dark add nothing, so scattered print does
        // not build up to a band. Of 90 rows at least 68 must be dark; a column with no rows adds
        // nothing.
        if (dark > 3 * rows / 4) sum += dark;
        acc += step;
        drift();
    }
    // dwTh_black is a fraction of 65536. For 90 lines by 2000 columns a value of 32768 asks for
    // more than 90000 dark pixels.
    found = sum * 65536 > Wide{sheet.dwTh_black} * H * C;
    return 0;
}

// Walks the caller's list of carrier descriptors and returns the first that fits, or null. The
// returned pointer leads into the caller's list; copy holds the same descriptor at full length and
// is the one to read from. It needs the first pass's kept results.
const OneRadiateEx::CARRIER* CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_Detect(
    tagKEZIMAGEINFO* image, const tagDETECTSLANTSIZEEXBASIC* record, const Records& r, CARRIER& copy) {
    const auto* entry = static_cast<const unsigned char*>(r.setting.pCSInfo);
    if (entry == nullptr || r.setting.csinfo_count <= 0) return nullptr;
    if (!m_bFirstKept) return nullptr;
    const tagDETECTSLANTSIZEEXRESULT& front = m_firstFront;
    const tagDETECTSLANTSIZEEXRESULT& back = m_firstBack;
    const long offset = r.scanner.duplex_offset;
    for (std::int64_t i = 0; i < r.setting.csinfo_count; ++i) {
        std::uint32_t size = 0;
        std::memcpy(&size, entry, sizeof size);
        if (size < kCarrierMin) return nullptr;
        // Clearing first makes the fields beyond a short descriptor read as zero; a longer one is
        // cut to the known part.
        copy = CARRIER{};
        std::memcpy(&copy, entry, std::min<std::size_t>(size, sizeof copy));
        const std::uint32_t tag = copy.dwTag;
        bool test = false;
        // A descriptor with tag 0 is accepted without any test, so entries after it are not
        // reached.
        if (tag == 0) return reinterpret_cast<const CARRIER*>(entry);
        // The low two bits choose the test: 3 asks for the sheet's length and the band, 1 for the
        // band alone, and other values pass the entry over.
        if ((tag & 3) == 3) {
            // The page must be as long as the sheet, measured along its side.
            const double sx = static_cast<double>(front.slantVector.x);
            const double sy = static_cast<double>(front.slantVector.y);
            const double yres = static_cast<double>(m_ImageInfo[0].lYResolution);
            // The larger slant component over the vector's length is the cosine of the tilt. A
            // length of 3300 lines at 300 dpi is 279400 microns, and a slant of (3000, 30) brings
            // it to about 279386.
            const double length = static_cast<double>(r.scan.paperSize.cy) * kMicronsPerInch / yres *
                                  std::max(sx, sy) / std::sqrt(sx * sx + sy * sy);
            // The length may differ by 5 mm either way. A zero slant makes the length not a
            // number, the comparison is then false and the entry is passed over.
            test = std::fabs(length - static_cast<double>(copy.SheetSize.cy)) <= 5000;
        } else if ((tag & 3) == 1) {
            test = true;
        }
        if (test) {
            bool onFront = false, onBack = false;
            // The band must show on both sides, each searched along its own outline; the back is
            // not read once the front has failed.
            if (PageProc_CarrierSheet_DetectBlackBelt(image, front.leftTop, front.rightTop, front.slantVector, copy,
                                                      true, offset, onFront) == 0 &&
                onFront &&
                PageProc_CarrierSheet_DetectBlackBelt(r.scan.pImg, back.leftTop, back.rightTop, back.slantVector,
                                                      copy, false, offset, onBack) == 0 &&
                onBack)
                return reinterpret_cast<const CARRIER*>(entry);
        }
        // Steps by the size the entry states, not by the size of CARRIER, so descriptors of
        // different lengths can follow one another.
        entry += size;
    }
    return nullptr;
}

// Fills front and back with the cut images for the second pass. The caller owns both and releases
// them, also when this fails after the first cut.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_SecondPrepare(
    tagKEZIMAGEINFO* image, const tagDETECTSLANTSIZEEXBASIC* record, const Records& r, const CARRIER& sheet,
    tagKEZIMAGEINFO& front, tagKEZIMAGEINFO& back) {
    const std::uint32_t p = r.setting.dwProcessFlag;
    const long offset = r.scanner.duplex_offset;
    // Each side is cut along its own first-pass outline: the back image is
    // the front's mirror, so the front's corners would cut a tilted folder
    // askew on the back.
    if (!m_bFirstKept) return kParam;
    // The two sides get opposite signs because the deskewing cut uses only a positive offset: with
    // 12 the back moves down 12 lines and the front stays, with -12 the front moves.
    if (int rc = PageProc_CarrierSheet_Filter(image, &front, &m_firstFront, &m_RotInfo[0], &sheet, p, -offset); rc != 0)
        return rc;
    if (int rc = PageProc_CarrierSheet_Filter(r.scan.pImg, &back, &m_firstBack, &m_RotInfo[1], &sheet, p, offset);
        rc != 0)
        return rc;
    // The leading edge of the side whose shadow lies at its top is blanked
    // so that the carrier's own edge does not count as the page's.
    Kit::FillImageUpside(r.scan.shadowID == 1 ? &back : &front, 10000, 255, true);
    // Both sides the same size, with lines of the same length.
    const long w = std::min(front.lWidth, back.lWidth), h = std::min(front.lHeight, back.lHeight);
    for (tagKEZIMAGEINFO* side : {&front, &back}) {
        // Reducing the height alone needs no copy, as the remaining rows stay where they are. A
        // narrower width does, because the line length has to change with it.
        if (side->lWidth == w) {
            side->lHeight = h;
            continue;
        }
        tagKEZIMAGEINFO cut{};
        cut.ulSize = Kez::kImageInfoSize;
        if (int rc = Kit::cutout_bitmap(side, &cut, 0, 0, w, h); rc != 0) {
            Kit::release_image(&cut);
            return rc;
        }
        // The old buffer goes before the cut's description replaces it; from then on side owns the
        // new one, and the local record must not be released.
        Kit::release_image(side);
        *side = cut;
    }
    return 0;
}

// Runs the whole page in one command. The first pass writes its result to the record before the
// carrier is looked for, so a page without a known carrier is a success with that result already
// delivered.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet(tagKEZIMAGEINFO* image,
                                                             tagDETECTSLANTSIZEEXBASIC* record, const Records& r) {
    if (record == nullptr || !m_pDuplex) return kParam;
    // Cleared at the start, so the result command does not map through the cut of an earlier page.
    m_bCarrierSecond = 0;
    if (int rc = PageProc_CarrierSheet_First(image, record, r); rc != 0) return rc;
    CARRIER sheet{};
    if (PageProc_CarrierSheet_Detect(image, record, r, sheet) == nullptr) return 0;
    return PageProc_CarrierSheet_Second(image, record, r, sheet);
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_First(tagKEZIMAGEINFO* image,
                                                                   tagDETECTSLANTSIZEEXBASIC* record,
                                                                   const Records& r) {
    // The whole page goes in with first, so last is only called to finish and gets empty sets.
    const CImg::tagIMGSET empty{};
    if (!Kez::descriptorHoldsRows(r.scan.pImg) && r.scan.pImg != nullptr) return kBadRecord;
    if (int rc = m_pDuplex->first(setOf(image), setOf(r.scan.pImg)); rc != 0) return rc;
    if (int rc = m_pDuplex->last(empty, empty); rc != 0) return rc;
    return ResultProc_Duplex(record, r);
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_Second(tagKEZIMAGEINFO* image,
                                                                    tagDETECTSLANTSIZEEXBASIC* record,
                                                                    const Records& r, const CARRIER& sheet) {
    OwnedImage front, back;
    // A second pass that cannot be prepared is no error: the first pass's
    // result stands.
    if (PageProc_CarrierSheet_SecondPrepare(image, record, r, sheet, front.info, back.info) != 0) return 0;
    // Unlike a failed preparation, an error of the second pass itself is returned to the caller,
    // although the record still holds the first pass's result.
    return PageProc_CarrierSheet_SecondPage(&front.info, &back.info, record, r);
}

// The new detector is built in the caller's pointer, so m_pDuplex keeps the first pass's one until
// the second pass has run.
int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_SecondInitialize(const tagKEZIMAGEINFO* front,
                                                                              const Records& r,
                                                                              std::unique_ptr<D2>& detector) {
    detector.reset(new (std::nothrow) D2);
    if (!detector) return kNoMem;
    return InitializeCore_CarrierSheet(*detector, front, r, true);
}

int CDetectSlantAndSize_OneRadiateEx::PageProc_CarrierSheet_SecondPage(tagKEZIMAGEINFO* front,
                                                                        tagKEZIMAGEINFO* back,
                                                                        tagDETECTSLANTSIZEEXBASIC* record,
                                                                        const Records& r) {
    // Saved before the second initialisation overwrites them with the cut images' resolutions,
    // which may be lower than the input's.
    const long keptX = m_lDetXRes, keptY = m_lDetYRes;
    std::unique_ptr<D2> second;
    if (int rc = PageProc_CarrierSheet_SecondInitialize(front, r, second); rc != 0) return rc;
    const CImg::tagIMGSET empty{};
    int rc = second->first(setOf(front), setOf(back));
    if (rc == 0) rc = second->last(empty, empty);
    if (rc != 0) {
        m_lDetXRes = keptX;
        m_lDetYRes = keptY;
        return rc;
    }
    // From here the result command maps the second pass's result.
    std::unique_ptr<D2> first = std::move(m_pDuplex);
    // The detector and the flag are switched before the result is fetched, because
    // ResultProc_CarrierSheet looks at the flag to choose the mapping. The first detector is kept
    // aside until that has succeeded.
    m_pDuplex = std::move(second);
    m_bCarrierSecond = 1;
    rc = ResultProc_CarrierSheet(record, r);
    if (rc != 0) {
        // Back to the first pass: its result is still in the record.
        m_pDuplex = std::move(first);
        m_bCarrierSecond = 0;
        m_lDetXRes = keptX;
        m_lDetYRes = keptY;
    }
    return rc;
}

// Undoes the cut for one side: turn by the cut's slant, move to its top-left, then stretch the
// axis that was reduced. Everything up to the stretch is at the lower of the two resolutions.
void CDetectSlantAndSize_OneRadiateEx::MapCarrierSide(int side, const tagDETECTSLANTSIZEEXRESULT& local,
                                                      std::uint32_t flags, tagDETECTSLANTSIZEEXRESULT& out) const {
    const tagROTATEINFO& rot = m_RotInfo[side];
    const long X = m_ImageInfo[side].lXResolution, Y = m_ImageInfo[side].lYResolution;
    const long m = std::min(X, Y);
    // Reverses the reduction of the finer axis: on an input of 600 by 300 dpi x is doubled and y
    // stays; equal resolutions change nothing.
    auto scale = [&](Kez::tagPOINT& p) {
        if (Y < X && Y != 0) p.x = clampLong(Wide{p.x} * X / Y);
        if (X < Y && X != 0) p.y = clampLong(Wide{p.y} * Y / X);
    };
    // Corners: turned by the cut's slant, then moved to its top-left.
    Kez::tagPOINT c[4] = {local.leftTop, local.leftBottom, local.rightTop, local.rightBottom};
    Kit::RotateFourPoint(c[0], c[1], c[2], c[3], rot.ptSlant);
    out.leftTop = c[0], out.leftBottom = c[1], out.rightTop = c[2], out.rightBottom = c[3];
    for (Kez::tagPOINT* p : {&out.leftTop, &out.leftBottom, &out.rightTop, &out.rightBottom}) {
        p->x = clampLong(Wide{p->x} + rot.ptTopLeft.x);
        p->y = clampLong(Wide{p->y} + rot.ptTopLeft.y);
        scale(*p);
    }
    // m is the lower resolution, so one of the ratios X/m and Y/m is 1 and the other restores the
    // reduced axis.
    if (flags & SLANTSIZE_FLAG_RECT) calc_rect_core_for_carrier_sheet(local, rot, X, m, Y, m, out);
    // The slant turned by the cut's slant, as the corners were (adding the
    // two vectors would weigh them by their lengths: a cut-out's (w, 0)
    // would swamp the inner sheet's slant).
    Kez::tagPOINT s = local.slantVector;
    // With either component zero the cut was upright and the local slant already has the page's
    // direction.
    if (rot.ptSlant.x != 0 && rot.ptSlant.y != 0 && (s.x != 0 || s.y != 0)) {
        // Turned without the division, so that no precision is lost.
        const bool steep = rot.ptSlant.y > rot.ptSlant.x;
        // (A, B) is the direction of the cut's top edge: the slant itself when it runs along the
        // top, or (3000, -30) for a steep (30, 3000).
        const Wide A = steep ? rot.ptSlant.y : rot.ptSlant.x, B = steep ? -Wide{rot.ptSlant.x} : rot.ptSlant.y;
        // A rotation left unscaled: a cut of (3000, 30) turns a local (2000, 0) into (6000000,
        // 60000), the cut's own direction. Halving both parts while either is above 2 to the 40th
        // keeps the direction and bounds the size.
        Wide x = A * s.x - B * s.y, y = B * s.x + A * s.y;
        while (SizeDetector3::absWide(x) > (Wide{1} << 40) || SizeDetector3::absWide(y) > (Wide{1} << 40)) x /= 2, y /= 2;
        s = CDetectSlantAndSize_SideEdge::NormaliseSlant({static_cast<long>(x), static_cast<long>(y)});
    }
    // The slant gets the same stretch as the corners, or it would no longer run along them: (3000,
    // 30) on a 600 by 300 dpi page becomes (6000, 30).
    if (X != 0 && Y != 0) {
        if (Y < X)
            s.x = clampLong(Wide{X} * s.x / Y);
        else
            s.y = clampLong(Wide{Y} * s.y / X);
    }
    out.slantVector = s;
}

int CDetectSlantAndSize_OneRadiateEx::ResultProc_CarrierSheet(tagDETECTSLANTSIZEEXBASIC* record, const Records& r) {
    if (!m_bCarrierSecond) return ResultProc_Duplex(record, r);
    const std::uint32_t flags = record->dwFlags | kRectBits;
    tagDETECTSLANTSIZEEXRESULT local[2]{}, mapped[2]{};
    // Both sides are fetched and mapped before anything is written, so an error on either leaves
    // the record as it was. Only negative codes count as errors.
    for (int side = 0; side < 2; ++side) {
        if (int rc = DuplexSide(side == 0, r, local[side]); rc < 0) return rc;
        MapCarrierSide(side, local[side], flags, mapped[side]);
    }
    const long offset = r.scanner.duplex_offset;
    // Takes back the lines Result2RotInfo_Deskew added before the cut; the upright cut added none.
    // The corners are at the input's resolution again, so the offset applies unscaled: -12 moves
    // the front's lines up by 12.
    if ((r.setting.dwProcessFlag & SLANTSIZE_PROC_CS_DESKEW) && offset != 0) {
        // The lagging side's lines come back to the other side's.
        tagDETECTSLANTSIZEEXRESULT& lag = mapped[offset < 0 ? 0 : 1];
        const long d = offset < 0 ? -offset : offset;
        for (Kez::tagPOINT* p : {&lag.leftTop, &lag.leftBottom, &lag.rightTop, &lag.rightBottom})
            p->y = clampLong(Wide{p->y} - d);
        lag.rectXY.cy = clampLong(Wide{lag.rectXY.cy} - d);
    }
    WriteResult(record, mapped[0]);
    tagDETECTSLANTSIZEEXBASIC& back = r.scanInCaller->backResult;
    const std::uint32_t kept = back.dwFlags;
    // The back is written under the flags of the front's record, and the caller's own flags are
    // put back afterwards.
    back.dwFlags = record->dwFlags;
    WriteResult(&back, mapped[1]);
    back.dwFlags = kept;
    return 0;
}
