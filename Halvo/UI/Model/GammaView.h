// The gamma curve view: the curve editor of the gamma palette.
//
// For each of eight tone channels (0 front gray, 1-3 front red, green,
// blue, 4 back gray, 5-7 back red, green, blue) the view keeps a gamma and
// two 256-entry tables: input method 0 is made from the gamma, input
// method 1 is drawn free-hand. It draws the active channel's table of the
// active method over a grid, lets the user edit it with the mouse, and
// draws the colour bars that show a curve as a ramp. The controller owns
// every decision about capabilities: the view only holds tables, draws
// them and reports an edit through "GAMMAVIEW_CURVEEDIT" on the default
// centre (object: the picked gamma as a float in method 0, nil in method 1).
//
// Geometry: the view is flipped; r = (x0, y0, w, h) is the bounds inset by
// one point. The mouse arrives as calls in the view's coordinates:
// mouseDown, then mouseDragged for every drag, then mouseUp, which is not
// handled itself (it only ends the tracking).
//
// Where the picked point has no gamma (both indices 0 or both 255, 0 / 0)
// the channel's current gamma is posted, so no NaN reaches the controller.
// A view too small to hold a curve (w or h below one point) edits nothing.
#pragma once

#include <array>
#include <cstdint>

#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

inline constexpr const char* kGammaViewCurveEdit = "GAMMAVIEW_CURVEEDIT";

class QZGammaView : public View {
public:
    static constexpr int kChannels = 8;
    static constexpr int kInputMethods = 2;
    static constexpr int kEntries = 256;
    static constexpr float kMinGamma = 0.2f;
    static constexpr float kMaxGamma = 5.0f;
    using Table = std::array<std::uint8_t, kEntries>;

    QZGammaView();

    bool isEnabled() const { return mIsEnabled; }
    void setEnabled(bool on) { mIsEnabled = on; }
    int inputMethod() const { return mInputMethod; }
    void setInputMethod(int method) { mInputMethod = method; }
    int activeChannel() const { return mActiveChannel; }
    void setActiveChannel(int channel);

    // Stores the gamma and remakes the channel's method-0 table:
    // entry i = powf(i / 255, 1 / g) x 255 in single precision, truncated.
    void setGamma(float gamma, int channel);
    float gammaWithChannel(int channel) const;
    void setGammaTable(const std::uint8_t* table, int channel, int inputMethod);
    void gammaTable(std::uint8_t* table, int channel, int inputMethod) const;
    const Table& table(int channel, int inputMethod) const;

    void drawRect(DrawingContext& context) const;
    void drawCurve(DrawingContext& context) const;

    // Answers whether the view tracks the drag (a disabled view leaves the
    // event to its superclass).
    bool mouseDown(Point p);
    void mouseDragged(Point p);
    void mouseUp(Point p);
    bool isTracking() const { return mTracking; }

    // The curve bar of `size` (the toolkit makes its image by drawing into
    // a context of that size): a line per entry coloured by the active
    // channel, at the entry's level (or the entry itself when `isLinear`),
    // in a 1-point black frame.
    void createGammaCurveBarWithSize(Size size, bool isLinear, DrawingContext& context) const;

    // The gamma picked at table point (ix, iy), limited to [0.2, 5.0];
    // `fallback` where the point has none.
    static float GammaThroughPoint(int ix, int iy, float fallback);

private:
    Rect curveRect() const { return bounds().insetBy(1, 1); }
    void handleSample(Point p);
    static bool validChannel(int channel) { return channel >= 0 && channel < kChannels; }
    static bool validMethod(int method) { return method >= 0 && method < kInputMethods; }

    std::array<std::array<Table, kInputMethods>, kChannels> mGammaTable{};
    std::array<float, kChannels> mGamma{};
    int mInputMethod = 0;
    int mActiveChannel = 0;
    bool mIsEnabled = true;

    bool mTracking = false;
    Point mPrevious{-1, -1};
};

}  // namespace HalvoUI
