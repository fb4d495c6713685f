/*
 * Appends single lines to one of three log files, opening and closing the file each time. The
 * public writers test an atomic switch, then hand their arguments to writeLine, which holds one
 * mutex while it formats the text, builds the path and writes. The switch is set by the host or by
 * marker files looked up at the first test. File names are fixed at first use, while the folder is
 * read again for each line. At load time a sink is installed that sends the command set's lines
 * through the same writers, and LogMode also passes its switch on to the transport library.
 */
#include "Core/Log.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "Command/CommandLog.h"
#include "Core/ModelLinks.h"
#include "Kez/KezPaths.h"
#include "Transport/IKezUSBLinux.h"

namespace {

namespace KezPaths = Kez::KezPaths;

constexpr std::size_t kFolderSize = 256;  // with its terminator
constexpr int kMaxPath = 255;
constexpr int kTextSize = 2048;
// Larger than kTextSize so that the tag, time, thread title and line end still fit around a full
// text: 7 + 31 + 34 + 2047 + 2 characters stay well below 3072.
constexpr int kLineSize = 3072;
constexpr const char* kTransportName = "KezUSBLinux.so";

enum class LineKind { Normal, Error };
enum class LogFile { Main, Command, Command2 };

std::atomic<bool> g_logflag{false};
std::atomic<bool> g_checked{false};
std::atomic<bool> g_morviout{false};
std::atomic<unsigned long> g_morvioutptr{0};

// Everything below is guarded by the log mutex.
std::mutex g_logmt;
// Empty means the tmp root. buildPathLocked adds the slash after a folder itself.
char g_logdir[kFolderSize] = "";
std::string g_names[3];
bool g_named = false;

// The thread-title table.
enum TitleRow { kApp, kScan, kIp, kCmp, kDecmp, kRows };
constexpr const char* kTitles[kRows] = {"app", "scan", "ip", "cmp", "decmp"};
// One thread id per title, 0 for an empty row. The rows are atomic because setTitle writes them
// without the log mutex.
std::atomic<unsigned long> g_title[kRows] = {};

void checkMarkersOnce() {
    bool expected = false;
    // Of several threads arriving together, one wins the exchange and looks for the markers; the
    // others return at once.
    if (!g_checked.compare_exchange_strong(expected, true)) return;
    const std::string tmp = KezPaths::tmpRoot() + "vs.log";
    const std::string etc = KezPaths::etcRoot() + "vs.log";
    if (KezPaths::isMarker(tmp.c_str()) || KezPaths::isMarker(etc.c_str())) g_logflag = true;
}

// The caller holds g_logmt. Once g_named is set, a later change of ScannerName has no effect on
// the names.
void nameFilesLocked() {
    if (g_named) return;
    std::string base;
    if (const char* name = ScannerName(); name != nullptr)
        for (const char* p = name; *p != '\0'; ++p) base += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    const std::string prefix = base.empty() ? "" : base + "_";
    g_names[0] = prefix + "vs.log";
    g_names[1] = prefix + "driver_cmd.log";
    g_names[2] = prefix + "driver_cmd2.log";
    g_named = true;
}

// The path of a log file, or false when it exceeds kMaxPath characters.
bool buildPathLocked(LogFile file, char (&path)[kMaxPath + 1]) {
    nameFilesLocked();
    const std::string& name = g_names[static_cast<int>(file)];
    int n;
    // A folder set by the host takes precedence over the instance prefix, which applies to the
    // main log alone. With process 42 and pointer 0x7f10 the default name becomes
    // "morvi_42_7f10vs.log" or the same with the model's name before "vs.log".
    if (g_logdir[0] != '\0') {
        n = std::snprintf(path, sizeof path, "%s/%s", g_logdir, name.c_str());
    } else if (file == LogFile::Main && g_morviout) {
        n = std::snprintf(path, sizeof path, "%smorvi_%d_%lx%s", KezPaths::tmpRoot().c_str(), static_cast<int>(::getpid()),
                          g_morvioutptr.load(), name.c_str());
    } else {
        n = std::snprintf(path, sizeof path, "%s%s", KezPaths::tmpRoot().c_str(), name.c_str());
    }
    // snprintf returns the length the whole path needs, so a cut path is refused instead of
    // opening some other file. A folder of 250 characters plus "/vs.log" needs 257 and is refused.
    return n >= 0 && n <= kMaxPath;
}

void timeText(char (&out)[32]) {
    out[0] = '\0';
    const std::time_t now = std::time(nullptr);
    char buffer[32];
    if (::ctime_r(&now, buffer) == nullptr) return;
    // ctime_r ends its text with a newline, which would split the log line.
    buffer[std::strcspn(buffer, "\n")] = '\0';
    std::snprintf(out, sizeof out, "%s", buffer);
}

// Nothing called from here may write a log line itself: the mutex is not recursive and the thread
// would block on its own lock.
int writeLine(LogFile file, LineKind kind, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(g_logmt);
    char text[kTextSize];
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';

    char path[kMaxPath + 1];
    if (!buildPathLocked(file, path)) return 0;
    std::FILE* out = KezPaths::openForWriting(path, KezPaths::OpenMode::Append);
    if (out == nullptr) return 0;

    char stamp[32];
    timeText(stamp);
    char title[kThreadTitleSize];
    char line[kLineSize];
    if (file == LogFile::Command2) {
        std::snprintf(line, sizeof line, "%s %s\r\n", stamp, text);
    } else {
        // The null buffer makes id2str answer plain "unknown" for the command log; the main log
        // gets the thread's number instead.
        const char* who = id2str(CurrentThreadId(), file == LogFile::Main ? title : nullptr);
        std::snprintf(line, sizeof line, "%s%s [%s]%s\r\n", kind == LineKind::Error ? "[ERROR]" : "", stamp, who, text);
    }
    const bool written = std::fputs(line, out) >= 0;
    // fputs only fills the stream's buffer, so a full disk may show up first in fclose. fclose
    // stands first in the condition so that the file is closed even after a failed fputs.
    return std::fclose(out) == 0 && written ? 1 : 0;
}

void setTitle(TitleRow row) { g_title[row] = CurrentThreadId(); }

// The command set's lines go to the matching log.
class CoreCommandLogSink : public ICommandLogSink {
public:
    bool enabled() const override { return IsLogMode(); }
    void write(CommandLogStream stream, const char* line) override {
        switch (stream) {
        // The finished line goes through "%s" because a percent sign in it would otherwise be read
        // as a format.
        case CommandLogStream::General: WriteLog("%s", line); break;
        case CommandLogStream::Device: WriteCmdLog("%s", line); break;
        case CommandLogStream::Raw: WriteCmdLog2("%s", line); break;
        }
    }
};

CoreCommandLogSink g_sink;
// Runs during static initialisation, after g_sink, which is defined above it in the same file.
[[maybe_unused]] const bool g_sinkInstalled = (SetCommandLogSink(&g_sink), true);

// Forwards to the transport library's own switch: the library by its bare
// name through the loader's search, else the one installed in the driver
// root when that is a regular file.
void forwardLogMode(void* on) {
    // If the library is already loaded, dlopen gives that same copy, so the switch reaches the one
    // in use; the dlclose at the end only drops the extra reference.
    void* library = ::dlopen(kTransportName, RTLD_LAZY);
    if (library == nullptr) {
        const std::string installed = KezPaths::driverRoot() + kTransportName;
        if (KezPaths::isRegularFile(installed.c_str())) library = ::dlopen(installed.c_str(), RTLD_LAZY);
    }
    if (library == nullptr) return;
    if (auto logMode = reinterpret_cast<LogModeFunc>(::dlsym(library, "LogMode")); logMode != nullptr) logMode(on);
    ::dlclose(library);
}

}  // namespace

// The kernel's thread number is never 0 for a running thread, which lets 0 mark an empty title
// row.
unsigned long CurrentThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

// Callers must use the returned pointer, since the buffer stays unwritten for a titled thread. The
// longest text, "unknown_" with 20 digits and the terminator, takes 29 of the 32 bytes.
const char* id2str(unsigned long thread, char* buffer) {
    for (int row = 0; row < kRows; ++row)
        if (g_title[row] != 0 && g_title[row] == thread) return kTitles[row];
    if (buffer == nullptr) return "unknown";
    std::snprintf(buffer, kThreadTitleSize, "unknown_%lu", thread);
    return buffer;
}

bool IsLogMode() {
    checkMarkersOnce();
    return g_logflag;
}

bool FileExists(const char* path) {
    if (path == nullptr) return false;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

int WriteLog(const char* format, ...) {
    if (!IsLogMode()) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeLine(LogFile::Main, LineKind::Normal, format, args);
    va_end(args);
    return n;
}

int WriteErrorLog(const char* format, ...) {
    if (!IsLogMode()) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeLine(LogFile::Main, LineKind::Error, format, args);
    va_end(args);
    return n;
}

int WriteSystemErrorLog(const char* format, ...) {
    // Goes straight to writeLine, so this call neither tests the switch nor sets off the marker
    // check.
    va_list args;
    va_start(args, format);
    const int n = writeLine(LogFile::Main, LineKind::Error, format, args);
    va_end(args);
    return n;
}

int WriteCmdLog(const char* format, ...) {
    if (!IsLogMode()) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeLine(LogFile::Command, LineKind::Normal, format, args);
    va_end(args);
    return n;
}

int WriteCmdLog2(const char* format, ...) {
    if (!IsLogMode()) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeLine(LogFile::Command2, LineKind::Normal, format, args);
    va_end(args);
    return n;
}

void VsEnableLog(int on) { g_logflag = on != 0; }

void VsSetLogLocation(const char* folder) {
    // strnlen reads at most 256 characters. A null folder is given the same length as one that is
    // too long, so both take the refusal below; 255 characters still fit with the terminator.
    const std::size_t length = folder != nullptr ? ::strnlen(folder, kFolderSize) : kFolderSize;
    if (length >= kFolderSize) {
        // Logged before the mutex is taken, because WriteErrorLog locks it too.
        WriteErrorLog("VsSetLogLocation() error: folder refused (%s) %d %s", folder != nullptr ? "too long" : "null",
                      __LINE__, "Log");
        return;
    }
    std::lock_guard<std::mutex> lock(g_logmt);
    std::memcpy(g_logdir, folder, length + 1);
    if (length > 0 && g_logdir[length - 1] == '/') g_logdir[length - 1] = '\0';
}

long LogMode(void* on) {
    if (on != nullptr) {
        // The switch goes on first, or WriteLog would drop the three opening lines.
        g_logflag = true;
        WriteLog("------------------------------------");
        WriteLog("LOG MODE START");
        WriteLog("------------------------------------");
    } else {
        g_logflag = false;
    }
    forwardLogMode(on);
    return 0;
}

void LogModeKezUSB(long on) { forwardLogMode(reinterpret_cast<void*>(on)); }

void WriteLog_init() { setTitle(kApp); }
void WriteLog_init_scan() { setTitle(kScan); }
void WriteLog_init_ip() { setTitle(kIp); }
void WriteLog_init_cmp() { setTitle(kCmp); }
void WriteLog_init_decmp() { setTitle(kDecmp); }

void WriteLog_init_morviout(void* instance) {
    // The pointer is stored before the flag, so a writer that sees the flag also sees the pointer.
    g_morvioutptr = reinterpret_cast<unsigned long>(instance);
    g_morviout = true;
}

void WrietLog_uninit() {}

std::string LogfileNameWithScannerName() {
    std::lock_guard<std::mutex> lock(g_logmt);
    nameFilesLocked();
    return g_names[0];
}

std::string LogfileNameWithScannerName1() {
    std::lock_guard<std::mutex> lock(g_logmt);
    nameFilesLocked();
    return g_names[1];
}

std::string LogfileNameWithScannerName2() {
    std::lock_guard<std::mutex> lock(g_logmt);
    nameFilesLocked();
    return g_names[2];
}

void WriteLog_reset_for_tests() {
    std::lock_guard<std::mutex> lock(g_logmt);
    g_checked = false;
    g_logflag = false;
    g_morviout = false;
    g_morvioutptr = 0;
    g_logdir[0] = '\0';
    // Clearing the flag is enough: nameFilesLocked then builds all three names anew.
    g_named = false;
    for (auto& title : g_title) title = 0;
    SetCommandLogSink(&g_sink);
}
