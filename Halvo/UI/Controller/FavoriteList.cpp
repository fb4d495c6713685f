/*
 * Reads the saved list into entries that can be offered, and converts names between UTF-8 text and
 * the fixed-size capability item. Offered passes each array value through Read, then keeps those
 * that SharesVersion accepts. CleanName, Read and NameItem share Cut, so typed, loaded and stored
 * names obey one limit. Nothing is kept between calls.
 */
#include "Halvo/UI/Controller/FavoriteList.h"

#include <cstring>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Model/Text.h"

namespace HalvoUI::Favorites {

namespace {

bool IsWhiteSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The name cut to the capability's units, never inside a surrogate pair.
std::u16string Cut(std::u16string units) { return ScanArea::CutPaperName(std::move(units)); }

}  // namespace

// A saved 0x10003 against a current 0x0002 leaves 0x0002, a match; 0x10000 against itself leaves
// 0, no match.
bool SharesVersion(std::int64_t saved, std::int64_t current) { return (saved & current & 0xFFFF) != 0; }

std::optional<Entry> Read(const Kez::Platform::Value& value) {
    const Kez::Platform::DictionaryRef entry = value.dictionary();
    if (!entry) return std::nullopt;
    const std::string* name = entry->get("Name").string();
    const Kez::Platform::Integer* version = entry->get("DataVersion").integerValue();
    const Kez::Platform::Value& data = entry->get("Data");
    if (!name || !version || !data.bytes()) return std::nullopt;
    const std::optional<std::u16string> units = ToUtf16(*name);
    if (!units || units->empty()) return std::nullopt;
    return Entry{ToUtf8(Cut(*units)), version->asSigned(), data};
}

std::vector<Entry> Offered(const Kez::Platform::ArrayRef& list, std::int64_t current) {
    std::vector<Entry> offered;
    if (!list) return offered;
    for (const Kez::Platform::Value& value : list->items()) {
        std::optional<Entry> entry = Read(value);
        if (entry && SharesVersion(entry->version, current)) offered.push_back(std::move(*entry));
    }
    return offered;
}

std::string CleanName(const std::string& typed) {
    std::u16string units = ToUtf16(typed).value_or(std::u16string());
    // The kept range is [begin, end); a name of white space alone ends with begin == end and
    // becomes empty.
    std::size_t begin = 0, end = units.size();
    while (begin < end && IsWhiteSpace(units[begin])) ++begin;
    while (end > begin && IsWhiteSpace(units[end - 1])) --end;
    return ToUtf8(Cut(units.substr(begin, end - begin)));
}

std::size_t NameUnits(const std::string& name) {
    const std::optional<std::u16string> units = ToUtf16(name);
    return units ? units->size() : name.size();
}

std::vector<std::uint8_t> NameItem(const std::string& name) {
    // At most 65 bytes are used, the length byte and 32 units of two bytes; the rest stays zero.
    std::vector<std::uint8_t> item(256, 0);
    const std::u16string units = Cut(ToUtf16(name).value_or(std::u16string()));
    // Counts units, not bytes: "Scan" stores 4, followed by 8 bytes.
    item[0] = static_cast<std::uint8_t>(units.size());
    std::memcpy(item.data() + 1, units.data(), units.size() * sizeof(char16_t));
    return item;
}

std::optional<std::string> ItemName(const std::uint8_t* item) {
    // The marker occupies the length byte, so it is tested before that byte is taken as a count.
    if (item[0] == kNameMarker) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(item[0], kMaxNameUnits);
    std::u16string units(count, u'\0');
    std::memcpy(units.data(), item + 1, count * sizeof(char16_t));
    return ToUtf8(units);
}

std::string UntitledName(const std::string& base, const std::function<bool(const std::string&)>& taken) {
    if (!taken(base)) return base;
    // With base and "base-2" taken the result is "base-3". The loop ends only when `taken` returns
    // false.
    for (int n = 2;; ++n) {
        std::string name = base + "-" + std::to_string(n);
        if (!taken(name)) return name;
    }
}

}  // namespace HalvoUI::Favorites
