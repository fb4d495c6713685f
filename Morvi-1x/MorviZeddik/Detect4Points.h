// The Brenik family's corner detection: drives the slant-and-size front end
// with its single-radiation detector (type 13) over a simplex page, or over
// both sides of a duplex sheet at once, band by band or whole, and writes
// the four corners, the document rectangle and the slant into the caller's
// corner records. The images are not changed, except that in carrier-sheet
// mode the duplex stage holds every band back until the last (the detector
// needs the whole sheet) and hands on empty bands until then.
//
// Commands per call: setInfo releases a detector still held and creates a
// new one; the bands are first (1), middle (2) and last (3), a whole page
// is 1 (simplex) or 5 (duplex and carrier sheets), and every page ends with
// the result (6) and the release (4). A detector answer other than 0 is
// RTN_PAR (RTN_NOMEM for out of memory); the corner records receive the
// result fields whatever the result command answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "Kez/Img.h"
#include "KezIp/KezDetectSlantAndSize.h"
#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

struct tagDETECT4POINTSSTAGEINFO {
    std::uint64_t ulSize;                      // 72
    tagDETECT4POINTSINFO* pDetect4PointsInfo;  // the results go here; ulSize above 167
    std::int64_t sensorPos[4];                 // [0].x, [0].y, [1].x, [1].y; -1 the detector's own
    std::int64_t lWidth;                       // the page width without the dummy pixels
    std::int64_t lHeight;
    std::int32_t shadowID;       // 1 front, 0 back
    std::uint8_t bIsBaseBack;    // 1: the side was fed turned by 180 degrees
    std::uint8_t bIsBackBlack;
    std::uint8_t byReserved[2];
};
static_assert(std::is_standard_layout_v<tagDETECT4POINTSSTAGEINFO> && sizeof(tagDETECT4POINTSSTAGEINFO) == 72);
static_assert(offsetof(tagDETECT4POINTSSTAGEINFO, lWidth) == 48 && offsetof(tagDETECT4POINTSSTAGEINFO, shadowID) == 64 &&
              offsetof(tagDETECT4POINTSSTAGEINFO, bIsBackBlack) == 69);

struct tagDETECT4POINTSDUPLEXSTAGEINFO {
    std::uint64_t ulSize;  // 96
    tagDETECT4POINTSINFO* pFront;  // both of the model's corner-record size (216 bytes)
    tagDETECT4POINTSINFO* pBack;
    std::int64_t sensorPos[4];
    std::int64_t lWidth;
    std::int64_t lHeight;
    CImg* pBackImage;            // the back side's page or band
    std::int64_t duplex_offset;  // sensor offset in lines
    std::int32_t shadowID;       // 1
    std::uint8_t bIsBaseBackFront;
    std::uint8_t bIsBaseBackBack;
    std::uint8_t bCarrierSheetMode;
    std::uint8_t byReserved;
};
static_assert(std::is_standard_layout_v<tagDETECT4POINTSDUPLEXSTAGEINFO> &&
              sizeof(tagDETECT4POINTSDUPLEXSTAGEINFO) == 96);
static_assert(offsetof(tagDETECT4POINTSDUPLEXSTAGEINFO, pBackImage) == 72 &&
              offsetof(tagDETECT4POINTSDUPLEXSTAGEINFO, shadowID) == 88 &&
              offsetof(tagDETECT4POINTSDUPLEXSTAGEINFO, bCarrierSheetMode) == 94);

// The carrier-sheet description handed to the detector: `topTrimLines` is
// the larger top trim of the two sides, `yResolution` the front's.
void fillCarrierSheets(tagDETECTSLANTSIZEEX_ONERADIATE_EX_CARRIERSHEET_INFO (&sheets)[2], std::int64_t topTrimLines,
                       std::int64_t yResolution);

class CDetect4Points : public CIPBase {
public:
    CDetect4Points() = default;
    CDetect4Points(const CDetect4Points&) = delete;
    CDetect4Points& operator=(const CDetect4Points&) = delete;
    ~CDetect4Points() override;

    const char* getName() const override { return "Detect4Points"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& img) override;
    tagRTN IPMiddle(CImg& img) override;
    tagRTN IPLast(CImg& img) override;
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoMiddle(CImg&, void*) override { return RTN_OK; }
    // Takes the size and margins of the record's corner record.
    tagRTN setInfoLast(CImg& img, void* info) override;

    // One command on `desc` with the records built from the stage record.
    tagRTN Detect4Points(const Kez::tagIMAGEINFO& desc, std::uint32_t command);
    static void setTrimData(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO& setting, const tagDETECT4POINTSINFO& rec);

    // True while a detector is held.
    bool holdsDetector() const { return m_pDetector != nullptr; }

private:
    tagRTN run(const Kez::tagIMAGEINFO& desc, std::initializer_list<std::uint32_t> commands);

    tagDETECT4POINTSSTAGEINFO m_info{};
    void* m_pDetector = nullptr;
};

class CDetect4PointsDuplex : public CIPBase {
public:
    CDetect4PointsDuplex() = default;
    CDetect4PointsDuplex(const CDetect4PointsDuplex&) = delete;
    CDetect4PointsDuplex& operator=(const CDetect4PointsDuplex&) = delete;
    ~CDetect4PointsDuplex() override;

    const char* getName() const override { return "Detect4PointsDuplex"; }
    tagRTN IP(CImg& img) override;
    tagRTN IPFirst(CImg& img) override;
    tagRTN IPMiddle(CImg& img) override;
    tagRTN IPLast(CImg& img) override;
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }
    // Takes the record's back image.
    tagRTN setInfoMiddle(CImg& img, void* info) override;
    // Takes the size and margins of both corner records and the back image.
    tagRTN setInfoLast(CImg& img, void* info) override;

    tagRTN Detect4PointsDuplex(CImg& img, std::uint32_t command);
    static void setTrimData(tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO& setting, const tagDETECT4POINTSINFO& front,
                            const tagDETECT4POINTSINFO& back);

    bool holdsDetector() const { return m_pDetector != nullptr; }

private:
    tagRTN run(CImg& img, std::initializer_list<std::uint32_t> commands);
    // Moves this band of both sides into the lists (carrier sheets).
    bool holdBands(CImg& img);

    tagDETECT4POINTSDUPLEXSTAGEINFO m_info{};
    void* m_pDetector = nullptr;
    CImgList m_listFront;
    CImgList m_listBack;
};

}  // namespace Kez::Morvi::Brenik
