/*
 * Turns bundle folders into shared objects and answers lookups for their resources, strings and
 * functions. openCanonical either finds a canonical root in the registry or checks the folder and
 * registers it. The registry's mutex guards the map of bundles, while each bundle's m_mutex guards
 * its library handle and cached string tables. Path, executable name and info dictionary are set
 * before a bundle is handed out, so they are read without a lock.
 */
#include "Platform/Bundle.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/Files.h"
#include "Platform/ProcessInfo.h"
#include "Platform/PropertyList.h"

namespace Kez::Platform {
namespace {

constexpr char kExecutableFolder[] = "/Contents/Linux/";

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Bundle>> byPath;
};

Registry& registry() {
    static Registry* r = new Registry;  // bundles live for the process
    return *r;
}

// Resolves links and relative parts, so that different spellings of a folder give the same
// registry key. Empty when the path does not exist or cannot be resolved.
std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "<root>/Contents/Linux/<file>" -> "<root>"; empty for any other path.
std::string bundleRootOfExecutable(const std::string& file) {
    // The last match counts, so an executable in a nested bundle yields the inner root. For
    // "/opt/A.app/Contents/Linux/a" the match is at 10 and the root is "/opt/A.app"; a match at 0
    // would leave an empty root.
    std::string::size_type at = file.rfind(kExecutableFolder);
    if (at == std::string::npos || at == 0) return {};
    // sizeof counts the terminating zero, hence the -1. A further slash means the file sits in a
    // subfolder, which does not count as the bundle's executable.
    if (file.find('/', at + sizeof kExecutableFolder - 1) != std::string::npos) return {};
    return file.substr(0, at);
}

// Most specific first: "de_AT" gives de_AT, de, en, English, and plain "en" gives en, English.
// "en_GB" lists en twice, which only repeats a failed lookup.
std::vector<std::string> languageCandidates() {
    std::vector<std::string> candidates;
    std::string language = ProcessInfo::preferredLanguage();
    candidates.push_back(language);
    std::string::size_type cut = language.find_first_of("_-");
    if (cut != std::string::npos) candidates.push_back(language.substr(0, cut));
    for (const char* english : {"en", "English"}) {
        if (candidates.front() != english) candidates.emplace_back(english);
    }
    return candidates;
}

std::string selfExecutable() { return canonical("/proc/self/exe"); }

}  // namespace

std::shared_ptr<Bundle> Bundle::openCanonical(const std::string& root) {
    Registry& r = registry();
    {
        // The lock is dropped while files are read and parsed, so two threads may build the same
        // bundle at once; emplace below settles which object stays.
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.byPath.find(root);
        if (it != r.byPath.end()) return it->second;
    }
    std::optional<Bytes> bytes = Files::readResource(root + "/Contents/Info.plist");
    if (!bytes) return nullptr;
    std::optional<Value> info = PropertyList::read(*bytes);
    DictionaryRef dictionary = info ? info->dictionary() : nullptr;
    if (!dictionary) return nullptr;
    const std::string* executable = dictionary->get("CFBundleExecutable").string();
    // The name must be a plain file name: a slash, "." or ".." would lead away from a file
    // directly in Contents/Linux/.
    if (executable == nullptr || executable->empty() || executable->find('/') != std::string::npos ||
        *executable == "." || *executable == ".." || !isRegularFile(root + kExecutableFolder + *executable)) {
        return nullptr;
    }
    std::shared_ptr<Bundle> bundle(new Bundle);
    bundle->m_path = root;
    bundle->m_executable = *executable;
    bundle->m_info = dictionary;
    // Already loaded by someone else (the host loaded this plug-in).
    bundle->m_handle = ::dlopen(bundle->executablePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);

    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace keeps an entry already there, so a thread that lost the race returns the winner's
    // bundle and its own is dropped.
    auto [it, inserted] = r.byPath.emplace(root, bundle);
    return it->second;
}

std::shared_ptr<Bundle> Bundle::open(const std::string& path) {
    std::string root = canonical(path);
    if (root.empty()) return nullptr;
    return openCanonical(root);
}

std::shared_ptr<Bundle> Bundle::withIdentifier(const std::string& identifier) {
    // identifier() is empty for a bundle without one, so an empty search would match such a
    // bundle.
    if (identifier.empty()) return nullptr;
    auto findOpened = [&]() -> std::shared_ptr<Bundle> {
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (const auto& [path, bundle] : registry().byPath) {
            if (bundle->identifier() == identifier) return bundle;
        }
        return nullptr;
    };
    if (auto bundle = findOpened()) return bundle;

    // Bundles whose executables are loaded but which nobody opened yet.
    std::vector<std::string> roots;
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            // The main program is listed with an empty name; main() covers it below. Only roots
            // are collected here, and opening them, which calls dlopen, waits until the walk is
            // over.
            if (object->dlpi_name != nullptr && object->dlpi_name[0] != '\0') {
                std::string root = bundleRootOfExecutable(canonical(object->dlpi_name));
                if (!root.empty()) static_cast<std::vector<std::string>*>(data)->push_back(root);
            }
            return 0;
        },
        &roots);
    for (const std::string& root : roots) openCanonical(root);
    if (auto bundle = findOpened()) return bundle;
    std::shared_ptr<Bundle> mainBundle = main();
    return mainBundle->identifier() == identifier ? mainBundle : nullptr;
}

std::shared_ptr<Bundle> Bundle::containing(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    std::string file = canonical(info.dli_fname);
    if (file.empty()) return nullptr;
    if (file == selfExecutable()) return main();
    std::string root = bundleRootOfExecutable(file);
    return root.empty() ? nullptr : openCanonical(root);
}

namespace {

// The bundle a test put in the main bundle's place; null for the real one.
std::atomic<std::shared_ptr<Bundle>>& mainOverride() {
    static auto* bundle = new std::atomic<std::shared_ptr<Bundle>>;
    return *bundle;
}

}  // namespace

void Bundle::setMain(std::shared_ptr<Bundle> bundle) { mainOverride().store(std::move(bundle)); }

std::shared_ptr<Bundle> Bundle::ofExecutable(const std::string& exe) {
    std::string root = bundleRootOfExecutable(exe);
    std::shared_ptr<Bundle> bundle = root.empty() ? nullptr : openCanonical(root);
    // No root, or one that does not open: the fallback has the program's folder as its path and no
    // executable, so load() fails on it. It is not registered.
    if (!bundle) {
        bundle.reset(new Bundle);
        std::string::size_type slash = exe.rfind('/');
        bundle->m_path = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
        bundle->m_info = Dictionary::make();
    }
    return bundle;
}

std::shared_ptr<Bundle> Bundle::main() {
    if (std::shared_ptr<Bundle> bundle = mainOverride().load()) return bundle;
    static std::shared_ptr<Bundle>* mainBundle = new std::shared_ptr<Bundle>(ofExecutable(selfExecutable()));
    return *mainBundle;
}

std::string Bundle::identifier() const {
    const std::string* id = m_info->get("CFBundleIdentifier").string();
    return id != nullptr ? *id : std::string();
}

std::string Bundle::executablePath() const {
    return m_executable.empty() ? std::string() : m_path + kExecutableFolder + m_executable;
}

std::string Bundle::resourcePath(const std::string& name, const std::string& type) const {
    if (name.empty()) return {};
    const std::string file = type.empty() ? name : name + "." + type;
    const std::string resources = resourcesPath() + "/";
    for (const std::string& language : languageCandidates()) {
        std::string candidate = resources + language + ".lproj/" + file;
        if (isRegularFile(candidate)) return candidate;
    }
    std::string candidate = resources + file;
    return isRegularFile(candidate) ? candidate : std::string();
}

// A missing or unreadable table is cached as null, so the file is tried once per language and
// table. The lock is held across the read, so two threads never read the same table twice.
DictionaryRef Bundle::stringsTable(const std::string& language, const std::string& table) const {
    const std::string key = language + "/" + table;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tables.find(key);
    if (it != m_tables.end()) return it->second;
    DictionaryRef strings;
    if (std::optional<Bytes> bytes =
            Files::readResource(resourcesPath() + "/" + language + ".lproj/" + table + ".strings")) {
        if (std::optional<Value> value = PropertyList::read(*bytes)) strings = value->dictionary();
    }
    m_tables.emplace(key, strings);
    return strings;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    const std::string name = table.empty() ? std::string("Localizable") : table;
    for (const std::string& language : languageCandidates()) {
        DictionaryRef strings = stringsTable(language, name);
        if (!strings) continue;
        if (const std::string* text = strings->get(key).string()) return *text;
    }
    return value.empty() ? key : value;
}

// A handle, once set, is never cleared, so the library stays loaded; after a failed dlopen it
// stays null and the next call tries again.
bool Bundle::load() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle != nullptr) return true;
    if (m_executable.empty()) return false;
    m_handle = ::dlopen(executablePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

bool Bundle::isLoaded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle != nullptr;
}

void* Bundle::function(const std::string& name) {
    // load() takes and releases m_mutex itself, so the lock below must come after it: the mutex is
    // not recursive. Its success also guarantees a non-null handle for dlsym.
    if (name.empty() || !load()) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return ::dlsym(m_handle, name.c_str());
}

}  // namespace Kez::Platform
