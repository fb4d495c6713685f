// Measuring and mixing steps of the adaptive region binariser (type 8) and
// the block statistics it shares with the edge-extraction binariser
// (type 10).
//
// A page of W x H gray pixels (both at least 8) is covered by overlapping
// 8 x 8 blocks at a step of 4: bw = (W - 4) / 4 block columns and
// bh = (H - 4) / 4 block rows. Block (bx, by) covers x = 4bx .. 4bx + 7,
// y = 4by .. 4by + 7; its cell is the 4 x 4 square at its top-left corner.
// For every block:
//   step S     = |(Qtl + Qtr) - (Qbl + Qbr)| + |(Qtl + Qbl) - (Qtr + Qbr)|
//                (Q the sums of the four 4 x 4 quarters),
//   activity T = the 112 absolute differences of horizontal and vertical
//                neighbours inside the block, summed,
//   mid-range M = (min + max) >> 1 of its 64 pixels,
// all unsigned 32-bit. Blocks overlap by half, so a whole row of blocks is
// measured from the sums, extremes and neighbour differences of its 4 x 4
// cells (each pixel is read twice instead of four times); the sums are
// exact, so the values equal those of the one-block routine.
//
// The class map EdgeInfo (4 bits a block, even bx in the high nibble) takes
// the classes below; EdgeSlice and iAveMixSlice hold one byte a block;
// iAveMix is the page smoothed by the 3 x 3 binomial 1 2 1 / 2 4 2 / 1 2 1.
//
// Nothing here throws. A routine that cannot get memory records the reason
// as the last error (IPERR_NOMEM, or kBinErrSmoothRows for the smoothing's
// rows) and answers 0.
#pragma once

#include <cstdint>
#include <memory>

#include "KezIp/ImgInfPtr.h"

// Block classes of EdgeInfo.
enum : unsigned {
    EDGE_FLAT = 0,       // flat
    EDGE_WEAK = 7,       // weak step in a quiet block
    EDGE_FLATNEAR = 9,   // flat block next to an edge
    EDGE_TEXTNEAR = 11,  // textured block next to edges
    EDGE_TEXTSTEP = 12,  // step inside a textured block
    EDGE_TEXT = 14,      // textured block without a strong step
    EDGE_STRONG = 15,    // strong step
};

// Last errors of the whole-page binarisers: the page could not be
// binarised (format, size or a working image), and the smoothing found no
// memory for its rows.
inline constexpr int kBinErrFailed = 14;
inline constexpr int kBinErrSmoothRows = 8;

// Blocks along a side of n pixels: (n - 4) / 4, none under 8 pixels.
constexpr std::int64_t BlockCount(std::int64_t n) { return n >= 8 ? (n - 4) / 4 : 0; }

// Busy (textured) classes: 12 and 14.
constexpr bool IsBusyClass(unsigned c) { return (c & 0xD) == 0xC; }

// The class of block bx in a row of EdgeInfo, and its rewriting.
inline unsigned GetClass(const std::uint8_t* row, std::int64_t bx) {
    const std::uint8_t b = row[bx >> 1];
    return (bx & 1) != 0 ? b & 0x0Fu : b >> 4;
}
inline void SetClass(std::uint8_t* row, std::int64_t bx, unsigned c) {
    std::uint8_t& b = row[bx >> 1];
    b = (bx & 1) != 0 ? static_cast<std::uint8_t>((b & 0xF0) | (c & 0x0F))
                      : static_cast<std::uint8_t>((b & 0x0F) | ((c & 0x0F) << 4));
}

// The statistics of the one 8 x 8 block at `block`, rows `sync` bytes apart.
void IntegralGetBlockInfo(const unsigned char* block, int sync, unsigned& S, unsigned& T, unsigned& M);

// The statistics of `count` blocks whose top-left pixels are rows + 4i,
// rows `sync` bytes apart: 8 rows of 4 * count + 4 pixels are read. Any of
// S, T and M may be null when not wanted. Allocates nothing.
void BlockStatsBand(const unsigned char* rows, std::int64_t sync, std::int64_t count, unsigned* S, unsigned* T,
                    unsigned char* M);

// The statistics of every row of blocks of one 8-bit page of at least
// 8 x 8 pixels: each 4 x 4 cell is measured once and shared by the blocks
// above and below it. Steps, activities and mid-ranges are measured as
// asked for at construction.
class CBlockStats {
public:
    CBlockStats(const unsigned char* page, std::int64_t width, std::int64_t height, std::int64_t sync, bool steps,
                bool activity, bool ranges);
    CBlockStats(const CBlockStats&) = delete;
    CBlockStats& operator=(const CBlockStats&) = delete;

    // False when its working rows cannot be had (or the page has no block).
    bool Ready() const;
    // Blocks a row: bw.
    std::int64_t Blocks() const { return m_lBlocks; }
    // Block row `by` into S, T and M (null for a figure not asked for).
    // Rows are taken in any order; taking them top down measures each cell
    // row once.
    void Row(std::int64_t by, unsigned* S, unsigned* T, unsigned char* M);

private:
    const unsigned char* m_pPage;
    std::int64_t m_lHeight;
    std::int64_t m_lSync;
    std::int64_t m_lBlocks;
    bool m_steps, m_activity, m_ranges;
    std::int64_t m_lMeasured = -1;  // the cell row measured last
    std::unique_ptr<std::uint16_t[]> m_words;
    std::unique_ptr<std::uint8_t[]> m_bytes;
};

// out[i] = mid-range of the block at rows + 4i, for i < count.
void IntegralGetMaxMinBand(unsigned char* out, const unsigned char* rows, long count, long sync);

// Copies pixels x0 .. x1 of rows y0 .. y1 (inclusive) from src into dst;
// both 8-bit images of the same size. Nothing for y1 < y0 or x1 < x0, or
// for images that do not match; the rectangle is cut to the image.
void CopyBlockImage(CImageInfoPtr& dst, CImageInfoPtr& src, int x0, int y0, int x1, int y1);

// The first classification of the blocks, and their mid-ranges.
namespace AdaptRegionBin {

// Creates EdgeInfo (bw x bh, 4 bits, rows padded to 4 bytes, zero-filled)
// and EdgeSlice (bw x bh, 8 bits, rows padded to 4 bytes) with the source's
// resolutions, and gives each block its class, the first rule that holds
// (strict unsigned comparisons): S > 8 strong: 15; T > 8 activity: 12 when
// S > 8 text, else 14; S > 8 weak: 7; otherwise 0. EdgeSlice gets M.
// 1, or 0 for a source under 8 pixels wide or high (nothing created) or an
// image that cannot be had (a holder may hold EdgeInfo then).
int IpDetectEdgeInfoAndSlice(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& src,
                             unsigned ulStrongEdge, unsigned ulWeakEdge, unsigned ulTextEdge, unsigned ulActivity);

// iAveMix: a copy of the source, smoothed; iAveMixSlice: one byte a block,
// 128, then (source at least 8 high) the mid-range of each block of the
// smoothed copy. 1, or 0 when an image or the smoothing's rows cannot be
// had.
int IpDetectAveAndSlice(CImageInfoPtr& iAveMix, CImageInfoPtr& iAveMixSlice, CImageInfoPtr& src);

}  // namespace AdaptRegionBin

// The 3 x 3 binomial smoothing, in place:
//   out(x, y) = (H(y - 1) + 2 H(y) + H(y + 1)) >> 4 at x,
//   H(y) at x = p(x - 1, y) + 2 p(x, y) + p(x + 1, y),
// the nearest edge pixel repeated outside the image.
namespace Filter {

// Smooths an 8-bit one-sample image in place with three rows of 16-bit
// sums. 1, or 0 with the image untouched and last error kBinErrSmoothRows
// when the rows cannot be had.
int FilterFunc(CImageInfoPtr& img);

// sums[x] = H at x of one row of `width` pixels.
void IntegrityLine121Filter(unsigned short* sums, const unsigned char* row, long width);

// out[x] = (above[x] + 2 centre[x] + below[x]) >> 4.
void IntegrityFilter121(unsigned char* out, const unsigned short* above, const unsigned short* centre,
                        const unsigned short* below, long width);

}  // namespace Filter

// The last step before binarising: each block's threshold by its class.
namespace MixImage {

// For every block by its class in EdgeInfo: 0 takes ulFlatSlice, 7, 9 and
// 15 their EdgeSlice value, 14 ulTextSlice (fixed levels as their low 8
// bits), any other class keeps its iAveMixSlice value; the cells of classes
// 0, 7, 9 and 15 in iAveMix are restored from the source. Nothing for a
// source under 8 pixels high.
void MixtureSrc(CImageInfoPtr& iAveMix, CImageInfoPtr& src, CImageInfoPtr& iAveMixSlice, CImageInfoPtr& EdgeInfo,
                CImageInfoPtr& EdgeSlice, int ulFlatSlice, int ulTextSlice);

}  // namespace MixImage
