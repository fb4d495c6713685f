/*
 * Implements the scanner objects a host gets from CreateVS and CreateFileVS: settings are stored
 * by tag, translated into scanner pages and windows when a scan starts, and pages come back as
 * image objects. CVS drives a probed scanner, CFileVS runs image processing on a deserialized
 * session, and CSimulationVS hands out a fixed number of made-up pages. In CVS, scan() and
 * prescan() go through start() and to_scanner(), which writes the option pages first and the two
 * windows last, and only then is the scan command issued. A failed command is followed by a sense
 * read that yields the VS2 code. Images borrow the object's driver, so they must be released
 * before the object itself.
 */
#include "Core/KezVSLinuxClass.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Command/BasicCommands.h"
#include "Command/CalibrationCmds.h"
#include "Command/InquiryCmd.h"
#include "Command/ScanParam.h"
#include "Command/SenseCmd.h"
#include "Command/StreamCmd.h"
#include "Command/Window.h"
#include "Core/Driver.h"
#include "Core/ImprintText.h"
#include "Core/KezVSLinux.h"
#include "Core/Log.h"
#include "Kez/KezPaths.h"

namespace {

// Log lines print this short name beside __LINE__ instead of a file path.
constexpr const char* kFile = "KezVSLinuxClass";
constexpr long kNotInitialized = 4;
constexpr long kMicrLength = 1024;

// The log's names of the tags, in the table's own order: a tag's first row
// names it; 27, 85 and 86 have two rows, 57, 67 and 102 none.
struct TagName {
    long tag;
    const char* name;
};
// The first use of t expands to the tag's number, while #t keeps the name as written, so number
// and text cannot drift apart.
#define ROW(t) {t, #t}
constexpr TagName g_id_name_tbl[] = {
    ROW(VS_XPOS), ROW(VS_YPOS), ROW(VS_WIDTH), ROW(VS_LENGTH), ROW(VS_DPI), ROW(VS_SPP), ROW(VS_BPS), ROW(VS_AUTOSIZE),
    ROW(VS_DESKEW), ROW(VS_SIDE), ROW(VS_SCANAHEAD), ROW(VS_DOCUMENTPLACE), ROW(VS_Pramix), ROW(VS_DITHER),
    ROW(VS_COMP), ROW(VS_SKIPBLANKPAGE), ROW(VS_BRIGHTNESS), ROW(VS_CONTRAST), ROW(VS_ROTATION),
    ROW(VS_AUTO_ROTATION), ROW(VS_DROPOUT), ROW(VS_COLOREMPHASIS), ROW(VS_WINDOW_COUNT_FRONT),
    ROW(VS_WINDOW_COUNT_BACK), ROW(VS_AUTO_COLORMODE), ROW(VS_ERASE_BLEEDTHROUGH), ROW(VS_ERASE_BLEEDTHROUGH_LEVEL),
    ROW(VS_AUTO_RESOLUTION), ROW(VS_AUTO_COLORMODE), ROW(VS_AUTO_COLORMODE_TYPE),
    ROW(VS_AUTO_COLORMODE_SATURATION_OF_COLOR), ROW(VS_AUTO_COLORMODE_PROPORTION_OF_COLOR),
    ROW(VS_AUTO_COLORMODE_BINARY_TYPE), ROW(VS_AUTO_COLORMODE_SATURATION_OF_GRAY),
    ROW(VS_AUTO_COLORMODE_PROPORTION_OF_GRAY), ROW(VS_EDGE_EMPHASIS), ROW(VS_DOUBLEFEEDDETECTION_LENGTH),
    ROW(VS_DOUBLEFEEDDETECTION_ULTRASONIC), ROW(VS_RAPID_RECOVERY), ROW(VS_BYPASS_MODE), ROW(VS_THINPAPER_MODE),
    ROW(VS_FOLIO), ROW(VS_LONGPAPER_MODE), ROW(VS_JPEGQUALITY), ROW(VS_ROLLER_COUNTER), ROW(VS_DISABLE_DFD_STARTY),
    ROW(VS_DISABLE_DFD_ENDY), ROW(VS_DESKEW_OPTION_CONTENTS), ROW(VS_NOTCH_ERASURE), ROW(VS_DOT_ERASURE),
    ROW(VS_BACKGROUND_COLOR_EQUALIZATION), ROW(VS_PAGELOADED), ROW(VS_SHADOW_ERASURE), ROW(VS_MOIRE_REDUCTION),
    ROW(VS_PAPERCOUNT), ROW(VS_SKIPPEDPAPERCOUNT), ROW(VS_DETECT_BLANKPAGE), ROW(VS_BLANKPAGE_DETECTED),
    ROW(VS_CARRIER_SHEET), ROW(VS_RETRY_PICKUP), ROW(VS_BACKSIDE_180ROTATION), ROW(VS_THICKING_LINE),
    ROW(VS_TOTAL_PAGECOUNTER), ROW(VS_REDUCTION_RATIO_ADJUSTMENT), ROW(VS_SERIAL_NUMBER), ROW(VS_THICKPAPER_MODE),
    ROW(VS_DISABLE_IMAGEPROCESS), ROW(VS_BLANKPAGE_PARAM), ROW(VS_MARGIN), ROW(VS_MARGIN_VALUE), ROW(VS_FIRMVERSION),
    ROW(VS_SUBFIRMVERSION), ROW(VS_SCANNER_STATUS), ROW(VS_OCR), ROW(VS_MICR), ROW(VS_MICRDATA), ROW(VS_IMPRINTER),
    ROW(VS_IMPRINTSTRING), ROW(VS_IMPFONT), ROW(VS_IMPYPOS), ROW(VS_IMPYPOSFROM), ROW(VS_MAXDOCUMENT),
    ROW(VS_CONVEY_DOCUMENT), ROW(VS_IMPINITIALCOUNTER), ROW(VS_IMPINCREMENT), ROW(VS_IMPRESETCOUNTER),
    ROW(VS_IMPYPOS), ROW(VS_IMPYPOSFROM), ROW(VS_PATCHCODE), ROW(VS_PATCHCODE_ORIENTATION), ROW(VS_PATCHCODETYPE),
    ROW(VS_SCANNER_NAME), ROW(VS_MAX_WIDTH_600DPI), ROW(VS_MAX_LENGTH_600DPI), ROW(VS_BLANKPAGE_DETECTED_BACK),
    ROW(VS_UPSIDEDOWN_FEEDING), ROW(VS_SCANNER_BUTTON), ROW(VS_ANGLE_OF_ROTATION), ROW(VS_SERIALIZATION_INDEX),
    ROW(VS_IS_SCAN_DONE), ROW(VS_MAX_AHEAD_PAGES),
};
#undef ROW
// Pins the row count, so adding or dropping a row fails to compile until this number is changed
// too.
static_assert(std::size(g_id_name_tbl) == 101);

// A text value: the string the pointer in the value names; 0 is "".
std::string textOf(long value) { return value != 0 ? std::string(reinterpret_cast<const char*>(value)) : std::string(); }
// The reverse of textOf(): the host gets a borrowed address inside a CVS member, valid only until
// that member changes or the object is released.
long pointerOf(const char* text) { return static_cast<long>(reinterpret_cast<std::intptr_t>(text)); }

// Host values are any 64-bit number: kept to a range in which the
// arithmetic below cannot overflow, wider than any field they reach.
constexpr long kValueBound = 1L << 40;
// Used before values are multiplied or subtracted: 2^40 times 255 still fits easily in 64 bits.
long bounded(long v) { return std::clamp(v, -kValueBound, kValueBound); }

// p × mud / dpi, truncated toward zero, for a window's 32-bit field.
long toUnits(long pixels, long mud, long dpi) {
    // The product is formed in 128 bits because pixels may be any 64-bit host value. With mud 1200
    // and 300 dpi, 2480 pixels give 2480 × 1200 / 300 = 9920. The caller must rule out a dpi of 0,
    // which to_scanner() does before its first call.
    const __int128 v = static_cast<__int128>(pixels) * mud / dpi;
    return static_cast<long>(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
}

// Turns a right-angle rotation by a further 180 degrees, wrapping at 360: 270 becomes 90. Other
// values pass through unchanged.
long backRotation(long rotation) {
    switch (rotation) {
    case 0: return 180;
    case 90: return 270;
    case 180: return 0;
    case 270: return 90;
    default: return rotation;
    }
}

// Mode 1 has no case of its own and shares 1000000 with unknown modes; mode 0 gives the smallest
// limit, 355600.
long maximumPaperLength(long mode) {
    switch (mode) {
    case 0: return 355600;
    case 2: return 3000000;
    case 3: return 3048000;
    case 4: return 5588000;
    default: return 1000000;
    }
}

// Keeps the low eight bits and does not saturate: 256 becomes 0 and 300 becomes 44.
char low8(long v) { return static_cast<char>(v & 0xFF); }

}  // namespace

// ---------------------------------------------------------------- conversions

const char* tag2str(long tag, char* buffer) {
    // A linear search in which the first match wins, so the repeated rows do no harm.
    for (const TagName& row : g_id_name_tbl)
        if (row.tag == tag) return row.name;
    // A tag without a name needs the caller's buffer for its number; without one the result is an
    // empty literal, never null.
    if (buffer == nullptr) return "";
    // The buffer must hold at least 24 bytes; the longest 64-bit number takes 20 characters and a
    // terminator. The result may point into that buffer, so it must be used before the buffer is
    // filled again.
    std::snprintf(buffer, 24, "%ld", tag);
    return buffer;
}

// Converts a ratio adjustment in tenths of a percent to the scanner's word, in which 32768 stands
// for 100 percent. Tag 0 gives 0x8000; tag 10 is 101 percent, 33095.68, and floors to 33095
// (0x8147).
unsigned short vsFromTagToScanner(long tag) {
    WriteLog("vsFromTagToScanner(%ld) start", tag);
    const float word = std::floor((static_cast<float>(tag) / 10.0f + 100.0f) * 32768.0f / 100.0f);
    // Far outside the word's range the value saturates before it is cut
    // to 16 bits, as a 32-bit result would be.
    const float clamped = std::isnan(word) ? 0.0f : std::clamp(word, -2147483648.0f, 2147483520.0f);
    const auto result = static_cast<unsigned short>(static_cast<std::int32_t>(clamped));
    WriteLog("vsFromTagToScanner() end 0x%x", static_cast<unsigned>(result));
    return result;
}

// The reverse conversion. It rounds up because vsFromTagToScanner() rounds down, so a tag survives
// the round trip: 33095 is about 100.998 percent, 9.98 tenths above 100, and becomes 10 again. The
// word 0 gives -1000.
long vsFromScannerToTag(unsigned short value) {
    WriteLog("vsFromScannerToTag(0x%x) start", static_cast<unsigned>(value));
    const auto tag = static_cast<long>(
        std::ceil((static_cast<float>(value) * 100.0f * (1.0f / 32768.0f) - 100.0f) * 10.0f));
    WriteLog("vsFromScannerToTag() return %ld", tag);
    return tag;
}

// Ids 1, 2 and 3 give 90, 180 and 270; an id outside that range counts as no rotation.
long id2angle(long id) { return id >= 1 && id <= 3 ? id * 90 : 0; }

// Accepts either a number from 2 to 4 or an angle, so 3 and 180 both give id 2. Anything else,
// including 0 and 1, gives 0.
long patch_orientation2id(long value) {
    switch (value) {
    case 2: case 90: return 1;
    case 3: case 180: return 2;
    case 4: case 270: return 3;
    default: return 0;
    }
}

// The range check comes before the cast, so a host value outside 1 to 3 becomes COLOR_NONE rather
// than an enum value without a name.
CScanMode::tagCOLOR_TYPE converLong2COLOR_TYPE(long value) {
    return value >= 1 && value <= 3 ? static_cast<CScanMode::tagCOLOR_TYPE>(value) : CScanMode::COLOR_NONE;
}

// ---------------------------------------------------------------- stored values

std::map<long, long>* CVSValues::window(long index) {
    // Positive indexes address the front and negative ones the back. 0 and 1 share the first front
    // window, 3 is the third front window and -3 the third back window. Indexes beyond that give
    // null.
    if (index == 0 || index == 1) return &m_front_windows[0];
    if (index == 2 || index == 3) return &m_front_windows[index - 1];
    if (index >= -3 && index <= -1) return &m_back_windows[-index - 1];
    return nullptr;
}

// A later value for the same tag replaces the earlier one; no range is checked here, so the
// translation to scanner pages has to bound what it uses.
long CVSValues::store(long tag, long value) {
    m_values[tag] = value;
    return 0;
}

// A value for an index without a window is dropped, yet the result is still 0, so the host gets no
// sign of it.
long CVSValues::store(long tag, long value, long index) {
    if (std::map<long, long>* w = window(index)) (*w)[tag] = value;
    return 0;
}

// Reading through operator[] adds a tag that was never set, with the value 0. A read therefore
// changes the map, and the tag shows up in later settings logs.
long CVSValues::value(long tag, long index) {
    std::map<long, long>* w = window(index);
    return w != nullptr ? (*w)[tag] : 0;
}

// ---------------------------------------------------------------- factories

extern "C" long CreateVS(IVS** out, tagPROBE_INFORMATION* record) {
    // The log must be open before the first line below; each object closes it again in its
    // destructor.
    WriteLog_init();
    WriteLog("[VS]CreateVS() start");
    if (record != nullptr) {
        WriteLog("pInfo->dwSize is %d", static_cast<int>(record->dwSize));
        if (record->szProductName != nullptr) WriteLog("pInfo->szProductName is %s", record->szProductName);
        else WriteLog("pInfo->szProductName is NULL");
        // Only the low 32 bits of the pointer are printed, enough to tell null from a usual
        // address but not to identify it.
        WriteLog("pInfo->pSti is 0x%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record->pSti)));
        WriteLog("pInfo->SimulationMode is %s", record->SimulationMode != 0 ? "on" : "off");
        WriteLog("pInfo->reserved is 0x%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record->reserved)));
    }
    // Checked before anything is allocated, so this path has no object to destroy.
    if (out == nullptr) {
        WriteErrorLog("ppVS is NULL %d %s", __LINE__, kFile);
        return kNotInitialized;
    }
    // Only the user's own marker (or root's) selects simulation.
    const std::string marker = Kez::KezPaths::tmpRoot() + "simulation.log";
    // Simulation is chosen before a CVS is created, so no driver is built and no scanner is probed
    // in that mode.
    if (Kez::KezPaths::isMarker(marker.c_str())) {
        auto* simulation = new (std::nothrow) CSimulationVS;
        if (simulation == nullptr) return kNotInitialized;
        *out = simulation;
        WriteLog("CreateVS() end(Simulation mode)");
        WriteLog("%s", "");
        return 0;
    }
    auto* vs = new (std::nothrow) CVS;
    if (vs == nullptr) return kNotInitialized;
    // The object reaches the host only after a successful init(); up to then this function owns it
    // and must delete it. The error is logged before the delete because the destructor closes the
    // log.
    if (const long r = vs->init(record); r != 0) {
        WriteErrorLog("p->init() error %ld", r);
        delete vs;
        return r;
    }
    *out = vs;
    WriteLog("[VS]CreateVS() end");
    WriteLog("%s", "");
    return 0;
}

// Takes the same steps as CreateVS() without the simulation branch. The record also goes to the
// log's start, so it is used before any check made here.
extern "C" long CreateFileVS(IFileVS** out, tagPROBE_INFORMATION* record) {
    WriteLog_init_morviout(record);
    WriteLog("[VS]CreateFileVS() start");
    if (record != nullptr) {
        WriteLog("pInfo->dwSize is %d", static_cast<int>(record->dwSize));
        if (record->szProductName != nullptr) WriteLog("pInfo->szProductName is %s", record->szProductName);
        else WriteLog("pInfo->szProductName is NULL");
    }
    if (out == nullptr) {
        WriteErrorLog("ppVS is NULL %d %s", __LINE__, kFile);
        return kNotInitialized;
    }
    auto* vs = new (std::nothrow) CFileVS;
    if (vs == nullptr) return kNotInitialized;
    // On failure *out is left untouched, so the host must go by the result and not by the pointer.
    if (const long r = vs->init(record); r != 0) {
        WriteErrorLog("p->init() error %ld", r);
        delete vs;
        return r;
    }
    *out = vs;
    WriteLog("[VS]CreateFileVS() end");
    WriteLog("%s", "");
    return 0;
}

// ---------------------------------------------------------------- CVS

CVS::CVS() = default;

// Terminate() is called here and not left to the member's destruction, since members are destroyed
// after this body, when the log has already been closed. After a failed init() there is no driver
// and only the log is closed.
CVS::~CVS() {
    WriteLog("CVS::uninit() start");
    if (m_driver != nullptr) m_driver->Terminate();
    else WriteLog("m_driver.get() is NULL LINE:%d FILE:%s", __LINE__, kFile);
    WriteLog("CVS::uninit() end");
    WrietLog_uninit();
}

// The object destroys itself, so it must have come from new and the host must not touch it
// afterwards.
long CVS::Release() {
    delete this;
    return 0;
}

// Probes the scanner and then stores defaults for an A4 page in 24-bit colour: at 300 dpi, 2480
// pixels are 8.27 inches and 3508 are 11.69. The defaults only reach the stored values; the
// scanner sees them when a scan starts.
long CVS::init(tagPROBE_INFORMATION* record) {
    WriteLog("VS::init() start");
    m_driver.reset(new (std::nothrow) CKezDriver);
    if (m_driver == nullptr) {
        WriteErrorLog("memory error %s %d", kFile, __LINE__);
        return kNotInitialized;
    }
    if (const long r = m_driver->Probe(record); r != 0) {
        WriteErrorLog("m_driver->CsdProbe() error %ld", r);
        m_driver.reset();
        // The driver's codes differ from the VS2 codes: 6 becomes 7 (VS2_DEVICE_NOT_FOUND), 7
        // becomes 8 (VS2_CANNOT_OPEN_USB), and other failures become 4 (VS2_INITERROR).
        return r == 6 ? 7 : r == 7 ? 8 : kNotInitialized;
    }
    set(VS_DPI, 300);
    set(VS_SPP, 3);
    set(VS_BPS, 8);
    set(VS_WIDTH, 2480);
    set(VS_LENGTH, 3508);
    WriteLog("CVS::init() end");
    return 0;
}

// Fetches the sense of the command that has just failed, hands the record back to the driver
// through set_error() and classifies it. Call it directly after the failure, before another
// command can replace the sense; m_driver must not be null.
long CVS::sense_code() {
    CSenseCmd sense;
    m_driver->CommandRead(sense);
    m_driver->set_error(sense);
    return sense2vserror(sense);
}

long CVS::start(SCAN_STATE_ID state) {
    bool flatbed = false;
    // A refused setting ends the start here, before any scan command is issued, and its code goes
    // straight to the host.
    if (const long r = to_scanner(flatbed, state); r != 0) return r;
    // A flatbed scans one side only. In the feeder a real scan is duplex for folio or two-sided
    // mode, while a prescan looks at VS_SIDE alone.
    CScanCmd command;
    if (flatbed) command.duplex(false);
    else if (state == SCAN) command.duplex(stored(VS_FOLIO) != 0 || stored(VS_SIDE) != 0);
    else command.duplex(stored(VS_SIDE) != 0);
    const long r = state == SCAN ? m_driver->Scan(command) : m_driver->Prescan(command);
    if (r != 0) {
        WriteErrorLog("m_driver->CommandWrite(scan command) error %ld %d %s", r, __LINE__, kFile);
        // The driver's own number is only logged; the host gets the VS2 code taken from the sense.
        return sense_code();
    }
    return 0;
}

long CVS::scan() {
    WriteLog("[VS]CVS::scan() start");
    // A real scan restarts the numbering that prescan() writes to the log.
    m_prescan_count = 1;
    if (m_driver == nullptr) return kNotInitialized;
    if (const long r = start(SCAN); r != 0) return r;
    WriteLog("[VS]CVS::scan() end");
    return 0;
}

long CVS::prescan() {
    WriteLog("[VS]//////////////////////////////////////////////////");
    WriteLog("[VS]////////PRESCAN START(%ld)/////////////////////////", m_prescan_count);
    WriteLog("[VS]//////////////////////////////////////////////////");
    // Counted up before the driver check, so an attempt without a driver uses up a number as well.
    ++m_prescan_count;
    WriteLog("[VS]CVS::prescan() start");
    if (m_driver == nullptr) return kNotInitialized;
    if (const long r = start(PRESCAN); r != 0) return r;
    WriteLog("[VS]CVS::prescan() end");
    return 0;
}

// Fetches the next page. The result 1 (VS2_NOPAGE) ends the batch: the driver succeeded but had no
// page, so no sense is read. On any nonzero result *out stays as it was.
long CVS::image(IVSImage** out) {
    WriteLog("[VS]CVS::image() start");
    if (m_driver == nullptr || out == nullptr) return kNotInitialized;
    IPage* page = nullptr;
    if (m_driver->get_image(&page) != 0) {
        const long code = sense_code();
        WriteLog("[VS]CVS::image() end(%ld:%s)", code, ErrorCodetoString(code));
        return code;
    }
    if (page == nullptr) {
        WriteLog("page is NULL. L:%d F:%s", __LINE__, kFile);
        WriteLog("[VS]CVS::image() end(VS_NOPAGE)");
        return 1;
    }
    // The image keeps a plain pointer to this object's driver and gives the page back through it
    // on Release(), so it must not outlive this CVS.
    auto* image = new (std::nothrow) CVSImage(page, m_driver.get());
    if (image == nullptr) return kNotInitialized;
    *out = image;
    WriteLog("[VS]CVS::image() end");
    return 0;
}

// Three answers are possible: 0 idle, 1 scanning and 4 without a driver, so nonzero alone does not
// mean that a scan is running.
long CVS::scanning() {
    if (m_driver == nullptr) {
        WriteErrorLog("ERROR:L:%d, F:%s", __LINE__, kFile);
        return kNotInitialized;
    }
    if (!m_driver->scanning()) return 0;
    WriteLog("vs is scanning");
    return 1;
}

long CVS::abort() {
    WriteLog("[VS]CVS::abort() start");
    if (m_driver == nullptr) {
        WriteErrorLog("ERROR:L:%d, F:%s", __LINE__, kFile);
        return kNotInitialized;
    }
    // Asked before abort(), so that the answer describes the batch being aborted and not the state
    // after it.
    const long status = get(VS_LASTPAGE_STATUS);
    m_driver->abort();
    if (status == 6) {
        WriteLog("eject");
        CObjectPositionCmd eject(4);
        m_driver->exec_none(eject);
    }
    WriteLog("[VS]CVS::abort() end");
    return 0;
}

// Asks the driver to stop the batch through stopbatch(); unlike abort() it neither looks at the
// last page's status nor ejects.
long CVS::stop() {
    WriteLog("[VS]CVS::stop() start");
    if (m_driver == nullptr) {
        WriteErrorLog("ERROR:L:%d, F:%s", __LINE__, kFile);
        return kNotInitialized;
    }
    m_driver->stopbatch();
    WriteLog("[VS]CVS::stop() end");
    return 0;
}

// Per-window values go straight to storage. Unlike set(), this has no special tags, so a live tag
// passed here triggers nothing on the scanner.
long CVS::setmulti(long tag, long value, long index) { return m_values.store(tag, value, index); }
long CVS::getmulti(long tag, long index) { return m_values.value(tag, index); }

// A READ-change-SEND of a scanner block: nothing is sent when the READ
// failed, so a failure never writes a zeroed block over the scanner's
// counters or settings (its sense stays with the driver).
long CVS::set_rollercounter(long value) {
    WriteLog("CVS::set_rollercounter(%ld) start", value);
    CStreamCmd counters(CStreamCmd::USER_DATA, CStreamCmd::COUNTERS);
    if (m_driver->CommandRead(counters) != 0) {
        WriteErrorLog("READ counters error, nothing sent %d %s", __LINE__, kFile);
        return 0;
    }
    // The scanner keeps no roller count of its own here: it is paper_counter minus part1_counter.
    // To show 200 at a total of 1200, part1 is set to 1000. A value above the total is held at
    // part1 0, so the roller count then reads as the total.
    counters.part1_counter(std::max(0L, counters.paper_counter() - bounded(value)));
    m_driver->CommandWrite(counters);
    WriteLog("CVS::set_rollercounter() end");
    return 0;
}

long CVS::set_total_counter(long value) {
    WriteLog("CVS::set_total_counter(%ld) start", value);
    CStreamCmd counters(CStreamCmd::USER_DATA, CStreamCmd::COUNTERS);
    if (m_driver->CommandRead(counters) != 0) {
        WriteErrorLog("READ counters error, nothing sent %d %s", __LINE__, kFile);
        return 0;
    }
    // part1_counter goes back as it was read, so the roller count moves with the total: with part1
    // at 1000, raising the total from 1200 to 1500 raises the roller count from 200 to 500.
    counters.paper_counter(value);
    m_driver->CommandWrite(counters);
    WriteLog("CVS::set_total_counter() end");
    return 0;
}

// Changes one field of the user settings block; the block is read first so that its other fields
// go back with the values the scanner holds.
long CVS::set_reduction_ratio(long value) {
    WriteLog("[VS]VS_REDUCTION_RATIO_ADJUSTMENT::set(%ld) start", value);
    CStreamCmd user(CStreamCmd::USER_DATA, CStreamCmd::USER_SETTINGS);
    if (m_driver->CommandRead(user) != 0) {
        WriteErrorLog("READ user data error, nothing sent %d %s", __LINE__, kFile);
        return 0;
    }
    user.vertical_scaling(vsFromTagToScanner(value));
    m_driver->CommandWrite(user);
    WriteLog("[VS]VS_REDUCTION_RATIO_ADJUSTMENT::set() end");
    return 0;
}

// Sorts tags into three groups: commands that act on the scanner at once, texts copied into the
// object, and plain numbers that wait for the next scan. No group reports a failure here; even a
// scanner tag without a driver returns 0.
long CVS::set(long tag, long value) {
    switch (tag) {
    case VS_ROLLER_COUNTER:
    case VS_TOTAL_PAGECOUNTER:
    case VS_REDUCTION_RATIO_ADJUSTMENT:
    case VS_CONVEY_DOCUMENT:
        if (m_driver == nullptr) return 0;
        if (tag == VS_ROLLER_COUNTER) return set_rollercounter(value);
        if (tag == VS_TOTAL_PAGECOUNTER) return set_total_counter(value);
        if (tag == VS_REDUCTION_RATIO_ADJUSTMENT) return set_reduction_ratio(value);
        {
            WriteLog("[VS]VS_CONVEY_DOCUMENT::set() start");
            CRunSubsidiaryCmd convey;
            m_driver->CommandWrite(convey);
            WriteLog("[VS]VS_CONVEY_DOCUMENT::set() end");
        }
        return 0;
    // The current text moves to the old one at each set, even when both are equal.
    // need_to_send_imprintstring() compares the two, so setting the same text twice in a row marks
    // it as unchanged.
    case VS_IMPRINTSTRING:
        m_imprint_string_old = m_imprint_string;
        m_imprint_string = textOf(value);
        return 0;
    // The text is copied, so the host may free its string after the call. A value of 0 stores an
    // empty text.
    case VS_IMPINITIALCOUNTER:
    case VS_IMPINCREMENT:
        m_strings[tag] = textOf(value);
        return 0;
    // The value is ignored; the tag only requests that the imprint settings be sent once more even
    // if the text has not changed.
    case VS_IMPRESETCOUNTER:
        WriteLog("reset imprint counter value");
        m_force_imprint = true;
        return 0;
    default:
        return m_values.store(tag, value);
    }
}

// Never null: a tag that was not set gets an empty entry. The pointer is valid until that tag's
// text is set again.
const char* CVS::text(long tag) { return m_strings[tag].c_str(); }

// The live queries: each builds its command anew and reads through the
// driver, so the answer is the scanner's of the moment. A READ that fails
// leaves the command's zeroed data: the answer is 0 or "".
long CVS::live(long tag, bool& answered) {
    // Set to true up front and cleared only by the default case, so a new case counts as answered
    // without further code. The caller must have checked m_driver.
    answered = true;
    CKezDriver& d = *m_driver;
    // Returns the command on the heap because the answer is read from its buffer after the lambda
    // has ended.
    auto userData = [&d](long qualifier) {
        auto command = std::make_unique<CStreamCmd>(CStreamCmd::USER_DATA, qualifier);
        d.CommandRead(*command);
        return command;
    };
    switch (tag) {
    case VS_ROLLER_COUNTER: {
        WriteLog("CVS::get_rollercounter() start");
        const auto c = userData(CStreamCmd::COUNTERS);
        WriteLog("CVS::get_rollercounter() end");
        return c->paper_counter() - c->part1_counter();
    }
    // This query sends a positioning command instead of reading a counter, so it can move paper. 0
    // means that it succeeded; otherwise the result is a VS2 code, such as 1 for no page.
    case VS_PAGELOADED: {
        WriteLog("CVS::get_pageloaded() start");
        CObjectPositionCmd feed(1);
        if (d.CommandNone(feed) == 0) {
            WriteLog("CVS::get_pageloaded() end");
            return 0;
        }
        const long code = sense_code();
        WriteLog("CVS::get_pageloaded() end %ld", code);
        return code;
    }
    case VS_PAPERCOUNT: {
        WriteLog("[VS]VS_PAPERCOUNT::get() start");
        const long n = userData(CStreamCmd::BATCH_STATUS)->paper_counter2();
        WriteLog("[VS]VS_PAPERCOUNT::get() end %ld", n);
        return n;
    }
    case VS_SKIPPEDPAPERCOUNT: {
        WriteLog("[VS]VS_SKIPPED_PAPER_COUNT::get() start");
        const long n = userData(CStreamCmd::BATCH_STATUS)->skipped_paper_counter();
        WriteLog("[VS]VS_SKIPPED_PAPER_COUNT::get() end %ld", n);
        return n;
    }
    case VS_BLANKPAGE_DETECTED: {
        WriteLog("[VS]VS_BLANKPAGE_DETECTED::get() start");
        const long n = userData(CStreamCmd::IMAGE_INFORMATION)->image_is_blankpage_front();
        WriteLog("[VS]VS_BLANKPAGE_DETECTED::get() end %ld", n);
        return n;
    }
    case VS_BLANKPAGE_DETECTED_BACK: {
        WriteLog("[VS]VS_BLANKPAGE_DETECTED_BACK::get() start");
        const long n = userData(CStreamCmd::IMAGE_INFORMATION)->image_is_blankpage_back();
        WriteLog("[VS]VS_BLANKPAGE_DETECTED_BACK::get() end %ld", n);
        return n;
    }
    case VS_LASTPAGE_SIDE: {
        WriteLog("[VS]VS_LASTPAGE_SIDE::get() start");
        const long n = userData(CStreamCmd::IMAGE_INFORMATION)->image_is();
        WriteLog("[VS]VS_LASTPAGE_SIDE::get() end %ld", n);
        return n;
    }
    // The scanner reports an id from 0 to 3, which id2angle() turns into degrees.
    case VS_ANGLE_OF_ROTATION: {
        WriteLog("[VS]VS_ANGLE_OF_ROTATION::get() start");
        const long n = id2angle(userData(CStreamCmd::IMAGE_INFORMATION)->angle_of_rotation_is());
        WriteLog("[VS]VS_ANGLE_OF_ROTATION::get() end %ld", n);
        return n;
    }
    case VS_TOTAL_PAGECOUNTER: {
        WriteLog("[VS]VS_TOTAL_PAGECOUNTER::get() start");
        const long n = userData(CStreamCmd::COUNTERS)->paper_counter();
        WriteLog("[VS]VS_TOTAL_PAGECOUNTER::get(%ld) end", n);
        return n;
    }
    case VS_REDUCTION_RATIO_ADJUSTMENT: {
        WriteLog("[VS]VS_REDUCTION_RATIO_ADJUSTMENT::get() start");
        const auto scaling = static_cast<unsigned short>(userData(CStreamCmd::USER_SETTINGS)->vertical_scaling());
        const long n = vsFromScannerToTag(scaling);
        WriteLog("[VS]VS_REDUCTION_RATIO_ADJUSTMENT::get() end %ld", n);
        return n;
    }
    // The serial number, firmware versions and scanner name share m_text, so each of these queries
    // overwrites the text behind a pointer returned by an earlier one.
    case VS_SERIAL_NUMBER: {
        WriteLog("[VS]VS_SERIAL_NUMBER::get() start");
        static_assert(sizeof m_text >= CStreamCmd::kSerialNumberSize);
        userData(CStreamCmd::COUNTERS)->serial_number(m_text);
        WriteLog("[VS]VS_SERIAL_NUMBER::get() end %s", m_text);
        return pointerOf(m_text);
    }
    case VS_LASTPAGE_STATUS: {
        WriteLog("[VS]VS_LASTPAGE_STATUS::get() start");
        const long n = userData(CStreamCmd::BATCH_STATUS)->status_is();
        WriteLog("[VS]VS_LASTPAGE_STATUS::get() end %ld", n);
        return n;
    }
    case VS_IS_SCAN_DONE: {
        WriteLog("[VS]VS_IS_SCAN_DONE::get() start");
        const long n = userData(CStreamCmd::BATCH_STATUS)->is_scan_done();
        WriteLog("[VS]VS_IS_SCAN_DONE::get() end %ld", n);
        return n;
    }
    case VS_FIRMVERSION:
    case VS_SUBFIRMVERSION: {
        const char* name = tag == VS_FIRMVERSION ? "VS_FIRMVERSION" : "VS_SUBFIRMVERSION";
        WriteLog("[VS]%s::get() start", name);
        std::memset(m_text, 0, sizeof m_text);
        // The command works on this local buffer, so the text has to be copied to m_text before
        // the block ends.
        char answer[24] = {};
        CServiceCmd service(CServiceCmd::kFirmwareIdentification, tag == VS_FIRMVERSION ? 0 : 1, answer, sizeof answer);
        d.CommandRead(service);
        static_assert(sizeof m_text >= CServiceCmd::kFirmVersionSize);
        service.firm_version(m_text);
        WriteLog("[VS]%s::get() end %s", name, m_text);
        return pointerOf(m_text);
    }
    case VS_SCANNER_STATUS: {
        WriteLog("[VS]VS_SCANNER_STATUS start");
        CObjectPositionCmd feed(1);
        const long code = d.CommandRead(feed) == 0 ? 0 : sense_code();
        WriteLog("[VS]VS_SCANNER_STATUS::get(%ld) end", code);
        return code;
    }
    case VS_MICRDATA: {
        WriteLog("[VS]VS_MICRDATA::get() start");
        // The reply buffer is allocated here and lent to the command; m_micr takes a copy before
        // both go out of scope.
        auto buffer = std::make_unique<unsigned char[]>(kMicrLength);
        // A ten-byte READ whose transfer length sits in bytes 6 to 8, high byte first: 00 04 00 is
        // 1024. The low byte is a constant 0, so kMicrLength must stay a multiple of 256 and below
        // 65536.
        const unsigned char cdb[10] = {0x28, 0, CStreamCmd::USER_DATA, 0, 0, CStreamCmd::MICR_TEXT,
                                       0, static_cast<unsigned char>(kMicrLength >> 8), 0, 0};
        CStreamCmd micr(cdb, sizeof cdb, buffer.get(), kMicrLength);
        d.CommandRead(micr);
        // The answer fills the buffer: at most its 1024 bytes, terminated.
        const auto* from = micr.data() != nullptr ? reinterpret_cast<const char*>(micr.data()) : "";
        // The reported length is held between 0 and the buffer's size, and strnlen then stops at
        // the first zero byte. A reply without a terminator is therefore cut at 1024 bytes instead
        // of being read past its end.
        const auto bound = static_cast<std::size_t>(std::clamp(micr.data_length(), 0L, kMicrLength));
        m_micr.assign(from, strnlen(from, bound));
        if (!m_micr.empty()) WriteLog("[VS]VS_MICRDATA::get() end %s", m_micr.c_str());
        return pointerOf(m_micr.c_str());
    }
    case VS_IMPRINTSTRING: return pointerOf(m_imprint_string.c_str());
    // Both counters are kept as text, so the answer is a pointer and not a number, even though the
    // tags sound numeric.
    case VS_IMPINITIALCOUNTER:
    case VS_IMPINCREMENT: return pointerOf(text(tag));
    case VS_PATCHCODETYPE: {
        WriteLog("CVS::get_patchcode_type() start");
        CStreamCmd patch(CStreamCmd::PATCH_CODE, 0);
        d.CommandRead(patch);
        WriteLog("CVS::get_patchcode_type() end %ld", patch.patchcode_type());
        return patch.patchcode_type();
    }
    // One INQUIRY serves both tags. The name is returned as text; the flatbed answer is 1 when
    // "PLQ" occurs anywhere in the product name.
    case VS_SCANNER_NAME:
    case VS_FLATBED_ONLY: {
        const bool name = tag == VS_SCANNER_NAME;
        WriteLog(name ? "[VS]VS_SCANNER_NAME::get() start" : "[VS]VS_FLATBED_ONLY::get() start");
        CInquiryCmd inquiry;
        d.CommandRead(inquiry);
        char product[CInquiryCmd::kScannerNameSize];
        inquiry.scanner_name(product);
        if (name) {
            static_assert(sizeof m_text >= CInquiryCmd::kScannerNameSize);
            std::memcpy(m_text, product, sizeof product);
            WriteLog("[VS]VS_SCANNER_NAME::get() end %s", m_text);
            return pointerOf(m_text);
        }
        const long flatbed = std::strstr(product, "PLQ") != nullptr ? 1 : 0;
        WriteLog("[VS]VS_FLATBED_ONLY::get() end %ld", flatbed);
        return flatbed;
    }
    case VS_MAX_WIDTH_600DPI:
    case VS_MAX_LENGTH_600DPI: {
        CInquiryCmd vendor;
        vendor.evpd(true);
        d.CommandRead(vendor);
        // A page without basic resolutions answers 0, never a division by 0.
        const long basic = tag == VS_MAX_WIDTH_600DPI ? vendor.basic_xdpi() : vendor.basic_ydpi();
        if (basic == 0) return 0;
        // Multiplies before dividing so the integer division loses less: a width of 10200 at a
        // basic 1200 dpi gives 10200 × 600 / 1200 = 5100.
        return (tag == VS_MAX_WIDTH_600DPI ? vendor.window_width() : vendor.window_length()) * 600 / basic;
    }
    case VS_SCANNER_BUTTON: {
        WriteLog("[VS]VS_SCANNER_BUTTON::get() start");
        CStreamCmd panel(CStreamCmd::OPERATION_PANEL, CStreamCmd::PANEL);
        d.CommandRead(panel);
        // Each key has its own bit, so keys pressed together add up: start and up give 1 + 4 = 5.
        const long buttons = (panel.start_key() ? 1 : 0) | (panel.stop_key() ? 2 : 0) | (panel.up_key() ? 4 : 0) |
                             (panel.down_key() ? 8 : 0);
        WriteLog("[VS]VS_SCANNER_BUTTON::get() end : button number is 0x%lx", buttons);
        return buttons;
    }
    default:
        answered = false;
        return 0;
    }
}

// The scanner's answer wins over a stored value. Without a driver even live tags fall back to what
// was stored, and so do tags that live() does not know.
long CVS::get(long tag) {
    if (m_driver != nullptr) {
        bool answered = false;
        const long value = live(tag, answered);
        if (answered) return value;
    }
    return m_values.value(tag);
}

// ---------------------------------------------------------------- translation

void CVS::show_settings() {
    // One buffer serves every line, which works because each name is printed before tag2str() can
    // fill the buffer again.
    char number[24];
    for (const auto& [tag, value] : m_values.values()) WriteLog("\t%s=%ld", tag2str(tag, number), value);
    WriteLog("VS_IMPRINTSTRING[CUR]=%s", m_imprint_string.c_str());
    WriteLog("VS_IMPRINTSTRING[OLD]=%s", m_imprint_string_old.c_str());
    for (const auto& [tag, value] : m_strings) WriteLog("\t%s=%s", tag2str(tag, number), value.c_str());
    for (int i = 0; i < 3; ++i) {
        // Windows without values are skipped, so an index missing from the log had nothing set or
        // read for it.
        if (m_values.front(i).empty()) continue;
        WriteLog("front window index %d", i);
        for (const auto& [tag, value] : m_values.front(i)) WriteLog("\t%s=%ld", tag2str(tag, number), value);
    }
    for (int i = 0; i < 3; ++i) {
        if (m_values.back(i).empty()) continue;
        WriteLog("back window index %d", i);
        for (const auto& [tag, value] : m_values.back(i)) WriteLog("\t%s=%ld", tag2str(tag, number), value);
    }
}

// Answers whether the imprint settings must go out, and uses up a pending force request while
// doing so. Call it once for each start, since a second call could give a different answer.
// Sending does not update the old text, so a changed text is sent at every start until it is set
// again.
bool CVS::need_to_send_imprintstring() {
    if (m_force_imprint) {
        m_force_imprint = false;
        WriteLog("force");
        return true;
    }
    return m_imprint_string != m_imprint_string_old;
}

// Translates the stored settings into the scanner's pages and windows. flatbed is an output that
// start() needs for its duplex choice. The results are 0, 7 when the scanner reports no basic
// resolution, and 9 for a negative x offset or a dpi that is not positive.
long CVS::to_scanner(bool& flatbed, SCAN_STATE_ID state) {
    show_settings();
    const long dither = stored(VS_DITHER), pramix = stored(VS_Pramix), comp = stored(VS_COMP);
    const long autosize = stored(VS_AUTOSIZE), moire = stored(VS_MOIRE_REDUCTION);
    const long disable = stored(VS_DISABLE_IMAGEPROCESS);
    CSettings* settings = m_driver->settings();
    // mud is the number of units per inch in which offsets and sizes are sent; 1200 is used when
    // the driver has no settings.
    const long mud = settings != nullptr ? settings->mud() : 1200;
    long margin = 0;
    // A margin outside -10 to 10 mm is ignored, not limited: 11 has the same effect as 0.
    if (const long value = stored(VS_MARGIN_VALUE); stored(VS_MARGIN) != 0 && value >= -10 && value <= 10) {
        WriteLog("add margin %ld mm", value);
        // Converts millimetres to units through 25.4 mm per inch, written as 10/254 to stay in
        // integers: 5 mm at 1200 is 60000 / 254 = 236.
        margin = value * mud * 10 / 254;
        WriteLog("marign %ld pixel of %ld dpi", margin, mud);
    }
    if (settings != nullptr) {
        settings->spp_from_application(stored(VS_SPP));
        settings->bps_from_application(stored(VS_BPS));
    }
    // Runs before the windows are handled and settles flatbed, which the caller reads once this
    // method returns.
    scan_options(flatbed, state);

    CInquiryCmd vendor;
    vendor.evpd(true);
    m_driver->CommandRead(vendor);
    // Both resolutions are divisors below, so a page without them, for instance after a failed
    // READ, has to stop here.
    if (vendor.basic_xdpi() == 0 || vendor.basic_ydpi() == 0) {
        WriteErrorLog("ERROR:%d %s", __LINE__, kFile);
        return 7;
    }
    const long dpi = stored(VS_DPI);
    // dpi divides in toUnits(), so 0 must not get past this point. The option pages have already
    // been written by now; only the windows are held back.
    if (stored(VS_XPOS) < 0 || dpi <= 0) {
        WriteErrorLog("ERROR:%d %s", __LINE__, kFile);
        return 9;
    }
    CMode mode;
    m_driver->CommandRead(mode);
    // Both windows are read first, so fields not set below keep the scanner's values. The
    // identifier, 0 for the front and 1 for the back, must be set before the READ because it
    // selects the window.
    CWindow windows[2];
    for (int side = 0; side < 2; ++side) {
        windows[side].window_identifier(static_cast<char>(side));
        m_driver->CommandRead(windows[side]);
    }
    const long units = mode.mud();
    // Brings the scanner's largest area from its basic resolution to the mode page's units; it
    // serves as the automatic size and as the limit for a widened window.
    const long maxWidth = vendor.window_width() * units / vendor.basic_xdpi();
    const long maxLength = vendor.window_length() * units / vendor.basic_ydpi();
    const long x = toUnits(stored(VS_XPOS), mud, dpi), y = toUnits(stored(VS_YPOS), mud, dpi);
    const long width = toUnits(stored(VS_WIDTH), mud, dpi), length = toUnits(stored(VS_LENGTH), mud, dpi);
    for (CWindow& w : windows) {
        // With automatic size the window covers the whole area, and the host's offsets, sizes and
        // margin are left out.
        if (autosize != 0) {
            w.xoffset(0);
            w.yoffset(0);
            w.width(maxWidth);
            w.length(maxLength);
        } else if (margin == 0) {
            w.xoffset(x);
            w.yoffset(y);
            w.width(width);
            w.length(length);
        } else {
            // A margin moves the origin by one margin and changes the size by two, so the page
            // stays centred. With a margin of 236, an x of 100 stops at 0 and a width of 9920
            // becomes 10392, or maxWidth if that is smaller. A negative margin trims instead.
            w.xoffset(std::max(0L, x - margin));
            w.yoffset(y - margin);
            w.width(std::min(maxWidth, width + 2 * margin));
            w.length(margin < 0 ? std::min(maxLength, length + 2 * margin) : length + 2 * margin);
        }
        w.dpi(static_cast<short>(dpi));
        w.spp(low8(stored(VS_SPP)));
        w.bps(low8(stored(VS_BPS)));
        w.rotation(stored(VS_ROTATION));
        // The object interface is a host of its own: it asks JPEG of 8-bit
        // windows only.
        w.compression_type(comp != 0 && w.bps() == 8 ? 0x80 : 0);
        w.compression_argument(stored(VS_JPEGQUALITY));
        // The window came from the scanner and may carry flags from an earlier scan, so the
        // halftone flags are cleared before one is chosen.
        w.error_diffusion(false);
        w.pramix(false);
        w.through_grc(false);
        // Halftoning applies to one-bit single-channel windows only. Pramix wins over dither when
        // both are set, and the two are never sent together.
        if (w.spp() == 1 && w.bps() == 1) {
            if (pramix != 0) {
                w.pramix(true);
                w.through_grc(true);
            } else if (dither != 0) {
                w.error_diffusion(true);
            }
        }
        w.high_speed(moire == 1);
        // Bit 0 of VS_DISABLE_IMAGEPROCESS forces this flag whatever the colour mode, so it has to
        // come after the clearing above.
        if ((disable & 1) != 0) w.through_grc(true);
    }
    // Must follow the loop, which gave both windows the same rotation. The back is derived from
    // the front: a front at 90 gives a back at 270.
    if (stored(VS_BACKSIDE_180ROTATION) != 0) {
        WriteLog("backside 180");
        windows[1].rotation(backRotation(windows[0].rotation()));
        WriteLog("back window.rotation(%ld)", windows[1].rotation());
    }
    for (int side = 0; side < 2; ++side) {
        // 1 and -1 select the first front and first back window, so the two sides can differ in
        // brightness and contrast.
        const long index = side == 0 ? 1 : -1;
        const long b = getmulti(VS_BRIGHTNESS, index);
        const long c = bounded(getmulti(VS_CONTRAST, index));
        windows[side].brightness(b);
        // Threshold comes from the brightness value, cut to its low eight bits; there is no
        // separate tag for it here.
        windows[side].threshold(low8(b));
        // Maps contrast 1 to 7 onto 1 to 255: 4 gives 765 / 6 = 127 and 7 gives 1530 / 6 = 255.
        // Contrast 1 works out as 0 and is raised to 1, and so is an unset contrast of 0, which
        // comes out negative.
        windows[side].contrast(std::max(1L, (c * 255 - 255) / 6));
        // Each window is sent once, after its last field is set, the front before the back.
        m_driver->CommandWrite(windows[side]);
    }
    return 0;
}

// Decides between flatbed and feeder, then writes the option pages of the command set the scanner
// speaks. A product name starting with "PLQ" settles the choice without looking at the vendor
// page.
long CVS::scan_options(bool& flatbed, SCAN_STATE_ID state) {
    CInquiryCmd standard;
    m_driver->CommandRead(standard);
    char product[CInquiryCmd::kScannerNameSize];
    standard.scanner_name(product);
    if (std::strncmp(product, "PLQ", 3) == 0) {
        WriteLog("VS is for flatbed scanner.");
        flatbed = true;
    } else {
        CInquiryCmd vendor;
        vendor.evpd(true);
        m_driver->CommandRead(vendor);
        // Without a flatbed the host's choice of document place has no effect.
        if (!vendor.has_flatbed()) {
            flatbed = false;
        } else {
            switch (stored(VS_DOCUMENTPLACE)) {
            case 2:
                WriteLog("documentplace is feeder");
                flatbed = false;
                break;
            case 1:
                WriteLog("documentplace is flatbed");
                flatbed = true;
                break;
            case 0: {
                WriteLog("documentplace is automatic");
                // Automatic choice by trial: the feeder is asked for a sheet, and if the command
                // fails for whatever reason the flatbed is used. The failure is not passed on as
                // an error.
                CObjectPositionCmd feed(1);
                if (m_driver->CommandNone(feed) != 0) {
                    WriteLog("flatbed scan");
                    flatbed = true;
                } else {
                    WriteLog("feeder scan");
                    flatbed = false;
                }
                break;
            }
            // An unknown place leaves flatbed as the caller set it, which start() initialises to
            // false.
            default: break;
            }
        }
    }
    // The two command sets use different page types, so exactly one of the two methods runs for
    // each start.
    if (m_driver->cmdversion() == 0) scan_options0(flatbed, state);
    else scan_options1(flatbed, state);
    return 0;
}

// Writes the mode pages for command version 0. Each page is changed only in the fields named here
// and sent as a whole.
void CVS::scan_options0(bool flatbed, SCAN_STATE_ID) {
    CKezDriver& d = *m_driver;
    CScanMode p30(CScanMode::OPTION_MODE), p36(CScanMode::FILTER_MODE), p11(CScanMode::FILTER_MODE2);
    CScanMode p32(CScanMode::SCAN_MODE), p12(CScanMode::SCAN_MODE2), p3A(CScanMode::MICR_MODE);
    CScanMode p10(CScanMode::OCR_MODE);
    // Reading first keeps the scanner's values in the fields that are not set below. p12 is not in
    // this list, so it goes out as constructed plus its two fields.
    for (CScanMode* page : {&p30, &p36, &p11, &p32, &p3A, &p10}) d.CommandRead(*page);

    const long autosize = stored(VS_AUTOSIZE), deskew = stored(VS_DESKEW);
    p32.autosize(autosize != 0);
    p32.duplex(stored(VS_SIDE) != 0);
    p32.batch(stored(VS_SCANAHEAD) != 0);
    p32.feeding_direction(stored(VS_UPSIDEDOWN_FEEDING) > 0);
    p32.platen(flatbed);
    // Deskew alone also turns this option on, although autosize itself then stays off.
    p32.autosize_option(autosize != 0 || deskew != 0 ? 1 : 0);
    // A negative count is sent as 0.
    p32.maxdocument(std::max(0L, stored(VS_MAXDOCUMENT)));
    p32.skip_blank_page(stored(VS_SKIPBLANKPAGE) > 0);
    p32.blank_page_param(stored(VS_BLANKPAGE_PARAM));
    d.CommandWrite(p32);

    p12.max_ahead_pages(stored(VS_MAX_AHEAD_PAGES));
    // The sense is inverted here: the page holds a disable flag, so rapid recovery being off sets
    // it. scan_options1() sets an enable flag from the same tag.
    p12.disable_error_recovery_ex(stored(VS_RAPID_RECOVERY) == 0);
    d.CommandWrite(p12);

    p30.deskew(deskew != 0);
    p30.deskew_option(low8(stored(VS_DESKEW_OPTION_CONTENTS)));
    p30.micr(stored(VS_MICR) != 0);
    p30.imprinter(stored(VS_IMPRINTER) != 0);
    p30.dfd_length(stored(VS_DOUBLEFEEDDETECTION_LENGTH) > 0);
    p30.dfd_uss(stored(VS_DOUBLEFEEDDETECTION_ULTRASONIC) > 0);
    d.CommandWrite(p30);

    // The colour values are stored per window, so front and back are taken from indexes 1 and -1
    // and go into one shared page.
    p36.drop_out(CScanMode::SIDE_FRONT, converLong2COLOR_TYPE(getmulti(VS_DROPOUT, 1)));
    p36.emphasis(CScanMode::SIDE_FRONT, converLong2COLOR_TYPE(getmulti(VS_COLOREMPHASIS, 1)));
    p36.drop_out(CScanMode::SIDE_BACK, converLong2COLOR_TYPE(getmulti(VS_DROPOUT, -1)));
    p36.emphasis(CScanMode::SIDE_BACK, converLong2COLOR_TYPE(getmulti(VS_COLOREMPHASIS, -1)));
    // Edge emphasis is on unless bit 1 of VS_DISABLE_IMAGEPROCESS is set; its strength is sent in
    // both cases.
    p36.edgeemphasis(true);
    if ((stored(VS_DISABLE_IMAGEPROCESS) & 2) != 0) p36.edgeemphasis(false);
    p36.intensity_of_edgeemphasis(stored(VS_EDGE_EMPHASIS));
    p36.notch_erasure(stored(VS_NOTCH_ERASURE) != 0);
    p36.dot_erasure(stored(VS_DOT_ERASURE) != 0);
    d.CommandWrite(p36);

    p11.autocolor(low8(stored(VS_AUTO_COLORMODE)));
    p11.autocolor_type(low8(stored(VS_AUTO_COLORMODE_TYPE)));
    p11.autocolor_binary_type(low8(stored(VS_AUTO_COLORMODE_BINARY_TYPE)));
    p11.sensitivity_of_colorbinary(low8(stored(VS_AUTO_COLORMODE_SATURATION_OF_COLOR)));
    p11.intensity_of_colorbinary(low8(stored(VS_AUTO_COLORMODE_PROPORTION_OF_COLOR)));
    p11.sensitivity_of_colorgray(low8(stored(VS_AUTO_COLORMODE_SATURATION_OF_GRAY)));
    p11.intensity_of_colorgray(low8(stored(VS_AUTO_COLORMODE_PROPORTION_OF_GRAY)));
    const bool patch = stored(VS_PATCHCODE) != 0;
    p11.patch(patch);
    // The orientation is changed only when patch detection is on; otherwise the value read from
    // the scanner goes back.
    if (patch) p11.patch_orientation(patch_orientation2id(stored(VS_PATCHCODE_ORIENTATION)));
    p11.auto_rotation(stored(VS_AUTO_ROTATION) != 0);
    p11.erase_bleedthrough(low8(stored(VS_ERASE_BLEEDTHROUGH)));
    p11.erase_bleedthrough_level(low8(stored(VS_ERASE_BLEEDTHROUGH_LEVEL)));
    p11.background_color_equalization(stored(VS_BACKGROUND_COLOR_EQUALIZATION) != 0);
    p11.ftf(stored(VS_THICKING_LINE));
    d.CommandWrite(p11);

    // Imprint settings are sent only when the imprinter is on; p30 above has already told the
    // scanner whether it is.
    if (stored(VS_IMPRINTER) != 0) imprinter0();

    p10.ocr(stored(VS_OCR) != 0);
    d.CommandWrite(p10);
}

void CVS::imprinter0() {
    // An unchanged text skips the whole page, so a change of font or position alone does not reach
    // the scanner until the text changes or a reset is requested.
    if (!need_to_send_imprintstring()) {
        WriteLog("skip to send imprint param");
        WriteLog("cur:%s old:%s", m_imprint_string.c_str(), m_imprint_string_old.c_str());
        return;
    }
    // Read first so that fields not set below keep the scanner's content.
    CImprintParam imp;
    m_driver->CommandRead(imp);
    WriteLog("imp string(driver) is %s", m_imprint_string.c_str());
    WriteLog("initial counter value is %s", text(VS_IMPINITIALCOUNTER));
    WriteLog("increment value is %s", text(VS_IMPINCREMENT));
    char converted[CImprintParam::kTextBufferLength] = {};
    // The host's text is converted for the scanner using the initial counter, which this variant
    // passes on as text. The zeroed buffer and its size bound the result.
    KezImprint::convert_impstring_for_scanner(converted, sizeof converted, m_imprint_string.c_str(),
                                              text(VS_IMPINITIALCOUNTER));
    imp.string(converted);
    WriteLog("imp.string(scanner) is %s", imp.string());
    imp.fontsize(stored(VS_IMPFONT) != 0 ? 1 : 0);
    imp.startpoint(stored(VS_IMPYPOSFROM) != 0 ? 1 : 0);
    imp.layer_enable(true);
    imp.xdpi(96);
    imp.ydpi(96);
    imp.xoffset(0);
    imp.yoffset(stored(VS_IMPYPOS));
    imp.countup_timing1(3);
    // The increment goes out as the host's text, while imprinter1() sends it as a number.
    imp.countup_amount1(text(VS_IMPINCREMENT));
    imp.reset_timing1(4);
    m_driver->CommandWrite(imp);
}

// Writes the parameter pages for the newer command set. Pages ending in f and b are the front and
// back copies of one page type; the others hold settings common to both sides.
void CVS::scan_options1(bool flatbed, SCAN_STATE_ID state) {
    CKezDriver& d = *m_driver;
    CScanParam p02(CScanParam::SCAN_BOTH, 0), p03(CScanParam::SCAN_BOTH_RESCAN, 0);
    CScanParam p04f(CScanParam::SCAN_SEPARATE, 0), p04b(CScanParam::SCAN_SEPARATE, 1);
    CScanParam p06f(CScanParam::SCAN_SEPARATE_RESCAN, 0), p06b(CScanParam::SCAN_SEPARATE_RESCAN, 1);
    CScanParam p00(CScanParam::OPTION, 0), pFE(CScanParam::ORIGINAL_SCAN_BOTH, 0);
    CScanParam pFFf(CScanParam::ORIGINAL_SCAN_SEPARATE, 0), pFFb(CScanParam::ORIGINAL_SCAN_SEPARATE, 1);
    CStreamCmd user(CStreamCmd::USER_DATA, CStreamCmd::USER_SETTINGS);
    // pFE is the one page not read beforehand; it is sent as constructed plus the two fields set
    // below.
    for (CScanParam* page : {&p02, &p03, &p04f, &p06f, &pFFf, &p04b, &p06b, &pFFb, &p00}) d.CommandRead(*page);
    d.CommandRead(user);

    CScanParam p01(CScanParam::DFD_AREA, 0);
    d.CommandRead(p01);
    // An area in which double feeds are ignored counts only if it starts before it ends. 100 to
    // 500 is sent as it is; 500 to 100, or two equal values, is sent as 0 and 0, which also clears
    // an area from an earlier scan.
    const long starty = stored(VS_DISABLE_DFD_STARTY), endy = stored(VS_DISABLE_DFD_ENDY);
    p01.disable_dfd_starty(starty < endy ? starty : 0);
    p01.disable_dfd_endy(starty < endy ? endy : 0);
    d.CommandWrite(p01);

    const long scanahead = stored(VS_SCANAHEAD);
    if (flatbed) {
        p02.batch(false);
        p02.platen(true);
    } else {
        // A prescan never runs as a batch, whatever VS_SCANAHEAD says.
        if (state == PRESCAN) {
            p02.batch(false);
        } else {
            p02.batch(scanahead != 0);
            // Without scan-ahead the limit is one document; with it 0 is sent in place of a count.
            p02.maximum_number_of_documents_in_batch_mode(scanahead == 0 ? 1 : 0);
        }
        p02.platen(false);
    }
    p02.nsf(stored(VS_BYPASS_MODE) != 0);
    // Thin and thick paper exclude each other. When the host asks for both, thin wins, and the
    // other flag is cleared so that no earlier setting remains.
    if (stored(VS_THINPAPER_MODE) != 0) {
        p02.thinpaper(true);
        p02.thickpaper(false);
    } else {
        p02.thinpaper(false);
        p02.thickpaper(stored(VS_THICKPAPER_MODE) != 0);
    }
    p02.folio(stored(VS_FOLIO) != 0);
    const long longpaper = stored(VS_LONGPAPER_MODE);
    // With long paper mode off, this page keeps the length read from the scanner; the user
    // settings block further down gets its length in every mode.
    if (longpaper != 0) p02.maximum_paper_length(maximumPaperLength(longpaper));
    d.CommandWrite(p02);

    // Automatic size is sent as 2 here, not as the plain on/off flag of scan_options0().
    p03.autosize(stored(VS_AUTOSIZE) != 0 ? 2 : 0);
    p03.deskew(stored(VS_DESKEW) != 0);
    p03.deskew_option(low8(stored(VS_DESKEW_OPTION_CONTENTS)));
    p03.auto_rotation(stored(VS_AUTO_ROTATION) != 0);
    p03.auto_resolution(low8(stored(VS_AUTO_RESOLUTION)));
    p03.carrier_sheet(stored(VS_CARRIER_SHEET));
    d.CommandWrite(p03);

    const bool patch = stored(VS_PATCHCODE) != 0;
    p00.skip_blank_page(stored(VS_SKIPBLANKPAGE) != 0);
    p00.detect_blank_page(stored(VS_DETECT_BLANKPAGE) != 0);
    p00.blank_page_param(stored(VS_BLANKPAGE_PARAM));
    p00.patch(patch);
    // With patch detection off the orientation is reset to 0, whereas scan_options0() leaves it as
    // read.
    p00.patch_orientation(patch ? patch_orientation2id(stored(VS_PATCHCODE_ORIENTATION)) : 0);
    p00.imprinter(stored(VS_IMPRINTER) != 0);
    p00.double_feed_detection_length(stored(VS_DOUBLEFEEDDETECTION_LENGTH) != 0);
    p00.double_feed_detection_ultrasonic(stored(VS_DOUBLEFEEDDETECTION_ULTRASONIC) != 0);
    p00.error_recovery_ex(stored(VS_RAPID_RECOVERY) != 0);
    p00.dfd_retry(stored(VS_RETRY_PICKUP));
    d.CommandWrite(p00);

    // Called even when the imprinter is off, because imprinter1() also has to switch it off on the
    // scanner.
    imprinter1();

    // Mode 0 sends 355600, so turning long paper mode off takes back a longer limit from an
    // earlier scan.
    user.maximum_paper_length(maximumPaperLength(longpaper));
    d.CommandWrite(user);

    pFE.max_ahead_pages(stored(VS_MAX_AHEAD_PAGES));
    pFE.micr(stored(VS_MICR) != 0);
    d.CommandWrite(pFE);

    const long disable = stored(VS_DISABLE_IMAGEPROCESS);
    // Sends the same image processing page for each side. Only drop-out and emphasis come from the
    // side's own window values; the rest are shared settings.
    for (auto [page, index] : {std::pair{&p06f, 1L}, std::pair{&p06b, -1L}}) {
        page->drop_out(low8(getmulti(VS_DROPOUT, index)));
        page->emphasis(low8(getmulti(VS_COLOREMPHASIS, index)));
        page->erase_bleedthrough(low8(stored(VS_ERASE_BLEEDTHROUGH)));
        page->erase_bleedthrough_level(low8(stored(VS_ERASE_BLEEDTHROUGH_LEVEL)));
        // Switched on first and then off again if bit 1 of the disable mask is set, the same rule
        // as in scan_options0().
        page->edgeemphasis(true);
        if ((disable & 2) != 0) page->edgeemphasis(false);
        page->intensity_of_edgeemphasis(stored(VS_EDGE_EMPHASIS));
        // One tag drives both kinds of dot erasure; the host cannot choose them separately through
        // this interface.
        page->white_dot_erasure(stored(VS_DOT_ERASURE) != 0);
        page->black_dot_erasure(stored(VS_DOT_ERASURE) != 0);
        page->notch_erasure(stored(VS_NOTCH_ERASURE) != 0);
        page->background_color_equalization(stored(VS_BACKGROUND_COLOR_EQUALIZATION) != 0);
        page->moire_reduction(stored(VS_MOIRE_REDUCTION) > 0);
        page->shadow_erasure(stored(VS_SHADOW_ERASURE) != 0);
        page->gamma_mode(0);
        page->color_gamma_mode(0);
        d.CommandWrite(*page);
    }

    // Handles the colour detection page and the line thickening page of one side in each round,
    // both with settings common to the two sides.
    for (auto [colour, ftf] : {std::pair{&p04f, &pFFf}, std::pair{&p04b, &pFFb}}) {
        colour->autocolor(low8(stored(VS_AUTO_COLORMODE)));
        colour->autocolor_type(low8(stored(VS_AUTO_COLORMODE_TYPE)));
        colour->autocolor_binary_type(low8(stored(VS_AUTO_COLORMODE_BINARY_TYPE)));
        colour->sensitivity_of_colorbinary(low8(stored(VS_AUTO_COLORMODE_SATURATION_OF_COLOR)));
        colour->intensity_of_colorbinary(low8(stored(VS_AUTO_COLORMODE_PROPORTION_OF_COLOR)));
        colour->sensitivity_of_colorgray(low8(stored(VS_AUTO_COLORMODE_SATURATION_OF_GRAY)));
        colour->intensity_of_colorgray(low8(stored(VS_AUTO_COLORMODE_PROPORTION_OF_GRAY)));
        d.CommandWrite(*colour);
        ftf->ftf(stored(VS_THICKING_LINE));
        d.CommandWrite(*ftf);
    }
}

// Imprinting takes two pages, one for the head and one for the text, and both carry the enable
// flag. They are read first and written together, so the flags agree.
void CVS::imprinter1() {
    CKezDriver& d = *m_driver;
    CScanParam head(CScanParam::IMPRINTER_HEAD, 0), page(CScanParam::IMPRINTER_TEXT, 0);
    d.CommandRead(head);
    d.CommandRead(page);
    // Switching off comes before the check for a changed text, so it is always sent and does not
    // use up a pending reset request.
    if (stored(VS_IMPRINTER) == 0) {
        WriteLog("imprint off");
        head.imp_enable(false);
        page.imp_enable(false);
        d.CommandWrite(head);
        d.CommandWrite(page);
        return;
    }
    // Returning here leaves both pages unsent, so the scanner keeps the imprint settings it
    // already has.
    if (!need_to_send_imprintstring()) {
        WriteLog("skip to send imprint param");
        WriteLog("cur:%s old:%s", m_imprint_string.c_str(), m_imprint_string_old.c_str());
        return;
    }
    head.imp_enable(true);
    page.imp_enable(true);
    WriteLog("imp string(driver) is %s", m_imprint_string.c_str());
    WriteLog("initial counter value is %s", text(VS_IMPINITIALCOUNTER));
    WriteLog("increment value is %s", text(VS_IMPINCREMENT));
    // The counters are stored as text; an empty or non-numeric text gives 0, and digits are read
    // up to the first other character.
    const long start = std::strtol(text(VS_IMPINITIALCOUNTER), nullptr, 10);
    const long step = std::strtol(text(VS_IMPINCREMENT), nullptr, 10);
    char converted[CImprintParam::kBufferLength] = {};
    KezImprint::convert_impstring_for_scanner(converted, sizeof converted, m_imprint_string.c_str(), start, step);
    page.strings(converted);
    // The buffer is cleared and filled again from the page, so the log line shows the text the
    // page holds and not merely the one put in.
    std::memset(converted, 0, sizeof converted);
    page.strings(converted, sizeof converted);
    WriteLog("imp.string(scanner) is %s", converted);
    page.xdpi(96);
    page.ydpi(96);
    page.format(2);
    page.countup_timing1(3);
    page.countup_amount1(step);
    page.reset_timing1(4);
    page.reset_timing2(4);
    // Sent only after both pages are complete, the head before the text.
    d.CommandWrite(head);
    d.CommandWrite(page);
}

// ---------------------------------------------------------------- CFileVS

long CFileVS::init(tagPROBE_INFORMATION* record) {
    // Restores the driver from the record through Deserialize() instead of probing a scanner. Any
    // failure becomes 4; the driver's own number is found only in the log.
    WriteLog("CFileVS::init() start");
    m_driver.reset(new (std::nothrow) CKezDriver);
    if (m_driver == nullptr) {
        WriteSystemErrorLog("memory error %s %d", kFile, __LINE__);
        return kNotInitialized;
    }
    if (const long r = m_driver->Deserialize(record); r != 0) {
        WriteSystemErrorLog("m_driver->Deserialize() error %ld", r);
        m_driver.reset();
        return kNotInitialized;
    }
    WriteLog("CFileVS::init() end");
    return 0;
}

// Ends the driver's session while the log is still open, in the same order as ~CVS().
CFileVS::~CFileVS() {
    WriteLog("CFileVS::uninit() start");
    if (m_driver != nullptr) m_driver->Terminate();
    else WriteLog("m_driver.get() is NULL LINE:%d FILE:%s", __LINE__, kFile);
    WriteLog("CFileVS::uninit() end");
    WrietLog_uninit();
}

// The object must come from new, as CreateFileVS() makes it, and is gone after this call.
long CFileVS::Release() {
    delete this;
    return 0;
}

// Delivers pages from a stored session. There is no scan() step to begin with: the first call
// starts the image processing, and later calls only fetch the next page.
long CFileVS::image(IVSImage** out) {
    WriteLog("[VS]///////////////////////////////////////////");
    WriteLog("[VS]////////SCAN(image process only) START/////////////////////////");
    WriteLog("[VS]///////////////////////////////////////////");
    WriteLog("[VS]CFileVS::image() start");
    if (m_driver == nullptr || out == nullptr) return kNotInitialized;
    // Reads the sense and gives it back to the driver, as CVS::sense_code() does; the null check
    // above has to come first.
    auto senseCode = [this] {
        CSenseCmd sense;
        m_driver->CommandRead(sense);
        m_driver->set_error(sense);
        return sense2vserror(sense);
    };
    if (m_first_image) {
        // Cleared before the start is tried, so a failed start is not repeated by the next call.
        m_first_image = false;
        // Storage gives 0 for an index the host never set; to choose another one,
        // VS_SERIALIZATION_INDEX must be set before the first image() call.
        if (const long r = m_driver->start_ip(m_values.value(VS_SERIALIZATION_INDEX)); r != 0) {
            WriteErrorLog("m_driver->CommandWrite(scan command) error %ld %d %s", r, __LINE__, kFile);
            return senseCode();
        }
    }
    IPage* page = nullptr;
    if (m_driver->get_image(&page) != 0) {
        const long code = senseCode();
        WriteLog("[VS]CFileVS::image() end(%ld:%s)", code, ErrorCodetoString(code));
        return code;
    }
    // Success without a page marks the end and returns 1, with no sense to read.
    if (page == nullptr) {
        WriteLog("page is NULL. L:%d F:%s", __LINE__, kFile);
        WriteLog("[VS]CFileVS::image() end(VS_NOPAGE)");
        return 1;
    }
    // The image borrows this object's driver, so it has to be released before the CFileVS is.
    auto* image = new (std::nothrow) CVSImage(page, m_driver.get());
    if (image == nullptr) return kNotInitialized;
    *out = image;
    WriteLog("CFileVS::image() end");
    return 0;
}

// Every tag is simply stored; the tags that act on the scanner in CVS::set() have no such effect
// here.
long CFileVS::set(long tag, long value) { return m_values.store(tag, value); }

long CFileVS::get(long tag) {
    WriteLog("CVS::get(%ld) start", tag);
    // The page side is the one value asked of the driver, since it changes with each page. Other
    // tags, and this one without a driver, return the stored value.
    if (tag == VS_LASTPAGE_SIDE && m_driver != nullptr) {
        WriteLog("[FileVS]VS_LASTPAGE_SIDE::get() start");
        CStreamCmd info(CStreamCmd::USER_DATA, CStreamCmd::IMAGE_INFORMATION);
        m_driver->CommandRead(info);
        const long side = info.image_is();
        WriteLog("[FileVS]VS_LASTPAGE_SIDE::get() end %ld", side);
        return side;
    }
    const long value = m_values.value(tag);
    WriteLog("CVS:get() end");
    return value;
}

long CFileVS::setmulti(long tag, long value, long index) { return m_values.store(tag, value, index); }
long CFileVS::getmulti(long tag, long index) { return m_values.value(tag, index); }

// ---------------------------------------------------------------- CSimulationVS

long CSimulationVS::scan() {
    // Refills the page supply, so a new scan starts from a full batch even if the last one was not
    // used up.
    m_pages_left = kPages;
    return 0;
}

long CSimulationVS::prescan() {
    // A prescan uses the same supply as a scan, so whichever is called last sets the count for
    // image().
    m_pages_left = kPages;
    return 0;
}

long CSimulationVS::image(IVSImage** out) {
    // The end of the batch is tested before the out pointer, so an exhausted batch gives 1 even
    // for a null pointer.
    if (m_pages_left <= 0) return 1;
    if (out == nullptr) return kNotInitialized;
    IPage* page = CreatePageForSimulation(this);
    if (page == nullptr) return 5;
    auto* image = new (std::nothrow) CVSSimulationImage(page);
    if (image == nullptr) {
        // The image object would have taken over the page; since it could not be created, the page
        // has to be deleted here.
        delete page;
        return 5;
    }
    *out = image;
    // Counted down only after success, so a failed attempt does not cost a page of the batch.
    --m_pages_left;
    return 0;
}

// There is no driver to terminate; only the log opened by CreateVS() has to be closed.
CSimulationVS::~CSimulationVS() { WrietLog_uninit(); }

long CSimulationVS::Release() {
    delete this;
    return 0;
}

// ---------------------------------------------------------------- images

unsigned char* CVSPageImage::image() { return m_page->img(); }
// These getters ask the page at each call and keep no copy, so they must not be used once the
// image has been released.
long CVSPageImage::width() { return m_page->width(); }
long CVSPageImage::height() { return m_page->height(); }
long CVSPageImage::sync() { return m_page->sync(); }
long CVSPageImage::size() { return m_page->size(); }
long CVSPageImage::bps() { return m_page->bps(); }
long CVSPageImage::spp() { return m_page->spp(); }
// A page has a single resolution, so xdpi() and ydpi() give the same number.
long CVSPageImage::xdpi() { return m_page->dpi(); }
long CVSPageImage::ydpi() { return m_page->dpi(); }
long CVSPageImage::cmp() { return m_page->cmp(); }
long CVSPageImage::quality() { return m_page->quality(); }

// Returns the page to the driver first, while m_driver can still be read, and then destroys the
// object. The driver must still exist at this point.
long CVSImage::Release() {
    m_driver->release_image();
    delete this;
    return 0;
}

// A simulated page came from no driver, so nothing is handed back; deleting the object is all that
// happens here.
long CVSSimulationImage::Release() {
    delete this;
    return 0;
}
