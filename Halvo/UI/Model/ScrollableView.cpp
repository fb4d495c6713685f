/*
 * Keeps the focused control of a scrolled document in sight, scrolls by the line on move commands,
 * and wraps the scroll view in a slightly larger view that decides whether a focus ring is due.
 * setup puts that wrapper in place and remembers it weakly. A change of first responder schedules
 * a delayed check, which scrolls if the focused view is not fully visible and then redisplays the
 * wrapper. The delayed call captures the bare view pointer, so it is cancelled on termination and
 * destruction.
 */
#include "Halvo/UI/Model/ScrollableView.h"

#include "Halvo/UI/Model/Window.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

namespace {

constexpr double kRingOutset = 6.0;
constexpr double kRevealMargin = 26.0;
const char* const kHandleSelector = "handleBecomeFirstResponder";

// The search starts at the superview, so a view does not count as inside itself.
bool IsInside(const View& view, const View& ancestor) {
    for (std::shared_ptr<View> v = view.superview(); v; v = v->superview()) {
        if (v.get() == &ancestor) return true;
    }
    return false;
}

}  // namespace

// Looks at direct children alone: an enabled, visible control nested deeper in a plain view does
// not count.
bool IsFullKeyboardAccessInView(const View& view) {
    for (const auto& child : view.subviews()) {
        const auto* control = dynamic_cast<const Control*>(child.get());
        if (control && control->isEnabled() && !control->isHidden()) return true;
    }
    return false;
}

XJFocusRingView::XJFocusRingView() : View(std::string(kClassPrefix) + "XJFocusRingView") {}

bool XJFocusRingView::drawsFocusRing() const {
    std::shared_ptr<FWindow> w = window();
    if (!Environment::shared().isActive() || !w || !w->isKeyWindow() || subviews().empty()) return false;
    // Relies on the scroll view being the first subview, as setup leaves it. The ring is due when
    // the document view itself has the focus, not a control within it.
    auto scroll = std::dynamic_pointer_cast<ScrollView>(subviews().front());
    std::shared_ptr<View> document = scroll ? scroll->documentView() : nullptr;
    return document && IsFullKeyboardAccessInView(*document) && w->firstResponder() == document;
}

XJScrollableView::XJScrollableView() : View(std::string(kClassPrefix) + "XJScrollableView") {}

XJScrollableView::~XJScrollableView() { Kez::Platform::RunLoop::main().cancelPerforms(this); }

std::shared_ptr<ScrollView> XJScrollableView::enclosingScrollView() const {
    return std::dynamic_pointer_cast<ScrollView>(superview());
}

void XJScrollableView::setup() {
    std::shared_ptr<ScrollView> scroll = enclosingScrollView();
    if (!scroll) return;
    std::shared_ptr<View> holder = scroll->superview();
    // Testing holder first matters: with no superview and no ring yet, two null pointers would
    // compare equal and pass for wrapped.
    if (holder && holder == m_ring.lock()) return;  // wrapped already
    auto ring = std::make_shared<XJFocusRingView>();
    const Rect f = scroll->frame();
    // A scroll view at (10, 10) sized 100 x 50 gets a ring at (4, 4) sized 112 x 62. Placed at (6,
    // 6) inside it below, it stays where it was in the window.
    ring->setFrame({f.x - kRingOutset, f.y - kRingOutset, f.width + 2 * kRingOutset, f.height + 2 * kRingOutset});
    ring->setAutoresizingMask(scroll->autoresizingMask());
    if (holder) {
        // The ring takes the scroll view's place among its siblings.
        std::vector<std::shared_ptr<View>> siblings = holder->subviews();
        for (auto& sibling : siblings) {
            if (sibling == scroll) sibling = ring;
        }
        // The sibling list was copied before this removal, so it still knows the old position. The
        // local shared_ptr keeps the scroll view alive until the ring takes it.
        scroll->removeFromSuperview();
        holder->addSubview(ring);
        holder->setSubviews(siblings);
        // addSubview set the ring's superview; setSubviews kept the order.
    }
    ring->addSubview(scroll);
    scroll->setFrame({kRingOutset, kRingOutset, f.width, f.height});
    m_ring = ring;
}

void XJScrollableView::terminateView() { Kez::Platform::RunLoop::main().cancelPerforms(this); }

bool XJScrollableView::firstResponderDidChange(View&) {
    Kez::Platform::RunLoop& loop = Kez::Platform::RunLoop::main();
    // Dropping the pending call first means a quick run of focus changes ends in one check, 0.1 s
    // after the last. The selector must be the one used for scheduling, or the old call would
    // stay.
    loop.cancelPerforms(this, kHandleSelector);
    loop.performAfter(Kez::Platform::Clock::seconds(0.1), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::Default),
                      [this] { handleBecomeFirstResponder(); }, kHandleSelector);
    return true;
}

void XJScrollableView::handleBecomeFirstResponder() {
    std::shared_ptr<FWindow> w = window();
    std::shared_ptr<ScrollView> scroll = enclosingScrollView();
    if (!w || !scroll) return;
    auto focused = std::dynamic_pointer_cast<View>(w->firstResponder());
    // The focus may have moved on during the delay, so the view is looked up afresh and ignored
    // when it lies outside this document.
    if (!focused || !IsInside(*focused, *this)) return;
    const Rect frame = focused->frame();
    if (scroll->documentVisibleRect().containsRect(frame)) return;
    // The margin shows some of the surroundings above and below: y = 300 with height 22 asks for y
    // = 274 with height 74.
    scroll->scrollRectToVisible({frame.x, frame.y - kRevealMargin, frame.width, frame.height + 2 * kRevealMargin});
    if (std::shared_ptr<XJFocusRingView> ring = m_ring.lock()) ring->setNeedsDisplay();
}

void XJScrollableView::move(Move direction) {
    std::shared_ptr<FWindow> w = window();
    std::shared_ptr<ScrollView> scroll = enclosingScrollView();
    // Moves apply while the document view itself is first responder; with the focus on a control
    // inside it they do nothing here.
    if (!w || !scroll || w->firstResponder().get() != this) return;
    Rect visible = scroll->documentVisibleRect();
    const double line = scroll->lineScroll();
    switch (direction) {
    // Up raises y, as y grows upwards in this document. The visible rectangle keeps its size and
    // is shifted by one line, so asking for it scrolls by just that much.
    case Move::Up: visible.y += line; break;
    case Move::Down: visible.y -= line; break;
    case Move::Left: visible.x -= line; break;
    case Move::Right: visible.x += line; break;
    }
    scroll->scrollRectToVisible(visible);
}

}  // namespace HalvoUI
