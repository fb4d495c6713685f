/*
 * Drives a scanner as its host: builds command blocks and their data, sends them through m_vs, and
 * turns the replies into pages. BatchHost::start reads the measurement unit, finds the command
 * generation and sends the set-up commands, ending with SCAN; each call of next then collects one
 * page and its information. start has to come first, because next reads with the chunk, unit,
 * request and generation it stored. m_lock keeps one exchange with the scanner from mixing with
 * another, and a command that ends in a check condition (5) is followed by a REQUEST SENSE that
 * says why.
 */
#include "HostScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Kez/JpegMarkers.h"

namespace KezHost {
namespace {

// Writes the highest byte first: 300 in 2 bytes becomes 01 2C. What does not fit into `bytes`
// bytes is cut off at the top.
void putBig(unsigned char* at, unsigned long value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// The cast through 32 signed bits keeps negative values negative where long is wider: FF FF FF FF
// gives -1, not 4294967295.
long getBig32(const unsigned char* at) {
    return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 24 |
                                                       static_cast<std::uint32_t>(at[1]) << 16 | at[2] << 8 | at[3]));
}

constexpr double kMmPerInch = 25.4;

}  // namespace

// Key 3 with codes 3A and 00 reads "3/3Ah/00h". An end-of-page report shows its residue instead,
// as its codes name no error.
std::string Sense::text() const {
    char buffer[64];
    if (ili)
        std::snprintf(buffer, sizeof buffer, "end of page, residue %ld", information);
    else
        std::snprintf(buffer, sizeof buffer, "%X/%02Xh/%02Xh", key, asc, ascq);
    return buffer;
}

std::string Sense::words() const {
    if (ili) return text();
    struct Known {
        int key, asc, ascq;
        const char* words;
    };
    static constexpr Known kKnown[] = {
        {2, 0x04, 0x01, "the scanner is getting ready"},
        {3, 0x3A, 0x00, "no paper"},
        {5, 0x3A, 0x00, "no paper"},
        {3, 0x80, 0x00, "paper jam"},
        {3, 0x80, 0x01, "the feeder cover is open"},
        {3, 0x81, 0x01, "a double feed"},
        {4, 0x80, 0x01, "a hardware fault of the scanner"},
        {5, 0x1A, 0x00, "parameter list length error"},
        {5, 0x20, 0x00, "invalid command"},
        {5, 0x24, 0x00, "invalid field in the command"},
        {5, 0x25, 0x00, "no such unit"},
        {5, 0x26, 0x00, "invalid field in parameter list"},
        {5, 0x2C, 0x00, "command sequence error"},
        {5, 0x55, 0x00, "out of memory in the scanner"},
    };
    // All three numbers must match. A sense not in the table is still told by its numbers, as
    // "sense 3/11h/00h".
    for (const Known& k : kKnown)
        if (k.key == key && k.asc == asc && k.ascq == ascq) return std::string(k.words) + " (" + text() + ")";
    return "sense " + text();
}

std::string resultText(long code) {
    const char* words = code == 2   ? "no scanner behind the transport (its library does not load, or the simulated "
                                      "scanner does not start: is the scenario file well formed?)"
                        : code == 3 ? "out of memory"
                        : code == 4 ? "the library has no driver"
                        : code == 5 ? "check condition"
                        : code == 6 ? "no such scanner"
                        : code == 7 ? "the scanner was found but cannot be opened"
                        : code == 9 ? "a command failed while the scanner's settings were read"
                                    : "failed";
    return std::string(words) + " (" + std::to_string(code) + ")";
}

// Reads up to byte 13, so the record must hold at least 14 bytes, the length requestSenseCdb asks
// for. Byte 2 carries both the key (its low four bits) and the end-of-page flag (0x20); the
// residue is in bytes 3 to 6.
Sense senseOf(const unsigned char* s) {
    Sense out;
    out.key = s[2] & 0x0F;
    out.ili = (s[2] & 0x20) != 0;
    out.information = getBig32(s + 3);
    out.asc = s[12];
    out.ascq = s[13];
    return out;
}

Cdb requestSenseCdb() { return {{0x03, 0, 0, 0, 14, 0}}; }
Cdb inquiryCdb() { return {{0x12, 0, 0, 0, 64, 0}}; }
Cdb scannerStatusCdb() { return {{0xC5, 0, 0, 0, 8, 0}}; }

// The length has three bytes, so a READ must stay below 16777216 bytes; 65536 is sent as 01 00 00.
Cdb readCdb(unsigned char type, unsigned qualifier, unsigned long length) {
    Cdb c{{0x28, 0, type}};
    putBig(&c.b[4], qualifier, 2);
    putBig(&c.b[6], length, 3);
    return c;
}

// One window for one side: an 8-byte header and a 44-byte descriptor, 52 in all. Sizes go out in
// the scanner's units, cut to whole ones: 210 mm at 1200 units an inch is 9921.
std::vector<unsigned char> window(const Request& request, unsigned char id, long units) {
    std::vector<unsigned char> w(52, 0);
    putBig(&w[6], 44, 2);
    w[8] = id;
    putBig(&w[10], static_cast<unsigned long>(request.dpi), 2);
    putBig(&w[12], static_cast<unsigned long>(request.dpi), 2);
    putBig(&w[22], static_cast<unsigned long>(request.widthMm * units / kMmPerInch), 4);
    putBig(&w[26], static_cast<unsigned long>(request.lengthMm * units / kMmPerInch), 4);
    const bool bw = request.mode == Mode::BlackWhite;
    // The kind of image: 0 for plain black and white, 1 for dithered, 2 for gray, 5 for colour.
    // The next byte is the bits of one sample, so colour has 8 there too, not 24.
    w[33] = bw ? (request.dither ? 1 : 0) : request.mode == Mode::Gray ? 2 : 5;
    w[34] = bw ? 1 : 8;
    // The bit switches the curve off, so it is set when no curve is wanted.
    if (!request.toneCurve) w[50] |= 0x04;
    if (request.jpeg) {
        w[40] = 0x80;
        w[41] = static_cast<unsigned char>(std::clamp(request.quality, 1, 100));
    }
    return w;
}

Cdb getScanParameterCdb(unsigned char page) { return {{0xE4, 0, page, 0, 0, 0, 0, 0, 16, 0}}; }

// Builds the commands in the order start sends them: a window for each side, then the modes for
// the command generation, and SCAN last, since it starts the work the others describe. Options
// that a generation has no command for here are left out without a word; sendable is what tells
// the caller of them.
std::vector<Command> setUpCommands(const Request& request, long units, bool laterGeneration) {
    std::vector<Command> out;
    for (unsigned char id = 0; id < (request.duplex ? 2 : 1); ++id) {
        std::vector<unsigned char> w = window(request, id, units);
        out.push_back({{{0x24, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(w.size()), 0}}, 10, w, "SET WINDOW"});
    }
    if (laterGeneration) {
        // Page 02h: the batch bit; page 00h: extended error recovery.
        std::vector<unsigned char> both(16, 0);
        both[6] = request.scanAhead ? 0x40 : 0;
        out.push_back({{{0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0}}, 10, both, "SET SCAN PARAMETER"});
        std::vector<unsigned char> option(16, 0);
        option[5] = request.rapidRecovery ? 0x40 : 0;
        // The blank parameter is sent only with its switch; otherwise both bytes stay 0.
        if (request.skipBlank) {
            option[10] = 0x04;
            option[14] = static_cast<unsigned char>(std::clamp(request.blankParameter, 0, 100));
        }
        out.push_back({{{0xE5, 0, 0x00, 0, 0, 0, 0, 0, 16, 0}}, 10, option, "SET SCAN PARAMETER"});
        if (request.autoSize || request.autoRotation) {
            // Page 03h: automatic size mode 1 with deskew, automatic rotation.
            std::vector<unsigned char> rescan(16, 0);
            rescan[6] = request.autoSize ? 0x18 : 0;
            rescan[15] = request.autoRotation ? 0x10 : 0;
            out.push_back({{{0xE5, 0, 0x03, 0, 0, 0, 0, 0, 16, 0}}, 10, rescan, "SET SCAN PARAMETER"});
        }
        // One page of zeros for each side, with the side in the command block; the loop does not
        // run at all unless blank pages are to be skipped.
        for (unsigned char side = 0; request.skipBlank && side < (request.duplex ? 2 : 1); ++side)
            out.push_back({{{0xE5, 0, 0x06, 0, 0, side, 0, 0, 16, 0}}, 10, std::vector<unsigned char>(16, 0), "SET SCAN PARAMETER"});
        // SCAN's data is the list of window ids, matching the windows sent above: 0 and 1 for
        // duplex, 0 alone for simplex.
        std::vector<unsigned char> ids{0, 1};
        ids.resize(request.duplex ? 2 : 1);
        out.push_back({{{0x1B, 0, 0, 0, static_cast<unsigned char>(ids.size()), 0}}, 6, ids, "SCAN"});
        return out;
    }
    // Page 32h: simplex or duplex, the batch bit; page 12h: rapid recovery.
    std::vector<unsigned char> scanMode(20, 0);
    // In each of these lists byte 4 is the page's code and byte 5 its length, which must agree
    // with the vector's size and with the length in the command block.
    scanMode[4] = 0x32;
    scanMode[5] = 20;
    scanMode[6] = request.duplex ? 2 : 0;
    scanMode[10] = static_cast<unsigned char>((request.scanAhead ? 0x40 : 0) | (request.autoSize ? 0x20 : 0));
    // Automatic size's option 1 (byte 11, bits 4-7): the page is cut to the
    // sheet and turned upright, not only measured.
    scanMode[11] = request.autoSize ? 0x10 : 0;
    scanMode[14] = request.skipBlank ? 0x04 : 0;
    out.push_back({{{0xD6, 0x10, 0, 0, 20, 0}}, 6, scanMode, "DEFINE SCAN MODE"});
    if (request.autoSize) {
        std::vector<unsigned char> option(20, 0);
        option[4] = 0x30;
        option[5] = 20;
        option[7] = 0x20;  // deskew
        out.push_back({{{0xD6, 0x10, 0, 0, 20, 0}}, 6, option, "DEFINE SCAN MODE"});
    }
    if (request.autoColour) {
        std::vector<unsigned char> filter(24, 0);
        filter[4] = 0x11;
        // 24 is even, so bit 0 is free to carry the switch: the byte sent is 25.
        filter[5] = 24 | 1;  // the length byte's bit 0: automatic colour
        filter[6] = static_cast<unsigned char>(std::clamp(request.colourSensitivity, 0, 7));
        filter[7] = static_cast<unsigned char>(std::clamp(request.colourIntensity, 0, 7));
        out.push_back({{{0xD6, 0x10, 0, 0, 24, 0}}, 6, filter, "DEFINE SCAN MODE"});
    }
    std::vector<unsigned char> scanMode2(20, 0);
    scanMode2[4] = 0x12;
    scanMode2[5] = 20;
    scanMode2[6] = static_cast<unsigned char>(request.maxAhead);
    // The other way round from the later generation's bit: here the bit is set when rapid recovery
    // is off.
    scanMode2[7] = request.rapidRecovery ? 0 : 0x80;
    out.push_back({{{0xD6, 0x10, 0, 0, 20, 0}}, 6, scanMode2, "DEFINE SCAN MODE"});
    std::vector<unsigned char> ids{0, 1};
    ids.resize(request.duplex ? 2 : 1);
    out.push_back({{{0x1B, 0, 0, 0, static_cast<unsigned char>(ids.size()), 0}}, 6, ids, "SCAN"});
    return out;
}

// Holds the lock for this one command. On a result of 5 the reason is still waiting, and the
// caller collects it with requestSense.
long BatchHost::write(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_vs.execWrite(cdb, cdb_length, data, length);
}

long BatchHost::read(unsigned char* cdb, unsigned long cdb_length, unsigned char* data, unsigned long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_vs.execRead(cdb, cdb_length, data, length);
}

long BatchHost::none(unsigned char* cdb, unsigned long cdb_length) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_vs.execNone(cdb, cdb_length);
}

bool BatchHost::requestSense(Sense& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    return senseLocked(out);
}

// The caller must already hold m_lock. The mutex is not recursive, so calling requestSense from
// there would lock up; this form lets a command and its sense share one hold.
bool BatchHost::senseLocked(Sense& out) {
    Cdb rs = requestSenseCdb();
    unsigned char record[14] = {};
    if (m_vs.execRead(rs.b, 6, record, sizeof record) != 0) return false;
    out = senseOf(record);
    return true;
}

// Sets the failure text and hands `result` back, so that start can return it directly. Only a
// check condition (5) has a sense to ask for; if that cannot be read, the text falls back to the
// result code.
long BatchHost::fail(const char* what, long result) {
    Sense sense;
    m_failure = what;
    if (result == 5 && requestSense(sense)) {
        m_failure += " was refused: " + sense.words();
    } else {
        m_failure += " failed: " + resultText(result);
    }
    return result;
}

// An empty answer means the request can be sent. It asks the library for its generation itself, so
// it does not depend on start having run.
std::string BatchHost::sendable(const Request& request) {
    unsigned char page[16] = {};
    const bool later = readInformationCdb(getScanParameterCdb(0x02), page, sizeof page);
    if (later && request.autoColour) return "automatic colour is not sent to a library of the later command generation";
    if (!later && request.autoRotation) return "automatic rotation needs a library of the later command generation";
    return {};
}

long BatchHost::start(const Request& request) {
    m_request = request;
    m_failure.clear();
    m_end = Sense{};

    // The scanner's measurement unit (units an inch).
    unsigned char mode[12] = {};
    unsigned char modeSense[6] = {0x1A, 0, 0x03, 0, sizeof mode, 0};
    if (const long r = read(modeSense, 6, mode, sizeof mode); r != 0) return fail("MODE SENSE", r);
    // Bytes 8 and 9 hold the unit, high byte first: 04 B0 is 1200. A 0 is replaced, because it
    // would make every window size 0 and rawRaster refuse every page.
    m_units = mode[8] << 8 | mode[9];
    if (m_units == 0) m_units = 1200;

    // The command generation: a library of the later one answers GET SCAN
    // PARAMETER; an earlier one refuses it, and its sense is collected.
    unsigned char page[16] = {};
    m_later = readInformationCdb(getScanParameterCdb(0x02), page, sizeof page);

    for (Command& c : setUpCommands(request, m_units, m_later)) {
        if (const long r = write(c.cdb.b, static_cast<unsigned long>(c.cdbLength), c.data.data(), c.data.size()); r != 0)
            return fail(c.name, r);
    }
    // This sets the length of every READ that next makes.
    m_chunk.assign(request.readLength, 0);
    return 0;
}

// Collects READs until the scanner reports the end of the page. A result of 0 means a full chunk
// and more to come; the last, short one arrives as a check condition with a residue. With chunks
// of 65536, a page of 150000 bytes takes two full READs and a third with residue 46608, of which
// 18928 bytes are kept. The fields are reset first so that nothing of an earlier page stays in a
// reused Page.
Next BatchHost::next(Page& page) {
    page.bytes.clear();
    page.residue = 0;
    page.width = page.lines = 0;
    page.bps = page.spp = 0;
    page.jpeg = false;
    page.status = 0;
    page.hasArea = page.hasCorners = page.hasImageInfo = false;
    page.imageInfo = page.components = 0;
    page.skippedSheets = 0;
    page.sync = 0;
    page.setBitWhite = m_later;
    const unsigned long length = m_chunk.size();
    for (;;) {
        Cdb cdb = readCdb(0x00, 0, length);
        Sense sense;
        long result = 0;
        {
            // The READ and the REQUEST SENSE after it are one exchange.
            std::lock_guard<std::mutex> hold(m_lock);
            result = m_vs.execRead(cdb.b, 10, m_chunk.data(), length);
            if (result == 0) {
                page.bytes.insert(page.bytes.end(), m_chunk.begin(), m_chunk.end());
                continue;
            }
            if (result != 5 || !senseLocked(sense)) {
                m_failure = "READ failed: " + resultText(result);
                return Next::Failed;
            }
        }
        if (sense.ili) {
            // The residue is what this READ left unused; one outside the
            // READ is not believed beyond it.
            const long residue = std::clamp<long>(sense.information, 0, static_cast<long>(length));
            page.residue = sense.information;
            page.bytes.insert(page.bytes.end(), m_chunk.begin(), m_chunk.begin() + static_cast<long>(length) - residue);
            // The data decides, not the request: a JPEG stream begins with FF D8.
            page.jpeg = page.bytes.size() >= 2 && page.bytes[0] == 0xFF && page.bytes[1] == 0xD8;
            information(page);
            return Next::Page;
        }
        // No paper ends the batch normally only between pages; once bytes of a page have come, it
        // is a failure.
        if (sense.noPaper() && page.bytes.empty()) {
            m_end = sense;
            return Next::End;
        }
        m_end = sense;
        m_failure = "READ was refused: " + sense.words();
        if (!page.bytes.empty()) m_failure += " after " + std::to_string(page.bytes.size()) + " bytes of a page";
        return Next::Failed;
    }
}

// One READ of a page's information; a failed one's sense is collected so
// that it does not wait for the next page's end-of-page report.
bool BatchHost::readInformation(unsigned char type, unsigned qualifier, unsigned char* data, unsigned long length) {
    return readInformationCdb(readCdb(type, qualifier, length), data, length);
}

// Command and sense share one hold of the lock, so no other thread's command can come between them
// and take the sense.
bool BatchHost::readInformationCdb(Cdb cdb, unsigned char* data, unsigned long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_vs.execRead(cdb.b, 10, data, length) == 0) return true;
    Sense ignored;
    senseLocked(ignored);
    return false;
}

// On failure `sheets` is left as it was.
bool BatchHost::skippedSheets(long& sheets) {
    unsigned char status[128] = {};
    if (!readInformation(0x8C, 0x99, status, sizeof status)) return false;
    sheets = getBig32(status);
    return true;
}

// Reads a window back and looks for the 0x80 that window() puts into byte 40 for JPEG.
bool BatchHost::answersJpeg() {
    std::vector<unsigned char> w(52, 0);
    const Cdb getWindow{{0x25, 0x01, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(w.size()), 0}};
    return readInformationCdb(getWindow, w.data(), w.size()) && w[40] == 0x80;
}

// Finds the width, lines and depth of raw data from its byte count alone, by trying widths and
// depths until the bytes make whole lines of a believable number. At 300 dpi and 1200 units, a
// window 10200 wide and 13200 long is 2550 x 3300 pixels. 25245000 bytes would be 9900 lines of
// gray, too many for an area of that length, so colour is tried next and gives 3300. `page` is
// changed only on success.
bool rawRaster(std::size_t bytes, long dpi, long units, long windowWidth, long windowLength, long areaWidth,
               long areaLength, Page& page) {
    if (dpi <= 0 || units <= 0 || bytes == 0) return false;
    const long fromWindow = windowWidth * dpi / units, fromArea = areaWidth * dpi / units;
    // -1 stands for an unknown length, and then no count of lines is ruled out.
    const long expected = areaLength >= 0 ? areaLength * dpi / units : -1;
    const long windowLines = windowLength * dpi / units;
    // Within one line, or 1 % for a page turned upright, whose lines the
    // area (the sheet's rectangle) gives only nearly.
    const auto near = [](long lines, long length) {
        const long slack = std::max(1L, length / 100);
        return lines >= length - slack && lines <= length + slack;
    };
    struct Depth {
        int bps, spp;
        long unit;  // bytes a line is padded to
    };
    // The order decides when several depths would fit: the first match is taken.
    static constexpr Depth kDepths[] = {{8, 1, 1}, {8, 3, 1}, {1, 1, 1}, {1, 1, 32}};
    const auto fits = [&](long width, bool nearArea) {
        if (width <= 0) return false;
        for (const Depth& d : kDepths) {
            const long unpadded = d.bps == 1 ? (width + 7) / 8 : width * d.spp;
            // Rounds the line up to its unit: 2550 one-bit pixels need 319 bytes, or 320 when
            // padded to 32.
            const std::size_t line = static_cast<std::size_t>((unpadded + d.unit - 1) / d.unit * d.unit);
            if (bytes % line != 0) continue;
            const long lines = static_cast<long>(bytes / line);
            // The close search accepts only the area's length; the first search also accepts the
            // window's, for pages that are not cut to the sheet.
            if (nearArea ? !near(lines, expected) : expected >= 0 && !near(lines, expected) && !near(lines, windowLines))
                continue;
            page.width = width;
            page.lines = lines;
            page.bps = d.bps;
            page.spp = d.spp;
            page.sync = static_cast<long>(line);
            return true;
        }
        return false;
    };
    // The division above cuts fractions off, so the area's true width may be one pixel more.
    for (const long width : {fromWindow, fromArea, fromArea + 1})
        if (fits(width, false)) return true;
    // A page turned upright is cut by its corners: its width may lie a few
    // pixels (0.5 %) off the sheet's rectangle, nearest first, and its
    // lines near the area's length.
    if (expected < 0) return false;
    // For an area 2550 pixels wide this makes up to 12 steps outward: 2549, 2552, 2548, 2553 and
    // so on, as 2550 and 2551 were tried above.
    for (long step = 1; step <= std::max(2L, fromArea / 200); ++step)
        if (fits(fromArea - step, true) || fits(fromArea + 1 + step, true)) return true;
    return false;
}

bool jpegSize(const std::vector<unsigned char>& b, long& width, long& height) {
    int components = 0;
    return jpegSize(b, width, height, components);
}

bool jpegSize(const std::vector<unsigned char>& b, long& width, long& height, int& components) {
    std::uint64_t frameWidth = 0, frameHeight = 0;
    // On failure width and height are not touched, so the caller sets its own fallback.
    if (!Kez::jpegFrameSize(b.data(), b.size(), frameWidth, frameHeight, components)) return false;
    width = static_cast<long>(frameWidth);
    height = static_cast<long>(frameHeight);
    return true;
}

// Fills in what the scanner tells of a page just read. The area comes first because rawRaster
// needs it to judge a raw page's lines. Each READ here may fail by itself: its has-flag then stays
// false, as next set it, and the page is still delivered.
void BatchHost::information(Page& page) {
    unsigned char data[32] = {};
    // Without the area the window's width and any count of lines.
    long areaWidth = 0, areaLength = -1;
    if (readInformation(0x80, 0, data, 16)) {
        page.hasArea = true;
        for (int i = 0; i < 4; ++i) page.area[i] = getBig32(data + 4 * i);
        areaWidth = page.area[2];
        areaLength = page.area[3];
    }
    if (page.jpeg) {
        if (!jpegSize(page.bytes, page.width, page.lines, page.components)) page.width = page.lines = 0;
    } else {
        // The same sum as in window(), so that the sizes agree with what the scanner was sent.
        const long windowWidth = static_cast<long>(m_request.widthMm * m_units / kMmPerInch);
        const long windowLength = static_cast<long>(m_request.lengthMm * m_units / kMmPerInch);
        rawRaster(page.bytes.size(), m_request.dpi, m_units, windowWidth, windowLength, areaWidth, areaLength, page);
    }
    if (m_request.autoSize && readInformation(0x80, 5, data, 32)) {
        // A scanner that cuts its pages itself may report no corners: all 0.
        for (int i = 0; i < 8; ++i) page.corners[i] = getBig32(data + 4 * i);
        page.hasCorners = std::any_of(std::begin(page.corners), std::end(page.corners), [](long c) { return c != 0; });
    }
    unsigned char info[128] = {};
    if (readInformation(0x8C, 0x98, info, sizeof info)) {
        page.hasImageInfo = true;
        page.imageInfo = info[0];
    }
    unsigned char status[128] = {};
    if (readInformation(0x8C, 0x99, status, sizeof status)) {
        page.status = status[8];
        page.skippedSheets = getBig32(status);
    }
}

}  // namespace KezHost
