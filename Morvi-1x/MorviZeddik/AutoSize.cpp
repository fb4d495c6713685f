/*
 * Crops pages in two independent ways. setInfo keeps a rectangle, which AutoSize clips to the page
 * and copies row by row into a new image that replaces the page at the end. AutoSizeWaku uses no
 * kept rectangle: it takes the frame from DetectWidth and packs its rows to the front of the
 * page's own buffer.
 */
#include "MorviZeddik/AutoSize.h"

#include <algorithm>
#include <cstring>

#include "KezIp/DetectWidth.h"
#include "MorviZeddik/PageRows.h"

namespace Kez::Morvi {

tagRTN CAutoSize::setInfo(CImg& img, void* info) {
    if (info == nullptr) return RTN_OK;
    const auto* rec = static_cast<const tagAUTOSIZEINFO*>(info);
    if (rec->ulSize < sizeof(tagAUTOSIZEINFO)) return RTN_PAR;
    if (img.info().lBps == 1) return RTN_NOSPT;
    // Copied by value, so the caller's record is not needed afterwards; of a longer record only
    // the leading 40 bytes are kept.
    m_info = *rec;
    return RTN_OK;
}

tagRTN CAutoSize::AutoSize(CImg& page) {
    const Kez::tagIMAGEINFO& d = page.info();
    if (d.lBps == 1 || d.lBps <= 0 || !pageHoldsRows(d)) return RTN_PAR;
    const std::int64_t left = std::max<std::int64_t>(m_info.lLeft, 0), top = std::max<std::int64_t>(m_info.lTop, 0);
    if (left > d.lWidth || top > d.lHeight) return RTN_PAR;
    // Sums of a left or top inside the page and any extent, kept from overflowing.
    const std::int64_t right = std::min(d.lWidth, m_info.lWidth > d.lWidth - left ? d.lWidth : left + m_info.lWidth);
    const std::int64_t bottom =
        std::min(d.lHeight, m_info.lHeight > d.lHeight - top ? d.lHeight : top + m_info.lHeight);
    CImg out;
    if (!out.createImg(right - left, bottom - top, d.lBps, d.lSpp, d.ulRGBOrder, d.lXResolution, d.lYResolution))
        return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    const Kez::tagIMAGEINFO& o = out.info();
    const bool planes = d.ulRGBOrder == Kez::LINE_ORDER;
    const std::int64_t planeCount = planes ? d.lSpp : 1;
    // Bytes skipped in each source row, rounded up to a whole byte: left 10 at 8 bits gives 30 for
    // three-sample pixel order, but 10 in plane order, where a row holds one colour.
    const std::int64_t offset = (left * d.lBps * (planes ? 1 : d.lSpp) + 7) / 8;
    // The smaller of the two limits keeps the copy inside both the new row and what remains of the
    // source row.
    const auto bytes = static_cast<std::size_t>(std::min(o.lSync, d.lSync - offset));
    for (std::int64_t y = 0; y < o.lHeight; ++y)
        for (std::int64_t k = 0; k < planeCount; ++k)
            std::memcpy(rowAt(o, y * planeCount + k), rowAt(d, (top + y) * planeCount + k) + offset, bytes);
    page.attachImg(out);
    return RTN_OK;
}

int CAutoSize::AutoSizeWaku(CImg& page) {
    Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(page);
    const bool format = d.lBps == 8 && (d.lSpp == 1 || (d.lSpp == 3 && d.ulRGBOrder == Kez::PIXEL_ORDER));
    if (!format || !holdsRows(d, packedBytes(d.lWidth, 8 * d.lSpp), 1)) return 0;
    tagKEZIMAGEINFO desc{};
    desc.ulSize = Kez::kImageInfoSize;
    desc.lpImage = d.lpImage;
    desc.lWidth = d.lWidth;
    desc.lHeight = d.lHeight;
    desc.lSync = d.lSync;
    desc.tImageSize = d.tImageSize;
    desc.lBps = d.lBps;
    desc.lSpp = d.lSpp;
    desc.lXResolution = d.lXResolution;
    desc.lYResolution = d.lYResolution;
    tagDETWAKUINFO rec{};
    rec.cbSize = kDetWakuInfoSize;
    rec.ulThreshold = 30;
    if (DetectWidth(&desc, &rec) == nullptr) return 0;
    // Only a frame with both extents is a frame (a page 0 pixels wide is no crop).
    if (rec.lWidth <= 0 || rec.lHeight <= 0) return 0;
    const std::int64_t spp = d.lSpp, sync = rec.lWidth * spp;
    auto* base = static_cast<std::uint8_t*>(d.lpImage);
    // Rows move in ascending order, and memmove is needed because source and target share one
    // buffer. The descriptor keeps its old stride until the loop ends, since rowAt finds the
    // source rows through it.
    for (std::int64_t i = 0; i < rec.lHeight; ++i)
        std::memmove(base + i * sync, rowAt(d, rec.lTop + i) + rec.lLeft * spp, static_cast<std::size_t>(sync));
    d.lWidth = rec.lWidth;
    d.lHeight = rec.lHeight;
    d.lSync = sync;
    d.tImageSize = CImg::calcSize(sync, rec.lHeight, spp, d.ulRGBOrder);
    return 0;
}

}  // namespace Kez::Morvi
