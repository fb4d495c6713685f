// 1-bit test images drawn as text: '#' black (set bit), anything else white.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/RawImage.h"

namespace KezTest {

// A 1-bit image of the rows' width (rows may differ; the longest counts)
// with the given line length (0: the minimum).
inline RawImage bitArt(const std::vector<std::string>& rows, std::int64_t sync = 0) {
    std::int64_t w = 0;
    for (const std::string& r : rows) w = std::max<std::int64_t>(w, static_cast<std::int64_t>(r.size()));
    if (sync == 0) sync = (w + 7) / 8;
    RawImage img(w, static_cast<std::int64_t>(rows.size()), sync, 1, 1);
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#') img.row(static_cast<std::int64_t>(y))[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    return img;
}

// The first `width` pixels of each line as text.
inline std::vector<std::string> artOf(const RawImage& img, std::int64_t lines = -1) {
    if (lines < 0) lines = img.info.lHeight;
    std::vector<std::string> rows;
    for (std::int64_t y = 0; y < lines; ++y) {
        std::string r;
        for (std::int64_t x = 0; x < img.info.lWidth; ++x) r += img.bit(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

}  // namespace KezTest
