// The size detectors' own image family.
//
// Distinct from Kez::Morvi::CImg: these images give coordinate-based pixel
// access to 1-, 8- and 24-bit pages, conversions between depths, cuts and a
// few whole-image operations. A front end hands a page or a band to a
// detector as a CImg::tagIMGSET; code inside Kez::Morvi names the class
// ::CImg. In 1-bit images (CBinaryImg, and what binary() makes) a set bit
// is black, most significant bit first.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"

class CImg {
public:
    // A page or band as a detector receives it. Nothing here is owned.
    struct tagIMGSET {
        unsigned char* pImg;  // first byte of the first line
        std::int64_t width;
        std::int64_t height;
        std::int64_t sync;  // bytes per line; 0 = the minimum where a creator accepts it
        std::int64_t xdpi;
        std::int64_t ydpi;
        std::int64_t bpp;         // bits per pixel: 1, 8 or 24
        std::int64_t pixelorder;  // 0 interleaved; 1 three planes of sync/3 bytes per line

        unsigned char* pixels() const { return pImg; }
    };

    CImg() = default;
    CImg(const CImg&) = delete;
    CImg& operator=(const CImg&) = delete;

    virtual ~CImg();
    virtual void put(long x, long y, unsigned value) = 0;
    virtual unsigned get(long x, long y) = 0;
    virtual CImg* binary(unsigned char threshold) = 0;
    virtual CImg* gray() = 0;
    virtual CImg* color() = 0;
    virtual bool black(long x, long y, unsigned char threshold) = 0;
    virtual int past(long x, long y, CImg* other);
    virtual CImg* rivise_resolution();
    virtual int rect(Kez::tagRECT& r, Kez::tagPOINT* pts);
    virtual CImg* cutout(long x, long y, long w, long h);
    virtual void revers();
    virtual void add(CImg* other) = 0;

    // A new image owning a copy of the set's height x sync bytes (or a
    // zero-filled buffer when pImg is 0); null for an unsupported depth, a
    // sync shorter than a line, or when memory runs out.
    static CImg* Create(tagIMGSET& set);
    // A new image over the set's pixels, not owning them; null when pImg or
    // sync is 0, the sync is shorter than a line or the depth is unsupported.
    static CImg* Set(tagIMGSET& set);

    void imgset(tagIMGSET& set);
    CImg* clone();
    // Points a non-owning image at other pixels of the same geometry.
    void change_pImg(unsigned char* p);

    unsigned char* img() const { return m_pImg; }
    long width() const { return m_width; }
    long height() const { return m_height; }
    long sync() const { return m_sync; }
    long xdpi() const { return m_xdpi; }
    long ydpi() const { return m_ydpi; }
    long bpp() const { return m_bpp; }
    long appended() const { return m_appended; }

    // Minimum bytes per line of a depth; -1 for an unsupported depth.
    static long MinSync(long width, long bpp);

protected:
    bool inside(long x, long y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    unsigned char* line(long y) const { return m_pImg + y * m_sync; }
    virtual bool isPlanar() const { return false; }
    // Appends the rows of an image of this image's depth and layout.
    void appendRows(CImg* rows);
    // Appends the rows of `rows` (null: nothing) and deletes it.
    void appendAndDelete(CImg* rows);
    // An empty image for the w x h area at (x, y), `bpp` bits a pixel; null
    // when the area is not wholly inside this image or memory runs out.
    CImg* cutoutTarget(long x, long y, long w, long h, long bpp);
    // That area copied line by line from an interleaved image of `bytes`
    // bytes a pixel.
    CImg* cutoutLines(long x, long y, long w, long h, long bpp, long bytes);

    unsigned char* m_pImg = nullptr;
    long m_width = 0;
    long m_height = 0;
    long m_sync = 0;
    long m_xdpi = 0;
    long m_ydpi = 0;
    long m_bpp = 0;
    bool m_bOwn = false;
    unsigned char* m_pAppend = nullptr;
    long m_appended = 0;

    friend CImg* MakeImg(CImg::tagIMGSET& set, bool copy);
};

class CBinaryImg : public CImg {
public:
    void put(long x, long y, unsigned value) override;
    unsigned get(long x, long y) override;
    CImg* binary(unsigned char threshold) override;
    CImg* gray() override;
    CImg* color() override;
    bool black(long x, long y, unsigned char threshold) override;
    int rect(Kez::tagRECT& r, Kez::tagPOINT* pts) override;
    void revers() override;
    void add(CImg* other) override;
};

class CGrayImg : public CImg {
public:
    void put(long x, long y, unsigned value) override;
    unsigned get(long x, long y) override;
    CImg* binary(unsigned char threshold) override;
    CImg* gray() override;
    CImg* color() override;
    bool black(long x, long y, unsigned char threshold) override;
    int rect(Kez::tagRECT& r, Kez::tagPOINT* pts) override;
    CImg* cutout(long x, long y, long w, long h) override;
    void add(CImg* other) override;
};

class CColorImg : public CImg {
public:
    void put(long x, long y, unsigned value) override;
    unsigned get(long x, long y) override;
    CImg* binary(unsigned char threshold) override;
    CImg* gray() override;
    CImg* color() override;
    bool black(long x, long y, unsigned char threshold) override;
    int rect(Kez::tagRECT& r, Kez::tagPOINT* pts) override;
    CImg* cutout(long x, long y, long w, long h) override;
    void add(CImg* other) override;

protected:
    // Byte offset of the green sample of pixel x within a line, and the
    // step between pixels: interleaved 3x + 1 / 3, planar sync/3 + x / 1.
    virtual long greenOffset() const { return 1; }
    virtual long sampleStep() const { return 3; }
};

// Line-sequential colour: each line holds three planes of sync/3 bytes.
class CColorImg2 : public CColorImg {
public:
    void put(long x, long y, unsigned value) override;
    unsigned get(long x, long y) override;
    CImg* color() override;
    // Cut and append work on real pixels: a cut is a pixel-interleaved
    // image, appended rows are split into the planes.
    CImg* cutout(long x, long y, long w, long h) override;
    void add(CImg* other) override;

protected:
    bool isPlanar() const override { return true; }
    long greenOffset() const override { return m_sync / 3; }
    long sampleStep() const override { return 1; }
};

// The set a front end makes from a page descriptor: line order becomes a
// planar set whose sync covers the three sample lines.
CImg::tagIMGSET ImgSetFromInfo(const tagKEZIMAGEINFO& info);
// The same from a host's descriptor, checked first: a null descriptor
// gives an all-zero set; false (and an all-zero set) for depth fields
// beyond any format or rows that pass the end of the buffer. A descriptor
// without pixels passes: it gives the geometry only.
bool ImgSetFromCheckedInfo(const tagKEZIMAGEINFO* info, CImg::tagIMGSET& set);
