/*
 * Keeps one registry of hooks for the whole module: controller makers by class name, a toolkit
 * stopper, the UI thread's operations and an unloader. Hooks are stored and copied out under one
 * mutex but called after it is released, so a hook may call back into these functions without
 * deadlock.
 */
#include "Halvo/Core/UIController.h"

#include <map>
#include <mutex>

namespace {

struct Makers {
    std::mutex mutex;
    std::map<std::string, UIControllerMaker> byClass;
    UIToolkitStopper stopper = nullptr;
    UIThreadOps thread;
    void (*unloader)(bool) = nullptr;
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
    // A null maker withdraws the class, so the map never holds a null and hasUIControllerMaker can
    // answer from the key alone.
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

void registerUIToolkitStopper(UIToolkitStopper stopper) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    makers().stopper = stopper;
}

void stopUIToolkit() {
    UIToolkitStopper stopper = nullptr;
    {
        std::lock_guard<std::mutex> lock(makers().mutex);
        stopper = makers().stopper;
    }
    if (stopper) stopper();
}

void registerUIThread(const UIThreadOps& ops) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    // Replaces the whole set: an operation left empty in `ops` is empty afterwards, not kept from
    // before.
    makers().thread = ops;
}

namespace {

// Returns a copy, so a caller tests and calls the same operation even if another set is registered
// meanwhile.
UIThreadOps ThreadOps() {
    std::lock_guard<std::mutex> lock(makers().mutex);
    return makers().thread;
}

}  // namespace

bool startUIThread(bool servesTriplets) {
    const UIThreadOps ops = ThreadOps();
    return ops.start && ops.start(servesTriplets);
}

bool onUIThread() {
    const UIThreadOps ops = ThreadOps();
    return ops.isToolkitThread && ops.isToolkitThread();
}

bool uiThreadServesTriplets() {
    const UIThreadOps ops = ThreadOps();
    return ops.servesTriplets && ops.servesTriplets();
}

void runOnUIThread(const std::function<void()>& work) {
    const UIThreadOps ops = ThreadOps();
    if (ops.run) {
        ops.run(work);
    } else {
        // With no run operation the work runs on the calling thread, before this returns, although
        // onUIThread may answer false there.
        work();
    }
}

void joinUIThread() {
    const UIThreadOps ops = ThreadOps();
    if (ops.join) ops.join();
}

void stopUIThread() {
    const UIThreadOps ops = ThreadOps();
    if (ops.stop) ops.stop();
}

void registerSourceUnloader(void (*unloader)(bool)) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    makers().unloader = unloader;
}

void unloadSourceNow(bool leaveWindow) {
    void (*unloader)(bool) = nullptr;
    {
        std::lock_guard<std::mutex> lock(makers().mutex);
        // Copied out so the lock is gone before the call: if the unloader takes this module away,
        // a guard still held would unlock a destroyed mutex.
        unloader = makers().unloader;
    }
    if (unloader) unloader(leaveWindow);
}
