// Windows of the model, with the modal stack and shields of the settings
// window's own window class.
//
// Every window of the model is an FWindow; its class name tells whether a
// description asked for the custom class (kClassPrefix + "FWindow") or a
// plain "Window" or "Panel". A window's frame is in screen coordinates; a
// titled window's frame is its content rectangle plus a title bar on top.
//
// The settings window runs inside foreign applications that may be modal
// themselves, so it keeps its own modal stack: beginModalWindow lays a
// transparent shield over the parent (taking the clicks meant for it) and
// puts the modal window above the shield; a shielded window cannot become
// key or main. The shield is the parent's first child window that is fully
// transparent and accepts mouse events; it lives until the last modal
// window over the parent ends.
//
// Ownership: a parent owns its child windows; a child's parent, the modal
// stack and the environment's window list are weak, so a window that was
// released while still on a stack simply drops off it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

enum WindowStyle : unsigned {
    kBorderlessWindowMask = 0,
    kTitledWindowMask = 1,
    kClosableWindowMask = 2,
    kMiniaturizableWindowMask = 4,
    kResizableWindowMask = 8,
    kUtilityWindowMask = 16,
};

inline constexpr double kTitleBarHeight = 22.0;

// Window levels.
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kModalPanelWindowLevel = 8;
inline constexpr int kUtilityWindowLevel = 9;

class FWindow : public UIObject {
public:
    // A window with an empty (unflipped) content view, registered with the
    // environment; not yet visible.
    static std::shared_ptr<FWindow> make(Rect contentRect, unsigned styleMask, std::string className = "Window");
    ~FWindow() override;

    // ----- the window itself

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    unsigned styleMask() const { return m_style; }
    const Rect& frame() const { return m_frame; }
    Rect contentRect() const;
    Rect frameRectForContentRect(Rect content) const;
    // Places the window, constrained to its screen (the one of the desktop
    // that holds the most of it).
    void setFrame(Rect frame);
    // Places its content in the middle of the main screen, its size kept.
    void center();
    // Places it as given: adjustment is off while an animated change runs.
    void setFrame(Rect frame, bool display, bool animate);
    // The given rectangle while adjustment is off; otherwise moved down so
    // that its top edge is on the screen.
    Rect constrainFrameRect(Rect frame, Rect screen) const;

    std::shared_ptr<View> contentView() const { return m_contentView; }
    void setContentView(const std::shared_ptr<View>& view);

    bool isVisible() const { return m_visible; }
    void orderFront();
    void orderOut();
    void makeKeyAndOrderFront();
    bool isKeyWindow() const;
    int level() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setIgnoresMouseEvents(bool ignores) { m_ignoresMouse = ignores; }
    bool isReleasedWhenClosed() const { return m_releasedWhenClosed; }
    void setReleasedWhenClosed(bool released) { m_releasedWhenClosed = released; }
    // Whether the window takes events while another window runs modally.
    bool worksWhenModal() const { return m_worksWhenModal; }
    void setWorksWhenModal(bool works) { m_worksWhenModal = works; }
    // A panel that becomes key only when a control of it needs the keyboard.
    bool becomesKeyOnlyIfNeeded() const { return m_keyOnlyIfNeeded; }
    void setBecomesKeyOnlyIfNeeded(bool onlyIfNeeded) { m_keyOnlyIfNeeded = onlyIfNeeded; }
    // The window's minimum content size (0 by 0: none).
    Size minSize() const { return m_minSize; }
    void setMinSize(Size size) { m_minSize = size; }
    // The window's maximum size; 0 in a dimension: any.
    Size maxSize() const { return m_maxSize; }
    void setMaxSize(Size size) { m_maxSize = size; }
    // Whether the key-view loop follows the views by itself.
    bool autorecalculatesKeyViewLoop() const { return m_autoKeyLoop; }
    void setAutorecalculatesKeyViewLoop(bool on) { m_autoKeyLoop = on; }
    void recalculateKeyViewLoop() { ++m_keyLoopRecalculations; }
    int keyViewLoopRecalculations() const { return m_keyLoopRecalculations; }

    // The will-close handler (the window's delegate) runs before a close
    // orders the window out; nothing else is done to the window.
    using CloseHandler = std::function<void(FWindow&)>;
    void setWillCloseHandler(CloseHandler handler) { m_willClose = std::move(handler); }
    void close();

    // The button Escape and, for a window without a close box, the close
    // request press: the shown, enabled one whose key equivalent is
    // Escape, else the window's only shown push button (a one-button
    // alert's); null for none.
    std::shared_ptr<Button> cancelButton() const;
    // The button Return and keypad Enter press whatever has the focus: the
    // shown, enabled one the description says answers Return; null for
    // none (the focused control takes those keys then).
    std::shared_ptr<Button> returnButton() const;
    // The window this one belongs to (a panel's or alert's settings
    // window), which it stands over and is modal to; null for none.
    std::shared_ptr<FWindow> ownerWindow() const { return m_owner.lock(); }
    void setOwnerWindow(const std::shared_ptr<FWindow>& owner) { m_owner = owner; }

    std::shared_ptr<UIObject> firstResponder() const { return m_firstResponder.lock(); }
    // Makes `responder` the first responder (a change is the window's
    // change, so the toolkit's keyboard focus follows it) and tells the
    // views above it (View::firstResponderDidChange) until one takes the news.
    void makeFirstResponder(const std::shared_ptr<UIObject>& responder);

    // Child windows, back to front; adding one again brings it to the top.
    void addChildWindow(const std::shared_ptr<FWindow>& child);
    void removeChildWindow(const std::shared_ptr<FWindow>& child);
    const std::vector<std::shared_ptr<FWindow>>& childWindows() const { return m_children; }
    std::shared_ptr<FWindow> parentWindow() const { return m_parent.lock(); }

    // ----- modal stack and shields

    void setModalWindow(const std::shared_ptr<FWindow>& window);
    void clearModalWindow(const std::shared_ptr<FWindow>& window);
    // The windows still alive on the stack, in the order they began.
    std::vector<std::shared_ptr<FWindow>> modalWindows() const;
    std::shared_ptr<FWindow> shieldWindow() const;
    void setShieldWindow(bool includeFrame);
    void removeShieldWindow();
    // What the window's style allows, and no while a shield covers it; a
    // panel that becomes key only when needed does not on its own.
    bool canBecomeKeyWindow() const;
    bool canBecomeMainWindow() const;

    void handleApplicationWillUnhide();
    void handleWindowDidBecomeKey(const FWindow* keyWindow);

    static void beginModalWindow(const std::shared_ptr<FWindow>& window, const std::shared_ptr<FWindow>& parent);
    static void endModalWindow(const std::shared_ptr<FWindow>& window, bool orderOut = true);
    static std::shared_ptr<FWindow> behindWindow(const FWindow* window);
    static void setShieldWindow(const std::shared_ptr<FWindow>& window, bool includeFrame);
    static void removeShieldWindow(const std::shared_ptr<FWindow>& window);
    static std::shared_ptr<FWindow> shieldWindow(const std::shared_ptr<FWindow>& window);

protected:
    FWindow(Rect contentRect, unsigned styleMask, std::string className);

private:
    void observe(bool on);
    std::shared_ptr<FWindow> self() { return std::static_pointer_cast<FWindow>(shared_from_this()); }

    std::string m_title;
    unsigned m_style;
    Rect m_frame;
    std::shared_ptr<View> m_contentView;
    bool m_visible = false;
    int m_level = 0;
    double m_alpha = 1.0;
    bool m_ignoresMouse = false;
    bool m_releasedWhenClosed = true;
    bool m_worksWhenModal = false;
    bool m_keyOnlyIfNeeded = false;
    Size m_minSize;
    Size m_maxSize;
    bool m_autoKeyLoop = true;
    int m_keyLoopRecalculations = 0;
    CloseHandler m_willClose;
    std::weak_ptr<UIObject> m_firstResponder;
    std::weak_ptr<FWindow> m_owner;
    std::vector<std::shared_ptr<FWindow>> m_children;
    std::weak_ptr<FWindow> m_parent;

    std::vector<std::weak_ptr<FWindow>> m_modalWindows;
    bool m_disableAdjustWindowFrame = false;
    bool m_observing = false;
};

}  // namespace HalvoUI
