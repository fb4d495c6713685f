#include "MorviZeddik/Rotate90x.h"

#include <algorithm>
#include <cstring>

#include "Kez/DescriptorCheck.h"
#include "KezIp/BitTables.h"
#include "KezIp/ImgInfPtr.h"
#include "KezIp/QuarterTurn.h"

namespace Kez::Morvi {

namespace {

enum class Layout {
    Bits,      // 1 bit, one sample
    Gray,      // 8 bits, one sample (either order)
    Pixel24,   // 8 bits, three samples in pixel order
    Planes24,  // 8 bits, three samples, one row a sample in each line
    Other,
};

Layout layoutOf(const Kez::tagIMAGEINFO& d) {
    if (d.lBps == 1 && d.lSpp == 1) return Layout::Bits;
    if (d.lBps == 8 && d.lSpp == 1) return Layout::Gray;
    if (d.lBps == 8 && d.lSpp == 3) return d.ulRGBOrder == PIXEL_ORDER ? Layout::Pixel24 : Layout::Planes24;
    return Layout::Other;
}

// The page has a buffer holding every row its descriptor claims.
bool holdsRows(const CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (img.isNull() || d.lWidth <= 0 || d.lHeight <= 0) return false;
    const std::int64_t minSync = CImg::calcMinSync(d.lWidth, d.lBps, d.lSpp, d.ulRGBOrder);
    if (minSync <= 0) return false;
    std::int64_t rows = 0;
    if (__builtin_mul_overflow(d.lHeight, d.ulRGBOrder == LINE_ORDER ? d.lSpp : 1, &rows)) return false;
    // The turns read whole strides (the last row's padding too), and a
    // stage's image always carries its size.
    return Kez::rowsFit(d, {.rowBytes = minSync, .rows = rows, .wholeLastRow = true, .zeroSize = Kez::ZeroSize::Refuse});
}

// A new image: RTN_OK, RTN_PAR when the descriptor is refused, RTN_NOMEM
// when no buffer could be had. Zero-filled unless `overwrite`: only a turn
// that writes every byte of every row asks for the buffer as it comes.
tagRTN createLike(CImg& out, const Kez::tagIMAGEINFO& d, std::int64_t width, std::int64_t height, std::int64_t sync,
                  bool overwrite = false) {
    Kez::tagIMAGEINFO nd = CImg::describe(d.lXpos, d.lYpos, width, height, sync, d.lBps, d.lSpp, d.ulRGBOrder,
                                          d.lXResolution, d.lYResolution);
    if (!(overwrite ? out.createImgForOverwrite(nd) : out.createImg(nd))) return RTN_PAR;
    return out.isNull() ? RTN_NOMEM : RTN_OK;
}

// Swaps 3-byte pixels a[i] and b[n - 1 - i] for i < n.
inline void swapReversed24(std::uint8_t* a, std::uint8_t* b, std::int64_t n) {
    std::uint8_t* q = b + 3 * (n - 1);
    for (std::int64_t i = 0; i < n; ++i, a += 3, q -= 3) {
        std::swap(a[0], q[0]);
        std::swap(a[1], q[1]);
        std::swap(a[2], q[2]);
    }
}

// Reverses the order of n 3-byte pixels in place.
inline void reverse24(std::uint8_t* row, std::int64_t n) {
    std::uint8_t* q = row + 3 * (n - 1);
    for (std::int64_t i = 0; i < n / 2; ++i, row += 3, q -= 3) {
        std::swap(row[0], q[0]);
        std::swap(row[1], q[1]);
        std::swap(row[2], q[2]);
    }
}

}  // namespace

// ---------------------------------------------------------------- row routines

void CRotate90x::MemSwitch(void* buf, std::int64_t n) {
    if (buf == nullptr || n <= 0) return;
    auto* p = static_cast<std::uint8_t*>(buf);
    std::reverse(p, p + n);
}

void CRotate90x::MemStepSwitch(void* buf, std::int64_t size, std::int64_t step) {
    if (buf == nullptr || size <= 0 || step <= 0) return;
    auto* p = static_cast<std::uint8_t*>(buf);
    for (std::int64_t r = 0; r < size / step; ++r) std::reverse(p + r * step, p + (r + 1) * step);
}

void CRotate90x::MemBitSwitch(void* buf, std::int64_t n) {
    if (buf == nullptr || n <= 0) return;
    auto* p = static_cast<std::uint8_t*>(buf);
    for (std::int64_t i = 0; i < n; ++i) p[i] = byBitSwitch[p[i]];
}

void CRotate90x::MemBitStepSwitch(void* buf, std::int64_t size, std::int64_t step) {
    ::MemBitStepSwitch(buf, size, step);
}

void CRotate90x::MemStepShift(void* buf, std::int64_t pos, std::int64_t step, std::int64_t count) {
    if (buf == nullptr || pos <= 0 || step <= 0 || count <= 0) return;
    pos = std::min(pos, step);
    auto* row = static_cast<std::uint8_t*>(buf);
    for (std::int64_t r = 0; r < count; ++r, row += step) {
        std::memmove(row, row + pos, static_cast<std::size_t>(step - pos));
        std::memset(row + step - pos, 0, static_cast<std::size_t>(pos));
    }
}

void CRotate90x::MemBitStepShift(void* buf, std::int64_t bits, std::int64_t step, std::int64_t count) {
    ::MemBitStepShift(buf, bits, step, count);
}

void CRotate90x::MemReverseCopy(void* last, const void* src, std::int64_t n) {
    auto* out = static_cast<std::uint8_t*>(last);
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::int64_t i = 0; i < n; ++i) *(out - i) = in[i];
}

void CRotate90x::RGBReverseCopy(void* last, const void* src, std::int64_t n) {
    auto* out = static_cast<std::uint8_t*>(last);
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::int64_t i = 0; i < n; ++i, out -= 3, in += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

void CRotate90x::RGBStepCopy(void* dst, const void* src, std::int64_t step, std::int64_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::int64_t i = 0; i < n; ++i, out += step, in += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

// ---------------------------------------------------------------- stage

tagRTN CRotate90x::setInfo(CImg&, void* info) {
    if (info == nullptr) return RTN_PAR;
    tagROTATE90XINFO rec;
    std::memcpy(&rec.ulSize, info, sizeof rec.ulSize);  // read the size before anything else
    if (rec.ulSize != kRotate90xInfoSize) return RTN_PAR;
    std::memcpy(&rec, info, sizeof rec);
    if (rec.lDegree % 90 != 0) return RTN_PAR;
    m_info = rec;
    return RTN_OK;
}

tagRTN CRotate90x::IP(CImg& img) { return Rotate90x(img, m_info.lDegree); }

bool CRotate90x::rotate(CImg& img, int degree) {
    if (degree % 90 != 0) return false;
    CRotate90x stage;
    tagROTATE90XINFO rec{kRotate90xInfoSize, degree};
    if (stage.setInfo(img, &rec) != RTN_OK) return false;
    return stage.IP(img) == RTN_OK;
}

tagRTN CRotate90x::Rotate90x(CImg& img, std::int64_t degree) {
    const std::int64_t r = degree % 360;  // keeps the sign of the angle
    if (r == 0) {
        // Nothing to turn, but a grid of pixels whose rows pass its buffer is
        // still refused, whatever its sample format.
        const Kez::tagIMAGEINFO& d = img.info();
        const bool grid = d.ulRGBOrder == PIXEL_ORDER || d.ulRGBOrder == LINE_ORDER;
        return img.isNull() || !grid || holdsRows(img) ? RTN_OK : RTN_PAR;
    }
    if (r == -90 || r == -270) return RTN_NOSPT;
    if (r % 90 != 0) return RTN_PAR;
    if (img.isNull()) return RTN_PAR;
    const Kez::tagIMAGEINFO& d = img.info();
    // A compressed stream or an unknown order is no grid of pixels.
    if (d.ulRGBOrder != PIXEL_ORDER && d.ulRGBOrder != LINE_ORDER) return r == -180 ? RTN_PAR : RTN_NOSPT;
    if (r == -180) return FlipVertical(img);
    if (layoutOf(d) == Layout::Other) return RTN_NOSPT;
    if (r == 180) return Rotate180(img);
    return Rotate90or270(img, r == 90);
}

tagRTN CRotate90x::Rotate90or270(CImg& img, bool clockwise) {
    const Kez::tagIMAGEINFO& d = img.info();
    const Layout layout = layoutOf(d);
    if (layout == Layout::Planes24) return RTN_NOSPT;
    if (!holdsRows(img)) return RTN_PAR;
    const std::int64_t W = d.lWidth, H = d.lHeight;
    // Packed to whole bytes, no further alignment: the byte turns write
    // every byte of every row; the bit turn leaves all-white blocks and the
    // bits past the last pixel to the cleared buffer.
    const std::int64_t sync = (H * d.lBps * d.lSpp + 7) / 8;
    CImg out;
    if (const tagRTN made = createLike(out, d, H, W, sync, layout != Layout::Bits); made != RTN_OK) return made;
    const Kez::tagIMAGEINFO& o = out.info();
    const auto* s = static_cast<const std::uint8_t*>(d.lpImage);
    auto* t = static_cast<std::uint8_t*>(o.lpImage);
    switch (layout) {
        case Layout::Bits:
            Rotate90or270_Bin(t, o.lSync, s, d.lSync, W, H, clockwise);
            break;
        case Layout::Gray:
            turnBytes(t, o.lSync, s, d.lSync, W, H, 1, clockwise);
            break;
        case Layout::Pixel24:
            // Inlined here: the tiles run fastest compiled into the turn.
            if (clockwise)
                turnTiles<3, true>(t, o.lSync, s, d.lSync, W, H);
            else
                turnTiles<3, false>(t, o.lSync, s, d.lSync, W, H);
            break;
        case Layout::Planes24:
        case Layout::Other:
            return RTN_NOSPT;
    }
    img.attachImg(out);
    return RTN_OK;
}

void CRotate90x::Rotate90or270_Bin(std::uint8_t* t, std::int64_t tSync, const std::uint8_t* s, std::int64_t sSync,
                                   std::int64_t W, std::int64_t H, bool clockwise) {
    turnBits(t, tSync, s, sSync, W, H, clockwise);
}

tagRTN CRotate90x::Rotate180(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (!holdsRows(img)) return RTN_PAR;
    const std::int64_t W = d.lWidth, H = d.lHeight, S = d.lSync;
    auto* p = static_cast<std::uint8_t*>(d.lpImage);
    const Layout layout = layoutOf(d);
    if (layout == Layout::Pixel24) {
        // In place: pixel (x, y) and pixel (W - 1 - x, H - 1 - y) change places.
        for (std::int64_t y = 0; y < H / 2; ++y) swapReversed24(p + y * S, p + (H - 1 - y) * S, W);
        if (H % 2 != 0) reverse24(p + (H / 2) * S, W);
        return RTN_OK;
    }
    CImg out;
    if (const tagRTN made = createLike(out, d, W, H, S); made != RTN_OK) return made;
    auto* t = static_cast<std::uint8_t*>(out.info().lpImage);
    switch (layout) {
        case Layout::Gray:
            for (std::int64_t y = 0; y < H; ++y) MemReverseCopy(t + (H - 1 - y) * S + W - 1, p + y * S, W);
            break;
        case Layout::Planes24:
            for (std::int64_t y = 0; y < H; ++y)
                for (int k = 0; k < 3; ++k)
                    MemReverseCopy(t + ((H - 1 - y) * 3 + k) * S + W - 1, p + (y * 3 + k) * S, W);
            break;
        case Layout::Bits: {
            const std::int64_t bytes = (W + 7) / 8;
            for (std::int64_t y = 0; y < H; ++y)
                std::memcpy(t + (H - 1 - y) * S, p + y * S, static_cast<std::size_t>(bytes));
            // Mirror every row over its full length, then move the pixels back
            // to the row's first bit.
            MemBitStepSwitch(t, S * H, S);
            MemBitStepShift(t, 8 * S - W, S, H);
            break;
        }
        case Layout::Pixel24:
        case Layout::Other:
            return RTN_NOSPT;
    }
    img.attachImg(out);
    return RTN_OK;
}

tagRTN CRotate90x::FlipVertical(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps == 1 && d.lSpp == 1) return RTN_NOSPT;
    if (d.lSpp > 1 && d.ulRGBOrder == LINE_ORDER) return RTN_NOSPT;
    if (!holdsRows(img)) return RTN_PAR;
    // Rows change places whole (all lSync bytes), so this needs no new image.
    auto* p = static_cast<std::uint8_t*>(d.lpImage);
    const std::int64_t H = d.lHeight, S = d.lSync;
    for (std::int64_t y = 0; y < H / 2; ++y) std::swap_ranges(p + y * S, p + (y + 1) * S, p + (H - 1 - y) * S);
    return RTN_OK;
}

}  // namespace Kez::Morvi
