/*
 * Measures gray levels beside the four sides of an outline. measureSheetEdge runs sampleBand once
 * for the paper and once for the ring, each into its own histogram, whose median gives the level.
 * The corners must run clockwise, or inside and outside change places.
 */
#include "SheetEdge.h"

#include <cmath>

namespace KezTools {

int LevelHistogram::median() const {
    if (count == 0) return -1;
    std::uint64_t seen = 0;
    // Stops at the first level that reaches half the count: for 10, 20, 30 and 40 once each that
    // is 20, the lower middle one.
    for (int v = 0; v < 256; ++v)
        if ((seen += bins[static_cast<std::size_t>(v)]) * 2 >= count) return v;
    return 255;
}

double sampleBand(const GrayRows& g, const Outline& o, double from, double to, double skip, LevelHistogram& h) {
    std::uint64_t positions = 0, seen = 0;
    for (int s = 0; s < 4; ++s) {
        const double ax = o.x[s], ay = o.y[s], bx = o.x[(s + 1) % 4], by = o.y[(s + 1) % 4];
        const double dx = bx - ax, dy = by - ay;
        const double len = std::hypot(dx, dy);
        if (len <= 2 * skip) continue;
        // A top side running right has u = (1, 0) and so n = (0, -1), which points up, as y grows
        // downwards.
        const double ux = dx / len, uy = dy / len, nx = uy, ny = -ux;  // outward normal
        for (double t = skip; t <= len - skip; t += 2) {
            ++positions;
            const double px = ax + ux * t, py = ay + uy * t;
            // The image is a rectangle, so a band whose two ends lie inside it lies inside whole.
            if (!g.inside(px + nx * from, py + ny * from) || !g.inside(px + nx * to, py + ny * to)) continue;
            ++seen;
            for (double d = from; d <= to; d += 1) h.add(g.at(px + nx * d, py + ny * d));
        }
    }
    return positions == 0 ? 0 : static_cast<double>(seen) / static_cast<double>(positions);
}

SheetEdgeFigures measureSheetEdge(const GrayRows& g, const Outline& o, double dotsPerMm, const EdgeBands& bands) {
    const double mm = dotsPerMm;
    LevelHistogram paper, ring;
    sampleBand(g, o, bands.paperFrom * mm, bands.paperTo * mm, 5 * mm, paper);
    SheetEdgeFigures f;
    f.ringSeen = sampleBand(g, o, bands.ringFrom * mm, bands.ringTo * mm, 5 * mm, ring);
    f.paperLevel = paper.median();
    f.ringLevel = ring.median();
    return f;
}

}  // namespace KezTools
