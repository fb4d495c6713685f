// The fixed folders of the library's files ("/tmp/" for logs and dumps,
// "/usr/local/etc/" for marker files, the user's home folder for
// preferences; for the virtual scanner also "/etc/kez/kezdriver/" and
// "/usr/local/lib/" where transport libraries are installed and
// "/usr/local/bin/" for its marker there) and the one safe way to open and
// test files there. Tests point the roots at a temporary folder; nothing
// else changes them.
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
// path, else the user's entry in the password database, else "/", read at
// each call, so that a module that stays loaded follows a process that
// changes $HOME. setHomeRoot replaces it (ending with '/'); empty restores
// the default. Not synchronised, like setRoots.
std::string homeRoot();
void setHomeRoot(const std::string& home);

// The virtual scanner's installation roots, each ending with '/'.
const std::string& driverRoot();  // "/etc/kez/kezdriver/"
const std::string& libRoot();     // "/usr/local/lib/"
const std::string& binRoot();     // "/usr/local/bin/"

// Replace the installation roots (each ending with '/'); an empty argument
// restores the default. Not synchronised, like setRoots.
void setInstallRoots(const std::string& driver, const std::string& lib, const std::string& bin);

// The shared lock folder, "/run/lock/", ending with '/'; setLockRoot
// replaces it (empty restores the default). Not synchronised, like setRoots.
const std::string& lockRoot();
void setLockRoot(const std::string& root);

// A descriptor of the lock folder, to open its files relative to: only a
// real folder (not a link) owned by root or the current user, and sticky
// when others may write in it; -1 otherwise. The caller closes it.
int openLockFolder();

// Anything at `path`, links followed.
bool exists(const char* path);

// A marker file: a regular file that is not a symbolic link, owned by the
// current user or by root. A marker planted by someone else, or a link to
// some other file, switches nothing on.
bool isMarker(const char* path);

// A regular file (links followed), such as a library to load.
bool isRegularFile(const char* path);

enum class OpenMode { Truncate, Append };

// Opens `path` for writing without following a symbolic link. An existing
// file is used only when it is a regular file owned by the current user;
// a new file is created with mode 0600. Null when any of that fails.
std::FILE* openForWriting(const char* path, OpenMode mode);

// Opens `path` for reading without following a symbolic link: a regular
// file owned by the current user or by root. Null when any of that fails.
std::FILE* openForReading(const char* path);

// Removes `path` only when it is a regular file of the current user's own
// (never through a link, never another user's file); true when removed.
bool removeOwnFile(const char* path);

}  // namespace Kez::KezPaths
