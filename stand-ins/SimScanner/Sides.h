// The engine's page source, for every personality: one side of a sheet as
// a window asks for it, drawn by the page maker of stand-ins/ScanSim/ (a
// straight sheet at 80 % of the window, centred on the gray backing, with
// its edge shadows; printed when the scenario says so).
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "ScanSim/TwoSidedJpeg.h"

namespace KezSim {

// One side's raster: 8-bit gray or colour, or 1-bit (`bps` 1) as a scanner
// sends line art, packed most significant bit first, a set bit black.
struct SideLayout {
    long xdpi = 300, ydpi = 300, width = 0, lines = 0, spp = 1, bps = 8;

    long lineBytes() const { return bps == 1 ? (width + 7) / 8 : width * spp; }
    bool operator==(const SideLayout&) const = default;
};

// The layout a 52-byte window asks for (resolutions at bytes 10 and 12,
// width and length in 1/1200 inch at 22 and 26, image composition at 33:
// 5 colour, else gray): resolutions outside 50-1200 dpi are taken as 300,
// the area is held to `maxWidth` x `maxLength` units, each dimension to
// 1-`maxPixels`, and a side to at most `maxBytes`.
SideLayout sideLayout(const std::vector<unsigned char>& window, long maxWidth, long maxLength, long maxPixels,
                      long maxBytes);

// The 52-byte window a personality reports for `id` before the host sets
// one: letter size in gray at 300 dpi.
std::vector<unsigned char> defaultWindow(unsigned char id);

// One side: lines x `lineBytes()` bytes, colour in pixel order or, with
// `planes`, as three planes a line.
std::vector<unsigned char> drawSide(const SideLayout& s, bool planes, bool printed);

// How a side's sheet lies and looks, for personalities that feed real
// sheets: its size (0: 80 % of the window) and its top edge's distance from
// the window's top (below 0: centred), both in millimetres, centred across
// but for `shiftMm` (positive to the right); its slant (positive
// clockwise); its level and the backing's; its edge shadows; its print,
// which text (ScanSim/SyntheticPage.h's variant) and whether upside down.
struct SheetLook {
    double widthMm = 0, lengthMm = 0, topMm = -1, shiftMm = 0;
    double angleDeg = 0;
    unsigned char background = 170, sheet = 235;
    bool shadowAtTop = true, shadowAtBottom = true;
    bool printed = false;
    std::uint32_t variant = 0;
    bool turned = false;

    // Field by field, so that a cache keyed by looks tells every field apart.
    auto operator<=>(const SheetLook&) const = default;
};

// Where a drawn sheet lies in its side: its corners in pixels (left-top,
// right-top, left-bottom, right-bottom), and the bounding rectangle of the
// pixels the paper covers (the first column and line, the column and line
// past the last), within the side.
struct SheetPlace {
    double cornerX[4] = {}, cornerY[4] = {};
    long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<unsigned char> drawSide(const SideLayout& s, bool planes, const SheetLook& look,
                                    SheetPlace* place = nullptr);

// The rows of an 8-bit side (gray, or colour in pixel order) drawn a band
// at a time, as a side is sent without being held whole; drawSide(s,
// false, look) is the same rows from the first to the last.
SideRows sideRows(const SideLayout& s, const SheetLook& look);

// An 8-bit side (gray, or colour in pixel order) as a baseline JPEG of
// quality 80; empty when it cannot be encoded.
std::vector<unsigned char> jpegOf(const SideLayout& s, const std::vector<unsigned char>& raw);

// 8-bit gray lines of `width` pixels as 1-bit lines of (width + 7) / 8
// bytes: a pixel darker than mid-gray (below 128) is a set bit, the first
// pixel the most significant bit, the bits past the width clear.
std::vector<unsigned char> packLines(const std::vector<unsigned char>& gray, long width, long lines);

}  // namespace KezSim
