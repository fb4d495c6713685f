// Real text for the synthetic pages' print: lines of words set in DejaVu
// Sans through FreeType, as a coverage mask over a sheet, so that a
// recognition engine reads the simulated sheets and can tell which way up
// they lie. The words and the lines' lengths follow a variant number.
#pragma once

#include <cstdint>
#include <vector>

namespace KezSim {

struct TextMask {
    long width = 0, height = 0;   // pixels
    double pixelsPerMm = 0;
    std::vector<std::uint8_t> coverage;  // 0 paper .. 255 ink, a byte a pixel

    // Ink at (u, v) millimetres from the mask's top-left corner.
    bool inkAt(double u, double v) const {
        const long x = static_cast<long>(u * pixelsPerMm), y = static_cast<long>(v * pixelsPerMm);
        return x >= 0 && y >= 0 && x < width && y < height && coverage[static_cast<std::size_t>(y * width + x)] >= 128;
    }
};

// The text of `variant` in a block `widthMm` x `heightMm` at `dpi`: lines
// 6 mm apart in 11-point type, paragraphs of varied lines; an empty mask
// when the font cannot be read (the caller then prints bars).
TextMask setText(double widthMm, double heightMm, long dpi, std::uint32_t variant);

}  // namespace KezSim
