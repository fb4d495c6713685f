// What the window model asks of the application around it: the layout
// direction of the user interface, the mouse position on the screen, the
// input method's marked text, and the application's windows with the key
// window. One environment per process; tests and the toolkit layer set it.
//
// The window list holds its windows weakly: a window lives as long as its
// owner (a loaded description's owner, a parent window for its children)
// keeps it, and a window that is gone simply drops out of the list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Geometry.h"

namespace HalvoUI {

class FWindow;

enum class LayoutDirection { LeftToRight, RightToLeft };

// Names of the notifications the model posts on the platform's default
// centre; the notification's object is the window concerned (a pointer).
inline constexpr const char* kWindowDidBecomeKeyNotification = "WindowDidBecomeKeyNotification";
inline constexpr const char* kApplicationWillUnhideNotification = "ApplicationWillUnhideNotification";

class Environment {
public:
    static Environment& shared();

    LayoutDirection layoutDirection() const { return m_direction; }
    void setLayoutDirection(LayoutDirection direction) { m_direction = direction; }

    // The mouse on the screen; the toolkit layer keeps it current, tests
    // place it where they want it.
    Point mouseLocation() const { return m_mouse ? m_mouse() : m_fixedMouse; }
    void setMouseLocation(Point p) {
        m_mouse = nullptr;
        m_fixedMouse = p;
    }
    void setMouseSource(std::function<Point()> source) { m_mouse = std::move(source); }

    // The current input context's client: whether it holds marked
    // (uncommitted) text, and what discarding it does.
    bool hasMarkedText() const { return m_markedText; }
    void setMarkedText(bool marked) { m_markedText = marked; }
    void setUnmarkHandler(std::function<void()> handler) { m_unmark = std::move(handler); }
    void unmarkText();

    // The application's windows, front to back among the visible ones.
    void registerWindow(const std::shared_ptr<FWindow>& window);
    std::vector<std::shared_ptr<FWindow>> windows();
    std::shared_ptr<FWindow> keyWindow() const { return m_key.lock(); }
    // Makes `window` key (null: none) and posts the did-become-key notification.
    void setKeyWindow(const std::shared_ptr<FWindow>& window);
    // Tells the windows that the application is shown again after hiding.
    void postWillUnhide();

    // The main screen: windows are centred on it, the palettes' default
    // column stands at its top right. Its lower-left corner is the origin
    // of the windows' coordinates.
    Rect screenFrame() const { return m_screen; }
    void setScreenFrame(Rect frame) { m_screen = frame; }
    // Every screen of the desktop, the main one among them, in the
    // windows' coordinates (a screen left of or below the main one has
    // negative coordinates); none given: the main screen alone.
    std::vector<Rect> screens() const;
    void setScreens(std::vector<Rect> frames) { m_screens = std::move(frames); }
    // The screen that holds the most of `frame`; the main screen when it
    // lies on none.
    Rect screenOf(const Rect& frame) const;

    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

    // Back to a left-to-right, active application with no windows, the
    // mouse at the origin and no marked text.
    void reset();

private:
    LayoutDirection m_direction = LayoutDirection::LeftToRight;
    Point m_fixedMouse;
    std::function<Point()> m_mouse;
    bool m_markedText = false;
    std::function<void()> m_unmark;
    std::vector<std::weak_ptr<FWindow>> m_windows;
    std::weak_ptr<FWindow> m_key;
    bool m_active = true;
    Rect m_screen{0, 0, 1920, 1080};
    std::vector<Rect> m_screens;
};

}  // namespace HalvoUI
