// The working image (ImgInf.h). In this file, in order:
// - the geometry checks and sizes (KezImageSize, KezPaddedSync);
// - CKezRaster, a plain byte buffer;
// - CImageInfo: construction, ownership and buffers, setters, Init;
// - pixels (PGET/PSET by depth, VertLine);
// - lines and rectangles copied out (GetHLineData, GetVLineData,
//   GetRectData);
// - cutting and packing (CutOffH, Shift, CutOffV, SetPackN,
//   CrearUnusedArea);
// - placement of one image in another (PutImage by depth);
// - copies and comparison;
// - trimming of a wrapping view;
// - values: inversion, polarity, rectangle sums and averages.
#include "KezIp/ImgInf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/PageMemory.h"

namespace {

using Kez::kImageInfoSize;

// Zero stands both for an empty area and for a product that can't be formed (a negative factor, or
// overflow of a signed 64-bit value), so callers that must tell the two apart ask validGeometry as
// well.
std::uint64_t product(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return 0;
    return static_cast<std::uint64_t>(r);
}

// Run before an allocation or a copy, because a computed size of 0 does not reveal an overflow.
// The samples factor is tested whatever the sample order is, and a count of 0 is taken as 1: sync
// 100, height 10 and 3 samples must let 3000 fit.
bool validGeometry(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t spp) {
    if (width < 0 || sync < 0 || height < 0 || spp < 0) return false;
    std::int64_t r;
    return !__builtin_mul_overflow(sync, height, &r) && !__builtin_mul_overflow(r, spp > 0 ? spp : 1, &r);
}

}  // namespace

// With order 1 the sync covers one sample line, so a row takes spp of them; with other orders the
// sync already covers the whole row. Sync 100, height 50 and 3 samples give 15000 bytes for order
// 1 and 5000 otherwise.
std::uint64_t KezImageSize(std::int64_t sync, std::int64_t height, std::int64_t spp, std::uint32_t order) {
    const std::uint64_t base = product(sync, height);
    if (order != 1) return base;
    if (base == 0) return 0;
    std::int64_t r;
    if (spp < 0 || __builtin_mul_overflow(static_cast<std::int64_t>(base), spp, &r)) return 0;
    return static_cast<std::uint64_t>(r);
}

// Rounds a line up to whole 4-byte units: 10 pixels of 8 bits are 80 bits, (80 + 31) >> 5 is 3, so
// 12 bytes. The result of -1 for bad input is a negative sync, which validGeometry then refuses,
// so the constructor built on this allocates nothing.
std::int64_t KezPaddedSync(std::int64_t width, std::int64_t bps) {
    std::int64_t bits;
    if (width < 0 || bps < 0 || __builtin_mul_overflow(width, bps, &bits) || bits > INT64_MAX - 31) return -1;
    return ((bits + 31) >> 5) * 4;
}

// ---------------------------------------------------------------- CKezRaster

CKezRaster::~CKezRaster() { Clear(); }

// The old buffer goes before the new one is requested, so a failed allocation leaves the raster
// empty, while a request for 0 bytes leaves it untouched. The new bytes are not initialised.
bool CKezRaster::SetSize(std::uint64_t n) {
    if (n == 0) return false;
    Clear();
    m_pBuffer = new (std::nothrow) std::uint8_t[n];
    if (m_pBuffer == nullptr) return false;
    m_ulSize = n;
    return true;
}

// Resetting the pointer and size makes a repeated call harmless, which matters because both
// SetSize and the destructor come through here.
void CKezRaster::Clear() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_ulSize = 0;
}

// ---------------------------------------------------------------- CImageInfo

CImageInfo::CImageInfo() = default;

// Works directly on the caller's descriptor, which must outlive this object: setters write into
// it, and its tImageSize is replaced at once by the computed size.
CImageInfo::CImageInfo(tagKEZIMAGEINFO* info) : m_pInfo(info) {
    if (m_pInfo != nullptr)
        m_pInfo->tImageSize = KezImageSize(m_pInfo->lSync, m_pInfo->lHeight, m_pInfo->lSpp, m_pInfo->dwRGBOrder);
}

// Makes an independent copy of the pixels. The size is recomputed and the descriptor's own
// tImageSize ignored, so lpImage must hold at least sync x height bytes (times the samples for
// order 1). On bad geometry or a failed allocation the fields stay filled but no pixels are
// attached.
CImageInfo::CImageInfo(tagKEZIMAGEINFO info) {
    FillInfo(info.lWidth, info.lSync, info.lHeight, info.lBps, info.lSpp, info.dwRGBOrder);
    if (!validGeometry(info.lWidth, info.lSync, info.lHeight, info.lSpp)) return;
    void* buffer = AllocateBuffer(m_pInfo->tImageSize);
    if (buffer == nullptr) return;
    if (info.lpImage != nullptr) std::memcpy(buffer, info.lpImage, m_pInfo->tImageSize);
    m_pInfo->lpImage = buffer;
}

// A shallow copy: the new object has its own descriptor but points at the same pixels, and the
// ownership flags are not taken over. The pixels must therefore outlive it; CreateCopy is the way
// to get separate ones.
CImageInfo::CImageInfo(CImageInfo& other) {
    if (other.m_pInfo == nullptr) return;
    // The private descriptor has to exist before the assignment, which copies field values into it
    // instead of sharing the other object's descriptor.
    CreateKezImageInfoStruct();
    *m_pInfo = *other.m_pInfo;
    m_bBlackIsOne = other.m_bBlackIsOne;
}

CImageInfo::CImageInfo(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp,
                       std::uint32_t order)
    : CImageInfo(width, KezPaddedSync(width, bps), height, bps, spp, order) {}

// Failure shows only as a null lpImage beside filled fields; CreateSameSize relies on that to
// detect it.
CImageInfo::CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                       std::uint32_t order) {
    FillInfo(width, sync, height, bps, spp, order);
    if (!validGeometry(width, sync, height, spp)) return;
    m_pInfo->lpImage = AllocateBuffer(m_pInfo->tImageSize);
}

CImageInfo::CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                       std::uint32_t order, void* data, std::uint64_t size)
    : CImageInfo(width, sync, height, bps, spp, order, data, size, 0, 0) {}

// Takes the caller's buffer and size as given, without a geometry check. A nonzero ownBuffer with
// allocTypeVirtual 0 hands the buffer over, and it must then come from Kez::PageMemory, because
// that is where it will be released.
CImageInfo::CImageInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                       std::uint32_t order, void* data, std::uint64_t size, int ownBuffer, int allocTypeVirtual) {
    FillInfo(width, sync != 0 ? sync : KezPaddedSync(width, bps), height, bps, spp, order);
    m_pInfo->lpImage = data;
    m_pInfo->tImageSize = size;
    m_bOwnBuffer = ownBuffer;
    m_bAllocTypeVirtualYes = allocTypeVirtual;
}

CImageInfo::~CImageInfo() { FreeOwnBuffer(); }

// Leaves the pointer and the flags as they were, so a caller that goes on using the object must
// reset them itself, as ReleaseImageBuffer and the Init overloads do.
void CImageInfo::FreeOwnBuffer() {
    // A buffer of the other allocation kind belongs to whoever made it, even
    // when the ownership flag is set; it is left alone.
    if (m_bOwnBuffer && !m_bAllocTypeVirtualYes && m_pInfo != nullptr && m_pInfo->lpImage != nullptr)
        Kez::PageMemory::release(m_pInfo->lpImage);
}

// Creates the private descriptor on first need. One that is already attached, the caller's
// included, is returned unchanged, which is why setters can be called on an empty object and why
// they write through on a wrapping one.
tagKEZIMAGEINFO* CImageInfo::CreateKezImageInfoStruct() {
    if (m_pInfo == nullptr) {
        m_ownInfo = tagKEZIMAGEINFO{};
        m_ownInfo.ulSize = kImageInfoSize;
        m_pInfo = &m_ownInfo;
        m_bOwnInfo = 1;
    }
    return m_pInfo;
}

// Leaves lpImage and the resolutions alone; the callers set the pixel pointer afterwards, and some
// then replace the computed size with the caller's.
void CImageInfo::FillInfo(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps,
                          std::int64_t spp, std::uint32_t order) {
    CreateKezImageInfoStruct();
    m_pInfo->lWidth = width;
    m_pInfo->lHeight = height;
    m_pInfo->lSync = sync;
    m_pInfo->lBps = bps;
    m_pInfo->lSpp = spp;
    m_pInfo->dwRGBOrder = order;
    m_pInfo->tImageSize = KezImageSize(sync, height, spp, order);
}

// For an owned page buffer the allocator knows the true capacity, which stays the same when
// setters change tImageSize. For other buffers tImageSize is the only bound there is.
std::uint64_t CImageInfo::BufferBytes() const {
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr) return 0;
    if (m_bOwnBuffer && !m_bAllocTypeVirtualYes) return Kez::PageMemory::capacity(m_pInfo->lpImage);
    return m_pInfo->tImageSize;
}

// Takes the smaller figure because SetHeight, SetSync and SetSize can raise tImageSize without
// enlarging the buffer. Whole-buffer operations use this as their limit.
std::uint64_t CImageInfo::DataBytes() const {
    return m_pInfo == nullptr ? 0 : std::min(m_pInfo->tImageSize, BufferBytes());
}

// Marks the object as owner but does not store the buffer: the caller must put it in lpImage and
// deal with any earlier one. On failure the flags keep their old values.
void* CImageInfo::AllocateBuffer(std::uint64_t size) {
    void* buffer = Kez::PageMemory::allocZeroed(size);
    if (buffer == nullptr) return nullptr;
    m_bOwnBuffer = 1;
    m_bAllocTypeVirtualYes = 0;
    return buffer;
}

// The pointer is cleared for borrowed pixels too, so afterwards the image has geometry but no
// buffer in either case.
void CImageInfo::ReleaseImageBuffer() {
    FreeOwnBuffer();
    if (m_pInfo != nullptr) m_pInfo->lpImage = nullptr;
    m_bOwnBuffer = 0;
}

// Passes the duty to release to the caller. lpImage is kept, so the image goes on as a view of the
// buffer and must not be used for pixels once the caller frees it. Null means there was nothing
// owned to give.
void* CImageInfo::DetachImageBuffer() {
    if (!m_bOwnBuffer || m_pInfo == nullptr) return nullptr;
    m_bOwnBuffer = 0;
    m_bAllocTypeVirtualYes = 0;
    return m_pInfo->lpImage;
}

// Refused while a buffer is owned, since overwriting the pointer would lose it. Trim reads a null
// result as a sign that the view did not move.
void* CImageInfo::SetPtr(void* p) {
    if (m_bOwnBuffer) return nullptr;
    CreateKezImageInfoStruct()->lpImage = p;
    return p;
}

void CImageInfo::SetWidth(std::int64_t width) { CreateKezImageInfoStruct()->lWidth = width; }

// Updates the descriptor only: the size becomes height times stride, or 0 if that is negative or
// overflows, and the buffer is neither moved nor resized.
void CImageInfo::SetHeight(std::int64_t height) {
    CreateKezImageInfoStruct()->lHeight = height;
    SetSize(product(height, LineStride()));
}

// Pixels stay where they are, so code that changes the real line length has to move the rows
// first, as SetPackN does.
void CImageInfo::SetSync(std::int64_t sync) {
    CreateKezImageInfoStruct()->lSync = sync;
    SetSize(KezImageSize(sync, m_pInfo->lHeight, m_pInfo->lSpp, m_pInfo->dwRGBOrder));
}

// Scales the line length with the depth and leaves the width alone: sync 16 at 1 bit becomes 128
// at 8 bits. Multiplying before dividing loses less to truncation: going from 24 to 16 bits with
// sync 100 gives 66, not 64.
void CImageInfo::SetBps(std::int64_t bps) {
    CreateKezImageInfoStruct();
    const std::int64_t old = m_pInfo->lBps;
    if (bps == old) return;
    m_pInfo->lBps = bps;
    // Without a depth to scale from, the line length is kept.
    if (old != 0) SetSync(bps * m_pInfo->lSync / old);
}

void CImageInfo::SetSize(std::uint64_t size) { CreateKezImageInfoStruct()->tImageSize = size; }

void CImageInfo::SetRGBOrder(std::uint32_t order) { CreateKezImageInfoStruct()->dwRGBOrder = order; }

// A vertical resolution of 0 or less means "leave it as it is"; the horizontal one is stored
// whatever its value.
void CImageInfo::SetResolution(std::int64_t xres, std::int64_t yres) {
    CreateKezImageInfoStruct()->lXResolution = xres;
    if (yres > 0) m_pInfo->lYResolution = yres;
}

// Forgets everything and releases nothing. An owned buffer has to be released or detached before
// this call.
void CImageInfo::Init() {
    m_pInfo = nullptr;
    m_bOwnInfo = 0;
    m_bOwnBuffer = 0;
    m_bAllocTypeVirtualYes = 0;
    m_bBlackIsOne = 0;
}

void CImageInfo::Init(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                      std::uint32_t order) {
    Init(tagKEZIMAGEINFO{kImageInfoSize, nullptr, 0, 0, width, height, sync, 0, bps, spp, order, 0, 0, 0}, 0);
}

void CImageInfo::Init(tagKEZIMAGEINFO info, int copyPixels) {
    // The buffer held so far is released only after the new one is filled:
    // `info` may describe it.
    void* old = m_pInfo != nullptr ? m_pInfo->lpImage : nullptr;
    // Must be worked out before AllocateBuffer, which sets both ownership flags for the new buffer
    // and would make a borrowed old one look owned.
    const bool ownedOld = m_bOwnBuffer && !m_bAllocTypeVirtualYes && old != nullptr;
    // Computed from the geometry, not taken from info.tImageSize, so a source that is to be copied
    // must hold this many bytes.
    const std::uint64_t size = KezImageSize(info.lSync, info.lHeight, info.lSpp, info.dwRGBOrder);
    void* buffer = nullptr;
    if (validGeometry(info.lWidth, info.lSync, info.lHeight, info.lSpp)) {
        buffer = AllocateBuffer(size);
        if (buffer != nullptr && copyPixels && info.lpImage != nullptr) std::memcpy(buffer, info.lpImage, size);
    }
    CreateKezImageInfoStruct();
    m_pInfo->lWidth = info.lWidth;
    m_pInfo->lHeight = info.lHeight;
    m_pInfo->lSync = info.lSync;
    m_pInfo->lBps = info.lBps;
    m_pInfo->lSpp = info.lSpp;
    m_pInfo->dwRGBOrder = info.dwRGBOrder;
    m_pInfo->lpImage = buffer;
    m_pInfo->tImageSize = size;
    if (ownedOld) Kez::PageMemory::release(old);
    // Set from the result because a failed AllocateBuffer leaves the old flag standing, and by now
    // the old buffer is gone. The image then keeps its geometry with a null pointer and owns
    // nothing.
    m_bOwnBuffer = buffer != nullptr;
    m_bAllocTypeVirtualYes = 0;
}

void CImageInfo::Init(std::int64_t width, std::int64_t sync, std::int64_t height, std::int64_t bps, std::int64_t spp,
                      std::uint32_t order, void* data, std::uint64_t size) {
    void* old = m_pInfo != nullptr ? m_pInfo->lpImage : nullptr;
    // When data is the very buffer already held, both flags stay as they are: an owned buffer is
    // merely described anew and is still released later.
    if (old != data && m_bOwnBuffer) {
        // The caller's buffer is never owned; the one held so far is given up.
        FreeOwnBuffer();
        m_bOwnBuffer = 0;
        m_bAllocTypeVirtualYes = 0;
    }
    FillInfo(width, sync, height, bps, spp, order);
    m_pInfo->lpImage = data;
    m_pInfo->tImageSize = size;  // the caller's buffer size, not the computed one
}

// ---------------------------------------------------------------- pixels

std::uint16_t CImageInfo::PGET16(std::int64_t x, std::int64_t y) const {
    // An outside position reads as 0, which can't be told from a stored 0. The sample is copied
    // with memcpy because a line may start at an odd address.
    if (!Inside(x, y)) return 0;
    std::uint16_t v;
    std::memcpy(&v, Line(y) + 2 * x, 2);
    return v;
}

void CImageInfo::PSET16(std::int64_t x, std::int64_t y, std::uint16_t value) {
    if (Inside(x, y)) std::memcpy(Line(y) + 2 * x, &value, 2);
}

// The low byte of value goes first, into byte 0 of the pixel or into the first plane: 0x112233 is
// stored as 33, 22, 11. Positions outside the image and other sample orders are ignored.
void CImageInfo::PSET24(std::int64_t x, std::int64_t y, std::uint32_t value) {
    if (!Inside(x, y) || m_pInfo->lSpp != 3) return;
    const auto b0 = static_cast<std::uint8_t>(value), b1 = static_cast<std::uint8_t>(value >> 8),
               b2 = static_cast<std::uint8_t>(value >> 16);
    if (m_pInfo->dwRGBOrder == 0) {
        std::uint8_t* p = Line(y) + 3 * x;
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
    } else if (m_pInfo->dwRGBOrder == 1) {
        // The sample lines of one row lie a sync apart: with sync 100, pixel 5 has its samples 5,
        // 105 and 205 bytes into the row.
        std::uint8_t* p = GetPtr(0, y) + x;
        const std::int64_t s = m_pInfo->lSync;
        p[0] = b0;
        p[s] = b1;
        p[2 * s] = b2;
    }
}

// In planar colour bits 16 to 23 of value go to the first plane and the low byte to the third, the
// reverse of PSET24, so one value does not give the same colour in both. Interleaved colour is
// left alone.
void CImageInfo::VertLine(std::int64_t x, std::int64_t y, std::int64_t count, std::uint32_t value) {
    if (m_pInfo == nullptr || m_pInfo->lBps != 8 || x < 0 || x >= m_pInfo->lWidth) return;
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    // Clips the run to the image: y -3 with count 5 covers rows 0 and 1. A count of 0 or less puts
    // the end at y, so the next test returns.
    const std::int64_t end = std::min(m_pInfo->lHeight, count > 0 ? y + count : y);
    if (end <= top) return;
    const std::int64_t s = m_pInfo->lSync;
    if (m_pInfo->lSpp == 1) {
        std::uint8_t* p = GetPtr(x, top);
        for (std::int64_t i = top; i < end; ++i, p += LineStride()) *p = static_cast<std::uint8_t>(value);
    } else if (m_pInfo->lSpp == 3 && m_pInfo->dwRGBOrder == 1) {
        std::uint8_t* p = GetPtr(x, top);
        for (std::int64_t i = top; i < end; ++i, p += LineStride()) {
            p[0] = static_cast<std::uint8_t>(value >> 16);
            p[s] = static_cast<std::uint8_t>(value >> 8);
            p[2 * s] = static_cast<std::uint8_t>(value);
        }
    }
}

// ---------------------------------------------------------------- lines and rectangles

void* CImageInfo::GetHLineData(void* dst, std::int64_t y) const {
    // dst comes back whether or not anything was written, so the result is no sign of success.
    if (m_pInfo == nullptr || dst == nullptr || y < 0 || y >= m_pInfo->lHeight) return dst;
    const std::int64_t bpp = m_pInfo->lBps * m_pInfo->lSpp;
    // The whole stored line is copied with its padding, so dst needs sync bytes here and three
    // times that for planar colour. Other depths leave dst untouched.
    if (bpp == 8 || bpp == 16)
        std::memcpy(dst, GetPtr(0, y), static_cast<std::size_t>(m_pInfo->lSync));
    else if (bpp == 24 && m_pInfo->dwRGBOrder == 1)
        std::memcpy(dst, GetPtr(0, y), static_cast<std::size_t>(3 * m_pInfo->lSync));
    return dst;
}

// Gathers a column into consecutive samples, so dst needs one byte per row at 8 bits a pixel and
// two at 16. Other depths write nothing.
void* CImageInfo::GetVLineData(void* dst, std::int64_t x) const {
    if (m_pInfo == nullptr || dst == nullptr || x < 0 || x >= m_pInfo->lWidth) return dst;
    const std::int64_t bpp = m_pInfo->lBps * m_pInfo->lSpp;
    const std::int64_t h = m_pInfo->lHeight, s = m_pInfo->lSync;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(m_pInfo->lpImage);
    if (bpp == 8) {
        auto* out = static_cast<std::uint8_t*>(dst);
        p += x;
        for (std::int64_t i = 0; i < h; ++i, p += s) out[i] = *p;
    } else if (bpp == 16) {
        auto* out = static_cast<std::uint8_t*>(dst);
        p += 2 * x;
        for (std::int64_t i = 0; i < h; ++i, p += s) std::memcpy(out + 2 * i, p, 2);
    }
    return dst;
}

// Rows are laid out in dst one image sync apart, not one width apart, so dst must reach (height -
// 1) x sync + width bytes. The unnamed parameter has no effect.
void* CImageInfo::GetRectData(void* dst, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t,
                              std::int64_t height) const {
    if (m_pInfo == nullptr || dst == nullptr || m_pInfo->lpImage == nullptr) return dst;
    const std::int64_t bpp = m_pInfo->lBps * m_pInfo->lSpp;
    if (bpp != 8 && bpp != 16) return dst;
    if (x < 0 || x >= m_pInfo->lWidth || width <= 0) return dst;
    // Each row is `width` bytes from the pixel, cut at the end of its line.
    const std::int64_t offset = (x * m_pInfo->lBps) / 8;
    // With a stride of 100, x 90 and width 20 at 8 bits, only 10 bytes are copied, so a row never
    // runs into the next one.
    const std::int64_t n = std::min(width, LineStride() - offset);
    if (n <= 0) return dst;
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::int64_t i = 0; i < height; ++i) {
        const std::int64_t row = y + i;
        // A row outside the image leaves its place in dst unwritten; the rows after it still land
        // at their own index.
        if (row < 0 || row >= m_pInfo->lHeight) continue;
        std::memcpy(out + i * m_pInfo->lSync, GetPtr(x, row), static_cast<std::size_t>(n));
    }
    return dst;
}

void* CImageInfo::GetRectData(void* dst, const Kez::tagRECT& rect, std::int64_t extra) const {
    // The rectangle's right and bottom are used as width and height, not as edges. Trim and
    // RectSum read them the same way.
    return GetRectData(dst, rect.left, rect.top, rect.right, extra, rect.bottom);
}

// ---------------------------------------------------------------- cutting and packing

void CImageInfo::CutOffH(std::int64_t first, std::int64_t count) {
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr || m_pInfo->lHeight <= 0) return;
    const std::int64_t last = m_pInfo->lHeight - 1;
    const std::int64_t f = std::clamp<std::int64_t>(first, 0, last);
    // Both ends are inclusive and clamped to the image. Height 10, first 2 and count 3 give rows 2
    // to 4: rows 5 to 9 then move up to row 2 and the height becomes 7.
    const std::int64_t l = std::clamp<std::int64_t>(first + count - 1, 0, last);
    if (l <= f) return;
    const std::int64_t stride = LineStride();
    auto* base = static_cast<std::uint8_t*>(m_pInfo->lpImage);
    // Source and destination overlap when more rows follow than are cut, hence memmove.
    std::memmove(base + f * stride, base + (l + 1) * stride, static_cast<std::size_t>((last - l) * stride));
    SetHeight(m_pInfo->lHeight - (l - f + 1));
}

// Drops the first n columns by moving all the data d bytes down in one block. With sync 8 and n 2,
// byte 10 (row 1, column 2) lands on byte 8 (row 1, column 0). The two bytes pulled in at the end
// of row 0 lie beyond the reduced width, and the sync stays the same.
void CImageInfo::ShiftLeft(std::int64_t n) {
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr || n < 0 || m_pInfo->lWidth < n) return;
    const std::int64_t bps = m_pInfo->lBps, spp = m_pInfo->lSpp;
    std::int64_t d;
    if (bps == 8 && (spp == 1 || (spp == 3 && m_pInfo->dwRGBOrder == 1)))
        d = n;
    else if (bps == 16)
        d = 2 * n;
    else
        return;
    // The move is bounded by what the buffer really holds, and a shift larger than that is refused
    // so the subtraction below can't wrap.
    const std::uint64_t size = DataBytes();
    if (static_cast<std::uint64_t>(d) > size) return;
    auto* base = static_cast<std::uint8_t*>(m_pInfo->lpImage);
    std::memmove(base, base + d, size - static_cast<std::uint64_t>(d));
    SetWidth(m_pInfo->lWidth - n);
}

// Only a negative n has an effect: -3 drops the three leftmost columns.
void CImageInfo::Shift(std::int64_t n) {
    if (n < 0) ShiftLeft(-n);
}

// Two steps: the first `left` columns are shifted out, then the width shrinks by count at the
// right edge. Width 100, left 10 and count 20 keep the old columns 10 to 79. The width stops at 0.
void CImageInfo::CutOffV(std::int64_t left, std::int64_t count) {
    if (m_pInfo == nullptr || count <= 0) return;
    ShiftLeft(left);
    SetWidth(std::max<std::int64_t>(m_pInfo->lWidth - count, 0));
}

namespace {

// Moves `lines` rows of `oldSync` bytes (each read from `offset` bytes in)
// to rows of `newSync` bytes, never touching more than `capacity` bytes.
// Shrinking rows move first to last; growing rows last to first, the bytes
// after the old row zeroed.
void repack(std::uint8_t* base, std::uint64_t capacity, std::int64_t lines, std::int64_t oldSync,
            std::int64_t newSync, std::int64_t offset) {
    // Row i is written at or before the place it is read from, so going forward never overwrites a
    // row still to be read. Growing reverses this, which is why the other branch runs backwards.
    if (newSync < oldSync) {
        for (std::int64_t i = 0; i < lines; ++i) {
            const std::uint64_t from = static_cast<std::uint64_t>(i * oldSync + offset);
            std::uint8_t* to = base + i * newSync;
            std::uint64_t n = static_cast<std::uint64_t>(newSync);
            // With an offset the last rows can ask for more than is left. Old sync 8, new sync 6,
            // offset 4 and capacity 16: row 1 starts at 12, gets 4 bytes, and its other 2 are
            // zeroed.
            if (from >= capacity) n = 0;
            else if (from + n > capacity) n = capacity - from;
            std::memmove(to, base + from, n);
            std::memset(to + n, 0, static_cast<std::size_t>(newSync) - n);
        }
    } else {
        // Only the bytes after the offset survive in a growing row: old sync 6, new sync 8 and
        // offset 2 keep 4 bytes and zero 4.
        const std::int64_t keep = oldSync - offset;
        for (std::int64_t i = lines - 1; i >= 0; --i) {
            std::uint8_t* to = base + i * newSync;
            std::memmove(to, base + i * oldSync + offset, static_cast<std::size_t>(keep));
            std::memset(to + keep, 0, static_cast<std::size_t>(newSync - keep));
        }
    }
}

}  // namespace

// Byte packing is packing to a multiple of one byte.
void CImageInfo::SetPack1(std::int64_t x) { SetPackN(1, x); }

void CImageInfo::SetPackN(std::int32_t n, std::int64_t x) {
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr || n <= 0) return;
    // With order 1 a stored line holds one sample per pixel, otherwise all of them.
    const std::int64_t bits = m_pInfo->lBps * m_pInfo->lWidth * (m_pInfo->dwRGBOrder == 1 ? 1 : m_pInfo->lSpp);
    if (bits < 0) return;
    const std::int64_t unit = 8 * static_cast<std::int64_t>(n);
    // Rounds up to whole units of n bytes: 10 pixels of 8 bits with n 4 give (80 + 31) / 32 = 3
    // units, so 12 bytes.
    const std::int64_t newSync = (bits + unit - 1) / unit * unit / 8;
    if (newSync == m_pInfo->lSync) return;
    // Old lines are read from byte x * lBps / 8 in both directions.
    const std::int64_t offset = x * m_pInfo->lBps / 8;
    const std::int64_t lines = StoredLines();
    if (offset < 0 || offset > m_pInfo->lSync || lines < 0) return;
    const std::uint64_t capacity = BufferBytes();
    // Nothing is reallocated: lines can grow only into spare room the buffer already has, and
    // otherwise the image stays as it was. repack depends on this test, since its growing branch
    // has no bound of its own.
    if (product(lines, newSync) > capacity) return;
    repack(static_cast<std::uint8_t*>(m_pInfo->lpImage), capacity, lines, m_pInfo->lSync, newSync, offset);
    // Comes after the move because repack needs the old line length; it also brings tImageSize
    // into step.
    SetSync(newSync);
}

// Overwrites the padding from the width to the sync in each stored line: with width 10 and sync
// 12, bytes 10 and 11. Only the low byte of fill counts. Requiring the width to be below the sync
// keeps the memset length positive.
void CImageInfo::CrearUnusedArea(std::int32_t fill) {
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr) return;
    if (m_pInfo->lBps != 8 || m_pInfo->dwRGBOrder != 1 || m_pInfo->lWidth >= m_pInfo->lSync || m_pInfo->lWidth < 0)
        return;
    const std::int64_t lines = StoredLines();
    const std::int64_t s = m_pInfo->lSync, w = m_pInfo->lWidth;
    auto* p = static_cast<std::uint8_t*>(m_pInfo->lpImage) + w;
    for (std::int64_t i = 0; i < lines; ++i, p += s) std::memset(p, fill & 0xFF, static_cast<std::size_t>(s - w));
}

// ---------------------------------------------------------------- placement

void CImageInfo::PutImage(std::int64_t x, std::int64_t y, CImageInfo& src) {
    if (m_pInfo == nullptr || src.m_pInfo == nullptr || m_pInfo->lpImage == nullptr || src.m_pInfo->lpImage == nullptr)
        return;
    const tagKEZIMAGEINFO& d = *m_pInfo;
    if (d.lSpp != src.m_pInfo->lSpp || d.lBps != src.m_pInfo->lBps) return;
    // An offset may push the source partly or wholly off any side, up to one full destination
    // size; the helpers clip the rest.
    if (x < -d.lWidth || x > d.lWidth || y < -d.lHeight || y > d.lHeight) return;
    switch (d.lBps * d.lSpp) {
        case 1: PutImage1(x, y, src); break;
        case 8: PutImage8(x, y, src); break;
        case 16: PutImage16(x, y, src); break;
        case 24: PutImage24(x, y, src); break;
        default: break;
    }
}

// Rows are copied as whole bytes without shifting bits, so only a placement at column 0 is carried
// out.
void CImageInfo::PutImage1(std::int64_t x, std::int64_t y, CImageInfo& src) {
    if (x != 0) return;
    const tagKEZIMAGEINFO& d = *m_pInfo;
    const tagKEZIMAGEINFO& s = *src.m_pInfo;
    const std::int64_t r0 = std::max<std::int64_t>(y, 0), r1 = std::min(d.lHeight, y + s.lHeight);
    // With a negative y the source starts further down: y -3 puts source row 3 on destination row
    // 0.
    const std::int64_t sr0 = std::max<std::int64_t>(-y, 0);
    const std::int64_t bits = std::min(d.lWidth, s.lWidth);
    if (r1 <= r0 || bits <= 0) return;
    const std::int64_t whole = bits >> 3;
    // Bits left after the whole bytes: 21 pixels are 2 bytes and 5 bits. The last byte is merged
    // through the mask so that the destination's bits outside it survive.
    const int rest = static_cast<int>(bits & 7);
    for (std::int64_t r = r0; r < r1; ++r) {
        std::uint8_t* out = GetPtr(0, r);
        const std::uint8_t* in = src.GetPtr(0, sr0 + (r - r0));
        std::memmove(out, in, static_cast<std::size_t>(whole));
        if (rest != 0)
            out[whole] = static_cast<std::uint8_t>((out[whole] & ~bBitMaskF[rest]) | (in[whole] & bBitMaskF[rest]));
    }
}

// Copies the overlap of the two images. bytesPerPixel counts within one plane, so planar colour is
// 1 byte in 3 planes. Both images must have pixels and the same depth, which PutImage has checked.
void CImageInfo::PutBytes(std::int64_t x, std::int64_t y, CImageInfo& src, std::int64_t bytesPerPixel,
                          std::int64_t planes) {
    const tagKEZIMAGEINFO& d = *m_pInfo;
    const tagKEZIMAGEINFO& s = *src.m_pInfo;
    const std::int64_t r0 = std::max<std::int64_t>(y, 0), r1 = std::min(d.lHeight, y + s.lHeight);
    // x -4 with a source 10 wide and a destination 20 wide gives columns 0 to 5, read from source
    // column 4 on.
    const std::int64_t c0 = std::max<std::int64_t>(x, 0), c1 = std::min(d.lWidth, x + s.lWidth);
    const std::int64_t sr0 = std::max<std::int64_t>(-y, 0), sc0 = std::max<std::int64_t>(-x, 0);
    if (r1 <= r0 || c1 <= c0) return;
    const std::size_t n = static_cast<std::size_t>((c1 - c0) * bytesPerPixel);
    // Each image steps by its own stride and its own sync, so the two may be padded differently.
    const std::int64_t dStride = LineStride(), sStride = src.LineStride();
    std::uint8_t* out = static_cast<std::uint8_t*>(d.lpImage) + r0 * dStride + c0 * bytesPerPixel;
    const std::uint8_t* in = static_cast<const std::uint8_t*>(s.lpImage) + sr0 * sStride + sc0 * bytesPerPixel;
    for (std::int64_t r = r0; r < r1; ++r, out += dStride, in += sStride)
        for (std::int64_t p = 0; p < planes; ++p) std::memmove(out + p * d.lSync, in + p * s.lSync, n);
}

void CImageInfo::PutImage8(std::int64_t x, std::int64_t y, CImageInfo& src) { PutBytes(x, y, src, 1, 1); }

void CImageInfo::PutImage16(std::int64_t x, std::int64_t y, CImageInfo& src) { PutBytes(x, y, src, 2, 1); }

void CImageInfo::PutImage24(std::int64_t x, std::int64_t y, CImageInfo& src) {
    // Both images must be planar, because the copy goes plane by plane; an interleaved one on
    // either side means nothing is written.
    if (m_pInfo->dwRGBOrder != 1 || src.m_pInfo->dwRGBOrder != 1) return;
    PutBytes(x, y, src, 1, 3);
}

// ---------------------------------------------------------------- copies

CImageInfo* CImageInfo::CreateSameSize() const {
    if (m_pInfo == nullptr) return nullptr;
    const tagKEZIMAGEINFO& d = *m_pInfo;
    auto* img = new (std::nothrow) CImageInfo(d.lWidth, d.lSync, d.lHeight, d.lBps, d.lSpp, d.dwRGBOrder);
    // A constructor can't report failure, so an image left without a buffer is deleted and null
    // returned. The caller deletes what it gets.
    if (img != nullptr && img->GetBuffer() == nullptr) {
        delete img;
        img = nullptr;
    }
    return img;
}

CImageInfo* CImageInfo::CreateCopy() const {
    CImageInfo* img = CreateSameSize();
    if (img == nullptr) return nullptr;
    // A wrapped image may carry a size smaller or larger than its geometry gives. The smaller
    // figure keeps both ends in bounds, and bytes not covered stay zero from the allocation.
    const std::uint64_t n = std::min(img->ImageSize(), DataBytes());
    if (n != 0 && m_pInfo->lpImage != nullptr) std::memcpy(img->GetBuffer(), m_pInfo->lpImage, n);
    return img;
}

// Compares visible pixels only: differing syncs, padding, resolutions and polarity flags do not
// make images unequal. Two objects without a descriptor are equal, and so are two of matching
// geometry with no rows.
bool operator==(const CImageInfo& a, const CImageInfo& b) {
    if (a.m_pInfo == nullptr || b.m_pInfo == nullptr) return a.m_pInfo == b.m_pInfo;
    const tagKEZIMAGEINFO& x = *a.m_pInfo;
    const tagKEZIMAGEINFO& y = *b.m_pInfo;
    if (x.lWidth != y.lWidth || x.lHeight != y.lHeight || x.lBps != y.lBps || x.lSpp != y.lSpp ||
        x.dwRGBOrder != y.dwRGBOrder)
        return false;
    if (x.lHeight <= 0) return true;
    // Planar colour is compared as three times as many lines of one sample each, interleaved
    // colour as one line of three samples a pixel.
    const std::int64_t bits = x.lWidth * x.lBps * ((x.lSpp == 3 && x.dwRGBOrder == 0) ? 3 : 1);
    const std::int64_t lines = x.lHeight * ((x.lSpp == 3 && x.dwRGBOrder == 1) ? 3 : 1);
    const std::size_t whole = static_cast<std::size_t>(bits >> 3);
    const int rest = static_cast<int>(bits & 7);
    const auto* p = static_cast<const std::uint8_t*>(x.lpImage);
    const auto* q = static_cast<const std::uint8_t*>(y.lpImage);
    if (p == nullptr || q == nullptr) return p == q;
    for (std::int64_t i = 0; i < lines; ++i, p += x.lSync, q += y.lSync) {
        if (std::memcmp(p, q, whole) != 0) return false;
        // Looks only at the pixels' own bits in the last partial byte: at 13 pixels of 1 bit, one
        // byte is compared whole and 5 bits through the mask.
        if (rest != 0 && ((p[whole] ^ q[whole]) & bBitMaskF[rest]) != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------- trimming

namespace {

// After the view of a wrapping image moved by `moved` bytes, its size must
// not reach past the end of the buffer it had.
std::uint64_t remaining(std::uint64_t oldSize, std::uint64_t moved) { return moved >= oldSize ? 0 : oldSize - moved; }

}  // namespace

// Keeps the centre: width 101 with fraction 0.5 gives a margin of 25 on each side and 51 columns
// kept. Writing the range test in negated form also turns away NaN.
void CImageInfo::Trim(double fraction) {
    if (m_pInfo == nullptr || !(fraction >= 0.0 && fraction < 1.0)) return;
    const double margin = (1.0 - fraction) * 0.5;
    const auto dx = static_cast<std::int64_t>(static_cast<double>(m_pInfo->lWidth) * margin);
    const auto dy = static_cast<std::int64_t>(static_cast<double>(m_pInfo->lHeight) * margin);
    Kez::tagRECT rect{dx, dy, m_pInfo->lWidth - 2 * dx, m_pInfo->lHeight - 2 * dy};
    Trim(rect);
}

void CImageInfo::Trim(const Kez::tagRECT& rect) {
    if (m_pInfo == nullptr) return;
    const std::int64_t x = rect.left, y = rect.top, w = rect.right, h = rect.bottom;
    // Subtracting the size from the image's side, instead of adding it to the position, avoids
    // overflow with huge values.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x > m_pInfo->lWidth - w || y > m_pInfo->lHeight - h) return;
    // Size and base must be saved now, as SetHeight and SetPtr overwrite them. The sync is not
    // touched, so the view still steps over full old lines. Sync 100 and 10 rows trimmed to 5 rows
    // from (10, 5) start at byte 510: the height gives 500 bytes, but only 490 remain, so 490 is
    // stored.
    const std::uint64_t oldSize = m_pInfo->tImageSize;
    auto* base = static_cast<std::uint8_t*>(m_pInfo->lpImage);
    SetWidth(w);
    SetHeight(h);
    std::uint8_t* start = GetPtr(x, y);
    if (base != nullptr && SetPtr(start) != nullptr)
        SetSize(std::min(m_pInfo->tImageSize, remaining(oldSize, static_cast<std::uint64_t>(start - base))));
}

// ---------------------------------------------------------------- values

void CImageInfo::Reverse() {
    auto* p = GetBuffer();
    if (p == nullptr) return;
    // Line padding is inverted along with the pixels. A second call restores every byte.
    const std::uint64_t n = DataBytes();
    for (std::uint64_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
}

// The pixels are inverted exactly when the flag changes, so the picture looks the same under the
// new meaning of a set bit. Any nonzero argument counts as 1, and repeating a call changes
// nothing.
int CImageInfo::SetBlackIs(int on) {
    if ((on != 0) != (m_bBlackIsOne != 0)) {
        Reverse();
        m_bBlackIsOne = !m_bBlackIsOne;
    }
    return m_bBlackIsOne;
}

// The mirror of SetBlackIs on the same flag: asking for white as one while black is one inverts
// the pixels, clears the flag and returns 1.
int CImageInfo::SetWhiteIs(int on) {
    if ((on == 0) != (m_bBlackIsOne != 0)) {
        Reverse();
        m_bBlackIsOne = !m_bBlackIsOne;
    }
    return !m_bBlackIsOne;
}

std::uint32_t CImageInfo::RectSum(const Kez::tagRECT& rect, std::uint32_t* count) const {
    // Cleared first so that each early return reports no pixels; RectAve depends on this.
    if (count != nullptr) *count = 0;
    if (m_pInfo == nullptr || m_pInfo->lpImage == nullptr) return 0;
    const std::int64_t x = rect.left, y = rect.top;
    if (x < 0 || y < 0 || x >= m_pInfo->lWidth || y >= m_pInfo->lHeight) return 0;
    // A rectangle reaching past the right or bottom edge is cut to the image, and count holds the
    // pixels left after the cut. One starting outside the image sums to 0.
    const std::int64_t w = std::min(rect.right, m_pInfo->lWidth - x);
    const std::int64_t h = std::min(rect.bottom, m_pInfo->lHeight - y);
    if (w <= 0 || h <= 0) return 0;
    // Holds the exact sum for up to 16,843,009 pixels even if all of them are 255.
    std::uint32_t sum = 0;
    const std::uint8_t* row = GetPtr(x, y);
    for (std::int64_t i = 0; i < h; ++i, row += m_pInfo->lSync)
        for (std::int64_t j = 0; j < w; ++j) sum += row[j];
    if (count != nullptr) *count = static_cast<std::uint32_t>(w * h);
    return sum;
}

std::uint8_t CImageInfo::RectAve(const Kez::tagRECT& rect) const {
    std::uint32_t count = 0;
    const std::uint32_t sum = RectSum(rect, &count);
    if (count == 0) return 0;
    // Adding half the count rounds to the nearest value: sum 7 over 2 pixels gives (7 + 1) / 2 =
    // 4. The test for an empty area above prevents a division by zero.
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}
