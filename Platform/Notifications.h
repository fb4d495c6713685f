// Named notifications between the settings window and the data source.
//
// A centre delivers a posted notification synchronously, on the posting
// thread, to every observer of its name (or of every name) in the order
// they were added, whatever the notification's object. Observers are keyed
// by an owner pointer, so removeObserver(owner) drops all of one owner's
// registrations at once.
//
// During a post: an observer removed by an earlier handler is not called
// any more; one added by a handler is first called by the next post; a
// handler may post again (the inner post runs to its end first). No lock is
// held while a handler runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace Kez::Platform {

struct Notification {
    std::string name;
    Value object;
    DictionaryRef userInfo;  // may be null
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre, made on first use.
    static NotificationCenter& defaultCenter();

    // An empty name observes every notification.
    void addObserver(const void* owner, const std::string& name, Handler handler);
    // All registrations of `owner`, or those for one name.
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name);

    void post(const Notification& notification);
    void post(const std::string& name, Value object = {}, DictionaryRef userInfo = nullptr) {
        post(Notification{name, std::move(object), std::move(userInfo)});
    }

private:
    struct Registration;
    void remove(const void* owner, const std::string* name);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Registration>> m_registrations;
};

}  // namespace Kez::Platform
