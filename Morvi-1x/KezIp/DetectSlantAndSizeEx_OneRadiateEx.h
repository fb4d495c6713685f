// Detector type 13 of the slant-and-size front end, the one the model
// layers use: it reads the scanner, scan and settings sub-records of the
// request, picks one of four paths at initialisation and drives that path's
// size detector over the bands or the whole page:
//
//   black background  scanner's bIsBackBlack     side-edge detector, front only
//   carrier sheet     scan's bCarrierSheetMode   two-side detector, two passes
//   duplex            scan's DuplexScan          two-side detector
//   simplex           otherwise                  single-side detector
//
// The size detectors answer four corners in cyclic order, a slant and a
// rectangle; this class names the corners (FourPoint.h), trims them and the
// rectangle inward by per-side margins and writes what the record's dwFlags
// ask for. Margins default to 1 mm a side, doubled on the edge that carries
// the scanner's shadow (front top and back bottom for shadowID 1, else
// front bottom and back top); settings that are not negative replace them.
//
// Carrier sheets (whole duplex pages, command 5 only): the first pass finds
// the outline of what was fed; when a described carrier's black band is
// seen on both sides, both images are deskewed or cut out to the carrier,
// a second pass finds the page inside it and its result is mapped back to
// the input images. When the second pass cannot run or fails, the result
// command keeps delivering the first pass's result.
//
// Sub-records are read only as far as their own size covers them: a
// scanner record under 48 bytes, a scan record under 208 bytes or a request
// record under 160 bytes answers 87, a settings record under 128 bytes
// 0x80000003. The side-edge detector's margin is given in micrometres: the
// mean of the positive left and right trimming margins (pixels) at the x
// resolution.
#pragma once

#include <cstdint>
#include <memory>

#include "Kez/KezTypes.h"
#include "KezIp/DetectSideEdge.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSizeWithDuplex2.h"
#include "KezIp/IpInfo.h"
#include "KezIp/KezDetectSlantAndSize.h"

class CDetectSlantAndSize_OneRadiateEx : public CDetectSlantAndSizeBase {
public:
    using SCANNER = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO;
    using SCAN = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO;
    using SETTING = tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO;
    using CARRIER = tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO;

    enum class Path { kNone, kSimplex, kDuplex, kBlackBack, kCarrierSheet };

    CDetectSlantAndSize_OneRadiateEx();
    ~CDetectSlantAndSize_OneRadiateEx() override;

    bool CanBandProcess() override { return true; }
    int InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int FirstProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int MidProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int LastProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int PageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;
    int ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override;

    // Deletes the size detector.
    void ReleaseDetectSizeClass();

    // For tests and debugging.
    Path path() const;
    bool carrierSecondPassRan() const { return m_bCarrierSecond != 0; }
    const long* marginsFront() const { return m_lMarginFront; }
    const long* marginsBack() const { return m_lMarginBack; }
    const tagROTATEINFO& rotInfo(int side) const { return m_RotInfo[side]; }

    // The sub-records of a request, each copied zero-filled as far as its
    // size covers it; false (87) when the request or a required sub-record
    // is missing or too short. settingSize is 0 without settings.
    struct Records {
        SCANNER scanner{};
        SCAN scan{};
        SETTING setting{};
        std::uint32_t settingSize = 0;
        SCAN* scanInCaller = nullptr;  // where the back results go
    };
    static bool ReadRecords(const tagDETECTSLANTSIZEEXBASIC* record, Records& out);

    // Band test of a carrier sheet: whether the described band is dark
    // enough on `image` below the outline's top edge. 87 for a missing
    // image or descriptor; else 0 and `found`.
    static int PageProc_CarrierSheet_DetectBlackBelt(const tagKEZIMAGEINFO* image, Kez::tagPOINT leftTop,
                                                     Kez::tagPOINT rightTop, Kez::tagPOINT slant, const CARRIER& sheet,
                                                     bool front, long duplexOffset, bool& found);

    // The cut of one side to the carrier: the rotation record from the
    // first pass's result (deskew along its corners with dwProcessFlag
    // bit 4, else cut out its rectangle), then the core filter with the
    // fit of bit 3. `out` receives an image of its own (release_image).
    static int PageProc_CarrierSheet_Filter(const tagKEZIMAGEINFO* image, tagKEZIMAGEINFO* out,
                                            const tagDETECTSLANTSIZEEXRESULT* first, tagROTATEINFO* rot,
                                            const CARRIER* sheet, std::uint32_t processFlag, long offset);
    // Gray, equal resolutions (the finer axis reduced), the corners
    // corrected, then the cut. 87 for a missing argument; -1 for an image
    // that cannot be used or made; the reductions' and the rotation's codes.
    static int PageProc_CarrierSheet_FilterCore(const tagKEZIMAGEINFO* image, tagKEZIMAGEINFO* out,
                                                tagROTATEINFO* rot, const CARRIER* sheet, bool fit);
    // With fit the bottom corners are placed the sheet's length below the
    // top ones; then the four corners are trimmed by the sheet's margins.
    // 87 when the length or the top edge cannot hold a sheet.
    static int PageProc_CarrierSheet_FilterRotInfoCorrect(const tagKEZIMAGEINFO& image, tagROTATEINFO& rot,
                                                          const CARRIER& sheet, bool fit);
    // The rotation record of a cut: along the result's corners and slant,
    // the corners' y moved by a positive offset (deskew); or the result's
    // rectangle with the slant (w, 0) (cut-out).
    static void Result2RotInfo_Deskew(const tagDETECTSLANTSIZEEXRESULT& first, tagROTATEINFO& rot, long offset);
    static void Result2RotInfo_CutOut(const tagDETECTSLANTSIZEEXRESULT& first, tagROTATEINFO& rot);

    // The carrier path's bands run as the duplex path's (the dispatcher
    // sends them there): these separate forms answer 87.
    int FirstProc_CarrierSheet(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    int MidProc_CarrierSheet(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    int LastProc_CarrierSheet(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);

    // Debug images of the carrier path: not written by this build (-1, or
    // nothing).
    static int WriteDebugBitmap_Count(const tagKEZIMAGEINFO* image);
    static int WriteDebugCarrierSheetInputImage(const tagKEZIMAGEINFO* front, const tagKEZIMAGEINFO* back);
    static void write_debug_bitmap(const char* name, const tagKEZIMAGEINFO* image);

private:
    int InitProc_Simplex(tagKEZIMAGEINFO* image, const Records& r, std::uint32_t flags);
    int InitProc_Duplex(tagKEZIMAGEINFO* image, const Records& r);
    int InitProc_BlackBack(tagKEZIMAGEINFO* image, const Records& r);
    int InitProc_CarrierSheet(tagKEZIMAGEINFO* image, const Records& r, std::uint32_t flags);
    int InitializeCore_CarrierSheet(CDetectSizeWithDuplex2& detector, const tagKEZIMAGEINFO* front, const Records& r,
                                    bool secondPass);
    void SetMargins(const Records& r, bool doubleShadowEdges);

    // The dispatchers' branches, one member a path.
    int Band(int which, tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    int FirstProc_Simplex(tagKEZIMAGEINFO* image);
    int MidProc_Simplex(tagKEZIMAGEINFO* image);
    int LastProc_Simplex(tagKEZIMAGEINFO* image);
    int FirstProc_Duplex(tagKEZIMAGEINFO* image, const Records& r);
    int MidProc_Duplex(tagKEZIMAGEINFO* image, const Records& r);
    int LastProc_Duplex(tagKEZIMAGEINFO* image, const Records& r);
    int FirstProc_BlackBack(tagKEZIMAGEINFO* image);
    int MidProc_BlackBack(tagKEZIMAGEINFO* image);
    int LastProc_BlackBack(tagKEZIMAGEINFO* image);
    int PageProc_Simplex(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int PageProc_Duplex(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int PageProc_BlackBack(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    int ResultProc_Simplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int ResultProc_Duplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    // One side's named, trimmed result of the two-side detector.
    int DuplexSide(bool front, const Records& r, tagDETECTSLANTSIZEEXRESULT& out);
    int ResultProc_BlackBack(tagDETECTSLANTSIZEEXBASIC* record);
    int ResultProc_CarrierSheet(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int PageProc_CarrierSheet(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    const CARRIER* PageProc_CarrierSheet_Detect(tagKEZIMAGEINFO* image, const tagDETECTSLANTSIZEEXBASIC* record,
                                                const Records& r, CARRIER& copy);
    int PageProc_CarrierSheet_First(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int PageProc_CarrierSheet_Second(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r,
                                     const CARRIER& sheet);
    // The second pass over the prepared images; the first pass's detector
    // is kept until it has succeeded.
    int PageProc_CarrierSheet_SecondPage(tagKEZIMAGEINFO* front, tagKEZIMAGEINFO* back,
                                         tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    // A new two-side detector for the second pass, initialised on `front`.
    int PageProc_CarrierSheet_SecondInitialize(const tagKEZIMAGEINFO* front, const Records& r,
                                               std::unique_ptr<CDetectSizeWithDuplex2>& detector);
    int PageProc_CarrierSheet_SecondPrepare(tagKEZIMAGEINFO* image, const tagDETECTSLANTSIZEEXBASIC* record,
                                            const Records& r, const CARRIER& sheet, tagKEZIMAGEINFO& front,
                                            tagKEZIMAGEINFO& back);
    // One side of the second pass's result in the input image's pixels.
    void MapCarrierSide(int side, const tagDETECTSLANTSIZEEXRESULT& local, std::uint32_t flags,
                        tagDETECTSLANTSIZEEXRESULT& out) const;
    // The duplex detector's result for one side, converted: negative codes
    // of the form 0x8007xxxx give xxxx, other negative codes 8.
    int DuplexSideResult(bool front, const Records& r, CDetectSizeWithDuplex2::tagDETECTSIZEINFO& raw);

    std::int32_t m_bDuplex = 0;
    std::int32_t m_bBlackBack = 0;
    std::int32_t m_bCarrierSheet = 0;
    std::int32_t m_bCarrierSecond = 0;
    // The path's size detector: at most one of the three is held.
    std::unique_ptr<CDetectSize3> m_pSimplex;
    std::unique_ptr<CDetectSizeWithDuplex2> m_pDuplex;
    std::unique_ptr<CDetectSlantAndSize_SideEdge> m_pSideEdge;
    CDetectSize3::tagOPTION m_simplexOption{};
    CDetectSlantAndSize_SideEdge::tagOPTION m_sideOption{};
    long m_lDetXRes = 0, m_lDetYRes = 0;  // resolutions of the page the two-side detector works on
    long m_lMarginFront[4] = {};  // top, left, right, bottom (pixels)
    long m_lMarginBack[4] = {};
    tagROTATEINFO m_RotInfo[2]{};      // front, back: the carrier's second-pass cut
    tagKEZIMAGEINFO m_ImageInfo[2]{};  // front, back descriptors at initialisation
    // Both sides' whole results of the last plain duplex result (on the
    // carrier path: the first pass's), whatever the flags let through to
    // the caller.
    tagDETECTSLANTSIZEEXRESULT m_firstFront{};
    tagDETECTSLANTSIZEEXRESULT m_firstBack{};
    bool m_bFirstKept = false;
};

CDetectSlantAndSizeBase* CreateDetectSlantAndSize_OneRadiateEx();

// A rotation record follows a change of resolution: corners and slant x by
// newX / oldX, y by newY / oldY, the source width by newX / oldX; a slant
// that becomes (0, 0) becomes (1, 0). Nothing when an old resolution is 0.
void rot_info_rescon(tagROTATEINFO& rot, long newX, long oldX, long newY, long oldY);
// The rectangle of a second-pass result in the cut's frame of the input
// image: the overlap box of its rectangle turned by the cut's slant and
// its turned corners, moved by the cut's top-left point, x scaled by
// xnum / xden and y by ynum / yden (each when the two differ and the
// divisor is positive). Written as out.rectXY and out.rectSize.
void calc_rect_core_for_carrier_sheet(const tagDETECTSLANTSIZEEXRESULT& local, const tagROTATEINFO& rot, long xnum,
                                      long xden, long ynum, long yden, tagDETECTSLANTSIZEEXRESULT& out);

// Debug dumps through the library logger: every field of the sub-records
// (and carrier descriptors) their sizes cover, and the front and, for a
// duplex scan, back results. Not called in normal processing.
void DumpInfo(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request);
void DumpResult(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request);
// Descriptors are not dumped: does nothing.
void DumpImageInfo(const tagKEZIMAGEINFO* image);
