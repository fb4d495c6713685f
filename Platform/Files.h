// Reading and writing whole files the safe way, for preference files and
// transferred images: no symbolic link is followed, only regular files the
// current user owns are read or replaced (a bundle's read-only resources,
// installed by another user, are read whoever owns them), and a new file
// is written to a temporary name beside the target, synced and renamed
// over it, so a reader sees either the old or the new file, never part of
// one. The program's own state (preferences) is made 0600; a document the
// user asked for (a transferred image) gets the usual mode, 0666 less the
// umask.
#pragma once

#include <optional>
#include <string>

#include "Platform/Value.h"

namespace Kez::Platform::Files {

// Files larger than this are not read (preference files are small).
inline constexpr std::size_t kMaxReadSize = 64u << 20;

// Nothing when the file is missing, a link, not a regular file, not the
// user's, larger than kMaxReadSize or unreadable.
std::optional<Bytes> read(const std::string& path);

// A bundle's read-only resource (its Info.plist, strings tables, window
// descriptions): as read, but whoever owns the file (a bundle installed by
// root serves every user). Never for files the program writes or trusts as
// its own state.
std::optional<Bytes> readResource(const std::string& path);

// Writes through "<path>.tmp" (a link or other file left under that name
// is removed, never followed) and renames it over `path`. An existing
// `path` that is not a regular file of the user (a directory, another
// user's file) is left alone and the write fails; a link there is replaced,
// not followed. False when anything fails, errno then the system's reason
// (EEXIST for a target that is not the user's regular file); the target
// is then unchanged.
enum class Mode { Private, Document };
bool writeAtomically(const std::string& path, const void* data, std::size_t size, Mode mode = Mode::Private);
inline bool writeAtomically(const std::string& path, const Bytes& data, Mode mode = Mode::Private) {
    return writeAtomically(path, data.data(), data.size(), mode);
}

// Creates the missing folders of `path` (mode 0700), itself included.
bool makeFolders(const std::string& path);

}  // namespace Kez::Platform::Files
