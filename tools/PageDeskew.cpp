#include "PageDeskew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "KezIp/AreaResolution.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/IpInfo.h"
#include "KezIp/RotateImage.h"
#include "MorviZeddik/SkewCorrection.h"

namespace KezTools {

using Kez::Morvi::CImg;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// The text-slant measurement works on a gray copy of the page at this
// resolution, whatever the page's own: the measurement's slopes are whole
// pixels of the copy, so a page measured at its own resolution (halved
// only when it is twice this) found different angles for the same page
// given different resolutions, worse at the true one (a 150 dpi page
// measured as 150 dpi came out 0.8 degree more slanted than the same page
// taken as 300 dpi and halved).
constexpr std::int64_t kTextSlantResolution = 150;

// The projection search's reach, beyond the text road's about 3 degrees
// so that it sees a page slanted further.
constexpr double kProjectionReachDeg = 6;
// The text road turns pages whose slant lies within this ...
constexpr double kTextReachDeg = 3.2;
// ... and on which its two measurements agree within this.
constexpr double kDisagreementDeg = 0.5;

std::string formatDeg(double deg) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", deg);
    return text;
}

// The gray of a page as the size detector reads it.
GrayRows grayOf(const Kez::tagIMAGEINFO& d) {
    return GrayRows(static_cast<const std::uint8_t*>(d.lpImage), d.lSync, d.lSpp, d.lWidth, d.lHeight);
}

Kez::tagIMAGEINFO* info(CImg& img) { return img; }

}  // namespace

const char* roadName(DeskewRoad road) {
    switch (road) {
        case DeskewRoad::Auto: return "auto";
        case DeskewRoad::Sheet: return "sheet";
        case DeskewRoad::Text: return "text";
        case DeskewRoad::None: return "none";
    }
    return "?";
}

bool insideSheet(const CImg& page, const SheetFinding& found, CImg& sheet) {
    const Kez::tagIMAGEINFO& d = page.info();
    const tagNAMEDCORNERS& c = found.corners;
    const std::int64_t margin = std::max<std::int64_t>(1, d.lXResolution * 3 * 10 / 254);  // 3 mm
    const std::int64_t x0 = std::max<std::int64_t>({0, c.leftTop.x, c.leftBottom.x}) + margin;
    const std::int64_t x1 = std::min<std::int64_t>({d.lWidth, c.rightTop.x, c.rightBottom.x}) - margin;
    const std::int64_t y0 = std::max<std::int64_t>({0, c.leftTop.y, c.rightTop.y}) + margin;
    const std::int64_t y1 = std::min<std::int64_t>({d.lHeight, c.leftBottom.y, c.rightBottom.y}) - margin;
    if (x1 - x0 < d.lWidth / 4 || y1 - y0 < d.lHeight / 4) return false;
    if (!sheet.createImg(x1 - x0, y1 - y0, d.lBps, d.lSpp, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution)) return false;
    const Kez::tagIMAGEINFO& s = sheet.info();
    const auto* from = static_cast<const std::uint8_t*>(d.lpImage);
    for (std::int64_t y = y0; y < y1; ++y)
        std::memcpy(static_cast<std::uint8_t*>(s.lpImage) + (y - y0) * s.lSync, from + y * d.lSync + x0 * d.lSpp,
                    static_cast<std::size_t>((x1 - x0) * d.lSpp));
    return true;
}

bool findSheet(const CImg& page, SheetFinding& found) {
    found = SheetFinding{};
    const Kez::tagIMAGEINFO& d = page.info();
    ::CImg::tagIMGSET set{static_cast<unsigned char*>(d.lpImage), d.lWidth, d.lHeight, d.lSync,
                          d.lXResolution, d.lYResolution, d.lBps * d.lSpp, 0};
    CDetectSize detector;
    CDetectSize::tagOPTION option{};
    option.cbSize = sizeof option;
    option.sensorPos[0] = option.sensorPos[1] = {-1, -1};
    option.iEdgeTh0 = option.iEdgeTh1 = -1;
    option.lCornerMargin = option.lDistance = -1;
    option.dwFlags = CDetectSize::OPTION_PROCESS_UNIFORM;
    CDetectSize::tagDETECTSIZEINFO result{};
    result.cbSize = sizeof result;
    if (detector.result(set, result, option) != 0) return false;
    found.measured = true;
    found.slant = result.slant;
    found.corners = namedCorners(result, d.lXResolution, d.lYResolution);
    const tagNAMEDCORNERS& c = found.corners;
    found.rolledBack = result.slant.x == 1 && result.slant.y == 0 && c.leftTop.x == result.lLeft &&
                       c.leftTop.y == result.lTop && c.rightBottom.x == result.lRight && c.rightBottom.y == result.lBottom;
    found.skewDeg = std::atan2(static_cast<double>(c.rightTop.y - c.leftTop.y), static_cast<double>(c.rightTop.x - c.leftTop.x)) /
                    kDegree;

    Outline outline;
    const Kez::tagPOINT ring[4] = {c.leftTop, c.rightTop, c.rightBottom, c.leftBottom};  // clockwise on screen
    for (int i = 0; i < 4; ++i) {
        outline.x[i] = static_cast<double>(ring[i].x);
        outline.y[i] = static_cast<double>(ring[i].y);
    }
    const SheetEdgeFigures edge = measureSheetEdge(grayOf(d), outline, static_cast<double>(d.lXResolution) / 25.4);
    found.ringSeen = edge.ringSeen;
    found.paperLevel = edge.paperLevel;
    found.ringLevel = edge.ringLevel;
    found.sheetEdge = !found.rolledBack && edge.sheetEdge();
    return true;
}

InkFigures measureInk(const CImg& page) {
    const GrayRows g = grayOf(page.info());
    const std::int64_t step = 3, reach = std::max<std::int64_t>(1, page.info().lXResolution * 10 / 254);
    LevelHistogram h;
    for (std::int64_t y = 0; y < g.height; y += step)
        for (std::int64_t x = 0; x < g.width; x += step) h.add(g.px[y * g.sync + x * g.step]);
    InkFigures f;
    if (h.count == 0) return f;
    f.paper = h.median();
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v)
        if ((seen += h.bins[static_cast<std::size_t>(v)]) * 20 >= h.count) {
            f.dark = v;
            break;
        }
    f.slice = (f.paper + f.dark + 1) / 2;
    std::uint64_t ink = 0, solid = 0;
    for (std::int64_t y = 0; y < g.height; y += step) {
        const std::uint8_t* row = g.px + y * g.sync;
        for (std::int64_t x = 0; x < g.width; x += step) {
            if (row[x * g.step] >= f.slice) continue;
            ++ink;
            solid += x + reach < g.width && y + reach < g.height && row[(x + reach) * g.step] < f.slice &&
                     row[reach * g.sync + x * g.step] < f.slice;
        }
    }
    f.inkShare = static_cast<double>(ink) / static_cast<double>(h.count);
    f.solidShare = ink == 0 ? 0 : static_cast<double>(solid) / static_cast<double>(ink);
    return f;
}

bool workingCopy(const CImg& page, CImg& copy) {
    const Kez::tagIMAGEINFO& d = page.info();
    if (d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.lXResolution <= 0 || d.lYResolution <= 0) return false;
    // Colour by luminance, as the rotation entries make their gray.
    tagKEZIMAGEINFO gray{};
    gray.ulSize = Kez::kImageInfoSize;
    std::unique_ptr<unsigned char[]> held;  // the gray of a colour page
    const Kez::tagIMAGEINFO* src = &d;
    if (d.lSpp == 3) {
        const int r = ROTATEIMAGE_COMMON_FUNCTION::ToGrayImage(&gray, Kez::asKezImageInfo(info(const_cast<CImg&>(page))));
        held.reset(static_cast<unsigned char*>(gray.lpImage));
        if (r != 0) return false;
        src = Kez::asImageInfo(&gray);
    }
    // Each copy pixel the truncated mean of the page pixels it covers,
    // repeated where the copy is the finer: the resolution stage's area
    // engine, whatever the ratio (the stage's cubic enlargement would
    // invent grays between the pixels).
    const auto scaled = [](std::int64_t n, std::int64_t dpi) {
        return std::max<std::int64_t>(
            1, std::llround(static_cast<double>(n) * static_cast<double>(kTextSlantResolution) / static_cast<double>(dpi)));
    };
    const std::int64_t w = scaled(d.lWidth, d.lXResolution), h = scaled(d.lHeight, d.lYResolution);
    Kez::Morvi::CAreaResolution area;
    area.setMode(Kez::Morvi::CAreaResolution::MODE_GRAY);
    if (!area.setXRatio(w, d.lWidth) || !area.setYRatio(h, d.lHeight)) return false;
    area.StartConvert();
    if (!copy.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, kTextSlantResolution, kTextSlantResolution)) return false;
    return area.convertBand(static_cast<const std::uint8_t*>(src->lpImage), src->lSync, d.lHeight,
                            static_cast<std::uint8_t*>(copy.info().lpImage), h) == h;
}

bool measureTextSkew(const CImg& page, int slice, double& skewDeg) {
    CImg copy;
    if (!workingCopy(page, copy)) return false;
    Kez::tagIMAGEINFO* d = info(copy);
    tagROTATEINFO rot{};
    rot.ulSize = kRotateInfoSize;
    rot.ptTopLeft = {0, 0};
    rot.ptTopRight = {d->lWidth, 0};
    rot.ptBottomLeft = {0, d->lHeight};
    rot.ptBottomRight = {d->lWidth, d->lHeight};
    rot.nBitCount = static_cast<std::int32_t>(d->lBps * d->lSpp);
    rot.nSrcWidth = static_cast<std::int32_t>(d->lWidth);
    rot.bInterpolate = 1;
    rot.bLastBand = 1;
    rot.dwFlags = ROTATE_FLAG_DETECTTEXT;
    tagBINFUNCINFO bin{};
    bin.cbSize = kBinFuncInfoSize;
    bin.dwType = BFUNC_THRESHOLD;
    bin.lSlice1 = bin.lSlice2 = std::clamp(slice, 1, 254);
    tagDETECTTEXTSLANTINFO slant{};
    slant.cbsize = kDetectTextSlantInfoSize;
    slant.pBinFuncInfo = &bin;
    slant.lHalveAbove = 0;  // the copy is at its working resolution already
    rot.pDetectTextSlantInfo = &slant;
    // A null destination: the slant is measured, nothing is drawn.
    const int r = RotateImagePageAndDetectTextSlant(Kez::asKezImageInfo(d), nullptr, &rot);
    ReleaseBinalizeHandle(&bin);
    if (r != 0) return false;
    skewDeg = slant.dAngle / kDegree;
    return true;
}

bool projectionSkew(const CImg& page, int slice, double& skewDeg) {
    CImg copy;
    return workingCopy(page, copy) && projectionOf(copy, slice, skewDeg);
}

bool projectionOf(const CImg& copy, int slice, double& skewDeg) {
    const Kez::tagIMAGEINFO& d = copy.info();
    const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
    // The ink's rows, column by column, over the central 60 % of the copy.
    const std::int64_t x0 = d.lWidth / 5, x1 = d.lWidth - x0, y0 = d.lHeight / 5, y1 = d.lHeight - y0;
    if (x1 <= x0 || y1 <= y0) return false;
    std::vector<std::int64_t> start(static_cast<std::size_t>(x1 - x0 + 1), 0);
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) start[static_cast<std::size_t>(x - x0 + 1)] += px[y * d.lSync + x] < slice;
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    if (start.back() == 0) return false;
    std::vector<std::int32_t> rows(static_cast<std::size_t>(start.back()));
    {
        std::vector<std::int64_t> next(start.begin(), start.end() - 1);
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                if (px[y * d.lSync + x] < slice) rows[static_cast<std::size_t>(next[static_cast<std::size_t>(x - x0)]++)] = static_cast<std::int32_t>(y);
    }
    // A pixel at column x and row y lies on the line y - (x - w/2) t,
    // rounded once a column; the slope whose line sums are most uneven
    // (the largest sum of squares) runs along the text lines.
    std::vector<double> bins(static_cast<std::size_t>(2 * d.lHeight + 2 * d.lWidth + 4));
    const auto score = [&](double deg) {
        std::fill(bins.begin(), bins.end(), 0.0);
        const double t = std::tan(deg * kDegree);
        const double offset = static_cast<double>(d.lWidth) - static_cast<double>(d.lHeight / 2);
        for (std::int64_t x = x0; x < x1; ++x) {
            double* const line = bins.data() + std::lround(offset - static_cast<double>(x - d.lWidth / 2) * t) + d.lHeight;
            for (std::int64_t i = start[static_cast<std::size_t>(x - x0)]; i < start[static_cast<std::size_t>(x - x0 + 1)]; ++i)
                line[rows[static_cast<std::size_t>(i)]] += 1;
        }
        double sum = 0;
        for (const double b : bins) sum += b * b;
        return sum;
    };
    const auto best = [&](double from, double to, double step) {
        double arg = from, top = -1;
        for (double a = from; a <= to + step / 2; a += step)
            if (const double v = score(a); v > top) top = v, arg = a;
        return arg;
    };
    const double coarse = best(-kProjectionReachDeg, kProjectionReachDeg, 0.1);
    skewDeg = best(coarse - 0.1, coarse + 0.1, 0.01);
    return true;
}

Kez::tagRGBQUAD paperColour(const CImg& page) {
    const Kez::tagIMAGEINFO& d = page.info();
    const auto* px = static_cast<const std::uint8_t*>(d.lpImage);
    const std::int64_t spp = d.lSpp, fx = std::max<std::int64_t>(1, d.lWidth / 50), fy = std::max<std::int64_t>(1, d.lHeight / 50);
    LevelHistogram h[3];
    auto add = [&](std::int64_t x, std::int64_t y) {
        for (std::int64_t s = 0; s < spp; ++s) h[s].add(px[y * d.lSync + x * spp + s]);
    };
    for (std::int64_t y = 0; y < d.lHeight; y += 2) {
        if (y < fy || y >= d.lHeight - fy) {
            for (std::int64_t x = 0; x < d.lWidth; x += 2) add(x, y);
        } else {
            for (std::int64_t x = 0; x < fx; x += 2) add(x, y), add(d.lWidth - 1 - x, y);
        }
    }
    const int g = std::max(0, h[0].median());
    const auto byte = [](int v) { return static_cast<std::uint8_t>(std::max(0, v)); };
    if (spp == 1) return {byte(g), byte(g), byte(g), byte(g)};
    // Sample 0 is red.
    return {byte(h[2].median()), byte(h[1].median()), byte(g), byte(h[1].median())};
}

bool turnWholePage(CImg& page, double turnDeg, Kez::tagRGBQUAD fill) {
    Kez::tagIMAGEINFO* d = info(page);
    // The cut-out runs along the page's content: turned by the skew, the
    // opposite of the turn the page gets.
    const double skew = -turnDeg * kDegree, c = std::abs(std::cos(skew)), s = std::abs(std::sin(skew));
    const std::int64_t w = static_cast<std::int64_t>(std::ceil(static_cast<double>(d->lWidth) * c + static_cast<double>(d->lHeight) * s - 1e-9));
    const std::int64_t h = static_cast<std::int64_t>(std::ceil(static_cast<double>(d->lWidth) * s + static_cast<double>(d->lHeight) * c - 1e-9));
    const std::int64_t left = (d->lWidth - w) / 2, top = (d->lHeight - h) / 2;

    tagROTATEINFO rot{};
    rot.ulSize = kRotateInfoSize;
    rot.ptTopLeft = {left, top};
    rot.ptTopRight = {left + w, top};
    rot.ptBottomLeft = {left, top + h};
    rot.ptBottomRight = {left + w, top + h};
    rot.nBitCount = static_cast<std::int32_t>(d->lBps * d->lSpp);
    rot.nSrcWidth = static_cast<std::int32_t>(d->lWidth);
    rot.nDstWidth = static_cast<std::int32_t>(w);
    rot.nDstHeight = static_cast<std::int32_t>(h);
    rot.bInterpolate = 1;
    rot.bLastBand = 1;
    rot.lBackground = 2;  // paint with dwBackgroundColor
    rot.dwBackgroundColor = d->lSpp == 3 ? fill.red | (fill.green << 8) | (fill.blue << 16) : fill.gray;
    // Turn the corners about their centre by the angle held in the record.
    rot.dwFlags = ROTATE_FLAG_TEXTANGLE;
    tagDETECTTEXTSLANTINFO slant{};
    slant.cbsize = kDetectTextSlantInfoSize;
    slant.dAngle = skew;
    rot.pDetectTextSlantInfo = &slant;

    CImg out;
    if (!out.createImg(w, h, d->lBps, d->lSpp, d->ulRGBOrder, d->lXResolution, d->lYResolution)) return false;
    if (RotateImagePageAndDetectTextSlant(Kez::asKezImageInfo(d), Kez::asKezImageInfo(info(out)), &rot) != 0) return false;
    page.attachImg(out);
    return true;
}

bool deskewPage(CImg& page, DeskewRoad mode, DeskewOutcome& outcome, std::string& why, bool force) {
    outcome = DeskewOutcome{};
    const Kez::tagIMAGEINFO& d = page.info();
    if (d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.ulRGBOrder != Kez::PIXEL_ORDER) {
        why = "the deskew takes 8-bit gray and pixel-order colour pages";
        return false;
    }
    if (mode == DeskewRoad::None) {
        outcome.note = "left as it is (--mode none)";
        return true;
    }
    if (mode != DeskewRoad::Text && !findSheet(page, outcome.sheet)) {
        why = "the size detector cannot measure the page";
        return false;
    }
    outcome.road = mode == DeskewRoad::Auto ? (outcome.sheet.sheetEdge ? DeskewRoad::Sheet : DeskewRoad::Text) : mode;

    if (outcome.road == DeskewRoad::Sheet && !outcome.sheet.sheetEdge && !force) {
        outcome.noSheetEdge = true;
        outcome.note = "no sheet edge found: left as it is";
        return true;
    }
    if (outcome.road == DeskewRoad::Sheet) {
        outcome.noSheetEdge = !outcome.sheet.sheetEdge;
        const tagNAMEDCORNERS& c = outcome.sheet.corners;
        Kez::Morvi::tagSKEWCORRECTIONINFO rec{};
        rec.ptTopLeft = c.leftTop;
        rec.ptTopRight = c.rightTop;
        rec.ptBottomLeft = c.leftBottom;
        rec.ptBottomRight = c.rightBottom;
        rec.bUseDetectedSize = 1;
        rec.rgbFill = {255, 255, 255, 255};
        Kez::Morvi::CSkewCorrection stage;
        Kez::Morvi::tagRTN r = stage.setInfo(page, &rec);
        if (r == Kez::Morvi::RTN_OK) r = stage.IP(page);
        if (r != Kez::Morvi::RTN_OK) {
            why = std::string("the deskew along the corners failed (") + Kez::Morvi::rtnName(r) + ")";
            return false;
        }
        outcome.turned = true;
        outcome.turnDeg = -outcome.sheet.skewDeg;
        return true;
    }

    // The text of a sheet on a backing is measured on the sheet alone: the
    // backing's dark would pass for ink, and its edges for lines.
    CImg sheetOnly;
    if (mode == DeskewRoad::Text) {
        SheetFinding found;
        if (findSheet(page, found) && found.sheetEdge && insideSheet(page, found, sheetOnly)) {
            outcome.sheet = found;
            outcome.measuredOnSheet = true;
        }
    }
    const CImg& measured = outcome.measuredOnSheet ? sheetOnly : page;
    outcome.ink = measureInk(measured);
    if (!outcome.ink.textLike()) {
        outcome.note = outcome.ink.blank() ? "no print to measure: left as it is"
                                           : "no text lines to measure (a picture?): left as it is";
        return true;
    }
    if (!measureTextSkew(measured, outcome.ink.slice, outcome.textSkewDeg)) {
        why = "the text-slant measurement failed";
        return false;
    }
    if (outcome.textSkewDeg == 0) {
        // The measurement finds no slope: lines straight, or slanted beyond
        // the about 3 degrees it searches.
        outcome.note = "no slant found in the text lines (straight, or beyond about 3 degrees): left as it is";
        return true;
    }
    // A second measurement of another kind, the projection's, checks the
    // first before and after the turn: the page is changed only when both
    // agree on its slant, it lies within the road's reach, and the turned
    // page comes out straighter.
    const auto leave = [&](std::string note) {
        outcome.turnDeg = 0;
        outcome.note = std::move(note);
        return true;
    };
    outcome.projectionMeasured = projectionSkew(measured, outcome.ink.slice, outcome.projectionDeg);
    if (!outcome.projectionMeasured)
        return leave("a second measurement finds no text lines: left as it came");
    if (std::abs(outcome.projectionDeg) > kTextReachDeg)
        return leave("slanted about " + formatDeg(outcome.projectionDeg) +
                     " degrees, beyond the about 3 degrees the text road measures: left as it came");
    if (std::abs(outcome.projectionDeg - outcome.textSkewDeg) > kDisagreementDeg)
        return leave("two measurements of its slant disagree (" + formatDeg(outcome.textSkewDeg) + " and " +
                     formatDeg(outcome.projectionDeg) + " degrees): left as it came");
    CImg turned(page);
    if (turned.isNull() || !turnWholePage(turned, -outcome.textSkewDeg, paperColour(page))) {
        why = "the turn failed (out of memory?)";
        return false;
    }
    // The sheet alone turned likewise, for the measurements after the turn.
    CImg turnedSheet;
    if (outcome.measuredOnSheet) {
        turnedSheet.attachImg(sheetOnly);
        if (!turnWholePage(turnedSheet, -outcome.textSkewDeg, paperColour(turnedSheet))) {
            why = "the turn failed (out of memory?)";
            return false;
        }
    }
    const CImg& measuredTurned = outcome.measuredOnSheet ? turnedSheet : turned;
    double after = 0;
    if (!projectionSkew(measuredTurned, outcome.ink.slice, after) || std::abs(after) >= std::abs(outcome.projectionDeg))
        return leave("a second measurement finds the turn of " + formatDeg(-outcome.textSkewDeg) +
                     " degrees makes it no straighter: left as it came");
    // What is left: the second measurement's on the turned page, on the
    // working copy and (a gray page) at the page's own resolution,
    // whichever finds more. A page whose parts lie at different angles
    // reads straighter on the coarse copy than it is.
    double fine = after;
    const bool atOwn = measuredTurned.info().lSpp == 1 && projectionOf(measuredTurned, outcome.ink.slice, fine);
    outcome.residualMeasured = true;
    outcome.residualDeg = atOwn && std::abs(fine) > std::abs(after) ? fine : after;
    page.attachImg(turned);
    outcome.turnDeg = -outcome.textSkewDeg;
    outcome.turned = true;
    return true;
}

}  // namespace KezTools
