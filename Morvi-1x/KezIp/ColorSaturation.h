// Paper background painting ("colour saturation" is the system's name for
// it): inside a quadrilateral outlining the document, find the level of
// the paper per channel (the dominant brightness peak of the histogram and
// its extent), then paint every pixel that belongs to that background, is
// not part of an edge and is not an isolated speck, with one colour: the
// detected paper colour, white or black by its brightness, or the
// caller's. Pages are 8-bit gray or 24-bit colour in pixel order (byte 0
// red); colours are packed red | green << 8 | blue << 16, a gray level in
// all three bytes.
//
// ColorSaturation answers 13 for a null record, a record under 100 bytes,
// a missing or unusable page, or a command out of sequence; 14 when the
// background mask or the edge marks cannot be made. Commands: 0 create,
// 1 detect, 2 paint, 3 release, 4 one shot (create, detect, paint when a
// colour was found, release); any other command does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"

class CColorSaturation;

struct tagCOLOR_SATURATION_INFO {
    std::uint32_t ulSize;  // at least 100
    std::int32_t lCommand;
    CColorSaturation* hSaturation;  // kept between commands 0 to 3
    std::int32_t lLevel;            // -1: 40 (kept, not read)
    std::int32_t lEdgeLevel;        // per channel; -1: 12
    Kez::tagPOINT ptCorner[4];      // top-left, top-right, bottom-left, bottom-right
    std::int32_t lPaintMode;        // 0 detected, 1 white or black, 2 ulPaintColor, else black
    std::uint32_t ulPaintColor;
    std::int32_t lBackground;  // detected paper colour, -1 none
};
inline constexpr std::uint32_t kColorSaturationInfoMinSize = 100;
static_assert(std::is_standard_layout_v<tagCOLOR_SATURATION_INFO>);
static_assert(offsetof(tagCOLOR_SATURATION_INFO, lCommand) == 4 && offsetof(tagCOLOR_SATURATION_INFO, hSaturation) == 8 &&
              offsetof(tagCOLOR_SATURATION_INFO, lLevel) == 16 && offsetof(tagCOLOR_SATURATION_INFO, lEdgeLevel) == 20 &&
              offsetof(tagCOLOR_SATURATION_INFO, ptCorner) == 24 && offsetof(tagCOLOR_SATURATION_INFO, lPaintMode) == 88 &&
              offsetof(tagCOLOR_SATURATION_INFO, ulPaintColor) == 92 &&
              offsetof(tagCOLOR_SATURATION_INFO, lBackground) == 96);

inline constexpr std::int32_t kColorSaturationBadParam = 13;
inline constexpr std::int32_t kColorSaturationNoMemory = 14;
inline constexpr std::int32_t kColorSaturationNoBackground = 8193;

extern "C" std::int32_t ColorSaturation(tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info) noexcept;

class CColorSaturation {
public:
    CColorSaturation() = default;

    // Copies corners, quadrilateral flag and levels (with their defaults)
    // and clears the colours; 13 for a null record.
    std::int32_t Init(const tagCOLOR_SATURATION_INFO* info);
    std::int32_t UnInit();
    // 0 (lBackground -1 when no paper level was found) or 13.
    std::int32_t DetectBackGround(const tagKEZIMAGEINFO* image, tagCOLOR_SATURATION_INFO* info);
    // 0, 13 (no detected colour) or 14.
    std::int32_t PaintBackGround(tagKEZIMAGEINFO* image, const tagCOLOR_SATURATION_INFO* info);
    // The background mask: a set bit (MSB leftmost) is not background.
    // Empty when it cannot be had.
    std::vector<std::uint8_t> GetBackGround(const tagKEZIMAGEINFO* image) const;
    // Peak, low and high level of a 256-level histogram: 0, 8193 when no
    // background is found (nothing written), 13 for a null pointer.
    static std::int32_t DetectBrightnessHistgram(const std::uint64_t* hist, std::int64_t* peak, std::int64_t* low,
                                                 std::int64_t* high);

    bool Detected() const { return m_detected; }
    std::uint32_t PaperColor() const { return m_paper; }
    std::uint32_t LowColor() const { return m_low; }
    std::uint32_t HighColor() const { return m_high; }

    // The span [left, right) of every row the quadrilateral covers, from
    // its first row; built at each detection.
    struct Spans {
        std::int64_t firstRow = 0;
        std::vector<std::int64_t> left, right;
    };
    Spans RowSpans(const tagKEZIMAGEINFO& image);

private:
    std::uint32_t m_paper = 0, m_low = 0, m_high = 0;
    Kez::tagPOINT m_corner[4] = {};
    std::vector<std::int64_t> m_Shape_Left, m_Shape_Right;
    bool m_quadrilateral = false;
    std::int32_t m_level = 0;
    std::int32_t m_edgeLevel = 8;
    bool m_detected = false;
    // Each channel's paper range widened by 8, for S samples.
    void paperRanges(std::int64_t S, std::uint8_t* lo, std::uint8_t* hi) const;
};

namespace COLOR_SATURATION_FUNC {
// Marks edges into a mask of the page's size ((W + 7) / 8 bytes a row): a
// vertical or horizontal neighbour pair whose summed sample difference
// exceeds `level` sets both bits. 13 for a null mask or image, else 0.
std::int32_t GetEdgeImage(std::uint8_t* mask, const tagKEZIMAGEINFO* image, std::uint32_t level);
// Sets in `row` (MSB leftmost) the bits of the `width` flags (each 0 or 1).
void PackFlags(const std::uint8_t* flags, std::int64_t width, std::uint8_t* row);
// A new zero-filled mask with the edges marked, or empty.
std::vector<std::uint8_t> GetEdgeImage(const tagKEZIMAGEINFO* image, std::uint32_t level);
// Clears set bits with no set horizontal neighbour, then those with no set
// vertical neighbour (border bytes and rows kept). 0 for a null mask, else 1.
std::int32_t EraseIsolatedPoint(std::uint8_t* mask, std::int64_t rowBytes, std::int64_t rows);
// The horizontal part for one row: m is the row c with the set bits of its
// inner bytes that have no set horizontal neighbour cleared (m's border
// bytes untouched). m and c are different rows.
void EraseIsolatedAcross(const std::uint8_t* c, std::uint8_t* m, std::int64_t rowBytes);
}  // namespace COLOR_SATURATION_FUNC
