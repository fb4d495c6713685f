// The rotation step of the filter driver: turns a whole page by a multiple
// of 90 degrees, or flips it top to bottom for -180, for 1-bit, 8-bit gray
// and 24-bit colour pages.
//
// Turns are clockwise: 90 makes the page's bottom row the left column, 270
// makes its last column the top row. -90 and -270 are not offered
// (RTN_NOSPT). The page is replaced only when the turn succeeded; a quarter
// turn exchanges width and height but keeps both resolutions as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

// The record of the right-angle rotation stage.
struct tagROTATE90XINFO {
    std::uint64_t ulSize;  // 16
    std::int64_t lDegree;  // a multiple of 90; -180 flips top to bottom
};

inline constexpr std::uint64_t kRotate90xInfoSize = 16;

static_assert(std::is_standard_layout_v<tagROTATE90XINFO> && std::is_trivial_v<tagROTATE90XINFO>);
static_assert(sizeof(tagROTATE90XINFO) == 16 && offsetof(tagROTATE90XINFO, lDegree) == 8);

class CRotate90x : public CIPBase {
public:
    CRotate90x() = default;
    ~CRotate90x() override = default;

    const char* getName() const override { return "Rotate90x"; }

    // Turns the page in place by the record's lDegree.
    tagRTN IP(CImg& img) override;
    // The stage works on whole pages only.
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // RTN_PAR for a null record, a size other than 16 or an angle that is
    // not a multiple of 90; otherwise the record is kept.
    tagRTN setInfo(CImg& img, void* info) override;

    // The same turn as a plain call: false for an angle that is not a
    // multiple of 90 and whenever the page was not turned.
    static bool rotate(CImg& img, int degree);

    // Row routines, in place on raw bytes.
    // Reverses the order of n bytes.
    static void MemSwitch(void* buf, std::int64_t n);
    // Reverses the bytes within each of the size / step rows of step bytes.
    static void MemStepSwitch(void* buf, std::int64_t size, std::int64_t step);
    // Reverses the bit order of each of n bytes.
    static void MemBitSwitch(void* buf, std::int64_t n);
    // Mirrors 1-bit rows of step bytes: MemStepSwitch, then MemBitSwitch.
    static void MemBitStepSwitch(void* buf, std::int64_t size, std::int64_t step);
    // Moves the last step - pos bytes of each of count rows to the row's
    // start; the bytes freed at the end become 0.
    static void MemStepShift(void* buf, std::int64_t pos, std::int64_t step, std::int64_t count);
    // Shifts each of count rows of step bytes left by `bits` bits, zeros
    // coming in at the end.
    static void MemBitStepShift(void* buf, std::int64_t bits, std::int64_t step, std::int64_t count);
    // Copies n bytes in reverse order; `last` is the last destination byte.
    static void MemReverseCopy(void* last, const void* src, std::int64_t n);
    // Copies n 3-byte pixels in reverse order; `last` is the last
    // destination pixel.
    static void RGBReverseCopy(void* last, const void* src, std::int64_t n);
    // Copies n 3-byte pixels of a row into a column, the destination
    // advancing `step` bytes a pixel.
    static void RGBStepCopy(void* dst, const void* src, std::int64_t step, std::int64_t n);

protected:
    tagRTN Rotate90x(CImg& img, std::int64_t degree);
    // Quarter turn: clockwise for 90, anticlockwise for 270.
    tagRTN Rotate90or270(CImg& img, bool clockwise);
    // Its 1-bit transposition: W x H pixels of s into the H x W page t.
    static void Rotate90or270_Bin(std::uint8_t* t, std::int64_t tSync, const std::uint8_t* s, std::int64_t sSync,
                                  std::int64_t W, std::int64_t H, bool clockwise);
    tagRTN Rotate180(CImg& img);
    // Top-to-bottom flip (-180).
    tagRTN FlipVertical(CImg& img);

    tagROTATE90XINFO m_info{kRotate90xInfoSize, 0};
};

}  // namespace Kez::Morvi
