// The fixed folders of the library's files ("/tmp/" for logs and dumps,
// "/usr/local/etc/" for marker files, the user's home folder for
// preferences) and the one safe way to open files there. Tests point the
// roots at a temporary folder; nothing else changes them.
#pragma once

#include <cstdio>
#include <string>

namespace Kez::KezPaths {

// Both roots end with '/'.
const std::string& tmpRoot();
const std::string& etcRoot();

// Replace the roots (each must end with '/'); an empty argument restores
// the default. Not synchronised: call before any logging starts.
void setRoots(const std::string& tmp, const std::string& etc);

// The user's home folder, ending with '/': $HOME when it is an absolute
// path, else the user's entry in the password database, else "/".
// setHomeRoot replaces it (ending with '/'); empty restores the default.
// Not synchronised, like setRoots.
const std::string& homeRoot();
void setHomeRoot(const std::string& home);

bool exists(const char* path);

enum class OpenMode { Truncate, Append };

// Opens `path` for writing without following a symbolic link. An existing
// file is used only when it is a regular file owned by the current user;
// a new file is created with mode 0600. Null when any of that fails.
std::FILE* openForWriting(const char* path, OpenMode mode);

}  // namespace Kez::KezPaths
