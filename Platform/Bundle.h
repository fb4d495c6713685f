// Bundles: folders "<name>.<ext>/Contents/" holding "Info.plist",
// "Resources/" (with "<language>.lproj/" folders inside), "Frameworks/" and
// the executable named by "CFBundleExecutable" in "Linux/".
//
// A bundle opens only when its Info.plist is a readable dictionary that
// names an executable present in Contents/Linux/. Every opened bundle joins
// the process's registry: opening the same folder again (by any path) gives
// the same object, and withIdentifier finds it by "CFBundleIdentifier".
// withIdentifier and containing also find bundles whose executable was
// loaded some other way (a plug-in loaded by its host finds itself).
//
// The executable is loaded on demand (function() loads it) and stays
// loaded for the rest of the process, as functions taken from it may still
// be in use. Resources are searched in the preferred language's folder,
// then English, then Resources/ itself. Localised strings come from the
// property-list "<table>.strings" of the preferred language, then of
// English; a key found in neither answers the given value, or the key
// itself when the value is empty.
//
// The main bundle is the one holding the program's executable, or, for a
// program outside any bundle, a bundle of the program's folder with an
// empty info dictionary. Tests may put another opened bundle in its place
// (setMain; null restores the real one).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Value.h"

namespace Kez::Platform {

class Bundle {
public:
    static std::shared_ptr<Bundle> open(const std::string& path);
    static std::shared_ptr<Bundle> withIdentifier(const std::string& identifier);
    // The bundle whose executable holds `address` (a function or static of
    // it); null for code outside any bundle.
    static std::shared_ptr<Bundle> containing(const void* address);
    static std::shared_ptr<Bundle> main();
    // The bundle holding the executable at `exe` (a canonical path), or for
    // one outside any bundle a bundle of its folder with an empty info
    // dictionary: what main() is for that program.
    static std::shared_ptr<Bundle> ofExecutable(const std::string& exe);
    static void setMain(std::shared_ptr<Bundle> bundle);

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The bundle's folder, without a trailing '/'.
    const std::string& path() const { return m_path; }
    // The bundle's own dictionary: read it, do not change it.
    DictionaryRef infoDictionary() const { return m_info; }
    std::string identifier() const;
    std::string executablePath() const;
    std::string privateFrameworksPath() const { return m_path + "/Contents/Frameworks"; }
    std::string resourcesPath() const { return m_path + "/Contents/Resources"; }

    // Full path of "<name>.<type>" ("<name>" when type is empty); empty
    // when there is none.
    std::string resourcePath(const std::string& name, const std::string& type) const;
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = "Localizable") const;

    bool load();
    bool isLoaded() const;
    // Null when the executable cannot be loaded or lacks the function.
    void* function(const std::string& name);

private:
    Bundle() = default;
    static std::shared_ptr<Bundle> openCanonical(const std::string& root);
    DictionaryRef stringsTable(const std::string& language, const std::string& table) const;

    std::string m_path;
    std::string m_executable;  // empty for the main bundle of a program outside a bundle
    DictionaryRef m_info;
    mutable std::mutex m_mutex;
    void* m_handle = nullptr;
    mutable std::map<std::string, DictionaryRef> m_tables;  // "<language>/<table>", null when missing
};

}  // namespace Kez::Platform
