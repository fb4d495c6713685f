// Histogram of 8-bit sample values and the median-window helpers of the
// edge detectors.
//
// CHist counts values into 256 bins and finds the two dominant levels of a
// two-tone page: the most frequent level at or below the mean (dark peak)
// and the most frequent level above it (light peak). A binarisation helper
// takes its threshold halfway between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/KezTypes.h"

class CHist {
public:
    // Counts into `table` (256 entries, not cleared) when it is given;
    // otherwise into an own zero-filled table. When that allocation fails
    // the histogram has no table: it still keeps the total but counts
    // nothing, and its peaks read 0.
    explicit CHist(unsigned* table = nullptr, unsigned total = 0);
    virtual ~CHist();
    CHist(const CHist&) = delete;
    CHist& operator=(const CHist&) = delete;

    // Clears an own table; a caller's table and the total are left alone.
    void Init();

    unsigned Add(const unsigned char* data, unsigned long n);
    unsigned Add(const unsigned char* data, long width, long height, long step);
    // lWidth bytes of each line of an 8-bit one-sample image.
    unsigned Add(const tagKEZIMAGEINFO* image);

    // 256 when level 0 occurs, else 0 (it does not count occupied levels).
    int GetColorNum() const;

    // The dark and light peaks; computed once and cached.
    void GetPeek(long* peek1, long* peek2);
    long Peek1();
    long Peek2();

    const unsigned* table() const { return m_pHist; }
    unsigned total() const { return m_dwTotal; }

private:
    std::int32_t m_bPeekDone = 0;
    std::int64_t m_lPeek1 = 0;
    std::int64_t m_lPeek2 = 0;
    std::int32_t m_bOwnTable = 0;
    unsigned* m_pHist = nullptr;
    std::uint32_t m_dwTotal = 0;
};

// The record of GetHistogram.
struct tagHISTOGRAMINFO {
    std::uint32_t dwSize;  // 1032
    std::uint32_t dwTotal;
    std::uint32_t dwHistogram[256];
};
static_assert(sizeof(tagHISTOGRAMINFO) == 1032);
static_assert(offsetof(tagHISTOGRAMINFO, dwTotal) == 4);
static_assert(offsetof(tagHISTOGRAMINFO, dwHistogram) == 8);

// Adds every sample byte of the image to the record's counts (repeated
// calls accumulate) and returns the record's new total. A descriptor whose
// sizes do not describe a readable buffer counts nothing and leaves
// IPERR_PARAM as the last error.
extern "C" unsigned GetHistogram(tagKEZIMAGEINFO* image, tagHISTOGRAMINFO* record) noexcept;

// Odd window sizes (at least 3) of the edge detectors' median filters:
// 1 mm, or `micrometres`, at `res` dots per inch on each side of the centre.
long get_median_range(long res);
long get_median_range_ex(long res, long micrometres);

namespace Kez::Morvi {
// Adds the n bytes at `data` to a 256-entry table; no branch per value.
void countLevels(const std::uint8_t* data, std::size_t n, unsigned* table) noexcept;

// Counts of levels over many runs of bytes (the rows of a page), kept in
// four partial tables: they break the store-to-load chain that a run of
// equal bytes (the usual page background) puts on a single table.
class LevelCounts {
public:
    void add(const std::uint8_t* data, std::size_t n) noexcept;
    // Adds the counts to a 256-entry table.
    void addTo(unsigned* table) const noexcept;

private:
    unsigned m_part[4][256] = {};
};

// Adds the samples of `pixels` 3-byte pixels at `data` to a 256-entry
// table, as countLevels over their bytes does; the blocks of pixels whose
// three samples are equal (gray in colour: text and paper) cost a third.
void countPixelLevels(const std::uint8_t* data, std::size_t pixels, unsigned* table) noexcept;
}  // namespace Kez::Morvi
