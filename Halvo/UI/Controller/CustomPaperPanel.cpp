// The custom-paper panel: the user's paper sizes, added, replaced and
// deleted on a working copy of the preference file's "CustomPapers" list
// (held in mTemporaryData while the panel runs), written back only when the
// panel ends with OK.
//
// Names are trimmed and cut to 32 UTF-16 units; the model's paper names
// and the popup's own three ("MAXSIZE", "DETECT", "CUSTOMIZE") are
// reserved; the list holds at most 50 papers. Sizes are kept in 1/1200
// inch as the size fields' represented objects, between the smallest paper
// and the scanner's physical size.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/PaperSizes.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/Text.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

using Kez::Platform::Array;
using Kez::Platform::ArrayRef;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::Value;

namespace {

// The value does double duty: it is the tag of the OK button and the modal result that means the
// list is to be written.
constexpr int kOkButton = 1;
constexpr int kNameField = 900, kWidthField = 901, kHeightField = 902, kUnitPopup = 903, kAddButton = 904,
              kDeleteButton = 905, kPaperTable = 906;
// Stands for a clash with one of the popup's own titles, which has no index in the model's list.
// Callers test for zero or more, so it has to stay positive.
constexpr int kReservedName = 1000;
constexpr std::size_t kMaxCustomPapers = 50;

// Works on single UTF-16 units, which is enough because every character tested lies below U+10000;
// half of a surrogate pair matches none of them.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trimmed of white space and cut to what the name capability holds.
std::string PaperName(const std::string& text) {
    // Text that cannot be converted becomes the empty name, which keeps the Add button disabled
    // and makes the add itself return.
    std::u16string units = ToUtf16(text).value_or(u"");
    std::size_t begin = 0, end = units.size();
    while (begin < end && IsSpace(units[begin])) ++begin;
    while (end > begin && IsSpace(units[end - 1])) --end;
    // Trimming comes before the cut, so that leading blanks do not use up any of the 32 units.
    return ToUtf8(ScanArea::CutPaperName(units.substr(begin, end - begin)));
}

// Any index other than 1 or 2 means pixels, and that includes the -1 of a popup with nothing
// chosen.
ScanArea::Unit UnitOf(int index) {
    return index == 1 ? ScanArea::Unit::Inches : index == 2 ? ScanArea::Unit::Millimetres : ScanArea::Unit::Pixels;
}

// A size field's text for `v` (1/1200 inch).
std::string PanelSizeText(double v, ScanArea::Unit unit, int xResolution) {
    char text[64];
    switch (unit) {
    // Only pixels depend on the resolution. A width of 10200 reads 2550 at 300 dpi, while in
    // inches it is 8.50 and in millimetres 215.90 at any resolution.
    case ScanArea::Unit::Pixels: {
        // A size from the preference file may be anything: no cast out of range.
        const double pixels = v * xResolution / 1200;
        // The fraction is dropped, not rounded. The bounds of two thousand million fit an int, and
        // an infinite value or one that is no number shows as 0.
        std::snprintf(text, sizeof text, "%d", std::isfinite(pixels) ? static_cast<int>(std::clamp(pixels, -2e9, 2e9)) : 0);
        break;
    }
    case ScanArea::Unit::Inches: std::snprintf(text, sizeof text, "%.02f", v / 1200); break;
    case ScanArea::Unit::Millimetres: std::snprintf(text, sizeof text, "%.02f", v * 25.4 / 1200); break;
    }
    return text;
}

// Returns the button pressed, to be compared with kFirstButton. The returnButton index counts from
// 0 in the order of the buttons, so with OK and Cancel a 1 makes the Return key cancel.
int CriticalAlert(const std::string& message, const std::vector<std::string>& buttons, const std::string& information,
                  std::size_t returnButton) {
    Kez::Platform::Alert alert;
    alert.style = Kez::Platform::Alert::Style::Critical;
    alert.message = message;
    alert.informative = information;
    alert.buttons = buttons;
    alert.returnButton = returnButton;
    return Kez::Platform::alertPresenter()->present(alert).button;
}

}  // namespace

// Returns the modal result, or 0 when the panel or the settings are missing. The name comes back
// filled only after OK, and only if a paper added in this run is still in the list.
int QZUIController::runModalPaperEditPanel(std::optional<std::string>* name) {
    trace("runModalPaperEditPanel:");
    // Cleared before the early return, so a caller that passes a used variable does not take its
    // old content for a choice.
    if (name) name->reset();
    if (!o.mCustomPaperPanel || !mSettings) return 0;
    View* panel = o.mCustomPaperPanel->contentView().get();
    // 1
    const PreferenceFile prefs = PreferenceFile::read(preferencePath());
    const Value stored = prefs.dictionary ? prefs.dictionary->get("CustomPapers") : Value();
    // The local reference and mTemporaryData share this one array: the handlers edit it through
    // mTemporaryData, and the OK branch below writes the same array through the local reference. A
    // missing or unusable list starts empty.
    ArrayRef working = stored.array() ? Kez::Platform::deepCopy(stored).array() : Array::make();
    // Has to be set before the name lookups, the table and the enabling below, since all of them
    // read the working list from here.
    mTemporaryData = Value(working);
    // 2
    double width = GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH);
    double height = GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT);
    const std::int32_t paper = GetCapSIntValue(mSettings, QZCAP_PAPERSIZE);
    // The value -2 means a custom paper, which the pool knows by name. If the name is no longer in
    // the list, or its entry is no usable paper, the physical size set above stays as the starting
    // size.
    if (paper == -2) {
        const int index = containsCustomPaperNames(ToUtf8(BasicSettings::CustomPaperName(mSettings)));
        if (index >= 0) {
            if (const std::optional<SPaperSize> size = PaperSizeOf(working->at(static_cast<std::size_t>(index)))) {
                width = size->shownWidth;
                height = size->shownHeight;
            }
        }
    } else if (paper >= 0) {
        // Other negative values get neither lookup and start from the physical size, as does an id
        // the model does not list.
        for (const BasicSettings::Paper& model : BasicSettings::Papers(mUIParameters, false)) {
            if (model.id == paper) {
                width = model.width;
                height = model.height;
                break;
            }
        }
    }
    // 3
    if (auto table = std::dynamic_pointer_cast<TableView>(panel->viewWithTag(kPaperTable))) {
        table->setDataSource({[this](TableView& t) { return numberOfRowsInTableView(t); },
                              [this](TableView& t, const TableColumn* column, int row) {
                                  return tableViewObjectValue(t, column, row);
                              }});
        table->reloadData();
        table->deselectAll();
    }
    // OK stays disabled until an add or a delete has gone through, so typing in the fields alone
    // gives nothing to confirm.
    SetItemEnabled(panel, kOkButton, false);
    const int unit = o.mPreferencePalette ? GetItemIntValue(o.mPreferencePalette->contentView().get(), 187) : -1;
    // The popup is set before the two calls below because both read the unit from it. An index
    // outside 0 to 2, or a missing palette, falls back to pixels.
    SetItemIntValue(panel, kUnitPopup, unit >= 0 && unit <= 2 ? unit : 0);
    setPaperSizeEditTextBehavior();
    setCustomPaperSize(width, height);
    if (auto field = std::dynamic_pointer_cast<FTextField>(panel->viewWithTag(kNameField))) {
        field->setInvalidCharsInString("");  // any character, 32 of them
        field->setValidLength(static_cast<int>(ScanArea::kMaxPaperNameUnits));
        field->setStringValue(untitledPaperName());
        // This object holds the name of the last paper added. Without the reset, a name from an
        // earlier run could be returned by this one.
        field->cell()->setRepresentedObject({});
    }
    syncCustomPaperUI();
    // 4
    const int result = Application::shared().runModalForWindow(o.mCustomPaperPanel);
    if (result == kOkButton) {
        // The file is read again, not taken from the copy made at the start, so that other keys
        // changed while the panel ran are kept and just this list is replaced.
        PreferenceFile file = PreferenceFile::read(preferencePath());
        if (DictionaryRef dict = file.writable()) {
            dict->set("CustomPapers", Value(working));
            file.write();
        }
        if (auto field = std::dynamic_pointer_cast<Control>(panel->viewWithTag(kNameField))) {
            if (const std::string* chosen = field->cell()->representedObject().string()) {
                // A paper added and then deleted in the same run is still remembered by the field,
                // hence the lookup. It needs the working list, so it must come before
                // mTemporaryData is emptied.
                if (name && containsCustomPaperNames(*chosen) >= 0) *name = *chosen;
            }
        }
    }
    // With the list gone, the handlers below return early or report no rows, which is how they
    // tell that the panel is not running.
    mTemporaryData = {};
    return result;
}

void QZUIController::exitPaperEditPanel(UIObject* sender) { exitModalAlert(sender); }

void QZUIController::changeCustomPaper(UIObject* sender) {
    auto* control = dynamic_cast<Control*>(sender);
    ArrayRef working = mTemporaryData.array();
    if (!control || !o.mCustomPaperPanel || !mSettings || !working) return;
    View* panel = o.mCustomPaperPanel->contentView().get();
    auto nameField = std::dynamic_pointer_cast<Control>(panel->viewWithTag(kNameField));
    // Prepared the same way as in syncCustomPaperUI, so the button's state and the add agree on
    // what counts as an empty name.
    const std::string name = nameField ? PaperName(nameField->stringValue()) : std::string();
    auto table = std::dynamic_pointer_cast<TableView>(panel->viewWithTag(kPaperTable));
    switch (control->tag()) {
    case kUnitPopup:
        // The texts are drawn anew from the kept 1/1200 inch values, not converted from the old
        // texts, so switching units back and forth loses no precision.
        drawCustomPaperSize();
        setPaperSizeEditTextBehavior();
        return;
    case kWidthField:
    case kHeightField: {
        const bool isWidth = control->tag() == kWidthField;
        const Value& kept = control->cell()->representedObject();
        const ScanArea::Unit unit = UnitOf(GetItemIntValue(panel, kUnitPopup));
        const int xResolution = GetCapSIntValue(mSettings, ICAP_XRESOLUTION);
        // The text shown for the kept size is no new entry.
        if (kept.isNumber() && control->stringValue() == PanelSizeText(kept.asDouble(), unit, xResolution)) return;
        // Text that is no length of zero or more keeps the size shown before.
        const std::optional<double> value = ScanArea::ParseLength(control->stringValue());
        const std::optional<double> entered = value ? ScanArea::ToBaseUnits(*value, unit, xResolution) : std::nullopt;
        if (!entered) {
            if (kept.isNumber()) drawCustomPaperSize();
            return;
        }
        // The physical size is read at each entry, since it can change with the scanner's
        // long-document setting.
        const double clamped = isWidth ? ScanArea::ClampCustomWidth(*entered, GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH))
                                       : ScanArea::ClampCustomHeight(*entered, GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT));
        control->cell()->setRepresentedObject(Value(clamped));
        // An entry within the limits keeps the text as typed; redrawing is needed just when the
        // kept size differs from it.
        if (clamped != *entered) drawCustomPaperSize();
        return;
    }
    case kAddButton: {
        // A size still being typed may not have sent its action yet. The pending action is
        // cancelled and the handler run at once, so the entry is built from the current texts and
        // the action does not arrive again after the add.
        for (int tag : {kWidthField, kHeightField}) {
            if (auto field = std::dynamic_pointer_cast<Control>(panel->viewWithTag(tag))) {
                Kez::Platform::RunLoop::main().cancelPerforms(this, LateActionSelector(*field));
                changeCustomPaper(field.get());
            }
        }
        if (name.empty()) return;
        // A custom paper with a model's or reserved title could not be told apart in the popup, so
        // it is refused whatever the working list holds.
        if (containsOriginalPaperNames(name) >= 0) {
            CriticalAlert(FormatWithObject(localized("PaperNotUsed Message"), name), {localized("OK")},
                          localized("PaperNotUsed Info"), 0);
            return;
        }
        const int existing = containsCustomPaperNames(name);
        // Replacing a paper leaves the count unchanged, so the limit is tested for new names
        // alone.
        if (existing < 0 && working->size() >= kMaxCustomPapers) return;
        if (existing >= 0 &&
            CriticalAlert(FormatWithObject(localized("PaperAlreadyExistence Message"), name),
                          {localized("OK"), localized("Cancel")}, localized("PaperAlreadyExistence Info"),
                          1) != Kez::Platform::AlertAnswer::kFirstButton) {
            return;
        }
        // Takes the kept, clamped numbers and not the texts, whose rounding to two decimals or
        // whole pixels would otherwise end up in the list.
        auto size = [&](int tag) {
            auto field = std::dynamic_pointer_cast<Control>(panel->viewWithTag(tag));
            return field ? field->cell()->representedObject().asDouble() : 0.0;
        };
        Value entry(Dictionary::make({{"Name", Value(name)}, {"Width", Value(size(kWidthField))}, {"Height", Value(size(kHeightField))}}));
        if (existing >= 0) {
            // A replaced paper keeps its place in the list; a new one goes to the end.
            working->set(static_cast<std::size_t>(existing), entry);
        } else {
            working->push(entry);
        }
        // Remembered for runModalPaperEditPanel, which hands it to the caller after OK. A later
        // add overwrites it.
        if (nameField) nameField->cell()->setRepresentedObject(Value(name));
        break;
    }
    case kDeleteButton: {
        const int row = table ? table->selectedRow() : -1;
        if (row < 0 || static_cast<std::size_t>(row) >= working->size()) return;
        // An entry that is no dictionary still has a row and can be deleted; the question then
        // shows an empty name.
        DictionaryRef entry = working->at(static_cast<std::size_t>(row)).dictionary();
        const std::string* entryName = entry ? entry->get("Name").string() : nullptr;
        // Here Return confirms, unlike the question about replacing a paper, where it cancels.
        if (CriticalAlert(FormatWithObject(localized("RemovePaperMessage"), entryName ? *entryName : std::string()),
                          {localized("OK"), localized("Cancel")}, {}, 0) != Kez::Platform::AlertAnswer::kFirstButton) {
            return;
        }
        working->erase(static_cast<std::size_t>(row));
        break;
    }
    default: return;
    }
    // After an add or a delete.
    if (table) {
        table->reloadData();
        // Rows may have moved up after a delete, so a selection left standing could point at
        // another paper.
        table->deselectAll();
    }
    // Comes after the list has changed, because the name offered before may be the one just taken.
    if (nameField) nameField->setStringValue(untitledPaperName());
    syncCustomPaperUI();
    SetItemEnabled(panel, kOkButton, true);
}

void QZUIController::drawCustomPaperSize() {
    if (!o.mCustomPaperPanel || !mSettings) return;
    View* panel = o.mCustomPaperPanel->contentView().get();
    const ScanArea::Unit unit = UnitOf(GetItemIntValue(panel, kUnitPopup));
    const int xResolution = GetCapSIntValue(mSettings, ICAP_XRESOLUTION);
    for (int tag : {kWidthField, kHeightField}) {
        auto field = std::dynamic_pointer_cast<Control>(panel->viewWithTag(tag));
        if (!field) continue;
        field->setStringValue(PanelSizeText(field->cell()->representedObject().asDouble(), unit, xResolution));
    }
}

// Stores the sizes as given, without the clamping that typed sizes get, and then redraws both
// fields in the current unit.
void QZUIController::setCustomPaperSize(double width, double height) {
    if (!o.mCustomPaperPanel) return;
    View* panel = o.mCustomPaperPanel->contentView().get();
    for (const auto& [tag, value] : {std::pair{kWidthField, width}, std::pair{kHeightField, height}}) {
        if (auto field = std::dynamic_pointer_cast<Control>(panel->viewWithTag(tag))) field->cell()->setRepresentedObject(Value(value));
    }
    drawCustomPaperSize();
}

void QZUIController::setPaperSizeEditTextBehavior() {
    if (!o.mCustomPaperPanel) return;
    View* panel = o.mCustomPaperPanel->contentView().get();
    const ScanArea::Unit unit = UnitOf(GetItemIntValue(panel, kUnitPopup));
    for (int tag : {kWidthField, kHeightField}) {
        if (auto field = std::dynamic_pointer_cast<FTextField>(panel->viewWithTag(tag))) ScanArea::SetFieldBehavior(*field, unit);
    }
}

// Has to run after a change of the name text, the selection or the list, since both buttons depend
// on these. A name of blanks alone counts as empty.
void QZUIController::syncCustomPaperUI() {
    ArrayRef working = mTemporaryData.array();
    if (!o.mCustomPaperPanel || !working) return;
    View* panel = o.mCustomPaperPanel->contentView().get();
    const std::optional<std::string> text = GetItemString(panel, kNameField);
    SetItemEnabled(panel, kAddButton, text && !PaperName(*text).empty() && working->size() < kMaxCustomPapers);
    auto table = std::dynamic_pointer_cast<TableView>(panel->viewWithTag(kPaperTable));
    SetItemEnabled(panel, kDeleteButton, table && table->selectedRow() >= 0);
}

// Compares the localised titles the user sees, with case counting. The result is an index into the
// model's papers, kReservedName, or -1 for a free name.
int QZUIController::containsOriginalPaperNames(const std::string& name) const {
    const std::vector<BasicSettings::Paper> papers = BasicSettings::Papers(mUIParameters, false);
    for (std::size_t i = 0; i < papers.size(); ++i) {
        if (localized(papers[i].name) == name) return static_cast<int>(i);
    }
    for (const char* reserved : {"MAXSIZE", "DETECT", "CUSTOMIZE"}) {
        if (localized(reserved) == name) return kReservedName;
    }
    return -1;
}

// Entries without a readable name are passed over but still counted, so the index can be used on
// the working list directly. The first match wins, and -1 also covers a panel that is not running.
int QZUIController::containsCustomPaperNames(const std::string& name) const {
    ArrayRef working = mTemporaryData.array();
    for (std::size_t i = 0; working && i < working->size(); ++i) {
        DictionaryRef entry = working->at(i).dictionary();
        const std::string* entryName = entry ? entry->get("Name").string() : nullptr;
        if (entryName && *entryName == name) return static_cast<int>(i);
    }
    return -1;
}

std::string QZUIController::untitledPaperName() const {
    const std::string base = localized("CustomName");
    if (containsCustomPaperNames(base) < 0) return base;
    // The plain name counts as the first, so numbering starts at 2: with the base and "-2" taken,
    // the result ends in "-3". The list is finite, so a free number is found.
    for (int n = 2;; ++n) {
        const std::string candidate = base + "-" + std::to_string(n);
        if (containsCustomPaperNames(candidate) < 0) return candidate;
    }
}

// Leaves the count untouched for another table or when no list is held, so the caller's own value
// stands.
void QZUIController::numberOfRowsInCustomPaperTableView(TableView& table, int& rows) {
    ArrayRef working = mTemporaryData.array();
    if (table.tag() == kPaperTable && working) rows = static_cast<int>(working->size());
}

Value QZUIController::customPaperTableViewObjectValue(TableView& table, const TableColumn*, int row) {
    ArrayRef working = mTemporaryData.array();
    if (table.tag() != kPaperTable || !working || row < 0 || static_cast<std::size_t>(row) >= working->size()) return {};
    DictionaryRef entry = working->at(static_cast<std::size_t>(row)).dictionary();
    // A broken entry gives an empty cell instead of being left out; that keeps row numbers equal
    // to list indexes, which the delete relies on.
    return entry ? entry->get("Name") : Value();
}

void QZUIController::customPaperTableViewSelectionDidChange(TableView& table) {
    ArrayRef working = mTemporaryData.array();
    if (table.tag() != kPaperTable || !working || !o.mCustomPaperPanel) return;
    const int row = table.selectedRow();
    // Selecting a paper loads it into the fields, so adding under the same name replaces it. An
    // empty selection leaves the fields as they are and just updates the buttons.
    if (o.mCustomPaperPanel->isVisible() && row >= 0 && static_cast<std::size_t>(row) < working->size()) {
        if (DictionaryRef entry = working->at(static_cast<std::size_t>(row)).dictionary()) {
            const std::string* entryName = entry->get("Name").string();
            SetItemString(o.mCustomPaperPanel->contentView().get(), kNameField, entryName ? *entryName : std::string());
            setCustomPaperSize(entry->get("Width").asDouble(), entry->get("Height").asDouble());
        }
    }
    syncCustomPaperUI();
}

void QZUIController::customPaperControlTextDidChange(Control&) { syncCustomPaperUI(); }

}  // namespace HalvoUI
