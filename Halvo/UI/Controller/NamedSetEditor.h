// One editor for the panels that keep a list of named sets: the favourites
// and the custom gamma sets.
//
// Such a panel edits a working list (the controller's mTemporaryData) in a
// table beside a name field and its add and remove buttons; only its OK
// writes the list back. Adding under a name the list holds replaces that
// entry after a question (Return keeps the old one); a reserved title is
// refused with an alert; a full list takes no new name; removing asks
// first. After every edit the table is reloaded with no selection, the
// field offers a fresh untitled name and OK becomes enabled. The panels
// differ only in what this record says.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Value.h"

namespace HalvoUI {

class FWindow;

struct NamedSetPanel {
    FWindow* window = nullptr;
    int tableTag = 0, nameFieldTag = 0, addTag = 0, removeTag = 0, okTag = 1;
    std::size_t maxEntries = 0;
    std::size_t maxNameUnits = 0;
    int reservedName = 0;          // what `contains` answers for a reserved title
    const char* notUsedKey = "";   // "<key> Message" and "<key> Info": a reserved title
    const char* alreadyKey = "";   // "<key> Message" and "<key> Info": replacing an entry
    const char* removeKey = "";    // the removal question, "%@" the entry's name
    std::string (*entryName)(const Kez::Platform::Value& entry) = nullptr;
    // The entry's index in the working list, `reservedName` or -1.
    std::function<int(const std::string& name)> contains;
    std::function<std::string()> untitled;
    // The entry to keep under `name`, or none when there is nothing to keep.
    std::function<std::optional<Kez::Platform::Value>(const std::string& name)> makeEntry;
};

// The index of the first entry of `list` whose name is `name`, else -1.
int IndexOfNamedSet(const Kez::Platform::Value& list, const std::string& name,
                    std::string (*entryName)(const Kez::Platform::Value&));

}  // namespace HalvoUI
