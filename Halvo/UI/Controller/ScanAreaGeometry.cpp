/*
 * Converts scan areas to preview crops and back, lengths to the text of the size fields and back,
 * and limits custom paper sizes and names. The functions share no state: each result depends on
 * the arguments alone. AreaToCrop and CropToArea use the same rotation codes and undo each other
 * for an area inside the page. A field's text goes through ParseLength and then ToBaseUnits, while
 * SizeText goes the other way and drops fractions of a pixel.
 */
#include "Halvo/UI/Controller/ScanAreaGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace HalvoUI::ScanArea {

namespace {

bool Turned(int rotation) { return rotation == 2 || rotation == 4; }

}  // namespace

// `base` is the page as turned, so a quarter turn swaps its sides to get the unrotated page. With
// base 2000 x 1000 and rotation 2 the page is 1000 x 2000, and the area {100, 200, 300, 400}
// becomes the crop {1400, 100, 400, 300}. A side that is NaN also fails the `> 0` test and gives
// the whole page.
Rect AreaToCrop(Rect area, Size base, int rotation) {
    const Rect page = Turned(rotation) ? Rect{0, 0, base.height, base.width} : Rect{0, 0, base.width, base.height};
    // An empty area is none chosen: the whole page.
    if (!page.containsRect(area) || !(area.width > 0) || !(area.height > 0)) area = page;
    const double W = base.width, H = base.height;
    const auto [x, y, w, h] = area;
    switch (rotation) {
    case 2: return {W - (y + h), x, h, w};
    case 3: return {W - (x + w), H - (y + h), w, h};
    case 4: return {y, H - (x + w), h, w};
    // Rotation 1 and unknown codes alike keep the area as it is, while CropToArea refuses an
    // unknown code.
    default: return area;
    }
}

// The exact inverse of AreaToCrop: rotation 2 with base width 2000 turns {1400, 100, 400, 300}
// back into {100, 200, 300, 400}. The crop is not checked against the page here.
std::optional<Rect> CropToArea(Rect crop, Size base, int rotation) {
    const double W = base.width, H = base.height;
    const auto [x, y, w, h] = crop;
    switch (rotation) {
    case 1: return crop;
    case 2: return Rect{y, W - (x + w), h, w};
    case 3: return Rect{W - (x + w), H - (y + h), w, h};
    case 4: return Rect{H - (y + h), x, h, w};
    default: return std::nullopt;
    }
}

std::string SizeText(double length, Unit unit, int xResolution) {
    char text[64];
    switch (unit) {
    case Unit::Pixels: {
        const double pixels = length * xResolution / kBaseUnitsPerInch;
        // Pixels are cut, not rounded. Infinity, NaN and values from 1e9 up count as 0 before the
        // cast to int, and so show as the minimum of 64.
        const int shown = std::isfinite(pixels) && pixels < 1e9 ? static_cast<int>(pixels) : 0;
        std::snprintf(text, sizeof text, "%d", std::max(shown, kMinPixels));
        break;
    }
    case Unit::Inches: std::snprintf(text, sizeof text, "%.02f", length / kBaseUnitsPerInch); break;
    case Unit::Millimetres: std::snprintf(text, sizeof text, "%.02f", length * 25.4 / kBaseUnitsPerInch); break;
    }
    return text;
}

std::optional<double> ToBaseUnits(double value, Unit unit, int xResolution) {
    switch (unit) {
    case Unit::Pixels:
        if (xResolution <= 0) return std::nullopt;
        return value * kBaseUnitsPerInch / xResolution;
    case Unit::Inches: return value * kBaseUnitsPerInch;
    case Unit::Millimetres: return value * kBaseUnitsPerInch / 25.4;
    }
    return std::nullopt;
}

// Rewrites the text as plain ASCII and then lets strtod judge the whole of it. Spaces are dropped
// wherever they stand, so "1 200" is 1200, and "1,5" is 1.5. A minus sign is refused as an unknown
// character.
std::optional<double> ParseLength(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+0660 to U+0669 and U+066B are D9 A0 to D9 A9 and D9 AB.
        if (c == 0xD9 && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0xA0 && d <= 0xA9) {
                plain += static_cast<char>('0' + (d - 0xA0));
            } else if (d == 0xAB) {
                plain += '.';
            } else {
                return std::nullopt;
            }
            i += 2;
            continue;
        }
        if (c >= '0' && c <= '9') {
            plain += static_cast<char>(c);
        } else if (c == '.' || c == ',') {
            plain += '.';
        } else if (c != ' ') {
            return std::nullopt;
        }
        ++i;
    }
    // Both "." and "," have become a point by now, so a grouped number such as "1,234.5" has two
    // and is refused.
    if (plain.empty() || std::count(plain.begin(), plain.end(), '.') > 1) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(plain.c_str(), &end);
    // A lone "." passes the count above but converts nothing, so `end` stays at the start and the
    // text is refused.
    if (end != plain.c_str() + plain.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

double ClampCustomWidth(double width, double physicalWidth) {
    return std::max(std::min(width, physicalWidth), kMinCustomWidth);
}

double ClampCustomHeight(double height, double physicalHeight) {
    return std::max(std::min(height, physicalHeight), kMinCustomHeight);
}

std::u16string CutPaperName(std::u16string name) {
    if (name.size() <= kMaxPaperNameUnits) return name;
    std::size_t n = kMaxPaperNameUnits;
    // A high surrogate as the last unit kept would lose its pair.
    if (name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
    name.resize(n);
    return name;
}

}  // namespace HalvoUI::ScanArea
