// The working image of the descriptor-based algorithms, and the library's
// plain owned byte buffer.
//
// A CImageInfo points at a tagKEZIMAGEINFO and records whether it owns that
// descriptor and the pixel buffer behind it. It can wrap a caller's
// descriptor without taking anything over (every setter then changes the
// caller's descriptor in place), make a shallow or a deep copy, or create a
// new zero-filled image. Nothing here throws: an allocation that fails
// leaves a null buffer, which the caller tests.
//
// Buffers the image allocates come from Kez::PageMemory, so a buffer given
// up with DetachImageBuffer is released with Kez::PageMemory::release (or
// handed to a CImg). A buffer passed in with buffer ownership must come from
// there too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BitTables.h"

// An owned byte buffer (line stores, light-curve entries).
class CKezRaster {
public:
    CKezRaster() = default;
    virtual ~CKezRaster();

    CKezRaster(const CKezRaster&) = delete;
    CKezRaster& operator=(const CKezRaster&) = delete;

    // Replaces the buffer by a new, not cleared one of n bytes. n = 0 keeps
    // the old buffer and answers false; a failed allocation leaves the
    // raster empty and answers false.
    bool SetSize(std::uint64_t n);
    std::uint64_t GetSize() const { return m_ulSize; }
    std::uint8_t* GetPtr() const { return m_pBuffer; }
    void Clear();

protected:
    std::uint8_t* m_pBuffer = nullptr;
    std::uint64_t m_ulSize = 0;
};

class CImageInfo {
public:
    CImageInfo();
    // Wraps the caller's descriptor; its tImageSize is rewritten by the size
    // rule. Neither descriptor nor pixels are owned.
    explicit CImageInfo(tagKEZIMAGEINFO* info);
    // An own copy: geometry copied (position and resolution 0), a new
    // buffer filled with tImageSize bytes (size rule) from info.lpImage.
    explicit CImageInfo(tagKEZIMAGEINFO info);
    // A shallow copy: an own descriptor equal to the other's, sharing (not
    // owning) its buffer.
    CImageInfo(CImageInfo& other);
    // An own zero-filled image whose line is one sample plane padded to 4
    // bytes: for one-sample and line-order images.
    CImageInfo(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp, std::uint32_t order);
    CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
               std::uint32_t order);
    // Over the caller's buffer (not owned). sync 0 means the padded line.
    CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
               std::uint32_t order, void* data, std::uint64_t size);
    // The same with explicit buffer ownership and allocation kind.
    CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
               std::uint32_t order, void* data, std::uint64_t size, int ownBuffer, int allocTypeVirtual);
    virtual ~CImageInfo();

    CImageInfo& operator=(const CImageInfo&) = delete;

    // Buffer management (overridable).
    // A zero-filled buffer of `size` bytes, now owned; null when it cannot
    // be allocated (nothing else changes then). lpImage is not set here.
    virtual void* AllocateBuffer(std::uint64_t size);
    virtual void ReleaseImageBuffer();
    // Gives up ownership of the buffer; null when the image does not own it.
    virtual void* DetachImageBuffer();

    // Setters; the operations below go through them.
    virtual void* SetPtr(void* p);
    virtual void SetWidth(std::int64_t width);
    virtual void SetHeight(std::int64_t height);
    virtual void SetSync(std::int64_t sync);
    virtual void SetBps(std::int64_t bps);
    virtual void SetSize(std::uint64_t size);
    virtual void SetRGBOrder(std::uint32_t order);
    virtual void SetResolution(std::int64_t xres, std::int64_t yres);

    // Re-initialisation.
    void Init();
    void Init(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
              std::uint32_t order);
    void Init(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
              std::uint32_t order, void* data, std::uint64_t size);
    void Init(tagKEZIMAGEINFO info, int copyPixels);
    tagKEZIMAGEINFO* CreateKezImageInfoStruct();

    // Descriptor access. Every accessor below needs a descriptor.
    tagKEZIMAGEINFO* GetInfo() const { return m_pInfo; }
    std::int64_t Width() const { return m_pInfo->lWidth; }
    std::int64_t Height() const { return m_pInfo->lHeight; }
    std::int64_t Sync() const { return m_pInfo->lSync; }
    std::int64_t Bps() const { return m_pInfo->lBps; }
    std::int64_t Spp() const { return m_pInfo->lSpp; }
    std::uint32_t RGBOrder() const { return m_pInfo->dwRGBOrder; }
    std::uint64_t ImageSize() const { return m_pInfo->tImageSize; }
    std::int64_t XResolution() const { return m_pInfo->lXResolution; }
    std::int64_t YResolution() const { return m_pInfo->lYResolution; }
    std::uint8_t* GetBuffer() const { return m_pInfo ? static_cast<std::uint8_t*>(m_pInfo->lpImage) : nullptr; }
    bool OwnsInfo() const { return m_bOwnInfo != 0; }
    bool OwnsBuffer() const { return m_bOwnBuffer != 0; }
    bool IsAllocTypeVirtual() const { return m_bAllocTypeVirtualYes != 0; }
    bool BlackIsOne() const { return m_bBlackIsOne != 0; }

    // Bytes from one image line to the next: lSync, times lSpp in line order.
    std::int64_t LineStride() const {
        return m_pInfo->dwRGBOrder == 1 ? m_pInfo->lSync * m_pInfo->lSpp : m_pInfo->lSync;
    }
    // Stored rows of lSync bytes: lHeight, times lSpp in line order.
    std::int64_t StoredLines() const {
        return m_pInfo->dwRGBOrder == 1 ? m_pInfo->lHeight * m_pInfo->lSpp : m_pInfo->lHeight;
    }
    // The first byte of pixel (x, y).
    std::uint8_t* GetPtr(std::int64_t x, std::int64_t y) const {
        const std::int64_t k = (m_pInfo->lSpp == 3 && m_pInfo->dwRGBOrder == 0) ? 3 : 1;
        return static_cast<std::uint8_t*>(m_pInfo->lpImage) + y * LineStride() + (x * m_pInfo->lBps * k) / 8;
    }

    // Pixel access; a pixel outside the image reads as 0 and is not written.
    bool Inside(std::int64_t x, std::int64_t y) const {
        return x >= 0 && y >= 0 && x < m_pInfo->lWidth && y < m_pInfo->lHeight;
    }
    // A set 1-bit pixel reads as its mask (0x80 >> (x & 7)), not as 1.
    std::uint8_t PGET2(std::int64_t x, std::int64_t y) const {
        if (!Inside(x, y)) return 0;
        return Line(y)[x >> 3] & bBitMask[x & 7];
    }
    void PSET2(std::int64_t x, std::int64_t y, int on) {
        if (!Inside(x, y)) return;
        std::uint8_t& b = Line(y)[x >> 3];
        b = on ? static_cast<std::uint8_t>(b | bBitMask[x & 7]) : static_cast<std::uint8_t>(b & ~bBitMask[x & 7]);
    }
    std::uint8_t PGET8(std::int64_t x, std::int64_t y) const { return Inside(x, y) ? Line(y)[x] : 0; }
    void PSET8(std::int64_t x, std::int64_t y, std::uint8_t value) {
        if (Inside(x, y)) Line(y)[x] = value;
    }
    std::uint16_t PGET16(std::int64_t x, std::int64_t y) const;
    void PSET16(std::int64_t x, std::int64_t y, std::uint16_t value);
    // Order 0: bytes 3x..3x+2 get value bits 0-7, 8-15, 16-23; order 1: byte
    // x of the three sample lines gets them. Other layouts: nothing.
    void PSET24(std::int64_t x, std::int64_t y, std::uint32_t value);
    // A vertical run of `count` pixels from (x, y) downwards, 8-bit samples:
    // one sample gets value bits 0-7; three samples in line order get bits
    // 16-23, 8-15, 0-7 in the first, second and third sample line. The run
    // is cut at the image's edges.
    void VertLine(std::int64_t x, std::int64_t y, std::int64_t count, std::uint32_t value);
    void HorzLine(std::int64_t, std::int64_t, std::int64_t, std::uint32_t) {}
    void ShiftRight(std::int64_t) {}
    bool MirrorLeftRight() { return false; }

    // Lines, columns and rectangles (8 and 16 bits per pixel; line order
    // colour for GetHLineData). Lines outside the image copy nothing.
    void* GetHLineData(void* dst, std::int64_t y) const;
    void* GetVLineData(void* dst, std::int64_t x) const;
    // Row i of the rectangle goes to dst + i * lSync; parts outside the
    // image are not copied. `extra` is not read.
    void* GetRectData(void* dst, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t extra,
                      std::int64_t height) const;
    void* GetRectData(void* dst, const Kez::tagRECT& rect, std::int64_t extra) const;

    // Cutting, shifting and packing, in place.
    void CutOffH(std::int64_t first, std::int64_t count);
    void ShiftLeft(std::int64_t n);
    void Shift(std::int64_t n);
    void CutOffV(std::int64_t left, std::int64_t count);
    void SetPack1(std::int64_t x);
    void SetPackN(std::int32_t n, std::int64_t x);
    void CrearUnusedArea(std::int32_t fill);

    // Places src with its top-left corner at (x, y), clipped to this image.
    void PutImage(std::int64_t x, std::int64_t y, CImageInfo& src);

    // Copies; null when the object or its buffer cannot be allocated.
    CImageInfo* CreateSameSize() const;
    CImageInfo* CreateCopy() const;

    friend bool operator==(const CImageInfo& a, const CImageInfo& b);
    friend bool operator!=(const CImageInfo& a, const CImageInfo& b) { return !(a == b); }

    // Keeps the central `fraction` of the image (a view for a wrapping image;
    // an owning image only shrinks).
    void Trim(double fraction);
    // rect read as x, y, width, height; refused unless it lies in the image.
    void Trim(const Kez::tagRECT& rect);

    // Values.
    void Reverse();
    int SetBlackIs(int on);
    int SetWhiteIs(int on);
    // rect read as x, y, width, height, cut at the right and bottom edges.
    std::uint32_t RectSum(const Kez::tagRECT& rect, std::uint32_t* count) const;
    // Rounded mean of RectSum; 0 for a rectangle that covers no byte.
    std::uint8_t RectAve(const Kez::tagRECT& rect) const;

protected:
    std::uint8_t* Line(std::int64_t y) const { return static_cast<std::uint8_t*>(m_pInfo->lpImage) + y * m_pInfo->lSync; }
    // Bytes that may be touched from lpImage: an own buffer's real size,
    // otherwise the size the descriptor claims.
    std::uint64_t BufferBytes() const;
    // tImageSize, but never more than BufferBytes().
    std::uint64_t DataBytes() const;
    // Line length, buffer size and the rest of the geometry as the
    // constructors and Init write them.
    void FillInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                  std::uint32_t order);
    void FreeOwnBuffer();

    void PutImage1(std::int64_t x, std::int64_t y, CImageInfo& src);
    void PutImage8(std::int64_t x, std::int64_t y, CImageInfo& src);
    void PutImage16(std::int64_t x, std::int64_t y, CImageInfo& src);
    void PutImage24(std::int64_t x, std::int64_t y, CImageInfo& src);
    void PutBytes(std::int64_t x, std::int64_t y, CImageInfo& src, std::int64_t bytesPerPixel, std::int64_t planes);

    tagKEZIMAGEINFO* m_pInfo = nullptr;
    std::int32_t m_bOwnInfo = 0;
    std::int32_t m_bOwnBuffer = 0;
    std::int32_t m_bAllocTypeVirtualYes = 0;
    std::int32_t m_bBlackIsOne = 0;

private:
    // Storage of the own descriptor (m_pInfo points here when m_bOwnInfo).
    tagKEZIMAGEINFO m_ownInfo{};
};

// The size rule: lHeight x lSync bytes, times lSpp in line order; 0 for
// negative values or a size that does not fit in 64 bits.
std::uint64_t KezImageSize(std::int64_t sync, std::int64_t height, std::int64_t spp, std::uint32_t order);
// The line of one sample plane padded to 4 bytes: ((width x bps + 31) >> 5) x 4.
std::int64_t KezPaddedSync(std::int64_t width, std::int64_t bps);
