// Image descriptor and the small geometry and colour records shared by the
// whole image library and its callers. Every record here crosses a library
// boundary, so its layout is fixed and checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Kez {

// Sample orders of tagIMAGEINFO::ulRGBOrder.
enum : std::uint64_t {
    PIXEL_ORDER = 0,  // one row per line; colour pixels are R, G, B
    LINE_ORDER = 1,   // one row per sample plane per line, red row first
    JPEG_ORDER = 3,   // the buffer holds a JPEG stream of tImageSize bytes
};

struct tagIMAGEINFO {
    std::uint64_t ulSize;        // 104, or 0 in an empty container
    void* lpImage;               // first byte of line 0, or null
    std::int64_t lXpos;          // position within a larger page, in pixels
    std::int64_t lYpos;
    std::int64_t lWidth;         // pixels per line
    std::int64_t lHeight;        // lines; -1 for a JPEG made by createJpg
    std::int64_t lSync;          // bytes from one stored row to the next
    std::uint64_t tImageSize;    // bytes in the buffer
    std::int64_t lBps;           // bits per sample: 1, 4, 8 or 16
    std::int64_t lSpp;           // samples per pixel: 1 or 3
    std::uint64_t ulRGBOrder;    // PIXEL_ORDER, LINE_ORDER or JPEG_ORDER
    std::int64_t lXResolution;   // dots per inch
    std::int64_t lYResolution;
};

// The descriptor as the descriptor-based routines declare it: same layout,
// but they read only the low 32 bits of the order word.
struct tagKEZIMAGEINFO {
    std::uint64_t ulSize;
    void* lpImage;
    std::int64_t lXpos;
    std::int64_t lYpos;
    std::int64_t lWidth;
    std::int64_t lHeight;
    std::int64_t lSync;
    std::uint64_t tImageSize;
    std::int64_t lBps;
    std::int64_t lSpp;
    std::uint32_t dwRGBOrder;
    std::uint32_t dwRGBOrderHigh;  // unused upper half of the order word
    std::int64_t lXResolution;
    std::int64_t lYResolution;
};

inline constexpr std::uint64_t kImageInfoSize = 104;

struct tagPOINT {
    std::int64_t x;
    std::int64_t y;
};

struct tagSIZE {
    std::int64_t cx;
    std::int64_t cy;
};

// right and bottom are exclusive. The working image's rectangle sums read
// the last two fields as width and height.
struct tagRECT {
    std::int64_t left;
    std::int64_t top;
    std::int64_t right;
    std::int64_t bottom;
};

// A colour pixel receives red, green, blue; a gray pixel receives `gray`.
struct tagRGBQUAD {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    std::uint8_t gray;
};

static_assert(std::is_standard_layout_v<tagIMAGEINFO> && std::is_trivial_v<tagIMAGEINFO>);
static_assert(sizeof(tagIMAGEINFO) == 104);
static_assert(offsetof(tagIMAGEINFO, lpImage) == 8);
static_assert(offsetof(tagIMAGEINFO, lWidth) == 32);
static_assert(offsetof(tagIMAGEINFO, lSync) == 48);
static_assert(offsetof(tagIMAGEINFO, tImageSize) == 56);
static_assert(offsetof(tagIMAGEINFO, ulRGBOrder) == 80);
static_assert(offsetof(tagIMAGEINFO, lYResolution) == 96);
static_assert(std::is_standard_layout_v<tagKEZIMAGEINFO> && sizeof(tagKEZIMAGEINFO) == 104);
static_assert(offsetof(tagKEZIMAGEINFO, dwRGBOrder) == offsetof(tagIMAGEINFO, ulRGBOrder));
static_assert(offsetof(tagKEZIMAGEINFO, lXResolution) == offsetof(tagIMAGEINFO, lXResolution));
static_assert(std::is_trivial_v<tagPOINT> && sizeof(tagPOINT) == 16);
static_assert(std::is_trivial_v<tagSIZE> && sizeof(tagSIZE) == 16);
static_assert(std::is_trivial_v<tagRECT> && sizeof(tagRECT) == 32);
static_assert(std::is_trivial_v<tagRGBQUAD> && sizeof(tagRGBQUAD) == 4);

// The descriptor-based routines take either form; the layouts are the same.
inline tagKEZIMAGEINFO* asKezImageInfo(tagIMAGEINFO* info) {
    return reinterpret_cast<tagKEZIMAGEINFO*>(info);
}
inline tagIMAGEINFO* asImageInfo(tagKEZIMAGEINFO* info) {
    return reinterpret_cast<tagIMAGEINFO*>(info);
}

}  // namespace Kez

// The descriptor-based routines name the record in the global namespace.
using tagKEZIMAGEINFO = Kez::tagKEZIMAGEINFO;
