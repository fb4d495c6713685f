/*
 * Reads, writes, copies, lists and removes folder entries, and takes file names apart. Both
 * writers follow one path: temporaryPattern gives a hidden name in the destination folder, the
 * system makes it unique, the content is completed there, and renameIntoPlace gives it the final
 * name or the attempt is removed. temporaryOf is the inverse of that naming, so the two must
 * change together. Nothing is kept between calls, and failures come back as return values.
 */
#include "LocatorFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace netlocator {

namespace fs = std::filesystem;

namespace {

// The hidden temporary name of `name` in `folder`, as a mkstemp pattern:
// the six X become letters or digits.
constexpr std::size_t kTemporaryChars = 6;
// The name "a.ds" gives ".a.ds.XXXXXX". Staying in the destination's own folder matters, since a
// rename cannot cross file systems.
std::string temporaryPattern(const fs::path& folder, const std::string& name) {
    return (folder / ("." + name + "." + std::string(kTemporaryChars, 'X'))).string();
}

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Renames `from` to `to` unless `to` exists in any form.
bool renameIntoPlace(const std::string& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the existence check and the rename one step in the kernel; a plain
    // rename would silently replace an existing file.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

bool writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take only part of the data, so the next one starts after what was accepted.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> listFolder(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

NameParts splitExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" stays whole, while "a.b.c"
    // gives "a.b" and "c".
    if (dot == std::string::npos || dot == 0)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // For the last part `at` is npos and the count is huge, which substr cuts to the end of
        // the text. An empty text thus gives one empty part.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::string removeEvery(std::string text, std::string_view part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

bool isPlainComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 names through.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::optional<std::string> readSmallFile(const fs::path& path) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> contents;
    struct stat st {};
    // Checking the open descriptor instead of the path ensures that the file examined is the file
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxSmallFile) {
        std::string data;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // The limit is tested again because the file may grow after fstat.
            if (n < 0 || data.size() + static_cast<std::size_t>(n) > kMaxSmallFile)
                break;
            if (n == 0) {
                // Contents are set only at end of file, so an error midway never yields a partial
                // text.
                contents = std::move(data);
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return contents;
}

bool writeFileAtomically(const fs::path& folder, const std::string& name, const std::string& data, mode_t mode) {
    std::string temporary = temporaryPattern(folder, name);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file 0600 whatever the umask: set the mode others
    // need to read it.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && renameIntoPlace(temporary, folder / name);
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool copyFolderAtomically(const fs::path& from, const fs::path& folder, const std::string& name) {
    struct stat source {};
    struct stat destination {};
    if (::lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode))
        return false;
    // Fail early on a taken name; the rename below checks again.
    if (::lstat((folder / name).c_str(), &destination) == 0 || errno != ENOENT)
        return false;
    std::string temporary = temporaryPattern(folder, name);
    if (::mkdtemp(temporary.data()) == nullptr)
        return false;
    std::error_code error;
    fs::copy(from, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    // The mode is set after copying: mkdtemp's folder is writable by its owner, while a read-only
    // source mode set earlier could block the copy.
    const bool ok = !error && ::chmod(temporary.c_str(), source.st_mode & 07777) == 0 &&
                    renameIntoPlace(temporary, folder / name);
    if (!ok)
        removeEntry(temporary);
    return ok;
}

std::optional<std::string> temporaryOf(std::string_view entry) {
    // "." + at least one byte of name + "." + the six characters.
    if (entry.size() < kTemporaryChars + 3 || entry.front() != '.' || entry[entry.size() - kTemporaryChars - 1] != '.')
        return std::nullopt;
    const std::string_view suffix = entry.substr(entry.size() - kTemporaryChars);
    if (!std::all_of(suffix.begin(), suffix.end(), isLetterOrDigit))
        return std::nullopt;
    // Counting from the end keeps dots within the name: ".a.ds.Xy12Z9" has 12 characters, and the
    // 4 from position 1 are "a.ds".
    return std::string(entry.substr(1, entry.size() - kTemporaryChars - 2));
}

bool removeEntry(const fs::path& path) {
    std::error_code error;
    // A path that does not exist is no error to remove_all, so it counts as removed.
    fs::remove_all(path, error);
    return !error;
}

}  // namespace netlocator
