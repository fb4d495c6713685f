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
    static int DetectBlackBelt(const tagKEZIMAGEINFO* image, Kez::tagPOINT leftTop, Kez::tagPOINT rightTop,
                               Kez::tagPOINT slant, const CARRIER& sheet, bool front, long duplexOffset, bool& found);

private:
    int InitProc_Simplex(tagKEZIMAGEINFO* image, const Records& r, std::uint32_t flags);
    int InitProc_Duplex(tagKEZIMAGEINFO* image, const Records& r);
    int InitProc_BlackBack(tagKEZIMAGEINFO* image, const Records& r);
    int InitProc_CarrierSheet(tagKEZIMAGEINFO* image, const Records& r, std::uint32_t flags);
    int InitializeCore_CarrierSheet(CDetectSizeWithDuplex2& detector, const tagKEZIMAGEINFO* front, const Records& r,
                                    bool secondPass);
    void SetMargins(const Records& r, bool doubleShadowEdges);

    int Band(int which, tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record);
    int ResultProc_Simplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int ResultProc_Duplex(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    // One side's named, trimmed result of the two-side detector.
    int DuplexSide(bool front, const Records& r, tagDETECTSLANTSIZEEXRESULT& out);
    int ResultProc_BlackBack(tagDETECTSLANTSIZEEXBASIC* record);
    int ResultProc_CarrierSheet(tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    int PageProc_CarrierSheet(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r);
    const CARRIER* PageProc_CarrierSheet_Detect(tagKEZIMAGEINFO* image, const tagDETECTSLANTSIZEEXBASIC* record,
                                                const Records& r, CARRIER& copy);
    int PageProc_CarrierSheet_Second(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record, const Records& r,
                                     const CARRIER& sheet);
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

// Debug dumps through the library logger: every field of the sub-records
// (and carrier descriptors) their sizes cover, and the front and, for a
// duplex scan, back results. Not called in normal processing.
void DumpInfo(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request);
void DumpResult(tagDETECTSLANTSIZEEX_ONERADIATE_EX* request);
