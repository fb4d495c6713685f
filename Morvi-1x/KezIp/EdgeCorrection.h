// Correction of the texture property of the block classes (adaptive region
// binariser), and the run-length filter it uses on a 1-bit mask.
//
// The texture mask RoughBin has one bit a block: 0 for a busy block (class
// 12 or 14), 1 for any other. The run-length filter removes short runs that
// touch neither end of a row or column: for limit = 1 .. 4 it sweeps the
// columns, the rows, the columns and the rows again (quarter turns of the
// mask between the sweeps), and in each line first every 1-run of at most
// `limit` bits becomes 0, then every 0-run of at most `limit` becomes 1.
// The blocks whose mask bit the filter changed swap their texture property:
// 0 <-> 14, 7 <-> 12, 15 -> 12, anything else -> 0.
//
// A run list is a row read as pairs {1-run, following 0-run}, from the most
// significant bit of the first byte. In merged form only the first pair's
// 1-run and the last pair's 0-run may be empty, and the lengths add up to
// the row width. Bit 15 of a length marks the end runs while noise is
// erased, so lines are shorter than 32768 pixels (the filter leaves longer
// masks alone).
//
// The correction is optional: when the mask, its filtered copy, a quarter
// turn or the run buffer cannot be had, the classes stay as they were and
// nothing is recorded as an error.
#pragma once

#include <array>
#include <cstdint>

#include "KezIp/ImgInfPtr.h"

namespace RunLenFilter {

struct tagBWT {
    std::uint16_t wOne;   // run of 1-bits
    std::uint16_t wZero;  // run of 0-bits that follows it
};
static_assert(sizeof(tagBWT) == 4);

// The alternating run lengths of one byte's bits from the most significant
// one, starting with its leading 1-bits (0 when it starts with a 0-bit),
// padded with a 0 to an even count.
struct tagBWLEN {
    std::uint32_t n;
    std::uint16_t len[10];
};
extern const std::array<tagBWLEN, 256> BWLenTable;

// The pairs a run buffer needs for lines up to `longest` pixels: five a byte.
constexpr std::int64_t RunBufferPairs(std::int64_t longest) { return (longest + 7) / 8 * 5 + 1; }

// The merged run list of one row of `width` bits; the number of pairs (0
// for a width of 0 or less).
long GetRunLen(tagBWT* runs, const unsigned char* row, long width);
// Flips the runs of one colour (zeros 0: the 1-runs; otherwise the 0-runs)
// that touch neither end of the row and are at most `limit` long, then
// merges; the new number of pairs. All runs are judged by their lengths
// before the sweep.
long EraseRunLenNoise(tagBWT* runs, long count, long limit, int zeros);
// Clears (width + 7) / 8 bytes of the row and sets the bits of every 1-run.
void SetRunLen(unsigned char* row, long width, const tagBWT* runs, long count);
// Sets `count` bits from bit `first` (most significant first).
void MemBitOn(unsigned char* row, long first, long count);
// The sum of all lengths.
long SumRunLen(const tagBWT* runs, long count);
// Merges a run list in place: pairs with both runs empty are dropped, a
// pair whose 1-run follows a non-empty 0-run starts a new pair, any other
// is added to the pair before it. The number of pairs.
long CompessRunLen(tagBWT* runs, long count);
// Cuts a flat list of alternating lengths (1-run first) where the lengths
// reach `width`, shortening the run that crosses it and padding with a 0 to
// an even count; the number of pairs. The list must reach the width.
long SetRunLenSize(unsigned short* runs, long width);

// Filters a 1-bit one-sample image in place (four limits, four sweeps
// each). 1, or 0 when it cannot: not 1-bit, a side of 32768 or more, or a
// quarter turn or the run buffer not to be had (the image may then be
// turned or part-filtered, so callers drop it).
int RunLenFilter(CImageInfoPtr& img);

}  // namespace RunLenFilter

namespace EdgeCorrection {

// Creates RoughBin (bw x bh, 1 bit, rows of whole 32-bit words, EdgeInfo's
// resolutions) from EdgeInfo: 0 for a busy block, 1 otherwise. 0 when it
// cannot be created.
int EdgeInfoToRoughBin(CImageInfoPtr& RoughBin, CImageInfoPtr& EdgeInfo);
inline int IntegrityEdgeInfoToRoughBin(CImageInfoPtr& RoughBin, CImageInfoPtr& EdgeInfo) {
    return EdgeInfoToRoughBin(RoughBin, EdgeInfo);
}

// Swaps the texture property of the classes whose RoughBin bit is 1.
// Nothing unless EdgeInfo is 4-bit and RoughBin 1-bit, of the same size.
void FeedbackRoughBinToEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& RoughBin);

}  // namespace EdgeCorrection

namespace ComplementEdge {

// Replaces a 1-bit image by the exclusive-or of itself and its filtered
// copy (a 1 marks a bit the filter changed). 1, or 0 with the image
// unchanged when the copy cannot be made or filtered.
int RoughBinFilter(CImageInfoPtr& img);

}  // namespace ComplementEdge

// dst ^= img over (width + 7) / 8 bytes a row; both 1-bit one-sample images
// of the same size (nothing otherwise).
void XorImage(CImageInfoPtr& img, CImageInfoPtr& dst);

namespace AdaptRegionBin {

// Corrects the texture property of the classes in EdgeInfo. 1 when the
// correction ran, 0 when it could not (EdgeInfo unchanged then).
int IpEdgeCorrection(CImageInfoPtr& EdgeInfo);

}  // namespace AdaptRegionBin
