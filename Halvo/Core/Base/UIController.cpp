/*
 * Keeps a mutex-guarded map from class name to maker function: registration fills it,
 * makeUIController builds a controller from it, and hasUIControllerMaker only looks a name up.
 */
#include "Halvo/Core/Base/UIController.h"

#include <map>
#include <mutex>

namespace {

struct Makers {
    std::mutex mutex;
    std::map<std::string, UIControllerMaker> byClass;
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
    // The pointer was copied under the lock and is called after its release, so a maker may itself
    // register or look up makers without deadlocking on the mutex.
    return maker ? maker() : nullptr;
}

bool hasUIControllerMaker(const std::string& className) {
    std::lock_guard<std::mutex> lock(makers().mutex);
    return makers().byClass.count(className) != 0;
}
