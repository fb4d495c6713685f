// Edge counting: how much structure a page holds, as the number of places
// inside a frame where two neighbouring pixels of its 1-bit rendering
// differ, once for horizontal and once for vertical neighbours.
//
// Gray pages are rendered through the binariser the record names, colour
// pages channel by channel (red, blue, green), the three counts averaged.
// What is counted, in terms of the rendering W (a set bit is black):
//   horizontal, at (x, y) with lLeft <= x < lRight, lTop <= y < lBottom:
//     W(x, y) != W(x + 1, y); at the last pixel of a line (x = width - 1,
//     width >= 2) the neighbour is the first padding bit, and only a set
//     padding bit next to a clear pixel counts;
//   vertical, at the same (x, y) with y < height - 1: W(x, y) != W(x, y + 1).
// The frame is clamped to the page, so a whole-page frame always works
// and no frame reaches outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/ImgInf.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/cbfunc.h"

struct tagCOUNT_EDGE_INFO {
    std::uint32_t cbSize;        // at least 56
    std::int32_t iBinType;       // binariser of gray and colour pages (tagBINFUNCINFO::dwType)
    std::int32_t iSlice;         // its first slice
    std::int32_t iSlice2;        // its second slice
    std::int64_t lLeft;          // counting frame: first column
    std::int64_t lTop;           // first line
    std::int64_t lRight;         // first column right of the frame
    std::int64_t lBottom;        // first line below the frame
    std::uint32_t dwXEdgeCount;  // result: differing horizontal neighbours
    std::uint32_t dwYEdgeCount;  // result: differing vertical neighbours
};
inline constexpr std::uint32_t kCountEdgeInfoSize = 56;
static_assert(std::is_standard_layout_v<tagCOUNT_EDGE_INFO> && sizeof(tagCOUNT_EDGE_INFO) == 56);
static_assert(offsetof(tagCOUNT_EDGE_INFO, iSlice2) == 12 && offsetof(tagCOUNT_EDGE_INFO, lLeft) == 16);
static_assert(offsetof(tagCOUNT_EDGE_INFO, lBottom) == 40 && offsetof(tagCOUNT_EDGE_INFO, dwXEdgeCount) == 48);
static_assert(offsetof(tagCOUNT_EDGE_INFO, dwYEdgeCount) == 52);

// Copies one channel of 8-bit pixel-order colour into an 8-bit gray image.
class CExtractRGBElementFromColor : public CKezIP {
public:
    // channel 0 red, 1 green, 2 blue; any other does nothing. Both images
    // have the same width and height and hold their rows.
    void Rect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, int channel);
    // Rect with channel 0, 1 and 2.
    void ExtractRed(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) { Rect(dst, src, 0); }
    void ExtractGreen(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) { Rect(dst, src, 1); }
    void ExtractBlue(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) { Rect(dst, src, 2); }

    // The line interface is not used: a channel is copied whole.
    void Line() override {}
    void Rect() override {}
};

namespace CountEdgeFunc {

// The failure of a count: -1 bad record or image, 8 a working image that
// could not be allocated.
struct CExcp {
    std::int32_t code;
};

// Entry n keeps pixels n to 7 of a byte; entry n clears the last n pixels.
inline constexpr std::uint8_t bBitOffMask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
inline constexpr std::uint8_t bBitOffReverse[8] = {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};

// The frame of a count, clamped to a page of `width` x `height`.
struct Frame {
    std::int64_t left, top, right, bottom;
};
Frame ClampFrame(const tagCOUNT_EDGE_INFO& info, std::int64_t width, std::int64_t height);

// A limit on the sum of the two counts: a count may stop once the sum is
// known to pass it, its results then partial but still above it. Only the
// strip-wise edge-extraction renderings stop early; kNoEdgeLimit never
// stops.
inline constexpr std::int64_t kNoEdgeLimit = std::numeric_limits<std::int64_t>::max();

// The body of CountEdge: a zero-filled copy of the caller's record (at
// least 56 bytes, else CExcp -1), the count, the two results written back.
// Throws CExcp.
void _CountEdge(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO* info, std::int64_t limit);
// The count by depth: 1-bit, 8-bit gray and 8-bit three-sample colour
// pages; false (nothing counted, results untouched) for other depths.
// A missing page or pixels, or rows past the buffer, throw CExcp -1.
bool CountEdgeCore(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, std::int64_t limit = kNoEdgeLimit);
// The three paths, each writing both counts of `info`.
void BinaryEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame);
void GrayEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame,
                          std::int64_t limit = kNoEdgeLimit);
void ColorEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame,
                           std::int64_t limit = kNoEdgeLimit);
// One channel (0 red, 1 green, 2 blue) of a colour page into the 8-bit
// channel image of its size.
void Color_2_GrayProcess(CImageInfo& channel, tagKEZIMAGEINFO* page, int which);
// The edge-extraction rendering (binariser type 10) of a gray page (which
// -1) or of one channel of a colour page into the page's 1-bit working
// image, a strip of rows at a time; a channel goes through the 8-bit
// `strip` image (the page's width, at least min(height, kStripRows + 8)
// rows). The binariser marks the top 4 rows of each block of 8 rows at a
// step of 4, so strips that start kStripRows apart and reach 4 rows into
// the next (the last one taking the rest, over 8 rows) mark each block
// once, and the rendering is the whole page's without a copy of a channel.
// After each strip, done(n) learns that the first n rows are final; it
// returns false to stop there.
inline constexpr std::int64_t kStripRows = 64;
void RenderInStrips(CImageInfo& bits, tagKEZIMAGEINFO* page, int which, CImageInfo* strip,
                    const tagCOUNT_EDGE_INFO& info, const std::function<bool(std::int64_t)>& done);
// The whole rendering of one channel.
void BinarizeChannelInStrips(CImageInfo& bits, tagKEZIMAGEINFO* page, int which, CImageInfo& strip,
                             const tagCOUNT_EDGE_INFO& info);
// The page (or a channel image) into the 1-bit working image of its size
// through a binariser of the record's type and slices, created and
// released for this call.
void Binarize(CImageInfo& bits, tagKEZIMAGEINFO* src, const tagCOUNT_EDGE_INFO& info);
void Binarize(CImageInfo& bits, CImageInfoPtr& src, const tagCOUNT_EDGE_INFO& info);
void Binarize(tagKEZIMAGEINFO* bits, tagKEZIMAGEINFO* src, const tagCOUNT_EDGE_INFO& info);

// The two counts of a 1-bit image of `width` x `height` pixels whose rows
// are `sync` bytes apart; a set padding bit takes part only as described
// above (`sync` bytes of each row are read). EdgeCountCore forwards to
// EdgeCountCore_Normal, which counts both directions in one pass over the
// rows without an edge image.
void EdgeCountCore(const std::uint8_t* bits, std::int64_t width, std::int64_t height, std::int64_t sync,
                   const Frame& frame, std::uint32_t& xEdges, std::uint32_t& yEdges);
void EdgeCountCore_Normal(const std::uint8_t* bits, std::int64_t width, std::int64_t height, std::int64_t sync,
                          const Frame& frame, std::uint32_t& xEdges, std::uint32_t& yEdges);

// The same count as separate steps over images, for checking and
// debugging; W is the 1-bit working image, E an edge image of W's size and
// line length (a multiple of 4 bytes). The one-pass count gives the same
// numbers.
//   CreateEdgeImage_Y_Normal: line y of E := line y XOR line y + 1 of W,
//     the last line 0.
//   GetYEdge_Normal: that, E cleared outside the frame, its set bits.
//   GetX1BitShiftImage: E := W shifted left by one pixel; with a width of
//     at least 2 the last pixel also takes the one before it (so it holds
//     W's last pixel ORed with the first padding bit).
//   CreateEdgeImage_X_Normal: E := E XOR W.
//   GetXEdge_Normal: the shift, W and E cleared outside the frame, the
//     XOR, its set bits. W is changed.
//   FillIgnoreAreaBitOff: clears every pixel outside the frame, padding
//     included; CExcp -1 without a buffer.
//   CountBit: the set bits of the image, read as 32-bit words.
void CreateEdgeImage_Y_Normal(const CImageInfo& W, CImageInfo& E);
std::uint32_t GetYEdge_Normal(const CImageInfo& W, CImageInfo& E, const Frame& frame);
void GetX1BitShiftImage(const CImageInfo& W, CImageInfo& E);
void CreateEdgeImage_X_Normal(CImageInfo& E, const CImageInfo& W);
std::uint32_t GetXEdge_Normal(CImageInfo& W, CImageInfo& E, const Frame& frame);
void FillIgnoreAreaBitOff(CImageInfo& image, const Frame& frame);
std::uint32_t CountBit(const CImageInfo& image);

// Set bits of a 32-bit word, without branches.
constexpr std::uint32_t numofbit32(std::uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

}  // namespace CountEdgeFunc

extern "C" {

// Counts the edges of the page inside the record's frame. 0 with the two
// counts written (nothing else of the record changes), or -1 with the
// record untouched: last error -1 for a record under 56 bytes or a
// missing or short page, 8 when working memory runs out. A page of
// another depth than 1, 8 or 24 bits a pixel counts nothing: 0, the
// results keep the caller's values.
int CountEdge(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO* info);

// Whether the page's edges (the two counts added) pass `limit`: 0 with
// *above set, or -1 with the last error as CountEdge. It counts as
// CountEdge does but may stop as soon as the answer is known (a page with
// edges everywhere is settled in its first strips); the record is not
// written. A page CountEdge does not count has no edges.
int CountEdgeAbove(tagKEZIMAGEINFO* image, const tagCOUNT_EDGE_INFO* info, std::int64_t limit, int* above);

}  // extern "C"
