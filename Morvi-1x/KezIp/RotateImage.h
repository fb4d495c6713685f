// Deskew by an arbitrary angle: the rotation engine and its entry points.
//
// CRotateImage turns a page of 8-bit gray or 24-bit pixel-order colour by
// the small angle of its top edge and cuts it out along four corners into
// an upright image of the record's output size. It takes the whole page in
// one call or a stream of source bands, holding only a window of source
// rows between calls. Positions along a row are fixed-point numbers with
// 12 fractional bits (4096 is one pixel).
//
// Band protocol: CreateRotateImageHandle once; RotateImage with successive
// source and destination bands, advancing the source by lSrcLines rows (the
// rest is given again) and the destination by lDstLines rows after each
// call; bLastBand on the call whose source holds the rest of the page;
// ReleaseRotateImageHandle.
//
// Results: 0, or IPERR_UNSUPPORTED (vertical top edge), IPERR_NOMEM,
// IPERR_PARAM (bad record or image, or an engine whose invariants broke).
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/DetectTextSlant.h"
#include "KezIp/IpInfo.h"

class CRotateImage {
public:
    CRotateImage();
    ~CRotateImage();
    CRotateImage(const CRotateImage&) = delete;
    CRotateImage& operator=(const CRotateImage&) = delete;

    // Frees the own rows and both window arrays.
    void Release();

    // Validates the record and prepares the engine.
    int Initialize(tagROTATEINFO* rec);
    // One source band into one destination band.
    int Rotate(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);

    // Paper size of the record's corners into nDstWidth and nDstHeight.
    static int GetPaperSize(tagROTATEINFO* rec);
    // Width = length of tl-tr, height = length of tl-bl; br is not used.
    static void GetPaperSize(Kez::tagPOINT& tl, Kez::tagPOINT& bl, Kez::tagPOINT& tr, Kez::tagPOINT& br,
                             Kez::tagSIZE& size);
    // Length of one edge: |dx + dy| (32-bit) when the points share x or y,
    // else the integer part of the Euclidean length.
    static std::int64_t EdgeLength(const Kez::tagPOINT& a, const Kez::tagPOINT& b);

    // Bounding box of the record's corners; false when the corner order is broken.
    bool SetRect(Kez::tagRECT& rect);
    // Moves the corners to fit the output width along the top edge's direction.
    void FitFourPointtoDstImage();

    // Measures the colour around the page (whole source page).
    int DetectBackGround(tagKEZIMAGEINFO* src);

    // State the tests and callers look at.
    const Kez::tagPOINT& vec() const { return m_vec; }
    const Kez::tagPOINT& topLeft() const { return m_ptTopLeft; }
    const Kez::tagPOINT& bottomLeft() const { return m_ptBottomLeft; }
    const Kez::tagPOINT& topRight() const { return m_ptTopRight; }
    const Kez::tagPOINT& bottomRight() const { return m_ptBottomRight; }
    std::int64_t allocateLine() const { return m_lAllocateLine; }
    std::uint32_t backgroundColor() const { return m_dwColor; }
    bool painting() const { return m_bPaint; }
    bool detectionPending() const { return m_bDetect; }
    bool finished() const { return m_bFinish; }

    // Drawing routines: write `rest` pixels from (pos_x, pos_y), stepping by
    // vec; pos_x is absolute, pos_y relative to the window's first row.
    using DrawFunc = int (CRotateImage::*)(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLine_Gray(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLine_Gray2(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLine_Color(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLine_Color2(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLineHighSpeed_Gray(unsigned char* dst, long pos_x, long pos_y, long rest);
    int DrawLineHighSpeed_Color(unsigned char* dst, long pos_x, long pos_y, long rest);

    // The routine RotateMain picks for this engine.
    DrawFunc SelectDrawFunc(int inc) const;
    // Replaces that choice (null: back to the rule); lets tests run two
    // routines over the same page.
    void OverrideDrawFunc(DrawFunc func) { m_pOverride = func; }

private:
    int Prepare(tagROTATEINFO* rec);
    int CutOutProc(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);
    int RotateMain(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);
    std::int64_t PieceLine(unsigned char* dst, std::int64_t dstSync, std::int64_t dstWidth, std::int64_t rowsLeft,
                           int inc, DrawFunc draw);
    std::int64_t LastPiece(unsigned char* dst, std::int64_t dstSync, std::int64_t dstWidth, std::int64_t rowsLeft,
                           int inc, DrawFunc draw);
    int ReserveLine();
    int DrawBand(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);
    void NoteSpan(const unsigned char* row, std::int64_t left, std::int64_t right);
    void PaintAround(tagKEZIMAGEINFO* dst);
    void DropLines(std::int64_t d);
    void RowEnds(std::int64_t& xL, std::int64_t& yL, std::int64_t& xR, std::int64_t& yR) const;
    bool DropPassedLines(std::int64_t& yL, std::int64_t& yR);
    std::int64_t SkipAbove(std::int64_t yL, std::int64_t yR, std::int64_t rowsLeft);
    bool SpanInWindow(long pos_x, long pos_y, long rest, bool onLastRow = false) const;
    void FreeWindow();

    const unsigned char** m_ppSrc;  // the line window, oldest row first
    unsigned char** m_ppOwn;        // own row copies, one per window slot
    std::int64_t m_lAllocateLine;
    std::int64_t m_lKeepLine;       // window rows in use
    std::int64_t m_lLineBytes;      // bytes of one source row

    std::int64_t m_nSrcWidth;
    std::int64_t m_nDstWidth;
    std::int64_t m_nDstHeight;
    std::int64_t m_lDoneLines;      // output rows done, over all calls
    std::int64_t m_lCountLines;     // source rows counted, over all calls
    std::int64_t m_lSkipTo;         // rows done at the end of a skip of rows above the source

    Kez::tagPOINT m_vec;            // top edge direction x 4096: (cos, sin)
    Kez::tagPOINT m_step;           // from one output row to the next: (-vec.y, vec.x)
    Kez::tagPOINT m_ptTopLeft;      // corners after fitting
    Kez::tagPOINT m_ptBottomLeft;
    Kez::tagPOINT m_ptTopRight;
    Kez::tagPOINT m_ptBottomRight;
    Kez::tagRECT m_rcBound;         // bounding box of the record's corners

    bool m_bNearest;
    bool m_bParallel;
    bool m_bAlignRight;
    bool m_bPaint;
    bool m_bDetect;
    bool m_bFinish;
    bool m_bBroken;                 // an invariant failed: every later call is refused
    std::uint32_t m_dwColor;
    std::int64_t m_lReach;          // 1 when the drawing routine reads the next row and column

    DrawFunc m_pOverride;

    // While a band is painted: the pixels [first, second) each of its rows
    // got from the source (none where first >= second), and the band's
    // first row and stride to find a row's index; one painted row of the
    // background colour to copy from.
    std::vector<std::pair<std::int64_t, std::int64_t>> m_spans;
    const unsigned char* m_pBand;
    std::int64_t m_lBandSync;
    std::vector<unsigned char> m_paintRow;
};

// Counts the 24-bit pixels of the rectangle (right and bottom exclusive)
// that pass the threshold of DetectBackGround and adds their three samples
// to pSum[0..2]; answers the count (0 when a pointer is null).
int DetectRect_Color(unsigned long long* pSum, tagKEZIMAGEINFO* pSrc, Kez::tagRECT* pRect, unsigned int threshold);

extern "C" {

// Creates an engine for the record (releasing one already in its slot),
// prepares it and stores it in pRotateImage. IPERR_PARAM for a null record,
// IPERR_NOMEM, or the preparation's failure (the slot stays empty then).
int CreateRotateImageHandle(tagROTATEINFO* rec) noexcept;
// One band through the record's engine; without an engine the whole page
// through RotateImagePageAndDetectTextSlant.
int RotateImage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec) noexcept;
// Frees the record's engine and clears the slot; always 0.
int ReleaseRotateImageHandle(tagROTATEINFO* rec) noexcept;
// Paper size of the record's corners into nDstWidth and nDstHeight.
int GetRotateImagePaperSize(tagROTATEINFO* rec) noexcept;

}  // extern "C"

// The whole page through an engine kept in the record for the call; the
// record's corners are used unchanged and the outline is not written.
int RotateImagePage(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);
// The whole page with the text-slant options of dwFlags; writes the page
// outline in the output into the record. A null destination with
// ROTATE_FLAG_DETECTTEXT only measures the slant.
int RotateImagePageAndDetectTextSlant(tagKEZIMAGEINFO* src, tagKEZIMAGEINFO* dst, tagROTATEINFO* rec);

namespace ROTATEIMAGE_COMMON_FUNCTION {

void SetDebugFlag(unsigned int flag);
unsigned int GetDebugFlag();

// Images made here get a buffer from new[]; the caller frees it with delete[].
// 24-bit pixel order to 8-bit gray, (306 s0 + 601 s1 + 117 s2) >> 10.
int ToGrayImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src);
// 8-bit to half size by 2x2 means; halves the record's corners and nSrcWidth.
int ToHalveImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagROTATEINFO* rec);
// The reduced, straightened gray page the text-slant measurement looks at.
int CordinateToDetectTextImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagROTATEINFO* rec);
// Turns p1 and p3 about the midpoint of p1 and p4 and mirrors them into p4
// and p2 (record order: top-left, bottom-left, top-right, bottom-right).
void RotateFourPoint(Kez::tagPOINT& p1, Kez::tagPOINT& p2, Kez::tagPOINT& p3, Kez::tagPOINT& p4, double angle);
// The page outline in the output, turned by `angle`, into ptNewTopLeft..ptNewSlant.
void CalcNewFourPoint(tagROTATEINFO* rec, double angle);
// Measures the text slant and turns the record's own corners by it.
int DetectTextSlant_for_RotateImage(tagKEZIMAGEINFO* src, tagROTATEINFO* rec);

}  // namespace ROTATEIMAGE_COMMON_FUNCTION
