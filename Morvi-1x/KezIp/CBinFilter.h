// The 3 x 3 pattern filter of 1-bit images and its C entries.
//
// Every pixel whose neighbourhood (bit 8 above-left ... bit 4 the pixel ...
// bit 0 below-right, 1 = black) is marked in the filter's 512-entry table
// is inverted. CBinFilter marks fixed pattern groups chosen by mode bits;
// CBinFilter2 marks a graded erosion or dilation (levels 1 to 6).
//
// Lines are delayed by one: the first line of a page passes unchanged, each
// later line is written when the line below it arrives, and the last line
// is flushed unchanged by Finish. Source and destination may share a buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"
#include "KezIp/cbfunc.h"

class CBinFilter : public CKezIP {
public:
    explicit CBinFilter(std::uint32_t mode = 0);
    ~CBinFilter() override = default;

    // Forwards to the record form.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, void* info) override;
    // One output line: the held line, filtered with the line above it
    // (already output) and the incoming source line below it.
    void Line() override;
    // Line() for each source line left.
    void Rect() override;
    // Writes the held line unchanged at the destination line and releases
    // the line buffer.
    void Finish() override;

    virtual void SetMode(std::uint32_t mode);
    // Takes both images and, by the record's line counter, starts a page
    // (0: new line buffer and table, first line passed through), passes the
    // first line through (1) or continues with the held lines. The caller
    // has checked both images and the room in dst (LinesFor). 1, or 0 when
    // the images describe no line or no held lines of their pitch exist.
    virtual int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info);

    // Points the destination at `line` (the next line Line or Finish writes).
    void SetDstLine(std::uint8_t* line) { m_pDst = line; }
    // Destination lines written since the last Start.
    std::int64_t Written() const { return m_lWritten; }
    // A line is held for Finish.
    bool HoldsLine() const { return m_bHoldsCurrent; }
    // The destination lines Start and Rect write for `srcLines` source lines
    // with the record's line counter at `counter`.
    std::int64_t LinesFor(std::int64_t srcLines, std::int64_t counter) const {
        if (srcLines <= 0) return 0;
        if (counter <= 1) return srcLines >= 2 ? srcLines - 1 : 1;
        return m_bHoldsCurrent ? srcLines : srcLines - 1;
    }
    std::int64_t DstSync() const { return m_lDstSync; }
    const std::uint8_t* Table() const { return m_bTable; }

protected:
    // Stores the held line in dst (dst pitch bytes) and advances.
    void WriteHeld(const std::uint8_t* line);
    // The incoming source line becomes the held line; the old one the previous.
    void TakeSourceLine();
    void PassFirstLine();

    tagBINFILTERINFO m_info{};        // the record as it was at Start
    std::int64_t m_lSrcSync = 0;
    std::int64_t m_lDstSync = 0;
    std::uint8_t* m_pDst = nullptr;
    const std::uint8_t* m_pSrc = nullptr;
    std::int64_t m_lSrcLines = 0;     // source lines left
    std::unique_ptr<std::uint8_t[]> m_pBuffer;  // two lines of m_lLineBytes
    std::int64_t m_lLineBytes = 0;
    std::uint8_t* m_pCur = nullptr;   // the held line
    std::uint8_t* m_pPrev = nullptr;  // the line above it
    bool m_bHoldsCurrent = false;
    std::int64_t m_lWritten = 0;
    std::uint8_t m_bTable[512] = {};  // 1 = invert the centre
    std::uint32_t m_dwMode = 0;
};

class CBinFilter2 : public CBinFilter {
public:
    explicit CBinFilter2(std::uint32_t mode = 0);

    using CBinFilter::Start;
    // The held line is written with the pixels of its table's
    // neighbourhoods inverted, all three lines taken as read; the line's
    // last pixel and the bits past the width never change.
    void Line() override;
    // Level = mode & 7; with BINFILTER_EROSION black pixels of the level's
    // neighbourhoods turn white, otherwise white pixels whose complemented
    // neighbourhood is listed turn black. Levels 0 and 7 mark nothing.
    void SetMode(std::uint32_t mode) override;
    // Needs both images and the record.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) override;

    // Whether a mode names a level the filter has (1 to 6).
    static bool ValidLevel(std::uint32_t mode) {
        const std::uint32_t level = mode & BINFILTER_LEVEL_MASK;
        return level >= 1 && level <= 6;
    }

private:
    std::int64_t m_lWidthMod8 = 0;
    std::int64_t m_lWidth = 0;
};

// Valid pixels of a line's last byte except the line's last pixel, by width mod 8.
extern const std::uint8_t bMask_BinFilter2[8];

extern "C" {

// Each entry clears the last error first. dst and src are 1-bit images whose
// lpImage is the first line to filter (lYpos is not applied).
//
// Starts a page: line counter 0, the filters for the record's mode, then
// BinFilterCont on the first strip. 1; 0 when the record or images are
// refused (last error IPERR_PARAM: a record under 32 bytes, a level mode of
// level 0 or 7, images that are not 1-bit or whose buffers do not hold their
// rows, a destination that cannot take the strip) or memory runs out
// (IPERR_NOMEM).
int BinFilterStart(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept;
// Filters one strip into dst and sets dst's lHeight (and tImageSize) to
// the lines written, which are added to the line counter. 1, or 0 as above
// (also when the record holds no filter its mode asks for).
int BinFilterCont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept;
// The last strip (src may be null): filters it, then writes the held line
// after the lines this call wrote (at dst's first line without src), and
// releases the filters. 1, or 0 as above; the filters are released either way.
int BinFilterEnd(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept;
// A whole image in one call; dst's lHeight becomes src's. 0, or -1 with the
// reason as the last error.
int BinFilter(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept;
// Deletes the record's filters (abandons a page).
void ReleaseBinFilterHandle(tagBINFILTERINFO* info) noexcept;

}  // extern "C"
