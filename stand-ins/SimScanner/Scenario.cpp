/*
 * Turns a scenario, a text of one directive per line, into a settled Scenario. parse cuts the text
 * into lines and passes the words to directive, which stores the values, itself or through a
 * helper, and reports the models that take the line. That mask is kept beside the line number
 * until settle knows the model, from the file, the loader or the default, and can refuse lines of
 * another model. Failures return false with a reason in the error string, and `out` is assigned
 * after the last check, so a failed load leaves it unchanged. fromEnvironment picks the file and
 * goes on through fromFile.
 */
#include "SimScanner/Scenario.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <sys/stat.h>

namespace KezSim {
namespace {

constexpr long kMaxPage = 64L << 20;
constexpr long kMaxSheets = 1000000;
constexpr long kMaxCount = 1000000000;
constexpr std::size_t kMaxDescriptor = 4096;

// Operation codes some personality answers; a fault on any other could
// never be met.
constexpr unsigned char kKnownOps[] = {0x00, 0x03, 0x12, 0x15, 0x16, 0x17, 0x1A, 0x1B, 0x24, 0x25, 0x28,
                                       0x2A, 0x31, 0x3B, 0xC4, 0xC5, 0xC7, 0xD5, 0xD6, 0xD8, 0xE0, 0xE1, 0xE4,
                                       0xE2, 0xE3, 0xE5, 0xE9, 0xFD, 0xFF};

struct FaultName {
    const char* name;
    FaultKind kind;
    int operands;  // 0, 1 (a value) or 3 (a sense)
};
// Names are spelled with underscores because faultLine turns dashes into underscores before it
// compares; a name with a dash here would never match.
constexpr FaultName kFaultNames[] = {
    {"check1", FaultKind::Check1, 3},                  {"check2", FaultKind::Check2, 3},
    {"invalid_sense", FaultKind::InvalidSense, 0},     {"command_write", FaultKind::CommandWrite, 1},
    {"data_write", FaultKind::DataWrite, 1},           {"data_read", FaultKind::DataRead, 1},
    {"response1_read", FaultKind::Response1Read, 1},   {"response2_read", FaultKind::Response2Read, 1},
    {"short_data", FaultKind::ShortData, 1},           {"over_report", FaultKind::OverReport, 1},
    {"short_response1", FaultKind::ShortResponse1, 0}, {"short_response2", FaultKind::ShortResponse2, 0},
};

// One line's words, read front to back; every reader says why it fails.
class Words {
public:
    // Splitting at white space means that no word is empty and that no value can hold a space;
    // there is no quoting.
    explicit Words(const std::string& line) {
        std::istringstream in(line);
        for (std::string w; in >> w;) m_words.push_back(w);
    }
    bool empty() const { return m_words.empty(); }
    bool done() const { return m_next >= m_words.size(); }
    // Needs a word to be left, which parse ensures by skipping empty lines first. Dashes become
    // underscores, so "power-on-reset" and "power_on_reset" are one keyword; ordinary values are
    // not changed this way.
    std::string keyword() {
        std::string k = m_words[m_next++];
        std::replace(k.begin(), k.end(), '-', '_');
        return k;
    }
    // Takes the word even if the caller then refuses it; there is no way back, so optional words
    // are tested with done() first.
    bool word(std::string& out) {
        if (done()) return fail("a value is missing");
        out = m_words[m_next++];
        return true;
    }
    // A whole number in [lo, hi], decimal or 0x hexadecimal.
    template <typename T>
    bool number(T& out, long long lo, long long hi) {
        std::string w;
        if (!word(w)) return false;
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a
        // good number.
        errno = 0;
        char* end = nullptr;
        // Base 0 takes the base from the prefix: "31" and "0x1F" both give 31, while "010" gives
        // 8.
        const long long v = std::strtoll(w.c_str(), &end, 0);
        if (w.empty() || *end != '\0' || errno == ERANGE) return fail("\"" + w + "\" is not a number");
        if (v < lo || v > hi) return fail(w + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
        // The range check comes before the cast, so a caller's limits must fit T. Going through
        // long long also lets a uint8_t target take the number 6 rather than the character '6'.
        out = static_cast<T>(v);
        return true;
    }
    bool flag(bool& out) { return number(out, 0, 1); }
    // Hexadecimal digits without 0x, up to `hi`.
    bool hex(const std::string& w, unsigned& out, unsigned hi) {
        errno = 0;
        char* end = nullptr;
        const unsigned long v = std::strtoul(w.c_str(), &end, 16);
        // strtoul accepts a sign and wraps a negative value, so signs are refused by hand. An
        // empty word can arrive here from failLine, when nothing stands before or after the slash.
        if (w.empty() || w[0] == '-' || w[0] == '+' || *end != '\0' || errno == ERANGE)
            return fail("\"" + w + "\" is not hexadecimal");
        if (v > hi) return fail(w + " is out of range (to " + std::to_string(hi) + ")");
        out = static_cast<unsigned>(v);
        return true;
    }
    bool hexWord(unsigned& out, unsigned hi) {
        std::string w;
        return word(w) && hex(w, out, hi);
    }
    // Keeps the first reason, the one nearest the cause, and returns false so that a reader can
    // fail in one statement.
    bool fail(const std::string& why) {
        if (m_why.empty()) m_why = why;
        return false;
    }
    const std::string& why() const { return m_why; }

private:
    std::vector<std::string> m_words;
    std::size_t m_next = 0;
    std::string m_why;
};

bool knownOp(unsigned op, Words& w) {
    if (std::find(std::begin(kKnownOps), std::end(kKnownOps), op) != std::end(kKnownOps)) return true;
    char text[48];
    std::snprintf(text, sizeof text, "no scanner knows operation code %02Xh", op);
    return w.fail(text);
}

// Reads three hexadecimal words and packs them into 24 bits: "3 3A 00" becomes 0x033A00. `sense`
// is not touched unless all three are good.
bool senseBytes(Words& w, std::uint32_t& sense) {
    unsigned key = 0, asc = 0, ascq = 0;
    if (!w.hexWord(key, 0x0F) || !w.hexWord(asc, 0xFF) || !w.hexWord(ascq, 0xFF)) return false;
    sense = key << 16 | asc << 8 | ascq;
    return true;
}

// fail OP[/TYPE] FIRST COUNT KEY ASC ASCQ, power_on_reset OP N
bool failLine(const std::string& keyword, Words& w, Scenario& s) {
    Fault f;
    f.kind = FaultKind::Check;
    std::string op;
    if (!w.word(op)) return false;
    const std::size_t slash = op.find('/');
    unsigned code = 0, type = 0;
    // Without a slash, `slash` is npos and substr gives the whole word. "28/80" gives operation
    // code 28h and type 80h; a plain "28" leaves the type at Fault's default.
    if (!w.hex(op.substr(0, slash), code, 0xFF) || !knownOp(code, w)) return false;
    f.opcode = static_cast<std::uint8_t>(code);
    if (slash != std::string::npos) {
        if (!w.hex(op.substr(slash + 1), type, 0xFF)) return false;
        f.type = static_cast<int>(type);
    }
    if (keyword == "power_on_reset") {
        if (!w.number(f.count, 0, kMaxCount)) return false;
        // Sense key 6 with 29h/00h is the SCSI unit attention for a power-on or reset, so the line
        // gives no sense of its own; the occurrence keeps Fault's default.
        f.sense = 0x062900;
    } else if (!w.number(f.occurrence, 1, kMaxCount) || !w.number(f.count, 0, kMaxCount) || !senseBytes(w, f.sense)) {
        return false;
    }
    s.faults.push_back(f);
    return true;
}

// fault OP NTH KIND [VALUE | KEY ASC ASCQ]; sets the models that take it.
bool faultLine(Words& w, Scenario& s, unsigned& models) {
    Fault f;
    std::string kind;
    // The operation code is read by number() here, not as bare hexadecimal as in failLine: "fault
    // 0x28" and "fail 28" name the same command, while "fault 28" means 1Ch and is refused as
    // unknown. The sense operands below follow the same rule.
    if (!w.number(f.opcode, 0, 0xFF) || !knownOp(f.opcode, w) || !w.number(f.occurrence, 1, kMaxCount) ||
        !w.word(kind))
        return false;
    std::replace(kind.begin(), kind.end(), '-', '_');
    for (const FaultName& name : kFaultNames) {
        if (kind != name.name) continue;
        f.kind = name.kind;
        // Narrows the mask that directive preset to all models: a fault that isCommandFault does
        // not accept is left to the Halvo, so settle refuses the line for the others.
        models = isCommandFault(f.kind) ? kAllModels : kHalvo;
        if (name.operands == 1 && !w.number(f.value, 0, UINT32_MAX)) return false;
        if (name.operands == 3) {
            std::uint8_t key = 0, asc = 0, ascq = 0;
            if (!w.number(key, 0, 15) || !w.number(asc, 0, 0xFF) || !w.number(ascq, 0, 0xFF)) return false;
            f.sense = static_cast<std::uint32_t>(key) << 16 | asc << 8 | ascq;
        }
        s.faults.push_back(f);
        return true;
    }
    return w.fail("no fault \"" + kind + "\"");
}

// "KEY VALUE [SHEET]": the value for every sheet, or for sheet SHEET alone.
template <typename T>
bool everySheetOrOne(Words& w, long long lo, long long hi, T& every, std::map<long, T>& one) {
    T value{};
    if (!w.number(value, lo, hi)) return false;
    // "feed_ms 200" sets the common value, "feed_ms 200 3" sets sheet 3 alone. Neither form clears
    // the other, so a later common value leaves the entries of single sheets in place.
    if (w.done()) {
        every = value;
        return true;
    }
    long sheet = 0;
    if (!w.number(sheet, 1, kMaxSheets)) return false;
    one[sheet] = value;
    return true;
}

bool sheetLine(const std::string& k, Words& w, Scenario& s) {
    long sheet = 0, n = 0;
    if (!w.number(sheet, 1, kMaxSheets)) return false;
    if (k == "jam" || k == "double_feed" || k == "cover_open") {
        // One map holds all three faults, so a sheet has one at most and a later line for the same
        // sheet replaces the earlier.
        s.sheetFault[sheet] = k == "jam" ? 1 : k == "double_feed" ? 2 : 3;
    } else if (k == "empty_sense") {
        s.emptySense[sheet] = true;
    } else if (k == "eject_double_feed") {
        s.ejectDoubleFeed[sheet] = true;
    } else if (k == "early_ili") {
        if (!w.number(n, 0, kMaxPage)) return false;
        s.earlyIli[sheet] = n;
    } else if (k == "residue") {
        // The range spans both readings of a 32-bit value, so -1 and 4294967295 are both accepted,
        // and are kept as different numbers.
        if (!w.number(n, INT32_MIN, UINT32_MAX)) return false;
        s.residue[sheet] = n;
    } else {  // eject_polls, length_polls
        if (!w.number(n, -1, kMaxCount)) return false;
        (k == "eject_polls" ? s.ejectPolls : s.lengthPolls)[sheet] = n;
    }
    return true;
}

// A side word, when one follows: 0 front, 1 back; `side` unchanged when
// the line ends.
bool sideWord(Words& w, int& side) {
    if (w.done()) return true;
    std::string word;
    w.word(word);
    if (word != "front" && word != "back") return w.fail("a side is \"front\" or \"back\"");
    side = word == "back" ? 1 : 0;
    return true;
}

// patch SHEET CODE [front|back] [ANGLE], blank SHEET [front|back],
// edges SHEET XF YF XB YB, jam_width SHEET UNITS
bool pavikLine(const std::string& k, Words& w, Scenario& s) {
    long sheet = 0;
    if (!w.number(sheet, 1, kMaxSheets)) return false;
    if (k == "patch") {
        int code = 0, side = 0, turn = 0;
        // A word after the code is always read as the side, so an angle needs a side before it:
        // "patch 2 3 back 90" stores code 3 turned by 90 for sheet 2, side 1, while "patch 2 3 90"
        // is refused.
        if (!w.number(code, 1, 6) || !sideWord(w, side)) return false;
        if (!w.done()) {
            if (!w.number(turn, 0, 270)) return false;
            if (turn % 90 != 0) return w.fail("a patch sheet turns by 0, 90, 180 or 270");
        }
        s.patches[{sheet, side}] = {code, turn};
        return true;
    }
    if (k == "blank") {
        // -1 stands for both sides, since sideWord leaves it alone when the line ends: "blank 4"
        // marks sides 0 and 1 of sheet 4, "blank 4 back" side 1 alone.
        int side = -1;
        if (!sideWord(w, side)) return false;
        for (int one : {0, 1})
            if (side < 0 || side == one) s.blankSides.insert({sheet, one});
        return true;
    }
    if (k == "edges") {
        // Gathered in a local first, so the sheet gets an entry once all four counts have been
        // read.
        std::array<long, 4> counts{};
        for (long& c : counts)
            if (!w.number(c, 0, INT32_MAX)) return false;
        s.edges[sheet] = counts;
        return true;
    }
    return w.number(s.jamWidth[sheet], 0, kMaxCount);
}

// One line after its keyword: false with the reason in `w`; `models` the
// personalities that take it.
bool directive(const std::string& k, Words& w, Scenario& s, unsigned& models) {
    // Each assignment to `models` holds for the keywords tested below it, up to the next
    // assignment. The place of a test therefore decides which scanners accept the line, and moving
    // one past an assignment changes that.
    models = kAllModels;
    if (k == "model") {
        std::string m;
        if (!w.word(m)) return false;
        // The name is checked here but compared with the other lines at the end of parse, so a
        // model line may stand anywhere in the file.
        if (modelBit(m) == 0) return w.fail("no model \"" + m + "\"");
        s.model = m;
        return true;
    }
    if (k == "fail" || k == "power_on_reset") return failLine(k, w, s);
    if (k == "fault") return faultLine(w, s, models);
    if (k == "sense") {
        std::uint32_t sense = 0;
        if (!senseBytes(w, sense)) return false;
        s.standAloneSense = true;
        s.senseKey = static_cast<unsigned char>(sense >> 16), s.senseAsc = static_cast<unsigned char>(sense >> 8);
        s.senseAscq = static_cast<unsigned char>(sense);
        return true;
    }
    if (k == "printed") {
        // The bits record that a line was present, whatever its value: 1 for printed, 2 for
        // real_sheets, 4 for seed. parse reads them after the last line to adjust the defaults.
        s.sheetLinesNamed |= 1;
        return w.flag(s.printed);
    }
    if (k == "real_sheets") {
        s.sheetLinesNamed |= 2;
        return w.flag(s.realSheets);
    }
    if (k == "real_sheet_size") return w.number(s.realWidthMm, 10, 216) && w.number(s.realLengthMm, 10, 356);
    if (k == "seed") {
        s.sheetLinesNamed |= 4;
        return w.number(s.seed, 0, UINT32_MAX);
    }
    if (k == "counter") {
        int n = 0;
        // The && matters: the index is checked to be 0 to 15 before it is used on the array.
        return w.number(n, 0, 15) && w.number(s.counters[n], 0, UINT32_MAX);
    }
    if (k == "panel_key") return everySheetOrOne(w, 0, 0xFF, s.panelKey, s.sheetPanelKey);
    if (k == "sheets") return w.number(s.sheets, 0, kMaxSheets);
    if (k == "records") return w.number(s.keptRecords, 2, 65536);
    if (k == "feed_ms") return everySheetOrOne(w, 0, 60000, s.feedMs, s.sheetFeedMs);
    if (k == "jam" || k == "double_feed" || k == "cover_open") return sheetLine(k, w, s);

    models = kBrenik | kPavik;
    if (k == "early_ili" || k == "residue" || k == "empty_sense" || k == "eject_polls" || k == "length_polls" ||
        k == "eject_double_feed")
        return sheetLine(k, w, s);

    if (k == "blank") return pavikLine(k, w, s);

    models = kPavik;
    if (k == "patch" || k == "edges" || k == "jam_width") return pavikLine(k, w, s);

    models = kBrenik;
    if (k == "init") return w.number(s.initResult, LONG_MIN, LONG_MAX);
    if (k == "wireless") return w.flag(s.wireless);
    if (k == "flatbed") {
        std::string v;
        if (!w.word(v)) return false;
        if (v != "0" && v != "1" && v != "no_feeder") return w.fail("a flatbed is 0, 1 or no_feeder");
        // "no_feeder" sets both flags, as a scanner without a feeder still has its flatbed; "1"
        // sets the flatbed alone and "0" clears both.
        s.flatbed = v != "0";
        s.noFeeder = v == "no_feeder";
        return true;
    }
    if (k == "planes") return w.flag(s.planes);
    if (k == "separate") return w.flag(s.separate);
    if (k == "light_curve") return w.flag(s.lightCurve);
    if (k == "sensor_layout") return w.number(s.sensorMode, 0, 1);
    if (k == "units") return w.number(s.units, 0, 0xFFFF);
    if (k == "serial") {
        if (!w.word(s.serial)) return false;
        // Checked before the resize, which would silently cut a longer text. The resize then pads
        // with spaces to the fixed width: a serial of 5 characters gets 11 spaces.
        if (s.serial.size() > 16) return w.fail("a serial number has at most 16 characters");
        s.serial.resize(16, ' ');
        return true;
    }
    if (k == "firmware") {
        int n = 0;
        if (!w.number(n, 0, 1) || !w.word(s.firmware[n])) return false;
        if (s.firmware[n].size() > 8) return w.fail("a firmware version has at most 8 characters");
        s.firmware[n].resize(8, ' ');
        return true;
    }
    if (k == "error_history") {
        s.errorHistory.clear();
        // Tells an empty history from one that was not given: the keyword without bytes is valid
        // and leaves the list empty with this flag set. A second line replaces the first.
        s.errorHistorySet = true;
        for (std::string b; !w.done();) {
            unsigned v = 0;
            w.word(b);
            if (b.size() > 2) return w.fail("\"" + b + "\" is not a byte");
            if (!w.hex(b, v, 0xFF)) return false;
            // Tested before the byte is added, so 192 bytes pass and the 193rd is refused.
            if (s.errorHistory.size() == 192) return w.fail("an error history has at most 192 bytes");
            s.errorHistory.push_back(static_cast<std::uint8_t>(v));
        }
        return true;
    }

    models = kHalvo;
    if (k == "responses") {
        std::string mode;
        if (!w.word(mode)) return false;
        if (mode != "stream" && mode != "call") return w.fail("responses come by \"stream\" or \"call\"");
        s.responsesOnStream = mode == "stream";
        return true;
    }
    if (k == "open_status") return w.number(s.openStatus, 0, UINT32_MAX);
    if (k == "vendor") {
        if (!w.word(s.vendor)) return false;
        if (s.vendor.size() > 8) return w.fail("a vendor has at most 8 characters");
        s.vendor.resize(8, ' ');
        return true;
    }
    if (k == "device_type") return w.number(s.deviceType, 0, 31);
    if (k == "basic") return w.number(s.basicX, 0, 0xFFFF) && w.number(s.basicY, 0, 0xFFFF);
    if (k == "window") return w.number(s.windowWidth, 0, UINT32_MAX) && w.number(s.windowLength, 0, UINT32_MAX);
    if (k == "ultrasonic") return w.flag(s.ultrasonic);
    if (k == "reserve") return w.number(s.reserve, 0, 15);
    if (k == "page") {
        std::string n;
        if (!w.word(n)) return false;
        // The feeder's sheets as the scanner sends them, the default;
        // `interleaved` is their older name.
        if (n != "feeder" && n != "interleaved") return w.fail("the page is \"feeder\" or \"interleaved\"");
        s.page.clear();
        return true;
    }
    if (k == "record") {
        unsigned kind = 0;
        if (!w.number(kind, 1, 8)) return false;
        ByteString bytes;
        for (std::string b; !w.done();) {
            unsigned v = 0;
            w.word(b);
            if (b.size() > 2) return w.fail("\"" + b + "\" is not a byte");
            if (!w.hex(b, v, 0xFF)) return false;
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        // Replaces an earlier record of the same kind; a line without bytes stores an empty
        // record, which differs from having no entry.
        s.records[kind] = bytes;
        return true;
    }
    if (k == "scanners") return w.number(s.scanners, 0, 64);
    if (k == "descriptor_size") return w.number(s.descriptorSize, 0, kMaxDescriptor);
    return w.fail("unknown line");
}

std::string lineError(int number, const std::string& why, const std::string& line) {
    return "scenario line " + std::to_string(number) + ": " + why + ": \"" + line + "\"";
}

}  // namespace

// Matches the exact lower-case name. 0 means unknown, and callers rely on it to refuse a name.
unsigned modelBit(const std::string& model) {
    if (model == "brenik") return kBrenik;
    if (model == "halvo") return kHalvo;
    if (model == "pavik") return kPavik;
    return 0;
}

ByteString CountingPattern(std::size_t n) {
    ByteString bytes(n);
    // Adding i >> 8 shifts the pattern by one for each block of 256 bytes: byte 0 is 0, byte 1 is
    // 7, byte 256 is 1. With i * 7 alone every block would be the same; this way the pattern
    // repeats after 65536 bytes.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

bool Scenario::parse(const std::string& text, Scenario& out, std::string& error) {
    Scenario s;
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Stepping past the line end makes a text that ends in a newline stop here, with no empty
        // last line. Skipped lines still count, so the numbers match an editor's.
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Copied before the remark is cut off, so that an error shows the line as written.
        const std::string shown = line;
        if (line.find('\0') != std::string::npos) {
            error = lineError(number, "a NUL byte", "");
            return false;
        }
        // A '#' starts a remark even inside a word, so no value can contain one.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        Words w(line);
        if (w.empty()) continue;
        // A file cut off in mid-write could end in "feed_ms 20" where "feed_ms 200" was meant, and
        // would read as valid. The test follows the empty check, so a last line that is blank or a
        // remark needs no line end.
        if (end == std::string::npos) {
            error = lineError(number, "cut short without its line end", shown);
            return false;
        }
        unsigned models = kAllModels;
        const std::string keyword = w.keyword();
        if (!directive(keyword, w, s, models)) {
            error = lineError(number, w.why().empty() ? "cannot read it" : w.why(), shown);
            return false;
        }
        // Leftover words are caught here for all directives, so the readers need not check for the
        // end of the line themselves.
        if (!w.done()) {
            error = lineError(number, "more than the line takes", shown);
            return false;
        }
        // The mask is stored, not tested, because the model may be named further down or come from
        // the loader.
        s.lines.push_back({number, models});
    }
    // A file that names how its sheets look gets no more than it names:
    // `printed` or `real_sheets` alone leaves the other off, and the sheets
    // vary then only with a `seed` line (which alone keeps the defaults).
    if ((s.sheetLinesNamed & 3) != 0) {
        if ((s.sheetLinesNamed & 1) == 0) s.printed = false;
        if ((s.sheetLinesNamed & 2) == 0) s.realSheets = false;
        s.varied = (s.sheetLinesNamed & 4) != 0;
    }
    // A file that names its model is checked at once. Otherwise its lines stay unchecked until a
    // caller settles the result with the loader's name.
    if (!s.model.empty() && !s.settle(s.model, error)) return false;
    out = std::move(s);
    return true;
}

// Must run before the scenario is used, since it fixes `model`. It may run again, as it does from
// fromFile after parse: the same or an empty loader passes, while another one is refused. `model`
// changes only on success.
bool Scenario::settle(const std::string& loader, std::string& error) {
    if (!loader.empty() && !model.empty() && model != loader) {
        error = "the scenario is for the " + model + " scanner, not the " + loader + " scanner that loads it";
        return false;
    }
    // The file's own model comes first, then the loader, then "brenik" when neither names one.
    const std::string chosen = !model.empty() ? model : !loader.empty() ? loader : "brenik";
    const unsigned bit = modelBit(chosen);
    if (bit == 0) {
        error = "no model \"" + chosen + "\"";
        return false;
    }
    for (const Line& line : lines) {
        if ((line.models & bit) == 0) {
            error = "scenario line " + std::to_string(line.number) + ": the " + chosen + " scanner does not take this line";
            return false;
        }
    }
    model = chosen;
    return true;
}

bool Scenario::readFile(const std::string& path, std::string& text, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read the scenario file " + path + ": " + std::system_category().message(errno);
        return false;
    }
    // Tested before the open because a folder may open as a stream and fail only when read, and
    // opening a pipe could block. stat follows links, so a link to a regular file passes.
    if (!S_ISREG(st.st_mode)) {
        error = "the scenario file " + path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a file");
        return false;
    }
    // Binary mode hands the bytes over unchanged; parse deals with carriage returns and NUL bytes
    // itself.
    std::ifstream file(path, std::ios::binary);
    text.clear();
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file || file.bad()) {
        error = "cannot read the scenario file " + path;
        return false;
    }
    return true;
}

bool Scenario::fromFile(const std::string& path, Scenario& out, std::string& error, const std::string& loader) {
    std::string text;
    if (!readFile(path, text, error)) return false;
    Scenario s;
    if (!parse(text, s, error) || !s.settle(loader, error)) {
        // readFile's messages already carry the path; those of parse and settle do not, so it is
        // put in front here.
        error = path + ": " + error;
        return false;
    }
    out = std::move(s);
    return true;
}

bool Scenario::sameFile(const std::string& a, const std::string& b) {
    // Equal names match without touching the disk, so a missing file named twice is not reported
    // as two files; readFile gives the error for it later.
    if (a == b) return true;
    // Compared as files (device and inode): "a.sc" and "$PWD/./a.sc", or a
    // link and its target, are one file.
    std::error_code ec;
    // If either file cannot be examined, the error code is set and the names count as different.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool Scenario::environmentFile(std::string& path, std::string& error) {
    const char* current = std::getenv(kScenarioVariable);
    const char* older = std::getenv(kOlderScenarioVariable);
    // A variable set to nothing counts as unset, so it neither conflicts with the other variable
    // nor hides it.
    if (current != nullptr && *current == '\0') current = nullptr;
    if (older != nullptr && *older == '\0') older = nullptr;
    if (current != nullptr && older != nullptr && !sameFile(current, older)) {
        error = std::string("two scenario files: ") + kScenarioVariable + "=" + current + " and " +
                kOlderScenarioVariable + "=" + older + " (set one)";
        return false;
    }
    // Both variables may be set when they lead to one file, and the current name is then used. An
    // empty path with a true result means that no scenario was asked for.
    path = current != nullptr ? current : older != nullptr ? older : "";
    return true;
}

bool Scenario::fromEnvironment(Scenario& out, std::string& error, const std::string& loader) {
    std::string path;
    if (!environmentFile(path, error)) return false;
    // Without a file the built-in defaults apply. They hold no lines to refuse, so settle can fail
    // here only on a loader name that modelBit does not know.
    if (path.empty()) {
        Scenario s;
        if (!s.settle(loader, error)) return false;
        out = std::move(s);
        return true;
    }
    return fromFile(path, out, error, loader);
}

}  // namespace KezSim
