// Synthetic scanned pages, the page data of the simulated scanner: a light sheet at a
// chosen slant on a platen background, with the dark shadow bands that a
// scanner's lamp throws along the sheet's leading and trailing edges, or a
// sheet on a black backing. Backgrounds carry a small deterministic noise
// (below the detectors' edge thresholds) so that no line is uniform, as in
// a real scan.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/Img.h"
#include "ScanSim/PrintedText.h"

namespace KezSim {

struct SyntheticPageSpec {
    long xdpi = 150;
    long ydpi = 150;
    double pageWidthMm = 100;   // the scanned area
    double pageHeightMm = 130;
    double sheetWidthMm = 80;
    double sheetHeightMm = 100;
    double sheetCentreXMm = 50;  // centre of the sheet in the scanned area
    double sheetCentreYMm = 65;
    double angleDeg = 0;  // positive turns the sheet clockwise: its top edge falls to the right
    std::uint8_t background = 170;
    std::uint8_t sheet = 235;
    std::uint8_t shadow = 70;
    double shadowMm = 0.7;  // depth of the shadow bands beyond the leading and trailing edges
    int noise = 3;          // +- amplitude of the noise on background and sheet
    bool colour = false;    // 24-bit instead of 8-bit
    bool lineOrder = false; // colour as three planes per line
    bool printed = false;   // the sheet carries lines of dark text and, in colour, a red heading
    // Which text: 0 the one text every sheet carried so far; another value
    // a text of its own (its words, its length and a page mark below it),
    // so that sheets printed with different values differ.
    std::uint32_t printVariant = 0;
    bool printTurned = false;    // the print upside down on the sheet (a sheet fed head last)
    bool shadowAtTop = true;     // a shadow band beyond the leading edge
    bool shadowAtBottom = true;  // and beyond the trailing edge

    // A sheet on a black backing, without shadow bands.
    static SyntheticPageSpec blackBacking();
    // A sheet-fed scan lit from one side: a sheet a little darker than the
    // white backing, with the shadow at the top (leading) or the bottom
    // (trailing) edge only.
    static SyntheticPageSpec oneSideLit(bool leadingShadow);
    // The other side of the same sheet in a duplex scan: mirrored left to
    // right, the shadow at the other edge, and `offsetLines` lower (a sheet
    // line at line v of this side is at line v + offsetLines there).
    SyntheticPageSpec backSide(long offsetLines) const;
};

struct SyntheticPage {
    std::vector<std::uint8_t> pixels;
    long width = 0;
    long height = 0;
    long sync = 0;  // bytes per line (all planes for line order)
    long bpp = 8;
    long pixelorder = 0;
    long xdpi = 0;
    long ydpi = 0;
    // The sheet's true corners in pixels.
    Kez::tagPOINT leftTop{}, rightTop{}, leftBottom{}, rightBottom{};
    double cornerX[4] = {}, cornerY[4] = {};  // the same unrounded: left-top, right-top, left-bottom, right-bottom

    // The whole page, or `lines` lines from line y0, as a detector's set.
    CImg::tagIMGSET set();
    CImg::tagIMGSET band(long y0, long lines);
    // The page as a descriptor (8-bit samples, order 0 or 1).
    tagKEZIMAGEINFO info();
    // A set with only the geometry, no pixels.
    CImg::tagIMGSET geometry() const;

    long mmToX(double mm) const { return static_cast<long>(mm * xdpi / 25.4); }
    long mmToY(double mm) const { return static_cast<long>(mm * ydpi / 25.4); }
};

SyntheticPage makeSyntheticPage(const SyntheticPageSpec& spec);

// The same page row by row, for a page too large to hold whole: its
// geometry (an empty `pixels`) at once, then any rows on request, each
// byte as makeSyntheticPage makes it.
class SyntheticRows {
public:
    explicit SyntheticRows(const SyntheticPageSpec& spec);
    const SyntheticPage& geometry() const { return m_geometry; }
    // Rows y0 to y0 + lines - 1 (those within the page) into `out`, one
    // geometry().sync bytes after the other.
    void paint(long y0, long lines, std::uint8_t* out) const;

private:
    SyntheticPageSpec m_spec;
    SyntheticPage m_geometry;
    double m_cos = 1, m_sin = 0;
    std::vector<double> m_columnU, m_columnV;
    TextMask m_text;
};

}  // namespace KezSim
