// Gray-page detection: should a page that is not colour be delivered as
// gray (continuous tones) or can it be binarised (dark strokes on light
// paper)?
//
// A luminance histogram of the page inside a border is searched for the
// two peaks of ink and paper at up to seven smoothing strengths. When a
// strength finds them, the pixels whose level lies outside both peaks are
// flagged, specks smaller than 5 x 5 pixels are removed from the flags by
// an erosion and a dilation, and the page is gray when the flags left
// reach the block threshold. A histogram that never shows the two peaks
// makes the page gray; a page with nothing below the white level is white
// (not gray, count -1). Luminance of colour: Y = (307 R + 604 G + 113 B) >> 10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"

// The caller's record; at least 75 bytes, 104 or more adds the row border,
// 120 or more the side margins.
struct tagDETECT_GRAY_INFO {
    std::uint32_t ulSize;
    std::uint32_t bGray;           // out: 1 gray page
    std::int32_t lGrayCount;       // out: the count behind the verdict; -1 for a white page
    std::uint32_t dwReserved1;
    std::uint64_t ulReserved2;
    std::int64_t lWidth;           // the page, as callers fill it; not read
    std::int64_t lHeight;
    std::int64_t lXResolution;
    std::int64_t lYResolution;
    std::uint8_t byBinarizeLevel;  // separates ink from paper
    std::uint8_t byReserved3[7];
    std::int64_t lIntensity;       // 1-7: smoothing steps and block threshold; else 2
    std::uint8_t byWhiteLevel;     // levels at or above it are paper white
    std::uint8_t byGrayLevel1;     // gray bounds
    std::uint8_t byGrayLevel2;
    std::uint8_t byReserved4[5];
    std::int64_t lReserved5;
    std::int64_t lLength;          // rows lTop .. lTop + lLength are examined (104 bytes)
    std::int64_t lTop;
    std::int64_t lLeftMargin;      // pixels left out (120 bytes)
    std::int64_t lRightMargin;
};

static_assert(std::is_standard_layout_v<tagDETECT_GRAY_INFO> && std::is_trivial_v<tagDETECT_GRAY_INFO>);
static_assert(sizeof(tagDETECT_GRAY_INFO) == 120);
static_assert(offsetof(tagDETECT_GRAY_INFO, lGrayCount) == 8);
static_assert(offsetof(tagDETECT_GRAY_INFO, lWidth) == 24);
static_assert(offsetof(tagDETECT_GRAY_INFO, lYResolution) == 48);
static_assert(offsetof(tagDETECT_GRAY_INFO, byBinarizeLevel) == 56);
static_assert(offsetof(tagDETECT_GRAY_INFO, lIntensity) == 64);
static_assert(offsetof(tagDETECT_GRAY_INFO, byWhiteLevel) == 72);
static_assert(offsetof(tagDETECT_GRAY_INFO, byGrayLevel2) == 74);
static_assert(offsetof(tagDETECT_GRAY_INFO, lLength) == 88);
static_assert(offsetof(tagDETECT_GRAY_INFO, lTop) == 96);
static_assert(offsetof(tagDETECT_GRAY_INFO, lLeftMargin) == 104);
static_assert(offsetof(tagDETECT_GRAY_INFO, lRightMargin) == 112);

inline constexpr std::uint32_t kDetectGrayInfoMinSize = 75;

namespace DetectGray_FunctionSpace {

// Gaussian smoothing of `count` values with integer weights
// trunc(exp(-k^2 / 2V) / sqrt(2 pi V) x 2048), k = -7..7, sums in 64 bits,
// divided by 2048. Nothing for V <= 0.
void GaussianFilter(std::uint32_t* values, long count, double variance);
// hist[w] takes the counts of every level above it, which become 0; false
// when there is nothing to do.
bool HistgramToWhite(std::uint32_t* hist, long n, long w);
// Erosion (Compress) and dilation (Extend) of a 1-bit image of `rows` rows
// of `sync` bytes: n pixels to each side (0-7), m rows up and down, rows
// wrapping around. 0, 0x80000003 for n > 7, 0x80000002 without memory.
std::uint32_t CompressWnd(std::uint8_t* image, long sync, long rows, long n, long m);
std::uint32_t ExtendWnd(std::uint8_t* image, long sync, long rows, long n, long m);

}  // namespace DetectGray_FunctionSpace

namespace Kez::Morvi {

class CDetectGray {
public:
    CDetectGray() = default;
    virtual ~CDetectGray() = default;

    // MainProcess: 0, or 0x80000002 when the flag image cannot be had.
    virtual std::uint32_t Process(tagKEZIMAGEINFO* page) { return MainProcess(page); }
    virtual void SetBinarizeThreshold(std::uint8_t b) { m_binarize = m_grayLow = m_grayHigh = b; }
    virtual void SetWhiteThreshold(std::uint8_t w) { m_white = w; }
    virtual std::uint32_t IsGrayImage() const { return m_gray; }
    virtual std::int32_t GetGrayBlockCount() const { return m_count; }
    virtual void SetGrayThreshold(std::uint8_t g);
    // Intensity, block threshold and histogram divisor by the intensity
    // table; outside 1-7 as 2 with divisor 65536.
    virtual void SetBlockThreshold(long intensity);
    virtual void SetImageBorder(long top, long bottom);
    virtual void SetSideMargin(long left, long right);

    virtual std::uint32_t MainProcess(tagKEZIMAGEINFO* page);
    virtual bool IsWhiteImage(const std::uint32_t* hist) const;
    virtual void InitFromImage(const tagKEZIMAGEINFO* page);
    virtual void GetHistgram(const tagKEZIMAGEINFO* page, std::uint32_t* hist) const;
    // The ink and paper ranges (lo0, hi0, lo1, hi1) of the histogram at the
    // current divisor and variance; (B, B, B, B) when there are none.
    virtual void DetectHistgram(std::uint32_t* hist, std::uint8_t* ranges) const;
    // The flag image of the levels outside both ranges, specks removed.
    virtual std::uint32_t GetGrayFlagImage(const tagKEZIMAGEINFO* page, tagKEZIMAGEINFO* flag,
                                           const std::uint8_t* ranges);
    virtual std::int64_t GetGrayFieldCount(const tagKEZIMAGEINFO* flag) const;

    std::uint32_t blockThreshold() const { return m_blockThreshold; }
    std::int64_t top() const { return m_top; }
    std::int64_t bottom() const { return m_bottom; }

private:
    std::uint8_t m_binarize = 160, m_white = 240, m_grayLow = 160, m_grayHigh = 160;
    std::uint32_t m_gray = 0;
    std::int32_t m_count = 0;
    std::uint32_t m_blockThreshold = 2304;
    std::uint32_t m_divisor = 65536;
    double m_variance = 0.6;
    std::int64_t m_top = 0, m_bottom = 0, m_left = 0, m_right = 0;
    std::int64_t m_intensity = 2;
    std::vector<std::uint8_t> m_flags;  // the flag image's rows
};

}  // namespace Kez::Morvi

// 0 with bGray and lGrayCount written; 0x80000003 for a missing image,
// record or buffer, a record below 75 bytes, or a page that is not 8-bit
// gray or 8-bit three-sample colour in pixel order with its rows inside
// its buffer; 0x80000002 without memory. A page of 7 bits a pixel or
// fewer is not gray (bGray 0) and nothing else is computed.
extern "C" std::uint32_t IsGrayImage(tagKEZIMAGEINFO* image, tagDETECT_GRAY_INFO* info);
