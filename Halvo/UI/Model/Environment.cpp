/*
 * Holds the state the window model shares with the application around it in one process-wide
 * object. Windows are kept weakly and locked when read, so a destroyed one is skipped; a window
 * becoming key and the application unhiding are announced through the default notification centre.
 */
#include "Halvo/UI/Model/Environment.h"

#include <algorithm>

#include "Halvo/UI/Model/Window.h"
#include "Platform/Notifications.h"

namespace HalvoUI {

Environment& Environment::shared() {
    static Environment environment;
    return environment;
}

// The flag is cleared first, so a handler that asks hasMarkedText already gets false.
void Environment::unmarkText() {
    m_markedText = false;
    if (m_unmark) m_unmark();
}

void Environment::registerWindow(const std::shared_ptr<FWindow>& window) {
    std::erase_if(m_windows, [](const std::weak_ptr<FWindow>& w) { return w.expired(); });
    m_windows.push_back(window);
}

std::vector<std::shared_ptr<FWindow>> Environment::windows() {
    std::vector<std::shared_ptr<FWindow>> live;
    for (const auto& weak : m_windows) {
        if (std::shared_ptr<FWindow> window = weak.lock()) live.push_back(std::move(window));
    }
    return live;
}

// The key window is stored before posting, so an observer that reads keyWindow gets the new one;
// null clears it without a post.
void Environment::setKeyWindow(const std::shared_ptr<FWindow>& window) {
    m_key = window;
    if (window) {
        Kez::Platform::NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification,
                                                                static_cast<const void*>(window.get()));
    }
}

void Environment::postWillUnhide() {
    Kez::Platform::NotificationCenter::defaultCenter().post(kApplicationWillUnhideNotification);
}

std::vector<Rect> Environment::screens() const {
    if (m_screens.empty()) return {m_screen};
    return m_screens;
}

// Compares overlap areas: a frame lying 300 points wide on one screen and 500 on the next, at
// equal height, goes to the second. A tie keeps the earlier screen in the list, and edges that
// merely touch count as no overlap.
Rect Environment::screenOf(const Rect& frame) const {
    Rect best = m_screen;
    double most = 0;
    for (const Rect& screen : screens()) {
        const double width = std::min(frame.maxX(), screen.maxX()) - std::max(frame.x, screen.x);
        const double height = std::min(frame.maxY(), screen.maxY()) - std::max(frame.y, screen.y);
        if (width <= 0 || height <= 0 || width * height <= most) continue;
        most = width * height;
        best = screen;
    }
    return best;
}

// Assigning in place keeps references from shared() valid; the unmark handler, the mouse source
// and the screen list are dropped too.
void Environment::reset() {
    *this = Environment();
}

}  // namespace HalvoUI
