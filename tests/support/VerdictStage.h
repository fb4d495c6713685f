// Stands in for the colour-or-gray detection stage in the filters' tests:
// keeps the record it was given and answers a fixed verdict.
#pragma once

#include <cstdint>

#include "MorviZeddik/DetectColorOrGray.h"
#include "MorviZeddik/IPBase.h"

namespace KezTest {

class VerdictStage : public Kez::Morvi::CIPBase {
public:
    explicit VerdictStage(std::uint32_t verdict) : m_verdict(verdict) {}
    const char* getName() const override { return "DetectColorOrGray"; }
    Kez::Morvi::tagRTN IP(Kez::Morvi::CImg&) override {
        *m_rec.pResult = m_verdict;
        return Kez::Morvi::RTN_OK;
    }
    Kez::Morvi::tagRTN IPFirst(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN IPMiddle(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN IPLast(Kez::Morvi::CImg&) override { return Kez::Morvi::RTN_NOSPT; }
    Kez::Morvi::tagRTN setInfo(Kez::Morvi::CImg&, void* info) override {
        m_rec = *static_cast<Kez::Morvi::tagDETECTCOLORORGRAYINFO*>(info);
        return Kez::Morvi::RTN_OK;
    }
    Kez::Morvi::tagDETECTCOLORORGRAYINFO m_rec{};
    std::uint32_t m_verdict;
};

}  // namespace KezTest
