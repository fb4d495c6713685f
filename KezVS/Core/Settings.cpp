/*
 * Keeps the command objects that describe a scan in two copies, one for the host's side and one
 * for the scanner's, and moves them between scanner, host and disk. At start-up they are read from
 * the scanner and copied to the application side; later commands are sorted by opcode and page
 * code into the same slots. Gamma tables are answered from those slots or computed from the
 * window's brightness and contrast. One shared mutex guards the slots, and since a thread may not
 * take it twice, the helpers called under it do no locking. Saving and loading walk one list,
 * whose order is the file's layout.
 */
#include "Core/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Command/SenseCmd.h"
#include "Core/Driver.h"
#include "Core/Jobs.h"
#include "Core/Log.h"
#include "Kez/KezPaths.h"

namespace {

constexpr unsigned char kInquiry = 0x12, kScan = 0x1B, kSetWindow = 0x24, kGetWindow = 0x25, kSend = 0x2A;
constexpr unsigned char kGetScanMode = 0xD5, kDefineScanMode = 0xD6, kGetScanParameter = 0xE4, kSetScanParameter = 0xE5;
constexpr long kDeviceError = 9;
constexpr long kMarginUnits = 472;  // the scanner's top margin in 1/1200 inch

// Colour codes of the gamma qualifier, in the slot order gray, red, blue, green.
constexpr long kColourCodes[] = {CStreamCmd::GAMMA_GRAY, CStreamCmd::GAMMA_RED, CStreamCmd::GAMMA_BLUE,
                                 CStreamCmd::GAMMA_GREEN};
// Indexed like kColourCodes and the Colour enum, so the three must keep the same order.
constexpr const char* kColourNames[] = {"gray", "red", "blue", "green"};

// A position outside the data reads as 0, the same as a real zero byte. A SET WINDOW too short to
// hold byte 8 is therefore filed as front, and a DEFINE SCAN MODE too short for byte 4 gives page
// 0, which has no slot and is logged.
unsigned char dataByte(const CCommand& c, long pos) {
    return c.data() != nullptr && pos >= 0 && pos < c.data_length() ? c.data()[pos] : 0;
}

// Writes nothing when n is 0 or less, so a null pointer is fine with a zero length. The values
// would wrap past 255; callers pass at most 256.
void identity(unsigned char* out, long n) {
    for (long i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
}

}  // namespace

CSettings::CSettings(CKezDriver* driver) : m_driver(driver) {
    for (int p = 0; p < 2; ++p) {
        // The back window carries identifier 1 from construction on, while init later writes the
        // identifier on the scanner copies only.
        m_window[p][BACK].window_identifier(1);
        m_inquiry_ex[p].evpd(false);
    }
    for (int d = 0; d < 2; ++d) {
        const auto side = static_cast<tagSIDE_TYPE>(d);
        // The order of insertion is the record order of the settings file, so moving or adding an
        // entry changes the format. These are 20 entries per pass, 40 in all. The gamma tables
        // have no direction, so here the loop's index stands for the side: pass 0 adds the front
        // tables, pass 1 the back ones.
        m_list.insert(m_list.end(), {&m_inquiry[d], &m_inquiry_ex[d], &m_mode[d], &m_scan[d], &m_option_mode[d],
                                     &m_filter_mode[d], &m_filter_mode2[d], &m_scan_mode[d], &m_scan_mode2[d],
                                     &m_ocr_mode[d], &m_micr_mode[d], &m_gamma[GRAY][side], &m_gamma[RED][side],
                                     &m_gamma[BLUE][side], &m_gamma[GREEN][side], &m_user_data[d], &m_scan_both[d],
                                     &m_scan_bothr[d], &m_scan_option[d], &m_scan_original_both[d]});
    }
    // Adds 4 entries for each of the 4 pairs of direction and side, 16 in all, which brings the
    // list to the 56 of kListLength.
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < 2; ++s)
            m_list.insert(m_list.end(), {&m_window[d][s], &m_scan_sep[d][s], &m_scan_sepr[d][s], &m_scan_original_sep[d][s]});
}

CSettings::~CSettings() = default;

std::string CSettings::serialization_path() { return Kez::KezPaths::tmpRoot() + "settings.serialized"; }

// Without a driver the answer is 0, which newCommandSet takes as the old command set.
long CSettings::cmdversion() const { return m_driver != nullptr ? m_driver->cmdversion() : 0; }

// Turns a colour code from a command into the first index of m_gamma. The -1 must be tested before
// it is used as an index.
int CSettings::colourIndex(long code) {
    for (int i = 0; i < kColours; ++i)
        if (kColourCodes[i] == code) return i;
    return -1;
}

// ---- init ----

long CSettings::sendRead(CCommand& command) {
    // Callers test only for non-zero, so 5 counts as a failed command just like an error from
    // exec_read.
    if (m_driver == nullptr || m_driver->scanner() == nullptr) return 5;
    return m_driver->scanner()->exec_read(command);
}

// Logs the failed step with the scanner's sense and answers 9.
long CSettings::failStep(int line) {
    WriteErrorLog("error %d %s", line, "Driver");
    CSenseCmd sense;
    sendRead(sense);
    CCommand::cmd_dump(sense.data(), sense.data_length(), "sense");
    return kDeviceError;
}

// Retries only while the sense reports a power-on reset; another error ends the loop at once with
// 9. Nine resets followed by a success still return 0, while ten resets in a row use up the tries
// and return 9.
long CSettings::sendWithResets(CCommand& command) {
    for (int attempt = 0; attempt < kPowerOnResetTries; ++attempt) {
        if (sendRead(command) == 0) return 0;
        WriteErrorLog("error %d %s", __LINE__, "Driver");
        CSenseCmd sense;
        sendRead(sense);
        if (!sense.is_power_on_reset_error()) {
            CCommand::cmd_dump(sense.data(), sense.data_length(), "sense");
            return kDeviceError;
        }
    }
    WriteErrorLog("power on reset %d times %d %s", kPowerOnResetTries, __LINE__, "Driver");
    return kDeviceError;
}

// Derives the application window from the scanner's. The copy has to come first, since it would
// overwrite the values set after it, and the 1-bit check last, since it takes back the compression
// type set just before.
void CSettings::windowCopies(tagSIDE_TYPE side) {
    CWindow& app = m_window[APPLICATION][side];
    app.copy(m_window[SCANNER][side]);
    app.xdpi(app.ydpi());
    app.compression_type(0x80);
    app.compression_argument(75);
    withoutJpegAtOneBit(app);
}

void CSettings::withoutJpegAtOneBit(CWindow& application) {
    if (application.bps() == 1) application.compression_type(0);
}

// Holds the exclusive lock for the whole exchange with the scanner, so readers wait until both
// copies are filled. A failing inquiry, mode or window step returns 9 at once and leaves the later
// slots as they were.
long CSettings::init() {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    WriteLog("CSettings::init() start");
    CScannerInformation* info = m_driver != nullptr ? m_driver->scanner_information() : nullptr;
    if (info != nullptr) {
        // The lengths are settled before the inquiries go out, because they are part of the
        // commands sent. Each call receives the slot's present length and returns the one to use.
        m_inquiry[SCANNER].allocation_length(info->inquiry_command_allocation_length(m_inquiry[SCANNER].allocation_length()));
        m_inquiry_ex[SCANNER].allocation_length(
            info->inquiryex_command_allocation_length(m_inquiry_ex[SCANNER].allocation_length()));
    }
    m_inquiry[SCANNER].evpd(false);
    if (sendWithResets(m_inquiry[SCANNER]) != 0) return kDeviceError;
    m_inquiry[APPLICATION].copy(m_inquiry[SCANNER]);
    m_inquiry_ex[SCANNER].evpd(true);
    if (sendWithResets(m_inquiry_ex[SCANNER]) != 0) return kDeviceError;
    m_inquiry_ex[APPLICATION].copy(m_inquiry_ex[SCANNER]);
    if (sendWithResets(m_mode[SCANNER]) != 0) return kDeviceError;
    m_mode[APPLICATION].copy(m_mode[SCANNER]);
    for (tagSIDE_TYPE side : {FRONT, BACK}) {
        // Both window objects are read with the same command, so the identifier has to be set
        // first to choose the side: 0 for front, 1 for back.
        m_window[SCANNER][side].window_identifier(static_cast<char>(side));
        if (sendRead(m_window[SCANNER][side]) != 0) return failStep(__LINE__);
        windowCopies(side);
    }
    init_options();
    // Prepares the eight tables, four colours by two sides, with the side and colour code that
    // belong to their place in the array.
    for (int colour = 0; colour < kColours; ++colour)
        for (tagSIDE_TYPE side : {FRONT, BACK})
            m_gamma[colour][side].gamma_init(side == BACK ? CStreamCmd::SIDE_BACK : CStreamCmd::SIDE_FRONT,
                                             static_cast<CStreamCmd::enumTransferIdentification>(kColourCodes[colour]));
    WriteLog("CSettings::init() end");
    return 0;
}

// Reads the option pages of whichever command set the scanner speaks, then the user data, which
// both sets share. Each page is copied to the application side right after its read, and the first
// failing read ends the work with 9.
long CSettings::init_options() {
    if (newCommandSet()) {
        WriteLog("SCSII COMMAND TYPE:new (ex. Lirrin, Halvo....)");
        CScanParam* pages[][2] = {{&m_scan_both[SCANNER], &m_scan_both[APPLICATION]},
                                  {&m_scan_bothr[SCANNER], &m_scan_bothr[APPLICATION]},
                                  {&m_scan_sep[SCANNER][FRONT], &m_scan_sep[APPLICATION][FRONT]},
                                  {&m_scan_sep[SCANNER][BACK], &m_scan_sep[APPLICATION][BACK]},
                                  {&m_scan_sepr[SCANNER][FRONT], &m_scan_sepr[APPLICATION][FRONT]},
                                  {&m_scan_sepr[SCANNER][BACK], &m_scan_sepr[APPLICATION][BACK]},
                                  {&m_scan_option[SCANNER], &m_scan_option[APPLICATION]}};
        for (auto& page : pages) {
            if (sendRead(*page[0]) != 0) return failStep(__LINE__);
            page[1]->copy(*page[0]);
            // The gamma mode is cleared once the back page, the later of the two, has been copied;
            // doing it earlier would let that copy overwrite the back's 0. The scanner copies keep
            // the mode they were read with.
            if (page[0] == &m_scan_sepr[SCANNER][BACK]) {
                m_scan_sepr[APPLICATION][FRONT].gamma_mode(0);
                m_scan_sepr[APPLICATION][BACK].gamma_mode(0);
            }
        }
    } else {
        WriteLog("SCSII COMMAND TYPE:old (ex.Kappel, Brenik...)");
        // Each name stands for a two-element array that decays to a pointer, so page[SCANNER] and
        // page[APPLICATION] are the two copies of one page.
        for (CScanMode* page : {m_option_mode, m_filter_mode, m_scan_mode}) {
            if (sendRead(page[SCANNER]) != 0) return failStep(__LINE__);
            page[APPLICATION].copy(page[SCANNER]);
        }
        // No read is sent for this page; the application copy takes what the scanner slot already
        // holds.
        m_ocr_mode[APPLICATION].copy(m_ocr_mode[SCANNER]);
    }
    m_user_data[SCANNER].userdata_init();
    m_user_data[APPLICATION].userdata_init();
    if (sendRead(m_user_data[SCANNER]) != 0) return failStep(__LINE__);
    m_user_data[APPLICATION].copy(m_user_data[SCANNER]);
    return 0;
}

// ---- store ----

// A SENT table or block kept as a READ of its own buffer: its transfer
// length is always the length it holds, so the settings file stays
// readable whatever length the host sent.
void CSettings::keepSent(const CCommand& command, CStreamCmd& slot) {
    // With no data the block still has one zeroed byte, so the slot gets a valid pointer with
    // length 0.
    const long n = command.data() != nullptr ? command.data_length() : 0;
    auto* block = new unsigned char[static_cast<std::size_t>(std::max(n, 1L))]();
    if (n > 0) std::memcpy(block, command.data(), static_cast<std::size_t>(n));
    // The sent command block goes in before the buffer is attached and the direction is set;
    // copied afterwards, it would overwrite whatever those calls change in it.
    std::memcpy(slot.cdb(), command.cdb(), CCommand::kMaxCdbLength);
    // The block is handed over to the slot and is not freed here.
    slot.attach_buffer(block, n);
    slot.I_am_in(CCommand::EXEC_READ);
}

// The cases are page codes, not opcodes: 0x12 here is a scan-mode page, although the same value is
// the INQUIRY opcode. Unknown codes give nullptr, which callers must test.
CScanMode* CSettings::scanModeSlot(unsigned char page, tagDIRECTION_TYPE d) {
    switch (page) {
    case 0x10: return &m_ocr_mode[d];
    case 0x11: return &m_filter_mode2[d];
    case 0x12: return &m_scan_mode2[d];
    case 0x30: return &m_option_mode[d];
    case 0x32: return &m_scan_mode[d];
    case 0x36: return &m_filter_mode[d];
    case 0x3A: return &m_micr_mode[d];
    default: return nullptr;
    }
}

// The side matters only for pages 04h, 06h and FFh; the other pages have one slot per direction
// and ignore it.
CScanParam* CSettings::scanParamSlot(unsigned char page, tagDIRECTION_TYPE d, tagSIDE_TYPE s) {
    switch (page) {
    case 0x00: return &m_scan_option[d];
    case 0x02: return &m_scan_both[d];
    case 0x03: return &m_scan_bothr[d];
    case 0xFE: return &m_scan_original_both[d];
    case 0x04: return &m_scan_sep[d][s];
    case 0x06: return &m_scan_sepr[d][s];
    case 0xFF: return &m_scan_original_sep[d][s];
    default: return nullptr;
    }
}

void CSettings::store(CCommand& command, tagDIRECTION_TYPE direction) {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    storeLocked(command, direction);
}

// Files a command by its opcode, byte 0 of the command block. The caller must hold the exclusive
// lock. Opcodes without a case are dropped without a log entry.
void CSettings::storeLocked(CCommand& command, tagDIRECTION_TYPE d) {
    const unsigned char* cdb = command.cdb();
    switch (cdb[0]) {
    // The lowest bit of byte 1 is the EVPD bit, which tells the extended inquiry from the standard
    // one.
    case kInquiry: ((cdb[1] & 1) != 0 ? m_inquiry_ex[d] : m_inquiry[d]).copy(command); return;
    case kScan: m_scan[d].copy(command); return;
    case kSetWindow:
    case kGetWindow: {
        // SET WINDOW carries the identifier in its data, in the first byte after the 8-byte
        // header, while GET WINDOW has it in byte 5 of the command block. Any identifier other
        // than 0 means the back.
        const unsigned char id = cdb[0] == kSetWindow ? dataByte(command, 8) : cdb[5];
        CWindow& slot = m_window[d][id != 0 ? BACK : FRONT];
        slot.copy(command);
        if (d == APPLICATION) withoutJpegAtOneBit(slot);
        return;
    }
    case kSend:
        // Byte 4 packs the side and the colour: 0x41 has bit 0x40 set, so it means the back side
        // with colour code 1. The direction plays no part, because there is one set of gamma
        // tables for both.
        if (cdb[2] == CStreamCmd::GAMMA) {
            const tagSIDE_TYPE side = (cdb[4] & 0x40) != 0 ? BACK : FRONT;
            const int colour = colourIndex(cdb[4] & 0x3F);
            if (colour < 0) {
                WriteErrorLog("CSettings::store unknwon line:%d", __LINE__);
                return;
            }
            WriteLog("m_%s_downloadgamma[%s]=send;", kColourNames[colour], side == BACK ? "back" : "front");
            keepSent(command, m_gamma[colour][side]);
        } else if (cdb[2] == CStreamCmd::USER_DATA) {
            keepSent(command, m_user_data[d]);
        }
        return;
    case kGetScanMode:
    case kDefineScanMode: {
        // GET names the page in the command block, DEFINE in the data after a 4-byte header. The
        // mask drops the top two bits, so 0xB2 finds page 0x32.
        const unsigned char page = cdb[0] == kGetScanMode ? cdb[2] & 0x3F : dataByte(command, 4) & 0x3F;
        if (CScanMode* slot = scanModeSlot(page, d); slot != nullptr) {
            slot->copy(command);
        } else {
            WriteErrorLog("CSettings::store unknwon line:%d", __LINE__);
        }
        return;
    }
    case kGetScanParameter:
    case kSetScanParameter:
        if (CScanParam* slot = scanParamSlot(cdb[2], d, (cdb[5] & 1) != 0 ? BACK : FRONT); slot != nullptr) {
            slot->copy(command);
        } else {
            WriteErrorLog("CSettings::store unknwon line:%d", __LINE__);
        }
        return;
    default: return;
    }
}

// ---- arrange_cmd ----

long CSettings::arrange_cmd() {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // Without the feeding direction setting in the application's page, the scanner's windows stay
    // untouched and the answer is still 0.
    if (!m_scan_mode[APPLICATION].feeding_direction()) return 0;
    m_scan_mode[SCANNER].autosize(true);
    const long units = m_mode[SCANNER].mud();
    const long basic = m_inquiry_ex[SCANNER].basic_xdpi();
    for (tagSIDE_TYPE side : {FRONT, BACK}) {
        // Leaving the loop is enough for a simplex scan, as the back is the last side.
        if (side == BACK && !m_scan[SCANNER].duplex()) break;
        CWindow& w = m_window[SCANNER][side];
        if (basic == 0) {
            WriteErrorLog("basic x resolution is 0: width kept %d %s", __LINE__, "Driver");
        } else {
            // Converts the width from pixels at the basic resolution to window units, multiplying
            // first so that the integer division loses less. With 1200 units per inch and a basic
            // resolution of 600, 5100 pixels become 5100 * 1200 / 600 = 10200.
            w.width(m_inquiry_ex[SCANNER].window_width() * units / basic);
        }
        w.xoffset(0);
        // Starts the window above the origin by the top margin, scaled to the units in use: -472
        // at 1200 units per inch, -118 at 300.
        w.yoffset(-(units * kMarginUnits / 1200));
    }
    return 0;
}

// ---- gamma ----

// The tone curve of the built-in tables is computed after the settings'
// lock is given back: it takes the model's filter lock, which the stages
// and the calibration hold while they read the settings.
void CSettings::gamma(CStreamCmd& command) {
    // Three sources are tried in order: the identity when the window passes tones through, the
    // stored table when it asks for one, else a curve computed from brightness and contrast. At
    // most 256 bytes are written; a shorter buffer gets the start of the table and a missing one
    // gets nothing.
    const tagSIDE_TYPE side = command.gamma_back() ? BACK : FRONT;
    const long n = command.data() != nullptr ? command.data_length() : 0;
    const int colour = colourIndex(command.gamma_colortype());
    unsigned char table[256];
    long brightness = 0, contrast = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        const CWindow& w = m_window[APPLICATION][side];
        // This comes before the colour check, so a colour code without a slot still gets the
        // identity here, while in the other cases the buffer is left as it was.
        if (w.through_grc()) {
            identity(command.data(), std::min(n, 256L));
            return;
        }
        if (colour < 0) {
            WriteErrorLog("CSettings::store unknwon line:%d", __LINE__);
            return;
        }
        if (w.grc()) {
            gammaOf(static_cast<Colour>(colour), side, table);
            if (n > 0) std::memcpy(command.data(), table, static_cast<std::size_t>(std::min(n, 256L)));
            return;
        }
        brightness = w.brightness();
        contrast = w.contrast();
    }
    IScan::gamma(table, 0, brightness, contrast, kColourCodes[colour]);
    if (n > 0) std::memcpy(command.data(), table, static_cast<std::size_t>(std::min(n, 256L)));
}

// Computes the curve whatever the window says about pass-through or stored tables. The lock covers
// only the two reads, for the same reason as in gamma.
void CSettings::builtin_gamma(CStreamCmd& command) {
    const tagSIDE_TYPE side = command.gamma_back() ? BACK : FRONT;
    long brightness = 0, contrast = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        brightness = m_window[APPLICATION][side].brightness();
        contrast = m_window[APPLICATION][side].contrast();
    }
    unsigned char table[256];
    IScan::gamma(table, 0, brightness, contrast, command.gamma_colortype());
    const long n = command.data() != nullptr ? std::min(command.data_length(), 256L) : 0;
    if (n > 0) std::memcpy(command.data(), table, static_cast<std::size_t>(n));
}

// Answers the stored table without looking at the window's flags. The lock is kept to the end
// because gammaOf reads the slot's own buffer, which store may replace. A colour code without a
// slot leaves the host's buffer as it was.
void CSettings::download_gamma(CStreamCmd& command) {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const int colour = colourIndex(command.gamma_colortype());
    if (colour < 0) return;
    unsigned char table[256];
    gammaOf(static_cast<Colour>(colour), command.gamma_back() ? BACK : FRONT, table);
    const long n = command.data() != nullptr ? std::min(command.data_length(), 256L) : 0;
    if (n > 0) std::memcpy(command.data(), table, static_cast<std::size_t>(n));
}

// A stored table, completed with the identity where it is short.
void CSettings::gammaOf(Colour colour, tagSIDE_TYPE side, unsigned char* out) const {
    if (out == nullptr) return;
    const CStreamCmd& slot = m_gamma[colour][side];
    // The identity goes in first and the stored bytes over it: a table of 100 bytes sets entries 0
    // to 99, and entries 100 to 255 keep their own index as value. The output must have room for
    // 256 bytes.
    identity(out, 256);
    const long n = slot.data() != nullptr ? std::min(slot.data_length(), 256L) : 0;
    if (n > 0) std::memcpy(out, slot.data(), static_cast<std::size_t>(n));
}

// ---- The settings file ----

long CSettings::deserialize() {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    const std::string path = serialization_path();
    WriteLog("CSettings::deserialize(%s) start", path.c_str());
    std::FILE* file = Kez::KezPaths::openForReading(path.c_str());
    if (file == nullptr) {
        WriteSystemErrorLog("fopen(%s) error %s %d:%s", path.c_str(), std::strerror(errno), __LINE__, "Driver");
        return -1;
    }
    bool whole = true;
    // Records are read straight into the slots in list order, so when one fails, those before it
    // already hold the file's values. The file is closed on both paths before the result is
    // judged.
    for (CCommand* entry : m_list)
        if (!entry->deserialize(file)) {
            whole = false;
            break;
        }
    std::fclose(file);
    if (!whole) {
        WriteSystemErrorLog("%s: an entry cannot be read %d:%s", path.c_str(), __LINE__, "Driver");
        return -1;
    }
    // Loading goes around store, so the rule that a 1-bit window asks for no compression is
    // applied again here.
    for (CWindow& w : m_window[APPLICATION]) withoutJpegAtOneBit(w);
    WriteLog("CSettings::deserialize() end");
    return 0;
}

long CSettings::serialize() {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const std::string path = serialization_path();
    WriteLog("CSettings::serialize(%s) start", path.c_str());
    std::FILE* file = Kez::KezPaths::openForWriting(path.c_str(), Kez::KezPaths::OpenMode::Truncate);
    if (file == nullptr) {
        WriteSystemErrorLog("fopen() error %s %d:%s", std::strerror(errno), __LINE__, "Driver");
        return -1;
    }
    // Must walk the same list as deserialize, since a record's place decides which slot reads it
    // back. The shared lock is enough, as the slots are only read.
    for (const CCommand* entry : m_list) entry->serialize(file);
    std::fclose(file);
    if (!Kez::KezPaths::exists(path.c_str())) WriteSystemErrorLog("%s is not found.", path.c_str());
    WriteLog("CSettings::serialize() end");
    return 0;
}

void CSettings::clear_serialization_file() { Kez::KezPaths::removeOwnFile(serialization_path().c_str()); }

char* CSettings::scanner_name(char* out) {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_inquiry[SCANNER].scanner_name(out);
}

// ---- Copy-out forms ----

void CSettings::scan_cmd_copy(CScanCmd& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    out.copy(m_scan[SCANNER]);
}

void CSettings::inquiry_copy(CInquiryCmd& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    out.copy(m_inquiry[SCANNER]);
}

void CSettings::inquiry_ex_copy(CInquiryCmd& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    out.copy(m_inquiry_ex[SCANNER]);
}

void CSettings::user_data_copy(tagDIRECTION_TYPE d, CStreamCmd& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    out.copy(m_user_data[d]);
}

void CSettings::window_copy(tagDIRECTION_TYPE d, tagSIDE_TYPE s, CWindow& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    out.copy(m_window[d][s]);
}

bool CSettings::scan_mode_copy(unsigned char page, tagDIRECTION_TYPE d, CScanMode& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    // The cast is needed only because the lookup returns a pointer that can be written through;
    // here the slot is just read. For a page without a slot the caller's object stays unchanged.
    const CScanMode* slot = const_cast<CSettings*>(this)->scanModeSlot(page, d);
    if (slot != nullptr) out.copy(*slot);
    return slot != nullptr;
}

bool CSettings::scan_param_copy(unsigned char page, tagDIRECTION_TYPE d, tagSIDE_TYPE s, CScanParam& out) const {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    const CScanParam* slot = const_cast<CSettings*>(this)->scanParamSlot(page, d, s);
    if (slot != nullptr) out.copy(*slot);
    return slot != nullptr;
}
