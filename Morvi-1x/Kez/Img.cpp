/*
 * Makes, copies, moves and joins images whose pixel buffer belongs to exactly one container, and
 * gathers strips of a page until they are joined into one image. The createImg forms with separate
 * arguments fill a descriptor through describe, which then passes through create: checkInfo
 * validates it before the old buffer is freed and a new one allocated. A buffer changes owner
 * through attachImg, which empties the giver, so no two containers free the same memory. The list
 * keeps a running descriptor next to its strips; PushBack compares strips with it and adds to it,
 * and SpliceAndPopAll sizes the joined page from it.
 */
#include "Kez/Img.h"

#include <cstring>
#include <new>

#include "Kez/KezLogger.h"
#include "Kez/KezResult.h"
#include "Kez/PageMemory.h"

namespace Kez::Morvi {

CImg::CImg() : m_info{} {}

CImg::CImg(const CImg& other) : m_info{} { copyFrom(other); }

CImg::~CImg() { deleteImg(); }

CImg& CImg::operator=(const CImg& other) {
    // Self-assignment must be skipped: freeing the buffer first would destroy the pixels about to
    // be copied. The buffer has to go before copyFrom, which overwrites m_info without releasing
    // what it points to.
    if (this != &other) {
        freeBuffer();
        copyFrom(other);
    }
    return *this;
}

void CImg::copyFrom(const CImg& other) {
    // The descriptor is cleared first, so an empty source or a failed allocation leaves a
    // consistent empty image instead of sizes without a buffer.
    m_info = Kez::tagIMAGEINFO{};
    if (other.m_info.tImageSize == 0 || other.m_info.lpImage == nullptr) return;
    void* buffer = PageMemory::allocUninitialised(other.m_info.tImageSize);
    if (buffer == nullptr) return;
    std::memcpy(buffer, other.m_info.lpImage, other.m_info.tImageSize);
    m_info = other.m_info;
    // The struct assignment has just brought in the other container's pointer; it must be replaced
    // at once, or both destructors would release one buffer.
    m_info.lpImage = buffer;
}

void CImg::freeBuffer() {
    PageMemory::release(m_info.lpImage);
    m_info.lpImage = nullptr;
}

void CImg::deleteImg() {
    freeBuffer();
    m_info = Kez::tagIMAGEINFO{};
}

// Works from the tImageSize already in m_info, so the descriptor must be filled in first. On
// failure lpImage is null but the other fields stay; create clears them itself.
bool CImg::allocImgData(bool zero) {
    freeBuffer();
    if (m_info.tImageSize == 0) return false;
    m_info.lpImage =
        zero ? PageMemory::allocZeroed(m_info.tImageSize) : PageMemory::allocUninitialised(m_info.tImageSize);
    return m_info.lpImage != nullptr;
}

// In line order a row holds one sample of each pixel, in pixel order all of them, so only the
// latter multiplies by spp. Bits are rounded up to whole bytes: 100 pixels of 8 bits and 3 samples
// need 100 bytes in line order and 300 in pixel order, and 1001 one-bit pixels of one sample need
// (1001 + 7) >> 3 = 126.
std::int64_t CImg::calcMinSync(std::int64_t width, std::int64_t bps, std::int64_t spp, std::uint64_t order) {
    std::int64_t bits;
    if (order == LINE_ORDER) {
        if (__builtin_mul_overflow(width, bps, &bits)) return -1;
    } else if (order == PIXEL_ORDER) {
        if (__builtin_mul_overflow(width, bps, &bits) || __builtin_mul_overflow(bits, spp, &bits)) return -1;
    } else {
        return -1;
    }
    // Keeps the rounding below from overflowing when the bit count itself still fitted.
    if (bits > INT64_MAX - 7) return -1;
    return (bits + 7) >> 3;
}

// In line order each sample has a row of its own, hence the extra factor: sync 100, height 50 and
// 3 samples give 15000 bytes, the same as sync 300 and height 50 in pixel order.
std::uint64_t CImg::calcSize(std::int64_t sync, std::int64_t height, std::int64_t spp, std::uint64_t order) {
    std::int64_t size;
    if (order == PIXEL_ORDER) {
        if (__builtin_mul_overflow(sync, height, &size)) return 0;
    } else if (order == LINE_ORDER) {
        if (__builtin_mul_overflow(sync, height, &size) || __builtin_mul_overflow(size, spp, &size)) return 0;
    } else {
        return 0;
    }
    return static_cast<std::uint64_t>(size);
}

bool CImg::checkInfo(const Kez::tagIMAGEINFO& d) {
    if (d.lWidth <= 0 || d.lHeight <= 0) return false;
    if (d.lSpp != 1 && d.lSpp != 3 && d.lBps != 1 && d.lBps != 4 && d.lBps != 8 && d.lBps != 16) return false;
    // Widths or formats whose line length does not fit in 64 bits are
    // refused like any other line length below the minimum.
    const std::int64_t minSync = calcMinSync(d.lWidth, d.lBps, d.lSpp, d.ulRGBOrder);
    const bool knownOrder = d.ulRGBOrder == PIXEL_ORDER || d.ulRGBOrder == LINE_ORDER;
    // An unknown order also yields a minSync of -1, so only knownOrder tells an overflowed line
    // length from an order that has no minimum.
    if (d.lSync < 0 || d.lSync < minSync || (knownOrder && minSync < 0)) return false;
    // calcSize answers 0 on overflow, and a descriptor made by describe would carry that same 0
    // and pass the comparison below. Dividing tests the product without computing it; the factor 3
    // is applied to one-sample images as well.
    if (knownOrder && d.lSync > 0 && d.lHeight > INT64_MAX / d.lSync / 3) return false;
    return d.tImageSize == calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder);
}

bool CImg::createImg(Kez::tagIMAGEINFO& d) { return create(d, true); }

bool CImg::createImgForOverwrite(Kez::tagIMAGEINFO& d) { return create(d, false); }

// A refused descriptor answers false and leaves the present image untouched. Once accepted, the
// old buffer is gone, and a failed allocation still answers true with an empty image, so callers
// must test isNull as well as the result.
bool CImg::create(const Kez::tagIMAGEINFO& d, bool zero) {
    if (!checkInfo(d)) return false;
    freeBuffer();
    m_info = d;
    // The descriptor may carry a pointer owned by someone else; dropping it here keeps this
    // container from ever releasing it.
    m_info.lpImage = nullptr;
    if (m_info.tImageSize == 0 || !allocImgData(zero)) m_info = Kez::tagIMAGEINFO{};
    return true;
}

bool CImg::createImg(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp,
                     std::uint64_t order) {
    return createImg(width, height, bps, spp, order, 0, 0);
}

bool CImg::createImg(std::int64_t width, std::int64_t height, std::int64_t bps, std::int64_t spp,
                     std::uint64_t order, std::int64_t xres, std::int64_t yres) {
    // When calcMinSync fails, its -1 travels on as the sync and checkInfo refuses it as negative,
    // so no separate test is needed.
    return createImg(0, 0, width, height, calcMinSync(width, bps, spp, order), bps, spp, order, xres, yres);
}

bool CImg::createImg(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
                     std::uint64_t order) {
    return createImg(0, 0, width, height, sync, bps, spp, order, 0, 0);
}

bool CImg::createImg(std::int64_t width, std::int64_t height, std::int64_t sync, std::int64_t bps, std::int64_t spp,
                     std::uint64_t order, std::int64_t xres, std::int64_t yres) {
    return createImg(0, 0, width, height, sync, bps, spp, order, xres, yres);
}

bool CImg::createImg(std::int64_t xpos, std::int64_t ypos, std::int64_t width, std::int64_t height,
                     std::int64_t sync, std::int64_t bps, std::int64_t spp, std::uint64_t order, std::int64_t xres,
                     std::int64_t yres) {
    Kez::tagIMAGEINFO d = describe(xpos, ypos, width, height, sync, bps, spp, order, xres, yres);
    return createImg(d);
}

Kez::tagIMAGEINFO CImg::describe(std::int64_t xpos, std::int64_t ypos, std::int64_t width, std::int64_t height,
                                 std::int64_t sync, std::int64_t bps, std::int64_t spp, std::uint64_t order,
                                 std::int64_t xres, std::int64_t yres) {
    Kez::tagIMAGEINFO d{};
    d.ulSize = kImageInfoSize;
    d.lXpos = xpos;
    d.lYpos = ypos;
    d.lWidth = width;
    d.lHeight = height;
    d.lSync = sync;
    d.tImageSize = calcSize(sync, height, spp, order);
    d.lBps = bps;
    d.lSpp = spp;
    d.ulRGBOrder = order;
    d.lXResolution = xres;
    d.lYResolution = yres;
    return d;
}

bool CImg::createImg(CImg& other) {
    // Only the shape is taken, since create discards the copied pointer. A source made by
    // createJpg is refused because its lHeight is -1.
    Kez::tagIMAGEINFO d = other.m_info;
    return createImg(d);
}

// Unlike create, this drops the old image before anything can fail, so a false answer leaves the
// container empty.
bool CImg::createJpg(std::int64_t width, std::int64_t bps, std::int64_t spp, std::int64_t xres, std::int64_t yres,
                     std::uint64_t size) {
    freeBuffer();
    m_info = Kez::tagIMAGEINFO{};
    if (size == 0) return false;
    void* buffer = PageMemory::allocZeroed(size);
    if (buffer == nullptr) return false;
    m_info.ulSize = kImageInfoSize;
    m_info.lpImage = buffer;
    m_info.lWidth = width;
    // A stream has no addressable rows. The negative height and sync make checkInfo and appendImg
    // refuse the image where raw rows are expected.
    m_info.lHeight = -1;
    m_info.lSync = -1;
    m_info.tImageSize = size;
    m_info.lBps = bps;
    m_info.lSpp = spp;
    m_info.ulRGBOrder = JPEG_ORDER;
    m_info.lXResolution = xres;
    m_info.lYResolution = yres;
    return true;
}

void CImg::attachImg(CImg& other) {
    if (&other == this) {
        deleteImg();
        return;
    }
    freeBuffer();
    m_info = other.m_info;
    // Clearing the giver completes the move; otherwise its destructor would release the buffer now
    // held here.
    other.m_info = Kez::tagIMAGEINFO{};
}

std::int64_t CImg::storedRows() const {
    return m_info.lSpp == 3 && m_info.ulRGBOrder == LINE_ORDER ? m_info.lHeight * 3 : m_info.lHeight;
}

// Builds the joined image apart and attaches it at the end, so a mismatch leaves both images as
// they were. An empty b changes nothing, and an empty target becomes a copy of b. Widths and
// strides may differ; the larger of each is used.
bool CImg::appendImg(CImg& b) {
    if (b.isNull()) return true;
    if (isNull()) {
        *this = b;
        return true;
    }
    const Kez::tagIMAGEINFO& ai = m_info;
    const Kez::tagIMAGEINFO& bi = b.m_info;
    if (ai.lBps != bi.lBps || ai.lSpp != bi.lSpp || ai.ulRGBOrder != bi.ulRGBOrder ||
        ai.lXResolution != bi.lXResolution || ai.lYResolution != bi.lYResolution || bi.lXpos != 0 || bi.lYpos != 0)
        return false;
    // Both buffers must hold the rows their descriptors claim, or the copy
    // below would read past them.
    const std::int64_t aRows = storedRows();
    const std::int64_t bRows = b.storedRows();
    if (aRows < 0 || bRows < 0 || ai.lSync < 0 || bi.lSync < 0 ||
        static_cast<std::uint64_t>(aRows) * static_cast<std::uint64_t>(ai.lSync) > ai.tImageSize ||
        static_cast<std::uint64_t>(bRows) * static_cast<std::uint64_t>(bi.lSync) > bi.tImageSize)
        return false;

    const std::int64_t sync = ai.lSync > bi.lSync ? ai.lSync : bi.lSync;
    CImg joined;
    if (!joined.createImg(0, 0, ai.lWidth > bi.lWidth ? ai.lWidth : bi.lWidth, ai.lHeight + bi.lHeight, sync,
                          ai.lBps, ai.lSpp, ai.ulRGBOrder, ai.lXResolution, ai.lYResolution))
        return false;
    // createImg answers true even when the buffer could not be allocated, so emptiness is tested
    // separately. This image is then emptied too.
    if (joined.isNull()) {
        deleteImg();
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(joined.m_info.lpImage);
    auto copyRows = [&](const Kez::tagIMAGEINFO& src, std::int64_t rows) {
        const auto* in = static_cast<const std::uint8_t*>(src.lpImage);
        // With equal strides all rows go in one block. Otherwise each row is copied at its own
        // length and out advances by the joined one: 100-byte rows placed in a stride of 104 leave
        // 4 bytes that createImg had already zeroed.
        if (src.lSync == sync) {
            std::memcpy(out, in, static_cast<std::size_t>(rows * sync));
            out += rows * sync;
            return;
        }
        for (std::int64_t r = 0; r < rows; ++r, in += src.lSync, out += sync)
            std::memcpy(out, in, static_cast<std::size_t>(src.lSync));
    };
    // Line-order rows are interleaved line by line, so putting b's stored rows after this image's
    // keeps every group of three intact.
    copyRows(ai, aRows);
    copyRows(bi, bRows);
    attachImg(joined);
    return true;
}

bool CImg::adoptCopy(const Kez::tagIMAGEINFO& info, const void* data, std::uint64_t size) {
    void* buffer = PageMemory::allocZeroed(size);
    if (buffer == nullptr) return false;
    if (data != nullptr) std::memcpy(buffer, data, size);
    // The old buffer is released only after the copy, so data may point into it, and a failed
    // allocation leaves the present image unchanged. Null data gives a zero-filled buffer; info is
    // not checked against size.
    freeBuffer();
    m_info = info;
    m_info.lpImage = buffer;
    m_info.tImageSize = size;
    return true;
}

namespace {

// Whether adding `strip` to the running page would overflow its height or
// size (the joined page's must stay representable).
bool joinOverflows(const Kez::tagIMAGEINFO& page, const Kez::tagIMAGEINFO& strip) {
    std::int64_t height;
    std::uint64_t size;
    return __builtin_add_overflow(page.lHeight, strip.lHeight, &height) ||
           __builtin_add_overflow(page.tImageSize, strip.tImageSize, &size);
}

}  // namespace

CImgList::CImgList() : m_info{} { m_info.ulSize = kImageInfoSize; }

CImgList::~CImgList() { deleteStrips(); }

void CImgList::deleteStrips() {
    while (!m_listImg.empty()) {
        delete m_listImg.back();
        m_listImg.pop_back();
    }
}

// An empty strip is accepted and ignored. On success the strip's buffer moves into the list and
// the caller's container is left empty; on failure the caller keeps it.
bool CImgList::PushBack(CImg& strip) {
    if (strip.isNull()) return true;
    const Kez::tagIMAGEINFO& s = strip.info();
    if (m_listImg.empty()) {
        m_info.lXpos = s.lXpos;
        m_info.lYpos = s.lYpos;
        m_info.lWidth = s.lWidth;
        m_info.lSync = s.lSync;
        m_info.lBps = s.lBps;
        m_info.lSpp = s.lSpp;
        m_info.ulRGBOrder = s.ulRGBOrder;
        m_info.lXResolution = s.lXResolution;
        m_info.lYResolution = s.lYResolution;
    } else if (!accepts(s)) {
        return false;
    }
    try {
        // Room is made before anything moves, so push_back below cannot throw and lose the new
        // container together with the strip's pixels.
        m_listImg.reserve(m_listImg.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    CImg* held = new (std::nothrow) CImg;
    if (held == nullptr) return false;
    // The totals must be taken before attachImg, because s refers to the strip's own descriptor,
    // which attachImg clears.
    m_info.lHeight += s.lHeight;
    m_info.tImageSize += s.tImageSize;
    held->attachImg(strip);
    m_listImg.push_back(held);
    return true;
}

// The order matters only for three samples: with a single sample, line and pixel order lay out the
// bytes alike.
bool CImgList::accepts(const Kez::tagIMAGEINFO& s) const {
    if (m_listImg.empty()) return true;
    return s.lBps == m_info.lBps && s.lSpp == m_info.lSpp && s.lWidth == m_info.lWidth && s.lSync == m_info.lSync &&
           s.lXResolution == m_info.lXResolution && s.lYResolution == m_info.lYResolution &&
           (s.lSpp != 3 || s.ulRGBOrder == m_info.ulRGBOrder) && !joinOverflows(m_info, s);
}



void CImgList::PopAll() {
    deleteStrips();
    // PushBack adds to lHeight and tImageSize, so both have to be zero again before a new page
    // starts.
    m_info = Kez::tagIMAGEINFO{};
    m_info.ulSize = kImageInfoSize;
}

void CImgList::SpliceAndPopAll(CImg& out) {
    if (m_listImg.empty()) {
        Kez::KezLogger::writeLog("CImgList::SpliceAndPopAll unexpected case. m_listImg.empty()");
        return;
    }
    if (m_listImg.size() == 1) {
        // A lone strip is moved, not copied, and keeps its own descriptor.
        out.attachImg(*m_listImg.front());
        deleteStrips();
        return;
    }
    if (m_info.ulRGBOrder < JPEG_ORDER) {
        // Every byte is copied below, and what the strips leave cleared.
        m_info.tImageSize = CImg::calcSize(m_info.lSync, m_info.lHeight, m_info.lSpp, m_info.ulRGBOrder);
        out.createImgForOverwrite(m_info);
    } else {
        out.createJpg(m_info.lWidth, m_info.lBps, m_info.lSpp, m_info.lXResolution, m_info.lYResolution,
                      m_info.tImageSize);
    }
    // Thrown before deleteStrips, so the list still holds its strips when the caller catches it.
    if (out.isNull()) throw std::bad_alloc();

    auto* dst = static_cast<std::uint8_t*>(static_cast<Kez::tagIMAGEINFO*>(out)->lpImage);
    std::uint64_t room = out.info().tImageSize;
    for (CImg* strip : m_listImg) {
        // A strip whose buffer was changed in place can no longer overrun the page.
        std::uint64_t n = strip->info().tImageSize;
        if (n > room) n = room;
        if (n != 0) std::memcpy(dst, strip->info().lpImage, n);
        dst += n;
        room -= n;
    }
    if (room != 0) std::memset(dst, 0, room);
    deleteStrips();
}

}  // namespace Kez::Morvi
