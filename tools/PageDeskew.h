// The deskew of a scanned page file, as morvi-deskew does it: two roads,
// chosen by what the size detector finds.
//
// - Sheet road: the sheet shows its edges on a darker backing. The size
//   detector's corners are taken, the deskew stage turns the sheet upright
//   and crops it along them. The first-generation detector (CDetectSize)
//   serves it rather than the type-13 entry the main job asks: on sheets
//   turned by 2 degrees on gray and on black it finds the angle closer
//   (0.05 degree off on average, 0.14 at worst, against 0.06 and 0.16 for
//   type 13 with its corners untrimmed, 0.08 and 0.20 with its default
//   trim), and its corners, moved 1 mm in, always lie inside the sheet;
//   type 13's untrimmed corners lie on the edge's blur, up to 5 pixels out
//   on black (backing left), and its default trim cuts up to 26 pixels in.
// - Text road: the page shows no sheet edge (the detector's outline is the
//   print's, with paper around it). The slant of the text lines is measured
//   on a gray copy at a fixed working resolution (150 dpi, whatever the
//   page's) by the rotation entries' text-slant option, and
//   the whole page is turned about its centre by it, into an output just
//   large enough to hold every pixel of the page: nothing is cut, and the
//   corners the turn uncovers take the paper's colour (measured along the
//   page's own edges).
// - A page whose ink gives no text slant (an empty page, a photograph) is
//   left as it is. The text road never leaves a page worse than it came: a
//   second measurement of another kind (a projection-profile search over
//   +-6 degrees on the same working copy: the slope along which the ink's
//   line sums are most uneven) must agree with the first within half a
//   degree and find the page within the road's reach (about 3 degrees,
//   beyond which the first measurement answers wrong slants), and, after
//   the turn, find the turned page straighter; else the page is left as it
//   came, with a note saying why. What it finds on the turned page (on the
//   working copy and, for a gray page, at the page's own resolution, the
//   larger) is the residual slant.
// - The text road asked (--mode text) for a sheet that shows its edges on
//   a backing measures the text on the sheet alone, inside its edges, and
//   turns the whole page by it: the backing's dark would pass for ink.
// - The sheet road asked for a page where the detector found no sheet edge
//   turns and crops along the print's outline, which is no sheet: the page
//   is left as it is unless forced.
//
// The road decision (auto): the detector's quadrilateral is a sheet edge
// by the measure of SheetEdge.h, with the ring 2 to 3 mm outside it (the
// corners lie 1 to 2 mm inside a sheet's edges, so the backing shows there)
// against the band 1 to 3 mm inside it, unless the detector rolled back to
// its margin rectangle.
//
// Angles are in degrees, clockwise positive (a page whose top edge falls to
// the right has a positive skew and is turned by the negative angle).
#pragma once

#include <cstdint>
#include <string>

#include "Kez/Img.h"
#include "KezIp/DetectSize.h"
#include "SheetEdge.h"

namespace KezTools {

enum class DeskewRoad { Auto, Sheet, Text, None };

const char* roadName(DeskewRoad road);

// What the size detector found, with the figures of the road decision.
struct SheetFinding {
    bool measured = false;            // the detector ran
    bool rolledBack = false;          // it answered its margin rectangle (no edge it trusts)
    tagNAMEDCORNERS corners{};        // at the page's resolutions
    Kez::tagPOINT slant{1, 0};        // the detector's slant vector
    double skewDeg = 0;               // of the top edge, left-top to right-top
    int paperLevel = -1;              // median of the band 1 to 3 mm inside the outline
    int ringLevel = -1;               // median of the ring 2 to 3 mm outside it (-1: not seen)
    double ringSeen = 0;              // share of the outline along which the ring lies in the image
    bool sheetEdge = false;           // the decision
};

// The ink of a page, measured on a sample grid of its gray (the second
// sample of colour): the paper is the median, the print's dark level the
// 5th percentile, and ink lies below the slice halfway between them. An
// ink pixel is solid when the pixels 1 mm to its right and 1 mm below it
// are ink too: text strokes are thinner than that, the dark areas of a
// picture are not.
struct InkFigures {
    int paper = 255;
    int dark = 255;
    int slice = 128;
    double inkShare = 0;
    double solidShare = 0;  // of the ink
    bool blank() const { return paper - dark < 48 || inkShare < 0.002; }
    bool textLike() const { return !blank() && inkShare <= 0.4 && solidShare <= 0.45; }
};

struct DeskewOutcome {
    DeskewRoad road = DeskewRoad::None;
    bool turned = false;              // the page was changed
    double turnDeg = 0;               // the turn applied, clockwise positive
    std::string note;                 // why the page was left as it is
    SheetFinding sheet;
    InkFigures ink;
    double textSkewDeg = 0;           // the text road's measured slant
    bool projectionMeasured = false;  // the text road's second measurement ran on the page
    double projectionDeg = 0;         // its slant of the page as it came
    bool residualMeasured = false;    // it ran on the turned page
    double residualDeg = 0;           // its slant of the turned page: the larger of the working copy's
                                      // and, for a gray page, the page's own resolution's
    bool noSheetEdge = false;         // the sheet road was asked where the detector found no sheet edge
    bool measuredOnSheet = false;     // the text road measured the sheet inside its backing
};

// The sheet inside the corners `found` gives, 3 mm in from its edges and
// upright-cut (the largest rectangle inside the corners): where the text
// road measures a sheet on a backing. False when that leaves less than a
// quarter of the page each way or no copy can be made.
bool insideSheet(const Kez::Morvi::CImg& page, const SheetFinding& found, Kez::Morvi::CImg& sheet);

// Runs the size detector over the whole page (8-bit gray or pixel-order
// colour with its resolutions) and decides whether it found a sheet edge.
bool findSheet(const Kez::Morvi::CImg& page, SheetFinding& found);

InkFigures measureInk(const Kez::Morvi::CImg& page);

// A gray copy of the page (colour by its luminance) at the text road's
// working resolution, each pixel the truncated mean of those it covers, or
// a repeated one where the page is the coarser; false for a page other
// than 8-bit gray or pixel-order colour with its resolutions, or when the
// copy cannot be made.
bool workingCopy(const Kez::Morvi::CImg& page, Kez::Morvi::CImg& copy);

// The slant of the text lines, degrees clockwise, measured as the rotation
// entries measure it on the working copy binarised at `slice`; false when
// the measurement fails.
bool measureTextSkew(const Kez::Morvi::CImg& page, int slice, double& skewDeg);

// The slant of the text lines, degrees clockwise, by a projection-profile
// search on the working copy: the slope within +-6 degrees along which the
// sums of the ink (below `slice`) of its central 60 % are most uneven, to
// 0.01 degree. False when there is no ink there or no copy can be made.
bool projectionSkew(const Kez::Morvi::CImg& page, int slice, double& skewDeg);
// The same search on an 8-bit gray page as it is, at its own resolution.
bool projectionOf(const Kez::Morvi::CImg& gray, int slice, double& skewDeg);

// The page's paper colour: the median of each sample over a frame 2 % of
// the page's sides wide along its edges.
Kez::tagRGBQUAD paperColour(const Kez::Morvi::CImg& page);

// Turns the whole page by `turnDeg` (clockwise positive) about its centre
// into a new image that holds all of it, the uncovered corners painted with
// `fill`. False when the rotation fails (the page is unchanged).
bool turnWholePage(Kez::Morvi::CImg& page, double turnDeg, Kez::tagRGBQUAD fill);

// Deskews the page in place by the road `mode` asks (Auto decides). False
// with `why` when a step fails; a page left alone is a success with
// outcome.turned false and outcome.note saying why. The sheet road asked
// where no sheet edge was found leaves the page (outcome.noSheetEdge)
// unless `force`.
bool deskewPage(Kez::Morvi::CImg& page, DeskewRoad mode, DeskewOutcome& outcome, std::string& why, bool force = false);

}  // namespace KezTools
