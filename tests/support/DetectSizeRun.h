// Runs the first size detector over a synthetic page band by band, as a
// scanner hands a page over, for the detector's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "KezIp/DetectSize.h"
#include "ScanSim/SyntheticPage.h"

namespace KezTest {

// Options that leave every threshold, sensor and margin at the detector's
// own default, with the given flags.
inline CDetectSize::tagOPTION defaultDetectOption(std::uint32_t flags = 0) {
    CDetectSize::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = o.sensorPos[1] = {-1, -1};
    o.iEdgeTh0 = o.iEdgeTh1 = -1;
    o.lCornerMargin = o.lDistance = -1;
    o.dwFlags = flags;
    return o;
}

// Feeds the page to the detector (its own, or `detector`) in bands of
// `bandLines` lines, the last call with an empty band, and returns the
// result.
inline tagDETECTSIZEINFO detectInBands(KezSim::SyntheticPage& page, CDetectSize::tagOPTION option,
                                       long bandLines = 64, CDetectSize* detector = nullptr) {
    CDetectSize own;
    CDetectSize& d = detector ? *detector : own;
    CImg::tagIMGSET g = page.geometry();
    EXPECT_EQ(d.Initialize(g, option), 0);
    for (long y = 0; y < page.height; y += bandLines) {
        CImg::tagIMGSET b = page.band(y, std::min(bandLines, page.height - y));
        EXPECT_EQ(y == 0 ? d.first(b) : d.mid(b), 0);
    }
    CImg::tagIMGSET empty{};
    empty.width = page.width;
    EXPECT_EQ(d.last(empty), 0);
    tagDETECTSIZEINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(d.result(info, option), 0);
    return info;
}

}  // namespace KezTest
