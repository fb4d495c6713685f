// The locator's file operations. Its folders are shared with other
// programs (the data sources read the record files and the copies; other
// tools may write records), so nothing here follows a symbolic link where
// it writes or removes, and nothing read can stop a pass:
//  - a file is read only when it is a regular file (or a link to one) of at
//    most kMaxSmallFile bytes: a named pipe would block the reader;
//  - a file is written under an exclusive hidden temporary name in the
//    same folder and renamed into place only when it is complete, never
//    over an existing entry;
//  - a bundle is copied the same way: into a hidden temporary folder, links
//    inside it copied as links, renamed into place when complete; a
//    destination that exists in any form (a dangling link included) makes
//    the copy fail;
//  - removing an entry removes a link itself, never its target.
// Every operation answers success or failure and never throws: the
// locator ignores failures and tries again on its next pass.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netlocator {

inline constexpr std::size_t kMaxSmallFile = 1 << 20;

// The names in `folder` ("." and ".." left out); empty when it cannot be
// listed.
std::vector<std::string> listFolder(const std::filesystem::path& folder);

// A file name split at its last "." into the name without extension and
// the extension ("ABX10_192.0.2.20.ds" gives "ABX10_192.0.2.20" and "ds").
// A name without a "." or with its only "." in front has no extension.
struct NameParts {
    std::string stem;
    std::string extension;
};
NameParts splitExtension(const std::string& name);

// `text` cut at every `separator` ("a..b" gives "a", "" and "b").
std::vector<std::string> splitAt(const std::string& text, char separator);

// `text` without any occurrence of `part`.
std::string removeEvery(std::string text, std::string_view part);

// True when `name` can stand as one entry of a folder: not empty, not "."
// or "..", without "/" and without control characters.
bool isPlainComponent(std::string_view name);

// The contents of the regular file at `path`; nothing when it is missing,
// not a regular file, larger than kMaxSmallFile or unreadable.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);

// Writes all of `data` to `fd`; false on an error.
bool writeAll(int fd, std::string_view data);

// Writes `data` as `folder`/`name` with `mode`; false when anything fails
// or the name is taken, and nothing of the attempt is left behind.
bool writeFileAtomically(const std::filesystem::path& folder, const std::string& name, const std::string& data,
                         mode_t mode);

// Copies the folder `from` (itself not a link) to `folder`/`name`; false
// when anything fails or the name is taken, and nothing of the attempt is
// left behind.
bool copyFolderAtomically(const std::filesystem::path& from, const std::filesystem::path& folder,
                          const std::string& name);

// The name whose hidden temporary name `entry` is: "." + name + "." and
// six letters or digits, as the two writes above make them; nothing when
// `entry` has not that form. A write that was killed leaves its temporary
// behind.
std::optional<std::string> temporaryOf(std::string_view entry);

// Removes the entry at `path` (a folder with everything in it; a link
// itself); false when it is left.
bool removeEntry(const std::filesystem::path& path);

}  // namespace netlocator
