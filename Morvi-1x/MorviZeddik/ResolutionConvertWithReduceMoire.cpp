/*
 * Feeds a page, or its bands in order, through ReduceMoire and replaces each image with the lines
 * that come out. One record, m_info, carries the state between calls: setInfo fills it and has the
 * engine made, the entry points write the step to run into its dwType, and the conversion reads it
 * back. Bands go first, middle, last. IP and IPLast end by releasing the engine, so setInfo comes
 * again before the next page.
 */
#include "MorviZeddik/ResolutionConvertWithReduceMoire.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "KezIp/ReduceMoireFilter.h"
#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

CResolutionConvertWithReduceMoire::CResolutionConvertWithReduceMoire() = default;

CResolutionConvertWithReduceMoire::~CResolutionConvertWithReduceMoire() { deleteHandle(); }

int CResolutionConvertWithReduceMoire::deleteHandle() {
    // A record that setInfo never filled has size 0, so a stage destroyed unused still passes a
    // sized record.
    if (m_info.cbSize == 0) m_info.cbSize = sizeof(tagREDUCEMOIREFILTERINFO);
    m_info.dwType = REDUCEMOIRE_RELEASE;
    return ReduceMoire(nullptr, nullptr, &m_info);
}

tagRTN CResolutionConvertWithReduceMoire::setInfo(CImg&, void* info) {
    if (info == nullptr) return RTN_PAR;
    // The leading 64-bit size is checked before the full copy, which would otherwise read past a
    // shorter record.
    if (*static_cast<const std::int64_t*>(info) != static_cast<std::int64_t>(sizeof(tagRESOLUTIONCONVERTINFO)))
        return RTN_PAR;
    tagRESOLUTIONCONVERTINFO rec;
    std::memcpy(&rec, info, sizeof rec);
    // The engine pointer lives in m_info, so the release has to precede the reset below, which
    // would lose it.
    deleteHandle();
    m_info = tagREDUCEMOIREFILTERINFO{};
    m_info.cbSize = sizeof(tagREDUCEMOIREFILTERINFO);
    m_info.dwType = REDUCEMOIRE_CREATE;
    m_info.lOutWidth = rec.lOutWidth;
    m_info.lOutHeight = rec.lOutHeight;
    m_info.lOutXResolution = rec.lOutXResolution;
    m_info.lOutYResolution = rec.lOutYResolution;
    m_info.lInWidth = rec.lInWidth;
    m_info.lInHeight = rec.lInHeight;
    m_info.lInXResolution = rec.lInXResolution;
    m_info.lInYResolution = rec.lInYResolution;
    // An engine that cannot be made shows in the conversion calls.
    ReduceMoire(nullptr, nullptr, &m_info);
    return RTN_OK;
}

tagRTN CResolutionConvertWithReduceMoire::convert(CImg& img, std::uint32_t type) {
    m_info.dwType = type;
    return ResolutionConvertWithReduceMoire(img);
}

tagRTN CResolutionConvertWithReduceMoire::ResolutionConvertWithReduceMoire(CImg& img) {
    const std::uint32_t type = m_info.dwType;
    if (img.isNull()) return RTN_OK;
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || (d.lSpp == 3 && d.ulRGBOrder != Kez::PIXEL_ORDER))
        return RTN_NOSPT;
    // A page whose rows pass its buffer is refused even when it would pass unchanged.
    if (!holdsRows(d, packedBytes(d.lWidth, 8 * d.lSpp), 1)) return RTN_PAR;
    if (m_info.lOutXResolution == d.lXResolution && m_info.lOutYResolution == d.lYResolution) return RTN_OK;
    // An output width no line table can index is refused before sizes are made from it.
    constexpr std::int64_t kMaxWidth = std::numeric_limits<std::int32_t>::max() / 4;
    // The limit is 2147483647 / 4 = 536870911 pixels, so the line's bit count below, at most 24
    // times that, fits 64 bits.
    if (m_info.lOutWidth <= 0 || m_info.lOutWidth > kMaxWidth) return RTN_PAR;

    try {
        // The work image holds exactly the lines this call releases. Without
        // an engine (an unsupported resolution pair) the filter has nothing
        // to run.
        auto* obj = static_cast<CKezMoireObject*>(m_info.lpEngine);
        // The kind is tested first because the static_cast below checks nothing itself.
        if (obj == nullptr || obj->kind() != CKezMoireObject::KIND_REDUCE) return RTN_PAR;
        // A whole page is first and last band at once; a middle band sets neither flag.
        const bool first = type == REDUCEMOIRE_FIRST || type == REDUCEMOIRE_PAGE;
        const bool finish = type == REDUCEMOIRE_LAST || type == REDUCEMOIRE_PAGE;
        std::int64_t lines = static_cast<CKezReduceMoire*>(obj)->linesForBand(d.lHeight, first, finish);
        if (type == REDUCEMOIRE_PAGE) lines = std::min(lines, m_info.lOutHeight);
        // A band may release nothing while the filter holds its lines back; one row is allocated
        // anyway, and the dst.lHeight test below discards it.
        lines = std::max<std::int64_t>(lines, 1);

        const std::int64_t sync = (m_info.lOutWidth * d.lBps * d.lSpp + 7) / 8;
        Kez::tagIMAGEINFO wd = d;
        wd.lpImage = nullptr;
        wd.lWidth = m_info.lOutWidth;
        wd.lSync = sync;
        wd.lHeight = lines;
        wd.lXResolution = m_info.lOutXResolution;
        wd.lYResolution = m_info.lOutYResolution;
        wd.tImageSize = CImg::calcSize(sync, lines, d.lSpp, Kez::PIXEL_ORDER);
        CImg work;
        if (!work.createImg(wd)) return RTN_PAR;
        if (work.isNull()) return RTN_NOMEM;

        // These are copies of the descriptors, so the height the filter leaves in dst must be
        // carried over to the work image by hand.
        tagKEZIMAGEINFO dst = *Kez::asKezImageInfo(work);
        tagKEZIMAGEINFO src = *Kez::asKezImageInfo(img);
        const int r = ReduceMoire(&dst, &src, &m_info);
        if (r == kMoireNoMem) return RTN_NOMEM;
        if (r != kMoireDone) return RTN_PAR;

        // The produced lines stay in the work image, which the page takes
        // over.
        if (dst.lHeight <= 0) {
            img.deleteImg();
            return RTN_OK;
        }
        Kez::tagIMAGEINFO* w = work;
        // With room for 40 lines and 38 produced, the height becomes 38; the minimum keeps it
        // within the rows allocated.
        w->lHeight = std::min(dst.lHeight, lines);
        w->tImageSize = CImg::calcSize(sync, w->lHeight, d.lSpp, Kez::PIXEL_ORDER);
        img.attachImg(work);
        return RTN_OK;
    } catch (const std::bad_alloc&) {
        return RTN_NOMEM;
    }
}

tagRTN CResolutionConvertWithReduceMoire::IP(CImg& img) {
    if (!img.isNull()) {
        m_nSpp = img.info().lSpp;
        m_nBps = img.info().lBps;
    }
    const tagRTN r = convert(img, REDUCEMOIRE_PAGE);
    deleteHandle();
    return r;
}

tagRTN CResolutionConvertWithReduceMoire::IPFirst(CImg& band) {
    if (!band.isNull()) {
        // Kept for IPLast, which builds its flush band after convert has already replaced or
        // emptied the last band.
        m_nSpp = band.info().lSpp;
        m_nBps = band.info().lBps;
    }
    return convert(band, REDUCEMOIRE_FIRST);
}

tagRTN CResolutionConvertWithReduceMoire::IPMiddle(CImg& band) { return convert(band, REDUCEMOIRE_MIDDLE); }

tagRTN CResolutionConvertWithReduceMoire::IPLast(CImg& band) {
    // The real last band runs as a middle one, because the closing step is left to the flush band.
    tagRTN r = convert(band, REDUCEMOIRE_MIDDLE);
    if (r != RTN_OK) {
        deleteHandle();
        return r;
    }
    const std::int64_t delay = m_info.lDelay;
    if (delay == 0) {
        deleteHandle();
        return RTN_OK;
    }
    CImg flush;
    // A delay of 6 gives 6 rows in the input's width and resolutions, so convert handles them like
    // page lines.
    if (!flush.createImg(m_info.lInWidth, delay, m_nBps, m_nSpp, Kez::PIXEL_ORDER, m_info.lInXResolution,
                         m_info.lInYResolution)) {
        deleteHandle();
        return RTN_PAR;
    }
    if (flush.isNull()) {
        deleteHandle();
        return RTN_NOMEM;
    }
    r = convert(flush, REDUCEMOIRE_LAST);
    deleteHandle();
    if (r != RTN_OK) return r;
    return band.appendImg(flush) ? RTN_OK : RTN_NOMEM;
}

}  // namespace Kez::Morvi
