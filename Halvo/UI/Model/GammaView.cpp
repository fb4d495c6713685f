/*
 * Edits and draws a tone curve for each channel, kept as byte tables with one entry per input
 * level. Input method 0 holds the table setGamma computes, method 1 the one drawn freehand or
 * copied in. Mouse events pass through handleSample: in freehand mode it writes the table itself,
 * in gamma mode it only posts a gamma value and leaves the table to setGamma. Both modes post the
 * same notification, but only gamma mode attaches a value.
 */
#include "Halvo/UI/Model/GammaView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

const Color kLightGray{2.0 / 3, 2.0 / 3, 2.0 / 3, 1, {}};
const Color kDarkGray{1.0 / 3, 1.0 / 3, 1.0 / 3, 1, {}};

// Built once and returned by reference; it stands in for the curve when the view is disabled or a
// channel or method is out of range.
const QZGammaView::Table& IdentityTable() {
    static const QZGammaView::Table identity = [] {
        QZGammaView::Table t{};
        for (int i = 0; i < QZGammaView::kEntries; ++i) t[i] = static_cast<std::uint8_t>(i);
        return t;
    }();
    return identity;
}

std::vector<PathElement> Line(double x1, double y1, double x2, double y2) {
    using Op = PathElement::Op;
    return {{Op::Move, float(x1), float(y1)}, {Op::Line, float(x2), float(y2)}};
}

}  // namespace

QZGammaView::QZGammaView() : View(std::string(kClassPrefix) + "QZGammaView") {
    setFlipped(true);
    for (auto& channel : mGammaTable) channel.fill(IdentityTable());
    mGamma.fill(1.0f);
}

void QZGammaView::setActiveChannel(int channel) {
    mActiveChannel = channel;
    setNeedsDisplay();
}

// Each entry is (i / 255) to the power 1 / gamma, scaled back to 255 and truncated. With gamma 2,
// entry 64 becomes 127, so a gamma above 1 brightens the middle tones. Only the method 0 table
// changes; a freehand curve stays as it is.
void QZGammaView::setGamma(float gamma, int channel) {
    if (!validChannel(channel)) return;
    mGamma[channel] = gamma;
    Table& table = mGammaTable[channel][0];
    const float exponent = 1.0f / gamma;
    for (int i = 0; i < kEntries; ++i) {
        const float v = std::pow(static_cast<float>(i) / 255.0f, exponent) * 255.0f;
        // A gamma that is no positive number gives no curve; its entries
        // stay bytes (NaN: 0) instead of an undefined conversion.
        table[i] = static_cast<std::uint8_t>(v >= 0.0f ? std::min(v, 255.0f) : 0.0f);
    }
    if (channel == mActiveChannel) setNeedsDisplay();
}

float QZGammaView::gammaWithChannel(int channel) const { return validChannel(channel) ? mGamma[channel] : 1.0f; }

// The source must hold kEntries bytes, which are copied; a null pointer or an index out of range
// leaves the tables unchanged.
void QZGammaView::setGammaTable(const std::uint8_t* table, int channel, int inputMethod) {
    if (!table || !validChannel(channel) || !validMethod(inputMethod)) return;
    std::memcpy(mGammaTable[channel][inputMethod].data(), table, kEntries);
}

void QZGammaView::gammaTable(std::uint8_t* table, int channel, int inputMethod) const {
    if (!table) return;
    std::memcpy(table, this->table(channel, inputMethod).data(), kEntries);
}

const QZGammaView::Table& QZGammaView::table(int channel, int inputMethod) const {
    if (!validChannel(channel) || !validMethod(inputMethod)) return IdentityTable();
    return mGammaTable[channel][inputMethod];
}

void QZGammaView::drawRect(DrawingContext& context) const {
    context.setAntialiasing(false);
    const Rect b = bounds();
    context.fillRect(b, Color::white());
    // Half a point in, a one-point stroke fills exactly the outermost row and column of the
    // bounds.
    context.strokeRect(b.insetBy(0.5, 0.5), Color::black(), {});
    const Rect r = curveRect();
    // Grid lines sit on whole coordinates at each tenth. For a curve area starting at 1 and 256
    // high, the first is at trunc(26.6) + 1 = 27. The curve is drawn last so that it covers the
    // grid.
    for (int k = 1; k <= 9; ++k) {
        const double y = std::trunc(r.y + k * r.height / 10) + 1;
        context.strokePath(Line(r.x, y, r.x + r.width, y), kLightGray, {});
    }
    for (int k = 1; k <= 9; ++k) {
        const double x = std::trunc(r.x + k * r.width / 10);
        context.strokePath(Line(x, r.y, x, r.y + r.height), kLightGray, {});
    }
    drawCurve(context);
}

void QZGammaView::drawCurve(DrawingContext& context) const {
    const Rect r = curveRect();
    const double cw = r.width / 256, ch = r.height / 256;
    const Table& t = mIsEnabled ? table(mActiveChannel, mInputMethod) : IdentityTable();
    for (int i = 0; i < kEntries; ++i) {
        // The view counts y down, so a larger entry is subtracted to lie higher: in an area 256
        // high, entry value 0 lands 256 below the top and value 255 lands 1 below it.
        context.fillRect({r.x + i * cw, r.y + r.height - t[i] * ch, cw, ch}, kDarkGray);
    }
}

// Solves out = in ^ (1 / g) for g, which gives log(in) / log(out). Input 64 and output 128 yield
// about 2.0.
float QZGammaView::GammaThroughPoint(int ix, int iy, float fallback) {
    float g = 1.0f / (std::log(static_cast<float>(iy) / 255.0f) / std::log(static_cast<float>(ix) / 255.0f));
    // Must come before the clamp: an output of 255 makes the quotient minus zero and g minus
    // infinity, which the clamp alone would turn into kMinGamma instead of kMaxGamma.
    if (std::isinf(g)) g = kMaxGamma;
    // 0 / 0 at the corners: no curve passes there, keep what the channel has.
    if (std::isnan(g)) g = std::isnan(fallback) ? 1.0f : fallback;
    return std::clamp(g, kMinGamma, kMaxGamma);
}

bool QZGammaView::mouseDown(Point p) {
    if (!mIsEnabled) return false;
    mTracking = true;
    // The point (-1, -1) marks that no sample precedes this one, so the press serves as its own
    // predecessor.
    mPrevious = {-1, -1};
    handleSample(p);
    return true;
}

void QZGammaView::mouseDragged(Point p) {
    if (mTracking) handleSample(p);
}

void QZGammaView::mouseUp(Point) { mTracking = false; }

void QZGammaView::handleSample(Point p) {
    const Rect r = curveRect();
    const double w = r.width, h = r.height;
    if (!(w >= 1 && h >= 1)) return;
    // Positions relative to the bounds' origin, so the indices below stay
    // within the tables wherever the bounds lie.
    const Rect b = bounds();
    Point s{std::clamp(p.x, r.x, r.x + w), p.y};
    if (s.y <= r.y) s.y = r.y - 1;
    else if (s.y >= r.y + h) s.y = r.y + h - 1;
    // Has to be compared before mPrevious is overwritten; a repeated position posts no
    // notification.
    const bool repeats = s == mPrevious;
    const Point previous = mPrevious.x == -1 && mPrevious.y == -1 ? s : mPrevious;
    mPrevious = s;

    if (mInputMethod == 1) {
        // The segment is filled from left to right whichever way the mouse moved, so its ends are
        // ordered by x first.
        const bool previousIsLeft = previous.x <= s.x;
        const Point a = previousIsLeft ? previous : s;
        const Point c = previousIsLeft ? s : previous;
        const int start = static_cast<int>((a.x - b.x - 1) * 256 / w);
        // May reach 256, one past the table, at the right edge of an area that starts one point
        // inside the bounds; the loop below stops before it.
        const int end = static_cast<int>((c.x - b.x - 1) * 256 / w);
        const int base = std::min(static_cast<int>(256 * (h - (a.y - b.y)) / h), 255);
        const int rise = static_cast<int>((a.y - c.y) * 256 / h);
        if (validChannel(mActiveChannel)) {
            Table& t = mGammaTable[mActiveChannel][1];
            const int span = end - start;
            // Entry `end` itself is written by the next segment.
            for (int k = 0; k < span; ++k) {
                // Integer interpolation between the two samples: start 10, end 14, base 100 and
                // rise 50 write 100, 110, 120 and 130 to entries 10 to 13. A press alone has span
                // 0 and writes nothing.
                t[start + k] = static_cast<std::uint8_t>(std::clamp(base + k * rise / (span + 1), 0, 255));
            }
        }
        if (!repeats) {
            NotificationCenter::defaultCenter().post(kGammaViewCurveEdit);
            setNeedsDisplay();
        }
        return;
    }
    if (mInputMethod != 0 || repeats) return;
    // In an area 256 by 256, a point 65 right of and 128 below the bounds' origin gives input 64
    // and output 128.
    const int ix = std::clamp(static_cast<int>((previous.x - b.x - 1) * 256 / w), 0, 255);
    const int iy = std::clamp(static_cast<int>((h - (previous.y - b.y)) * 256 / h), 0, 255);
    NotificationCenter::defaultCenter().post(kGammaViewCurveEdit, Value(GammaThroughPoint(ix, iy, gammaWithChannel(mActiveChannel))));
    setNeedsDisplay();
}

// Draws a ramp at the context's origin, sized by the argument and not by the view's bounds; a
// linear ramp ignores the table.
void QZGammaView::createGammaCurveBarWithSize(Size size, bool isLinear, DrawingContext& context) const {
    context.setAntialiasing(true);
    const Table& t = table(mActiveChannel, mInputMethod);
    const int channel = validChannel(mActiveChannel) ? mActiveChannel % 4 : 0;
    for (int i = 0; i < kEntries; ++i) {
        const double v = (isLinear ? i : t[i]) / 255.0;
        // Channel 0 sets all three components and gives grey; 1, 2 and 3 give red, green and blue
        // alone.
        const Color color{channel == 0 || channel == 1 ? v : 0, channel == 0 || channel == 2 ? v : 0,
                          channel == 0 || channel == 3 ? v : 0, 1, {}};
        // Spreads the 256 strips inside the one-point border: a width of 258 puts them exactly one
        // point apart, a width of 130 half a point.
        const double x = i * (size.width - 2) / 256 + 1;
        context.strokePath(Line(x, 1, x, size.height - 1), color, {});
    }
    context.setAntialiasing(false);
    context.strokeRect(Rect{0, 0, size.width, size.height}.insetBy(0.5, 0.5), Color::black(), {});
}

}  // namespace HalvoUI
