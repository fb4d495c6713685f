// The favourites as the preference file keeps them: an array under
// "FavoriteSettings" of dictionaries {"Name": string, "DataVersion":
// integer, "Data": the flattened capability record}.
//
// The file may hold anything. An entry is used only when it is a
// dictionary with a non-empty, valid UTF-8 "Name" string, an integer
// "DataVersion" and a data "Data"; any other entry is skipped, as is one
// whose version shares no bit with the current data version in their low
// 16 bits (a record of another layout). A used name longer than the 32
// UTF-16 units the favourite-name capability holds is cut to 32 (never
// inside a surrogate pair), so what the window shows, stores and looks
// for is always the cut name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace HalvoUI::Favorites {

inline constexpr std::size_t kMaxNameUnits = 32;
inline constexpr std::size_t kMaxEntries = 50;  // the panel saves no more
inline constexpr int kReservedName = 1000;      // containsFavoriteDataNames' answer for a reserved title

// Whether a favourite saved with `saved` may be unflattened now.
bool SharesVersion(std::int64_t saved, std::int64_t current);

struct Entry {
    std::string name;  // cut to kMaxNameUnits
    std::int64_t version = 0;
    Kez::Platform::Value data;
};

// The entry a file value stands for; nothing for a wrong type or an empty name.
std::optional<Entry> Read(const Kez::Platform::Value& value);

// The usable entries of `list` (null: none) offered at `current`, in order.
std::vector<Entry> Offered(const Kez::Platform::ArrayRef& list, std::int64_t current);

// A typed name as the panel saves it: trimmed of white space (spaces and
// tabs, Unicode's space separators included), then cut to kMaxNameUnits.
std::string CleanName(const std::string& typed);

// The UTF-16 length of a name (its byte count when it is not UTF-8).
std::size_t NameUnits(const std::string& name);

// The favourite-name capability's item for `name` (a length byte and the
// units, cut to kMaxNameUnits), the empty item for an empty name.
std::vector<std::uint8_t> NameItem(const std::string& name);
// The name an item holds; the full-automatic marker gives nothing.
std::optional<std::string> ItemName(const std::uint8_t* item);

// `base`, else "base-2", "base-3", ... : the first that `taken` refuses.
std::string UntitledName(const std::string& base, const std::function<bool(const std::string&)>& taken);

}  // namespace HalvoUI::Favorites
