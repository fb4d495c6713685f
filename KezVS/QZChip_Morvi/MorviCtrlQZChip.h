// The imaging control of scanners that process their pages themselves.
//
// Such a scanner sends a finished JPEG stream or finished uncompressed
// (also 1-bit) pages, and reports the paper it found in its area answers
// (READ 80h: qualifier 0 the automatic size, 40h the paper area, 41h the
// area the jam check reads). This control does no image processing of its
// own: it collects a page's bands and joins them, puts a JFIF header into
// a bare JPEG stream when the application wants JPEG, inverts 1-bit data
// into the library's polarity (the scanner sets a bit for dark, the page
// has one for white: paper comes out set, print clear, and the page is
// white where no band reached), takes the page's width and length from
// the automatic-size answers, and refuses a page whose paper is much
// wider than the scanner can take (a jam).
//
// A model derives from it: it supplies the operations the interface leaves
// pure, decodes JPEG pages in the three *Morvi operations (false here), and
// changes the whole-page filters only through the two hooks below.
//
// Outside input: band sizes, the stream's markers and the area answers come
// from the scanner. The joined page is made from the sum of the band sizes
// and the bands are copied only as far as the page holds; a corrected
// descriptor that would claim more rows than the page's buffer holds is
// cut to the buffer, and one that does not describe a valid page is not
// applied.
//
// One object per pipeline stage; the bands of one page arrive from one
// thread, so the object takes no lock.
#pragma once

#include <vector>

#include "Core/MorviCtrl.h"
#include "Kez/Img.h"

class CSettings;

class CMorviCtrlQZChip : public IMorviCtrl {
public:
    explicit CMorviCtrlQZChip(CKezDriver* driver);
    ~CMorviCtrlQZChip() override;
    CMorviCtrlQZChip(const CMorviCtrlQZChip&) = delete;
    CMorviCtrlQZChip& operator=(const CMorviCtrlQZChip&) = delete;

    // Decompression stage: bands are collected unless the scanner sends
    // JPEG and the application wants raw pixels (then the *Morvi
    // operations decode); the last call joins the collected bands (not its
    // own `in`) into `out`.
    bool DecompSimplexFirst(void* out, void* in) override;
    bool DecompSimplexMiddle(void* out, void* in) override;
    bool DecompSimplexLast(void* out, void* in) override;
    // A chip scanner sends each side as its own image: always false.
    bool DecompDuplexFirst(void* front, void* back, void* in) override;
    bool DecompDuplexMiddle(void* front, void* back, void* in) override;
    bool DecompDuplexLast(void* front, void* back, void* in) override;
    // Image-processing stage: collects and joins like the decompression
    // stage.
    bool SimplexFirst(void* out, void* in) override;
    bool SimplexMiddle(void* out, void* in) override;
    bool SimplexLast(void* out, void* in) override;
    bool DuplexFirst(void* front, void* back, void* in) override;
    bool DuplexMiddle(void* front, void* back, void* in) override;
    bool DuplexLast(void* front, void* back, void* in) override;
    // Whole pages: each output takes over its input; 1-bit pages are
    // inverted and sized from the automatic-size answers; false for a jam.
    bool SimplexFilter(void* out, void* in) override;
    bool DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) override;

    void set_infos(IInfos* store) override { m_infos = store; }

    // Decoding of a JPEG page for an application that wants raw pixels.
    virtual bool DecompSimplexFirstMorvi(void* out, void* in);
    virtual bool DecompSimplexMiddleMorvi(void* out, void* in);
    virtual bool DecompSimplexLastMorvi(void* out, void* in);

    // Bands waiting for their page's last call.
    std::size_t collected_bands() const { return m_bands.size(); }

    // The jam limits in machine units: a paper that much (or more) wider
    // than the scanner is refused.
    static constexpr long kJamLimit = 2362;
    static constexpr long kSimplexFilterJamLimit = 2363;

protected:
    // Where the whole-page filters write "just copy src to dst".
    enum class CopyCase { SimplexBinary, SimplexOther, DuplexBinary, DuplexOther };

    // Hook: whether pages other than 1-bit go through NormalFilter (each
    // side through a work image that takes over the page) when the
    // application asks for automatic rotation. Here they are passed as
    // they came.
    virtual bool filters_rotated_pages() const { return false; }
    // Hook: whether a JPEG page is decoded (the *Morvi operations) also when
    // the application wants JPEG but asks for automatic rotation, so that
    // the normal filter gets pixels to turn (the compression stage encodes
    // the page again). Here such a page stays JPEG.
    virtual bool decodes_rotated_pages() const { return false; }
    // Hook: the normal filter of one side of a whole-page filter call. Here
    // NormalFilter, whatever the side.
    virtual bool normal_filter(void* out, void* in, SIDE_TYPE side);
    // Hook: the source line that the copy line of each case names; 0 for
    // the line without one.
    virtual long copy_line(CopyCase where) const;

    CKezDriver* driver() const { return m_driver; }
    const CSettings& settings() const;

private:
    // The scanner's JPEG is decoded by the *Morvi operations; otherwise the
    // band calls collect (raw data, or JPEG passed on as JPEG).
    bool decodes() const;
    bool joinJpeg(Kez::Morvi::CImg& out);
    bool joinRaw(Kez::Morvi::CImg& out);
    // The 1-bit page of one side sized from its automatic-size and paper
    // answers, then the jam check; false for a jam. `duplex` logs missing
    // answers and names the paper width as the duplex filter does.
    bool sizeBinaryPage(Kez::Morvi::CImg& page, SIDE_TYPE side, bool duplex, long jamLimit);
    // False when the side's jam answer shows paper `limit` or more machine
    // units wider than the scanner.
    bool jamFree(SIDE_TYPE side, long limit);
    // Runs the side's normal filter on the page through a work image.
    bool normalFilter(Kez::Morvi::CImg& page, SIDE_TYPE side);
    void logCopy(CopyCase where) const;
    void releaseBands();

    CKezDriver* m_driver;
    std::vector<Kez::Morvi::CImg*> m_bands;
    IInfos* m_infos = nullptr;
};
