/*
 * Finds the control under the mouse on a timer, lights it through its cell's flag, and works out
 * how a button cell in that state should look. Each tick compares the control hit now with the one
 * remembered, so the flag moves from one to the other with a redisplay of both. The button cell
 * turns its enabled, pressed, focused and roll-over states into one image index, and falls back on
 * the normal image with a plate where that index has no image. Nothing is drawn here: the look is
 * a description for the drawing code.
 */
#include "Halvo/UI/Model/RollOver.h"

#include <algorithm>

#include "Halvo/UI/Model/QZUIUtility.h"
#include "Platform/Clock.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

bool AcceptsRollOverControl(const Control& control) {
    return control.isEnabled() && control.cell()->rollOverEnabled().value_or(false);
}

void BecomeRollOverControl(Control& control) {
    control.cell()->setRollOver(true);
    control.setNeedsDisplay();
}

void ResignRollOverControl(Control& control) {
    control.cell()->setRollOver(false);
    control.setNeedsDisplay();
}

FRollOverInitiator::FRollOverInitiator() : CustomObject(std::string(kClassPrefix) + "FRollOverInitiator") {}

FRollOverInitiator::~FRollOverInitiator() { stop(); }

void FRollOverInitiator::startWithWindow(const std::shared_ptr<FWindow>& window) {
    // The old timer goes first, so a restart never leaves two of them testing. With a null window
    // the initiator then stays stopped.
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    m_window = window;
    if (!window) return;
    // The timer holds no reference to the initiator: stop() (also from the
    // destructor) invalidates it before the initiator goes.
    m_timer = RunLoop::current().schedule(Clock::Duration::zero(), Clock::seconds(0.1),
                                          Kez::Platform::modes(RunLoopMode::Default) |
                                              Kez::Platform::modes(RunLoopMode::ModalPanel),
                                          [this](Kez::Platform::Timer&) { testRollOverControls(); });
}

// A control lit at this moment keeps its flag. One more call of testRollOverControls puts it out,
// since without a window nothing can be hit.
void FRollOverInitiator::stop() {
    if (m_timer) m_timer->invalidate();
    m_timer.reset();
    m_window.reset();
}

void FRollOverInitiator::testRollOverControls() {
    std::shared_ptr<Control> current = m_current.lock();
    std::shared_ptr<Control> hit;
    if (m_window && m_window->isVisible() && m_window->isKeyWindow()) {
        const Point mouse = Environment::shared().mouseLocation();
        const Rect content = m_window->contentRect();
        if (std::shared_ptr<View> view = m_window->contentView()) {
            // The hit test wants a point relative to the content rectangle: mouse (310, 220) with
            // the content at (300, 200) gives (10, 20). A view that is no control casts to null
            // and counts as a miss.
            hit = std::dynamic_pointer_cast<Control>(view->hitTest({mouse.x - content.x, mouse.y - content.y}));
        }
        // A control disabled while the mouse rests on it is dropped here too, so it resigns below.
        if (hit && !AcceptsRollOverControl(*hit)) hit.reset();
    }
    // Resting on the same control ends the step, which spares it a redisplay on every tick.
    if (hit && hit == current) return;
    if (current) ResignRollOverControl(*current);
    m_current.reset();
    if (hit) {
        BecomeRollOverControl(*hit);
        m_current = hit;
    }
}

FRollOverButtonCell::FRollOverButtonCell() : ButtonCell(std::string(kClassPrefix) + "FRollOverButtonCell") {}

void FRollOverButtonCell::setRollOver(bool on) { update(m_isRollOver, on); }

std::vector<PathElement> FRollOverButtonCell::bezierPathWithRoundingRect(Rect rect, float r) {
    const float x = static_cast<float>(rect.x), y = static_cast<float>(rect.y);
    const float w = static_cast<float>(rect.width), h = static_cast<float>(rect.height);
    using Op = PathElement::Op;
    // The outline starts on the left edge and goes round by way of the y side. For a 20 x 10
    // rectangle at the origin with r = 2 it runs (0, 8), (0, 2), round the corner (0, 0) to (2,
    // 0), on to (18, 0) and so forth. The last arc heads back to (0, 8), where Close meets the
    // start.
    return {
        {Op::Move, x, y + h - r},
        {Op::Line, x, y + r},
        {Op::ArcTo, x, y, x + r, y, r},
        {Op::Line, x + w - r, y},
        {Op::ArcTo, x + w, y, x + w, y + r, r},
        {Op::Line, x + w, y + h - r},
        {Op::ArcTo, x + w, y + h, x + w - r, y + h, r},
        {Op::Line, x + r, y + h},
        {Op::ArcTo, x, y + h, x, y + h - r, r},
        {Op::Close},
    };
}

RollOverLook FRollOverButtonCell::look(Rect frame, Size titleSize, bool focused) const {
    RollOverLook look;
    int s;
    // Disabled wins over pressed, and pressed over focus and roll-over. Those two add up: focus
    // with the mouse over it gives 2 + 1 = 3.
    if (!isEnabled()) {
        s = 4;
    } else if (isHighlighted()) {
        s = 5;
    } else {
        s = (focused ? 2 : 0) + (m_isRollOver ? 1 : 0);
    }
    look.imageIndex = s;
    look.onLook = !highlightsByContents() && state() != 0 && s != 4;

    std::string image = s < static_cast<int>(m_images.size()) ? m_images[s] : std::string();
    // Reached when the state has no image or the button is on, which replaces even an existing
    // state image by the normal one. With just image 0 set, a pressed button shows image 0 on the
    // 0.24/0.26 plate. The focus ring is set on this path alone; a state drawn with its own image
    // leaves it false.
    if (image.empty() || look.onLook) {
        if (look.onLook) {
            look.plate = RollOverLook::Plate{0.32, 0.34};
        } else if (s == 5) {
            look.plate = RollOverLook::Plate{0.24, 0.26};
        } else if (m_isRollOver) {
            look.plate = RollOverLook::Plate{0.16, 0.40};
        }
        image = m_images.empty() ? std::string() : m_images[0];
        look.focusRing = focused;
    }
    look.image = image;

    if (!title().empty()) {
        look.titleColor = s == 4 ? TextColor::DisabledControlText : TextColor::ControlText;
        // A picture at the left or right takes a square of the button's
        // height; the title is centred in the room beside it, clear of it.
        // The move is taken from the left edge, right to left from the
        // right one.
        const bool ltr = QZUIUtility::isLTR_LayoutDirection();
        const ImagePosition position = imagePosition();
        const bool beside = !image.empty() && (position == ImagePosition::Left || position == ImagePosition::Right);
        const double picture = beside ? frame.height : 0;
        const bool pictureFirst = position == (ltr ? ImagePosition::Left : ImagePosition::Right);
        // In a 100 x 20 frame with the picture first and a title 40 wide, the picture takes 20 and
        // dx is 20 + (100 - 20 - 40) / 2 = 40. With the picture last dx is 20. The max keeps a
        // title too wide for its room from starting over a leading picture.
        const double dx = (pictureFirst ? picture : 0) + std::max(0.0, (frame.width - picture - titleSize.width) / 2);
        look.titleRight = ltr ? dx : -dx;
        look.titleDown = (frame.height - titleSize.height) / 2;
        // Added after the sign was applied, so a pressed title moves to the right in both
        // directions: 40 becomes 41, -40 becomes -39.
        if (s == 5) {
            look.titleRight += 1;
            look.titleDown += 1;
        }
    }
    return look;
}

}  // namespace HalvoUI
