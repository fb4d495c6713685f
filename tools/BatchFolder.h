// A tool's output folder and the pages an earlier run left in it: the
// folder is made and tried before the tool's work (an unwritable folder is
// found before the work, not after it), the earlier pages a batch would
// name are counted and warned of, and what the batch did to them is said
// after it. Its messages count in words ("1 page", "3 pages"). Needs no
// image library, as WholeFile.h.
#pragma once

#include <string>
#include <vector>

namespace KezTools {

// The output folder of a tool, made when missing, and a file created and
// removed in it, so that a tool finds an unwritable folder before its
// work, not after it. False with `why` saying which folder and why.
// `made`, when given, is set to the topmost folder this call made (empty
// when the folder was there), for removeMadeFolder.
bool writableFolder(const std::string& folder, std::string& why, std::string* made = nullptr);

// Removes `folder` and its parents up to `made` (what writableFolder made
// for it), each only while it is empty: a run that made its output folder
// and ended with nothing in it (a window cancelled before any page) leaves
// no folder behind. Nothing when `made` is empty.
void removeMadeFolder(const std::string& folder, const std::string& made);

// The files in `folder` that a tool's batch would name (`ours` tells them
// by their name), sorted: an earlier batch's pages, which a new batch
// written there replaces where the names meet and leaves beside its own
// where they do not.
std::vector<std::string> earlierPages(const std::string& folder, bool (*ours)(const std::string& name));

// The warning a batch tool gives before it writes into a folder holding
// earlier pages: how many, the first few names, and that the batch's pages
// replace those of the same names only. Empty when there are none.
std::string earlierPagesWarning(const std::string& folder, const std::vector<std::string>& names);

// What a batch did to the earlier pages `earlier` it found in `folder`,
// its own pages named `written`: how many it replaced and how many it
// left beside its own. Empty when there were none.
std::string earlierPagesOutcome(const std::string& folder, const std::vector<std::string>& earlier,
                                const std::vector<std::string>& written);

// "1 page", "2 pages": a count with its noun (an s added but for one).
std::string counted(long long count, const std::string& noun);

// A batch's two counts, each with its own verb, so that neither can be
// read as the other: "3 pages scanned, 0 pages written" on a full disk.
// Every batch tool's summary begins with it.
std::string scannedAndWritten(long long scanned, long long written);

}  // namespace KezTools
