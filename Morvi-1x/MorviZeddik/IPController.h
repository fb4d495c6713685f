// The slot in which the filter driver (or a model filter) keeps one stage
// for one side, and the band bookkeeping of that stage.
//
// A streaming controller passes every non-empty band straight to its
// stage; a whole-page controller (KIND_PAGE) collects the bands and runs
// the stage once, on the joined page, at the last band. The per-state
// protocol is CNormalFilter::execIP (NormalFilter.h); the last-band step
// is IPLast below.
#pragma once

#include <memory>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/PageRows.h"

namespace Kez::Morvi {

template <class T>
class CIPController {
public:
    enum : int {
        KIND_STREAM = 0,        // streaming; an empty last band is not passed on
        KIND_STREAM_MODEL = 2,  // streaming model stage whose last step also runs on an empty last band
        KIND_STREAM_FLUSH = 3,  // streaming; the last step also runs on an empty last band (held-back lines)
        KIND_PAGE = 4,          // whole page: bands are joined and processed once at the last band
    };

    CIPController() = default;
    CIPController(const CIPController&) = delete;
    CIPController& operator=(const CIPController&) = delete;

    // Stores a newly created stage with its kind; the next band starts a page.
    void setStage(std::unique_ptr<T> stage, int kind) noexcept {
        m_pIP = std::move(stage);
        m_nKind = kind;
        m_bFirst = true;
    }

    // Deletes the stage and drops any collected bands.
    void clear() noexcept {
        m_pIP.reset();
        m_listImg.PopAll();
        m_bFirst = true;
    }

    // The last band of a page (image state 3). The stage must be present.
    int IPLast(CImg& img, void* info);

    std::unique_ptr<T> m_pIP;  // the stage; null until its owner first needs it
    int m_nKind = KIND_STREAM;
    bool m_bFirst = true;      // no band of the current page has reached the stage
    CImgList m_listImg;        // bands collected by a whole-page controller

private:
    // Ends the page whatever happens on the way out: bands dropped, next
    // call starts a new page.
    struct PageEnd {
        CIPController& c;
        ~PageEnd() {
            c.m_listImg.PopAll();
            c.m_bFirst = true;
        }
    };
};

// Moves a band into the collected list. A band that cannot join the bands
// already collected (other width, line length, format or resolution) is
// refused with RTN_PAR rather than silently left out of the page.
inline tagRTN collectBand(CImgList& list, CImg& band) {
    if (band.isNull()) return RTN_OK;
    // A band whose buffer does not hold the lines it claims would make the
    // joined page as long as the claim.
    if (band.info().ulRGBOrder < Kez::JPEG_ORDER && !pageHoldsRows(band.info())) return RTN_PAR;
    if (!list.accepts(band.info())) return RTN_PAR;
    // A matching band that still is not taken could not be stored.
    return list.PushBack(band) ? RTN_OK : RTN_NOMEM;
}

template <class T>
int CIPController<T>::IPLast(CImg& img, void* info) {
    if (!m_pIP) {
        m_listImg.PopAll();
        m_bFirst = true;
        return RTN_PAR;
    }
    PageEnd end{*this};
    if (m_bFirst) m_listImg.PopAll();

    if (m_nKind == KIND_PAGE) {
        const tagRTN pushed = collectBand(m_listImg, img);
        if (pushed != RTN_OK) return pushed;
        // A stage that reads the bands where they lie spares the joined copy.
        if (m_listImg.size() > 1)
            if (const tagRTN r = static_cast<tagRTN>(m_pIP->IPBands(m_listImg, img, info)); r != RTN_NOSPT) return r;
        m_listImg.SpliceAndPopAll(img);  // throws std::bad_alloc when the page cannot be made
        tagRTN r = m_pIP->setInfo(img, info);
        if (r == RTN_OK) r = m_pIP->IP(img);
        return r;
    }
    if (m_bFirst) {
        // No earlier band reached the stage: the last band is the whole page.
        tagRTN r = m_pIP->setInfo(img, info);
        if (r == RTN_OK) r = m_pIP->IP(img);
        return r;
    }
    if (!img.isNull() || m_nKind == KIND_STREAM_MODEL || m_nKind == KIND_STREAM_FLUSH) {
        tagRTN r = m_pIP->setInfoLast(img, info);
        if (r == RTN_OK) r = m_pIP->IPLast(img);
        return r;
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi
