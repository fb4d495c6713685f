#include "MdnsMessage.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace netlocator {

namespace {

// Compression pointers a name may follow. Every pointer must point before
// the part of the name it continues, so a chain cannot loop; the bound only
// keeps a long chain of pointers from being walked.
constexpr int kMaxPointers = 127;

constexpr std::uint8_t kPointerMask = 0xC0;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(text[i]) != lowerAscii(prefix[i]))
            return false;
    return true;
}

// Whether `needle` occurs in `text`, ignoring case. An empty needle names
// no model and matches nothing.
bool containsNoCase(std::string_view text, std::string_view needle) {
    if (needle.empty() || needle.size() > text.size())
        return false;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), needle))
            return true;
    return false;
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The strings of one TXT record's data. The data is read as text up to its
// first zero byte, as length-prefixed strings; a string the zero byte cuts
// keeps what comes before it. A length byte is a length whatever its value
// (a string may hold up to 255 bytes), and what a string holds is not
// judged here. Nothing when a string runs past the data.
std::optional<std::vector<std::string_view>> txtStrings(const std::uint8_t* data, std::size_t size) {
    const std::size_t end = static_cast<std::size_t>(std::find(data, data + size, 0) - data);
    std::vector<std::string_view> strings;
    std::size_t i = 0;
    while (i < end) {
        const std::size_t len = data[i];
        if (len > size - i - 1)
            return std::nullopt;
        const std::size_t stop = std::min(i + 1 + len, end);
        strings.emplace_back(reinterpret_cast<const char*>(data + i + 1), stop - i - 1);
        i += 1 + len;
    }
    return strings;
}

bool isAscii(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The value of the first string that begins with `key` (ignoring case).
std::optional<std::string_view> txtValue(const std::vector<std::string_view>& strings, std::string_view key) {
    for (std::string_view s : strings)
        if (startsWithNoCase(s, key))
            return s.substr(key.size());
    return std::nullopt;
}

// The tuples of one TXT record from `sender`. Only the strings read, the
// model's and the first of each value key's, must be ASCII text: one that
// is not skips the record. Every other string (a long note, a location in
// UTF-8) is passed over.
void acceptTxt(const WantedModels& wanted, const std::uint8_t* data, std::size_t size, Answers& answers,
               const std::string& sender) {
    const auto strings = txtStrings(data, size);
    if (!strings)
        return;
    const auto model = txtValue(*strings, "mdl=");
    if (!model || !isAscii(*model))
        return;
    std::vector<std::string_view> values;
    for (std::string_view key : {"SERIAL=", "device=", "ethaddr="}) {
        if (const auto value = txtValue(*strings, key)) {
            if (!isAscii(*value))
                return;
            values.push_back(*value);
        }
    }
    for (const WantedModel& w : wanted) {
        if (!containsNoCase(*model, w.first))
            continue;
        Answer answer{sender, w.first};
        answer.insert(answer.end(), values.begin(), values.end());
        answers.push_back(std::move(answer));
    }
}

}  // namespace

Labels getSrvDomainName(const std::string& serviceType) {
    Labels labels;
    if (serviceType.empty())
        return labels;
    const std::string name = serviceType + ".local";
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return labels;
}

std::vector<std::uint8_t> createServiceRequest(const Labels& labels, bool unicast) {
    std::vector<std::uint8_t> query;
    if (labels.empty())
        return query;
    std::size_t nameSize = 1;
    for (const std::string& label : labels) {
        if (label.empty() || label.size() > kMaxLabel)
            return query;
        nameSize += 1 + label.size();
    }
    if (nameSize > kMaxName)
        return query;
    for (std::uint16_t field : {0, 0, 1, 0, 0, 0})
        put16(query, field);
    for (const std::string& label : labels) {
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    query.push_back(0);
    put16(query, kTypePtr);
    put16(query, unicast ? 0 : 1);
    return query;
}

long getRecDomainName(const std::uint8_t* message, std::size_t length, std::size_t offset, std::string& name) {
    name.clear();
    std::size_t pos = offset;
    std::size_t limit = offset;  // a pointer must point before this
    std::size_t after = 0;       // offset after the name, once a pointer was met
    std::size_t wire = 1;        // name bytes on the wire, the final zero included
    int pointers = 0;
    for (;;) {
        if (pos >= length)
            return -1;
        const std::uint8_t b = message[pos];
        if (b == 0)
            break;
        if ((b & kPointerMask) == kPointerMask) {
            if (pos + 1 >= length || ++pointers > kMaxPointers)
                return -1;
            const std::size_t target = static_cast<std::size_t>(read16(message + pos) & 0x3FFF);
            if (target >= limit)
                return -1;
            if (after == 0)
                after = pos + 2;
            pos = limit = target;
            continue;
        }
        if (b > kMaxLabel)
            return -1;
        wire += 1 + b;
        if (wire > kMaxName || b > length - pos - 1)
            return -1;
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(message + pos + 1), b);
        pos += 1 + b;
    }
    return static_cast<long>(after != 0 ? after : pos + 1);
}

void getSrvReply(const WantedModels& wanted, const std::uint8_t* message, std::size_t length, Answers& answers,
                 const std::string& sender) {
    if (message == nullptr || length <= kHeaderSize)
        return;
    const unsigned questions = read16(message + 4);
    const unsigned records = read16(message + 6);
    if (records == 0)
        return;
    std::size_t pos = kHeaderSize;
    std::string name;
    // A response normally carries no question; one that echoes it is read
    // past it rather than taken for records.
    for (unsigned q = 0; q < questions; ++q) {
        const long next = getRecDomainName(message, length, pos, name);
        if (next < 0 || length - static_cast<std::size_t>(next) < 4)
            return;
        pos = static_cast<std::size_t>(next) + 4;
    }
    for (unsigned r = 0; r < records; ++r) {
        const long next = getRecDomainName(message, length, pos, name);
        if (next < 0 || length - static_cast<std::size_t>(next) < 10)
            return;
        pos = static_cast<std::size_t>(next);
        const std::uint16_t type = read16(message + pos);
        const bool goodbye = read16(message + pos + 4) == 0 && read16(message + pos + 6) == 0;
        const std::size_t dataSize = read16(message + pos + 8);
        pos += 10;
        if (dataSize > length - pos)
            return;
        if (type == kTypeTxt && !goodbye)
            acceptTxt(wanted, message + pos, dataSize, answers, sender);
        pos += dataSize;
    }
}

}  // namespace netlocator
