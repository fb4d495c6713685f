#include "MorviZeddik/PutImageOnSide.h"

#include <algorithm>
#include <cstring>

#include "Kez/KezTypes.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

namespace {

std::int64_t linesOf(const CImg& img) { return img.isNull() ? 0 : img.info().lHeight; }

bool sameFormat(const Kez::tagIMAGEINFO& a, const Kez::tagIMAGEINFO& b) {
    return a.lWidth == b.lWidth && a.lSync == b.lSync && a.lBps == b.lBps && a.lSpp == b.lSpp &&
           a.ulRGBOrder == b.ulRGBOrder && a.lXResolution == b.lXResolution && a.lYResolution == b.lYResolution;
}

bool planes(const Kez::tagIMAGEINFO& d) { return d.ulRGBOrder == Kez::LINE_ORDER; }

// Bytes of one stored row of a side: all samples of a line in pixel order,
// one sample's row in line order.
std::int64_t rowBytes(const Kez::tagIMAGEINFO& d) {
    std::int64_t bits = 0;
    if (__builtin_mul_overflow(d.lBps, planes(d) ? 1 : d.lSpp, &bits)) return -1;
    return packedBytes(d.lWidth, bits);
}

// The side's rows lie in its buffer.
bool holdsSide(const Kez::tagIMAGEINFO& d) { return holdsRows(d, rowBytes(d), planes(d) ? d.lSpp : 1); }

// One side: the image and its carry-over, which must agree; `format` is
// the side's format (the image's when it has lines, else the carry-over's,
// else `known`, the format of the side's earlier lines).
tagRTN sideFormat(const CImg& img, const CImg& carry, const Kez::tagIMAGEINFO& known, Kez::tagIMAGEINFO& format) {
    const bool hasImg = linesOf(img) > 0;
    const bool hasCarry = linesOf(carry) > 0;
    format = hasImg ? img.info() : hasCarry ? carry.info() : known;
    if (hasImg && hasCarry && !sameFormat(img.info(), carry.info())) return RTN_PAR;
    for (const CImg* part : {&img, &carry}) {
        if (linesOf(*part) > 0 && !holdsSide(part->info())) return RTN_PAR;
    }
    return RTN_OK;
}

// The rows of `first` then `second` from row `from` on into a new image of
// `format`; an empty `out` when there are none. RTN_DEBUG when refused.
tagRTN carryRest(const CImg& first, const CImg& second, std::int64_t from, const Kez::tagIMAGEINFO& format,
                 std::int64_t bytes, CImg& out) {
    const std::int64_t n1 = linesOf(first);
    const std::int64_t total = n1 + linesOf(second);
    if (from >= total) return RTN_OK;
    if (!out.createImg(0, 0, format.lWidth, total - from, format.lSync, format.lBps, format.lSpp, format.ulRGBOrder,
                       format.lXResolution, format.lYResolution))
        return RTN_DEBUG;
    if (out.isNull()) return RTN_NOMEM;
    for (std::int64_t row = from; row < total; ++row) {
        const std::uint8_t* src = row < n1 ? rowAt(first.info(), row) : rowAt(second.info(), row - n1);
        std::memcpy(rowAt(out.info(), row - from), src, static_cast<std::size_t>(bytes));
    }
    return RTN_OK;
}

}  // namespace

void CPutImageOnSide::endPage() {
    m_left.deleteImg();
    m_right.deleteImg();
    m_leftFormat = m_rightFormat = Kez::tagIMAGEINFO{};
}

tagRTN CPutImageOnSide::setInfo(CImg& img, void* info) {
    endPage();
    return setInfoMiddle(img, info);
}

tagRTN CPutImageOnSide::setInfoMiddle(CImg&, void* info) {
    const auto* rec = stageRecord<const tagPUTIMAGEONSIDEINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CPutImageOnSide::IP(CImg& img) {
    const tagRTN r = PutImageOnSide(img, false);
    endPage();
    return r;
}

tagRTN CPutImageOnSide::PutImageOnSide(CImg& img, bool band) {
    if (m_info.pOtherImage == nullptr || m_info.pOtherImage == &img) return RTN_PAR;
    CImg& L = m_info.bImageIsLeft ? img : *m_info.pOtherImage;
    CImg& R = m_info.bImageIsLeft ? *m_info.pOtherImage : img;

    // One side has nothing yet: the other's lines wait for it. At the end
    // of a page a side that had lines before is joined with its part
    // empty, so that no line carried over is lost.
    // A host's heights are summed checked: a side whose lines overflow is refused.
    std::int64_t nl = 0, nr = 0;
    if (__builtin_add_overflow(linesOf(m_left), linesOf(L), &nl) ||
        __builtin_add_overflow(linesOf(m_right), linesOf(R), &nr))
        return RTN_PAR;
    const bool leftEmpty = nl == 0;
    const bool rightEmpty = nr == 0;
    const bool flush = !band && ((leftEmpty && m_leftFormat.lWidth > 0) || (rightEmpty && m_rightFormat.lWidth > 0));
    if ((leftEmpty || rightEmpty) && !(flush && !(leftEmpty && rightEmpty))) {
        CImg& lines = leftEmpty ? R : L;
        CImg& carry = leftEmpty ? m_right : m_left;
        if (lines.isNull()) return RTN_OK;
        const Kez::tagIMAGEINFO& d = lines.info();
        if (!holdsSide(d)) return RTN_PAR;
        if (carry.isNull()) {
            carry.attachImg(lines);
        } else {
            // A positioned band cannot go below the carried lines: refused,
            // like a band of another format, and kept.
            if (!sameFormat(carry.info(), d) || d.lXpos != 0 || d.lYpos != 0) return RTN_PAR;
            if (!carry.appendImg(lines)) return RTN_NOMEM;
            lines.deleteImg();
        }
        (leftEmpty ? m_rightFormat : m_leftFormat) = carry.info();
        return RTN_OK;
    }

    Kez::tagIMAGEINFO lf{}, rf{};
    if (const tagRTN r = sideFormat(L, m_left, m_leftFormat, lf); r != RTN_OK) return r;
    if (const tagRTN r = sideFormat(R, m_right, m_rightFormat, rf); r != RTN_OK) return r;
    if (lf.lXResolution != rf.lXResolution || lf.lYResolution != rf.lYResolution || lf.ulRGBOrder != rf.ulRGBOrder ||
        lf.lSpp != rf.lSpp || lf.lBps != rf.lBps)
        return RTN_PAR;
    if (lf.ulRGBOrder != Kez::PIXEL_ORDER && lf.ulRGBOrder != Kez::LINE_ORDER) return RTN_PAR;
    // Colour stored as three planes per line has no one row per line to place.
    if (lf.lSpp == 3 && lf.ulRGBOrder == Kez::LINE_ORDER) return RTN_NOSPT;

    const std::int64_t wl = lf.lWidth;
    const std::int64_t wr = rf.lWidth;
    std::int64_t width = 0;
    if (__builtin_add_overflow(wl, wr, &width)) return RTN_PAR;
    std::int64_t bits = 0;
    if (__builtin_mul_overflow(lf.lSpp, lf.lBps, &bits)) return RTN_PAR;
    const std::int64_t packed = packedBytes(width, bits);
    if (packed < 0 || packed > INT64_MAX - 4) return RTN_PAR;
    const std::int64_t sync = m_info.lLineAlign == 1 ? packed : (packed + 3) / 4 * 4;
    const std::int64_t hl = linesOf(m_left);
    const std::int64_t hr = linesOf(m_right);
    const std::int64_t height = band ? std::min(nl, nr) : std::max(nl, nr);

    if (m_info.pPlaten != nullptr && lf.lBps != 8) return RTN_NOSPT;
    if (lf.lBps == 1) return RTN_NOSPT;
    if (lf.lBps != 8) return RTN_DEBUG;

    CImg joined;
    if (!joined.createImg(0, 0, width, height, sync, lf.lBps, lf.lSpp, lf.ulRGBOrder, lf.lXResolution,
                          lf.lYResolution))
        return RTN_PAR;
    if (joined.isNull()) return RTN_NOMEM;

    if (m_info.pPlaten != nullptr && m_info.pOtherPlaten != nullptr) {
        IPlatenHook* left = m_info.bImageIsLeft ? m_info.pPlaten : m_info.pOtherPlaten;
        IPlatenHook* right = m_info.bImageIsLeft ? m_info.pOtherPlaten : m_info.pPlaten;
        left->fixPlatenImage(joined, Kez::tagRECT{wl, 0, width, height});
        right->fixPlatenImage(joined, Kez::tagRECT{0, 0, wl, height});
    }

    const std::int64_t bl = rowBytes(lf);
    const std::int64_t br = rowBytes(rf);
    const Kez::tagIMAGEINFO& j = joined.info();
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* line = rowAt(j, y);
        if (y < nl) {
            const std::uint8_t* src = y < hl ? rowAt(m_left.info(), y) : rowAt(L.info(), y - hl);
            std::memcpy(line, src, static_cast<std::size_t>(bl));
        }
        if (y < nr) {
            const std::uint8_t* src = y < hr ? rowAt(m_right.info(), y) : rowAt(R.info(), y - hr);
            std::memcpy(line + bl, src, static_cast<std::size_t>(br));
        }
    }

    // The lines not placed wait for the next band; nothing changes unless
    // both carry-overs could be made.
    CImg leftRest, rightRest;
    if (const tagRTN r = carryRest(m_left, L, height, lf, bl, leftRest); r != RTN_OK) return r;
    if (const tagRTN r = carryRest(m_right, R, height, rf, br, rightRest); r != RTN_OK) return r;
    m_left.attachImg(leftRest);
    m_right.attachImg(rightRest);
    m_leftFormat = lf;
    m_rightFormat = rf;
    img.attachImg(joined);
    return RTN_OK;
}

}  // namespace Kez::Morvi
