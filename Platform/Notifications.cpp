/*
 * Keeps the observers in one list, in the order they were added, and delivers a notification in
 * two steps: post copies the matching registrations under the mutex, then calls their handlers
 * with the mutex released. List and copy share each registration, so a removal made meanwhile
 * reaches the copy through the active flag, which post tests just before each call.
 */
#include "Platform/Notifications.h"

#include <algorithm>
#include <atomic>

namespace Kez::Platform {

struct NotificationCenter::Registration {
    const void* owner;
    std::string name;
    Handler handler;
    std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* centre = new NotificationCenter;  // never destroyed: observers may outlive exit
    return *centre;
}

void NotificationCenter::addObserver(const void* owner, const std::string& name, Handler handler) {
    if (!handler) return;
    auto registration = std::make_shared<Registration>();
    registration->owner = owner;
    registration->name = name;
    registration->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registrations.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(const void* owner) { remove(owner, nullptr); }

void NotificationCenter::removeObserver(const void* owner, const std::string& name) { remove(owner, &name); }

// A null name matches whatever name the owner registered; an empty one matches only registrations
// made with an empty name.
void NotificationCenter::remove(const void* owner, const std::string* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_registrations, [&](const std::shared_ptr<Registration>& r) {
        bool match = r->owner == owner && (name == nullptr || r->name == *name);
        // A post that already took its list still holds the registration.
        if (match) r->active = false;
        return match;
    });
}

void NotificationCenter::post(const Notification& notification) {
    // Shared pointers keep a handler alive while it runs, even when it removes its own
    // registration.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& r : m_registrations) {
            if (r->name.empty() || r->name == notification.name) targets.push_back(r);
        }
    }
    for (const auto& r : targets) {
        if (r->active) r->handler(notification);
    }
}

}  // namespace Kez::Platform
