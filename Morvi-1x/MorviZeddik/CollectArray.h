// Raw-data collection of the Brenik model: turns the scanner's raw sensor
// lines into image lines.
//
// Each side is read by a contact sensor of three segments (A, B, C) read
// out in parallel, so a raw line of one colour plane is a run of sample
// groups, one sample per segment (three per group), or one per segment and
// side in a two-sided scan (six per group: front A, B, C at 2, 4, 5, back
// at 3, 0, 1). There are 1728 groups at 600 dpi and 864 at 300 dpi. A
// collected line is three runs placed from position 0:
//
//   sensor mode 0: B of groups 26.. (13..), all of A, C of groups ..1673 (..836)
//   sensor mode 1: all of B, all of A, C of groups ..1647 (..823)
//
// 5104 samples at 600 dpi, 2552 at 300 dpi; the samples left out are the
// sensor's dummy samples (DUMMY_PIXEL_600, DUMMY_PIXEL_300). A simplex line
// and a duplex front take that order; a duplex back takes it mirrored
// (position x holds the order's position 5103 - x). Packed 12-bit samples
// (two in three bytes: b0 + 256 (b1 & 15), then (b1 >> 4) + 16 b2) are
// widened to 16-bit words keeping their value.
//
// The reordering is a fixed permutation per resolution, sensor mode and
// side, built once; a line is one gather through it, with nothing
// allocated per line. The stages check before anything is made that every
// source line holds the groups its layout reads and that the record's
// width fits the collected line, so no line is read or written past its
// end whatever the descriptor and record say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/ModelProfile.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

using tagDUMMYPIXELS = DummyPixelCounts;

}  // namespace Kez::Morvi

namespace Kez::Morvi::Brenik {

// Dummy samples (left, middle, right) by sensor mode 0 and 1.
inline constexpr tagDUMMYPIXELS DUMMY_PIXEL_600[2] = {{48, 0, 32}, {0, 0, 80}};
inline constexpr tagDUMMYPIXELS DUMMY_PIXEL_300[2] = {{24, 0, 16}, {0, 0, 40}};

// The parameter record of every collection stage, filled per page.
struct tagCOLLECTARRAYINFO {
    std::uint64_t ulSize;  // 64
    std::int64_t lLeftDummyPixels;
    std::int64_t lMiddleDummyPixels;
    std::int64_t lRightDummyPixels;
    std::int64_t lWidth;   // width of a collected line (one side's input width less the dummies)
    std::int64_t lHeight;  // lines to decode from a JPEG stream; negative: all
    std::int64_t lReserved;
    std::int32_t nSensorMode;  // 0 or 1
    std::int32_t nReserved;
};
static_assert(sizeof(tagCOLLECTARRAYINFO) == 64);
static_assert(offsetof(tagCOLLECTARRAYINFO, lWidth) == 32 && offsetof(tagCOLLECTARRAYINFO, nSensorMode) == 56);

// One resolution's and sensor mode's permutation: source sample indices of
// the collected order, for a simplex line and for the two sides of a
// duplex line (the back's in the order before its mirror).
struct CollectLayout {
    // One segment's run of the order: `count` samples from `start`, `step`
    // apart.
    struct Run {
        std::int32_t start, step, count;
    };
    std::int32_t groups;  // sample groups of a raw line
    std::int32_t out;     // collected samples
    std::int32_t dummy;   // samples left out
    const std::uint16_t* simplex;
    const std::uint16_t* front;
    const std::uint16_t* back;
    // The same orders as their three runs (B, A, C).
    Run simplexRuns[3];
    Run frontRuns[3];
    Run backRuns[3];
};

// The layout 8-bit data uses: 600 and 300 dpi only (null otherwise, or for
// a sensor mode other than 0 and 1).
const CollectLayout* collectLayout8(std::int64_t resolution, int mode);
// The layout 12-bit data uses: 300 dpi's at 300, else 600 dpi's.
const CollectLayout* collectLayout12(std::int64_t resolution, int mode);

class CCollectArray : public CIPBase {
public:
    // The back side of the last two-sided page, moved out; in, for the
    // stages that keep one.
    virtual void getBackImage(CImg& out) = 0;
    virtual void setBackImage(CImg& in) = 0;

    // Line routines. Each reads the full group count of its layout from
    // `src` (the caller checks the line holds it) and does nothing for a
    // resolution without a layout or a sensor mode other than 0 and 1.
    //
    // 8-bit simplex: the collected samples laid down from the last position
    // towards 0 (the caller mirrors them).
    static void ArrayCollection(const std::uint8_t* src, std::uint8_t* dst, std::int64_t resolution, int mode);
    // 8-bit duplex: front as ArrayCollection, back in its final order.
    static void Separate(std::uint8_t* front, std::uint8_t* back, const std::uint8_t* src, std::int64_t resolution,
                         int mode);
    // Unpacks `count` packed 12-bit samples into 16-bit words.
    static void Extend12To16BitCore(std::uint16_t* dst, const std::uint8_t* src, std::int64_t count);
    // 12-bit simplex line of `count` samples: laid down from the end, then
    // the first count - dummies samples mirrored (the collected order for a
    // full line, behind count - dummies - collected zeros for a longer one).
    static void Extend12To16BitAndArrayCollect(std::uint16_t* dst, const std::uint8_t* src, std::int64_t count,
                                               std::int64_t resolution, int mode);
    // 12-bit duplex line of `count` samples (both sides): the front as
    // above over count / 2 - dummies, the back in its final order.
    static void Extend12To16BitAndSeparate(std::uint16_t* front, std::uint16_t* back, const std::uint8_t* src,
                                           std::int64_t count, std::int64_t resolution, int mode);
};

// Collection of a one-sided raw page (whole pages or bands, planar input).
class CCollectArrayForSimplex : public CCollectArray {
public:
    const char* getName() const override { return "CollectArrayForSimplex"; }
    tagRTN IP(CImg& img) override { return CollectArray(img, m_info); }
    tagRTN IPFirst(CImg& img) override { return CollectArray(img, m_info); }
    tagRTN IPMiddle(CImg& img) override { return CollectArray(img, m_info); }
    tagRTN IPLast(CImg& img) override { return CollectArray(img, m_info); }
    // A 64-byte record, for an image that is not in pixel order.
    tagRTN setInfo(CImg& img, void* info) override;
    void getBackImage(CImg&) override {}
    void setBackImage(CImg&) override {}

    // Collects the page in place: 8-bit data stays 8-bit; any other depth
    // is taken as packed 12-bit and becomes 16-bit. A model whose profile
    // widens in order (RawCollection::WidenInOrder) instead makes each byte
    // a 16-bit sample, in pixel or planar order, and refuses other depths. The image's width
    // becomes the record's. RTN_PAR, the image unchanged, for a sensor mode
    // other than 0 and 1, lines shorter than the layout reads, or a record
    // width above the collected line or the page; RTN_NOMEM without memory.
    static tagRTN CollectArray(CImg& img, const tagCOLLECTARRAYINFO& info);
    // The same for the page its bands would join into, read where they lie:
    // 8-bit bands, each exactly its rows, collected into `img` as
    // CollectArray collects the joined page. RTN_NOSPT, nothing made, for
    // anything else (the bands are then joined first).
    static tagRTN CollectBands(const CImgList& bands, CImg& img, const tagCOLLECTARRAYINFO& info);

private:
    tagCOLLECTARRAYINFO m_info{};
};

// Collection of a two-sided raw page: the image keeps the front, the stage
// the back.
class CCollectArrayForDuplex : public CCollectArray {
public:
    const char* getName() const override { return "CollectArrayForDuplex"; }
    tagRTN IP(CImg& img) override { return CollectArray(img, m_back, m_info); }
    tagRTN IPFirst(CImg& img) override { return CollectArray(img, m_back, m_info); }
    tagRTN IPMiddle(CImg& img) override { return CollectArray(img, m_back, m_info); }
    tagRTN IPLast(CImg& img) override { return CollectArray(img, m_back, m_info); }
    tagRTN setInfo(CImg& img, void* info) override;
    void getBackImage(CImg& out) override { out.attachImg(m_back); }
    void setBackImage(CImg&) override {}

    // As the simplex form, over lines holding both sides (the input width
    // is twice one side's; 8-bit data needs an even line length). Widened
    // in order, the left half of a line is the front, the right half the
    // back, and an odd width is refused.
    static tagRTN CollectArray(CImg& img, CImg& back, const tagCOLLECTARRAYINFO& info);
    // The same for the page its bands would join into, read where they lie,
    // as the simplex form's CollectBands.
    static tagRTN CollectBands(const CImgList& bands, CImg& img, CImg& back, const tagCOLLECTARRAYINFO& info);

private:
    tagCOLLECTARRAYINFO m_info{};
    CImg m_back;
};

// Widening of packed 12-bit pages (with the collection order); other
// depths pass unchanged. A model that widens in order refuses 12-bit pages.
class CExtendBitData12To16 : public CCollectArray {
public:
    const char* getName() const override { return "CExtendBitData12To16"; }
    tagRTN IP(CImg& img) override { return Extend12To16(img); }
    tagRTN IPFirst(CImg& img) override { return Extend12To16(img); }
    tagRTN IPMiddle(CImg& img) override { return Extend12To16(img); }
    tagRTN IPLast(CImg& img) override { return Extend12To16(img); }
    tagRTN setInfo(CImg& img, void* info) override;
    void getBackImage(CImg&) override {}
    void setBackImage(CImg&) override {}

    tagRTN Extend12To16(CImg& img);

private:
    tagCOLLECTARRAYINFO m_info{};
};

}  // namespace Kez::Morvi::Brenik
