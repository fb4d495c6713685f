// Adaptive region binarisation (type 8 of the handle interface): an 8-bit
// gray page becomes a 1-bit page (set bit = black) with a threshold that
// changes from region to region.
//
// The page is measured in overlapping 8 x 8 blocks at a step of 4
// (AdaptRegionStats.h). Each block gets a class (flat, weak step, textured,
// textured with a step, strong step), the class map is corrected by its
// texture mask (EdgeCorrection.h) and completed from each block's
// neighbourhood (ComplementEdge.h). Flat blocks then take a fixed level,
// textured blocks another, blocks on or next to an edge the mid-range of
// their pixels; around edges the pixels are compared unsmoothed, elsewhere
// after a 3 x 3 smoothing. The block thresholds stand at the block centres
// (x = 4bx + 4) and are blended in thirds along a row and in quarters down
// the page:
//   along a row, between block values s and t: s, (2s + t) / 3, (s + 2t) / 3, t;
//   down the page, rows 4k + r between stretched block rows A (k - 1) and
//   B (k), M = (A + B + 1) >> 1: r 0: A, 1: (A + M + 1) >> 1, 2: M,
//   3: (B + M + 1) >> 1; rows 0 .. 3 use block row 0, rows past the last
//   block row the last one.
// A pixel is black when it is below its threshold. Every byte of each
// destination row is written: bits past the width and the rest of the row
// pitch come out as 1.
//
// Parameters from the record's slices (d = 255 - second slice, u = 255 -
// first slice, unclamped, divisions truncated):
//   strong step  d <= 128: 119d/127 + 1, else 230d/127 - 111
//   weak step    54d/127 + 1,  else 245d/127 - 191
//   text step    59d/127 + 1,  else 240d/127 - 181
//   activity     100
//   flat level   u <= 128: 79u/127 + 1, else 175u/127 - 96
//   text level   59u/127 + 1,  else 195u/127 - 136
// The step limits are compared with the block statistics times 8.
//
// Through the handle interface the whole rectangle is one page; the record's
// line counter is left as it was. A source under 8 pixels wide or high is
// thresholded at 128 (black below 128) into the caller's rows. A source
// that is not 8-bit one-sample, or 0 pixels wide, is declined with last
// error kBinErrFailed; a working image that cannot be had leaves
// IPERR_NOMEM (kBinErrSmoothRows for the smoothing's rows). Every failure
// comes before the first destination row is written.
#pragma once

#include <cstdint>

#include "KezIp/AdaptRegionStats.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/cbfunc.h"

// The six parameters of the adaptive region binariser.
struct tagADAPTREGIONPARAM {
    unsigned ulStrongEdge;
    unsigned ulWeakEdge;
    unsigned ulTextEdge;
    unsigned ulActivity;
    unsigned ulFlatSlice;
    unsigned ulTextSlice;
};

// The parameters of a record's first and second slice.
tagADAPTREGIONPARAM AdaptRegionParams(std::int32_t slice1, std::int32_t slice2);

// The caller's rows of a whole-page binariser (types 8 and 10) as an 8-bit
// one-sample source and a 1-bit destination, each in a holder that does not
// own the pixels (image size = pitch x lines).
class CWholePageRows {
public:
    // false, with last error IPERR_NOMEM, when a holder cannot be had.
    bool Wrap(std::uint8_t* src, std::int64_t srcSync, std::uint8_t* dst, std::int64_t dstSync, std::int64_t width,
              std::int64_t lines, std::uint32_t order, std::int64_t xres, std::int64_t yres);

    CImageInfoPtr src;
    CImageInfoPtr dst;

private:
    tagKEZIMAGEINFO m_src{};
    tagKEZIMAGEINFO m_dst{};
};

// The base of the whole-page binarisers (types 8 and 10): no line-by-line
// mode, the record's line counter left as it was, and a source 0 pixels
// wide declined with last error kBinErrFailed.
class CBFuncWholePage : public CBFunc {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    void Line() override {}
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;

protected:
    // The rows Start recorded; false (last error IPERR_NOMEM) when they
    // cannot be wrapped.
    bool WrapRows(CWholePageRows& rows) const;
};

class CBFuncAdaptRegion : public CBFuncWholePage {
public:
    using CBFunc::Rect;
    using CBFunc::Start;
    // The whole page of rows Start recorded.
    void Rect() override;
    // Also declines (last error kBinErrFailed) a source that is not 8-bit
    // one-sample.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    // The source is copied and the destination written pitch by pitch, so
    // every row of both, the last one included, must lie whole in its buffer.
    bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const override;
};

namespace AdaptRegionBin {

// Binarises src (8-bit gray) into dst (a 1-bit image of the source's size
// and its own pitch). 1, or 0 for a source that is not 8-bit one-sample or
// is 0 wide, a destination that does not match, or a working image that
// cannot be had (last error set then). A source under 8 pixels wide or high
// is replaced by Bin::IpSimpleBin at 128 instead (a new image in dst, bit 1
// where the gray value exceeds 128, not inverted).
int AdaptRegionBin(CImageInfoPtr& dst, CImageInfoPtr& src, unsigned ulStrongEdge, unsigned ulWeakEdge,
                   unsigned ulTextEdge, unsigned ulActivity, unsigned ulFlatSlice, unsigned ulTextSlice);

// Writes every row of dst (1-bit, the size of iAveMix) from iAveMix and its
// block thresholds (bw x bh): set bit = below the stretched and blended
// threshold, the rest of each row's pitch 1. `thresholds` holds two rows
// of iAveMix's width.
void IpBinaliseByBlocks(CImageInfoPtr& dst, CImageInfoPtr& iAveMix, CImageInfoPtr& iAveMixSlice,
                        unsigned char* thresholds);

}  // namespace AdaptRegionBin

namespace Hokan {

// Stretches `count` block thresholds to one row of lDstWidth pixel
// thresholds, the first block value standing at lOffset: 128 everywhere
// for no blocks; with n = min(count, (lDstWidth + 2) / 4) of at most one,
// s[0] everywhere; else s[0] up to lOffset, thirds between neighbouring
// values, s[n - 1] from lOffset + 4(n - 1) to the end.
void Hokan(unsigned char* dst, long lDstWidth, const unsigned char* src, long lOffset, long count);

// One 1-bit row: bit i (most significant first) is 0 where src[i] is below
// the threshold of `type` (0 .. 3, the vertical blend above; any other
// type: 128) from first[i] and second[i], else 1; bits past the width 0.
void Binalise(unsigned char* dst, const unsigned char* src, const unsigned char* first, const unsigned char* second,
              long width, int type);
inline void IntegrityBinalise(unsigned char* dst, const unsigned char* src, const unsigned char* first,
                              const unsigned char* second, long width, int type) {
    Binalise(dst, src, first, second, width, type);
}

}  // namespace Hokan

namespace Bin {

// A new zero-filled 1-bit image in dst (the source's size and resolutions,
// rows of whole 32-bit words) with bit x of row y set where src(x, y) >
// threshold. 1, or 0 for a source that is not 8-bit one-sample or an image
// that cannot be created. A source of height 0 gives an empty image and 1.
int IpSimpleBin(CImageInfoPtr& dst, CImageInfoPtr& src, int threshold);

}  // namespace Bin
