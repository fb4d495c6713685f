// Roll-over: a button lights up while the mouse is over it.
//
// Every control takes part in the roll-over protocol: it accepts the role
// when it is enabled and its cell says its roll-over is enabled (a cell
// that does not know the question refuses); becoming or resigning sets the
// cell's roll-over flag and asks for a redisplay.
//
// FRollOverInitiator tracks one window with a repeating timer that fires
// at once and then every 0.1 s in the default and modal-panel run-loop
// modes, so tracking goes on under a modal panel. Each step hit-tests the
// window's content view at the mouse: over an accepting control of the
// visible key window, that control becomes the current one (the previous
// one resigns); anywhere else the current one resigns. The current control
// is held weakly: a control that went away is simply forgotten.
//
// FRollOverButtonCell keeps six images (0 normal, 1 mouse over, 2 keyboard
// focus, 3 focus and mouse over, 4 disabled, 5 pressed; an empty name is a
// missing entry) and works out how a frame is to be drawn: which image,
// the translucent plate behind it and where the title goes. The plate's
// paths come from the rounded-rectangle path with r = -2.0.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Window.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

bool AcceptsRollOverControl(const Control& control);
void BecomeRollOverControl(Control& control);
void ResignRollOverControl(Control& control);

class FRollOverInitiator : public CustomObject {
public:
    FRollOverInitiator();
    ~FRollOverInitiator() override;

    void startWithWindow(const std::shared_ptr<FWindow>& window);
    // Stops the timer and lets the window go; the current control stays
    // remembered.
    void stop();
    void testRollOverControls();

    std::shared_ptr<Control> currentRollOverControl() const { return m_current.lock(); }
    std::shared_ptr<FWindow> window() const { return m_window; }

private:
    std::shared_ptr<FWindow> m_window;
    std::shared_ptr<Kez::Platform::Timer> m_timer;
    std::weak_ptr<Control> m_current;
};

struct PathElement {
    enum class Op { Move, Line, ArcTo, Close };
    Op op = Op::Move;
    float x1 = 0, y1 = 0;  // the point (Move, Line) or the arc's corner
    float x2 = 0, y2 = 0;  // the point the arc heads towards
    float radius = 0;
    bool operator==(const PathElement&) const = default;
};

// How a roll-over button is to be drawn in a frame.
struct RollOverLook {
    struct Plate {
        double outerBlackAlpha = 0;  // fill of the outer path
        double innerWhiteAlpha = 0;  // fill of the inner path (inset by 1)
    };
    int imageIndex = 0;               // the state's index
    bool onLook = false;              // drawn as switched on
    std::optional<Plate> plate;       // the translucent plate, when one is drawn
    std::string image;                // the image drawn (empty: none)
    bool focusRing = false;           // the focus ring is drawn above the content
    TextColor titleColor = TextColor::ControlText;
    // The title's move from the title rectangle's origin: right and down
    // (pressed: one point more of each). Right to left the title is drawn
    // against the rectangle's right edge, so the move that centres it is
    // to the left (a negative titleRight).
    double titleRight = 0;
    double titleDown = 0;
};

class FRollOverButtonCell : public ButtonCell {
public:
    FRollOverButtonCell();

    void setButtonImages(std::vector<std::string> images) { m_images = std::move(images); }
    const std::vector<std::string>& buttonImages() const { return m_images; }
    void setRollOverEnabled(bool enabled) { m_rollOverEnabled = enabled; }
    bool isRollOverEnabled() const { return m_rollOverEnabled; }
    bool isRollOver() const { return m_isRollOver; }
    std::optional<bool> rollOverEnabled() const override { return m_rollOverEnabled; }
    void setRollOver(bool on) override;

    // The rounded-rectangle path, in single precision.
    static std::vector<PathElement> bezierPathWithRoundingRect(Rect rect, float radius);

    // The look in `frame` (the title rectangle is the frame) for a title of
    // `titleSize`; `focused`: the window is key with this control first
    // responder.
    RollOverLook look(Rect frame, Size titleSize, bool focused) const;

    // The accessible name: an image-only button's title (it shows none);
    // otherwise nothing, and the toolkit's own answer stands.
    std::optional<std::string> accessibilityTitle() const {
        if (imagePosition() == ImagePosition::ImageOnly && !title().empty()) return title();
        return std::nullopt;
    }

private:
    bool m_rollOverEnabled = false;
    bool m_isRollOver = false;
    std::vector<std::string> m_images;
};

}  // namespace HalvoUI
