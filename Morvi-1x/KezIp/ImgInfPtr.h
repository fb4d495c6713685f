// The single owner of a working image, right-angle rotation, the bit and
// block copying helpers, and the exported rectangle copies ClipView and
// ClipViewOwnBuffer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "KezIp/ImgInf.h"

// Holds at most one CImageInfo and deletes it when it is replaced or the
// pointer goes. Functions answering int give 1 for success and 0 for
// failure (nothing changed then).
class CImageInfoPtr {
public:
    CImageInfoPtr() = default;
    virtual ~CImageInfoPtr();

    CImageInfoPtr(const CImageInfoPtr&) = delete;
    CImageInfoPtr& operator=(const CImageInfoPtr&) = delete;

    void ReleaseImage();
    void Attach(CImageInfo* img);
    CImageInfo* Detach();
    CImageInfo* Get() const { return m_pImg; }
    CImageInfo* operator->() const { return m_pImg; }
    bool IsNull() const { return m_pImg == nullptr; }

    // Wraps the caller's descriptor; the caller keeps descriptor and pixels.
    int SetExternalImage(tagKEZIMAGEINFO& info);
    // A zero-filled owned image, pixel order for 3 samples and line order
    // otherwise; 0 with the held image kept when the buffer cannot be had.
    int CreateImage(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                    std::int64_t xres, std::int64_t yres);

    // Accessors of the held image (one must be held).
    std::int64_t Width() const { return m_pImg->Width(); }
    std::int64_t Height() const { return m_pImg->Height(); }
    std::int64_t Bps() const { return m_pImg->Bps(); }
    std::int64_t Spp() const { return m_pImg->Spp(); }
    std::int64_t Sync() const { return m_pImg->Sync(); }
    std::int64_t XResolution() const { return m_pImg->XResolution(); }
    std::int64_t YResolution() const { return m_pImg->YResolution(); }
    std::uint8_t* GetPtr() const { return m_pImg->GetBuffer(); }

    int ReverseColor();

    // Quarter turns, clockwise and anticlockwise. The new image is H wide
    // and W high (for 8-bit images the allocation's W rounded up to 8, the
    // extra lines zero), with the same depth and resolutions. 1-bit, 8-bit
    // gray and 8-bit colour in either order are turned; 0 with the held
    // image kept for any other layout or when memory runs out.
    int Rotate90R();
    int Rotate90L();

protected:
    int Rotate(int angle);

    CImageInfo* m_pImg = nullptr;
};

int CopyCImageInfo(CImageInfoPtr& dst, CImageInfoPtr& src);
int SameSizeCImageInfo(CImageInfoPtr& dst, CImageInfoPtr& src);
// 0 for equal images, 1 when the formats differ, otherwise the sign of the
// first difference (bits after the width are not compared).
int CompareImages(CImageInfoPtr& a, CImageInfoPtr& b);
// One line of CompareImages: the first `bits` bits of a and b, the whole
// bytes as memcmp orders them (its result returned as it is), then the
// leading bits of the next byte: 1 when a's are the greater, -1 when b's.
int MemBitCmp(const void* a, const void* b, std::int64_t bits);

// Block and bit helpers. Bit numbers count from the most significant bit of
// the first byte.
void MemStepCopy(void* dst, const void* src, std::int64_t length, std::int64_t count, std::int64_t dstStep,
                 std::int64_t srcStep);
int GetBit(const void* buf, std::int64_t bit);
void PutBit(void* buf, std::int64_t bit, int on);
void BitSet(void* buf, std::int64_t bit, int on, std::int64_t count);
void BitStepCopy(void* dst, std::int64_t dstBit, const void* src, std::int64_t srcBit, std::int64_t nBits,
                 std::int64_t lines, std::int64_t dstStep, std::int64_t srcStep);
// Mirrors rows of `step` bytes bit by bit.
void MemBitStepSwitch(void* buf, std::int64_t length, std::int64_t step);
// Shifts `count` rows of `step` bytes towards their start by `bits` bits;
// the bits that come in at the end are zero.
void MemBitStepShift(void* buf, std::int64_t bits, std::int64_t step, std::int64_t count);

// The rectangle of ClipView and ClipViewOwnBuffer. The routines clamp
// lWidth and lHeight and write the clamped values back.
struct tagCLIPVIEWINFO {
    std::int64_t ulSize;  // 56
    std::int64_t lDstX;   // origin in the image written
    std::int64_t lDstY;
    std::int64_t lSrcX;   // origin in the image read
    std::int64_t lSrcY;
    std::int64_t lWidth;
    std::int64_t lHeight;
};
static_assert(std::is_standard_layout_v<tagCLIPVIEWINFO> && sizeof(tagCLIPVIEWINFO) == 56);
static_assert(offsetof(tagCLIPVIEWINFO, lSrcX) == 24 && offsetof(tagCLIPVIEWINFO, lHeight) == 48);

// Copies a rectangle of src (1 or 8 bits a sample) into dst. 1 on success,
// a rectangle of zero size included; 0 when the formats differ, an origin
// lies outside its image or a size is negative. The last error stays 0.
extern "C" int ClipView(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagCLIPVIEWINFO* clip) noexcept;
// Cuts the rectangle at (lSrcX, lSrcY) out of an 8-bit image and packs it
// at the start of the image's own buffer; 0, or -1 when refused.
extern "C" int ClipViewOwnBuffer(tagKEZIMAGEINFO* img, tagCLIPVIEWINFO* clip) noexcept;
