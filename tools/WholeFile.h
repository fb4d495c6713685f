// Output files of the developer tools, whole or not at all. A page a tool
// writes goes to a temporary name beside its final one (a hidden file in
// the same folder, so the rename never crosses a file system), is synced
// and renamed into place only when every byte of it is written: a full
// disk, a file-size limit or a signal never leaves a cut-short page under
// a name a user takes for a good one. On a failure the temporary file is
// removed and the reason is the system's (strerror), with the file named
// by the caller. New files get the usual mode (0666 less the umask):
// pages are the user's documents.
//
// SIGINT and SIGTERM: a batch tool asks to be told (catchStopSignals(true))
// and checks stopAsked() between pages; the page in hand when the signal
// came was scanned, so it is written whole and kept, and the batch ends
// after it. A second signal ends a batch tool at once, as it would any
// other (a batch waiting on its user between pages has no page to stop
// after): the temporary file it was writing is removed first, so no cut
// page is left under a good name. Any other tool that catches them has
// the temporary file it is writing removed before the signal ends it.
//
// Input files are read whole here too. None of it needs the image
// library, which a tool over the shared library's exports alone must not
// link a copy of. The output folder and its earlier pages: BatchFolder.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KezTools {

// Writes `path` through `write`, which is given the temporary file's path
// (created empty; a writer may truncate and rewrite it) and answers false
// with `why` set, or false leaving `why` empty to have errno's text taken.
// False with `why` set when the path is a folder, the temporary file cannot
// be made, the writer fails, or the sync or the rename fails; the final
// name is then untouched.
bool writeWhole(const std::string& path, const std::function<bool(const std::string& temporary, std::string& why)>& write,
                std::string& why);
// The same with the bytes given.
bool writeWhole(const std::string& path, const void* data, std::size_t size, std::string& why);

// Reads the whole of `path` (a regular file) into `bytes`. False with
// `why` set: no such file, a directory or not a regular file, the
// system's reason it cannot be opened or read, or an empty file.
bool readWhole(const std::string& path, std::vector<unsigned char>& bytes, std::string& why);

// Installs the SIGINT and SIGTERM handlers (see above).
void catchStopSignals(bool batch);
// The signal a batch tool was asked to stop by, 0 when none.
int stopAsked();

}  // namespace KezTools
