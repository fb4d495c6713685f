// Tests of the Halvo connection's filter calls: the pass-through filter's
// calls recorded with copies of their requests' records.
#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvoFilter/HalvoFilterRecorder.h"
#include "MorviHalvo/HalvoRecords.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/NormalFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"

namespace HalvoFilterTest {

using namespace Kez::Morvi;
namespace H = Kez::Morvi::Halvo;
using H::StandIn::Entry;

// Turns a request's record pointer into a value a test can keep. Null becomes an empty optional,
// so a test can tell an absent record from one full of zeros. The length copied is sizeof T, not
// the record's own ulSize, so the record must be at least that long, and T must be a plain type
// that survives a byte copy.
template <class T>
std::optional<T> copied(const void* record) {
    if (record == nullptr) return std::nullopt;
    T t;
    std::memcpy(static_cast<void*>(&t), record, sizeof t);
    return t;
}

// One side's records as the filter saw them.
struct SideSeen {
    // A shallow copy: the record pointers inside still point into the request, so read only plain
    // members such as bInverse from it and use the copies below for the rest.
    tagNORMALFILTERINFO normal{};
    std::optional<H::tagAUTOCOLORINFO> autoColor;
    // Filled from pDropOutColorInfo, while dropOut below comes from pEmphasisColorInfo. The two
    // names follow the settings nSideOption and nDropOut, not the record types.
    std::optional<tagDROPOUTCOLORINFO> sideOption;
    std::optional<tagEMPHASISCOLORINFO> dropOut;
    std::optional<tagERASEBACKPAGEINFO> eraseBack;
    std::optional<tagGRCINFO> tone;
    std::optional<tagEMPHASISEDGEINFO> edge;
    std::optional<tagTEXTIMAGEDIRECTIONINFO> text;
    std::optional<tagROTATE90XINFO> rotate;
    std::optional<tagGRAYTOBINARYINFO> binary;
    std::optional<tagBLANKPAGEINFO> blank;
    std::optional<tagEPUBFILTERINFO> ePub;
    std::optional<H::tagSKEWMETHODINFO> skew;
    std::optional<tagBINIPFILTERINFO> binIP;
    std::uint64_t specialSize = 0;
    std::uint64_t shadingSize = 0;  // 0: no shading record
    std::optional<H::tagSRGBCONVERSIONINFO> srgb;
    std::optional<H::tagDETECT4POINTSINFO> corners;
    std::optional<H::tagFEEDINGDIRECTIONINFO> direction;
    std::optional<H::tagRMVSHADOWINFO> shadow;

    // Runs inside the observer's call, while the request's pointers can still be read; what a test
    // looks at later is these copies.
    void take(const tagNORMALFILTERINFO& n, const Brenik::tagSPECIALFILTERINFO& s) {
        normal = n;
        autoColor = copied<H::tagAUTOCOLORINFO>(n.pDetectColorOrGrayInfo);
        sideOption = copied<tagDROPOUTCOLORINFO>(n.pDropOutColorInfo);
        dropOut = copied<tagEMPHASISCOLORINFO>(n.pEmphasisColorInfo);
        eraseBack = copied<tagERASEBACKPAGEINFO>(n.pEraseBackPageInfo);
        tone = copied<tagGRCINFO>(n.pGRCInfo);
        edge = copied<tagEMPHASISEDGEINFO>(n.pEmphasisEdgeInfo);
        text = copied<tagTEXTIMAGEDIRECTIONINFO>(n.pTextImageDirectionInfo);
        rotate = copied<tagROTATE90XINFO>(n.pRotate90xInfo);
        binary = copied<tagGRAYTOBINARYINFO>(n.pGrayToBinaryInfo);
        blank = copied<tagBLANKPAGEINFO>(n.pBlankPageInfo);
        ePub = copied<tagEPUBFILTERINFO>(n.pEPubFilterInfo);
        skew = copied<H::tagSKEWMETHODINFO>(n.pSkewCorrectionInfo);
        binIP = copied<tagBINIPFILTERINFO>(n.pBinIPFilterInfo);
        specialSize = s.ulSize;
        shadingSize = s.pShadingInfo != nullptr ? s.pShadingInfo->ulSize : 0;
        srgb = copied<H::tagSRGBCONVERSIONINFO>(s.pSRGBConversionInfo);
        corners = copied<H::tagDETECT4POINTSINFO>(s.pDetect4PointsInfo);
        direction = copied<H::tagFEEDINGDIRECTIONINFO>(s.pFeedingDirectionInfo);
        shadow = copied<H::tagRMVSHADOWINFO>(s.pRemoveShadowInfo);
    }
};

// One filter call as observed. A one-sided call fills side[0] only, so side[1] keeps its empty
// optionals and zero sizes.
struct Call {
    Entry entry;
    std::uint64_t bandBytes = 0;
    std::uint64_t size = 0;
    Kez::tagIMAGEINFO input{}, output{};
    std::uint8_t folio = 0;
    SideSeen side[2];
};

// Records the filter's calls while it lives.
class Recorder {
public:
    // The observer captures this, which stays valid because the mutex member makes the class
    // neither copyable nor movable.
    Recorder() {
        H::StandIn::SetObserver([this](Entry entry, const void* request, const CImg& input) {
            Call call;
            call.entry = entry;
            call.bandBytes = input.info().tImageSize;
            // This relies on the two-sided entries lying together from Duplex to DuplexLast. An
            // entry outside that range, NormalSimplex included, has its request read as the
            // one-sided layout.
            if (entry >= Entry::Duplex && entry <= Entry::DuplexLast) {
                const auto* d = static_cast<const H::tagFILTERDUPLEXINFO*>(request);
                call.size = d->ulSize;
                call.input = d->input;
                call.output = d->output;
                call.folio = d->bFolio;
                call.side[0].take(d->normalFront, d->specialFront);
                call.side[1].take(d->normalBack, d->specialBack);
            } else {
                const auto* s = static_cast<const H::tagFILTERSIMPLEXINFO*>(request);
                call.size = s->ulSize;
                call.input = s->input;
                call.output = s->output;
                call.side[0].take(s->normal, s->special);
            }
            // The call is built in a local first, so the lock covers only the append that calls()
            // could collide with.
            std::lock_guard<std::mutex> hold(m_mutex);
            m_calls.push_back(call);
        });
    }
    // Unhooks the observer before the mutex and the vector are destroyed.
    ~Recorder() { H::StandIn::SetObserver({}); }
    // Hands out a copy, which stays usable after the recorder is gone.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace HalvoFilterTest
