#include "Halvo/Core/Base/UIController.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

struct Makers {
    std::mutex mutex;
    std::map<std::string, UIControllerMaker> byClass;
    // Read by the process's exit, which may interrupt any code: atomics.
    std::atomic<IToolkitThread*> thread{nullptr};
    std::atomic<void (*)(bool)> unloader{nullptr};
};

// A plain static: the loadable module may be unloaded, and then its
// registry goes with it.
Makers& makers() {
    static Makers m;
    return m;
}

}  // namespace

void registerUIControllerMaker(const std::string& className, UIControllerMaker maker) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    if (maker) {
        makers().byClass[className] = maker;
    } else {
        makers().byClass.erase(className);
    }
}

std::unique_ptr<IQZUIController> makeUIController(const std::string& className) {
    UIControllerMaker maker = nullptr;
    {
        std::lock_guard<std::mutex> lock(makers().mutex);
        auto it = makers().byClass.find(className);
        if (it != makers().byClass.end()) maker = it->second;
    }
    return maker ? maker() : nullptr;
}

bool hasUIControllerMaker(const std::string& className) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    return makers().byClass.count(className) != 0;
}

void registerToolkitThread(IToolkitThread* thread) { makers().thread = thread; }

IToolkitThread& toolkitThread() {
    static IToolkitThread none;  // no toolkit thread: every call does nothing
    IToolkitThread* thread = makers().thread;
    return thread ? *thread : none;
}

void registerSourceUnloader(void (*unloader)(bool)) { makers().unloader = unloader; }

void unloadSourceNow(bool leaveWindow) {
    if (void (*unloader)(bool) = makers().unloader) unloader(leaveWindow);
}
