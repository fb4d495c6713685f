// Moire reduction: resolution reduction of 8-bit gray and 24-bit colour
// images after a short low-pass mask (3 to 9 taps), applied horizontally and
// then vertically around the samples the spread-count tables keep.
//
// ReduceMoire does both directions, on a whole page or band by band; the
// four single-direction entries offer the steps one by one for outside
// hosts. Every entry takes (destination, source, record) and keeps its
// working object in its own slot of the caller's record between calls.
// Results: 0 on success, -1 a bad parameter or image geometry, -2 out of
// memory (or an empty mask or table), -4 a bad record, type or call.
// Nothing is thrown out of an entry: an allocation failure is -2.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/IpInfo.h"

extern "C" {
int ReduceMoire(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept;
int MaskFilterH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept;
int MaskFilterV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept;
int ResolutionConvertH(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept;
int ResolutionConvertV(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagREDUCEMOIREFILTERINFO* info) noexcept;
}

namespace Kez::Morvi {

// Results of the entries and of the objects behind them.
inline constexpr int kMoireDone = 0;
inline constexpr int kMoireParam = -1;  // a bad parameter or image geometry
inline constexpr int kMoireNoMem = -2;  // out of memory, or an empty mask or table
inline constexpr int kMoireCall = -4;   // a bad record, type or call

// The longest user mask.
inline constexpr std::int64_t kMaxMaskTaps = 255;

// One row of the built-in mask table.
struct tagMOIREMASK {
    std::int16_t sCoef[12];
    std::int64_t lLength;
    std::int32_t lScale;
};

extern const tagMOIREMASK g_tbl[9];

// The row of g_tbl for a resolution pair, or -1.
int getIndex(std::int64_t outResolution, std::int64_t inResolution);

// A mask: S = sum of coef[k] x sample[k - h], result S x scale / 16384
// truncated towards zero and clamped to 0..255.
class CKezMask {
public:
    // From the record's user mask (flag 1) or the built-in row for the
    // resolution pair. 0, -1 (no built-in mask, or a user mask without
    // coefficients or longer than 255), -2 (user mask of length 0).
    int init(const tagREDUCEMOIREFILTERINFO& info, std::int64_t outResolution, std::int64_t inResolution);

    std::int64_t length() const { return static_cast<std::int64_t>(m_coef.size()); }
    std::int64_t half() const { return length() / 2; }
    const std::vector<std::int32_t>& coef() const { return m_coef; }
    std::int32_t scale() const { return m_scale; }
    // True when sums and products need 64 bits.
    bool wide() const { return m_bWide; }
    // For masks whose sums fit 16 bits unsigned and whose scale is a power
    // of two: the shift that replaces scale and division; else -1.
    int narrowShift() const { return m_nNarrowShift; }

private:
    std::vector<std::int32_t> m_coef;
    std::int32_t m_scale = 0;
    bool m_bWide = false;
    int m_nNarrowShift = -1;
};

// The mask sum along a line at one position (`sample` points at the centre
// sample; neighbours are `step` bytes apart).
int getMaskH(const std::uint8_t* sample, const CKezMask& mask, std::int64_t step);

// The line window of the vertical passes: L lines, oldest first.
class CKezLineWindow {
public:
    // L lines of `sync` bytes, zero-filled. Throws std::bad_alloc.
    void make(std::int64_t lines, std::int64_t sync);
    bool empty() const { return m_data.empty(); }
    std::int64_t sync() const { return m_sync; }
    std::uint8_t* line(std::int64_t i) { return m_data.data() + ((m_first + i) % m_lines) * m_sync; }
    // Every line becomes a copy of `src`.
    void fill(const std::uint8_t* src);
    // The oldest line leaves; `src` enters at the bottom.
    void PushBack(const std::uint8_t* src);
    // The oldest line leaves; the last line is repeated at the bottom.
    void PushBack();
    void WriteLastOneLine(const std::uint8_t* src);
    // The mask down every column of the window into `out` (sync bytes).
    void MaskV(std::uint8_t* out, const CKezMask& mask);

private:
    std::vector<std::uint8_t> m_data;
    std::vector<std::int64_t> m_acc;    // for masks whose sums need 64 bits
    std::vector<std::int32_t> m_acc32;  // for the others
    std::int64_t m_lines = 0;
    std::int64_t m_sync = 0;
    std::int64_t m_first = 0;
};

// What a record slot holds; the kind is checked before an entry uses the
// object it finds (the engine slot serves ReduceMoire and MaskFilterV).
class CKezMoireObject {
public:
    enum Kind { KIND_REDUCE, KIND_MASK_H, KIND_MASK_V, KIND_RESCONV_H, KIND_RESCONV_V };
    explicit CKezMoireObject(Kind kind) : m_kind(kind) {}
    virtual ~CKezMoireObject() = default;
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The engine of ReduceMoire.
//
// Vertical alignment: every output line is centred on its own input line
// (the line the Y table selects), with the page's first line repeated
// above the page and its last line repeated below it. An output line is
// therefore written once the h lines below its centre have arrived; the
// last band (or the end of a whole page) finishes the lines still waiting.
// Lines past the record's input height are not page lines and are not
// read, so the black lines a caller feeds after the last band (the delay
// field) only release the waiting lines.
class CKezReduceMoire : public CKezMoireObject {
public:
    CKezReduceMoire() : CKezMoireObject(KIND_REDUCE) {}

    int init(const tagREDUCEMOIREFILTERINFO& info);
    // The two halves of init after the mask: the X table and the pixels it
    // keeps (H); the Y table, the heights and a fresh line count (V).
    int initResolutionConvertH(const tagREDUCEMOIREFILTERINFO& info);
    int initResolutionConvertV(const tagREDUCEMOIREFILTERINFO& info);
    // Checks a band call's destination against the vertical pass, and for a
    // first band (or a page) makes the line window: -1 or -2 (std::bad_alloc)
    // before the horizontal pass touches the source.
    int prepareV(const tagKEZIMAGEINFO& dst, bool first);
    int imageH(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);
    int firstV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info);
    int imageV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);
    int endV(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);
    int pageimage(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info);

    std::int64_t outputLines() const { return m_nOutLines; }
    // The lines the next band call will write: a band of `bandLines` lines
    // as a first band (`first`), and with the page finished after it
    // (`finish`: a last band or a whole page).
    std::int64_t linesForBand(std::int64_t bandLines, bool first, bool finish) const;

private:
    // Takes the band's lines into the window, writing the lines they
    // complete; with `finish`, then completes the page. Writes at most the
    // destination's height and sets it to the lines written.
    int vertical(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, bool finish);
    void emit(tagKEZIMAGEINFO& dst, std::int64_t& written);

    CKezMask m_mask;
    std::vector<std::uint16_t> m_xTable;
    std::vector<std::uint16_t> m_yTable;
    std::vector<std::int32_t> m_kept;  // source pixels the X table keeps
    std::int64_t m_nOutWidth = 0;
    std::int64_t m_nOutHeight = 0;
    std::int64_t m_nInHeight = 0;
    std::int64_t m_nOutYResolution = 0;
    std::int64_t m_nYCursor = 0;  // the next line to be considered for output
    std::int64_t m_nOutLines = 0;
    std::vector<std::uint8_t> m_padded;
    std::vector<std::uint8_t> m_full;  // one line filtered at every pixel
    std::vector<std::int32_t> m_acc32;
    std::vector<std::int64_t> m_acc64;
    CKezLineWindow m_window;
    std::int64_t m_WorkBufferSync = 0;
    std::int64_t m_nLinesIn = 0;  // page lines taken into the window
};

// The horizontal mask alone, width unchanged.
class CKezMaskFilterH : public CKezMoireObject {
public:
    CKezMaskFilterH() : CKezMoireObject(KIND_MASK_H) {}
    int init(const tagREDUCEMOIREFILTERINFO& info);
    int image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);

private:
    CKezMask m_mask;
    std::vector<std::uint8_t> m_padded;
    std::vector<std::int32_t> m_acc32;
    std::vector<std::int64_t> m_acc64;
};

// The vertical mask alone, band by band; the caller overlaps its bands.
class CKezMaskFilterV : public CKezMoireObject {
public:
    CKezMaskFilterV() : CKezMoireObject(KIND_MASK_V) {}
    int init(const tagREDUCEMOIREFILTERINFO& info);
    int first(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src, tagREDUCEMOIREFILTERINFO& info);
    int image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);
    int end(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);

private:
    CKezMask m_mask;
    CKezLineWindow m_window;
    std::int64_t m_WorkBufferSync = 0;
};

// Horizontal reduction by picking the samples the X table marks.
class CKezResolutionConvertH : public CKezMoireObject {
public:
    CKezResolutionConvertH() : CKezMoireObject(KIND_RESCONV_H) {}
    int init(const tagREDUCEMOIREFILTERINFO& info);
    int image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);

private:
    std::vector<std::uint16_t> m_xTable;
};

// Vertical reduction by picking lines; the cursor runs on across bands.
class CKezResolutionConvertV : public CKezMoireObject {
public:
    CKezResolutionConvertV() : CKezMoireObject(KIND_RESCONV_V) {}
    int init(const tagREDUCEMOIREFILTERINFO& info);
    int image(tagKEZIMAGEINFO& dst, tagKEZIMAGEINFO& src);
    int end(tagKEZIMAGEINFO& dst);

private:
    std::int64_t m_nOutHeight = 0;
    std::int64_t m_nOutYResolution = 0;
    std::int64_t m_nInHeight = 0;
    std::int64_t m_nInYResolution = 0;
    std::vector<std::uint16_t> m_yTable;
    std::int64_t m_nCursor = 0;
    std::int64_t m_nDstSync = 0;
    std::int64_t m_nSrcSync = 0;
    std::int64_t m_nTotal = 0;
};

}  // namespace Kez::Morvi
