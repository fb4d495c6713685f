// The Brenik family's two cutting stages.
//
// CCutOffset lines up the two sides of a duplex sheet: the front and back
// sensors sit `lOffset` lines apart along the paper path, so one side drops
// the first |offset| lines of its page (top cut: the front for a negative
// offset, the back for a positive one) and the other keeps only the page
// height H (bottom cut). It streams: with t (or b) lines already seen, a
// band of n lines is
//
//   top cut     t + n <= |o|: emptied;  t < |o|: lines |o| - t .. n - 1 kept
//   bottom cut  b >= H: emptied;        b + n > H: its first H - b lines kept
//
// so one stage object must see every band of a page, in order.
//
// CCutOut cuts the output window (or a detected card) out of a finished
// 8-bit pixel-order page into a new image of the requested size. What the
// page does not cover takes the platen colour of the side's shading stage.
// The rectangle is clipped on every edge, whatever the record says: a
// negative source offset moves the destination as a negative destination
// offset moves the source, and every count is at least 0, so nothing is
// read or written outside either image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/PlatenHook.h"

namespace Kez::Morvi::Brenik {

struct tagCUTOFFSETINFO {
    std::uint64_t ulSize;  // 32
    std::int64_t lOffset;  // sensor offset in lines (signed); 0: nothing cut
    std::int32_t nSide;    // 0 front, 1 back
    std::int32_t nReserved;
    std::int64_t lHeight;  // the page height the bottom cut keeps
};
static_assert(std::is_standard_layout_v<tagCUTOFFSETINFO> && sizeof(tagCUTOFFSETINFO) == 32);
static_assert(offsetof(tagCUTOFFSETINFO, lOffset) == 8 && offsetof(tagCUTOFFSETINFO, nSide) == 16 &&
              offsetof(tagCUTOFFSETINFO, lHeight) == 24);

struct tagCUTOUTINFO {
    std::uint64_t ulSize;  // 80
    std::int64_t lSrcXOffset;
    std::int64_t lSrcYOffset;
    std::int64_t lSrcWidth;
    std::int64_t lSrcHeight;
    std::int64_t lDstXOffset;  // where the source's top-left corner lands (may be negative)
    std::int64_t lDstYOffset;
    std::int64_t lNewWidth;
    std::int64_t lNewHeight;   // 0: the page stays as it is
    IPlatenHook* pPlaten;      // the side's shading stage; null: the uncovered part stays 0
};
static_assert(std::is_standard_layout_v<tagCUTOUTINFO> && sizeof(tagCUTOUTINFO) == 80);
static_assert(offsetof(tagCUTOUTINFO, lDstXOffset) == 40 && offsetof(tagCUTOUTINFO, lNewHeight) == 64 &&
              offsetof(tagCUTOUTINFO, pPlaten) == 72);

class CCutOffset : public CIPBase {
public:
    const char* getName() const override { return "CutOffset"; }
    tagRTN IP(CImg& img) override { return CutOffset(img); }
    tagRTN IPFirst(CImg& img) override { return CutOffset(img); }
    tagRTN IPMiddle(CImg& img) override { return CutOffset(img); }
    tagRTN IPLast(CImg& img) override { return CutOffset(img); }
    // A 32-byte record (else RTN_PAR); restarts both line counters.
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }

    // The cut of one page or band.
    tagRTN CutOffset(CImg& img);
    // The two cuts as the band cut makes them.
    tagRTN CutTopOffSet(CImg& img);
    tagRTN CutBottomOffSet(CImg& img);
    // Keeps lines start .. start + count - 1 (count above 0); a line of a
    // line-order colour image is all three of its planes. RTN_PAR when the
    // image does not hold those lines, RTN_NOMEM without memory.
    static tagRTN CutOutHorizontal(CImg& img, std::int64_t start, std::int64_t count);

private:
    tagCUTOFFSETINFO m_info{};
    std::int64_t m_lTopSeen = 0;
    std::int64_t m_lBottomSeen = 0;
};

class CCutOut : public CIPBase {
public:
    const char* getName() const override { return "CutOut"; }
    tagRTN IP(CImg& img) override { return CutOut(img); }
    // Whole pages only.
    tagRTN IPFirst(CImg&) override { return RTN_NOSPT; }
    tagRTN IPMiddle(CImg&) override { return RTN_NOSPT; }
    tagRTN IPLast(CImg&) override { return RTN_NOSPT; }
    // An 80-byte record (else RTN_PAR).
    tagRTN setInfo(CImg& img, void* info) override;

    // 8-bit pixel-order pages (else RTN_PAR): the page becomes the new image.
    tagRTN CutOut(CImg& img);
    // Fills `dst` (already made at the new size, cleared) from `src`.
    tagRTN CutOutCore(CImg* dst, CImg* src) { return cutInto(*dst, *src, true); }

    // The clipped copy: `cols` x `rows` pixels from (srcX, srcY) of the page
    // to (dstX, dstY) of the new image; counts 0 when nothing overlaps.
    struct Span {
        std::int64_t srcX, srcY, dstX, dstY, cols, rows;
    };
    static Span clip(const tagCUTOUTINFO& r, std::int64_t pageWidth, std::int64_t pageHeight, std::int64_t newWidth,
                     std::int64_t newHeight);

private:
    // The copy into `dst`, the platen colour painted only around the area
    // it writes; on an image not `cleared` that area is surrounded with
    // zeros when no platen colour is painted, so that every byte of it is
    // written.
    tagRTN cutInto(CImg& dst, CImg& src, bool cleared);

    tagCUTOUTINFO m_info{};
};

}  // namespace Kez::Morvi::Brenik
