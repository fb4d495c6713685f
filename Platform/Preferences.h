// The data source's preference file: a property-list dictionary at
// "<home>/Library/Preferences/<bundle identifier>.plist", the home folder
// being Kez::KezPaths::homeRoot() (tests redirect it there).
//
// Reading follows the rules of Files::read and answers a mutable
// dictionary of the caller's own, or null when the file is missing,
// unreadable, damaged or not a dictionary. Writing replaces the whole file
// atomically (Files::writeAtomically) in XML form, creating the folders
// when they are missing.
#pragma once

#include <string>

#include "Platform/Value.h"

namespace Kez::Platform::Preferences {

// Empty for an identifier that is empty, holds '/', or starts with '.'.
std::string pathFor(const std::string& bundleIdentifier);

DictionaryRef read(const std::string& path);
bool write(const std::string& path, const DictionaryRef& dictionary);

}  // namespace Kez::Platform::Preferences
