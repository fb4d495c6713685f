// The keyboard-scrollable view of the advanced settings and its focus ring.
//
// XJScrollableView is the document view of a scroll view. setup wraps the
// scroll view in an XJFocusRingView 6 points larger on every side, which
// takes the scroll view's place and autoresizing; a later setup finds the
// ring already there and wraps nothing. When a control inside the view
// becomes its window's first responder the view hears of it (the window
// tells the nearest scrollable view above the control; nothing process-wide
// changes) and 0.1 s later, once for any number of focus changes within
// that time, scrolls so that the focused control's frame, grown by 26
// points above and below, is visible, if it was not wholly visible.
// terminateView withdraws that pending scroll.
//
// With the keyboard the view itself takes focus when one of its direct
// subviews could (IsFullKeyboardAccessInView); the arrow keys then scroll
// it by the scroll view's line amount.
#pragma once

#include <memory>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

// Whether one of the view's direct subviews can become the key view: an
// enabled, visible control.
bool IsFullKeyboardAccessInView(const View& view);

class XJFocusRingView : public View {
public:
    XJFocusRingView();
    // Whether the ring is drawn now: the application is active, the window
    // key, and the wrapped scroll view's document view has keyboard access
    // and is the first responder.
    bool drawsFocusRing() const;
};

class XJScrollableView : public View {
public:
    XJScrollableView();
    ~XJScrollableView() override;

    void setup();
    void terminateView();
    void handleBecomeFirstResponder();
    bool firstResponderDidChange(View& responder) override;

    bool acceptsFirstResponder() const { return IsFullKeyboardAccessInView(*this); }
    enum class Move { Up, Down, Left, Right };
    // Only while this view is the first responder.
    void move(Move direction);

    std::shared_ptr<XJFocusRingView> focusRingView() const { return m_ring.lock(); }
    std::shared_ptr<ScrollView> enclosingScrollView() const;

private:
    // Held by its superview (it holds the scroll view, which holds this view).
    std::weak_ptr<XJFocusRingView> m_ring;
};

}  // namespace HalvoUI
