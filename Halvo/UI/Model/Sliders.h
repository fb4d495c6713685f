// The settings window's slider: a fixed 28-point knob, arrow keys that move
// by exactly one step, and values mirrored for right-to-left layouts.
//
// Knob: with W the control's width, v the stored value and min..max the
// range, x = roundf(((v - min) * (W - 28)) / (max - min)), the knob being
// (x, 0, 28, 28). An empty range (max = min) puts the knob at x = 0.
//
// Mirroring: in a right-to-left layout every value passes through
// v' = c + (c - v), c = min + (max - min) / 2: setters store v', getters
// answer v' of the stored value. The stored value always lies in the range
// (a value outside it is clamped, NaN changes nothing), so the int forms,
// which round v' half away from zero, never see a value they cannot hold.
// The toolkit shows the stored value left to right; only the values the
// window's code reads and writes are mirrored.
#pragma once

#include <string>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

inline constexpr double kSliderKnobSize = 28.0;

class FSliderCell : public SliderCell {
public:
    FSliderCell();

    // The control's height becomes 28 points (origin and width kept).
    void awakeFromNib();
    Size cellSizeForBounds(Rect bounds) const;
    Rect knobRect() const override;
};

class FSlider : public Slider {
public:
    explicit FSlider(std::shared_ptr<SliderCell> cell = std::make_shared<FSliderCell>());

    // Takes the application's layout direction; in a left-to-right layout
    // the value is set again unchanged.
    void awakeFromNib();
    bool isLTR() const { return m_isLTR; }

    float floatValue() const { return static_cast<float>(doubleValue()); }
    void setFloatValue(float value) { setDoubleValue(value); }
    double doubleValue() const override;
    void setDoubleValue(double value) override;
    // intValue, stringValue ("%2f") and their setters go through the two
    // above.
    long integerValue() const;
    void setIntegerValue(long value) { setDoubleValue(static_cast<double>(value)); }

    // A plain arrow key is handled as an option-arrow, which moves the
    // slider by its alternate increment (1.0 once the description's
    // visitor has run); with caps lock, shift or option held the key keeps
    // the toolkit's own step.
    void keyDown(Arrow arrow, unsigned modifierFlags) override;

private:
    double mirrored(double value) const;

    bool m_isLTR = true;
};

}  // namespace HalvoUI
