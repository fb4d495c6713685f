// kezvs-scan: scans a batch the way a host driver does. It loads a
// virtual-scanner library with dlopen (by default the build tree's
// OblinVS, the Brenik's; KezSimVS is the one over the test model, whose
// image processing passes pages through), points it at the transport
// stand-in, which runs the simulated scanner in a process of its own,
// probes, and scans every sheet of the feeder: SET WINDOW, DEFINE SCAN
// MODE (SET SCAN PARAMETER pages for a library of the later command
// generation, as TolvanVS), SCAN, READ to no paper with REQUEST SENSE after each page. Pages
// that come as JPEG are written as .jpg, raw ones as PNM; one line a page
// with the verdicts the host reads after it, then a summary.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "HostScan.h"
#include "PageFile.h"
#include "ScenarioCheck.h"
#include "BatchFolder.h"
#include "WholeFile.h"

namespace {

namespace fs = std::filesystem;
using KezHost::Mode;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: kezvs-scan [options] OUTPUT_FOLDER\n"
                 "\n"
                 "Scans the simulated scanner's feeder through a virtual-scanner library, as a\n"
                 "host driver does, and writes every page into OUTPUT_FOLDER (created when\n"
                 "missing): JPEG pages as page-NNN.jpg, raw pages as page-NNN.pgm, .ppm or .pbm.\n"
                 "\n"
                 "  --resolution DPI        50 to 600 (default 300)\n"
                 "  --mode colour|gray|bw|dither\n"
                 "                          image composition (default colour; dither: black\n"
                 "                          and white by error diffusion; grey and color are\n"
                 "                          taken too)\n"
                 "  --simplex, --duplex     one side or both (default duplex; not both)\n"
                 "  --sheets N              sheets in the feeder, 1 to 500 (default 3)\n"
                 "  --raw                   no JPEG: raw pages (a JPEG window in bw gets them\n"
                 "                          raw too: the library's window answer says so)\n"
                 "  --quality Q             JPEG quality, 1 to 100 (default 80)\n"
                 "  --linear                no tone curve: the levels as the scanner's shading leaves them\n"
                 "  --auto-size             automatic size with deskew: each page the sheet found,\n"
                 "                          upright and cut out\n"
                 "  --skip-blank            blank pages are not delivered (counted in the summary,\n"
                 "                          blank sides and blank sheets apart)\n"
                 "  --auto-colour           each page in the composition its content asks (not\n"
                 "                          with a library of the later generation, as TolvanVS;\n"
                 "                          with OblinVS only in colour, the default --mode)\n"
                 "  --colour-sensitivity N  with --auto-colour: 1 to 7, the detection's chroma\n"
                 "                          table built from the model's tone curve, 1 the most\n"
                 "                          sensitive (default 0: the detector's own table)\n"
                 "  --colour-intensity N    with --auto-colour: 1 to 7, how much colour makes a\n"
                 "                          colour page, 1 the least (default 0: the detector's\n"
                 "                          own measure; with neither option a page needs colour\n"
                 "                          about 14 mm down it, with a sensitivity about 4 mm)\n"
                 "  --auto-rotation         each page turned upright by its text (a library of\n"
                 "                          the later generation only, as TolvanVS)\n"
                 "  --wireless              the scanner on its wireless connection (JPEG, no calibration)\n"
                 "  --model brenik|pavik    the simulated scanner's model (default: the one the\n"
                 "                          library is for, pavik for TolvanVS, else brenik)\n"
                 "  --scenario FILE         the simulated scanner's scenario file (instead of --sheets,\n"
                 "                          --wireless and --model; without any of the four, the\n"
                 "                          file KEZ_SIM_SCENARIO names, if any); one file: a\n"
                 "                          second naming another is refused as two files are\n"
                 "  --library NAME|FILE     the virtual-scanner library: OblinVS (the default, the\n"
                 "                          Brenik's: the simulated scanner sends its contact\n"
                 "                          sensor's raw lines), KezSimVS (the test model's: pages\n"
                 "                          passed through), TolvanVS (the Pavik's), or a library file\n"
                 "  --transport DIR         the folder of its transport library\n"
                 "                          (default: the one built beside this tool)\n"
                 "  --help                  this text\n"
                 "\n"
                 "Each page is written under a temporary name and renamed when whole: a page\n"
                 "that cannot be written (a full disk) leaves no file, and the message says why.\n"
                 "SIGINT or SIGTERM (Ctrl-C) ends the batch after the sheet in hand: its\n"
                 "pages (both sides when duplex) are written whole, then the summary says what\n"
                 "was written. A second signal ends the tool at once, leaving no cut page.\n"
                 "\n"
                 "Exit status: 0 the batch ended with no paper and every page was written,\n"
                 "1 the job failed (a scenario that cannot be used, the library or scanner\n"
                 "failed, a page could not be written, a double feed, a stop by a signal),\n"
                 "2 the command line was wrong (no output folder is made then). A bad\n"
                 "scenario line is told with its file and line before the scanner starts;\n"
                 "two scenario files, or a scenario of another model than the library's,\n"
                 "are refused with exit 1.\n"
                 "\n"
                 "Examples:\n"
                 "  kezvs-scan scan-out\n"
                 "  kezvs-scan --sheets 5 --simplex --mode gray --resolution 200 --raw scan-out\n");
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kezvs-scan: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'kezvs-scan --help'.\n");
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "kezvs-scan: %s\n", message.c_str());
    return 1;
}

// The probe record as a host lays it out.
struct ProbeRecord {
    std::uint64_t dwSize;
    const char* szProductName;
    void* pSti;
    std::uint8_t SimulationMode;
    std::uint8_t padding[7];
    void* reserved;
};
static_assert(sizeof(ProbeRecord) == 40);

// The library and the entries the tool calls.
struct Library {
    void* handle = nullptr;
    long (*init)() = nullptr;
    void (*uninit)() = nullptr;
    long (*probe)(ProbeRecord*) = nullptr;
    void (*location)(const char*) = nullptr;
    KezHost::Entries entries;

    ~Library() {
        if (uninit != nullptr) uninit();
        if (handle != nullptr) ::dlclose(handle);
    }

    bool load(const std::string& path, std::string& why) {
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            why = ::dlerror();
            return false;
        }
        const bool found = bind(init, "VSInit", why) && bind(probe, "VSProbeEx", why) &&
                           bind(location, "SetLocation", why) && bind(entries.execWrite, "VSExecWrite", why) &&
                           bind(entries.execRead, "VSExecRead", why) && bind(entries.execNone, "VSExecNone", why) &&
                           bind(uninit, "VSUninit", why);
        if (!found) uninit = nullptr;
        return found;
    }

    template <class F>
    bool bind(F& out, const char* name, std::string& why) {
        out = reinterpret_cast<F>(::dlsym(handle, name));
        if (out == nullptr) why = std::string("the library has no entry ") + name;
        return out != nullptr;
    }
};

// A temporary scenario file, removed at the end.
struct ScenarioFile {
    std::string path;
    ~ScenarioFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    bool write(const std::string& text) {
        char name[] = "/tmp/kezvs-scan-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return false;
        path = name;
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
    }
};

const char* modeName(Mode mode) {
    return mode == Mode::Colour ? "colour" : mode == Mode::Gray ? "gray" : "black and white";
}

// The composition a page came in (with a space before it), empty when not
// known.
const char* composition(const KezHost::Page& page) {
    if (page.jpeg) return page.components == 3 ? " colour" : page.components == 1 ? " gray" : "";
    if (page.bps == 1) return " black and white";
    return page.spp == 3 ? " colour" : page.spp == 1 ? " gray" : "";
}

// The verdicts of a page as the host read them: the detected area and
// corners in units.
std::string verdicts(const KezHost::Page& page, bool corners) {
    std::string out;
    char buffer[160];
    if (page.hasArea) {
        std::snprintf(buffer, sizeof buffer, "; area %ld x %ld at (%ld, %ld)", page.area[2], page.area[3], page.area[0],
                      page.area[1]);
        out += buffer;
    }
    if (corners && page.hasCorners) {
        const long* c = page.corners;
        std::snprintf(buffer, sizeof buffer, "; corners (%ld, %ld) (%ld, %ld) (%ld, %ld) (%ld, %ld)", c[0], c[1], c[2], c[3],
                      c[4], c[5], c[6], c[7]);
        out += buffer;
    } else if (corners) {
        out += "; corners not known";
    }
    return out;
}

// A page's blank verdict as the host got it: judged only when blank pages
// are skipped (a page delivered then was judged not blank, unless its
// side's flag says otherwise); the flags of a batch that did not ask mean
// nothing.
std::string blankVerdict(const KezHost::Page& page, bool skipBlank, bool back) {
    if (!skipBlank) return "; blank not judged";
    if (!page.hasImageInfo) return "; blank verdict not read";
    return (page.imageInfo & (back ? 2 : 1)) != 0 ? "; blank" : "; not blank";
}

// The library a name stands for.
std::string libraryPath(const std::string& name) {
    if (name == "OblinVS") return KEZVS_SCAN_OBLINVS;
    if (name == "KezSimVS") return KEZVS_SCAN_KEZSIMVS;
    if (name == "TolvanVS") return KEZVS_SCAN_TOLVANVS;
    return name;
}
// A page name of a batch: page-NNN with a page file's extension.
bool batchPage(const std::string& name) {
    if (name.size() < 12 || name.compare(0, 5, "page-") != 0) return false;
    const std::string ext = KezTools::extension(name);
    std::size_t digits = 5;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits])) != 0) ++digits;
    return digits >= 8 && name[digits] == '.' && (ext == "jpg" || ext == "pgm" || ext == "ppm" || ext == "pbm");
}

// The simulated model a deliverable library is for ("" for others).
std::string libraryModel(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return name.find("OblinVS") != std::string::npos ? "brenik" : name.find("TolvanVS") != std::string::npos ? "pavik" : "";
}
// A Brenik library reads its contact sensor's raw lines.
bool brenikLibrary(const std::string& path) { return libraryModel(path) == "brenik"; }
// The model a scenario's text names ("" when it names none).
std::string scenarioModel(const std::string& text) {
    std::istringstream lines(text);
    std::string word, model;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (fields >> word && word == "model") fields >> model;
    }
    return model;
}

// Writes a raw page as PNM at the raster the host found for it (one
// sample, three samples, or one bit a pixel, lines padded to a byte).
// False with the reason when the page's bytes fit no raster.
bool writeRaw(const KezHost::Page& page, int dpi, const std::string& stem, std::string& path, std::string& why) {
    using Kez::Morvi::CImg;
    const long w = page.width, h = page.lines;
    const std::size_t n = page.bytes.size();
    if (w <= 0 || h <= 0 || page.bps == 0) {
        why = std::to_string(n) + " bytes are whole lines of no raster the window and the image area allow";
        return false;
    }
    const long sync = page.sync > 0 ? page.sync : page.bps == 1 ? (w + 7) / 8 : w * page.spp;
    CImg img;
    if (!img.adoptCopy(CImg::describe(0, 0, w, h, sync, page.bps, page.spp, Kez::PIXEL_ORDER, dpi, dpi),
                       page.bytes.data(), n)) {
        why = "out of memory";
        return false;
    }
    // The earlier generation's 1-bit pages set a bit for black, as the
    // library's binarisers do; the tools' files a bit for white.
    if (page.bps == 1 && !page.setBitWhite) KezTools::invertBits(img);
    path = stem + (page.bps == 1 ? ".pbm" : page.spp == 3 ? ".ppm" : ".pgm");
    return KezTools::writePnm(path, img, why);
}

}  // namespace

int main(int argc, char** argv) {
    KezHost::Request request;
    long sheets = 3;
    bool wireless = false;
    std::string library = "OblinVS", transport = KEZVS_SCAN_TRANSPORT, scenario, output, model;
    const char* sides = nullptr;  // --simplex or --duplex as given
    bool colourLevels = false;    // --colour-sensitivity or --colour-intensity given
    bool sheetsGiven = false;
    std::string modeWord = "colour";  // --mode as given
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--resolution") {
            const char* v = value();
            if (v == nullptr || !KezTools::parseNumber(v, 50, 600, n)) return usageError("--resolution takes 50 to 600 dpi");
            request.dpi = static_cast<int>(n);
        } else if (arg == "--mode") {
            const char* v = value();
            const std::string m = v != nullptr ? v : "";
            if (m == "colour" || m == "color") request.mode = Mode::Colour;
            else if (m == "gray" || m == "grey") request.mode = Mode::Gray;
            else if (m == "bw" || m == "dither") request.mode = Mode::BlackWhite;
            else return usageError("--mode takes colour, gray, bw or dither");
            request.dither = m == "dither";
            modeWord = m;
        } else if (arg == "--simplex" || arg == "--duplex") {
            if (sides != nullptr && arg != sides) return usageError("--simplex and --duplex exclude each other");
            sides = argv[i];
            request.duplex = arg == "--duplex";
        } else if (arg == "--sheets") {
            const char* v = value();
            if (v == nullptr || !KezTools::parseNumber(v, 1, 500, n)) return usageError("--sheets takes 1 to 500");
            sheets = static_cast<long>(n);
            sheetsGiven = true;
        } else if (arg == "--wireless") {
            wireless = true;
        } else if (arg == "--auto-size") {
            request.autoSize = true;
        } else if (arg == "--skip-blank") {
            request.skipBlank = true;
        } else if (arg == "--auto-colour" || arg == "--auto-color") {
            request.autoColour = true;
        } else if (arg == "--colour-sensitivity" || arg == "--colour-intensity") {
            const char* v = value();
            if (v == nullptr || !KezTools::parseNumber(v, 0, 7, n)) return usageError(arg + " takes 0 to 7");
            (arg == "--colour-sensitivity" ? request.colourSensitivity : request.colourIntensity) = static_cast<int>(n);
            colourLevels = true;
        } else if (arg == "--auto-rotation") {
            request.autoRotation = true;
        } else if (arg == "--linear") {
            request.toneCurve = false;
        } else if (arg == "--model") {
            const char* v = value();
            model = v != nullptr ? v : "";
            if (model != "brenik" && model != "pavik") return usageError("--model takes brenik or pavik");
        } else if (arg == "--raw") {
            request.jpeg = false;
        } else if (arg == "--quality") {
            const char* v = value();
            if (v == nullptr || !KezTools::parseNumber(v, 1, 100, n)) return usageError("--quality takes 1 to 100");
            request.quality = static_cast<int>(n);
        } else if (arg == "--scenario" || arg == "--library" || arg == "--transport") {
            const char* v = value();
            if (v == nullptr || *v == '\0') return usageError(arg + " needs a value");
            // A second --scenario naming another file is refused as two files
            // in the environment are; the same file named again is one.
            if (arg == "--scenario" && !scenario.empty() && !KezTools::sameScenarioFile(scenario, v))
                return failed("two scenario files: --scenario " + scenario + " and --scenario " + v + " (give one)");
            (arg == "--scenario" ? scenario : arg == "--library" ? library : transport) = v;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (output.empty()) {
            output = arg;
        } else {
            return usageError("one output folder only");
        }
    }
    if (output.empty()) return usageError("no output folder");
    if (colourLevels && !request.autoColour)
        return usageError("--colour-sensitivity and --colour-intensity go with --auto-colour");
    // Two different files named in the environment are refused with both
    // names, as every tool refuses them, whatever the command line says.
    // Else the environment's scenario stands in for --scenario when the
    // command line says nothing of the feeder; else the command line wins,
    // and a line says so.
    std::string named;
    if (std::string why; !KezTools::environmentScenario(named, why)) return failed(why);
    if (!named.empty()) {
        if (scenario.empty() && !sheetsGiven && model.empty() && !wireless) {
            scenario = named;
        } else if (!scenario.empty() && KezTools::sameScenarioFile(scenario, named)) {
            // One file, named twice: nothing is left aside.
        } else {
            std::fprintf(stderr, "kezvs-scan: the scenario file the environment names, %s, is left aside for %s\n",
                         named.c_str(), !scenario.empty() ? "--scenario" : sheetsGiven ? "--sheets" : !model.empty() ? "--model" : "--wireless");
        }
        // The tool hands the scanner a scenario of its own under one name.
        ::unsetenv("KEZ_HALVO_SCENARIO");
    }
    if (!scenario.empty() && wireless) return usageError("--wireless and --scenario exclude each other (a scenario says wireless itself)");
    if (!scenario.empty() && !model.empty())
        return usageError("--model and --scenario exclude each other (a scenario names its model itself)");
    // The model a deliverable library is for: taken when none is given,
    // and a different one refused.
    library = libraryPath(library);
    const std::string libraryName = fs::path(library).filename().string();
    const std::string libraryFor = libraryModel(library);
    if (!libraryFor.empty() && !model.empty() && model != libraryFor)
        return usageError(libraryName + " is the " + libraryFor + "'s library: give --model " + libraryFor +
                          " or leave --model out");
    // The Brenik's automatic colour judges a colour scan: asked with another
    // composition, its colour detection finds no colour page to judge and
    // every page fails (out of memory in the scanner's words).
    if (request.autoColour && request.mode != Mode::Colour && libraryFor == "brenik")
        return usageError("--auto-colour and --mode " + modeWord + " do not go together with " + libraryName +
                          ": its automatic colour chooses from a colour scan (give --mode colour or leave --mode out)");
    if (model.empty() && scenario.empty()) model = libraryFor == "pavik" ? "pavik" : "";
    if (model == "pavik" && wireless) return usageError("--wireless is the brenik's connection; the pavik has none");
    if (!fs::is_directory(transport)) return usageError("no transport folder " + transport);

    // The scenario the simulated scanner gets: the Brenik's sensor layout
    // for a Brenik library, then the given file's lines (which may change
    // it) or the sheets and the connection.
    std::string text = brenikLibrary(library) ? "sensor_layout 0\n" : "";
    if (scenario.empty()) {
        text += (model.empty() ? "" : "model " + model + "\n") + "sheets " + std::to_string(sheets) + "\n" +
                (wireless ? "wireless 1\n" : "");
    } else {
        // A file missing, a folder or unreadable is told in the scanner's
        // own words, as every tool tells it.
        std::string given;
        if (std::string why; !KezTools::readScenarioFile(scenario, given, why)) return failed(why);
        if (!given.empty() && given.back() != '\n') given += '\n';
        const std::string named = scenarioModel(given);
        if (!libraryFor.empty() && !named.empty() && named != libraryFor)
            return failed(scenario + ": the scenario is for the " + named + " scanner, not the " + libraryFor +
                          " scanner " + libraryName + " drives");
        if (named.empty() && libraryFor == "pavik") text += "model pavik\n";
        text += given;
        // Checked as the user wrote it, so that a bad line is told with the
        // user's file and its own number before the scanner starts.
        if (std::string why; !KezTools::scenarioUsable(scenario, libraryFor, why)) return failed(why);
    }
    ScenarioFile temporary;
    if (!temporary.write(text)) return failed("cannot write a scenario file in /tmp");
    ::setenv("KEZ_SIM_SCENARIO", temporary.path.c_str(), 1);

    Library vs;
    std::string why;
    if (!vs.load(library, why)) return failed("cannot load " + library + ": " + why);
    vs.init();
    vs.location(transport.c_str());
    ProbeRecord record{};
    record.dwSize = sizeof record;
    record.szProductName = "kezvs-scan";
    if (const long r = vs.probe(&record); r != 0) return failed("cannot open the scanner: " + KezHost::resultText(r));

    KezHost::BatchHost host(vs.entries);
    if (const std::string cannot = host.sendable(request); !cannot.empty())
        return usageError(cannot + "; " + fs::path(library).filename().string() + " cannot be asked for it");

    // The folder is made only for a run that scans: one refused above
    // leaves none.
    if (std::string why; !KezTools::writableFolder(output, why)) return failed(why);
    // Pages of an earlier batch in the folder: said before, and what became
    // of them after.
    const std::vector<std::string> earlier = KezTools::earlierPages(output, batchPage);
    if (!earlier.empty())
        std::fprintf(stderr, "kezvs-scan: warning: %s\n", KezTools::earlierPagesWarning(output, earlier).c_str());
    std::vector<std::string> ownNames;

    std::string colour = request.autoColour ? ", automatic colour" : "";
    if (colourLevels)
        colour += " (sensitivity " + std::to_string(request.colourSensitivity) + ", intensity " +
                  std::to_string(request.colourIntensity) + ")";
    std::printf("%d dpi %s%s %s, %s%s%s%s%s%s\n", request.dpi, modeName(request.mode), request.dither ? " (dithered)" : "",
                request.duplex ? "duplex" : "simplex",
                request.jpeg ? "JPEG asked" : "raw",
                request.autoSize ? ", automatic size with deskew" : "", request.skipBlank ? ", blank pages skipped" : "",
                colour.c_str(), request.autoRotation ? ", automatic rotation" : "", request.toneCurve ? "" : ", no tone curve");
    const auto begin = std::chrono::steady_clock::now();
    if (host.start(request) != 0) return failed(host.failure());
    if (request.jpeg && !host.answersJpeg()) std::printf("the library answers its window uncompressed: raw pages\n");

    // Arrived counts the pages that came, written those that reached a
    // file; a page that could not be written is an error. SIGINT and
    // SIGTERM end the batch after the sheet in hand: the page read when
    // the signal came is written, and a duplex sheet whose front came gives
    // its back too (once: a blank back skipped leaves the next front).
    KezTools::catchStopSignals(true);
    long arrived = 0, written = 0, bytes = 0, doubleFeeds = 0, skippedSheets = 0, sheet = 0, skippedSides = 0;
    bool lastWasFront = false;
    std::string writeError;
    long pages = 0;
    bool failedBatch = false;
    bool finishingSheet = false;
    for (KezHost::Page page;;) {
        if (KezTools::stopAsked() != 0) {
            if (finishingSheet || !(request.duplex && lastWasFront)) break;
            finishingSheet = true;
        }
        const KezHost::Next next = host.next(page);
        if (next != KezHost::Next::Page) {
            failedBatch = next == KezHost::Next::Failed;
            break;
        }
        ++pages;
        char stem[32];
        std::snprintf(stem, sizeof stem, "page-%03ld", arrived + 1);
        const std::string base = (fs::path(output) / stem).string();
        // The side from the image information when the library gives it
        // (blank pages skipped leave sides out), else front and back in
        // turn. A front after a front, or a back after a back, is a sheet
        // whose other side was left out as blank; the sheets left out whole
        // count in the batch status, so a page's sheet is the sheets
        // delivered and those. The status is read after the page, when the
        // scanner may already have left out a later sheet: the back that
        // follows its front keeps the front's sheet.
        const bool back = request.duplex && (page.hasImageInfo ? (page.imageInfo & 4) != 0 : lastWasFront);
        if (request.duplex && page.hasImageInfo && back != lastWasFront) ++skippedSides;
        const bool sameSheet = back && lastWasFront;
        if (!sameSheet) {
            ++sheet;
            skippedSheets = page.skippedSheets;
        }
        lastWasFront = request.duplex && !back;
        const char* side = !request.duplex ? "" : back ? " back" : " front";
        std::string path, error;
        bool ok = false;
        if (page.jpeg) {
            path = base + ".jpg";
            ok = KezTools::writeWhole(path, page.bytes.data(), page.bytes.size(), error);
            if (!ok) error = "cannot write " + path + ": " + error;
        } else if (!writeRaw(page, request.dpi, base, path, error)) {
            if (!path.empty()) error = "cannot write " + path + ": " + error;
        } else {
            ok = true;
        }
        ++arrived;
        if (ok) {
            ownNames.push_back(fs::path(path).filename().string());
            ++written;
            bytes += static_cast<long>(page.bytes.size());
        }
        // Rapid recovery: a double feed after this page does not end the
        // batch; the page's batch status tells it.
        const bool doubleFeed = page.status == 6;
        doubleFeeds += doubleFeed;
        std::printf("page %ld (sheet %ld%s): %ld x %ld%s, %zu bytes%s%s -> %s%s%s%s\n", arrived, sheet + skippedSheets, side,
                    page.width, page.lines, composition(page), page.bytes.size(), page.jpeg ? " JPEG" : "",
                    doubleFeed ? ", then a double feed" : "", ok ? "" : "not written: ", ok ? path.c_str() : error.c_str(),
                    verdicts(page, request.autoSize).c_str(), blankVerdict(page, request.skipBlank, back).c_str());
        std::fflush(stdout);
        if (!ok && writeError.empty()) writeError = "page " + std::to_string(arrived) + " not written: " + error;
    }
    const int stop = KezTools::stopAsked();
    if (lastWasFront && !failedBatch && stop == 0) ++skippedSides;  // the last sheet's back
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (failedBatch && stop == 0) {
        std::printf("%s, then the batch failed\n", KezTools::scannedAndWritten(arrived, written).c_str());
        return failed(host.failure());
    }
    if (stop == 0) host.skippedSheets(skippedSheets);
    if (!earlier.empty()) std::printf("%s\n", KezTools::earlierPagesOutcome(output, earlier, ownNames).c_str());
    std::printf("%s, %.1f MB, %ld not written, blank sides skipped: %ld, blank sheets skipped: %ld, in %.2f s "
                "(%.0f pages a minute); %s%s\n",
                KezTools::scannedAndWritten(pages, written).c_str(), bytes / 1e6, pages - written, skippedSides,
                skippedSheets, seconds, seconds > 0 ? pages * 60 / seconds : 0.0,
                stop != 0 ? (stop == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM")
                : host.endSense().noPaper() ? "the batch ended with no paper"
                                            : ("the batch ended with " + host.endSense().text()).c_str(),
                doubleFeeds > 0 ? " after a double feed" : "");
    if (stop != 0) {
        std::fflush(stdout);
        return failed(std::string("stopped by ") + (stop == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                      KezTools::scannedAndWritten(arrived, written) + ", the sheets after them not scanned");
    }
    if (!writeError.empty()) {
        return failed(pages - written == 1 ? writeError
                                           : writeError + " (and " + std::to_string(pages - written - 1) + " more)");
    }
    if (doubleFeeds > 0) return failed("the scanner reported a double feed; the sheets after it were not scanned");
    return 0;
}
