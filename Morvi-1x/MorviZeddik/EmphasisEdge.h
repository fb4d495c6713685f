// Edge emphasis: sharpens (or, for some colour levels, softens) an 8-bit
// gray or 24-bit colour page with one of the edge filters of
// KezIp/EdgeFunc.h.
//
// The filters hold one line back, so in bands the first band comes out one
// line shorter, middle bands keep their size and the last band comes out
// one line longer; the page keeps its height. The stage keeps the filter
// and its progress word from the first band to the last, and must run in a
// controller of kind KIND_STREAM_FLUSH, whose last step also runs on an
// empty last band, so that the held line is always delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KezIp/EdgeFunc.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CEmphasisEdge : public CIPBase {
public:
    // The stage's record, as the filter driver builds it. Unlike other
    // records its size is the third word.
    struct tagINFO {
        std::uint64_t ulReserved[2];   // 0
        std::uint64_t ulSize;          // 88
        std::uint64_t ulLevel;         // the filter type (low 32 bits); colour pixel order adds 512; 0: none
        std::uint8_t bUseParameter;    // non-zero: the coefficients below make the level table
        std::uint8_t bReserved[7];
        std::int64_t lCoefficient[6];  // upper threshold, numerator, divisor; lower threshold, numerator, divisor
    };

    CEmphasisEdge() = default;
    CEmphasisEdge(const CEmphasisEdge&) = delete;
    CEmphasisEdge& operator=(const CEmphasisEdge&) = delete;
    ~CEmphasisEdge() override { releaseEmphasisEdgeHandle(); }

    const char* getName() const override { return "EmphasisEdge"; }
    tagRTN IP(CImg& img) override { return EmphasisEdge(img); }
    tagRTN IPFirst(CImg& band) override { return EmphasisEdgeStart(band); }
    tagRTN IPMiddle(CImg& band) override { return m_ulLines != 0 ? EmphasisEdgeCont(band) : EmphasisEdgeStart(band); }
    tagRTN IPLast(CImg& band) override { return m_ulLines != 0 ? EmphasisEdgeFinish(band) : EmphasisEdge(band); }
    // RTN_PAR for a missing record, a size other than 88, level 0 or an
    // image the filters cannot take; otherwise the filter for the level.
    tagRTN setInfo(CImg& img, void* info) override;

    // Replaces the filter by one for the level and the image's layout:
    // RTN_OK (also when no filter has the level: bands then pass
    // unchanged), RTN_PAR for an image of another format.
    tagRTN createEmphasisEdgeHandle(CImg& img);
    void releaseEmphasisEdgeHandle();

    tagRTN EmphasisEdge(CImg& img);
    tagRTN EmphasisEdgeStart(CImg& band);
    tagRTN EmphasisEdgeCont(CImg& band);
    tagRTN EmphasisEdgeFinish(CImg& band);

    // Lines held back from earlier bands.
    std::int64_t pendingLines() const { return m_pending.lHeight; }
    bool holdsFilter() const { return m_hEdgeFunc != nullptr; }

private:
    // The filter record for a call on `img`.
    tagEDGEINFO setEmphasisEdgeHandleInfo(const CImg& img) const;
    // Takes back the progress word and the filter after a call.
    void keep(const tagEDGEINFO& edge) {
        m_ulLines = edge.ulLines;
        m_hEdgeFunc = edge.hEdgeFunc;
    }

    tagINFO m_info{};
    Kez::tagIMAGEINFO m_pending{};  // lHeight: lines held back; lpImage stays null
    void* m_hEdgeFunc = nullptr;
    std::uint32_t m_ulLines = 0;    // the filter's progress word; 0 when no band sequence runs
};

static_assert(std::is_standard_layout_v<CEmphasisEdge::tagINFO> && std::is_trivial_v<CEmphasisEdge::tagINFO>);
static_assert(sizeof(CEmphasisEdge::tagINFO) == 88);
static_assert(offsetof(CEmphasisEdge::tagINFO, ulSize) == 16);
static_assert(offsetof(CEmphasisEdge::tagINFO, ulLevel) == 24);
static_assert(offsetof(CEmphasisEdge::tagINFO, bUseParameter) == 32);
static_assert(offsetof(CEmphasisEdge::tagINFO, lCoefficient) == 40);

}  // namespace Kez::Morvi
