// The benchmarks' pages: scans of the simulated scanner (stand-ins/ScanSim),
// a printed sheet on the platen, so that every benchmark runs on the kind
// of page the library is given in use. Each kind of scan is made once and
// kept for the run; callers get copies in the form they need.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Kez/Img.h"

namespace KezBench {

inline constexpr std::int64_t kA4Width = 2480;  // A4 at 300 dpi
inline constexpr std::int64_t kA4Height = 3508;

// What the simulated scanner delivers.
struct Scan {
    std::int64_t width = kA4Width;  // pixels of the scanned area
    std::int64_t height = kA4Height;
    std::int64_t dpi = 300;
    int spp = 1;             // 1: gray, 3: colour
    bool lineOrder = false;  // colour as three planes per line
    double angleDeg = 0;     // the sheet's slant
    // The sheet, centred on the scanned area; 0: the area less 5 mm on
    // every side.
    double sheetWidthMm = 0;
    double sheetHeightMm = 0;
};

// The scan's bytes: 8-bit samples, rows of width x spp bytes.
const std::vector<std::uint8_t>& scanBytes(const Scan& s);

// The scan as a library page.
Kez::Morvi::CImg scanImg(const Scan& s);

// The gray scan (s.spp is not read) binarised at the middle level, 1 bit
// a pixel, set for the dark ones: rows of (width + 7) / 8 bytes.
const std::vector<std::uint8_t>& binaryScan(const Scan& s);

// The same as a library page.
Kez::Morvi::CImg binaryImg(const Scan& s);

// Copies the rows of the scan (bps 8) or of the binary scan (bps 1) into
// `dst`, whose rows are `dstSync` bytes apart (at least the scan's).
void copyScan(const Scan& s, std::int64_t bps, std::uint8_t* dst, std::int64_t dstSync);

// A page's descriptor as the descriptor-based routines take it.
inline tagKEZIMAGEINFO descriptorOf(const Kez::Morvi::CImg& page) {
    tagKEZIMAGEINFO d;
    static_assert(sizeof d == sizeof page.info());
    std::memcpy(&d, &page.info(), sizeof d);
    return d;
}

// Corners of a `pageW` x `pageH` document turned by `degrees` inside a
// scan, 40 pixels from its left and 20 from its top.
inline void slantedCorners(double degrees, std::int64_t pageW, std::int64_t pageH, Kez::tagPOINT& tl,
                           Kez::tagPOINT& tr, Kez::tagPOINT& bl, Kez::tagPOINT& br) {
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double x0 = 40 + (s > 0 ? pageH * s : 0), y0 = 20 + (s < 0 ? -pageW * s : 0);
    tl = {std::llround(x0), std::llround(y0)};
    tr = {std::llround(x0 + pageW * c), std::llround(y0 + pageW * s)};
    bl = {std::llround(x0 - pageH * s), std::llround(y0 + pageH * c)};
    br = {tr.x + bl.x - tl.x, tr.y + bl.y - tl.y};
}

}  // namespace KezBench
