// Whether the outline a size detector found is a sheet's edge on a backing
// or the print's outline on paper: the tools' one measure of it, over gray
// rows alone (no image library), so that the tool over the shared
// library's exports and the deskew tool judge a page alike.
//
// The band just inside the outline is the sheet's paper. A ring outside it
// (beyond the detector's trim, so that the backing shows there) lies on the
// backing when the outline is a sheet's edge, and on the same paper when it
// is the print's. The outline is a sheet edge when that ring lies in the
// image along at least a quarter of the outline and is at least
// kBackingGap levels darker than the paper. A quarter suffices for a turned
// sheet whose corners touch the image's edges, where the backing shows only
// in the wedges beside each side; a detector that gave up and answered the
// whole image has no ring seen at all.
#pragma once

#include <array>
#include <cstdint>

namespace KezTools {

// Levels the backing ring must lie below the paper inside the outline.
inline constexpr int kBackingGap = 48;

// The gray of a page's pixels: 8-bit gray, or the second sample of colour
// (as the size detector reads it).
struct GrayRows {
    const std::uint8_t* px = nullptr;  // the first pixel's gray sample
    std::int64_t sync = 0, step = 1, width = 0, height = 0;

    GrayRows() = default;
    // Rows of `samples` 8-bit samples a pixel, `sync` bytes apart.
    GrayRows(const std::uint8_t* rows, std::int64_t sync, std::int64_t samples, std::int64_t width, std::int64_t height)
        : px(rows + (samples == 3 ? 1 : 0)), sync(sync), step(samples), width(width), height(height) {}
    bool inside(double x, double y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    int at(double x, double y) const { return px[static_cast<std::int64_t>(y) * sync + static_cast<std::int64_t>(x) * step]; }
};

struct LevelHistogram {
    std::array<std::uint64_t, 256> bins{};
    std::uint64_t count = 0;
    void add(int v) { ++bins[static_cast<std::size_t>(v)], ++count; }
    int median() const;  // -1 when empty
};

// A quadrilateral's corners in pixels, clockwise on screen: top-left,
// top-right, bottom-right, bottom-left.
struct Outline {
    double x[4] = {}, y[4] = {};
};

// Samples the band between `from` and `to` pixels off the outline
// (outwards positive), along each side without its first and last `skip`
// pixels. Answers the share of positions along the outline at which the
// whole band lies in the image.
double sampleBand(const GrayRows& g, const Outline& o, double from, double to, double skip, LevelHistogram& h);

// The paper inside an outline and the ring outside it, in millimetres off
// the outline: the paper band from `paperFrom` to `paperTo` (negative,
// inside), the ring from `ringFrom` to `ringTo`; 5 mm left out at each
// corner.
struct EdgeBands {
    double paperFrom = -3, paperTo = -1, ringFrom = 2, ringTo = 3;
};

struct SheetEdgeFigures {
    int paperLevel = -1;  // median of the paper band
    int ringLevel = -1;   // median of the ring (-1: not seen)
    double ringSeen = 0;  // share of the outline along which the ring lies in the image
    bool sheetEdge() const { return ringSeen >= 0.25 && ringLevel >= 0 && paperLevel - ringLevel >= kBackingGap; }
};

SheetEdgeFigures measureSheetEdge(const GrayRows& g, const Outline& o, double dotsPerMm, const EdgeBands& bands = {});

}  // namespace KezTools
