#include "TwainHost/Host.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace Kez::TwainHost {
namespace {

inline constexpr TW_UINT32 DF_APP2 = 0x20000000;
using SourceEntryProc = TW_UINT16 (*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

Host* gLoaded = nullptr;  // the host whose source may call the manager
std::atomic<std::size_t> gHandles{0};

TW_HANDLE Allocate(TW_UINT32 size) {
    void* p = size ? std::malloc(size) : nullptr;
    if (p) ++gHandles;
    return p;
}
void Free(TW_HANDLE handle) {
    if (!handle) return;
    --gHandles;
    std::free(handle);
}
TW_MEMREF Lock(TW_HANDLE handle) { return handle; }
void Unlock(TW_HANDLE) {}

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
    identity.ProtocolMinor = 9;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    PutText(identity.Manufacturer, "Kez test host");
    PutText(identity.ProductFamily, "Test hosts");
    PutText(identity.ProductName, "twain-host");
    return identity;
}

bool IsX86_64(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    if (spawned == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.find("x86-64") != std::string::npos;
}

Host::Host(const TW_IDENTITY& application) : m_application(application), m_nextId(application.Id + 1) {}

Host::~Host() { Unload(); }

void* Host::Open(const std::string& path, TW_UINT32 id, TW_IDENTITY& identity, Entry& entry, std::string& error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        error = path + ": cannot load: " + (why ? why : "unknown error");
        return nullptr;
    }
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
    answer->Id = id;
    const TW_UINT16 rc = entry(&m_application, DG_CONTROL, DAT_IDENTITY, MSG_GET, answer);
    identity = *answer;
    std::free(answer);
    const TW_UINT32 groups = DG_CONTROL | DG_IMAGE;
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

bool Host::LooksLikeModule(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    const auto key = std::make_tuple(std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    const auto it = m_fileAnswers.find(path);
    if (it != m_fileAnswers.end() && std::get<0>(it->second) == std::get<0>(key) &&
        std::get<1>(it->second) == std::get<1>(key) && std::get<2>(it->second) == std::get<2>(key))
        return std::get<3>(it->second);
    const bool answer = IsX86_64(path);
    m_fileAnswers[path] = std::tuple_cat(key, std::make_tuple(answer));
    return answer;
}

std::vector<SourceEntry> Host::List(const std::string& folder, std::vector<std::string>* problems) {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (fs::is_regular_file(status) && it->path().filename().string().find(".ds") != std::string::npos)
            candidates.push_back(it->path().string());
    }
    if (ec && problems) problems->push_back(folder + ": " + ec.message());
    std::sort(candidates.begin(), candidates.end());

    std::vector<SourceEntry> sources;
    for (const std::string& path : candidates) {
        if (!LooksLikeModule(path)) continue;
        TW_IDENTITY identity{};
        Entry entry = nullptr;
        std::string error;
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
    Unload();
    std::string why;
    m_library = Open(path, m_nextId, m_source, m_entry, why);
    if (!m_library) {
        if (error) *error = why;
        return false;
    }
    ++m_nextId;
    gLoaded = this;
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), &Host::ManagerEntry, &Allocate, &Free, &Lock, &Unlock};
    const TW_UINT16 rc = Send(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
    if (rc != TWRC_SUCCESS) {
        if (error) *error = path + ": the source refused the entry point (" + std::to_string(rc) + ")";
        Unload();
        return false;
    }
    return true;
}

void Host::Unload() {
    if (m_library) ::dlclose(m_library);
    m_library = nullptr;
    m_entry = nullptr;
    m_source = TW_IDENTITY{};
    if (gLoaded == this) gLoaded = nullptr;
}

TW_UINT16 Host::Send(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return m_entry ? m_entry(&m_application, dg, dat, msg, data) : TWRC_FAILURE;
}

std::vector<TW_UINT16> Host::TakeCallbacks() {
    std::vector<TW_UINT16> taken;
    taken.swap(m_callbacks);
    return taken;
}

std::size_t Host::OutstandingHandles() { return gHandles.load(); }

TW_UINT16 Host::ManagerEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                             TW_MEMREF data) {
    Host* host = gLoaded;
    if (!host) return TWRC_FAILURE;
    const bool fromSource = origin && origin->Id == host->m_source.Id;
    const bool toApplication = dest && dest->Id == host->m_application.Id;
    if (!fromSource || !toApplication || dg != DG_CONTROL || dat != DAT_NULL || data || !IsCallbackMessage(msg)) {
        ++host->m_refused;
        return TWRC_FAILURE;
    }
    host->m_callbacks.push_back(msg);
    return TWRC_SUCCESS;
}

}  // namespace Kez::TwainHost
