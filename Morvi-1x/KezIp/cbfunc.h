// The line-filter base CKezIP and the binariser base CBFunc, which is also
// the plain threshold binariser (type 0).
//
// A binariser is driven through Rect(dst, src, info) (all lines of the
// source) or Line(dst, src, info) (one line with the state it already
// holds). Both write the slice in force and the line counter back into the
// record, so a page can be binarised strip by strip with one record: the
// first strip of a page (line counter 0) uses the first slice, later strips
// the second. Types 0 to 11 give the same lines in strips as the whole
// page (in order, through one record); types 12 and 13 do not at strip
// boundaries (cbfunc_double.h).
//
// Every binariser sets a destination bit for a black pixel (most
// significant bit first): the opposite of the editing conversions
// (Kez/ImgEdit.h) and of the palette saveBmp writes (0 black, 1 white), so
// a binarised page saved as BMP as it stands shows as a negative.
//
// Writing a binariser: derive from CBFunc and override at most the
// destructor, Line(), Rect() and Start(dst, src, info) (decline images you
// cannot handle by answering 0), plus FitsImages when the binariser reads or
// writes more than one byte a source pixel and one bit a destination pixel.
// A class that overrides Line() or Rect() hides the three-argument forms:
// add `using CBFunc::Line; using CBFunc::Rect;`. Then add the type to the
// table in Binalize.cpp.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"

class CKezIP {
public:
    virtual ~CKezIP() = default;

    // Prepares a run over the images; 1 when the filter accepts them.
    virtual int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, void* info);
    virtual void Line() = 0;
    virtual void Rect() = 0;
    virtual void Finish() {}

protected:
    CKezIP() = default;
    CKezIP(const CKezIP&) = default;
    CKezIP& operator=(const CKezIP&) = default;
};

class CBFunc : public CKezIP {
public:
    CBFunc() = default;
    ~CBFunc() override = default;

    using CKezIP::Start;

    // One line by the plain threshold, then the pointers and the line
    // counter advance.
    void Line() override;
    // Line() for each line left, counting them down to 0.
    void Rect() override;

    virtual void SetDst(tagKEZIMAGEINFO* dst);
    virtual void SetSrc(tagKEZIMAGEINFO* src);
    virtual void SetSlice(tagBINFUNCINFO* info);
    virtual void SetBInfo(tagBINFUNCINFO* info);
    // SetDst, SetSrc, SetBInfo; 1. Subclasses answer 0 to decline.
    virtual int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info);
    // One line with the binariser's current slice, counter and buffers (the
    // record is only written back, never read).
    virtual void Line(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info);
    // All source lines; the line counter afterwards, or 0 when the images
    // were declined (destination and record untouched then).
    virtual int Rect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info);

    // Accessors, for the entries and the tests.
    std::int32_t CurrentSlice() const { return m_nSlice; }
    std::int32_t LineCount() const { return m_nLineCount; }
    // Whether the last Rect() found the page too small for its pass (the
    // doubling binarisers need a few lines and pixels); the last error says
    // IPERR_PARAM then, but the record and images were fine.
    bool DeclinedSmallPage() const { return m_bSmallPage; }

    // Whether `lines` source lines from each image's first line (lYpos) can
    // be read and the matching destination lines written: buffers present,
    // line lengths large enough and the rows inside the buffer (tImageSize,
    // or the descriptor's rows when that is 0). This binariser reads one
    // byte a pixel and writes one bit a pixel.
    virtual bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const;

    // Whether `rows` rows of `lineBytes` bytes, the first at row lYpos (as
    // SetDst and SetSrc place it), lie inside the image's buffer.
    static bool RowsFit(const tagKEZIMAGEINFO& img, std::int64_t lineBytes, std::int64_t rows);

protected:
    // Writes the slice in force and the line counter back into the record.
    void WriteBack(tagBINFUNCINFO* info) const;

    std::int64_t m_lSrcSync = 0;     // source lSync
    std::int64_t m_lDstSync = 0;     // destination lSync
    std::uint8_t* m_pDst = nullptr;  // next destination line
    std::uint8_t* m_pSrc = nullptr;  // next source line
    std::int32_t m_nSlice = 128;     // the level the line kernels compare with
    std::int32_t m_nSlice1 = 128;    // the record's first slice
    std::int32_t m_nSlice2 = 128;    // the record's second slice
    std::int64_t m_lWidth = 0;       // source pixels a line
    std::int64_t m_lLines = 0;       // source lines left for Rect()
    std::int32_t m_nLineCount = 0;   // source lines done since the page started
    std::uint32_t m_dwRGBOrder = 0;  // source order: 0 interleaved, 1 one plane a sample
    std::int64_t m_lXResolution = 300;
    std::int64_t m_lYResolution = 300;
    bool m_bSmallPage = false;       // see DeclinedSmallPage()
};

// Type 2: declines every rectangle. Its line entry binarises like type 0.
class CBFuncASC : public CBFunc {
public:
    using CBFunc::Start;
    int Start(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*, tagBINFUNCINFO*) override { return 0; }
};

// Type 3: declines every rectangle. Its line entry binarises like type 0.
class CBFuncLineAE : public CBFunc {
public:
    using CBFunc::Start;
    int Start(tagKEZIMAGEINFO*, tagKEZIMAGEINFO*, tagBINFUNCINFO*) override { return 0; }
};

// The bits of the first `width` pixels of dst (most significant bit first)
// become 1 where the source byte is below `slice`, 0 elsewhere; the bits of
// the last byte past the width keep their values.
void ThresholdLine(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width, std::int32_t slice);

// The slice level of each brightness 0-254.
extern const std::int32_t br2th[255];
