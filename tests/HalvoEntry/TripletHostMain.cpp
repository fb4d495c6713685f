// Applications of the shapes that once met the entry's faults, one mode
// each: a headless session (no display is needed) through the test host,
// printing what it got on stdout, one line each. The entry lives inside
// applications it cannot know; each mode is one such application.
//
//   halvo_triplet_host BUNDLE ui-thread status|cancel
//       a worker takes a headless batch on a slow feeder; once it has its
//       first page the main thread (the application's UI) sends DAT_STATUS,
//       or MSG_RESET of DAT_PENDINGXFERS (its Cancel): "status|reset
//       answered R in its turn: ..." when it came back before the worker had
//       finished more than the page in hand ("... late: ..." when it waited
//       for more of the worker's triplets), then "worker: pages N whole,
//       HOW; disableds R closeds R"
//   halvo_triplet_host BUNDLE file-limit memory|native
//       RLIMIT_FSIZE of 512 KiB (soft and hard, as `ulimit -f 512` sets)
//       before OPENDS; a batch of colour A4 pages at 300 dpi by memory or
//       native transfers: "page N whole WxH" each, "pages N whole", "the
//       source's process lives", "SIGXFSZ as the application left it",
//       "closeds 0", "left none"
//   halvo_triplet_host BUNDLE bad-sizes array|passthru|enumeration
//       containers and buffers whose sizes claim more than the application
//       gave, each ending where the application may no longer read: a
//       TW_ARRAY claiming 4,000,000 items in 64 bytes on ICAP_XRESOLUTION; a
//       DAT_PASSTHRU claiming 1 MiB of data in 16 bytes, answered as with
//       DataBytes 16 ("passthru CODE: 1 MiB claimed in 16 bytes answered R
//       condition C, 16 given answered R condition C"); enumerations with
//       CurrentIndex inside, at and past NumItems. Then a GET and CLOSEDS,
//       which must work ("get afterwards R, closeds R", "left none").
//   halvo_triplet_host BUNDLE two-opens
//       20 rounds of two threads sending OPENDS at once: exactly one
//       succeeds and one source's process runs, the other fails (condition
//       11, or 0 once the winner's open succeeded after it); the winner's
//       GET, DAT_STATUS and CLOSEDS work and no process is left. Then
//       another process opens the source ("another process: opened").
//   halvo_triplet_host BUNDLE open-once
//       OPENDS and CLOSEDS once, a busy scanner not waited for: the other
//       process of two-opens ("another process: opened, closeds R")
//   halvo_triplet_host BUNDLE status-after refused-memory|deleted-folder
//       a native transfer while the application's memory function (its
//       DSM_MemAllocate, given with DAT_ENTRYPOINT) refuses, or a file
//       transfer into a current folder that was removed: "TRANSFER answered
//       R condition C" (the DAT_STATUS right after), then MSG_RESET,
//       DISABLEDS and CLOSEDS
//   halvo_triplet_host BUNDLE batch-in-callback
//       a headless ENABLEDS whose MSG_XFERREADY callback transfers every
//       page and sends DISABLEDS and CLOSEDS: "enableds R", "pages N whole",
//       "disableds R closeds R", "left none"
//   halvo_triplet_host BUNDLE kept-containers
//       20,000 capability GETs whose containers the application keeps, all
//       freed, then CLOSEDS: "heap after CLOSEDS: N bytes over before
//       OPENDS" (after a first session, so that what a process sets up
//       once is not counted)
// The scanner is the simulated one of KEZ_SIM_SCENARIO. Exits 0 when the
// session went as the mode asks, 1 otherwise, 2 on bad use.
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HalvoEntry/EntryHost.h"
#include "support/Sanitizers.h"

#if defined(KEZ_TEST_ADDRESS_SANITIZER) || defined(KEZ_TEST_THREAD_SANITIZER)
#include <sanitizer/allocator_interface.h>
#endif

extern char** environ;

using namespace EntryHost;
using Kez::TwainHost::FileRequest;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

std::string Number(long long value) { return std::to_string(value); }

TW_UINT32 Fix32Item(int whole) {
    const TW_FIX32 value{static_cast<TW_INT16>(whole), 0};
    TW_UINT32 item = 0;
    std::memcpy(&item, &value, sizeof value);
    return item;
}

// --- processes ------------------------------------------------------------------

// This process's children that ended and were never reaped, by pid.
std::vector<long> Zombies() {
    std::vector<long> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    const std::string self = std::to_string(::getpid());
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (state == "Z" && parent == self) found.push_back(std::stol(e->d_name));
    }
    ::closedir(dir);
    return found;
}

// What a closed session left: the source's processes of this run still
// running after 10 s, and this process's zombies ("none" for nothing).
std::string LeftBehind() {
    std::vector<long> running = SourcesOfThisRun("KEZ_SIM_SCENARIO");
    WaitUntil([&] { return (running = SourcesOfThisRun("KEZ_SIM_SCENARIO")).empty(); }, HangLimit(10));
    std::string left;
    for (long pid : running) left += (left.empty() ? "" : ", ") + std::string("halvo-source ") + Number(pid);
    for (long pid : Zombies()) left += (left.empty() ? "" : ", ") + std::string("zombie ") + Number(pid);
    return left.empty() ? "none" : left;
}

// --- pages ------------------------------------------------------------------------

// Whether a page's bytes are printed (not one value throughout).
bool Printed(const std::vector<std::uint8_t>& bytes) {
    return !bytes.empty() && std::count(bytes.begin(), bytes.end(), bytes.front()) != static_cast<long>(bytes.size());
}

// The next image of a batch by memory transfers into `buffer`; its answer
// (TWRC_XFERDONE when whole), the information and the rows in `image`. In
// strips of 64 rows, the rows kept; or, `backToBack`, in strips of the
// source's preferred size, the rows only counted (the application sends
// its triplets with next to nothing between them); `rows` their count.
TW_UINT16 MemoryImage(Host& host, ScannedImage& image, bool backToBack, long& rows, std::vector<std::uint8_t>& buffer) {
    rows = 0;
    TW_UINT16 rc = host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &image.info);
    if (rc != TWRC_SUCCESS) return rc;
    std::size_t length = static_cast<std::size_t>(std::max(1, static_cast<int>(image.info.ImageWidth))) * 3 * 64;
    if (backToBack) {
        TW_SETUPMEMXFER setup{};
        if ((rc = host.Send(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup)) != TWRC_SUCCESS) return rc;
        length = setup.Preferred ? setup.Preferred : setup.MinBufSize;
    }
    if (buffer.size() < length) buffer.resize(length);
    TW_IMAGEMEMXFER xfer{};
    do {
        xfer = TW_IMAGEMEMXFER{};
        xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(length), buffer.data()};
        rc = host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
        rows += xfer.Rows;
        if (!backToBack) image.rows.insert(image.rows.end(), buffer.begin(), buffer.begin() + std::min<std::size_t>(xfer.BytesWritten, length));
    } while (rc == TWRC_SUCCESS);
    image.bytesPerRow = xfer.BytesPerRow;
    return rc;
}

// Whether a memory-transferred image of `rows` rows holds every row of its
// information (and, with its rows kept, they are printed).
bool Whole(const ScannedImage& image, long rows) {
    const std::size_t bytes = image.info.BitsPerPixel == 1 ? (static_cast<std::size_t>(image.info.ImageWidth) + 7) / 8
                                                          : static_cast<std::size_t>(image.info.ImageWidth) * (image.info.BitsPerPixel / 8);
    const bool kept = image.rows.empty() || (image.rows.size() == std::size_t{image.bytesPerRow} * rows && Printed(image.rows));
    return image.info.ImageWidth > 0 && rows == image.info.ImageLength && image.bytesPerRow == bytes && kept;
}

std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Whether a native transfer's bitmap is the whole colour page its
// information describes: the header, then rows padded to 4 bytes.
bool WholeBitmap(const ScannedImage& image) {
    const std::vector<std::uint8_t>& dib = image.dib;
    if (dib.size() < 40 || U32(dib, 0) != 40) return false;
    const std::uint32_t width = U32(dib, 4), height = U32(dib, 8);
    const std::size_t stride = (std::size_t{width} * 24 + 31) / 32 * 4;
    return width == static_cast<std::uint32_t>(image.info.ImageWidth) &&
           height == static_cast<std::uint32_t>(image.info.ImageLength) && (U32(dib, 12) >> 16) == 24 &&
           dib.size() == 40 + stride * height && Printed(dib);
}

// Takes a batch that called MSG_XFERREADY back by memory transfers until
// it ends (MSG_ENDXFER's Count 0) or a triplet fails; the whole pages, and
// how it ended in `how` ("the batch ended", or the triplet that failed).
// `onPage` hears of each page ended: the pages so far, and whether the
// batch ended with it.
int TakeBatch(Host& host, std::string& how, bool backToBack, const std::function<void(int, bool)>& onPage = {}) {
    int pages = 0;
    std::vector<std::uint8_t> buffer;  // made once: nothing between the batch's triplets
    for (;;) {
        ScannedImage image;
        long rows = 0;
        const TW_UINT16 rc = MemoryImage(host, image, backToBack, rows, buffer);
        if (rc != TWRC_XFERDONE) {
            how = "a transfer answered " + Number(rc);
            return pages;
        }
        if (!Whole(image, rows)) {
            how = "page " + Number(pages + 1) + " broken";
            return pages;
        }
        TW_PENDINGXFERS transfers{};
        if (host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS) {
            how = "MSG_ENDXFER failed";
            return pages;
        }
        ++pages;
        if (onPage) onPage(pages, transfers.Count == 0);
        if (transfers.Count == 0) {
            how = "the batch ended";
            return pages;
        }
    }
}

// --- the modes --------------------------------------------------------------------

// A worker takes a headless batch; the main thread, an application's UI
// thread, sends DAT_STATUS (or its Cancel, MSG_RESET) once the worker has
// its first page and waits for the next sheet's feed. Whether that triplet
// came back while the batch still ran is read when it returns.
int UiThread(const char* bundle, bool cancel) {
    Host host;
    host.SetBlockingWaits(true);
    if (!OpenWaiting(host, bundle)) return 1;
    if (!EverySheetWithoutIndicators(host)) return 1;
    std::atomic<int> pages{0};
    // The batch's end (its last page ended), and the worker's end of it
    // (that, or a triplet that failed, as after the Cancel).
    std::atomic<bool> batchEnded{false}, ended{false}, mayClose{false};
    std::string how = "not enabled";
    TW_UINT16 disabled = 0xFFFF, closed = 0xFFFF;
    std::thread worker([&] {
        if (UserInterface(host, MSG_ENABLEDS) == TWRC_SUCCESS && host.WaitForCallback(HangLimit(50)) == MSG_XFERREADY)
            TakeBatch(host, how, true, [&](int taken, bool last) {
                if (last) batchEnded = true;
                pages = taken;
            });
        ended = true;
        // The batch is over: the UI thread's triplet, not answered yet,
        // comes back now at the latest.
        WaitUntil([&] { return mayClose.load(); }, HangLimit(120));
        disabled = UserInterface(host, MSG_DISABLEDS);
        TW_IDENTITY source = host.Source();
        closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    });
    const bool first = WaitUntil([&] { return pages >= 1 || ended; }, HangLimit(120));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker waits for the next sheet
    bool ok = first && !ended;
    if (!ok) Say("the batch ended before the UI thread's triplet was sent");
    const char* name = cancel ? "reset" : "status";
    TW_UINT16 rc = TWRC_FAILURE;
    const int sentAfter = pages;
    if (ok && cancel) {
        TW_PENDINGXFERS transfers{};
        rc = host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers);
    } else if (ok) {
        TW_STATUS status{};
        rc = host.Send(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    }
    // Answered in its turn, the worker's triplet in flight ending first: the
    // worker has not finished more than the page it was taking. (Each page
    // waits seconds for its sheet: a page more can only come from a wait for
    // the worker's later triplets.)
    const bool inTurn = !batchEnded && pages <= sentAfter + 1;
    const std::string where = ": sent after page " + Number(sentAfter) + ", back after page " + Number(pages) +
                              (batchEnded ? " (the batch ended)" : "");
    if (ok) Say(std::string(name) + " answered " + Number(rc) + (inTurn ? " in its turn" : " late") + where);
    mayClose = true;
    worker.join();
    Say("worker: pages " + Number(pages) + " whole, " + how + "; disableds " + Number(disabled) + " closeds " +
        Number(closed));
    host.Unload();
    Say("left " + LeftBehind());
    return ok && inTurn && rc == TWRC_SUCCESS && closed == TWRC_SUCCESS ? 0 : 1;
}

// RLIMIT_FSIZE of 512 KiB, soft and hard, before OPENDS; a batch of colour
// A4 pages at 300 dpi, each far larger than the limit.
int FileLimit(const char* bundle, bool native) {
    const rlimit limit{512 * 1024, 512 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    Host host;
    host.SetBlockingWaits(true);
    if (!OpenWaiting(host, bundle)) return 1;
    if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) != TWRC_SUCCESS ||
        host.SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4) != TWRC_SUCCESS)
        return 1;
    ScanSettings settings;
    settings.pixelType = Kez::TwainHost::PixelType::kColour;
    settings.resolution = 300;
    settings.nativeTransfer = native;
    int pages = 0, whole = 0;
    std::string error;
    const bool scanned = host.Scan(settings, [&](const ScannedImage& image) {
        ++pages;
        const long rows = image.bytesPerRow ? static_cast<long>(image.rows.size() / image.bytesPerRow) : 0;
        const bool ok = native ? WholeBitmap(image) : Whole(image, rows) && image.info.BitsPerPixel == 24;
        const bool large = std::size_t{3} * image.info.ImageWidth * image.info.ImageLength > std::size_t{16} << 20;
        whole += ok && large;
        Say("page " + Number(pages) + (ok ? " whole " : " broken ") + Number(image.info.ImageWidth) + "x" +
            Number(image.info.ImageLength) + (large ? "" : " (not a colour A4 page at 300 dpi)"));
        return true;
    }, &error);
    if (!scanned) Say("the batch failed: " + error);
    Say("pages " + Number(whole) + " whole");
    Say(SourcesOfThisRun("KEZ_SIM_SCENARIO").size() == 1 ? "the source's process lives" : "the source's process is gone");
    // The application's signals are its own: the limit's signal still ends it.
    struct sigaction fileSize {};
    const bool asItWas = ::sigaction(SIGXFSZ, nullptr, &fileSize) == 0 && fileSize.sa_handler == SIG_DFL;
    Say(asItWas ? "SIGXFSZ as the application left it" : "SIGXFSZ's disposition changed");
    const TW_UINT16 closed = host.CloseSource();
    Say("closeds " + Number(closed));
    const std::string left = LeftBehind();
    Say("left " + left);
    return scanned && pages > 0 && whole == pages && asItWas && closed == TWRC_SUCCESS && left == "none" ? 0 : 1;
}

// `bytes` of memory whose end touches a page no one may read or write:
// reading past them faults.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) : m_page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        void* map = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_map = map == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(map);
        if (m_map && ::mprotect(m_map + m_page, m_page, PROT_NONE) != 0) {
            ::munmap(m_map, 2 * m_page);
            m_map = nullptr;
        }
        m_data = m_map ? m_map + m_page - bytes : nullptr;
    }
    ~Guarded() {
        if (m_map) ::munmap(m_map, 2 * m_page);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* data() const { return m_data; }

private:
    std::size_t m_page;
    std::uint8_t* m_map = nullptr;
    std::uint8_t* m_data = nullptr;
};

template <class T>
void Put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// A pass-through command's four-character code.
std::uint32_t Code(const char* text) {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<std::uint8_t>(text[i]);
    return code;
}

// MSG_SET of ICAP_XRESOLUTION with the container at `container`; the
// answer and the condition after it.
std::pair<TW_UINT16, TW_UINT16> SetResolution(Host& host, TW_UINT16 conType, void* container) {
    TW_CAPABILITY cap{ICAP_XRESOLUTION, conType, container};
    const TW_UINT16 rc = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    return {rc, Condition(host)};
}

int BadSizes(const char* bundle, const std::string& what) {
    Host host;
    host.SetBlockingWaits(true);
    if (!OpenWaiting(host, bundle)) return 1;
    bool ok = true;
    const auto answered = [](TW_UINT16 rc, TW_UINT16 condition) {
        return "answered " + Number(rc) + " condition " + Number(condition);
    };
    if (what == "array") {
        Guarded container(64);
        if (!container.data()) return 1;
        Put<TW_UINT16>(container.data() + offsetof(TW_ARRAY, ItemType), TWTY_FIX32);
        Put<TW_UINT32>(container.data() + offsetof(TW_ARRAY, NumItems), 4000000);
        for (std::size_t at = offsetof(TW_ARRAY, ItemList); at + 4 <= 64; at += 4)
            Put<TW_UINT32>(container.data() + at, Fix32Item(300));
        const auto [rc, condition] = SetResolution(host, TWON_ARRAY, container.data());
        Say("an array of 4000000 items in 64 bytes " + answered(rc, condition));
        ok = rc == TWRC_FAILURE && condition == TWCC_BADVALUE;
    } else if (what == "enumeration") {
        // Two resolutions, 300 and 600, the current one by index.
        for (const TW_UINT32 index : {1u, 2u, 7u}) {
            constexpr std::size_t kItems = offsetof(TW_ENUMERATION, ItemList);
            Guarded container(kItems + 2 * 4);
            if (!container.data()) return 1;
            Put<TW_UINT16>(container.data() + offsetof(TW_ENUMERATION, ItemType), TWTY_FIX32);
            Put<TW_UINT32>(container.data() + offsetof(TW_ENUMERATION, NumItems), 2);
            Put<TW_UINT32>(container.data() + offsetof(TW_ENUMERATION, CurrentIndex), index);
            Put<TW_UINT32>(container.data() + offsetof(TW_ENUMERATION, DefaultIndex), 0);
            Put<TW_UINT32>(container.data() + kItems, Fix32Item(300));
            Put<TW_UINT32>(container.data() + kItems + 4, Fix32Item(600));
            const auto [rc, condition] = SetResolution(host, TWON_ENUMERATION, container.data());
            Say("an enumeration of 2 items with the current index " + Number(index) + " " + answered(rc, condition));
            ok = ok && (index < 2 ? rc == TWRC_SUCCESS : rc == TWRC_FAILURE && condition == TWCC_BADVALUE);
        }
    } else if (what == "passthru") {
        // A known command, which writes 12 bytes of its 16, and one the
        // source does not know: each answered as with the data it was given.
        for (const char* name : {"GtDI", "Zzzz"}) {
                        Guarded data(16);
            if (!data.data()) return 1;
            std::uint32_t command = Code(name);
            const auto send = [&](TW_UINT32 claimed) {
                std::memset(data.data(), 0, 16);
                TW_PASSTHRU pass{&command, 4, 0, data.data(), claimed, 0};
                const TW_UINT16 rc = host.Send(DG_CONTROL, DAT_PASSTHRU, MSG_PASSTHRU, &pass);
                return std::make_pair(rc, Condition(host));
            };
            const auto given = send(16);
            const auto claimed = send(1u << 20);
            Say(std::string("passthru ") + name + ": 1 MiB claimed in 16 bytes " + answered(claimed.first, claimed.second) +
                ", 16 given " + answered(given.first, given.second));
            ok = ok && claimed == given;
        }
    } else {
        return 2;
    }
    TW_CAPABILITY cap{ICAP_XRESOLUTION, 0xFFFF, nullptr};
    const TW_UINT16 got = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
    if (cap.hContainer) Host::FreeHandle(cap.hContainer);
    const TW_UINT16 closed = host.CloseSource();
    Say("get afterwards " + Number(got) + ", closeds " + Number(closed));
    const std::string left = LeftBehind();
    Say("left " + left);
    return ok && got == TWRC_SUCCESS && closed == TWRC_SUCCESS && left == "none" ? 0 : 1;
}

// Starts this program once more as `mode` (its lines go with this one's);
// its exit status, or -1 when it did not end within the hang limit.
int RunAgain(const char* bundle, const char* mode) {
    std::string self(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), PATH_MAX);
    if (n <= 0) return -1;
    self.resize(static_cast<std::size_t>(n));
    std::string program = self, source = bundle, used = mode;
    char* argv[] = {program.data(), source.data(), used.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return KezTest::endOfChild(child, HangLimit(60), std::chrono::milliseconds(5));
}

int OpenOnce(const char* bundle) {
    Host host;
    TW_UINT16 condition = 0;
    if (!host.OpenSource(bundle, &condition)) {
        Say("another process: refused, condition " + Number(condition));
        return 1;
    }
    const TW_UINT16 closed = host.CloseSource();
    Say("another process: opened, closeds " + Number(closed));
    return closed == TWRC_SUCCESS ? 0 : 1;
}

// Two threads send OPENDS at once, 20 times over, each round's session
// used and closed by the one that opened it.
int TwoOpens(const char* bundle) {
    Host host;
    std::string error;
    if (!host.Load(bundle, &error)) {
        std::fprintf(stderr, "halvo_triplet_host: %s\n", error.c_str());
        return 1;
    }
    const TW_IDENTITY identity = host.Source();
    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        TW_UINT16 answers[2] = {0xFFFF, 0xFFFF};
        TW_IDENTITY opened[2] = {identity, identity};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                ++ready;
                while (!go) {
                }
                answers[i] = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &opened[i]);
            });
        }
        while (ready < 2) std::this_thread::yield();
        go = true;
        for (std::thread& t : threads) t.join();
        const int winners = (answers[0] == TWRC_SUCCESS) + (answers[1] == TWRC_SUCCESS);
        const std::string at = "round " + Number(round) + ": ";
        if (winners != 1) {
            Say(at + "OPENDS answered " + Number(answers[0]) + " and " + Number(answers[1]));
            // Whatever opened is closed again, so that nothing outlives the run.
            for (int i = 0; i < 2; ++i)
                if (answers[i] == TWRC_SUCCESS) host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &opened[i]);
            return 1;
        }
        const int winner = answers[0] == TWRC_SUCCESS ? 0 : 1;
        // The refusal's condition, unless the winner's open succeeded after
        // it (a successful triplet clears the condition).
        const TW_UINT16 refused = Condition(host);
        std::vector<long> sources = SourcesOfThisRun("KEZ_SIM_SCENARIO");
        WaitUntil([&] { return (sources = SourcesOfThisRun("KEZ_SIM_SCENARIO")).size() <= 1; }, HangLimit(10));
        TW_CAPABILITY cap{ICAP_XRESOLUTION, 0xFFFF, nullptr};
        const TW_UINT16 got = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
        if (cap.hContainer) Host::FreeHandle(cap.hContainer);
        const TW_UINT16 status = Condition(host);
        const TW_UINT16 closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &opened[winner]);
        const std::string left = LeftBehind();
        const bool ok = (refused == TWCC_SEQERROR || refused == TWCC_SUCCESS) && sources.size() == 1 &&
                        got == TWRC_SUCCESS && status == TWCC_SUCCESS && closed == TWRC_SUCCESS && left == "none";
        if (!ok || round == 1)
            Say(at + "the refused OPENDS's condition " + Number(refused) + ", processes " + Number(sources.size()) +
                ", the winner's get " + Number(got) + " status " + Number(status) + " closeds " + Number(closed) +
                ", left " + left);
        if (!ok) {
            if (closed != TWRC_SUCCESS) host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &opened[winner]);
            return 1;
        }
    }
    Say(Number(kRounds) + " rounds: one session each, used and closed");
    host.Unload();
    return RunAgain(bundle, "open-once") == 0 ? 0 : 1;
}

// The application's memory functions, which refuse while `g_refuse` is set.
std::atomic<bool> g_refuse{false};
TW_HANDLE MayRefuseAllocate(TW_UINT32 size) { return g_refuse || size == 0 ? nullptr : std::malloc(size); }
void FreeMemory(TW_HANDLE handle) { std::free(handle); }
TW_MEMREF LockMemory(TW_HANDLE handle) { return handle; }
void UnlockMemory(TW_HANDLE) {}

// A failure the entry makes itself, in the middle of a headless batch, and
// the DAT_STATUS right after it.
int StatusAfter(const char* bundle, const std::string& what) {
    Host host;
    host.SetBlockingWaits(true);
    std::string error;
    if (!host.Load(bundle, &error)) {
        std::fprintf(stderr, "halvo_triplet_host: %s\n", error.c_str());
        return 1;
    }
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), &Host::ManagerEntry, &MayRefuseAllocate, &FreeMemory, &LockMemory, &UnlockMemory};
    if (host.Send(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry) != TWRC_SUCCESS) return 1;
    TW_IDENTITY source = host.Source();
    TW_UINT16 opened = TWRC_FAILURE;
    for (int tries = 0; tries < 60; ++tries) {
        if ((opened = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source)) == TWRC_SUCCESS) break;
        if (Condition(host) != TWCC_MAXCONNECTIONS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (opened != TWRC_SUCCESS) return 1;
    if (!EverySheetWithoutIndicators(host) ||
        UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS || host.WaitForCallback(HangLimit(50)) != MSG_XFERREADY)
        return 1;
    TW_IMAGEINFO info{};
    if (host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return 1;
    TW_UINT16 rc = TWRC_FAILURE;
    std::string name;
    if (what == "refused-memory") {
        name = "the native transfer";
        TW_HANDLE handle = nullptr;
        g_refuse = true;
        rc = host.Send(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
        g_refuse = false;
        if (handle) FreeMemory(handle);
    } else if (what == "deleted-folder") {
        name = "the file transfer";
        const std::string kept = std::filesystem::current_path().string();
        std::string folder = kept + "/removed-XXXXXX";
        if (!::mkdtemp(folder.data()) || ::chdir(folder.c_str()) != 0 || ::rmdir(folder.c_str()) != 0) return 1;
        char page[] = "\x04page";
        FileRequest request{page, 0, 0, 0, 0, 0, 0};
        rc = host.Send(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, &request);
        if (::chdir(kept.c_str()) != 0) return 1;
    } else {
        return 2;
    }
    const TW_UINT16 condition = Condition(host);
    Say(name + " answered " + Number(rc) + " condition " + Number(condition));
    TW_PENDINGXFERS transfers{};
    const TW_UINT16 reset = host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers);
    const TW_UINT16 disabled = UserInterface(host, MSG_DISABLEDS);
    const TW_UINT16 closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    host.Unload();
    Say("reset " + Number(reset) + " disableds " + Number(disabled) + " closeds " + Number(closed));
    const std::string left = LeftBehind();
    Say("left " + left);
    const bool told = what == "refused-memory" ? condition == TWCC_LOWMEMORY : condition != TWCC_SUCCESS && condition != 0xFFFF;
    return rc == TWRC_FAILURE && told && closed == TWRC_SUCCESS && left == "none" ? 0 : 1;
}

// The whole batch, DISABLEDS and CLOSEDS inside the MSG_XFERREADY callback
// the headless ENABLEDS makes.
int BatchInCallback(const char* bundle) {
    Host host;
    host.SetBlockingWaits(true);
    if (!OpenWaiting(host, bundle)) return 1;
    if (!EverySheetWithoutIndicators(host)) return 1;
    int pages = 0, calls = 0;
    std::string how = "no MSG_XFERREADY";
    TW_UINT16 disabled = 0xFFFF, closed = 0xFFFF;
    host.SetCallbackHook([&](TW_UINT16 message) {
        if (message != MSG_XFERREADY || calls++ > 0) return;
        pages = TakeBatch(host, how, false);
        disabled = UserInterface(host, MSG_DISABLEDS);
        TW_IDENTITY source = host.Source();
        closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    });
    const TW_UINT16 enabled = UserInterface(host, MSG_ENABLEDS);
    Say("enableds " + Number(enabled) + (enabled == TWRC_SUCCESS ? "" : " condition " + Number(Condition(host))));
    Say("pages " + Number(pages) + " whole, " + how);
    Say("disableds " + Number(disabled) + " closeds " + Number(closed));
    host.Unload();
    const std::string left = LeftBehind();
    Say("left " + left);
    return enabled == TWRC_SUCCESS && how == "the batch ended" && disabled == TWRC_SUCCESS && closed == TWRC_SUCCESS &&
                   left == "none"
               ? 0
               : 1;
}

// The bytes the process's allocator has handed out and not taken back.
long long HeapInUse() {
#if defined(KEZ_TEST_ADDRESS_SANITIZER) || defined(KEZ_TEST_THREAD_SANITIZER)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(::mallinfo2().uordblks);
#endif
}

// 20,000 capability GETs whose containers the application keeps; then it
// frees them all and closes the source.
int KeptContainers(const char* bundle) {
    constexpr int kGets = 20000;
    constexpr long long kSlack = 16 * 1024;
    Host host;
    // A first session: what the process sets up once for any session is
    // not the session's.
    if (!OpenWaiting(host, bundle)) return 1;
    for (int i = 0; i < 10; ++i) {
        TW_CAPABILITY cap{ICAP_XRESOLUTION, 0xFFFF, nullptr};
        host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
        if (cap.hContainer) Host::FreeHandle(cap.hContainer);
    }
    if (host.CloseSource() != TWRC_SUCCESS) return 1;
    std::vector<TW_HANDLE> kept;
    kept.reserve(kGets);
    const long long before = HeapInUse();
    if (!OpenWaiting(host, bundle)) return 1;
    int failed = 0;
    for (int i = 0; i < kGets; ++i) {
        TW_CAPABILITY cap{ICAP_XRESOLUTION, 0xFFFF, nullptr};
        if (host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) != TWRC_SUCCESS || !cap.hContainer) ++failed;
        if (cap.hContainer) kept.push_back(cap.hContainer);
    }
    const long long holding = HeapInUse();
    for (TW_HANDLE handle : kept) Host::FreeHandle(handle);
    const std::size_t handed = kept.size();
    kept.clear();
    const TW_UINT16 closed = host.CloseSource();
    // The session's last thread may still be ending: the least seen in a
    // few seconds.
    long long after = HeapInUse();
    WaitUntil([&] { return (after = std::min(after, HeapInUse())) - before <= kSlack; }, std::chrono::seconds(5));
    Say("gets " + Number(handed) + " kept, " + Number(failed) + " failed; " + Number((holding - before) / 1024) +
        " KiB while kept");
    Say("closeds " + Number(closed));
    Say("heap after CLOSEDS: " + Number(after - before) + " bytes over before OPENDS");
    if (after - before <= kSlack) Say("heap back");
    const std::string left = LeftBehind();
    Say("left " + left);
    return failed == 0 && closed == TWRC_SUCCESS && after - before <= kSlack && left == "none" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[2] : "";
    const std::string what = argc >= 4 ? argv[3] : "";
    const auto either = [&](const char* a, const char* b) { return argc == 4 && (what == a || what == b); };
    if (mode == "ui-thread" && either("status", "cancel")) return UiThread(argv[1], what == "cancel");
    if (mode == "file-limit" && either("memory", "native")) return FileLimit(argv[1], what == "native");
    if (mode == "bad-sizes" && argc == 4) return BadSizes(argv[1], what);
    if (mode == "two-opens" && argc == 3) return TwoOpens(argv[1]);
    if (mode == "open-once" && argc == 3) return OpenOnce(argv[1]);
    if (mode == "status-after" && either("refused-memory", "deleted-folder")) return StatusAfter(argv[1], what);
    if (mode == "batch-in-callback" && argc == 3) return BatchInCallback(argv[1]);
    if (mode == "kept-containers" && argc == 3) return KeptContainers(argv[1]);
    std::fprintf(stderr, "usage: halvo_triplet_host BUNDLE ui-thread status|cancel\n"
                         "       halvo_triplet_host BUNDLE file-limit memory|native\n"
                         "       halvo_triplet_host BUNDLE bad-sizes array|passthru|enumeration\n"
                         "       halvo_triplet_host BUNDLE status-after refused-memory|deleted-folder\n"
                         "       halvo_triplet_host BUNDLE two-opens|open-once|batch-in-callback|kept-containers\n");
    return 2;
}
