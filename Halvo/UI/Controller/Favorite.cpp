// Favourites: named sets of all scan settings, kept in the preference file
// (FavoriteList.h) and chosen from popup 50 of the advanced view.
//
// The favourite-name capability says which favourite the settings came
// from; every other change of the settings clears it (the other groups
// call changeFavoriteControls with no sender), so the popup names a
// favourite only while the settings are still exactly that favourite.
//
// The panel edits a working list (mTemporaryData) of the file's usable
// entries; saving and deleting change only that list, and only OK writes
// it back, so Cancel leaves the file as it was. Entries the file holds but
// the window cannot use (wrong types, another record version) are not in
// the list, so an OK drops them from the file.
#include <array>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/FavoriteList.h"
#include "Halvo/UI/Controller/NamedSetEditor.h"
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

namespace HalvoUI {

using Kez::Platform::Array;
using Kez::Platform::ArrayRef;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

constexpr int kPopUpTag = 50;
constexpr int kNameFieldTag = 930;
constexpr int kSaveTag = 931;
constexpr int kDeleteTag = 932;
constexpr int kTableTag = 933;
constexpr int kOKTag = 1;

constexpr int kNoFavoriteItem = 0;
// All favourites in the popup carry this one tag, so the tag only says that an item is a favourite
// and its title says which. Two favourites with the same title could not be told apart.
constexpr int kFavoriteItem = 1;
constexpr int kAddRemoveItem = -1;
constexpr int kFullAutomaticItem = -2;

constexpr const char* kListKey = "FavoriteSettings";

// The data version flattening the pool reports now.
int CurrentDataVersion(CCapPool* pool) {
    // The flattened data is thrown away; the call is made only for the version it reports. Each
    // use therefore flattens the whole pool again.
    int version = 0;
    FlatteningCaps(pool, &version);
    return version;
}

// Reads the preference file anew on every call, so callers see the list as last written. The
// result is null when the file gives no dictionary.
ArrayRef FileList(const std::string& path) {
    const PreferenceFile prefs = PreferenceFile::read(path);
    return prefs.dictionary ? prefs.dictionary->get(kListKey).array() : nullptr;
}

// The keys and the 64-bit version make up the stored form of an entry. EntryName reads "Name"
// back, so the two must change together.
Value EntryValue(const std::string& name, std::int64_t version, const Value& data) {
    return Value(Dictionary::make({{"Name", Value(name)},
                                   {"DataVersion", Value::integer(version, Kez::Platform::IntWidth::Int64)},
                                   {"Data", data}}));
}

// An entry that is no dictionary, or whose "Name" is not a string, yields an empty name instead of
// failing.
std::string EntryName(const Value& entry) {
    const Kez::Platform::DictionaryRef dict = entry.dictionary();
    const std::string* name = dict ? dict->get("Name").string() : nullptr;
    return name ? *name : std::string();
}

// Only a pointer is passed, with no length, so `item` must be a complete capability item as
// Favorites::NameItem builds it.
void StoreName(CCapPool* pool, const std::vector<std::uint8_t>& item) {
    SetCapStrValue(pool, QZCAP_FAVORITENAME, item.data());
}

// The favourites panel for the named-set list editor: a new entry keeps
// the flattened settings.
NamedSetPanel FavoriteSets(QZUIController& controller) {
    NamedSetPanel sets;
    sets.window = controller.o.mFavoritePanel.get();
    sets.tableTag = kTableTag;
    sets.nameFieldTag = kNameFieldTag;
    sets.addTag = kSaveTag;
    sets.removeTag = kDeleteTag;
    sets.okTag = kOKTag;
    sets.maxEntries = Favorites::kMaxEntries;
    sets.maxNameUnits = Favorites::kMaxNameUnits;
    sets.reservedName = Favorites::kReservedName;
    sets.notUsedKey = "FavoriteNotUsed";
    sets.alreadyKey = "FavoriteAlreadyExistence";
    sets.removeKey = "RemoveFavoriteMessage";
    sets.entryName = EntryName;
    // The callbacks hold the controller by reference, so the returned panel description must not
    // outlive it. The methods below build a fresh one for each call.
    sets.contains = [&controller](const std::string& name) { return controller.containsFavoriteDataNames(name); };
    sets.untitled = [&controller] { return controller.untitledFavoriteName(); };
    sets.makeEntry = [&controller](const std::string& name) -> std::optional<Value> {
        int version = 0;
        // Data and version come from the same call, so an entry's version always belongs to the
        // data stored beside it.
        const Value data = FlatteningCaps(controller.mSettings, &version);
        if (!data.bytes()) return std::nullopt;  // a pool without a record has nothing to keep
        return EntryValue(name, version, data);
    };
    return sets;
}

}  // namespace

// ----------------------------------------------------------------- popup

void QZUIController::buildFavoriteControls() {
    trace("buildFavoriteControls");
    auto popup = o.mAdvanceModeView ? std::dynamic_pointer_cast<PopUpButton>(o.mAdvanceModeView->viewWithTag(kPopUpTag))
                                    : nullptr;
    if (!popup || !mSettings) return;
    popup->removeAllItems();
    auto add = [&popup](const std::string& title, int tag, bool separator = false) {
        auto item = std::make_shared<MenuItem>();
        item->setTitle(title);
        item->setTag(tag);
        item->setSeparator(separator);
        popup->addItem(item);
    };
    add(localized("FavoriteSetting"), kNoFavoriteItem);
    // Only entries offered for the pool's present data version become items. The popup can
    // therefore show fewer names than the file holds.
    for (const Favorites::Entry& entry : Favorites::Offered(FileList(preferencePath()), CurrentDataVersion(mSettings))) {
        add(entry.name, kFavoriteItem);
    }
    add("", 0, true);
    add(localized("FavoriteSetting Add/Remove"), kAddRemoveItem);
}

// Selects the item that the favourite-name capability stands for. It changes no setting, so it can
// be called whenever the popup may be out of step.
void QZUIController::updateFavoriteControls() {
    trace("updateFavoriteControls");
    auto popup = o.mAdvanceModeView ? std::dynamic_pointer_cast<PopUpButton>(o.mAdvanceModeView->viewWithTag(kPopUpTag))
                                    : nullptr;
    if (!popup || !mSettings) return;
    std::array<std::uint8_t, 256> item{};
    GetCapStrValue(mSettings, QZCAP_FAVORITENAME, item.data());
    const std::optional<std::string> name = Favorites::ItemName(item.data());
    // The first item unless the name's own is there.
    int index = 0;
    const auto& items = popup->items();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const MenuItem& m = *items[static_cast<std::size_t>(i)];
        // A non-empty name matches a favourite by tag and title, so a favourite titled like a
        // command is not confused with it. An empty name matches nothing and leaves index 0. No
        // name at all looks for the full-automatic item. With favourites A and B after the first
        // item, the name "B" gives index 2.
        const bool match = name ? (!name->empty() && m.tag() == kFavoriteItem && m.title() == *name)
                                : m.tag() == kFullAutomaticItem;
        if (match) {
            index = i;
            break;
        }
    }
    popup->selectIndex(index);
    popup->setEnabled(!hasScanImage());
    FStaticTextField::syncStaticTextInView(*o.mAdvanceModeView);
}

void QZUIController::changeFavoriteControls(UIObject* sender) {
    trace("changeFavoriteControls:");
    if (!mSettings) return;
    // The empty name is the default outcome. It is what gets stored when there is no sender, when
    // the first item is chosen, or when the chosen title is no longer in the file.
    std::vector<std::uint8_t> name = Favorites::NameItem("");
    auto popup = o.mAdvanceModeView ? std::dynamic_pointer_cast<PopUpButton>(o.mAdvanceModeView->viewWithTag(kPopUpTag))
                                    : nullptr;
    std::shared_ptr<MenuItem> selected = sender && popup ? popup->selectedItem() : nullptr;
    const int tag = selected ? selected->tag() : kNoFavoriteItem;
    if (tag == kFavoriteItem || tag == kFullAutomaticItem) {
        if (tag == kFavoriteItem) {
            // The file is read again instead of trusting the popup. If the title is not found, the
            // settings stay as they are and the name is cleared.
            for (const Favorites::Entry& entry :
                 Favorites::Offered(FileList(preferencePath()), CurrentDataVersion(mSettings))) {
                if (entry.name != selected->title()) continue;
                UnflatteningCaps(mSettings, entry.data, static_cast<int>(entry.version));
                name = Favorites::NameItem(entry.name);
                break;
            }
        } else {
            name[0] = kNameMarker;
            performFullAutoSetting();
        }
        // The whole pool may have changed, so every group is set up again. The name is stored only
        // after this, so a clearing of the name while these run does not last.
        initBasicSettingUI();
        initAreaSelectionUI();
        initImageEnhanceUI();
        initToneSettingUI();
        initExtraSettingUI();
        initPrescanUI();
    } else if (tag == kAddRemoveItem) {
        // The settings stay; only the list, and perhaps the name, change.
        decideScanArea(false);
        std::optional<std::string> chosen;
        const int result = runModalFavoritePanel(chosen);
        // The items must be rebuilt before updateFavoriteControls runs, or a newly saved favourite
        // would have no item to select.
        if (result == kOKTag) buildFavoriteControls();
        // Returning here skips StoreName, so the earlier name is kept. The update moves the popup
        // off the add/remove item, back to that name or, if its favourite was deleted, to the
        // first item.
        if (result != kOKTag || !chosen) {
            updateFavoriteControls();
            return;
        }
        name = Favorites::NameItem(*chosen);
    }
    StoreName(mSettings, name);
    updateFavoriteControls();
}

// ----------------------------------------------------------------- panel

int QZUIController::runModalFavoritePanel(std::optional<std::string>& chosen) {
    // `chosen` is set only when OK ends the panel and the last name is in the list; otherwise it
    // is empty.
    trace("runModalFavoritePanel:");
    chosen.reset();
    if (!o.mFavoritePanel || !mSettings) return kRunAborted;
    View* panel = o.mFavoritePanel->contentView().get();
    auto working = Array::make();
    for (const Favorites::Entry& entry : Favorites::Offered(FileList(preferencePath()), CurrentDataVersion(mSettings))) {
        working->push(EntryValue(entry.name, entry.version, entry.data));
    }
    // mTemporaryData and `working` must stay the same array: the editor works through the first
    // and OK writes the second. The assignment comes before the panel opens because the name
    // lookups read mTemporaryData.
    mTemporaryData = Value(working);

    openNamedSetPanel(FavoriteSets(*this));
    auto field = std::dynamic_pointer_cast<TextField>(panel->viewWithTag(kNameFieldTag));

    const int result = Application::shared().runModalForWindow(o.mFavoritePanel);
    if (result == kOKTag) {
        const Value last = field ? field->cell()->representedObject() : Value();
        if (const std::string* name = last.string()) {
            const int index = containsFavoriteDataNames(*name);
            // Only a real position counts: with three entries, 0 to 2 are accepted, while -1 for
            // an unknown name is not.
            if (index >= 0 && index < static_cast<int>(working->size())) chosen = *name;
        }
        // Read after the panel closes, with just the one key replaced, so the file's other
        // preferences are carried over as they are now.
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        if (Kez::Platform::DictionaryRef dict = prefs.writable()) {
            dict->set(kListKey, Value(working));
            prefs.write();
        }
    }
    // Cleared last, since the name lookup above still needs the list.
    mTemporaryData = Value();
    return result;
}

void QZUIController::exitFavoritePanel(UIObject* sender) { exitModalAlert(sender); }

void QZUIController::changeFavoriteItems(UIObject* sender) {
    trace("changeFavoriteItems:");
    changeNamedSetItems(sender, FavoriteSets(*this));
}

void QZUIController::syncFavoriteUI() { syncNamedSetPanel(FavoriteSets(*this)); }

// Gives the entry's index in the working list, kReservedName for a title the popup uses itself in
// the current language, or -1 for a free name. Entries are looked up first, so an existing one is
// found even under a reserved title.
int QZUIController::containsFavoriteDataNames(const std::string& name) const {
    if (const int index = IndexOfNamedSet(mTemporaryData, name, EntryName); index >= 0) return index;
    if (name == localized("FavoriteSetting") || name == localized("FavoriteSetting Add/Remove")) {
        return Favorites::kReservedName;
    }
    return -1;
}

std::string QZUIController::untitledFavoriteName() const {
    // Compared with -1 and not tested as true or false, because index 0 is a taken name too.
    // Reserved names count as taken as well.
    return Favorites::UntitledName(localized("FavoriteName"),
                                   [this](const std::string& name) { return containsFavoriteDataNames(name) != -1; });
}

// ----------------------------------------------------------------- table and text

void QZUIController::numberOfRowsInFavoriteTableView(TableView& table, int& rows) {
    // For a table with another tag `rows` is left untouched, so the caller's value stands.
    if (table.tag() == kTableTag) rows = namedSetRows(FavoriteSets(*this));
}

Value QZUIController::favoriteTableViewObjectValue(TableView& table, const TableColumn*, int row) {
    return table.tag() == kTableTag ? namedSetName(FavoriteSets(*this), row) : Value();
}

void QZUIController::favoriteTableViewSelectionDidChange(TableView& table) {
    if (table.tag() == kTableTag) namedSetSelectionDidChange(FavoriteSets(*this), table);
}

void QZUIController::favoriteControlTextDidChange(Control&) { syncFavoriteUI(); }

}  // namespace HalvoUI
