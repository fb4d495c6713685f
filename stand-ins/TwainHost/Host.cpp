/*
 * Plays both the application and the source manager for TWAIN data sources: it loads a source's
 * library, checks its identity and drives it through its DS_Entry function. A session runs
 * OpenSource, Scan, CloseSource. Scan negotiates, enables the source, waits for the callbacks that
 * ManagerEntry queues, passes each image to the caller's sink and disables the source again. The
 * loaded host and the table of live handles are global to the process, so callbacks reach only the
 * host that loaded a source last, and the table must be used from one thread.
 */
#include "TwainHost/Host.h"

#include <dlfcn.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <map>

extern char** environ;

namespace Kez::TwainHost {
namespace {

inline constexpr TW_UINT32 DF_APP2 = 0x20000000;
using SourceEntryProc = TW_UINT16 (*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

std::atomic<Host*> gLoaded{nullptr};  // the host whose source may call the manager
std::map<TW_HANDLE, std::size_t> gHandles;  // the live handles and their sizes (one thread)

// A size of 0 gives null and no table entry, so a size of 0 from HandleSize can only mean an
// unknown handle.
TW_HANDLE Allocate(TW_UINT32 size) {
    void* p = size ? std::malloc(size) : nullptr;
    if (p) gHandles[p] = size;
    return p;
}
void Free(TW_HANDLE handle) {
    if (!handle) return;
    gHandles.erase(handle);
    std::free(handle);
}
// A handle is the address of its memory and never moves, so locking has nothing to do but return
// it.
TW_MEMREF Lock(TW_HANDLE handle) { return handle; }
void Unlock(TW_HANDLE) {}

// Taking the array by reference keeps sizeof the size of the whole field. Longer text is cut, and
// the last byte stays zero as the terminator.
void PutText(TW_STR32& field, const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

bool IsCallbackMessage(TW_UINT16 msg) {
    return msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK || msg == MSG_DEVICEEVENT;
}

}  // namespace

TW_IDENTITY ApplicationIdentity(TW_UINT32 id) {
    TW_IDENTITY identity{};
    identity.Id = id;
    identity.Version = {1, 0, 13, 1, {}};
    PutText(identity.Version.Info, "1.0");
    identity.ProtocolMajor = 1;
    // The same protocol, 1.9, is the oldest that Open accepts from a source.
    identity.ProtocolMinor = 9;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    PutText(identity.Manufacturer, "Kez test host");
    PutText(identity.ProductFamily, "Test hosts");
    PutText(identity.ProductName, "twain-host");
    return identity;
}

// Asks the "file" program what the path holds. A pipe or program that cannot be started gives
// false, the same answer as for a file of another kind.
bool IsX86_64(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order: standard output must become a copy of the write end
    // before both original ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The path is an argument of its own, after "--": never read as an option.
    std::string program = "file", brief = "-b", end = "--", file = path;
    char* argv[] = {program.data(), brief.data(), end.data(), file.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "file", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[512];
        // End of file can arrive only because the parent has closed its own write end above.
        // Reading comes before waiting, since a child facing a full pipe would never exit.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    // Waiting also reaps the child; an interrupted wait is repeated so that status is really
    // filled in.
    if (spawned == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("x86-64") != std::string::npos;
}

// Source Ids start one above the application's, so ManagerEntry can tell the two ends of a call
// apart by Id alone.
Host::Host(const TW_IDENTITY& application) : m_application(application), m_nextId(application.Id + 1) {}

Host::~Host() { Unload(); }

// On success the caller owns the returned library and must close it. Each failure after the load
// closes it here, answers null and leaves the reason in error.
void* Host::Open(const std::string& path, TW_UINT32 id, TW_IDENTITY& identity, Entry& entry, std::string& error) {
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a scan; RTLD_LOCAL keeps
    // one source's symbols from serving another library.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        error = path + ": cannot load: " + (why ? why : "unknown error");
        return nullptr;
    }
    // The parallel runtime that the libraries under a source's window may
    // bring cannot be unloaded cleanly (it leaves its start-up allocation
    // behind): once a source has loaded it, it stays when the source goes.
    ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    entry = reinterpret_cast<Entry>(::dlsym(library, "DS_Entry"));
    if (!entry) {
        error = path + ": no DS_Entry";
        ::dlclose(library);
        return nullptr;
    }
    // The answer lands in an allocation of exactly one identity.
    auto* answer = static_cast<TW_IDENTITY*>(std::calloc(1, sizeof(TW_IDENTITY)));
    if (!answer) {
        error = path + ": out of memory";
        ::dlclose(library);
        return nullptr;
    }
    // The Id goes in before the call, because the source is expected to fill in the other fields
    // and leave this one alone; the check below compares it.
    answer->Id = id;
    const TW_UINT16 rc = entry(&m_application, DG_CONTROL, DAT_IDENTITY, MSG_GET, answer);
    identity = *answer;
    std::free(answer);
    const TW_UINT32 groups = DG_CONTROL | DG_IMAGE;
    // The first check that fails names the reason. Of the protocols, 1.8 is refused while 1.9 and
    // 2.0 pass.
    if (rc != TWRC_SUCCESS)
        error = path + ": the identity call failed (" + std::to_string(rc) + ")";
    else if (identity.Id != id)
        error = path + ": the source did not keep the Id it was given";
    else if ((identity.SupportedGroups & groups) != groups)
        error = path + ": the source supports neither control nor images";
    else if (identity.ProtocolMajor < 1 || (identity.ProtocolMajor == 1 && identity.ProtocolMinor < 9))
        error = path + ": protocol " + std::to_string(identity.ProtocolMajor) + "." +
                std::to_string(identity.ProtocolMinor) + " is too old";
    else
        return library;
    ::dlclose(library);
    return nullptr;
}

// Remembers the answer for each path, because finding it out starts a process. The answer holds
// while inode, size and modification time are unchanged, and lstat describes a symbolic link
// itself, not its target.
bool Host::LooksLikeModule(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005, so two writes
    // within the same second can still be told apart.
    const auto key = std::make_tuple(std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    const auto it = m_fileAnswers.find(path);
    if (it != m_fileAnswers.end() && std::get<0>(it->second) == std::get<0>(key) &&
        std::get<1>(it->second) == std::get<1>(key) && std::get<2>(it->second) == std::get<2>(key))
        return std::get<3>(it->second);
    const bool answer = IsX86_64(path);
    // Refusals are remembered as well, and a changed file overwrites its old entry.
    m_fileAnswers[path] = std::tuple_cat(key, std::make_tuple(answer));
    return answer;
}

// Finds the sources under a folder by loading each candidate briefly. Files that are no x86-64
// modules are passed over silently; those that load badly or fail the identity checks go into
// problems.
std::vector<SourceEntry> Host::List(const std::string& folder, std::vector<std::string>* problems) {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        // The loop runs only while ec is clear, so an entry whose status cannot be read must not
        // leave its error behind and end the walk.
        if (ec) {
            ec.clear();
            continue;
        }
        // The status is that of the entry itself, so symbolic links are left out. The match may be
        // anywhere in the name, as in "scanner.ds.so".
        if (fs::is_regular_file(status) && it->path().filename().string().find(".ds") != std::string::npos)
            candidates.push_back(it->path().string());
    }
    // An error in the walk itself ends it, but the candidates found so far are still tried.
    if (ec && problems) problems->push_back(folder + ": " + ec.message());
    // Directory order is not defined; sorting makes the list and the Ids handed out repeatable.
    std::sort(candidates.begin(), candidates.end());

    std::vector<SourceEntry> sources;
    for (const std::string& path : candidates) {
        if (!LooksLikeModule(path)) continue;
        TW_IDENTITY identity{};
        Entry entry = nullptr;
        std::string error;
        // The identity is a copy, so it stays valid once the library is closed. A file that is
        // refused uses up no Id.
        if (void* library = Open(path, m_nextId, identity, entry, error)) {
            ::dlclose(library);
            sources.push_back({path, identity});
            ++m_nextId;
        } else if (problems) {
            problems->push_back(error);
        }
    }
    return sources;
}

bool Host::Load(const std::string& path, std::string* error) {
    // A host holds one source at a time, so the old one goes even when the new one then fails to
    // load.
    Unload();
    std::string why;
    m_library = Open(path, m_nextId, m_source, m_entry, why);
    if (!m_library) {
        if (error) *error = why;
        return false;
    }
    ++m_nextId;
    // Set before the entry point is handed over, because from then on the source can call
    // ManagerEntry, which finds its host here.
    gLoaded = this;
    // As the open-source manager does: the entry point only for a source
    // that says it takes one.
    if (!(m_source.SupportedGroups & DF_DS2)) return true;
    // The source gets the same allocator the host uses, so handles it makes appear in gHandles and
    // can be measured and freed here.
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), &Host::ManagerEntry, &Allocate, &Free, &Lock, &Unlock};
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
    if (rc != TWRC_SUCCESS) {
        if (error) *error = path + ": the source refused the entry point (" + std::to_string(rc) + ")";
        Unload();
        return false;
    }
    return true;
}

// May be called repeatedly or with nothing loaded. It sends the source no message; MSG_CLOSEDS is
// CloseSource's part.
void Host::Unload() {
    if (m_library) ::dlclose(m_library);
    m_library = nullptr;
    m_entry = nullptr;
    m_source = TW_IDENTITY{};
    // Another host may have loaded a source since, and its registration must stay.
    if (gLoaded == this) gLoaded = nullptr;
}

TW_UINT16 Host::Send(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    // With no source loaded each call answers TWRC_FAILURE, so callers need no check of their own.
    const TW_UINT16 rc = m_entry ? m_entry(&m_application, dg, dat, msg, data) : TWRC_FAILURE;
    // Only cancelled image operations count; a cancel from a control operation does not.
    if (dg == DG_IMAGE && rc == TWRC_CANCEL) ++m_cancelled;
    return rc;
}

std::vector<TW_UINT16> Host::TakeCallbacks() {
    std::vector<TW_UINT16> taken;
    std::lock_guard<std::mutex> hold(m_callbackMutex);
    // The swap empties the queue in one step under the lock, so a message arriving meanwhile is
    // either in this batch or in the next.
    taken.swap(m_callbacks);
    return taken;
}

std::size_t Host::OutstandingHandles() { return gHandles.size(); }

std::size_t Host::HandleSize(TW_HANDLE handle) {
    const auto it = gHandles.find(handle);
    return it == gHandles.end() ? 0 : it->second;
}

void Host::FreeHandle(TW_HANDLE handle) { Free(handle); }

// Puts the 14-byte BMP file header before a device-independent bitmap. Data that is too short, has
// another header size or lacks room for its palette gives an empty result.
std::vector<std::uint8_t> BmpFileOf(const std::vector<std::uint8_t>& dib) {
    const auto get = [&](std::size_t at, std::size_t bytes) {
        // Starting from 0 lets a 2-byte field fill just the low half on a little-endian machine.
        std::uint32_t v = 0;
        std::memcpy(&v, dib.data() + at, bytes);
        return v;
    };
    // The length is tested first, so the header fields read here and below lie within the data.
    if (dib.size() < 40 || get(0, 4) != 40) return {};
    const std::uint32_t bits = get(14, 2), used = get(32, 4);
    // The colour count in the header wins; when it is 0, depths up to 8 bits have a full palette.
    // 8-bit data gives 256 * 4 = 1024 bytes and a pixel offset of 14 + 40 + 1024 = 1078; 24-bit
    // data has no palette and an offset of 54.
    const std::uint64_t palette = 4ull * (used ? used : bits <= 8 ? 1u << bits : 0u);
    if (40 + palette > dib.size()) return {};
    const std::uint64_t total = 14 + dib.size();
    std::vector<std::uint8_t> file(14);
    file[0] = 'B';
    file[1] = 'M';
    const std::uint32_t size = static_cast<std::uint32_t>(total);
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + 40 + palette);
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[10], &offset, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// The source calls this, perhaps from a thread of its own. Being static, it has no object and
// finds the host through gLoaded.
TW_UINT16 Host::ManagerEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                             TW_MEMREF data) {
    Host* host = gLoaded;
    if (!host) return TWRC_FAILURE;
    // Ids are compared, not addresses, since a source may pass its own copies of the identities.
    const bool fromSource = origin && origin->Id == host->m_source.Id;
    const bool toApplication = dest && dest->Id == host->m_application.Id;
    if (!fromSource || !toApplication || dg != DG_CONTROL || dat != DAT_NULL || data || !IsCallbackMessage(msg)) {
        ++host->m_refused;
        return TWRC_FAILURE;
    }
    {
        // The lock ends with this block, so the hook below can call TakeCallbacks without blocking
        // on it.
        std::lock_guard<std::mutex> hold(host->m_callbackMutex);
        host->m_callbacks.push_back(msg);
    }
    // WaitForCallback may be sleeping on the condition variable or in the GLib loop, so both are
    // woken.
    host->m_callbackCame.notify_all();
    g_main_context_wakeup(g_main_context_default());  // a host turning it sees the message
    if (host->m_callbackHook) host->m_callbackHook(msg);
    return TWRC_SUCCESS;
}

}  // namespace Kez::TwainHost

namespace Kez::TwainHost {
namespace {

std::string Describe(const char* what, TW_UINT16 rc, TW_UINT16 condition) {
    return std::string(what) + " answered " + std::to_string(rc) + " (condition " + std::to_string(condition) + ")";
}

}  // namespace

TW_UINT16 Host::Status() {
    // 0xFFFF stands for "no condition known" and is what a failed status call reports.
    TW_STATUS status{0xFFFF, 0};
    m_lastCondition =
        Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode : TW_UINT16{0xFFFF};
    return m_lastCondition;
}

bool Host::OpenSource(const std::string& path, TW_UINT16* condition, std::string* error) {
    if (!Load(path, error)) return false;
    // The call works on a copy, so a refused open leaves m_source as Load set it, while a
    // successful one adopts what the source wrote.
    TW_IDENTITY source = m_source;  // the Id the manager gave it
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    if (rc == TWRC_SUCCESS) {
        m_source = source;
        return true;
    }
    // Asked before Unload, after which no entry point would be left to answer.
    const TW_UINT16 code = Status();
    if (condition) *condition = code;
    if (error) *error = path + ": " + Describe("OPENDS", rc, code);
    Unload();
    return false;
}

TW_UINT16 Host::CloseSource() {
    TW_IDENTITY source = m_source;
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    // The library goes even when the source refuses to close; the caller learns of that from the
    // result.
    Unload();
    return rc;
}

TW_UINT16 Host::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    TW_HANDLE handle = Allocate(sizeof(TW_ONEVALUE));
    if (!handle) return TWRC_FAILURE;
    TW_ONEVALUE value{itemType, item};
    std::memcpy(handle, &value, sizeof value);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, handle};
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    // The host allocated the container and frees it whatever the source answered.
    Free(capability.hContainer);
    return rc;
}

// For values wider than the 32-bit item, such as strings. The container is made as long as needed:
// a 34-byte TW_STR32 takes kItem + 34 bytes.
TW_UINT16 Host::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, const void* item, std::size_t size) {
    // Taken from the structure, so the value lands where the source reads it under whatever
    // packing the TWAIN header sets.
    constexpr std::size_t kItem = offsetof(TW_ONEVALUE, Item);
    TW_HANDLE handle = Allocate(static_cast<TW_UINT32>(kItem + size));
    if (!handle) return TWRC_FAILURE;
    std::memcpy(handle, &itemType, sizeof itemType);
    std::memcpy(static_cast<std::uint8_t*>(handle) + kItem, item, size);
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, handle};
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    Free(capability.hContainer);
    return rc;
}

bool Host::Scan(const ScanSettings& settings, const std::function<bool(const ScannedImage&)>& sink,
                std::string* error, std::optional<std::chrono::milliseconds> patience) {
    const auto fail = [&](const char* what, TW_UINT16 rc) {
        // The source is asked for its condition only when the caller wants the text.
        if (error) *error = Describe(what, rc, Status());
        return false;
    };
    using Window = ScanSettings::Window;
    if (settings.window != Window::SetupOnly) {
        const TW_INT16 all = -1;
        const TW_FIX32 resolution{static_cast<TW_INT16>(settings.resolution), 0};
        TW_UINT32 resolutionItem = 0;
        // A TW_FIX32 travels as its raw four bytes: 300 dpi is a whole part of 300 and a fraction
        // of 0, and a numeric conversion would lose that layout.
        std::memcpy(&resolutionItem, &resolution, sizeof resolution);
        if (settings.negotiate) {
            // TWRC_SUCCESS is 0, so the branch is taken for any other answer.
            if (TW_UINT16 rc = SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, settings.duplex ? 1 : 0))
                return fail("CAP_DUPLEXENABLED", rc);
            if (TW_UINT16 rc = SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, settings.pixelType))
                return fail("ICAP_PIXELTYPE", rc);
            if (TW_UINT16 rc = SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, resolutionItem))
                return fail("ICAP_XRESOLUTION", rc);
        }
        // The count last, as applications most often set it.
        if (TW_UINT16 rc = SetOneValue(CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(all)))
            return fail("CAP_XFERCOUNT", rc);
    }

    // Messages left from an earlier scan must go before enabling and not after, because the source
    // may already call back during the enabling call.
    TakeCallbacks();
    m_imageIndex = 0;
    m_closedBy = 0;
    TW_USERINTERFACE ui{settings.window == Window::None ? TW_BOOL(0) : TW_BOOL(1), 0, nullptr};
    TW_UINT16 rc = Send(DG_CONTROL, DAT_USERINTERFACE,
                        settings.window == Window::SetupOnly ? MSG_ENABLEDSUIONLY : MSG_ENABLEDS, &ui);
    if (rc != TWRC_SUCCESS) return fail(settings.window == Window::SetupOnly ? "ENABLEDSUIONLY" : "ENABLEDS", rc);
    // Without a window nothing is waited for: MSG_XFERREADY must be queued by the time
    // MSG_ENABLEDS returns.
    if (settings.window == Window::None) {
        const std::vector<TW_UINT16> callbacks = TakeCallbacks();
        if (std::find(callbacks.begin(), callbacks.end(), MSG_XFERREADY) == callbacks.end()) {
            if (error) *error = "the source did not call MSG_XFERREADY back";
            return false;
        }
        const bool ok = TransferImages(settings, sink, error);
        rc = Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        // A failed transfer has already written its reason, which a failing disable must not
        // replace.
        if (ok && rc != TWRC_SUCCESS) return fail("DISABLEDS", rc);
        return ok;
    }
    // The window's user scans; the source asks to be closed at the end.
    bool ok = true;
    const auto stopped = [&] { return m_stop && m_stop(); };
    for (;;) {
        const std::optional<TW_UINT16> message = WaitForCallback(patience);
        if (!message || stopped()) {
            // An empty answer means either a stop or a time-out. A stop returns at once without
            // MSG_DISABLEDS; a time-out leaves the loop and still disables the source.
            m_stopped = stopped();
            if (error) *error = m_stopped ? "stopped" : "no callback from the source in time";
            if (m_stopped) return false;
            ok = false;
            break;
        }
        if (*message == MSG_CLOSEDSREQ || *message == MSG_CLOSEDSOK) {
            m_closedBy = *message;
            break;
        }
        // Each MSG_XFERREADY runs one whole batch, so the user can scan several times before
        // closing the window. Device events fall through to the next wait.
        if (*message == MSG_XFERREADY && !TransferImages(settings, sink, error)) {
            ok = false;
            break;
        }
        if (stopped()) {
            m_stopped = true;
            if (error) *error = "stopped";
            return false;
        }
    }
    rc = Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    if (ok && rc != TWRC_SUCCESS) return fail("DISABLEDS", rc);
    return ok;
}

bool Host::TransferImages(const ScanSettings& settings, const std::function<bool(const ScannedImage&)>& sink,
                          std::string* error) {
    const auto fail = [&](const char* what, TW_UINT16 rc) {
        if (error) *error = Describe(what, rc, Status());
        return false;
    };
    TW_UINT16 rc = TWRC_SUCCESS;
    bool ok = true;
    for (;;) {
        // The index runs on over all batches of one Scan, so default file names do not repeat.
        const int index = m_imageIndex++;
        ScannedImage image;
        if ((rc = Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image.info)) != TWRC_SUCCESS) {
            ok = fail("DAT_IMAGEINFO", rc);
            break;
        }
        if (settings.fileTransfer) {
            const std::string name = settings.fileName ? settings.fileName(index) : "image-" + std::to_string(index);
            std::vector<char> pascal(name.size() + 1);
            // The name goes out as a length byte followed by the characters, at most 255:
            // "image-0" is a 7 and seven letters, with no terminator.
            pascal[0] = static_cast<char>(std::min<std::size_t>(name.size(), 255));
            // The length is read back as unsigned, because 200 in a signed char would be -56 and
            // turn into a huge size.
            std::memcpy(pascal.data() + 1, name.data(), static_cast<unsigned char>(pascal[0]));
            FileRequest request{pascal.data(), 0, settings.fileFormat, 0, 0, 0, 0};
            rc = Send(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, &request);
            if (rc != TWRC_XFERDONE) {
                ok = fail("DAT_IMAGEFILEXFER", rc);
                break;
            }
            image.file = name;
        } else if (settings.nativeTransfer) {
            TW_HANDLE handle = nullptr;
            rc = Send(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
            if (rc == TWRC_XFERDONE && handle) {
                // The size comes from the host's own table, so 0 shows that the source did not
                // allocate the handle through the entry point.
                const std::size_t size = HandleSize(handle);
                const auto* bytes = static_cast<const std::uint8_t*>(handle);
                image.dib.assign(bytes, bytes + size);
                Free(handle);
                if (size == 0) {
                    if (error) *error = "the native transfer's handle is not the manager's";
                    ok = false;
                    break;
                }
            } else {
                ok = fail("DAT_IMAGENATIVEXFER", rc);
                break;
            }
        } else {
            TW_SETUPMEMXFER setup{};
            if ((rc = Send(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup)) != TWRC_SUCCESS) {
                ok = fail("DAT_SETUPMEMXFER", rc);
                break;
            }
            // A source that names no preferred size gets the smallest one it can work with.
            std::vector<std::uint8_t> buffer(setup.Preferred ? setup.Preferred : setup.MinBufSize);
            do {
                TW_IMAGEMEMXFER xfer{};
                xfer.Memory.Flags = 0x04 | 0x08;  // the application owns a pointer
                xfer.Memory.Length = static_cast<TW_UINT32>(buffer.size());
                xfer.Memory.TheMem = buffer.data();
                rc = Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
                // TWRC_SUCCESS means that more strips follow and TWRC_XFERDONE marks the last,
                // which carries rows too. Only BytesWritten bytes count, since a strip need not
                // fill the buffer.
                if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
                    image.bytesPerRow = xfer.BytesPerRow;
                    image.rows.insert(image.rows.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
                }
            } while (rc == TWRC_SUCCESS);
            if (rc != TWRC_XFERDONE) {
                ok = fail("DAT_IMAGEMEMXFER", rc);
                break;
            }
        }
        TW_PENDINGXFERS pending{};
        // A sink that wants no more is no failure: the reset drops the images still pending, and
        // the answer is true.
        if (!sink(image)) {
            Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return true;
        }
        if ((rc = Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending)) != TWRC_SUCCESS) {
            ok = fail("MSG_ENDXFER", rc);
            break;
        }
        // A count of 0xFFFF, by which a source says that more images follow but not how many, also
        // goes on.
        if (pending.Count == 0) break;
        if (settings.readyForEachImage) {
            std::optional<TW_UINT16> message;
            do {  // device events may come between
                // Each device event starts the ten seconds anew.
                message = WaitForCallback(std::chrono::seconds(10));
            } while (message == MSG_DEVICEEVENT);
            // An empty optional differs from any message, so a wait that ended without one lands
            // here too.
            if (message != MSG_XFERREADY) {
                if (error)
                    *error = message ? "the source called back with message " + std::to_string(*message) +
                                           " while the host waited for MSG_XFERREADY"
                                     : "no MSG_XFERREADY for the next image in time";
                ok = false;
                break;
            }
        }
    }
    // The error text is complete by now; these calls may change the source's condition.
    if (!ok) {
        // As applications do after a cancel or a failure: MSG_ENDXFER, then
        // MSG_RESET should images still be pending.
        TW_PENDINGXFERS pending{};
        if (Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS || pending.Count != 0) {
            pending = {};
            Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        }
    }
    return ok;
}

std::optional<TW_UINT16> Host::WaitForCallback(std::optional<std::chrono::milliseconds> timeout) {
    // The caller must hold m_callbackMutex.
    const auto take = [&]() -> std::optional<TW_UINT16> {
        if (m_callbacks.empty()) return std::nullopt;
        const TW_UINT16 message = m_callbacks.front();
        m_callbacks.erase(m_callbacks.begin());
        return message;
    };
    // A stop check is asked every 50 ms.
    const auto stopped = [&] { return m_stop && m_stop(); };
    constexpr std::chrono::milliseconds kStopLook{50};
    // A blocking wait sleeps on the condition variable; the other way turns the GLib main loop, so
    // that windows in this thread stay alive while the host waits.
    if (m_blockingWaits) {
        std::unique_lock<std::mutex> hold(m_callbackMutex);
        const auto came = [&] { return !m_callbacks.empty(); };
        const auto until = timeout ? std::chrono::steady_clock::now() + *timeout : std::chrono::steady_clock::time_point::max();
        // The stop check runs with m_callbackMutex held here, so it must not call TakeCallbacks on
        // this host.
        while (!came() && !stopped() && std::chrono::steady_clock::now() < until) {
            if (m_stop) {
                // The sleep never passes the deadline: with 20 ms left it lasts 20 ms, not 50.
                m_callbackCame.wait_for(hold, std::min<std::chrono::steady_clock::duration>(kStopLook, until - std::chrono::steady_clock::now()), came);
            } else if (timeout) {
                m_callbackCame.wait_until(hold, until, came);
            } else {
                m_callbackCame.wait(hold, came);
            }
        }
        return take();
    }
    GMainContext* context = g_main_context_default();
    // A time-out source wakes the blocking iteration when the time is out.
    bool late = false;
    GSource* alarm = nullptr;
    if (timeout) {
        // A negative time-out becomes 0, as the unsigned conversion would turn it into a very long
        // one.
        alarm = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(timeout->count(), 0)));
        g_source_set_callback(
            alarm,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(alarm, context);
    }
    const auto queued = [&] {
        // Held only for the look at the queue: a callback made from within the loop's iteration
        // takes the same mutex on this thread.
        std::lock_guard<std::mutex> hold(m_callbackMutex);
        return !m_callbacks.empty();
    };
    GSource* look = nullptr;
    if (m_stop) {
        look = g_timeout_source_new(static_cast<guint>(kStopLook.count()));
        // The callback does nothing; its firing ends the blocking iteration, so that the stop
        // check is asked again.
        g_source_set_callback(look, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(look, context);
    }
    while (!queued() && !late && !stopped()) g_main_context_iteration(context, TRUE);
    if (look) {
        g_source_destroy(look);
        g_source_unref(look);
    }
    // The alarm's callback writes to the local late, so it must be detached before this function
    // returns, even if it has not fired.
    if (alarm) {
        g_source_destroy(alarm);
        g_source_unref(alarm);
    }
    std::lock_guard<std::mutex> hold(m_callbackMutex);
    // A message that came together with the time-out or the stop is still delivered; otherwise the
    // answer is empty.
    return take();
}

}  // namespace Kez::TwainHost
