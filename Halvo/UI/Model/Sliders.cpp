/*
 * Computes the slider's knob geometry and translates between the stored value and the one callers
 * see. awakeFromNib settles the layout direction, and from then on reads and writes share one
 * mirroring step. The knob is drawn from the cell's stored value, which that step never touches.
 */
#include "Halvo/UI/Model/Sliders.h"

#include <cmath>

#include "Halvo/UI/Model/QZUIUtility.h"

namespace HalvoUI {

FSliderCell::FSliderCell() : SliderCell(std::string(kClassPrefix) + "FSliderCell") {}

void FSliderCell::awakeFromNib() {
    if (std::shared_ptr<View> view = controlView()) {
        Rect frame = view->frame();
        frame.height = kSliderKnobSize;
        view->setFrame(frame);
    }
}

Size FSliderCell::cellSizeForBounds(Rect bounds) const {
    return {std::max(bounds.width, kSliderKnobSize), std::max(bounds.height, kSliderKnobSize)};
}

Rect FSliderCell::knobRect() const {
    std::shared_ptr<View> view = controlView();
    const double width = view ? view->frame().width : 0;
    const double span = maxValue() - minValue();
    float x = 0;
    // With width 128, range 0..10 and value 5 this gives 5 * 100 / 10 = 50.
    if (span > 0) x = std::roundf(static_cast<float>(((doubleValue() - minValue()) * (width - kSliderKnobSize)) / span));
    return {x, 0, kSliderKnobSize, kSliderKnobSize};
}

FSlider::FSlider(std::shared_ptr<SliderCell> cell) : Slider(std::string(kClassPrefix) + "FSlider", std::move(cell)) {}

void FSlider::awakeFromNib() {
    m_isLTR = QZUIUtility::isLTR_LayoutDirection();
    if (m_isLTR) setDoubleValue(doubleValue());
}

// Reflecting twice gives the value back, so getter and setter can share this: in 0..10, 3 becomes
// 5 + (5 - 3) = 7, and 7 becomes 3.
double FSlider::mirrored(double value) const {
    if (m_isLTR) return value;
    const double min = minValue();
    const double c = min + (maxValue() - min) / 2;
    return c + (c - value);
}

double FSlider::doubleValue() const { return mirrored(Slider::doubleValue()); }

void FSlider::setDoubleValue(double value) { Slider::setDoubleValue(mirrored(value)); }

long FSlider::integerValue() const { return std::lround(doubleValue()); }

void FSlider::keyDown(Arrow arrow, unsigned modifierFlags) {
    constexpr unsigned kOwnStepModifiers = kCapsLockKeyMask | kShiftKeyMask | kOptionKeyMask;
    // Slider::keyDown still falls back to its own step when the alternate increment is not
    // positive.
    if ((modifierFlags & kOwnStepModifiers) == 0) modifierFlags |= kOptionKeyMask;
    Slider::keyDown(arrow, modifierFlags);
}

}  // namespace HalvoUI
