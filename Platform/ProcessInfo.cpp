/*
 * Answers questions about the host process, each from an override if one is set and otherwise from
 * the main bundle, the locale variables or a constant. The overrides live in one shared record
 * guarded by its mutex, so setters and getters may run on different threads. Locale answers take
 * two steps: the governing variable is found, then split into language and territory.
 */
#include "Platform/ProcessInfo.h"

#include <cstdlib>
#include <mutex>

#include "Platform/Bundle.h"

namespace Kez::Platform {
namespace {

constexpr double kAppKitVersion = 949.0;

struct Overrides {
    std::mutex mutex;
    DictionaryRef information;
    std::string units;
    std::string language;
    double appKitVersion = 0;
};

// Made on first use and never destroyed, so calls during process exit still find a valid mutex.
Overrides& overrides() {
    static Overrides* o = new Overrides;
    return *o;
}

// The locale that governs `category` ("LC_MEASUREMENT", "LC_MESSAGES"), as
// the C library would pick it: LC_ALL, then the category, then LANG.
std::string localeFor(const char* category) {
    // A variable set to the empty string counts as unset, and the search moves on to the next
    // name.
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

// "de_DE.UTF-8@euro" -> language "de", territory "DE".
void splitLocale(const std::string& locale, std::string& language, std::string& territory) {
    // Cutting at the first '.' or '@' reduces "C.UTF-8" to "C", which then has no underscore and
    // leaves the territory empty.
    std::string base = locale.substr(0, locale.find_first_of(".@"));
    std::string::size_type underscore = base.find('_');
    language = base.substr(0, underscore);
    territory = underscore == std::string::npos ? std::string() : base.substr(underscore + 1);
}

}  // namespace

DictionaryRef ProcessInfo::information() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().information) return overrides().information;
    }
    // The lock is already released here, so the bundle is queried without holding it.
    DictionaryRef info = Bundle::main()->infoDictionary();
    return info ? info : Dictionary::make();
}

void ProcessInfo::setInformation(DictionaryRef information) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().information = std::move(information);
}

std::string ProcessInfo::measurementUnits() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (!overrides().units.empty()) return overrides().units;
    }
    std::string language, territory;
    // "en_US.UTF-8" gives territory "US" and so inches; a locale with no territory falls through
    // to centimeters.
    splitLocale(localeFor("LC_MEASUREMENT"), language, territory);
    // The territories that measure in inches; the C locale is metric.
    bool imperial = territory == "US" || territory == "LR" || territory == "MM";
    return imperial ? "Inches" : "Centimeters";
}

void ProcessInfo::setMeasurementUnits(const std::string& units) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().units = units;
}

std::string ProcessInfo::preferredLanguage() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (!overrides().language.empty()) return overrides().language;
    }
    std::string language, territory;
    splitLocale(localeFor("LC_MESSAGES"), language, territory);
    if (language.empty() || language == "C" || language == "POSIX") return "en";
    return language;
}

void ProcessInfo::setPreferredLanguage(const std::string& language) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().language = language;
}

double ProcessInfo::appKitVersion() {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    // Zero or a negative override counts as none.
    return overrides().appKitVersion > 0 ? overrides().appKitVersion : kAppKitVersion;
}

void ProcessInfo::setAppKitVersion(double version) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().appKitVersion = version;
}

}  // namespace Kez::Platform
