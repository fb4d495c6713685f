/*
 * Turns a bundle identifier into a file path and carries a dictionary to and from that file by
 * chaining the file layer with the property-list layer. A refused identifier becomes an empty
 * path, which read and write both turn down.
 */
#include "Platform/Preferences.h"

#include "Kez/KezPaths.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"

namespace Kez::Platform::Preferences {

std::string pathFor(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.front() == '.' ||
        bundleIdentifier.find('/') != std::string::npos) {
        return {};
    }
    return KezPaths::homeRoot() + "Library/Preferences/" + bundleIdentifier + ".plist";
}

DictionaryRef read(const std::string& path) {
    if (path.empty()) return nullptr;
    std::optional<Bytes> bytes = Files::read(path);
    if (!bytes) return nullptr;
    std::optional<Value> value = PropertyList::read(*bytes);
    return value ? value->dictionary() : nullptr;
}

bool write(const std::string& path, const DictionaryRef& dictionary) {
    if (path.empty() || !dictionary) return false;
    std::optional<Bytes> bytes = PropertyList::write(Value(dictionary), PropertyList::Format::Xml);
    if (!bytes) return false;
    std::string::size_type slash = path.rfind('/');
    // A bare file name has no folder part, and a slash at index 0 means the root folder; neither
    // needs folders made.
    if (slash != std::string::npos && slash > 0 && !Files::makeFolders(path.substr(0, slash))) return false;
    return Files::writeAtomically(path, *bytes);
}

}  // namespace Kez::Platform::Preferences
