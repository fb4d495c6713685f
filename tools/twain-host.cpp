// Plays the source manager and an application: lists the TWAIN data sources
// under a folder as a manager finds them, and prints each one's identity;
// or opens the first one and scans a batch with it, without its window or
// through it.
//
//   twain-host [--dir FOLDER]
//   twain-host --scan OUT [--dir FOLDER] [--duplex] [--mode bw|gray|colour]
//              [--resolution N] [--xfer memory|file|native] [--format tiff|jpeg]
//              [--show-ui]
//   twain-host --setup-only [--dir FOLDER]
//
// Without --dir it searches the build tree it was built in, where the
// data source is staged as the bundle Halvo.ds.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Bitmap.h"
#include "ScenarioCheck.h"
#include "BatchFolder.h"
#include "WholeFile.h"
#include "TwainHost/Host.h"

namespace {

constexpr const char* kUsage =
    "usage: twain-host [--dir FOLDER]\n"
    "       twain-host --scan OUT [--dir FOLDER] [--duplex] [--mode bw|gray|colour]\n"
    "                  [--resolution N] [--xfer memory|file|native] [--format tiff|jpeg]\n"
    "                  [--show-ui]\n"
    "       twain-host --setup-only [--dir FOLDER]\n"
    "\n"
    "Lists the TWAIN data sources under FOLDER (searched recursively) as a\n"
    "source manager finds them: every regular file whose name contains \".ds\"\n"
    "and that `file` calls x86-64 is loaded, asked its identity and checked\n"
    "(its Id kept, control and image groups, protocol 1.9 or later), then\n"
    "unloaded. Prints each source's path and identity; files that look like\n"
    "sources but fail are reported on the error stream.\n"
    "\n"
    "With --scan the first source found is opened and scans one batch as an\n"
    "application asks for it, without the source's window (all pages in the\n"
    "feeder); the pages go to the folder OUT, which is made when missing, as\n"
    "page-001.tif, page-002.tif, ... (1-bit pages black on white; native\n"
    "transfers as page-001.bmp, ...). A line a page, then a summary.\n"
    "\n"
    "With --show-ui the source's settings window opens instead (a display is\n"
    "needed, and checked before OUT is made): each Scan of its user hands the\n"
    "pages to OUT, and the run ends when the source asks to be closed (after\n"
    "the pages of a Scan, or by the window's close box or Escape).\n"
    "--setup-only opens the window's setup sequence, which scans no page and\n"
    "needs no OUT: its OK keeps the settings made, its Cancel, close box or\n"
    "Escape discards them. How the window ended is printed: \"settings made in\n"
    "the window and kept\" or \"settings discarded\" (--setup-only); \"the\n"
    "window closed: pages handed over\" or \"the window closed: cancelled, no\n"
    "page scanned\" (--show-ui). A window cancelled or closed so (no page, or\n"
    "no settings kept) ends with exit 1, and an OUT this run made and left\n"
    "empty is removed. The simulated scanner's feeder is the one the\n"
    "environment's KEZ_SIM_SCENARIO names, as without the window.\n"
    "\n"
    "A Cancel while a page is transferred (the source answers TWRC_CANCEL)\n"
    "reads \"cancelled after N pages\", exit 1. A Cancel in the source's\n"
    "progress window between pages ends the batch as the feeder's end does:\n"
    "the source tells the application no more than that (MSG_ENDXFER answers\n"
    "a pending count of 0), so the pages handed over are written and the run\n"
    "exits 0. SIGINT or SIGTERM (Ctrl-C) ends the batch after the page in\n"
    "hand, written whole, with the summary, exit 1; a second signal ends the\n"
    "tool at once, leaving no cut page. With the window, a signal ends the\n"
    "run the same way whether the window waits, asks a question or scans:\n"
    "the window closes with the run (an OUT the run made and left empty is\n"
    "removed), and --setup-only keeps the settings as the window leaves them.\n"
    "\n"
    "  --dir FOLDER      where to search (default: the build tree it was built in)\n"
    "  --scan OUT        scan a batch into OUT\n"
    "  --duplex          both sides of each sheet (default: the front only)\n"
    "  --mode M          bw, gray (or grey) or colour (or color; default colour)\n"
    "  --resolution N    dots per inch, one the source lists: 100, 150, 200,\n"
    "                    240, 300, 400 or 600 (default 300)\n"
    "  --xfer X          memory (default; the host writes TIFF), file (the\n"
    "                    source writes each page itself) or native (the\n"
    "                    source hands each page over as a bitmap, written as BMP)\n"
    "  --format F        with --xfer file: tiff (default) or jpeg\n"
    "  --show-ui         scan through the source's window (duplex, mode and\n"
    "                    resolution are set only when given)\n"
    "  --setup-only      the window's setup sequence, no pages (no --scan OUT)\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 done (at least one source found; with --scan the batch\n"
    "ended and every page was written), 1 the job failed (no source, a\n"
    "scenario that cannot be used, no display for the window, a jam or\n"
    "other stop at the scanner, a transfer cancelled, the window cancelled or\n"
    "closed with no page or settings kept, a signal stopped the batch, a page\n"
    "not written), 2 the command line was wrong (no folder is\n"
    "made then). A stop at the scanner is told with its sheet and the pages\n"
    "kept; a page not written is listed as not written.\n"
    "A file transfer the source cannot write is named with the source's own\n"
    "reason on the line before. Pages of an earlier scan in OUT are counted:\n"
    "those of the same names are replaced, the others left.\n"
    "\n"
    "Examples:\n"
    "  twain-host\n"
    "  KEZ_SIM_SCENARIO=scenario HOME=\"$PWD/ds-home\" twain-host --scan out --duplex --xfer file --format jpeg\n";

int usageError(const std::string& what) {
    std::fprintf(stderr, "twain-host: %s\nusage: twain-host [--dir FOLDER] | --scan OUT ... (twain-host --help tells more)\n",
                 what.c_str());
    return 2;
}

// A text field of an identity: C string within its 34 bytes.
std::string Text(const TW_STR32& field) { return std::string(field, strnlen(field, sizeof field)); }

void Print(const Kez::TwainHost::SourceEntry& source) {
    const TW_IDENTITY& id = source.identity;
    std::printf("%s\n", source.path.c_str());
    std::printf("  ProductName     %s\n", Text(id.ProductName).c_str());
    std::printf("  ProductFamily   %s\n", Text(id.ProductFamily).c_str());
    std::printf("  Manufacturer    %s\n", Text(id.Manufacturer).c_str());
    std::printf("  Version         %u.%u (%s), language %u, country %u\n", id.Version.MajorNum,
                id.Version.MinorNum, Text(id.Version.Info).c_str(), id.Version.Language, id.Version.Country);
    std::printf("  Protocol        %u.%u\n", id.ProtocolMajor, id.ProtocolMinor);
    std::printf("  SupportedGroups 0x%08X\n", id.SupportedGroups);
    std::printf("  Id              %u\n", id.Id);
}

const char* XferName(const Kez::TwainHost::ScanSettings& s) {
    return s.fileTransfer ? "file" : s.nativeTransfer ? "native" : "memory";
}

// The resolutions the source lists (ICAP_XRESOLUTION).
constexpr int kResolutions[] = {100, 150, 200, 240, 300, 400, 600};

const char* ModeName(TW_UINT16 pixelType) {
    namespace Type = Kez::TwainHost::PixelType;
    return pixelType == Type::kBlackWhite ? "bw" : pixelType == Type::kGray ? "gray" : "colour";
}

// A memory-transferred image as a TIFF file, whole or not at all, with the
// usual mode of a new file; false with `why` when it cannot be.
bool WriteTiff(const Kez::TwainHost::ScannedImage& image, const std::string& path, std::string& why) {
    why = "the image cannot be made into TIFF";
    const TW_IMAGEINFO& info = image.info;
    const int samples = info.SamplesPerPixel;
    if (samples <= 0 || info.BitsPerPixel % samples != 0 || info.ImageWidth <= 0 || image.bytesPerRow == 0) return false;
    const std::size_t rows = image.rows.size() / image.bytesPerRow;
    auto bitmap = Kez::Platform::Bitmap::make(info.ImageWidth, static_cast<int>(rows), info.BitsPerPixel / samples,
                                              samples, false, image.bytesPerRow);
    if (!bitmap || bitmap->bytesPerRow() != image.bytesPerRow) return false;
    std::memcpy(bitmap->data(), image.rows.data(), rows * image.bytesPerRow);
    const auto fix = [](TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; };
    bitmap->setResolution(fix(info.XResolution), fix(info.YResolution));
    const auto tiff = bitmap->tiffRepresentation();
    return tiff && KezTools::writeWhole(path, tiff->data(), tiff->size(), why);
}

// What stopped a batch at the scanner, in words: the sheet it stopped on
// (the pages before it delivered, two a sheet when duplex) and the pages
// kept. Empty for a condition that is not the scanner's paper path.
std::string ScannerStop(TW_UINT16 condition, int pages, int kept, const Kez::TwainHost::ScanSettings& settings) {
    std::string what;
    if (condition == TWCC_PAPERJAM) what = "the paper jammed";
    else if (condition == TWCC_PAPERDOUBLEFEED) what = "the scanner fed two sheets at once";
    else if (condition == TWCC_INTERLOCK) what = "the scanner's cover was opened";
    else if (condition == TWCC_CHECKDEVICEONLINE) what = "the scanner went off line";
    else return "";
    const int sheet = pages / (settings.duplex ? 2 : 1) + 1;
    return what + " at sheet " + std::to_string(sheet) + "; the batch ended there with " +
           KezTools::counted(kept, "page") + " kept";
}

struct ScanOptions {
    std::string out;
    Kez::TwainHost::ScanSettings settings;
};

// Environment variables naming files or folders the source reads or
// writes: a relative one is made absolute before the host changes into
// the output folder, where it would be looked up otherwise.
constexpr const char* kPathVariables[] = {"KEZ_SIM_SCENARIO", "KEZ_HALVO_SCENARIO", "KEZ_SIM_RECORD", "HOME",
                                          "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

void AnchorPathVariables() {
    for (const char* name : kPathVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || *value == '/') continue;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(value, ec);
        if (!ec) ::setenv(name, absolute.c_str(), 1);
    }
}

// A page file of an earlier scan into the same folder.
bool HostPage(const std::string& name) {
    return name.size() == 12 && name.compare(0, 5, "page-") == 0 && std::isdigit(static_cast<unsigned char>(name[5])) &&
           std::isdigit(static_cast<unsigned char>(name[6])) && std::isdigit(static_cast<unsigned char>(name[7])) &&
           (name.compare(8, 4, ".tif") == 0 || name.compare(8, 4, ".jpg") == 0 || name.compare(8, 4, ".bmp") == 0);
}

// The name of page `index` (from 0) of a batch: page-001.tif, ...
using PageName = std::function<std::string(int index)>;

// What a batch gave: its pages, those not written, the names of those
// written, whether it ended as a batch ends, and the host's reason when not.
struct Batch {
    int pages = 0, unwritten = 0;
    std::vector<std::string> written;
    bool ended = false;
    std::string error;
};

// Whether a stream socket to `address` takes a connection.
bool Connects(int family, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, address, length) == 0;
    ::close(fd);
    return connected;
}

// Whether the X server DISPLAY names ("[host]:N[.screen]") takes a
// connection: its local socket, or port 6000 + N of its host. Whether it
// then lets this user in is the source's to find out. (No X library is
// linked into the host: it is the source's to bring.)
bool XServerListens(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The server's abstract name first, then its file.
        for (const bool abstract : {true, false}) {
            const std::size_t at = abstract ? 1 : 0;
            if (at + path.size() >= sizeof address.sun_path) return false;
            std::memset(address.sun_path, 0, sizeof address.sun_path);
            std::memcpy(address.sun_path + at, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
            if (Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length)) return true;
        }
        return false;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return false;
    bool listens = false;
    for (const addrinfo* a = found; a && !listens; a = a->ai_next) listens = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return listens;
}

// Whether the source's window can be shown: a display named and reachable
// (an X server that takes a connection, or a Wayland compositor's socket).
bool DisplayReachable(std::string& why) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wayland || !*wayland)) {
        why = "DISPLAY is not set";
        return false;
    }
    if (x && *x) {
        if (XServerListens(x)) return true;
        why = std::string("the display ") + x + " cannot be opened";
    }
    if (wayland && *wayland) {
        std::filesystem::path socket = wayland;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (socket.is_relative() && runtime && *runtime) socket = std::filesystem::path(runtime) / socket;
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return true;
        why = "the Wayland display " + socket.string() + " cannot be reached";
    }
    return false;
}

// Before the batch: the scenario checked, the output folder made (not for
// the setup sequence, which writes no page) and its earlier pages counted,
// the first source under `folder` opened with the output folder current
// (the source writes its files there). False, said, when one fails.
bool PrepareScan(const std::string& folder, const ScanOptions& options, Kez::TwainHost::Host& host,
                 std::vector<std::string>& earlier, std::string& made) {
    namespace fs = std::filesystem;
    const bool setupOnly = options.settings.window == Kez::TwainHost::ScanSettings::Window::SetupOnly;
    if (std::string why; !KezTools::scenarioUsable("", "halvo", why)) {
        std::fprintf(stderr, "twain-host: %s\n", why.c_str());
        return false;
    }
    if (options.settings.window != Kez::TwainHost::ScanSettings::Window::None) {
        if (std::string why; !DisplayReachable(why)) {
            std::fprintf(stderr, "twain-host: the source cannot show its window: no display can be reached (%s)\n",
                         why.c_str());
            return false;
        }
    }
    if (!setupOnly) {
        if (std::string why; !KezTools::writableFolder(options.out, why, &made)) {
            std::fprintf(stderr, "twain-host: %s\n", why.c_str());
            return false;
        }
        earlier = KezTools::earlierPages(options.out, HostPage);
        if (!earlier.empty())
            std::fprintf(stderr, "twain-host: warning: %s\n", KezTools::earlierPagesWarning(options.out, earlier).c_str());
    }
    std::vector<std::string> problems;
    const auto sources = host.List(folder, &problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "twain-host: %s\n", problem.c_str());
    if (sources.empty()) {
        std::fprintf(stderr, "twain-host: no data source under %s\n", folder.c_str());
        return false;
    }
    const std::string source = fs::absolute(sources[0].path).string();
    AnchorPathVariables();
    if (!setupOnly) {
        std::error_code ec;
        fs::current_path(options.out, ec);
        if (ec) {
            std::fprintf(stderr, "twain-host: cannot enter %s: %s\n", options.out.c_str(), ec.message().c_str());
            return false;
        }
    }
    std::string error;
    TW_UINT16 condition = 0;
    if (host.OpenSource(source, &condition, &error)) return true;
    if (condition == TWCC_NODS)
        std::fprintf(stderr, "twain-host: the data source found no scanner to open (%s)\n", error.c_str());
    else if (condition == TWCC_MAXCONNECTIONS)
        std::fprintf(stderr, "twain-host: the scanner is in use by another program (%s)\n", error.c_str());
    else
        std::fprintf(stderr, "twain-host: %s\n", error.c_str());
    return false;
}

// The batch: each page written as it comes (by the host for memory and
// native transfers, by the source for file transfers) and given its line,
// a page not written listed as not written. A signal ends the batch after
// the page in hand.
Batch ScanPages(Kez::TwainHost::Host& host, const Kez::TwainHost::ScanSettings& settings, const PageName& name) {
    Batch batch;
    batch.ended = host.Scan(
        settings,
        [&](const Kez::TwainHost::ScannedImage& image) {
            std::string file = image.file;
            bool kept = true;
            if (settings.nativeTransfer) {
                file = name(batch.pages);
                const std::vector<std::uint8_t> bmp = Kez::TwainHost::BmpFileOf(image.dib);
                std::string why = "the bitmap could not be made";
                if (bmp.empty() || !KezTools::writeWhole(file, bmp.data(), bmp.size(), why)) {
                    std::fprintf(stderr, "twain-host: cannot write %s: %s\n", file.c_str(), why.c_str());
                    kept = false;
                }
            } else if (!settings.fileTransfer) {
                file = name(batch.pages);
                if (std::string why; !WriteTiff(image, file, why)) {
                    std::fprintf(stderr, "twain-host: cannot write %s: %s\n", file.c_str(), why.c_str());
                    kept = false;
                }
            }
            ++batch.pages;
            if (!kept) {
                ++batch.unwritten;
                std::printf("%s  not written\n", file.c_str());
                return KezTools::stopAsked() == 0;
            }
            batch.written.push_back(file);
            std::printf("%s  %d x %d, %d bit%s, %.0f dpi\n", file.c_str(), static_cast<int>(image.info.ImageWidth),
                        static_cast<int>(image.info.ImageLength), image.info.BitsPerPixel,
                        image.info.BitsPerPixel == 1 ? "" : "s",
                        image.info.XResolution.Whole + image.info.XResolution.Frac / 65536.0);
            return KezTools::stopAsked() == 0;
        },
        &batch.error);
    return batch;
}

// After the batch: why it ended early, in words, the source closed, the
// summary and what became of the earlier pages; the exit status.
int ReportScan(Kez::TwainHost::Host& host, const ScanOptions& options, const Kez::TwainHost::ScanSettings& settings,
               Batch& batch, const std::vector<std::string>& earlier, const PageName& name) {
    namespace fs = std::filesystem;
    const bool setupOnly = settings.window == Kez::TwainHost::ScanSettings::Window::SetupOnly;
    const bool cancelled = host.CancelledTransfers() > 0;
    const std::string stop =
        batch.ended ? "" : ScannerStop(host.LastCondition(), batch.pages, batch.pages - batch.unwritten, settings);
    if (!batch.ended && settings.window != Kez::TwainHost::ScanSettings::Window::None && batch.pages == 0 &&
        host.LastCondition() == TWCC_OPERATIONERROR) {
        std::fprintf(stderr, "twain-host: the source cannot show its window: no display can be reached (%s)\n",
                     batch.error.c_str());
    } else if (!stop.empty()) {
        std::fprintf(stderr, "twain-host: %s\n", stop.c_str());
    } else if (!batch.ended && settings.fileTransfer && host.LastCondition() == TWCC_FILEWRITEERROR) {
        std::fprintf(stderr, "twain-host: the source could not write %s: a file-write error (%s), its reason on the line before\n",
                     (fs::path(options.out) / name(batch.pages)).c_str(), batch.error.c_str());
        ++batch.unwritten;
    } else if (cancelled) {
        std::fprintf(stderr, "twain-host: cancelled after %s\n", KezTools::counted(batch.pages, "page").c_str());
    } else if (!batch.ended && !host.Stopped()) {
        std::fprintf(stderr, "twain-host: %s\n", batch.error.c_str());
    }
    // A window session a signal stopped is left to end with this process:
    // its window may be in a question of its own, and the source closes
    // itself (and its window) when its application has gone.
    const TW_UINT16 closed = host.Stopped() ? TW_UINT16(TWRC_SUCCESS) : host.CloseSource();
    const int signal = KezTools::stopAsked();
    const std::string stopped = signal == 0 ? "" : signal == SIGINT ? ", stopped by SIGINT" : ", stopped by SIGTERM";
    // Every page scanned, written or not: a file transfer the source could
    // not write is one too, though no page came for it.
    const auto written = static_cast<long long>(batch.written.size());
    const std::string pages = KezTools::scannedAndWritten(written + batch.unwritten, written);
    // How the window ended: the source's OK after a setup sequence keeps
    // the settings, its request to be closed discards them there; in a
    // scanning session the request follows the pages or the user's cancel.
    const TW_UINT16 closedBy = host.WindowClosedBy();
    // A window its user cancelled or closed: the setup sequence without its
    // OK, a scanning window before any page.
    const bool windowCancelled =
        setupOnly ? closedBy != MSG_CLOSEDSOK
                  : settings.window == Kez::TwainHost::ScanSettings::Window::Show && closedBy == MSG_CLOSEDSREQ &&
                        batch.pages == 0;
    if (setupOnly) {
        const char* ending = !batch.ended                 ? "no settings made"
                             : closedBy == MSG_CLOSEDSOK  ? "settings made in the window and kept"
                                                          : "settings discarded: the window was cancelled or closed";
        std::printf("%s, no page scanned%s\n", ending, stopped.c_str());
    } else {
        if (settings.window == Kez::TwainHost::ScanSettings::Window::Show && closedBy == MSG_CLOSEDSREQ)
            std::printf("the window closed: %s\n", batch.pages > 0 ? "pages handed over" : "cancelled, no page scanned");
        if (settings.window != Kez::TwainHost::ScanSettings::Window::None && !settings.negotiate) {
            std::printf("%s, as set in the window, %s transfer, into %s%s\n", pages.c_str(), XferName(settings),
                        options.out.c_str(), stopped.c_str());
        } else {
            std::printf("%s, %s, %s, %d dpi, %s transfer, into %s%s\n", pages.c_str(),
                        settings.duplex ? "duplex" : "simplex", ModeName(settings.pixelType), settings.resolution,
                        XferName(settings), options.out.c_str(), stopped.c_str());
        }
    }
    if (const std::string outcome = KezTools::earlierPagesOutcome(options.out, earlier, batch.written); !outcome.empty())
        std::printf("%s\n", outcome.c_str());
    return batch.ended && !cancelled && !windowCancelled && signal == 0 && closed == TWRC_SUCCESS &&
                   batch.unwritten == 0
               ? 0
               : 1;
}

int Scan(const std::string& folder, const ScanOptions& options) {
    Kez::TwainHost::Host host;
    // A signal ends a window session's wait as it ends a headless batch.
    host.SetStopCheck([] { return KezTools::stopAsked() != 0; });
    std::vector<std::string> earlier;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The output folder this run made, removed again when the run leaves
    // nothing in it (a window cancelled before any page, a source that
    // would not open).
    std::string made;
    const auto leave = [&](int status) {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        KezTools::removeMadeFolder(options.out, made);
        return status;
    };
    if (!PrepareScan(folder, options, host, earlier, made)) return leave(1);
    Kez::TwainHost::ScanSettings settings = options.settings;
    const bool jpegFiles = settings.fileTransfer && settings.fileFormat == Kez::TwainHost::FileFormat::kJpeg;
    const char* extension = jpegFiles ? ".jpg" : settings.nativeTransfer ? ".bmp" : ".tif";
    const PageName name = [extension](int index) {
        char text[32];
        std::snprintf(text, sizeof text, "page-%03d%s", index + 1, extension);
        return std::string(text);
    };
    settings.fileName = name;
    Batch batch = ScanPages(host, settings, name);
    return leave(ReportScan(host, options, settings, batch, earlier, name));
}

bool ParseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A line a page, seen as it comes even through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // SIGINT and SIGTERM end the batch after the page in hand, with its
    // summary (a second one ends the host at once).
    KezTools::catchStopSignals(true);
    std::string folder = KEZ_BUILD_TREE;
    ScanOptions options;
    bool scan = false, formatGiven = false, negotiated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--dir") {
            const char* v = value("--dir");
            if (!v) return usageError("--dir needs a folder");
            folder = v;
        } else if (arg == "--scan") {
            const char* v = value("--scan");
            if (!v || !*v) return usageError("--scan needs a folder");
            options.out = v;
            scan = true;
        } else if (arg == "--show-ui" || arg == "--setup-only") {
            if (options.settings.window != Kez::TwainHost::ScanSettings::Window::None)
                return usageError("--show-ui and --setup-only exclude each other");
            options.settings.window = arg == "--show-ui" ? Kez::TwainHost::ScanSettings::Window::Show
                                                         : Kez::TwainHost::ScanSettings::Window::SetupOnly;
        } else if (arg == "--duplex") {
            options.settings.duplex = negotiated = true;
        } else if (arg == "--mode") {
            negotiated = true;
            const char* v = value("--mode");
            const std::string m = v ? v : "";
            if (m == "bw") options.settings.pixelType = Kez::TwainHost::PixelType::kBlackWhite;
            else if (m == "gray" || m == "grey") options.settings.pixelType = Kez::TwainHost::PixelType::kGray;
            else if (m == "colour" || m == "color") options.settings.pixelType = Kez::TwainHost::PixelType::kColour;
            else return usageError("--mode takes bw, gray or colour");
        } else if (arg == "--resolution") {
            negotiated = true;
            const char* v = value("--resolution");
            if (!v || !ParseInt(v, 50, 600, options.settings.resolution) ||
                std::find(std::begin(kResolutions), std::end(kResolutions), options.settings.resolution) ==
                    std::end(kResolutions))
                return usageError("--resolution takes 100, 150, 200, 240, 300, 400 or 600");
        } else if (arg == "--xfer") {
            const char* v = value("--xfer");
            const std::string x = v ? v : "";
            options.settings.fileTransfer = x == "file";
            options.settings.nativeTransfer = x == "native";
            if (x != "memory" && x != "file" && x != "native") return usageError("--xfer takes memory, file or native");
        } else if (arg == "--format") {
            const char* v = value("--format");
            const std::string f = v ? v : "";
            if (f == "tiff") options.settings.fileFormat = Kez::TwainHost::FileFormat::kTiff;
            else if (f == "jpeg") options.settings.fileFormat = Kez::TwainHost::FileFormat::kJpeg;
            else return usageError("--format takes tiff or jpeg");
            formatGiven = true;
        } else {
            return usageError("unknown argument " + arg);
        }
    }
    if (!scan && (options.settings.duplex || formatGiven || options.settings.fileTransfer ||
                  options.settings.nativeTransfer))
        return usageError("the scan options need --scan");
    if (formatGiven && !options.settings.fileTransfer) return usageError("--format needs --xfer file");
    const bool setupOnly = options.settings.window == Kez::TwainHost::ScanSettings::Window::SetupOnly;
    if (!scan && options.settings.window == Kez::TwainHost::ScanSettings::Window::Show)
        return usageError("--show-ui needs --scan");
    if (options.settings.window == Kez::TwainHost::ScanSettings::Window::SetupOnly && negotiated)
        return usageError("--setup-only scans nothing: no --duplex, --mode or --resolution");
    // With the window the user chooses; the host sets only what it was given.
    if (options.settings.window != Kez::TwainHost::ScanSettings::Window::None) options.settings.negotiate = negotiated;
    if (scan || setupOnly) return Scan(folder, options);

    Kez::TwainHost::Host host;
    std::vector<std::string> problems;
    const auto sources = host.List(folder, &problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "twain-host: %s\n", problem.c_str());
    for (const auto& source : sources) Print(source);
    if (sources.empty()) {
        std::fprintf(stderr, "twain-host: no data source under %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
