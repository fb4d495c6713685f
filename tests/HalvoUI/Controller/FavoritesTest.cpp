// Favourites: what the preference file may hold and how the window reads
// it, the popup against the favourite-name capability, and the panel driven
// with events as a user would make them, its questions answered by script.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/FavoriteList.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Platform/Alerts.h"

using namespace HalvoUI;
using Kez::Platform::AlertAnswer;
using Kez::Platform::Array;
using Kez::Platform::ArrayRef;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::Value;

namespace {

// Builds one saved favourite with the three keys Favorites::Read looks at. The data argument takes
// a Value of whatever type, so a test can also pass a string there and expect the entry to be
// refused.
Value Entry(const std::string& name, std::int64_t version, const Value& data) {
    return Value(Dictionary::make({{"Name", Value(name)},
                                   {"DataVersion", Value::integer(version, Kez::Platform::IntWidth::Int64)},
                                   {"Data", data}}));
}

Value Bytes(std::initializer_list<std::uint8_t> bytes) {
    const std::vector<std::uint8_t> v(bytes);
    return Value::data(v.data(), v.size());
}

TEST(FavoriteList, EntriesOfWrongTypesAreSkippedAndLongNamesCut) {
    const std::string forty(40, 'n');
    // U+1F600 as units 32 and 33: the cut may not split it.
    const std::string pairAtEnd = std::string(31, 'p') + "\xF0\x9F\x98\x80";
    // A name of nullopt means Read must refuse the value. Otherwise it is the name expected after
    // the cut, which can be shorter than the one stored.
    struct Case {
        const char* what;
        Value value;
        std::optional<std::string> name;
    };
    // The limit counts UTF-16 units: 31 letters and a surrogate pair make 33, and a cut at 32
    // would keep half the pair, so the whole pair goes and 31 letters remain. Types are matched
    // strictly: the float 1.0 and the string "1" are both refused as versions, although each reads
    // as one.
    const Case cases[] = {
        {"usable", Entry("Office", 1, Bytes({1})), "Office"},
        {"40 units", Entry(forty, 1, Bytes({1})), std::string(32, 'n')},
        {"pair at the cut", Entry(pairAtEnd, 1, Bytes({1})), std::string(31, 'p')},
        {"not a dictionary", Value("Office"), std::nullopt},
        {"name a number", Value(Dictionary::make({{"Name", Value(7)}, {"DataVersion", Value(1)}, {"Data", Bytes({1})}})),
         std::nullopt},
        {"no name", Value(Dictionary::make({{"DataVersion", Value(1)}, {"Data", Bytes({1})}})), std::nullopt},
        {"empty name", Entry("", 1, Bytes({1})), std::nullopt},
        {"name not UTF-8", Entry("\xC3(", 1, Bytes({1})), std::nullopt},
        {"version a string",
         Value(Dictionary::make({{"Name", Value("A")}, {"DataVersion", Value("1")}, {"Data", Bytes({1})}})), std::nullopt},
        {"version a float",
         Value(Dictionary::make({{"Name", Value("A")}, {"DataVersion", Value(1.0)}, {"Data", Bytes({1})}})), std::nullopt},
        {"data a string", Entry("A", 1, Value("record")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Favorites::Entry> entry = Favorites::Read(c.value);
        // This has to be an assertion that stops the test, because the name comparison below
        // dereferences c.name once an entry was returned.
        ASSERT_EQ(entry.has_value(), c.name.has_value());
        if (entry) {
            EXPECT_EQ(entry->name, *c.name);
        }
    }
}

TEST(FavoriteList, VersionsMustShareABitOfTheirLow16) {
    struct Case {
        std::int64_t saved, current;
        bool offered;
    };
    // The rule is that saved & current & 0xFFFF is not zero. 3 and 1 share bit 0, while 2 and 1
    // share nothing. 0x10000 against itself fails although the two are equal, since bit 16 lies
    // above the part compared. -1 has its low bits set and so matches 1.
    const Case cases[] = {
        {1, 1, true}, {3, 1, true}, {2, 1, false}, {0, 1, false}, {0x10001, 1, true}, {0x10000, 0x10000, false},
        {-1, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Favorites::SharesVersion(c.saved, c.current), c.offered) << c.saved << " " << c.current;
    }
}

TEST(FavoriteList, TypedNamesAreTrimmedAndCutAndUntitledNamesCountFromTwo) {
    EXPECT_EQ(Favorites::CleanName("  Office \t"), "Office");
    EXPECT_EQ(Favorites::CleanName("\xC2\xA0\xE3\x80\x80 "), "");  // no-break and ideographic spaces
    EXPECT_EQ(Favorites::CleanName(std::string(40, 'x')), std::string(32, 'x'));
    // Trimming works on the two ends only, so the space inside the name stays.
    EXPECT_EQ(Favorites::CleanName(" a b "), "a b");

    std::set<std::string> taken;
    // The set is captured by reference, so the names assigned to it further down are seen by this
    // same predicate.
    auto isTaken = [&](const std::string& n) { return taken.count(n) != 0; };
    EXPECT_EQ(Favorites::UntitledName("Mine", isTaken), "Mine");
    // "Mine" and "Mine-2" are taken, so the count stops at the first gap, 3. It does not go on
    // from the highest number in use, which would give 5.
    taken = {"Mine", "Mine-2", "Mine-4"};
    EXPECT_EQ(Favorites::UntitledName("Mine", isTaken), "Mine-3");
}

TEST(FavoriteList, TheNameItemHoldsAtMost32UnitsAndTheMarkerNoName) {
    const std::vector<std::uint8_t> item = Favorites::NameItem(std::string(40, 'z'));
    // The item's first byte is the length in units, here 32 after the cut from 40. The reader gets
    // a bare pointer, so this byte is what tells it where the name ends.
    EXPECT_EQ(item[0], 32);
    EXPECT_EQ(Favorites::ItemName(item.data()), std::string(32, 'z'));
    std::vector<std::uint8_t> marker(256, 0);
    // The marker stands in the length byte. ItemName answers it with no value at all, which
    // callers can tell from the empty string that a name of length 0 gives.
    marker[0] = kNameMarker;
    EXPECT_FALSE(Favorites::ItemName(marker.data()));
    EXPECT_EQ(Favorites::ItemName(Favorites::NameItem("").data()), "");
}

// The window on a fresh pool of the data source, in the advanced mode, with
// a scripted alert presenter.
class FavoritesTest : public UITest::ControllerTest {
protected:
    // The source bundle has to be in place before the capabilities are set up. The presenter is
    // installed before a window opens, so the questions a test provokes are answered from its
    // queue and can be inspected afterwards.
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        Kez::Platform::setAlertPresenter(alerts);
    }
    // The presenter is set for the whole process, not for one window, so it is taken out again
    // before the next test.
    void TearDown() override { Kez::Platform::setAlertPresenter(nullptr); }

    CCapPool* pool() { return ds.mCapPool.get(); }
    void open() { setup(true, pool()); }
    // Packs the pool's present settings into the record a favourite stores as its data. The
    // version that comes with it is dropped, because the tests choose the version of their entries
    // themselves.
    Value flattened() {
        int version = 0;
        return FlatteningCaps(pool(), &version);
    }
    void writeFavorites(const ArrayRef& list) {
        ASSERT_TRUE(Kez::Platform::Preferences::write(UITest::WindowPreferencePath(),
                                                       Dictionary::make({{"FavoriteSettings", Value(list)}})));
    }
    // Reads the file anew on each call, so a test sees what was really written and not the list
    // the window or the panel is holding. The result is null when no preferences can be read.
    ArrayRef fileFavorites() {
        DictionaryRef prefs = Kez::Platform::Preferences::read(UITest::WindowPreferencePath());
        return prefs ? prefs->get("FavoriteSettings").array() : nullptr;
    }
    // Each element must be a dictionary with a string under "Name", since both are dereferenced
    // unchecked. On a list that still holds a junk element use fileFavorites() instead, as the
    // first panel test does before OK has cleaned the list.
    std::vector<std::string> fileNames() {
        std::vector<std::string> names;
        if (ArrayRef list = fileFavorites()) {
            for (const Value& v : list->items()) names.push_back(*v.dictionary()->get("Name").string());
        }
        return names;
    }
    // Gives the raw bytes, so a test can show that the file was not touched in any way, where
    // comparing names would miss a changed record. A file that cannot be opened gives an empty
    // string.
    std::string fileBytes() {
        std::ifstream in(UITest::WindowPreferencePath(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::shared_ptr<PopUpButton> popup() {
        return std::dynamic_pointer_cast<PopUpButton>(o().mAdvanceModeView->viewWithTag(50));
    }
    std::vector<std::string> popupTitles() {
        std::vector<std::string> titles;
        for (const auto& item : popup()->items()) titles.push_back(item->isSeparator() ? "---" : item->title());
        return titles;
    }
    std::string selectedTitle() { return popup()->selectedItem() ? popup()->selectedItem()->title() : "(none)"; }
    // The user picks the popup item titled `title`.
    void choose(const std::string& title) {
        const auto& items = popup()->items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->title() == title) popup()->selectIndex(static_cast<int>(i));
        }
        // If no item has the title, the selection stays where it was and the test fails here,
        // before the action of some other item is sent. For the item that opens the panel, the
        // action returns after the panel has closed, so the events that work the panel must be
        // posted before this call.
        ASSERT_EQ(selectedTitle(), title);
        popup()->sendAction();
    }
    // The nullopt of the marker is passed on, so an expected "" really means that an empty name is
    // stored and not the marker.
    std::optional<std::string> storedName() {
        std::uint8_t item[256] = {};
        GetCapStrValue(pool(), QZCAP_FAVORITENAME, item);
        return Favorites::ItemName(item);
    }

    // ----- the panel, as a user works it while it runs
    View* panel() { return o().mFavoritePanel->contentView().get(); }
    // The content view has tag 0 too: Cancel is found among its subviews.
    std::shared_ptr<Control> control(int tag) {
        // viewWithTag(0) on the content view would find the content view itself, which is why the
        // direct subviews are tried first. The search of the whole tree then serves controls that
        // lie deeper.
        for (const auto& view : panel()->subviews()) {
            if (view->tag() == tag) return std::dynamic_pointer_cast<Control>(view);
        }
        return std::dynamic_pointer_cast<Control>(panel()->viewWithTag(tag));
    }
    std::shared_ptr<TableView> table() { return std::dynamic_pointer_cast<TableView>(panel()->viewWithTag(933)); }
    // Nothing happens at the call: the action is queued for the panel's window and runs, in the
    // order posted, once the panel is running. The window must be open by now because the panel is
    // looked up here, and whatever an action captures by reference must outlive the choose() that
    // runs the panel.
    void post(std::function<void()> action) { Application::shared().postEvent({o().mFavoritePanel, std::move(action)}); }
    // The text is captured by value, as the action runs after this function has returned. The
    // controller is told of the change by hand, so that it can judge the new name and set the
    // buttons.
    void type(const std::string& text) {
        post([this, text] {
            control(930)->setStringValue(text);
            controller->controlTextDidChange(*control(930));
        });
    }
    // A click; a disabled button takes none.
    void click(int tag) {
        post([this, tag] {
            // Whether the button is enabled is asked when the event runs, so the effect of the
            // events before it counts. A click on a disabled OK does nothing and leaves the panel
            // open, so a script must enable OK first or end with Cancel.
            if (control(tag)->isEnabled()) control(tag)->sendAction();
        });
    }
    void selectRow(int row) {
        post([this, row] {
            table()->selectRow(row);
            table()->sendAction();
        });
    }
    // Records what the panel shows at this point of the run.
    void look(std::function<void()> check) { post(std::move(check)); }
    std::vector<std::string> tableNames() {
        std::vector<std::string> names;
        for (int row = 0; row < table()->numberOfRows(); ++row) {
            names.push_back(*table()->objectValue(table()->columns().front().get(), row).string());
        }
        return names;
    }

    COrvaQZDS ds;
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
};

TEST_F(FavoritesTest, AFavouriteOfAnotherVersionIsNotOfferedAndGoesAtTheNextOK) {
    const std::string forty(40, 'L');
    // Two of the five can be offered. "Old layout" has version 2, which shares no bit with the
    // current one; "junk" is no dictionary; the last has no data. Version 0x10001 passes through
    // its bit 0.
    auto list = Array::make({Entry("Office", 1, flattened()), Entry("Old layout", 2, flattened()), Value("junk"),
                             Entry(forty, 0x10001, flattened()),
                             Value(Dictionary::make({{"Name", Value("No data")}, {"DataVersion", Value(1)}}))});
    writeFavorites(list);
    open();
    const std::string cut(32, 'L');
    EXPECT_EQ(popupTitles(), (std::vector<std::string>{"Favourites", "Office", cut, "---", "Add or Remove Favourites..."}));
    EXPECT_EQ(selectedTitle(), "Favourites");
    EXPECT_EQ(fileFavorites()->size(), 5u);  // opening the window changes nothing

    std::vector<std::string> shown;
    // Starts as true so that the expectation of false below also fails if the look never ran.
    bool okAtFirst = true;
    look([&] {
        shown = tableNames();
        okAtFirst = control(1)->isEnabled();
    });
    type("Scans");
    click(931);
    click(1);
    choose("Add or Remove Favourites...");
    EXPECT_EQ(shown, (std::vector<std::string>{"Office", cut}));
    EXPECT_FALSE(okAtFirst);
    // Only what the window could use is written back, the long name cut.
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Office", cut, "Scans"}));
    EXPECT_EQ(storedName(), "Scans");
    EXPECT_EQ(selectedTitle(), "Scans");
}

TEST_F(FavoritesTest, ChoosingAFavouriteAppliesItUntilAnotherSettingChanges) {
    open();
    // The two settings are put in the pool before the panel runs, so they are what the record
    // saved as "Gray 200" holds and what choosing it must bring back later.
    SetCapSIntValue(pool(), ICAP_PIXELTYPE, 1);
    SetCapSIntValue(pool(), ICAP_XRESOLUTION, 200);
    // Saved through the panel, then chosen there: the popup names it.
    type("Gray 200");
    click(931);
    click(1);
    choose("Add or Remove Favourites...");
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"Gray 200"}));
    EXPECT_EQ(storedName(), "Gray 200");
    EXPECT_EQ(selectedTitle(), "Gray 200");

    SetCapSIntValue(pool(), ICAP_PIXELTYPE, 2);
    SetCapSIntValue(pool(), ICAP_XRESOLUTION, 600);
    // Writing to the pool goes round the window's controls, so the handler they would call is
    // called by hand. It clears the stored name and takes the popup back to its first item.
    controller->changeFavoriteControls(nullptr);
    EXPECT_EQ(selectedTitle(), "Favourites");
    EXPECT_EQ(storedName(), "");

    choose("Gray 200");
    EXPECT_EQ(GetCapSIntValue(pool(), ICAP_PIXELTYPE), 1);
    EXPECT_EQ(GetCapSIntValue(pool(), ICAP_XRESOLUTION), 200);
    EXPECT_EQ(storedName(), "Gray 200");
    EXPECT_EQ(selectedTitle(), "Gray 200");
    // Nothing in this test clears the list of calls, so earlier ones count too and only a lower
    // bound is checked.
    EXPECT_GE(calledTimes("initBasicSettingUI"), 2);

    // Another group's change: the colour mode popup of the advanced view.
    auto colorMode = std::dynamic_pointer_cast<PopUpButton>(o().mAdvanceModeView->viewWithTag(100));
    ASSERT_TRUE(colorMode);
    // Here the change goes through the control, so its own action has to reset the favourite
    // without the direct call used above.
    colorMode->selectIndex(colorMode->itemCount() - 1);
    colorMode->sendAction();
    EXPECT_EQ(selectedTitle(), "Favourites");
    EXPECT_EQ(storedName(), "");

    // A stored name the popup does not hold shows the first item; so does
    // the full-automatic marker, which the popup offers no item for.
    std::vector<std::uint8_t> marker(256, 0);
    marker[0] = kNameMarker;
    for (const std::vector<std::uint8_t>& item : {Favorites::NameItem("Elsewhere"), marker}) {
        // The favourite's own item is selected first; otherwise the popup would already stand on
        // its first item and the update would have nothing to prove.
        popup()->selectIndex(1);
        SetCapStrValue(pool(), QZCAP_FAVORITENAME, item.data());
        controller->updateFavoriteControls();
        EXPECT_EQ(selectedTitle(), "Favourites");
    }
}

TEST_F(FavoritesTest, ReturnInTheReplaceQuestionKeepsTheOldOne) {
    const Value oldData = flattened();
    struct Case {
        const char* what;
        bool returnKey;
        bool replaced;
    };
    const Case cases[] = {{"Return", true, false}, {"OK clicked", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFavorites(Array::make({Entry("Office", 1, oldData)}));
        open();
        // Without this difference a replaced record would equal the old one, and the comparison of
        // the data below could not tell the two cases apart.
        SetCapSIntValue(pool(), ICAP_XRESOLUTION, 600);  // the settings now differ from the saved ones
        if (c.returnKey) {
            alerts->queueReturnKey();
        } else {
            alerts->queue(AlertAnswer{AlertAnswer::kFirstButton});
        }
        // The presenter keeps the alerts of both rounds, so the question is counted from here and
        // not from zero.
        const std::size_t before = alerts->shown().size();
        // The spaces are trimmed before the name is looked up, so this clashes with the saved
        // "Office" and raises the question.
        type("  Office ");
        click(931);
        // Needed in the round where Return declines the replacement: nothing has been saved then,
        // OK would stay disabled and the click on it would not close the panel.
        type("Other");  // a save of another name enables OK
        click(931);
        click(1);
        choose("Add or Remove Favourites...");
        ASSERT_EQ(alerts->shown().size(), before + 1);
        const Kez::Platform::Alert question = alerts->shown().back();
        EXPECT_EQ(question.style, Kez::Platform::Alert::Style::Critical);
        EXPECT_EQ(question.message, "A favourite named \"Office\" already exists. Replace it?");
        EXPECT_EQ(question.buttons, (std::vector<std::string>{"OK", "Cancel"}));
        EXPECT_EQ(question.returnButton, 1);  // Return is Cancel
        ASSERT_EQ(fileNames(), (std::vector<std::string>{"Office", "Other"}));
        // After Return the record must equal the old one; after OK it must differ, as it now holds
        // the resolution of 600. Index 0 is right in both rounds because a replaced favourite
        // keeps its place in the list.
        EXPECT_EQ(fileFavorites()->at(0).dictionary()->get("Data") == oldData, !c.replaced);
        EXPECT_EQ(storedName(), "Other");
        std::filesystem::remove(UITest::WindowPreferencePath());
    }
}

TEST_F(FavoritesTest, CancelAfterSavesAndDeletesLeavesTheFileAndThePopupAsTheyWere) {
    writeFavorites(Array::make({Entry("Office", 1, flattened()), Entry("Home", 1, flattened())}));
    open();
    choose("Home");
    // Taken after "Home" is chosen and before the panel runs, so what is compared later is the
    // panel's effect alone.
    const std::string file = fileBytes();
    const std::vector<std::string> titles = popupTitles();

    // Two answers for two questions, used in order: the first for removing "Office", the second
    // for replacing "Home".
    alerts->queue(AlertAnswer{AlertAnswer::kFirstButton});
    alerts->queue(AlertAnswer{AlertAnswer::kFirstButton});
    std::vector<std::string> during;
    type("Receipts");
    click(931);
    selectRow(0);
    click(932);  // removes "Office" (the question answered OK)
    type("Home");
    click(931);  // replaces it (OK)
    look([&] { during = tableNames(); });
    click(0);
    choose("Add or Remove Favourites...");
    // "Office" is gone, "Home" was replaced where it stood and "Receipts" was added at the end.
    // The edits do reach the panel's table, so it is Cancel that keeps them from the file.
    EXPECT_EQ(during, (std::vector<std::string>{"Home", "Receipts"}));
    EXPECT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[0].message, "Remove the favourite \"Office\"?");

    EXPECT_EQ(fileBytes(), file);
    EXPECT_EQ(popupTitles(), titles);
    EXPECT_EQ(selectedTitle(), "Home");
    EXPECT_EQ(storedName(), "Home");
    EXPECT_FALSE(o().mFavoritePanel->isVisible());
}

TEST_F(FavoritesTest, ThePanelsButtonsAndNames) {
    auto fifty = Array::make();
    // The records are made here but written further down, once the window is open and the first
    // run of the panel is over.
    for (int i = 0; i < 50; ++i) fifty->push(Entry(std::string("F").append(std::to_string(i)), 1, flattened()));
    writeFavorites(Array::make({Entry("My Settings", 1, flattened())}));
    open();

    struct Seen {
        std::string field;
        bool save, remove, ok;
    };
    std::vector<Seen> seen;
    // Posts one snapshot of the name field and the three buttons at this point of the script. The
    // snapshots are appended in the order posted, so the numbers beside the calls are indexes into
    // seen.
    auto record = [&] {
        look([&] {
            seen.push_back({*GetItemString(panel(), 930), control(931)->isEnabled(), control(932)->isEnabled(),
                            control(1)->isEnabled()});
        });
    };
    record();              // 0: as opened
    type("   ");
    record();              // 1: only spaces
    selectRow(0);
    record();              // 2: a row selected copies its name
    type("Favourites");
    click(931);            // a title of the popup's own
    record();              // 3
    type(std::string(40, 'w'));
    click(931);
    record();              // 4: saved as its first 32
    click(1);
    choose("Add or Remove Favourites...");
    // Guards the indexes below and shows that the script ran to its end.
    ASSERT_EQ(seen.size(), 5u);
    // The name proposed is the first free one: "My Settings" is in the file already, so the count
    // starts at 2.
    EXPECT_EQ(seen[0].field, "My Settings-2");
    EXPECT_TRUE(seen[0].save);
    EXPECT_FALSE(seen[0].remove);
    EXPECT_FALSE(seen[0].ok);
    EXPECT_FALSE(seen[1].save);
    EXPECT_EQ(seen[2].field, "My Settings");
    EXPECT_TRUE(seen[2].remove);
    EXPECT_FALSE(seen[3].ok);  // nothing saved
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "\"Favourites\" cannot be used as the name of a favourite.");
    EXPECT_EQ(alerts->shown()[0].buttons, (std::vector<std::string>{"OK"}));
    // After the save the field goes back to a proposed name and no row is selected, so remove is
    // off. The proposal is -2 again because the name just saved was a different one.
    EXPECT_EQ(seen[4].field, "My Settings-2");
    EXPECT_TRUE(seen[4].ok);
    EXPECT_FALSE(seen[4].remove);
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"My Settings", std::string(32, 'w')}));
    EXPECT_EQ(storedName(), std::string(32, 'w'));
    EXPECT_EQ(selectedTitle(), std::string(32, 'w'));

    // With 50 in the list save stays off, whatever the name.
    writeFavorites(fifty);
    // The panel is opened a second time in the same window and has to take up the 50 entries now
    // in the file. Save is off, so the click on it has no effect, and Cancel ends the run.
    bool saveOn = true;
    type("Fifty-first");
    look([&] { saveOn = control(931)->isEnabled(); });
    click(931);
    click(0);
    choose("Add or Remove Favourites...");
    EXPECT_FALSE(saveOn);
    EXPECT_EQ(fileNames().size(), 50u);
}

}  // namespace
