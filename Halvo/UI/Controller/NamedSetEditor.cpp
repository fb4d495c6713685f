// The named-set list editor shared by the favourites and custom gamma
// panels (NamedSetEditor.h).
#include "Halvo/UI/Controller/NamedSetEditor.h"

#include "Halvo/UI/Controller/FavoriteList.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

namespace HalvoUI {

using Kez::Platform::ArrayRef;
using Kez::Platform::Value;

namespace {

// Any answer but the first button counts as a refusal, so the confirming button must be listed
// first in alert.buttons.
bool AnsweredFirst(const Kez::Platform::Alert& alert) {
    return Kez::Platform::alertPresenter()->present(alert).button == Kez::Platform::AlertAnswer::kFirstButton;
}

// Null when the tag is missing or belongs to another kind of view. This and the two helpers below
// dereference sets.window, so callers must have tested it.
std::shared_ptr<TableView> Table(const NamedSetPanel& sets) {
    return std::dynamic_pointer_cast<TableView>(sets.window->contentView()->viewWithTag(sets.tableTag));
}

std::shared_ptr<TextField> NameField(const NamedSetPanel& sets) {
    return std::dynamic_pointer_cast<TextField>(sets.window->contentView()->viewWithTag(sets.nameFieldTag));
}

// Used both for enabling Add and for saving, so a field of spaces alone counts as empty in both
// places.
std::string TypedName(const NamedSetPanel& sets) {
    return Favorites::CleanName(GetItemString(sets.window->contentView().get(), sets.nameFieldTag).value_or(""));
}

}  // namespace

// Compares exactly and returns the first match if names repeat; -1 also stands for a value that is
// not an array. entryName is called on each entry up to the match, whatever the entry's type.
int IndexOfNamedSet(const Value& list, const std::string& name, std::string (*entryName)(const Value&)) {
    if (const ArrayRef entries = list.array()) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
            if (entryName(entries->at(i)) == name) return static_cast<int>(i);
        }
    }
    return -1;
}

// OK stays disabled until changeNamedSetItems has changed the list. mTemporaryData must already
// hold the working array, or Add stays disabled as well.
void QZUIController::openNamedSetPanel(const NamedSetPanel& sets) {
    if (!sets.window) return;
    SetItemEnabled(sets.window->contentView().get(), sets.okTag, false);
    std::shared_ptr<TextField> field = NameField(sets);
    if (auto limited = std::dynamic_pointer_cast<FTextField>(field)) {
        limited->setInvalidCharsInString("");  // any character, but no more than the name holds
        limited->setValidLength(static_cast<int>(sets.maxNameUnits));
    }
    // Drops the name that an earlier Add recorded in the cell.
    if (field) field->cell()->setRepresentedObject(Value());
    showNamedSetList(sets);
}

// The order matters: the selection is cleared before the untitled name goes in, and the sync comes
// last because it reads both the field and the selection.
void QZUIController::showNamedSetList(const NamedSetPanel& sets) {
    if (auto table = Table(sets)) {
        table->reloadData();
        table->deselectAll();
    }
    if (std::shared_ptr<TextField> field = NameField(sets)) {
        field->setStringValue(sets.untitled());
        sets.window->makeFirstResponder(field);
    }
    syncNamedSetPanel(sets);
}

void QZUIController::syncNamedSetPanel(const NamedSetPanel& sets) {
    if (!sets.window) return;
    View* panel = sets.window->contentView().get();
    const ArrayRef working = mTemporaryData.array();
    // With a limit of 50, a list of 49 still allows Add and a list of 50 does not.
    SetItemEnabled(panel, sets.addTag, !TypedName(sets).empty() && working && working->size() < sets.maxEntries);
    std::shared_ptr<TableView> table = Table(sets);
    SetItemEnabled(panel, sets.removeTag, table && table->selectedRow() >= 0);
}

// Edits the working array in place through the reference taken from mTemporaryData, so nothing is
// assigned back. Each refused or cancelled path returns early, leaving the list and the OK button
// as they were.
void QZUIController::changeNamedSetItems(UIObject* sender, const NamedSetPanel& sets) {
    auto view = dynamic_cast<View*>(sender);
    const ArrayRef working = mTemporaryData.array();
    if (!view || !working || !sets.window || !mSettings) return;
    std::shared_ptr<TableView> table = Table(sets);
    std::shared_ptr<TextField> field = NameField(sets);
    // Read before showNamedSetList replaces the field's text with the untitled name.
    const std::string name = TypedName(sets);

    Kez::Platform::Alert alert;
    alert.style = Kez::Platform::Alert::Style::Critical;
    if (view->tag() == sets.addTag) {
        // Add is disabled for these; a click that still arrives does nothing.
        if (name.empty()) return;
        const int index = sets.contains(name);
        // The limit concerns new names only; replacing an entry leaves the size unchanged.
        if (index < 0 && working->size() >= sets.maxEntries) return;
        // Must precede the index >= 0 test, or the reserved answer would be used as a position in
        // the array.
        if (index == sets.reservedName) {
            alert.message = FormatWithObject(localized(std::string(sets.notUsedKey) + " Message"), name);
            alert.informative = localized(std::string(sets.notUsedKey) + " Info");
            alert.buttons = {localized("OK")};
            Kez::Platform::alertPresenter()->present(alert);
            return;
        }
        if (index >= 0) {
            // Replacing asks first; Return keeps the old one.
            alert.message = FormatWithObject(localized(std::string(sets.alreadyKey) + " Message"), name);
            alert.informative = localized(std::string(sets.alreadyKey) + " Info");
            alert.buttons = {localized("OK"), localized("Cancel")};
            alert.returnButton = 1;
            if (!AnsweredFirst(alert)) return;
        }
        // Built only after the user has agreed; an empty result leaves the list unchanged.
        const std::optional<Value> entry = sets.makeEntry(name);
        if (!entry) return;
        if (index >= 0) {
            working->set(static_cast<std::size_t>(index), *entry);
        } else {
            working->push(*entry);
        }
        if (field) field->cell()->setRepresentedObject(Value(name));
    } else if (view->tag() == sets.removeTag) {
        const int row = table ? table->selectedRow() : -1;
        // Without a selection the row is -1, which the cast to size_t would turn into a huge
        // index.
        if (row < 0 || row >= static_cast<int>(working->size())) return;
        alert.message = FormatWithObject(localized(sets.removeKey), sets.entryName(working->at(static_cast<std::size_t>(row))));
        alert.buttons = {localized("OK"), localized("Cancel")};
        if (!AnsweredFirst(alert)) return;
        working->erase(static_cast<std::size_t>(row));
    } else {
        return;
    }
    // Reached only after an entry was added, replaced or removed, so this is where OK becomes
    // available.
    showNamedSetList(sets);
    SetItemEnabled(sets.window->contentView().get(), sets.okTag, true);
}

int QZUIController::namedSetRows(const NamedSetPanel&) const {
    const ArrayRef working = mTemporaryData.array();
    return working ? static_cast<int>(working->size()) : 0;
}

// A row outside the working array gives an empty Value instead of reading past its end.
Value QZUIController::namedSetName(const NamedSetPanel& sets, int row) const {
    const ArrayRef working = mTemporaryData.array();
    if (!working || row < 0 || row >= static_cast<int>(working->size())) return {};
    return Value(sets.entryName(working->at(static_cast<std::size_t>(row))));
}

// Copies the selected name into the field, so that Add then offers to replace that entry. With no
// selection the field keeps its text, but the sync still runs because Remove must be disabled.
void QZUIController::namedSetSelectionDidChange(const NamedSetPanel& sets, TableView& table) {
    const ArrayRef working = mTemporaryData.array();
    const int row = table.selectedRow();
    if (sets.window && sets.window->isVisible() && working && row >= 0 && row < static_cast<int>(working->size())) {
        SetItemString(sets.window->contentView().get(), sets.nameFieldTag,
                      sets.entryName(working->at(static_cast<std::size_t>(row))));
    }
    syncNamedSetPanel(sets);
}

}  // namespace HalvoUI
