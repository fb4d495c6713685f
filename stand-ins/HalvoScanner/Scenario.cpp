/*
 * Turns scenario text into a `Scenario`. The text is taken line by line: the comment is cut off,
 * the first word picks the setting, and small readers check each operand's range before storing
 * it. The first line that cannot be used ends the parse with a message, and the settings gathered
 * so far are dropped, so a caller gets a whole scenario or none.
 */
#include "HalvoScanner/Scenario.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace KezSim {
namespace {

// Bounds the memory a single `page` line can ask for, here 64 MiB.
constexpr std::size_t kMaxPage = 64u << 20;
constexpr std::size_t kMaxDescriptor = 4096;

struct FaultName {
    const char* name;
    FaultKind kind;
    int operands;  // 0, 1 (a value) or 3 (a sense)
};
constexpr FaultName kFaultNames[] = {
    {"command-write", FaultKind::CommandWrite, 1},     {"data-write", FaultKind::DataWrite, 1},
    {"data-read", FaultKind::DataRead, 1},             {"response1-read", FaultKind::Response1Read, 1},
    {"response2-read", FaultKind::Response2Read, 1},   {"short-data", FaultKind::ShortData, 1},
    {"over-report", FaultKind::OverReport, 1},         {"short-response1", FaultKind::ShortResponse1, 0},
    {"short-response2", FaultKind::ShortResponse2, 0}, {"check1", FaultKind::Check1, 3},
    {"check2", FaultKind::Check2, 3},                  {"invalid-sense", FaultKind::InvalidSense, 0},
};

// A whole number up to `max`, decimal or 0x hexadecimal.
bool number(std::istringstream& in, unsigned long max, unsigned long* out) {
    std::string word;
    // A minus sign is refused here because `strtoul` would accept it and wrap the value to a large
    // positive number.
    if (!(in >> word) || word.empty() || word[0] == '-') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(word.c_str(), &end, 0);
    // `end` must have reached the end of the word, so "12x" is refused instead of read as 12.
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Without a `max`, the limit is T with all bits set: 255 for a byte, 65535 for 16 bits. That works
// for unsigned types only; for an int it is -1, which turns into the largest unsigned long, so an
// int field such as `scanners` must pass its own limit.
template <typename T>
bool field(std::istringstream& in, T* out, unsigned long max = static_cast<unsigned long>(T(~T(0)))) {
    unsigned long v = 0;
    if (!number(in, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
}

// Reads opcode, occurrence and kind, then as many operands as the kind's table row asks for.
// Occurrences count from 1, so 0 is refused, as is an unknown kind.
bool parseFault(std::istringstream& in, Fault* fault) {
    unsigned long occurrence = 0;
    std::string kind;
    if (!field(in, &fault->opcode) || !number(in, 1u << 20, &occurrence) || occurrence == 0 || !(in >> kind))
        return false;
    fault->occurrence = static_cast<int>(occurrence);
    for (const FaultName& name : kFaultNames) {
        if (kind != name.name) continue;
        fault->kind = name.kind;
        if (name.operands == 1) return field(in, &fault->value);
        if (name.operands == 3) {
            std::uint8_t key = 0, asc = 0, ascq = 0;
            if (!field(in, &key, 15) || !field(in, &asc) || !field(in, &ascq)) return false;
            // "check1 3 0x11 0" gives 0x31100. The key is limited to 15 because it has only four
            // bits in the sense record.
            fault->sense = static_cast<std::uint32_t>(key) << 16 | asc << 8 | ascq;
        }
        return true;
    }
    return false;
}

// Reads one setting's operands and leaves any further words in the stream for `parse` to refuse. A
// false return may leave `s` partly changed, which is harmless only because `parse` then discards
// it.
bool parseLine(const std::string& key, std::istringstream& in, Scenario* s) {
    if (key == "responses") {
        std::string mode;
        in >> mode;
        s->responsesOnStream = mode == "stream";
        return mode == "stream" || mode == "call";
    }
    if (key == "open-status") return field(in, &s->openStatus);
    if (key == "vendor") {
        // One word is read, so a vendor name cannot contain spaces. A shorter one is padded to
        // fill the 8-byte INQUIRY field.
        if (!(in >> s->vendor) || s->vendor.size() > 8) return false;
        s->vendor.resize(8, ' ');
        return true;
    }
    if (key == "device-type") return field(in, &s->deviceType, 31);
    if (key == "basic") return field(in, &s->basicX) && field(in, &s->basicY);
    if (key == "window") return field(in, &s->windowWidth) && field(in, &s->windowLength);
    if (key == "ultrasonic") return field(in, &s->ultrasonic, 1);
    if (key == "reserve") return field(in, &s->reserve, 15);
    if (key == "page") {
        std::size_t n = 0;
        if (!field(in, &n, kMaxPage)) return false;
        s->page = CountingPattern(n);
        return true;
    }
    if (key == "record") {
        unsigned kind = 0;
        if (!field(in, &kind, 8) || kind == 0) return false;
        ByteString bytes;
        std::string word;
        // Takes every word to the end of the line. A line with no bytes stores an empty record,
        // which differs from having no record, where the default answer applies.
        while (in >> word) {
            char* end = nullptr;
            const unsigned long b = std::strtoul(word.c_str(), &end, 16);
            // The range test still matters with two characters: "-1" fits but wraps to a huge
            // value.
            if (*end != '\0' || word.size() > 2 || b > 0xFF) return false;
            bytes.push_back(static_cast<std::uint8_t>(b));
        }
        s->records[kind] = bytes;
        return true;
    }
    if (key == "scanners") return field(in, &s->scanners, 64);
    if (key == "descriptor-size") return field(in, &s->descriptorSize, kMaxDescriptor);
    if (key == "fault") {
        Fault f;
        if (!parseFault(in, &f)) return false;
        s->faults.push_back(f);
        return true;
    }
    return false;
}

}  // namespace

ByteString CountingPattern(std::size_t n) {
    ByteString bytes(n);
    // The bytes run 0, 7, 14 and so on. Adding `i >> 8` shifts each block of 256, so byte 256 is 1
    // where byte 0 is 0; without it the pattern would repeat every 256 bytes and a read misplaced
    // by a whole block would go unnoticed.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

std::optional<Scenario> Scenario::parse(const std::string& text, std::string* error) {
    Scenario s;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // With no '#', `find` gives npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) continue;
        std::string rest;
        // A word left over after a setting makes the line bad, so "ultrasonic 1 1" is refused
        // instead of half read.
        if (!parseLine(key, in, &s) || (in >> rest)) {
            if (error != nullptr) *error = "line " + std::to_string(number) + ": cannot use \"" + line + "\"";
            return std::nullopt;
        }
    }
    return s;
}

std::optional<Scenario> Scenario::fromEnvironment(std::string* error) {
    const char* path = std::getenv(kScenarioVariable);
    // A variable set to nothing counts as not set.
    if (path == nullptr || *path == '\0') return Scenario{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) *error = std::string("cannot read the scenario ") + path;
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::optional<Scenario> s = parse(text, error);
    // Puts the path before the line message that `parse` has just written to the same string.
    if (!s && error != nullptr) *error = std::string(path) + ", " + *error;
    return s;
}

}  // namespace KezSim
