// Runs the first size detector over a synthetic page band by band, as a
// scanner hands a page over, for the detector's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3.h"
#include "KezIp/DetectSizeWithDuplex2.h"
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

// Feeds the page to a single-page detector (its own, or `detector`) in
// bands of `bandLines` lines, the last call with an empty band, and returns
// the result.
template <class Detector>
typename Detector::tagDETECTSIZEINFO runInBands(KezSim::SyntheticPage& page, typename Detector::tagOPTION option,
                                                long bandLines, Detector* detector) {
    Detector own;
    Detector& d = detector ? *detector : own;
    CImg::tagIMGSET g = page.geometry();
    EXPECT_EQ(d.Initialize(g, option), 0);
    for (long y = 0; y < page.height; y += bandLines) {
        CImg::tagIMGSET b = page.band(y, std::min(bandLines, page.height - y));
        EXPECT_EQ(y == 0 ? d.first(b) : d.mid(b), 0);
    }
    CImg::tagIMGSET empty{};
    empty.width = page.width;
    EXPECT_EQ(d.last(empty), 0);
    typename Detector::tagDETECTSIZEINFO info{};
    info.cbSize = sizeof info;
    EXPECT_EQ(d.result(info, option), 0);
    return info;
}

inline tagDETECTSIZEINFO detectInBands(KezSim::SyntheticPage& page, CDetectSize::tagOPTION option,
                                       long bandLines = 64, CDetectSize* detector = nullptr) {
    return runInBands(page, option, bandLines, detector);
}

// The single-side detector's options at its defaults, for a shadow at the
// leading (top) or trailing (bottom) edge.
inline CDetectSize3::tagOPTION defaultDetect3Option(bool leadingShadow) {
    CDetectSize3::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = o.sensorPos[1] = {-1, -1};
    o.iEdgeTh0 = o.iEdgeTh1 = -1;
    o.lCornerMargin = o.lDistance = o.lRunCap = o.lDarkLevel = -1;
    o.bLeadingShadow = leadingShadow;
    if (leadingShadow) {
        // As the front end passes them: runs use 10 and dark bands 50.
        o.iEdgeTh0 = 50;
        o.iEdgeTh1 = 10;
    }
    return o;
}

inline CDetectSize3::tagDETECTSIZEINFO detect3InBands(KezSim::SyntheticPage& page, CDetectSize3::tagOPTION option,
                                                      long bandLines = 64, CDetectSize3* detector = nullptr) {
    return runInBands(page, option, bandLines, detector);
}

// The edge searches' pages of noise: a seeded generator of bytes, the same
// sequence for the same seed.
class NoiseBytes {
public:
    explicit NoiseBytes(std::uint32_t seed) : m_seed(seed) {}
    std::uint32_t operator()() {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed >> 24;
    }

private:
    std::uint32_t m_seed;
};

// A one-radiate result's corners as left-top, right-top, left-bottom,
// right-bottom.
inline void namedCorners3(const CDetectSize3::tagDETECTSIZEINFO& r, Kez::tagPOINT out[4]) {
    const Kez::tagPOINT* c = r.ptCorner;
    if (r.slant.y < r.slant.x) {
        out[0] = c[3], out[1] = c[2], out[2] = c[0], out[3] = c[1];
    } else {
        out[0] = c[0], out[1] = c[3], out[2] = c[1], out[3] = c[2];
    }
}

// The two-side detector's options at their defaults.
inline CDetectSizeWithDuplex2::tagOPTION defaultDuplexOption(long offset = 0) {
    CDetectSizeWithDuplex2::tagOPTION o{};
    o.cbSize = sizeof o;
    o.sensorPos[0] = o.sensorPos[1] = {-1, -1};
    o.iEdgeTh0 = o.iEdgeTh1 = -1;
    o.lCornerMargin = o.lTrimLength = -1;
    o.lEdgeTh[0] = o.lEdgeTh[1] = o.lBrTh[0] = o.lBrTh[1] = -1;
    o.lDuplexOffset = offset;
    o.lBottomMargin = 1000;  // no bottom-margin fallback unless a test asks for it
    return o;
}

template <class Detector>
struct PairResult {
    typename Detector::tagDETECTSIZEINFO front{}, back{};
};
using DuplexResult = PairResult<CDetectSizeWithDuplex2>;

// Feeds a front and back page pair to a two-sided detector in bands, ends
// with two empty bands, and fetches the front result, then the back result.
template <class Detector>
PairResult<Detector> runPairInBands(KezSim::SyntheticPage& front, KezSim::SyntheticPage& back,
                                    typename Detector::tagOPTION option, long bandLines, bool exchange) {
    Detector d;
    CImg::tagIMGSET gf = front.geometry(), gb = back.geometry();
    EXPECT_EQ(d.Initialize(gf, gb, option, exchange), 0);
    for (long y = 0; y < front.height; y += bandLines) {
        const long lines = std::min(bandLines, front.height - y);
        CImg::tagIMGSET f = front.band(y, lines), b = back.band(y, lines);
        EXPECT_EQ(y == 0 ? d.first(f, b) : d.mid(f, b), 0);
    }
    CImg::tagIMGSET empty{};
    empty.width = front.width;
    EXPECT_EQ(d.last(empty, empty), 0);
    PairResult<Detector> r;
    r.front.cbSize = r.back.cbSize = sizeof r.front;
    option.bFrontSide = 1;
    EXPECT_EQ(d.result(r.front, option), 0);
    option.bFrontSide = 0;
    EXPECT_EQ(d.result(r.back, option), 0);
    return r;
}

inline DuplexResult detectDuplexInBands(KezSim::SyntheticPage& front, KezSim::SyntheticPage& back,
                                        CDetectSizeWithDuplex2::tagOPTION option, long bandLines = 64,
                                        bool exchange = false) {
    return runPairInBands<CDetectSizeWithDuplex2>(front, back, option, bandLines, exchange);
}

// `lines` lines of the page from line y0 as a host's descriptor.
inline tagKEZIMAGEINFO bandInfo(KezSim::SyntheticPage& page, long y0, long lines) {
    tagKEZIMAGEINFO d = page.info();
    d.lpImage = page.pixels.data() + y0 * page.sync;
    d.lHeight = lines;
    d.tImageSize = static_cast<std::uint64_t>(lines * page.sync);
    return d;
}

// Corners named left-top, right-top, left-bottom, right-bottom against the
// sheet's true ones (moved up by `shiftUp` lines), within `mm` millimetres.
inline void expectCornersNear(const Kez::tagPOINT got[4], const KezSim::SyntheticPage& p, long shiftUp, double mm,
                              const char* what) {
    const Kez::tagPOINT truth[4] = {p.leftTop, p.rightTop, p.leftBottom, p.rightBottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i].x, truth[i].x, p.mmToX(mm)) << what << " corner " << i;
        EXPECT_NEAR(got[i].y, truth[i].y - shiftUp, p.mmToY(mm)) << what << " corner " << i;
    }
}

}  // namespace KezTest
