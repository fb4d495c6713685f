/*
 * Draws a patch sheet in stages: an upright gray page with the bars laid over the synthetic paper,
 * then the turn, then the spread into colour samples. Each stage passes on a whole page and finds
 * a line at y * sync, so sync has to follow every change of width or depth. The drawing does no
 * bounds checks of its own and relies on makePatchSheet having rejected specs whose code and quiet
 * zone do not fit.
 */
#include "ScanSim/PatchSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "ScanSim/PageBytes.h"

namespace KezSim {

namespace {

constexpr double kNarrowIn = 0.08, kWideIn = 0.2, kQuietIn = 0.3;
// With the noise limited to 20, bar pixels stay between 10 and 50, so the narrowing to a byte
// cannot wrap.
constexpr std::uint8_t kInk = 30;

// The bars of each code from the top: true for wide.
constexpr bool kBars[6][4] = {
    {false, false, true, true}, {true, false, false, true}, {true, false, true, false},
    {false, true, true, false}, {false, true, false, true}, {true, true, false, false},
};

// A fixed small deviation in [-amp, amp] for the ink of (x, y).
int inkNoise(long x, long y, int amp) {
    if (amp <= 0) return 0;
    // Hashing the position instead of drawing random numbers gives a pixel the same deviation on
    // every run.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x27D4EB2Fu ^ static_cast<std::uint32_t>(y) * 0x165667B1u;
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    // For amp 3 the remainder is 0 to 6, which becomes -3 to 3.
    return static_cast<int>(h % static_cast<std::uint32_t>(2 * amp + 1)) - amp;
}

// Rounds to whole pixels: at 300 dpi a narrow bar is 24 rows, a wide one 60 and the quiet zone 90.
long inches(double in, long dpi) { return std::lround(in * static_cast<double>(dpi)); }

// The unturned gray sheet.
SyntheticPage graySheet(const PatchSheetSpec& spec) {
    SyntheticPageSpec paper;
    paper.xdpi = paper.ydpi = spec.dpi;
    // Page and sheet get the same size and centre, so no margin is asked for around the paper; 5
    // in become 127 mm.
    paper.pageWidthMm = paper.sheetWidthMm = spec.widthIn * 25.4;
    paper.pageHeightMm = paper.sheetHeightMm = spec.heightIn * 25.4;
    paper.sheetCentreXMm = paper.pageWidthMm / 2;
    paper.sheetCentreYMm = paper.pageHeightMm / 2;
    paper.shadowMm = 0;
    paper.noise = spec.noise;
    SyntheticPage page = makeSyntheticPage(paper);
    if (spec.code == 0 && !spec.printed) return page;

    // The code, centred, and its quiet zone.
    const long narrow = inches(kNarrowIn, spec.dpi), wide = inches(kWideIn, spec.dpi);
    // Three spaces lie between four bars. Each code has two wide and two narrow bars, so at 300
    // dpi the stack is 72 + 168 = 240 rows, and on a page 1500 rows high it starts at row 630.
    long stack = 3 * narrow;
    if (spec.code != 0)
        for (bool w : kBars[spec.code - 1]) stack += w ? wide : narrow;
    const long length = inches(spec.barLengthIn, spec.dpi), quiet = inches(kQuietIn, spec.dpi);
    const long x0 = (page.width - length) / 2, y0 = (page.height - stack) / 2;

    if (spec.printed) {
        paper.printed = true;
        // A second page from the same paper spec, with text, is copied in outside the zone only,
        // which keeps print away from the bars. Without a code the whole printed page is taken.
        const SyntheticPage print = makeSyntheticPage(paper);
        for (long y = 0; y < page.height; ++y)
            for (long x = 0; x < page.width; ++x) {
                const bool zone = x >= x0 - quiet && x < x0 + length + quiet && y >= y0 - quiet && y < y0 + stack + quiet;
                if (!zone || spec.code == 0) page.pixels[y * page.sync + x] = print.pixels[y * print.sync + x];
            }
    }
    // The bar table is indexed by code - 1, so code 0 must not go further.
    if (spec.code == 0) return page;
    long y = y0;
    for (int bar = 0; bar < 4; ++bar) {
        const long h = kBars[spec.code - 1][bar] ? wide : narrow;
        for (long v = y; v < y + h; ++v)
            for (long x = x0; x < x0 + length; ++x)
                page.pixels[v * page.sync + x] = static_cast<std::uint8_t>(kInk + inkNoise(x, v, spec.noise));
        y += h + narrow;
    }
    return page;
}

// The gray sheet turned clockwise by `turn` degrees.
SyntheticPage turned(SyntheticPage page, int turn) {
    if (turn == 0) return page;
    // The copy carries over the remaining fields and a pixel buffer that is large enough, since a
    // turn keeps the number of pixels.
    SyntheticPage out = page;
    const bool quarter = turn == 90 || turn == 270;
    out.width = quarter ? page.height : page.width;
    out.height = quarter ? page.width : page.height;
    out.sync = out.width;
    if (quarter) std::swap(out.xdpi, out.ydpi);
    for (long y = 0; y < out.height; ++y)
        for (long x = 0; x < out.width; ++x) {
            long sx = x, sy = y;
            // Each target pixel looks up its source. At 90 degrees the target's top left comes
            // from column 0 of the last row, so the left edge becomes the top.
            if (turn == 90) sx = y, sy = page.height - 1 - x;
            else if (turn == 180) sx = page.width - 1 - x, sy = page.height - 1 - y;
            else sx = page.width - 1 - y, sy = x;
            out.pixels[y * out.sync + x] = page.pixels[sy * page.sync + sx];
        }
    return out;
}

SyntheticPage coloured(const SyntheticPage& gray, bool lineOrder) {
    SyntheticPage out = gray;
    out.bpp = 24;
    out.pixelorder = lineOrder ? 1 : 0;
    out.sync = 3 * gray.width;
    fillPage<std::uint8_t>(out.pixels, static_cast<std::size_t>(out.sync * out.height));
    for (long y = 0; y < gray.height; ++y) {
        const std::uint8_t* in = gray.pixels.data() + y * gray.sync;
        std::uint8_t* row = out.pixels.data() + y * out.sync;
        for (long x = 0; x < gray.width; ++x) {
            // At a width of 1000, pixel 5 fills bytes 5, 1005 and 2005 in line order, otherwise
            // bytes 15, 16 and 17.
            if (lineOrder) row[x] = row[gray.width + x] = row[2 * gray.width + x] = in[x];
            else row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = in[x];
        }
    }
    return out;
}

}  // namespace

bool validPatchSheet(const PatchSheetSpec& spec) {
    const bool turn = spec.turn == 0 || spec.turn == 90 || spec.turn == 180 || spec.turn == 270;
    // The bars' 2 in and their quiet zone fit the sheet; no sheet beyond a metre a side.
    const double zoneW = spec.barLengthIn + 2 * kQuietIn, zoneH = 2 * kWideIn + 5 * kNarrowIn + 2 * kQuietIn;
    // The zone height counts two wide bars, two narrow ones and three narrow spaces: 0.4 + 0.4 +
    // 0.6 = 1.4 in. Since every test must hold, a NaN size is rejected too.
    return spec.code >= 0 && spec.code <= 6 && spec.dpi >= 100 && spec.dpi <= 600 && turn &&
           spec.barLengthIn >= 2 && spec.widthIn >= zoneW && spec.heightIn >= zoneH && spec.widthIn <= 40 &&
           spec.heightIn <= 40 && spec.noise >= 0 && spec.noise <= 20;
}

SyntheticPage makePatchSheet(const PatchSheetSpec& spec) {
    if (!validPatchSheet(spec)) return {};
    // The turn moves one byte per pixel, so it has to come before the colour step.
    SyntheticPage page = turned(graySheet(spec), spec.turn);
    return spec.colour ? coloured(page, spec.lineOrder) : page;
}

}  // namespace KezSim
