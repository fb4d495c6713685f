#include "ScanSim/SyntheticPage.h"

#include <algorithm>
#include <cmath>

#include "ScanSim/PageBytes.h"
#include "ScanSim/PrintedText.h"

namespace KezSim {

namespace {

// A fixed pseudo-random value in [-amp, amp] per pixel: a hash of (x, y)
// taken modulo 2 amp + 1, by one multiplication instead of a division
// (exact for every 32-bit hash and modulus).
class Noise {
public:
    explicit Noise(int amp)
        : m_amp(amp), m_modulus(amp > 0 ? 2 * static_cast<std::uint64_t>(amp) + 1 : 1),
          m_inverse(~std::uint64_t{0} / m_modulus + 1) {}
    int at(long x, long y) const {
        if (m_amp <= 0) return 0;
        std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0xC2B2AE3Du;
        h ^= h >> 13;
        const std::uint64_t fraction = m_inverse * h;
        return static_cast<int>((static_cast<unsigned __int128>(fraction) * m_modulus) >> 64) - m_amp;
    }

private:
    int m_amp;
    std::uint64_t m_modulus;
    std::uint64_t m_inverse;
};

// a modulo b (b > 0, a >= 0) given q, a's quotient by b rounded down as
// computed: a - q b when that lies in [0, b), where it is exact (q b is
// exact for the whole-number b used here, and a lies within a factor of
// two of it), else the library's fmod.
double remainderOfSteps(double a, double b, long q) {
    const double r = a - static_cast<double>(q) * b;
    return r >= 0 && r < b ? r : std::fmod(a, b);
}

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Print on a sheet at (u, v) mm from its top-left corner: a red heading
// band, then lines of words, each word a run of letter strokes; 0 for
// blank paper, 1 for text, 2 for the heading. A variant other than 0 mixes
// its value into the words, ends the text at a length of its own and sets
// a page mark, a block whose place across the foot depends on it.
constexpr double kMargin = 20, kTop = 25;

// Where a variant's text ends, millimetres from the sheet's top.
double textEnd(double height, std::uint32_t variant) { return height - kTop - 10 - static_cast<double>(variant % 97); }

int printAt(double u, double v, double width, double height, std::uint32_t variant, const TextMask* text) {
    constexpr double kPitch = 6, kXHeight = 2.5;
    if (u < kMargin || u > width - kMargin || v < kTop || v > height - kTop) return 0;
    if (v < kTop + 10) return v < kTop + 7 ? 2 : 0;
    if (variant != 0) {
        const double foot = height - kTop - 4;
        const double mark = kMargin + (variant >> 8) % 9 * (width - 2 * kMargin - 6) / 8;
        if (v >= foot) return u >= mark && u < mark + 6 ? 1 : 0;
        if (v > textEnd(height, variant)) return 0;
        // The text set in type, where the font could be read.
        if (text != nullptr && text->width > 0) return text->inkAt(u - kMargin, v - kTop - 10) ? 1 : 0;
    }
    const double lv = v - kTop - 10;
    const long line = static_cast<long>(lv / kPitch);
    if (remainderOfSteps(lv, kPitch, line) >= kXHeight) return 0;
    const double lu = u - kMargin;
    if (line % 7 == 6 && lu > (width - 2 * kMargin) * 0.55) return 0;  // a paragraph's last line
    const long word = static_cast<long>(lu / 4.0);
    std::uint32_t h = static_cast<std::uint32_t>(line) * 0x9E3779B1u ^ static_cast<std::uint32_t>(word) * 0x85EBCA77u;
    h ^= variant * 0x27D4EB2Fu;
    h ^= h >> 13;
    if (h % 5 == 0 || remainderOfSteps(lu, 4.0, word) > 3.2) return 0;  // space between words
    return std::fmod(lu, 0.8) < 0.5 ? 1 : 0;
}

}  // namespace

SyntheticPageSpec SyntheticPageSpec::blackBacking() {
    SyntheticPageSpec spec;
    spec.background = 20;
    spec.shadowMm = 0;
    return spec;
}

SyntheticPageSpec SyntheticPageSpec::oneSideLit(bool leadingShadow) {
    SyntheticPageSpec spec;
    spec.background = 240;
    spec.sheet = 205;
    spec.shadowAtTop = leadingShadow;
    spec.shadowAtBottom = !leadingShadow;
    return spec;
}

SyntheticPageSpec SyntheticPageSpec::backSide(long offsetLines) const {
    SyntheticPageSpec back = *this;
    back.sheetCentreXMm = pageWidthMm - sheetCentreXMm;
    back.sheetCentreYMm = sheetCentreYMm + offsetLines * 25.4 / ydpi;
    back.angleDeg = -angleDeg;
    back.shadowAtTop = shadowAtBottom;
    back.shadowAtBottom = shadowAtTop;
    back.printed = false;
    return back;
}

SyntheticRows::SyntheticRows(const SyntheticPageSpec& spec) : m_spec(spec) {
    SyntheticPage& page = m_geometry;
    page.xdpi = spec.xdpi;
    page.ydpi = spec.ydpi;
    page.width = static_cast<long>(spec.pageWidthMm * spec.xdpi / 25.4);
    page.height = static_cast<long>(spec.pageHeightMm * spec.ydpi / 25.4);
    page.bpp = spec.colour ? 24 : 8;
    page.pixelorder = spec.colour && spec.lineOrder ? 1 : 0;
    page.sync = spec.colour ? page.width * 3 : page.width;

    // Work in pixels of x; y is scaled to the same unit so a slant stays a
    // true angle at unequal resolutions.
    const double px = spec.xdpi / 25.4, py = spec.ydpi / 25.4;
    const double cx = spec.sheetCentreXMm, cy = spec.sheetCentreYMm;
    const double hw = spec.sheetWidthMm / 2, hh = spec.sheetHeightMm / 2;
    const double a = spec.angleDeg * M_PI / 180.0;
    m_cos = std::cos(a);
    m_sin = std::sin(a);

    const double us[4] = {-hw, hw, -hw, hw};
    const double vs[4] = {-hh, -hh, hh, hh};
    for (int i = 0; i < 4; ++i) {
        page.cornerX[i] = (cx + us[i] * m_cos - vs[i] * m_sin) * px;
        page.cornerY[i] = (cy + us[i] * m_sin + vs[i] * m_cos) * py;
    }
    auto pt = [&](int i) { return Kez::tagPOINT{std::lround(page.cornerX[i]), std::lround(page.cornerY[i])}; };
    page.leftTop = pt(0);
    page.rightTop = pt(1);
    page.leftBottom = pt(2);
    page.rightBottom = pt(3);

    // A pixel's place on the sheet, u = dx cos + dy sin and v = -dx sin +
    // dy cos with dx = x / px - cx and dy = y / py - cy: the column's terms
    // once a page, the row's once a row.
    m_columnU.resize(static_cast<std::size_t>(page.width));
    m_columnV.resize(m_columnU.size());
    for (long x = 0; x < page.width; ++x) {
        const double dx = x / px - cx;
        m_columnU[static_cast<std::size_t>(x)] = dx * m_cos;
        m_columnV[static_cast<std::size_t>(x)] = -dx * m_sin;
    }
    if (spec.printed && spec.printVariant != 0)
        m_text = setText(2 * hw - 2 * kMargin, textEnd(2 * hh, spec.printVariant) - kTop - 10,
                         std::max(spec.xdpi, spec.ydpi), spec.printVariant);
}

void SyntheticRows::paint(long y0, long lines, std::uint8_t* out) const {
    const SyntheticPageSpec& spec = m_spec;
    const SyntheticPage& page = m_geometry;
    const double py = spec.ydpi / 25.4;
    const double cy = spec.sheetCentreYMm;
    const double hw = spec.sheetWidthMm / 2, hh = spec.sheetHeightMm / 2;
    const double ca = m_cos, sa = m_sin;
    const Noise noise(spec.noise);
    const TextMask& text = m_text;
    const long end = std::min(page.height, y0 + lines);
    for (long y = std::max(0L, y0); y < end; ++y) {
        const double dy = y / py - cy;
        const double rowU = dy * sa, rowV = dy * ca;
        std::uint8_t* const row = out + (y - y0) * page.sync;
        for (long x = 0; x < page.width; ++x) {
            const double u = m_columnU[static_cast<std::size_t>(x)] + rowU;
            const double v = m_columnV[static_cast<std::size_t>(x)] + rowV;
            int value;
            int ink = 0;
            if (std::fabs(u) <= hw && std::fabs(v) <= hh) {
                const int n = noise.at(x, y);
                value = spec.sheet + n;
                if (spec.printed)
                    ink = spec.printTurned ? printAt(hw - u, hh - v, 2 * hw, 2 * hh, spec.printVariant, &text)
                                           : printAt(u + hw, v + hh, 2 * hw, 2 * hh, spec.printVariant, &text);
                if (ink == 1) value = 40 + n;
                if (ink == 2 && !spec.colour) value = 120;
            }
            else if (std::fabs(u) <= hw && std::fabs(v) <= hh + spec.shadowMm &&
                     (v < 0 ? spec.shadowAtTop : spec.shadowAtBottom))
                value = spec.shadow;
            else
                value = spec.background + noise.at(x, y);
            const std::uint8_t b = clampByte(value);
            if (!spec.colour) {
                row[x] = b;
            } else if (page.pixelorder == 1) {
                row[x] = row[page.width + x] = row[2 * page.width + x] = b;
                if (ink == 2) row[x] = 200, row[page.width + x] = row[2 * page.width + x] = 40;
            } else if (ink == 2) {
                row[3 * x] = 200;
                row[3 * x + 1] = row[3 * x + 2] = 40;
            } else {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = b;
            }
        }
    }
}

SyntheticPage makeSyntheticPage(const SyntheticPageSpec& spec) {
    const SyntheticRows rows(spec);
    SyntheticPage page = rows.geometry();
    fillPage<std::uint8_t>(page.pixels, static_cast<std::size_t>(page.sync * page.height));
    rows.paint(0, page.height, page.pixels.data());
    return page;
}

CImg::tagIMGSET SyntheticPage::set() { return band(0, height); }

CImg::tagIMGSET SyntheticPage::band(long y0, long lines) {
    CImg::tagIMGSET s = geometry();
    s.pImg = pixels.data() + y0 * sync;
    s.height = lines;
    s.sync = sync;
    return s;
}

CImg::tagIMGSET SyntheticPage::geometry() const {
    return CImg::tagIMGSET{0, width, height, 0, xdpi, ydpi, bpp, pixelorder};
}

tagKEZIMAGEINFO SyntheticPage::info() {
    tagKEZIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    d.lpImage = pixels.data();
    d.lWidth = width;
    d.lHeight = height;
    d.lBps = 8;
    d.lSpp = bpp == 24 ? 3 : 1;
    d.dwRGBOrder = static_cast<std::uint32_t>(pixelorder);
    d.lSync = pixelorder == 1 ? width : sync;
    d.tImageSize = static_cast<std::uint64_t>(sync * height);
    d.lXResolution = xdpi;
    d.lYResolution = ydpi;
    return d;
}

}  // namespace KezSim
