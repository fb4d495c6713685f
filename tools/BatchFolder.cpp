/*
 * Looks after an output folder from before a batch until after it. writableFolder makes and tries
 * the folder, and notes what it made so that removeMadeFolder can take it back if it stays empty.
 * The list from earlierPages feeds both the warning before the batch and the outcome after it, so
 * it has to be taken before the batch writes, or the batch's own pages would count as earlier
 * ones.
 */
#include "BatchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace KezTools {

namespace {

// A folder's path without a trailing separator, so that its parents are
// found by parent_path.
std::filesystem::path plainFolder(const std::string& folder) {
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    // "out/" has an empty filename, and its parent_path is "out", not the folder above; the root
    // itself is kept as it is.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

}  // namespace

bool writableFolder(const std::string& folder, std::string& why, std::string* made) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        why = "the output folder " + folder + " is not a folder";
        return false;
    }
    if (made != nullptr) {
        made->clear();
        // Climbs while nothing exists, so the last path stored is the topmost missing one: for
        // a/b/c with only a there, first a/b/c, then a/b. It must run before create_directories,
        // after which none is missing.
        for (fs::path p = plainFolder(folder); !p.empty() && p != p.root_path() && !fs::exists(p, ec); p = p.parent_path())
            *made = p.string();
    }
    fs::create_directories(folder, ec);
    if (ec) {
        why = "cannot create the output folder " + folder + ": " + ec.message();
        return false;
    }
    const std::string probe = (fs::path(folder) / ".write-probe").string();
    // With O_EXCL the probe is a file this call created, so the unlink below removes none that was
    // there before.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot write into the output folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

void removeMadeFolder(const std::string& folder, const std::string& made) {
    namespace fs = std::filesystem;
    if (made.empty()) return;
    const fs::path top = plainFolder(made);
    std::error_code ec;
    // Innermost first, since a parent can be empty only once its child is gone; the first folder
    // that is not empty or cannot be removed ends the climb.
    for (fs::path p = plainFolder(folder); !p.empty(); p = p.parent_path()) {
        if (!fs::is_directory(p, ec) || !fs::is_empty(p, ec) || !fs::remove(p, ec)) return;
        if (p == top) return;
    }
}

std::vector<std::string> earlierPages(const std::string& folder, bool (*ours)(const std::string& name)) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (ours(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string earlierPagesWarning(const std::string& folder, const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) list += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 3) list += ", ...";
    return folder + " holds " + counted(static_cast<long long>(names.size()), "page") +
           " of an earlier run (" + list + "): this run's pages replace those of the same names, the others stay";
}

std::string earlierPagesOutcome(const std::string& folder, const std::vector<std::string>& earlier,
                                const std::vector<std::string>& written) {
    if (earlier.empty()) return "";
    long long replaced = 0;
    // Each match adds 1: with three earlier pages, two of them written again, the text says 2
    // replaced and 1 left.
    for (const std::string& name : earlier)
        replaced += std::find(written.begin(), written.end(), name) != written.end();
    return counted(replaced, "page") + " of an earlier batch replaced, " +
           std::to_string(static_cast<long long>(earlier.size()) - replaced) + " left beside this batch's in " + folder;
}

std::string counted(long long count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string scannedAndWritten(long long scanned, long long written) {
    return counted(scanned, "page") + " scanned, " + counted(written, "page") + " written";
}

}  // namespace KezTools
