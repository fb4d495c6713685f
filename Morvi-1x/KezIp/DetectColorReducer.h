// The area-averaging reducers of colour detection, and the colour-fringe
// line window some of them run first.
//
// A reducer makes a low-resolution copy of a 24-bit page strip by strip:
// each output pixel is the integer average of the block of input pixels
// that the two spread-count tables (SpreadCountTable.h) give it. The
// blocks' sums are 32-bit, so any block size averages correctly (the
// outputs are those of per-block sums; the old 16-bit sums bounded a block
// to 128 pixels).
//
// The line window (CStoreLine) looks n = 2h + 1 lines at a time: a colour
// pixel of the middle line whose pixel h lines above or h lines below is
// dark is overwritten with the fringe colour before the line is averaged.
// The first line stands in for the lines above the page; nothing stands in
// below it, so the last h lines of a page are never examined nor averaged.
// The window keeps copies of its lines, so a caller may reuse a strip's
// memory once the call returns.
//
// ReviseColorGap runs the window on its own, in place, at the page's own
// resolution; its last h rows stay as they were.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Kez/KezTypes.h"

namespace Kez::Morvi {

// The line window. Lines are fed one by one; each fed line past the first
// h makes one processed line.
class CStoreLine {
public:
    virtual ~CStoreLine() = default;
    // Window of 2 x halfWindow + 1 lines (5 for 0), dark level (50 for 0),
    // fringe colour red in bits 0-7, green 8-15, blue 16-23.
    virtual void option_init(long halfWindow, std::uint8_t darkLevel, std::uint32_t fringeColor);

    // The chroma table deciding colour pixels (not owned).
    void setTable(const std::uint8_t* table) { m_table = table; }
    // Lines of `width` pixels; forgets every line fed. False when the
    // window's memory cannot be had (the window then takes no line).
    bool start(std::int64_t width) noexcept;
    // Takes the next line of the page; returns the processed line it makes
    // (valid until the next call), or null while the window fills.
    const std::uint8_t* feed(const std::uint8_t* line);
    bool ready() const { return !m_ring.empty(); }

    std::int64_t halfWindow() const { return m_half; }
    std::int64_t width() const { return m_rowBytes / 3; }

private:
    const std::uint8_t* m_table = nullptr;
    std::int64_t m_half = 2;
    std::uint8_t m_dark = 50;
    std::uint8_t m_fringe[3] = {0, 0, 0};
    std::int64_t m_rowBytes = 0;
    std::int64_t m_fed = 0;             // lines taken so far
    std::vector<std::uint8_t> m_ring;   // 2h + 1 lines, line i in slot i mod (2h + 1)
    std::vector<std::uint8_t> m_line;   // the processed line
};

// The same window as the third reducer names it.
class CStoreLine2 : public CStoreLine {};

// The reducers' view of a strip through the window: the processed lines
// the strip's lines make, in order. Construction feeds lines up to the
// first processed line (or the strip's end); Next feeds on to the next.
class CLineIterator {
public:
    CLineIterator(CStoreLine& window, const tagKEZIMAGEINFO& strip);
    // Whether a processed line is present.
    bool IsNext() const { return m_line != nullptr; }
    void Next();
    // The processed line (valid until Next) and its width in pixels.
    const std::uint8_t* ptr() const { return m_line; }
    std::int64_t width() const { return m_window.width(); }

private:
    CStoreLine& m_window;
    const std::uint8_t* m_next;  // the strip's next line
    const std::uint8_t* m_end;   // past its last line
    std::int64_t m_sync;
    const std::uint8_t* m_line = nullptr;
};

// The plain reducer.
class CKezResCon {
public:
    CKezResCon() = default;
    virtual ~CKezResCon() = default;
    CKezResCon(const CKezResCon&) = delete;
    CKezResCon& operator=(const CKezResCon&) = delete;

    // 0, or -2 when a table or the output would be empty or out of reach
    // (a zero or negative size or resolution, sizes beyond 2^24 pixels a
    // side, an output beyond 4 GiB); throws std::bad_alloc.
    int init(std::int64_t inW, std::int64_t inH, std::int64_t inXres, std::int64_t inYres, std::int64_t outXres,
             std::int64_t outYres);
    // Accumulates every line of a strip (8-bit, three samples a pixel,
    // pixel order; the caller has checked its rows). A null descriptor or
    // buffer or a strip without lines does nothing.
    virtual void image(const tagKEZIMAGEINFO* strip);
    // Hands the output over: `buffer` receives it (the reducer keeps an
    // empty one) and `info` its descriptor.
    void getResultImage(tagKEZIMAGEINFO& info, std::vector<std::uint8_t>& buffer);

    std::int64_t outWidth() const { return m_outW; }
    std::int64_t outHeight() const { return m_outH; }

protected:
    // Accumulates one line of at least the page's width.
    void addLine(const std::uint8_t* line);
    std::int64_t inWidth() const { return m_inW; }

private:
    std::int64_t m_inW = 0, m_inH = 0, m_outW = 0, m_outH = 0;
    std::int64_t m_outXres = 0, m_outYres = 0;
    std::vector<std::int64_t> m_runEnd;   // end (exclusive) of each output pixel's input run
    std::vector<std::uint16_t> m_vTable;  // the vertical spread table
    std::int64_t m_cursor = 0;            // input lines accumulated
    std::int64_t m_writeRow = 0;          // next output row
    std::uint32_t m_linesInBlock = 0;
    std::vector<std::uint32_t> m_acc;     // column sums, inW x 3
    std::vector<std::uint8_t> m_out;
};

// The reducer with a line window in front.
class CKezResCon2 : public CKezResCon {
public:
    void image(const tagKEZIMAGEINFO* strip) override;
    void option_init(const std::uint8_t* table, long halfWindow, std::uint8_t darkLevel, std::uint32_t fringeColor);
    CStoreLine& window() { return m_window; }

private:
    CStoreLine m_window;
    bool m_started = false;
};

// The third reducer behaves as the second.
class CKezResCon3 : public CKezResCon2 {};

}  // namespace Kez::Morvi

// Fringe suppression in place at the image's own resolution (window of 5
// lines, dark level 50, fringe colour black, the built-in chroma table):
// 0; -1 for a missing image or one that is not 8-bit, three samples a pixel
// in pixel order, or whose rows pass its buffer; -2 when the window's
// memory cannot be had.
extern "C" int ReviseColorGap(tagKEZIMAGEINFO* image);
