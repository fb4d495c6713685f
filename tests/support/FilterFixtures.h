// Filters and requests for the filter-driver tests: a driver with the
// model's operations filled in (whose model steps either answer RTN_NOSPT,
// as the base driver's do, or pass), a request builder, and a runner that
// feeds a page through a chain whole or in bands and joins what comes out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "MorviZeddik/NormalFilter.h"
#include "support/PageFixtures.h"

namespace KezTest {

// The driver with a name and IP operations; model steps as in the base.
class BaseFilter : public Kez::Morvi::CNormalFilter {
public:
    using CNormalFilter::coreAutoSizeWaku;
    using CNormalFilter::coreColorToGray;
    using CNormalFilter::coreDropOutColor;
    using CNormalFilter::coreEmphasisColor;
    using CNormalFilter::coreEraseBackPage;
    using CNormalFilter::coreGrayToBinary;
    using CNormalFilter::coreInverse;
    const char* getName() const override { return "TestFilter"; }
    Kez::Morvi::tagRTN IP(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN IPFirst(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN IPMiddle(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN IPLast(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
};

// The same, with model steps that pass, so the base chain runs through.
class PassingFilter : public BaseFilter {
public:
    using State = Kez::Morvi::CNormalFilter::tagIMAGESTATE;
    Kez::Morvi::tagRTN execDetectColorOrGray(Kez::Morvi::CImg&, Kez::Morvi::tagSIDE, State) override { return {}; }
    Kez::Morvi::tagRTN execResolutionConvertNormal(Kez::Morvi::CImg&, Kez::Morvi::tagSIDE, State) override {
        return {};
    }
    Kez::Morvi::tagRTN execResolutionConvertWithReduceMoire(Kez::Morvi::CImg&, Kez::Morvi::tagSIDE, State) override {
        return {};
    }
    Kez::Morvi::tagRTN execSkewCorrection(Kez::Morvi::CImg&, Kez::Morvi::tagSIDE, State) override { return {}; }
    Kez::Morvi::tagRTN execAutoSize(Kez::Morvi::CImg&, Kez::Morvi::tagSIDE, State) override { return {}; }
};

// A request with the given output format and side records; `duplex` makes
// it 544 bytes with the back record, else it ends after the front record.
inline Kez::Morvi::tagNORMALFILTERREQUEST request(std::int64_t outSpp, std::int64_t outBps,
                                                  const Kez::Morvi::tagNORMALFILTERINFO& front,
                                                  const Kez::Morvi::tagNORMALFILTERINFO* back = nullptr,
                                                  bool folio = false) {
    Kez::Morvi::tagNORMALFILTERREQUEST r{};
    r.imgOut.ulSize = Kez::kImageInfoSize;
    r.imgOut.lSpp = outSpp;
    r.imgOut.lBps = outBps;
    r.front = front;
    if (back != nullptr) {
        r.back = *back;
        r.bFolio = folio ? 1 : 0;
        r.ulSize = sizeof r;
    } else {
        r.ulSize = offsetof(Kez::Morvi::tagNORMALFILTERREQUEST, front) + front.ulSize;
    }
    return r;
}

inline Kez::Morvi::tagNORMALFILTERINFO sideRecord(std::uint64_t version = 160) {
    Kez::Morvi::tagNORMALFILTERINFO s{};
    s.ulSize = version;
    return s;
}

// The image state of band i of n (n 1: the whole page).
inline Kez::Morvi::CNormalFilter::tagIMAGESTATE bandState(std::size_t i, std::size_t n) {
    using F = Kez::Morvi::CNormalFilter;
    if (n == 1) return F::IMAGESTATE_WHOLE;
    if (i == 0) return F::IMAGESTATE_FIRST;
    return i + 1 == n ? F::IMAGESTATE_LAST : F::IMAGESTATE_MIDDLE;
}

// Runs `step` on each band of `page` (heights as splitBands; {} for the
// whole page) and joins what comes out. Stops at the first non-zero
// result, which `result` receives.
inline Kez::Morvi::CImg runBands(
    const Kez::Morvi::CImg& page, const std::vector<std::int64_t>& heights,
    const std::function<Kez::Morvi::tagRTN(Kez::Morvi::CImg&, Kez::Morvi::CNormalFilter::tagIMAGESTATE)>& step,
    Kez::Morvi::tagRTN& result) {
    std::vector<Kez::Morvi::CImg> bands;
    if (heights.empty()) {
        bands.push_back(page);
    } else {
        bands = splitBands(page, heights);
    }
    Kez::Morvi::CImg out;
    result = Kez::Morvi::RTN_OK;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        result = step(bands[i], bandState(i, bands.size()));
        if (result != Kez::Morvi::RTN_OK) break;
        out.appendImg(bands[i]);
    }
    return out;
}

}  // namespace KezTest
