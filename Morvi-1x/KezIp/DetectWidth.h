// Frame and width detection: a sheet scanned against a dark backing shows
// up as a light area in a dark surround; these routines find that area
// from runs of dark and light pixels.
//
// A 1-bit line becomes a list of run pairs (a dark run, then the light run
// after it). Short runs are erased before anything is measured: light
// specks shorter than T vanish into the dark, then dark marks shorter than
// T inside the light vanish into it, T being the record's erase length in
// pixels. The extent of a line is then everything between its leading and
// trailing dark runs. DetectWidth measures every line, then every column
// of the lines' extents, so the frame it finds is the bounding box of the
// light area with specks and marks ignored.
//
// In this unit a set bit is dark. Run lengths are 16-bit: lines and pages
// longer or higher than 65535 pixels are refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/GFunc.h"

class CImageInfo;

// The record of the width detectors (64 bytes; at least 40 must be there,
// the results being written at 8 to 39).
struct tagDETWAKUINFO {
    std::uint32_t cbSize;
    std::uint32_t dwReserved;
    std::int64_t lLeft;             // result: left edge of the frame
    std::int64_t lTop;              // result: top edge
    std::int64_t lWidth;            // result: width (DetectLineWidth: index of the last content pixel)
    std::int64_t lHeight;           // result: height
    std::int64_t lReserved;
    std::uint32_t ulEraseLength1;   // micrometres, 0 means 2000; read from cbSize 56
    std::uint32_t ulEraseLength2;
    std::uint32_t ulThreshold;      // binarisation threshold; read from cbSize 60
    std::uint32_t dwReserved2;
};
inline constexpr std::uint32_t kDetWakuInfoSize = 64;
inline constexpr std::uint32_t kDetWakuInfoMinSize = 40;
static_assert(std::is_standard_layout_v<tagDETWAKUINFO> && sizeof(tagDETWAKUINFO) == 64);
static_assert(offsetof(tagDETWAKUINFO, lLeft) == 8 && offsetof(tagDETWAKUINFO, lHeight) == 32);
static_assert(offsetof(tagDETWAKUINFO, ulEraseLength1) == 48 && offsetof(tagDETWAKUINFO, ulEraseLength2) == 52);
static_assert(offsetof(tagDETWAKUINFO, ulThreshold) == 56);

// One run pair: dark pixels, then the light pixels after them.
struct tagBWT {
    std::uint16_t wBlack;
    std::uint16_t wWhite;
};
static_assert(sizeof(tagBWT) == 4);

// Runs of one byte's pixels from the most significant bit on, beginning
// with a (possibly empty) dark run: `count` (even, 2-10) lengths of `runs`.
struct tagBWLEN {
    std::uint32_t count;
    std::uint16_t runs[10];
};
extern const std::array<tagBWLEN, 256> _BWLenTable;

// Pairs a run buffer for a line of `pixels` pixels must hold: a whole byte
// gives at most five pairs and a partial last byte always five, so a line
// shorter than 14 pixels may need more pairs than it has pixels.
constexpr std::int64_t RunBufferPairs(std::int64_t pixels) { return pixels + 5; }

// The run list of a 1-bit line (RunBufferPairs(pixels) pairs of room):
// the pairs written. Not merged: dark and light need not alternate yet.
long MakeBWLenData(tagBWT* out, const unsigned char* line, long pixels);
// Merges in place so that dark and light runs alternate; the new count.
long CheckBWLenData(tagBWT* runs, long pairs);
// Erases runs shorter than the larger length (see the top); the new count.
long BWTDotErase(tagBWT* runs, long pairs, long length1, long length2);
// In every pair, a light run shorter than `length` joins the dark run
// (flag 0), or a dark run the light run (flag 1). Not merged.
long BWTDotEraseCore(tagBWT* runs, long pairs, long length, int flag);

// The extent of one 1-bit line: writes lLeft and lWidth of `info` (both 0
// without light). `buffer` holds RunBufferPairs(pixels) pairs; the second
// form allocates them (std::bad_alloc when it cannot).
std::int64_t* DetectWidthBin(tagBWT* buffer, const unsigned char* line, long pixels, tagDETWAKUINFO* info,
                             long length1, long length2);
std::int64_t* DetectWidthBin(const unsigned char* line, long pixels, tagDETWAKUINFO* info, long length1,
                             long length2);

// Bit i of `out` (most significant first, out cleared first) is set when
// values[i] <= limit (Small) or values[i] >= limit (Large).
void MemLSmall2Bin(unsigned char* out, const std::uint32_t* values, long n, long limit);
void MemLLarge2Bin(unsigned char* out, const std::uint32_t* values, long n, long limit);
// Bit i set when samples[i] < threshold; the rest of the last byte is 0.
void Gray2Bin(unsigned char* out, const unsigned char* samples, long n, int threshold);

// An 8-bit page into a 1-bit image of the same size: one sample through
// the threshold binariser (slice halfway between the histogram's peaks when
// `histogram` is non-zero, else `threshold` when 1-255, else 90), three
// samples through the colour threshold (`threshold` when 1-255, else 75).
// Afterwards light pixels are set and the image is flagged black-is-1.
void Binalise(CImageInfo& dst, CImageInfo& src, int histogram, int threshold);

// The erase length in pixels at `xres` that the record asks for (T above).
long EraseLengthPixels(const tagDETWAKUINFO& info, std::int64_t xres);

// Failures inside the detectors travel as plain int codes.
void OnErrorThrow(int code);
void OnAssertThrow(bool ok, int code);

extern "C" {

// The content frame of a page: a pointer to the record's lLeft with
// lLeft, lTop, lWidth and lHeight written (all 0 when no light area is
// found), or null with the record untouched and the failure's code as the
// last error: 87 for a record under 40 bytes or a page whose rows pass its
// buffer or that is too large, 8 for a page without lines or buffer or
// when memory runs out. Pages other than 1-bit and 8-bit gray or colour:
// null with the last error 0.
std::int64_t* DetectWidth(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info);
// The extent of the first line (1 or 8 bits, one sample): lLeft and, in
// lWidth, the index of its last content pixel; the pointer to lLeft also
// when nothing is found (the record keeps its values then). Null for a
// record under 40 bytes or an image that cannot be read.
std::int64_t* DetectLineWidth(tagKEZIMAGEINFO* line, tagDETWAKUINFO* info);
// The horizontal extent over the lines at 1/6, 3/6 and 5/6 of the page
// (1 or 8 bits, one sample): lLeft and lWidth (at most width - 1) with
// the pointer to lLeft, or null when no sample has light or the page or
// record is refused.
std::int64_t* DetectLinesWidth(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info);
// Runs the library's one line-to-gray filter over src into dst when the
// record holds at least 16 bytes. Always 0 (last error 0). Calls must not
// overlap.
int ToGrayRect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagTOGRAYFUNCINFO* info);

}  // extern "C"

// Customised options are not read from anywhere: always -1.
int GetCustomizedOption(const char* section, const char* key, int fallback);
