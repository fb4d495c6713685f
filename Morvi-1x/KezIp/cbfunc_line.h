// The line binarisers of the handle interface that need more than the plain
// threshold: error diffusion (type 1), colour to monochrome through gray
// tables (type 4), the local median threshold (type 5) and the colour
// threshold on all three samples (type 6).
//
// A set bit is black, as with every binariser.
//
// Types 1 and 5 keep state across strips of one page (error rows, a window
// of eight earlier lines); a page starts when Start sees the record's line
// counter at 0. Their buffers grow whenever a line is wider than they are,
// also on the line entry, so no line is ever read or written past them.
#pragma once

#include <cstdint>
#include <memory>

#include "KezIp/cbfunc.h"

// Type 1: error diffusion. A pixel is black when its value plus the error
// carried to it is at most the slice; its error spreads 1/4 right and 1/4
// below (replacing), and, when larger than 7, 1/8 two to the right and 1/8
// to each of below-right, below-left and two below-left.
class CBFuncED : public CBFunc {
public:
    // Error rows for 200 pixels; throws std::bad_alloc when they cannot be had.
    CBFuncED();
    ~CBFuncED() override = default;

    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    void Line() override;
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const override;

    // Makes the rows hold at least n pixels, keeping what they carry; throws
    // std::bad_alloc when they cannot grow.
    void AllocLineBuffer(std::int64_t n);
    std::int64_t Capacity() const { return m_lCapacity; }

private:
    void ClearRows();

    std::unique_ptr<std::int32_t[]> m_pErrorStore;  // capacity + 4 cells
    std::int32_t* m_pError = nullptr;               // E: two cells into the store, E[-2] .. E[capacity + 1]
    std::unique_ptr<std::int32_t[]> m_pWork;        // W: capacity + 2 cells
    std::int64_t m_lCapacity = 0;
};

// Type 4: 24-bit colour to 1-bit; black where RedToGray[R] + GreenToGray[G]
// + BlueToGray[B] is below the slice. Declines anything but an 8-bit
// three-sample source and a 1-bit one-sample destination.
class CBFuncToMonoChrome : public CBFunc {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    void Line() override;
    // The line entry checks the formats too (it has no Start): other
    // images are left untouched with IPERR_PARAM as the last error.
    void Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const override;

    // The format test of types 4 and 6.
    static bool ColourFormats(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src);
    // Whether the rows of a colour source (either order) and of the 1-bit
    // destination hold `lines` lines.
    static bool ColourRowsFit(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines);
};

// Type 6: 24-bit colour to 1-bit; black where all three samples are below
// the slice. Same formats as type 4.
class CBFuncTarvon : public CBFunc {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    void Line() override;
    // The line entry checks the formats too (it has no Start): other
    // images are left untouched with IPERR_PARAM as the last error.
    void Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const override;
};

// Type 5: from the ninth line of a page on, each pixel is compared with the
// median of the 9 x 9 block made of the eight previous lines and the current
// one around it (columns clamped so the block stays inside the line). The
// first eight lines fill the window and get the plain threshold. Every
// source line gives the destination line of the same number, so a page
// binarised in strips (in order, through one record) equals the page
// binarised whole. Lines narrower than the block get the plain threshold
// throughout.
class CBFuncMedian : public CBFunc {
public:
    // A window of 400 bytes (none when that cannot be had).
    CBFuncMedian() noexcept;
    ~CBFuncMedian() override = default;

    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    void Line() override;
    // At a page start takes a fresh window of eight lines of the source's
    // width and a row for the medians of a line; declines (last error
    // IPERR_NOMEM) when it cannot be had.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;

    // Sorts n values ascending in place.
    static void Sort(std::int64_t* values, std::int64_t n);

    // Window rows are this many bytes apart; a line wider than this does
    // not fit the window.
    std::int64_t WindowStride() const { return m_lWindowStride; }

    enum : int {
        kBlock = 9,        // the block is 9 x 9 pixels
        kWindowLines = 8,  // earlier lines kept
        kWindowRows = 9,   // rows of the window buffer: the lines, then the medians of a line
    };

private:
    // Each pixel against the median of columns [x - 4, x + 4] (centre kept
    // inside the line) of the window and the current line.
    void MedianLine(const std::uint8_t* src);
    // The medians of the block centres 4 .. w - 5 into `med`, from the
    // column histograms (which then include the current line).
    void ColumnHistMedians(const std::uint8_t* src, std::uint8_t* med);
public:
    // The same by counting each block of the nine rows afresh (the way
    // when the column histograms cannot be had).
    static void BlockMedians(const std::uint8_t* const* rows, std::int64_t width, std::uint8_t* med);

private:
    // Makes the column histograms hold the window's eight rows over w
    // columns; false when they cannot be had.
    bool BuildColumnHist(std::int64_t w);
    // Makes the window hold lines of `width` bytes, keeping its rows (a line
    // wider than the page's first, or one through the line entry); throws
    // std::bad_alloc when it cannot grow.
    void GrowWindow(std::int64_t width);

    std::unique_ptr<std::uint8_t[]> m_pWindow;  // kWindowRows rows, m_lWindowStride apart
    std::int64_t m_lWindowSize = 0;             // bytes; 0 without a window
    std::int64_t m_lWindowStride = 0;
    // Per column, the counts of each level (256) and of each sixteen levels
    // (16) among the window's rows: the blocks' histograms are sums of
    // nine of them. Valid for m_lHistWidth columns after line m_lHistLine.
    std::unique_ptr<std::uint8_t[]> m_pColumnHist;
    std::int64_t m_lHistCapacity = 0;  // columns allocated
    std::int64_t m_lHistWidth = 0;     // 0: not valid
    std::int64_t m_lHistLine = -1;
};
