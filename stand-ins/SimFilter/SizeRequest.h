// The slant-and-size request of detector type 13 as a model layer fills it
// for a simplex stage: the record with its scanner, scan and setting
// records, every threshold and margin setting at the detector's default
// (-1). Callers change what their case needs before the first command;
// the detector is released when the request goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "KezIp/KezDetectSlantAndSize.h"

namespace KezSim {

struct OneRadiateExRequest {
    tagDETECTSLANTSIZEEX_ONERADIATE_EX rec{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCANNER_INFO scanner{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SCAN_INFO scan{};
    tagDETECTSLANTSIZEEX_ONERADIATE_EX_SETTING_INFO setting{};

    // bottomMargin: the page's lines, so that the bottom-margin fallback
    // never applies.
    OneRadiateExRequest(std::uint32_t flags, long bottomMargin) {
        rec.basic.cbsize = sizeof rec;
        rec.basic.dwType = SLANTSIZE_TYPE_ONERADIATE_EX;
        rec.basic.dwFlags = flags;
        rec.pScannerInfo = &scanner;
        rec.pScanInfo = &scan;
        rec.pSettingInfo = &setting;
        scanner.cbsize = sizeof scanner;
        scanner.sensorPos[0] = scanner.sensorPos[1] = {-1, -1};
        scan.cbsize = sizeof scan;
        scan.bottomMargin = bottomMargin;
        setting.cbsize = sizeof setting;
        for (std::int64_t* v : {&setting.distance, &setting.simplex_edge_th[0], &setting.simplex_edge_th[1],
                                &setting.duplex_edge_th[0], &setting.duplex_edge_th[1], &setting.duplex_br_th[0],
                                &setting.duplex_br_th[1], &setting.duplex_cs_edge_th[0], &setting.duplex_cs_edge_th[1],
                                &setting.duplex_cs_br_th[0], &setting.duplex_cs_br_th[1]})
            *v = -1;
        margins(-1);
    }
    OneRadiateExRequest(const OneRadiateExRequest&) = delete;
    OneRadiateExRequest& operator=(const OneRadiateExRequest&) = delete;
    ~OneRadiateExRequest() { ReleaseSlantSizeExHandle(&rec.basic); }

    // Every corner margin of both sides; 0 leaves the corners untrimmed.
    void margins(std::int64_t value) {
        std::fill(std::begin(setting.revise_margin_front), std::end(setting.revise_margin_front), value);
        std::fill(std::begin(setting.revise_margin_back), std::end(setting.revise_margin_back), value);
    }
    int send(std::uint32_t command, tagKEZIMAGEINFO* image) {
        rec.basic.dwCommand = command;
        return DetectSlantAndSizeEx(image, &rec.basic);
    }
};

}  // namespace KezSim
