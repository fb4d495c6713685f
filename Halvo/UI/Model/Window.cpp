/*
 * Keeps a window's geometry, visibility, children and focus as model state and runs the modal
 * stack over a parent window. Frame changes go through setFrame, which constrains the frame and
 * then resizes the content view and its children. A modal window is noted in its parent's weak
 * stack and hung under a shield, itself a child of the parent; while that stack has entries, the
 * parent observes two notifications that put the child order right again. Parent and child links
 * change only in addChildWindow and removeChildWindow, which update both ends together.
 */
#include "Halvo/UI/Model/Window.h"

#include <algorithm>
#include <cmath>

#include "Platform/Notifications.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

using Kez::Platform::Notification;

FWindow::FWindow(Rect contentRect, unsigned styleMask, std::string className)
    : UIObject(std::move(className)), m_style(styleMask) {
    m_frame = frameRectForContentRect(contentRect);
}

std::shared_ptr<FWindow> FWindow::make(Rect contentRect, unsigned styleMask, std::string className) {
    // The constructor is protected, so std::make_shared cannot reach it. The shared pointer must
    // exist before setContentView, which calls shared_from_this through self().
    std::shared_ptr<FWindow> window(new FWindow(contentRect, styleMask, std::move(className)));
    auto content = std::make_shared<View>();
    content->setFrame({0, 0, contentRect.width, contentRect.height});
    window->setContentView(content);
    Environment::shared().registerWindow(window);
    return window;
}

FWindow::~FWindow() {
    // The centre knows the observer by its raw address, so the entry has to go before that address
    // can belong to another object.
    if (m_observing) NotificationCenter::defaultCenter().removeObserver(this);
}

void FWindow::setTitle(std::string title) { update(m_title, std::move(title)); }

Rect FWindow::frameRectForContentRect(Rect content) const {
    // The origin stays, since y grows upward and the bar sits on top: a titled 400 by 300 content
    // gives a 400 by 322 frame.
    if (m_style & kTitledWindowMask) content.height += kTitleBarHeight;
    return content;
}

Rect FWindow::contentRect() const {
    Rect content = m_frame;
    // A titled frame lower than the bar gives an empty content, not a negative one: height 10
    // yields 0, so the way back through frameRectForContentRect gives 22.
    if (m_style & kTitledWindowMask) content.height = std::max(0.0, content.height - kTitleBarHeight);
    return content;
}

Rect FWindow::constrainFrameRect(Rect frame, Rect screen) const {
    if (m_disableAdjustWindowFrame) return frame;
    // Only the top edge is checked and the size is kept: with the screen's top at 1000, a frame at
    // y 900 and 200 high moves to y 800. A frame taller than the screen reaches below it.
    if (frame.maxY() > screen.maxY()) frame.y = screen.maxY() - frame.height;
    return frame;
}

namespace {

// The content view's children follow a change of the window's width by
// their horizontal autoresizing: the change is shared equally among the
// flexible parts (left margin, width, right margin) each one has; a view
// with none keeps its place from the left edge.
void FollowWidth(View& content, double change) {
    if (change == 0) return;
    for (const std::shared_ptr<View>& view : content.subviews()) {
        const unsigned mask = view->autoresizingMask();
        const int parts = ((mask & kMinXMargin) != 0) + ((mask & kWidthSizable) != 0) + ((mask & kMaxXMargin) != 0);
        // A view whose only flexible part is the right margin needs no new frame, as that margin
        // takes up the whole change.
        if (parts == 0 || (mask & (kMinXMargin | kWidthSizable)) == 0) continue;
        // With all three parts flexible, a change of 30 gives a share of 10: x grows by 10, the
        // width by 10, and the right margin is left with the last 10.
        const double share = change / parts;
        Rect f = view->frame();
        if (mask & kMinXMargin) f.x += share;
        if (mask & kWidthSizable) f.width = std::max(0.0, f.width + share);
        view->setFrame(f);
    }
}

}  // namespace

void FWindow::setFrame(Rect frame) {
    // The screen is looked up for the requested frame, not the present one, so a window can move
    // to another screen.
    m_frame = constrainFrameRect(frame, Environment::shared().screenOf(frame));
    if (m_contentView) {
        const Rect content = contentRect();
        // The content view's old width is the base of the change, so it must be read before the
        // view gets its new frame.
        const double change = content.width - m_contentView->frame().width;
        m_contentView->setFrame({0, 0, content.width, content.height});
        FollowWidth(*m_contentView, change);
    }
    changed();
}

void FWindow::center() {
    const Rect screen = Environment::shared().screenFrame();
    const Rect content = contentRect();
    const double x = screen.x + std::floor((screen.width - content.width) / 2);
    const double y = screen.y + std::floor((screen.height - content.height) / 2);
    // The shift is worked out for the content and applied to the frame. On a 1000 by 800 screen at
    // the origin, a 400 by 300 content lands at 300, 250; a title bar then reaches above the
    // centred part.
    setFrame({m_frame.x + x - content.x, m_frame.y + y - content.y, m_frame.width, m_frame.height});
}

void FWindow::setFrame(Rect frame, bool, bool) {
    // The two flags have no effect here. The switch stays on until the inner setFrame is through,
    // including its changed() call, and constrainFrameRect hands the frame back as given.
    m_disableAdjustWindowFrame = true;
    setFrame(frame);
    m_disableAdjustWindowFrame = false;
}

void FWindow::setContentView(const std::shared_ptr<View>& view) {
    // Detaching comes first, so that setting the present content view again still ends with its
    // window set. A null view leaves the window without content, which setFrame and the button
    // search allow for.
    if (m_contentView) m_contentView->setWindow(nullptr);
    m_contentView = view;
    if (view) {
        view->removeFromSuperview();
        view->setWindow(self());
    }
    changed();
}

void FWindow::close() {
    // Keep the window alive while its handler forgets it.
    std::shared_ptr<FWindow> keep = self();
    if (m_willClose) {
        // Runs a copy, because the handler may replace or clear m_willClose, which would destroy
        // the function while it is still running.
        CloseHandler handler = m_willClose;
        handler(*this);
    }
    orderOut();
}

void FWindow::orderFront() {
    m_visible = true;
    changed();
}

void FWindow::orderOut() {
    m_visible = false;
    Environment& env = Environment::shared();
    // Only the key window gives up the key state here; hiding any other window leaves the
    // environment's key window as it is.
    if (env.keyWindow().get() == this) env.setKeyWindow(nullptr);
    changed();
}

void FWindow::makeKeyAndOrderFront() {
    orderFront();
    // The window is shown in either case; a borderless, shielded or key-only-if-needed one just
    // does not take the key state.
    if (canBecomeKeyWindow()) Environment::shared().setKeyWindow(self());
}

bool FWindow::isKeyWindow() const { return Environment::shared().keyWindow().get() == this; }

void FWindow::setAlphaValue(double alpha) { update(m_alpha, alpha); }

void FWindow::addChildWindow(const std::shared_ptr<FWindow>& child) {
    if (!child || child.get() == this) return;
    std::shared_ptr<FWindow> keep = child;
    // A window has one parent at a time. The old one may be this window: with children a, b, c,
    // adding a again gives b, c, a.
    if (std::shared_ptr<FWindow> old = child->parentWindow()) std::erase(old->m_children, child);
    child->m_parent = self();
    m_children.push_back(child);
    changed();
}

void FWindow::removeChildWindow(const std::shared_ptr<FWindow>& child) {
    // A window that hangs elsewhere is left alone, so a caller need not check the parent first.
    if (!child || child->parentWindow().get() != this) return;
    child->m_parent.reset();
    std::shared_ptr<FWindow> keep = child;
    std::erase(m_children, child);
    changed();
}

// ----- modal stack

void FWindow::observe(bool on) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Repeated calls with the same state do nothing, so each notification is registered once
    // however many modal windows are pushed.
    if (on == m_observing) return;
    m_observing = on;
    if (!on) {
        center.removeObserver(this);
        return;
    }
    // The callbacks hold the window weakly; a strong pointer here would keep it alive for as long
    // as it observes.
    std::weak_ptr<FWindow> weak = self();
    center.addObserver(this, kApplicationWillUnhideNotification, [weak](const Notification&) {
        if (std::shared_ptr<FWindow> w = weak.lock()) w->handleApplicationWillUnhide();
    });
    center.addObserver(this, kWindowDidBecomeKeyNotification, [weak](const Notification& n) {
        // The pointer serves only for comparing identity in handleWindowDidBecomeKey, which does
        // not read through it.
        if (std::shared_ptr<FWindow> w = weak.lock()) w->handleWindowDidBecomeKey(static_cast<const FWindow*>(n.object.pointer()));
    });
}

void FWindow::setModalWindow(const std::shared_ptr<FWindow>& window) {
    if (!window) return;
    std::erase_if(m_modalWindows, [](const std::weak_ptr<FWindow>& w) { return w.expired(); });
    m_modalWindows.push_back(window);
    observe(true);
}

void FWindow::clearModalWindow(const std::shared_ptr<FWindow>& window) {
    std::erase_if(m_modalWindows, [&](const std::weak_ptr<FWindow>& w) {
        std::shared_ptr<FWindow> live = w.lock();
        // Expired entries go along with the given window, so that an empty stack means no live
        // modal window and observing can stop.
        return !live || live == window;
    });
    if (m_modalWindows.empty()) observe(false);
}

std::vector<std::shared_ptr<FWindow>> FWindow::modalWindows() const {
    // The strong pointers keep the windows alive while a caller walks the list and changes parents
    // or the stack.
    std::vector<std::shared_ptr<FWindow>> live;
    for (const auto& weak : m_modalWindows) {
        if (std::shared_ptr<FWindow> window = weak.lock()) live.push_back(std::move(window));
    }
    return live;
}

std::shared_ptr<FWindow> FWindow::shieldWindow() const {
    for (const auto& child : m_children) {
        // The shield is recognised by its state, not by a stored pointer: a child whose alpha is
        // raised or which starts to ignore the mouse no longer counts, and its parent is
        // unshielded.
        if (child->alphaValue() == 0.0 && !child->ignoresMouseEvents()) return child;
    }
    return nullptr;
}

void FWindow::setShieldWindow(bool includeFrame) {
    if (!shieldWindow()) setShieldWindow(self(), includeFrame);
}

void FWindow::removeShieldWindow() { removeShieldWindow(self()); }

bool FWindow::canBecomeKeyWindow() const {
    return (m_style & kTitledWindowMask) != 0 && !m_keyOnlyIfNeeded && !shieldWindow();
}

namespace {

// Calls `visit` on each enabled button shown in `content`, depth first,
// until it returns true; gives the button it stopped at.
template <class Visit>
std::shared_ptr<Button> findShownButton(const std::shared_ptr<View>& content, Visit visit) {
    std::vector<std::shared_ptr<View>> pending;
    if (content) pending.push_back(content);
    while (!pending.empty()) {
        std::shared_ptr<View> view = pending.back();
        pending.pop_back();
        // Hiding a view takes everything below it out of the search.
        if (view->isHidden()) continue;
        if (auto button = std::dynamic_pointer_cast<Button>(view); button && button->isEnabled() && visit(button))
            return button;
        // Children are taken from the back, so the last one is visited first; of two matching
        // siblings the later one wins.
        for (const auto& child : view->subviews()) pending.push_back(child);
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Button> FWindow::cancelButton() const {
    std::shared_ptr<Button> only;
    int pushButtons = 0;
    // One pass does both jobs: it stops at an Escape button of whatever type and counts push
    // buttons on the way. With two of them and no Escape button the answer is null, since neither
    // is the obvious one.
    if (auto escape = findShownButton(m_contentView, [&](const std::shared_ptr<Button>& button) {
            if (button->keyEquivalent() == kEscapeKeyEquivalent) return true;
            if (button->buttonCell() && button->buttonCell()->buttonType() == ButtonType::Push) {
                ++pushButtons;
                only = button;
            }
            return false;
        }))
        return escape;
    return pushButtons == 1 ? only : nullptr;
}

std::shared_ptr<Button> FWindow::returnButton() const {
    return findShownButton(m_contentView, [](const std::shared_ptr<Button>& button) { return button->answersReturn(); });
}

void FWindow::makeFirstResponder(const std::shared_ptr<UIObject>& responder) {
    // A first responder that has been released compares as null, so setting null after it is no
    // change.
    const bool other = m_firstResponder.lock() != responder;
    m_firstResponder = responder;
    // The toolkit's keyboard focus follows.
    if (other) changed();
    auto view = std::dynamic_pointer_cast<View>(responder);
    if (!view) return;
    // The walk starts above the responder, and it also runs when the same view is set again.
    for (std::shared_ptr<View> above = view->superview(); above; above = above->superview()) {
        if (above->firstResponderDidChange(*view)) return;
    }
}

bool FWindow::canBecomeMainWindow() const {
    // Unlike the key state, the main state is refused to utility windows.
    return (m_style & kTitledWindowMask) != 0 && (m_style & kUtilityWindowMask) == 0 && !shieldWindow();
}

void FWindow::handleApplicationWillUnhide() {
    std::shared_ptr<FWindow> shield = shieldWindow();
    if (!shield) return;
    for (const std::shared_ptr<FWindow>& window : modalWindows()) {
        if (window->parentWindow() != shield) continue;
        // The shield goes back on top of this window's children, then the modal windows on top of
        // the shield's in stack order, so the latest ends up in front.
        addChildWindow(shield);
        shield->addChildWindow(window);
    }
}

void FWindow::handleWindowDidBecomeKey(const FWindow* keyWindow) {
    const std::vector<std::shared_ptr<FWindow>> stack = modalWindows();
    if (stack.size() <= 1 || keyWindow == nullptr) return;
    for (const std::shared_ptr<FWindow>& window : stack) {
        if (window.get() != keyWindow) continue;
        if (std::shared_ptr<FWindow> parent = window->parentWindow()) {
            parent->removeChildWindow(window);
            // Removing and adding moves the window to the front of its siblings: with a and b
            // under the shield, a becoming key gives b, a. The modal stack keeps its order.
            parent->addChildWindow(window);
        }
        return;
    }
}

void FWindow::beginModalWindow(const std::shared_ptr<FWindow>& window, const std::shared_ptr<FWindow>& parent) {
    if (!window) return;
    if (parent) {
        // Further modal windows over the same parent share its one shield.
        if (!parent->shieldWindow()) setShieldWindow(parent, true);
        parent->setModalWindow(window);
        if (std::shared_ptr<FWindow> shield = parent->shieldWindow()) shield->addChildWindow(window);
    }
    // Comes last, once the window hangs under the shield; without a parent this is all that
    // happens.
    window->makeKeyAndOrderFront();
}

void FWindow::endModalWindow(const std::shared_ptr<FWindow>& window, bool orderOut) {
    if (!window) return;
    if (std::shared_ptr<FWindow> parent = behindWindow(window.get())) {
        std::shared_ptr<FWindow> shield = parent->shieldWindow();
        // The stack is cleared before it is tested below, so the shield goes only with the last
        // modal window: ending b of a and b leaves a and the shield.
        parent->clearModalWindow(window);
        if (shield) shield->removeChildWindow(window);
        if (parent->modalWindows().empty() && shield) {
            parent->removeChildWindow(shield);
            shield->orderOut();
        }
    }
    if (orderOut) window->orderOut();
}

std::shared_ptr<FWindow> FWindow::behindWindow(const FWindow* window) {
    for (const std::shared_ptr<FWindow>& candidate : Environment::shared().windows()) {
        // Stack entries are live windows, so a null argument matches none and gives null.
        for (const std::shared_ptr<FWindow>& modal : candidate->modalWindows()) {
            if (modal.get() == window) return candidate;
        }
    }
    return nullptr;
}

void FWindow::setShieldWindow(const std::shared_ptr<FWindow>& window, bool includeFrame) {
    if (!window) return;
    const Rect covered = includeFrame ? window->frame() : window->contentRect();
    // Borderless, so its frame is exactly the covered rectangle. For a titled window with 300 of
    // content that is 322 high with the frame, 300 without.
    std::shared_ptr<FWindow> shield = make(covered, kBorderlessWindowMask, window->className());
    shield->setReleasedWhenClosed(false);
    // Zero alpha and taking the mouse are the two marks by which shieldWindow() finds it.
    shield->setAlphaValue(0.0);
    shield->setIgnoresMouseEvents(false);
    shield->setLevel(window->level());
    // The parent's child list is what keeps the shield alive after this function returns.
    window->addChildWindow(shield);
    shield->orderFront();
}

void FWindow::removeShieldWindow(const std::shared_ptr<FWindow>& window) {
    if (!window) return;
    std::shared_ptr<FWindow> shield = window->shieldWindow();
    if (!shield) return;
    // Once off the child list the shield no longer blocks the key and main state; the modal stack
    // is not touched.
    window->removeChildWindow(shield);
    shield->orderOut();
}

std::shared_ptr<FWindow> FWindow::shieldWindow(const std::shared_ptr<FWindow>& window) {
    return window ? window->shieldWindow() : nullptr;
}

}  // namespace HalvoUI
