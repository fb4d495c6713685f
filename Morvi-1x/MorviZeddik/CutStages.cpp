#include "MorviZeddik/CutStages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Kez/ImgEdit.h"
#include "MorviZeddik/PageRows.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi::Brenik {

tagRTN CCutOffset::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagCUTOFFSETINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    m_lTopSeen = 0;
    m_lBottomSeen = 0;
    return RTN_OK;
}

tagRTN CCutOffset::CutOffset(CImg& img) {
    if (!img.isNull() && !pageHoldsRows(img.info())) return RTN_PAR;
    if (m_info.lOffset == 0) return RTN_OK;
    const bool front = m_info.nSide == SIDE_FRONT;
    const bool top = front ? m_info.lOffset < 0 : m_info.lOffset > 0;
    return top ? CutTopOffSet(img) : CutBottomOffSet(img);
}

tagRTN CCutOffset::CutTopOffSet(CImg& img) {
    const std::int64_t n = img.isNull() ? 0 : std::max<std::int64_t>(img.info().lHeight, 0);
    // |INT64_MIN| does not fit: no page is that long anyway.
    const std::int64_t cut = m_info.lOffset == INT64_MIN ? INT64_MAX : std::abs(m_info.lOffset);
    const std::int64_t t = m_lTopSeen;
    m_lTopSeen = t > INT64_MAX - n ? INT64_MAX : t + n;
    if (n == 0 || t >= cut) return RTN_OK;
    if (n <= cut - t) {
        img.deleteImg();
        return RTN_OK;
    }
    return CutOutHorizontal(img, cut - t, n - (cut - t));
}

tagRTN CCutOffset::CutBottomOffSet(CImg& img) {
    const std::int64_t n = img.isNull() ? 0 : std::max<std::int64_t>(img.info().lHeight, 0);
    const std::int64_t h = m_info.lHeight;
    const std::int64_t b = m_lBottomSeen;
    tagRTN rtn = RTN_OK;
    std::int64_t seen = n;
    if (n > 0) {
        if (b >= h) {
            img.deleteImg();
        } else if (n > h - b) {
            rtn = CutOutHorizontal(img, 0, h - b);
            if (rtn == RTN_OK) seen = h - b;
        }
    }
    m_lBottomSeen = b > INT64_MAX - seen ? INT64_MAX : b + seen;
    return rtn;
}

tagRTN CCutOffset::CutOutHorizontal(CImg& img, std::int64_t start, std::int64_t count) {
    const Kez::tagIMAGEINFO& in = img.info();
    if (count <= 0 || start < 0 || !pageHoldsRows(in) || start > in.lHeight - count) return RTN_PAR;
    Kez::tagIMAGEINFO d = in;
    d.lpImage = nullptr;
    d.lHeight = count;
    d.tImageSize = CImg::calcSize(d.lSync, count, d.lSpp, d.ulRGBOrder);
    // One line is all its stored rows: three planes in line order. The
    // page's last row may end at its pixels, short of a whole stride: what
    // the buffer lacks is 0 in the new image.
    const std::uint64_t lineBytes = d.tImageSize / static_cast<std::uint64_t>(count);
    const std::uint64_t from = lineBytes * static_cast<std::uint64_t>(start);
    const std::uint64_t held = std::min(d.tImageSize, in.tImageSize - from);
    if (held == d.tImageSize) {
        // The lines kept move to the start of the page's own buffer, which
        // holds them all: no new page, and none at all for a cut at the end.
        auto* base = static_cast<std::uint8_t*>(in.lpImage);
        if (from != 0) std::memmove(base, base + from, held);
        Kez::tagIMAGEINFO& kept = *static_cast<Kez::tagIMAGEINFO*>(img);
        kept.lHeight = count;
        kept.tImageSize = d.tImageSize;
        return RTN_OK;
    }
    CImg out;
    if (!out.createImgForOverwrite(d)) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    auto* to = static_cast<std::uint8_t*>(out.info().lpImage);
    std::memcpy(to, static_cast<const std::uint8_t*>(in.lpImage) + from, held);
    std::memset(to + held, 0, d.tImageSize - held);
    img.attachImg(out);
    return RTN_OK;
}

tagRTN CCutOut::setInfo(CImg& /*img*/, void* info) {
    auto* rec = stageRecord<tagCUTOUTINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

namespace {

struct AxisSpan {
    std::int64_t src, dst, count;
};

// One axis of the cut: `x`, `w` the source start and length in the page,
// `dx` where the start lands, `wn` the new image's length, `wp` the page's.
AxisSpan clipAxis(std::int64_t x, std::int64_t w, std::int64_t dx, std::int64_t wn, std::int64_t wp) {
    using Wide = __int128;
    Wide sx = x, sw = std::max<std::int64_t>(w, 0), ddx = dx;
    if (sx < 0) {  // left of (above) the page: the destination moves as much
        ddx -= sx;
        sw += sx;
        sx = 0;
    }
    if (ddx < 0) {  // left of (above) the new image: the source moves as much
        sx -= ddx;
        sw += ddx;
        ddx = 0;
    }
    Wide n = std::min<Wide>(sw, Wide(wn) - ddx);
    n = std::min<Wide>(n, Wide(wp) - sx);
    if (n <= 0) return {0, 0, 0};
    return {static_cast<std::int64_t>(sx), static_cast<std::int64_t>(ddx), static_cast<std::int64_t>(n)};
}

}  // namespace

CCutOut::Span CCutOut::clip(const tagCUTOUTINFO& r, std::int64_t pageWidth, std::int64_t pageHeight,
                            std::int64_t newWidth, std::int64_t newHeight) {
    const AxisSpan h = clipAxis(r.lSrcXOffset, r.lSrcWidth, r.lDstXOffset, newWidth, pageWidth);
    const AxisSpan v = clipAxis(r.lSrcYOffset, r.lSrcHeight, r.lDstYOffset, newHeight, pageHeight);
    if (h.count == 0 || v.count == 0) return {0, 0, 0, 0, 0, 0};
    return {h.src, v.src, h.dst, v.dst, h.count, v.count};
}

tagRTN CCutOut::CutOut(CImg& img) {
    const Kez::tagIMAGEINFO& in = img.info();
    if (in.lBps != 8 || (!img.isNull() && !pageHoldsRows(in))) return RTN_PAR;
    if (m_info.lNewHeight == 0) return RTN_OK;
    if (in.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_PAR;
    std::int64_t sync = 0;
    if (m_info.lNewWidth <= 0 || m_info.lNewHeight < 0 || __builtin_mul_overflow(m_info.lNewWidth, in.lSpp, &sync))
        return RTN_PAR;
    // The cut writes every byte of a gray or colour image (the copy, and the
    // platen colour or zeros around it), so its buffer needs no clearing.
    Kez::tagIMAGEINFO d = CImg::describe(0, 0, m_info.lNewWidth, m_info.lNewHeight, sync, in.lBps, in.lSpp,
                                         in.ulRGBOrder, in.lXResolution, in.lYResolution);
    const bool writesAll = in.lSpp == 1 || in.lSpp == 3;
    CImg out;
    if (!(writesAll ? out.createImgForOverwrite(d) : out.createImg(d))) return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    const tagRTN rtn = cutInto(out, img, !writesAll);
    if (rtn != RTN_OK) return rtn;
    img.attachImg(out);
    return RTN_OK;
}

tagRTN CCutOut::cutInto(CImg& dst, CImg& src, bool cleared) {
    const Kez::tagIMAGEINFO& s = src.info();
    const Kez::tagIMAGEINFO& d = dst.info();
    if (s.lBps != 8 || s.ulRGBOrder != Kez::PIXEL_ORDER || d.lSpp != s.lSpp || !pageHoldsRows(s) ||
        !pageHoldsRows(d))
        return RTN_PAR;
    const Span c = clip(m_info, s.lWidth, s.lHeight, d.lWidth, d.lHeight);
    const Kez::tagRECT copied{c.dstX, c.dstY, c.dstX + c.cols, c.dstY + c.rows};
    const bool painted = m_info.pPlaten != nullptr && m_info.pPlaten->fixPlatenImage(dst, copied) == RTN_OK;
    if (!painted && !cleared) {
        Kez::tagRECT around = copied;
        CImgEdit::FillColor(dst, Kez::tagRGBQUAD{0, 0, 0, 0}, around);
    }
    const std::size_t bytes = static_cast<std::size_t>(c.cols * s.lSpp);
    for (std::int64_t y = 0; y < c.rows; ++y)
        std::memcpy(rowAt(d, c.dstY + y) + c.dstX * s.lSpp, rowAt(s, c.srcY + y) + c.srcX * s.lSpp, bytes);
    return RTN_OK;
}

}  // namespace Kez::Morvi::Brenik
