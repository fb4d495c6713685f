// Window descriptions, the walk over what they hold, and the title
// directives applied by the settings window's visitor.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/UI/Model/BundleNib.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Model/Sliders.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Bundle.h"
#include "Platform/PlatformFixtures.h"
#include "Platform/ProcessInfo.h"
#include "Platform/PropertyList.h"
#include "UIFixtures.h"

using namespace HalvoUI;

namespace {

// Turns JSON window descriptions into live objects and checks the result, along with what title
// directives do to cells and tab items. The fixture loads a description for a recording owner,
// which keeps the outlets, top-level objects and actions handed to it, while a visitor lists the
// class name of each object it is shown. The tests compare these records with the description; a
// rejected description has to leave them empty. The last test goes through a bundle on disk, where
// the owner supplies the bundle and the preferred language decides which resource is read.
class RecordingOwner : public NibOwner {
public:
    explicit RecordingOwner(std::shared_ptr<Kez::Platform::Bundle> bundle = nullptr) : m_bundle(std::move(bundle)) {}
    void performAction(const std::string& selector, UIObject& sender) override {
        // The cast to a reference throws std::bad_cast for a sender that is not a View, so such an
        // action is not recorded at all.
        actions.emplace_back(selector, dynamic_cast<View&>(sender).tag());
    }
    // A second outlet of the same name replaces the first.
    void setOutlet(const std::string& name, const std::shared_ptr<UIObject>& object) override { outlets[name] = object; }
    void setTopLevelObjects(std::vector<std::shared_ptr<UIObject>> objects) override { top = std::move(objects); }
    std::shared_ptr<Kez::Platform::Bundle> nibBundle() const override { return m_bundle; }

    std::map<std::string, std::shared_ptr<UIObject>> outlets;
    std::vector<std::shared_ptr<UIObject>> top;
    std::vector<std::pair<std::string, int>> actions;

private:
    std::shared_ptr<Kez::Platform::Bundle> m_bundle;
};

class DescriptionTest : public UITest::ModelTest {
protected:
    // The visits are cleared first, so afterwards they belong to this load alone. The owner's
    // records are not cleared and carry over from one load to the next within a test.
    bool load(const std::string& text, const ClassMap& map = SettingsWindowClassMap()) {
        visited.clear();
        return LoadNibDescription(text, owner, map, [this](UIObject& o) { visited.push_back(o.className()); });
    }
    template <typename T>
    std::shared_ptr<T> outlet(const std::string& name) {
        // Gives null both for an outlet that was not set and for one of another type. Looking up
        // an unknown name also inserts a null entry, so a check that the outlets are empty must
        // not come after a call of this.
        return std::dynamic_pointer_cast<T>(owner->outlets[name]);
    }

    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::vector<std::string> visited;
};

// A std::string rather than the constant itself, so that a literal can be appended with +.
const std::string kPrefix = kClassPrefix;

}  // namespace

TEST(TitleDirectives, FontSizeAndVisibleText) {
    struct Case {
        const char* title;
        const char* shown;
        double size;  // 13 is the cell's own size
    };
    // The text before "$$" is shown, and the comma-separated directives after it are read in
    // order. Unknown keys such as XYZ are passed over, and of two sizes the last wins: 9 and then
    // 12 leaves 12. A lone "$" starts nothing, so "Price $ 5" stays whole.
    const Case cases[] = {
        {"OK$$FNSZ:9,XYZ:1", "OK", 9},
        {"OK$$", "OK", 13},
        {"OK", "OK", 13},
        {"Scan$$FNSZ:11", "Scan", 11},
        {"A$$XYZ:1,FNSZ:10.5", "A", 10.5},
        {"A$$FNSZ:9,FNSZ:12", "A", 12},
        // Not a positive number, or no value: the font stays.
        {"A$$FNSZ:-3", "A", 13},
        {"A$$FNSZ:0", "A", 13},
        {"A$$FNSZ:abc", "A", 13},
        {"A$$FNSZ:9pt", "A", 13},
        {"A$$FNSZ:nan", "A", 13},
        {"A$$FNSZ:inf", "A", 13},
        {"A$$FNSZ:", "A", 13},
        {"A$$FNSZ", "A", 13},
        {"$$FNSZ:8", "", 8},
        {"Price $ 5", "Price $ 5", 13},
    };
    for (const Case& c : cases) {
        Cell cell;
        // The size is set explicitly, so a rejected directive shows up as an unchanged 13.
        cell.setFont({"DejaVu Sans", 13});
        cell.setTitle(c.title);
        ResourcePeeker(cell);
        EXPECT_EQ(cell.title(), c.shown) << c.title;
        EXPECT_EQ(cell.font().size, c.size) << c.title;
        // A new size must keep the family; a font built afresh from the size alone would lose it.
        EXPECT_EQ(cell.font().family, "DejaVu Sans") << c.title;
    }
}

TEST(TitleDirectives, TabLabelsSetTheTabViewsFontAndSliderCellsStepByOne) {
    auto tab = std::make_shared<TabView>();
    auto item = std::make_shared<TabViewItem>();
    item->setLabel("General$$FNSZ:11");
    // The item has to be in the tab view before its label is examined, because the size goes to
    // the tab view's font and not to the item.
    tab->addItem(item, nullptr);
    ResourcePeeker(*item);
    EXPECT_EQ(item->label(), "General");
    EXPECT_EQ(tab->font().size, 11);

    SliderCell cell;
    ResourcePeeker(cell);
    // The cell was given neither a title nor a directive: the step of 1 comes with being a slider
    // cell.
    EXPECT_EQ(cell.altIncrementValue(), 1.0);
}

TEST_F(DescriptionTest, BuildsPrefixedClassesConnectsOutletsAndActions) {
    // Classes are written here without their prefix, which the class map adds. The popup names no
    // class, and the label refers to the text field by its tag, 6.
    ASSERT_TRUE(load(R"({"objects": [
        {"kind": "window", "class": "FWindow", "outlet": "mWindow", "contentRect": [0, 0, 300, 200], "style": ["titled"],
         "views": [
           {"kind": "slider", "class": "FSlider", "cellClass": "FSliderCell", "tag": 5, "frame": [10, 10, 228, 40],
            "min": 0, "max": 100, "value": 50, "outlet": "mSlider", "action": "changeBrightness:"},
           {"kind": "textfield", "class": "FTextField", "tag": 6, "validChars": "0123456789", "validLength": 4},
           {"kind": "label", "class": "FStaticTextField", "tag": 7, "related": 6, "outlet": "mLabel"},
           {"kind": "popup", "tag": 8, "items": [{"title": "A4", "tag": 20, "represented": "a4"}]}
         ]},
        {"kind": "object", "class": "FRollOverInitiator", "outlet": "mRollOverInitiator"}
    ]})"));
    // The typed lookup proves the real C++ type of the object, while className() checks the name
    // it reports. The two could differ, so both are tested.
    auto window = outlet<FWindow>("mWindow");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->className(), kPrefix + "FWindow");
    auto slider = outlet<FSlider>("mSlider");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->className(), kPrefix + "FSlider");
    EXPECT_EQ(slider->cell()->className(), kPrefix + "FSliderCell");
    // Woken: the slider cell made the control 28 points high.
    EXPECT_EQ(slider->frame(), (Rect{10, 10, 228, 28}));
    EXPECT_TRUE(outlet<FRollOverInitiator>("mRollOverInitiator"));
    auto label = outlet<FStaticTextField>("mLabel");
    ASSERT_TRUE(label);
    // The tag has been resolved to the control itself: both sides are the same object, not merely
    // two with equal tags.
    EXPECT_EQ(label->relatedControl(), window->contentView()->viewWithTag(6));
    // The window and the roll-over object. The four controls inside the window are reached through
    // it and do not count as top-level.
    EXPECT_EQ(owner->top.size(), 2u);

    // The whole path of an action is tested here: the slider sends it, the owner receives the
    // selector from the description, and the sender's tag 5 identifies the slider.
    ASSERT_TRUE(slider->sendAction());
    ASSERT_EQ(owner->actions.size(), 1u);
    EXPECT_EQ(owner->actions[0], (std::pair<std::string, int>{"changeBrightness:", 5}));
}

TEST_F(DescriptionTest, TheGammaViewIsBuiltByItsPrefixedName) {
    ASSERT_TRUE(load(R"({"objects": [{"kind": "view", "class": "QZGammaView", "outlet": "g", "frame": [10, 10, 200, 200]}]})"));
    auto gamma = outlet<QZGammaView>("g");
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->className(), kPrefix + "QZGammaView");
    // The description says nothing about flipping, so this comes from the class and shows that
    // more than the name was taken over.
    EXPECT_TRUE(gamma->isFlipped());
}

// An unusable class entry is not an error: the load succeeds, and the object is built as the plain
// class of its kind.
TEST_F(DescriptionTest, ClassesTheMapDoesNotNameKeepThePlainKind) {
    // A copy, so the changes below stay within this test.
    ClassMap map = SettingsWindowClassMap();
    map["FSlider"] = "NoSuchClass";  // names no class
    map.erase("FTextField");         // no entry
    // The class exists but is a slider. Building it for a window description would give an object
    // that cannot hold the views, so the kind decides.
    map["FWindow"] = kPrefix + "FSlider";  // a class of another kind
    ASSERT_TRUE(load(R"({"objects": [{"kind": "window", "class": "FWindow", "outlet": "w", "contentRect": [0, 0, 100, 100],
        "views": [{"kind": "slider", "class": "FSlider", "outlet": "s"},
                  {"kind": "textfield", "class": "FTextField", "outlet": "t"}]}]})",
                     map));
    EXPECT_EQ(owner->outlets["w"]->className(), "Window");
    EXPECT_EQ(owner->outlets["s"]->className(), "Slider");
    // The name alone could mislead; the failed cast shows that the object really is a plain
    // slider.
    EXPECT_FALSE(outlet<FSlider>("s"));
    EXPECT_EQ(owner->outlets["t"]->className(), "TextField");
}

TEST_F(DescriptionTest, VisitsChildrenBeforeTheirParentWithCellsAndTabItems) {
    ASSERT_TRUE(load(R"({"objects": [
        {"kind": "window", "contentRect": [0, 0, 100, 100], "views": [
          {"kind": "box", "subviews": [{"kind": "button", "cellClass": "FRollOverButtonCell"}]},
          {"kind": "tab", "items": [{"label": "One", "view": {"kind": "view", "subviews": [{"kind": "slider"}]}}]}
        ]},
        {"kind": "object", "class": "FRollOverInitiator"},
        {"kind": "view", "subviews": [{"kind": "label"}]}
    ]})"));
    // A cell comes before its control, and a control before the view that holds it. In the tab
    // view the order is slider cell, slider, page view, tab item, tab view. The window itself does
    // not appear, only its content view, which follows everything inside it.
    const std::vector<std::string> expected = {
        kPrefix + "FRollOverButtonCell", "Button", "Box",
        "SliderCell", "Slider", "View", "TabViewItem", "TabView",
        "View",  // the window's content view
        "Cell", "TextField", "View",  // the top-level view; the object is not walked
    };
    EXPECT_EQ(visited, expected);
}

TEST_F(DescriptionTest, MalformedDescriptionsLoadNothing) {
    // Some of these are not valid JSON, others have a wrong shape or value. Tag 3000000000 is a
    // whole number but exceeds 2147483647, the largest 32-bit int, and "related": 99 names a tag
    // that no view has. In the last entry a good view with an outlet precedes the bad one, so
    // outlets may be connected only once the whole description has proved good.
    const char* bad[] = {
        "",
        "not json",
        "[]",
        R"({"objects": {}})",
        R"({"objects": [{"kind": "window"}]})",
        R"({"objects": [{"kind": "window", "contentRect": [0, 0, -5, 10]}]})",
        R"({"objects": [{"kind": "window", "contentRect": [0, 0, 10]}]})",
        R"({"objects": [{"kind": "window", "contentRect": [0, 0, 10, 10], "style": ["wobbly"]}]})",
        R"({"objects": [{"kind": "gizmo"}]})",
        R"({"objects": [{"kind": "view", "tag": 3000000000}]})",
        R"({"objects": [{"kind": "view", "tag": 1.5}]})",
        R"({"objects": [{"kind": "view", "frame": ["a", 0, 1, 1]}]})",
        R"({"objects": [{"kind": "view", "hidden": "yes"}]})",
        R"({"objects": [{"kind": "button", "font": {"size": -1}}]})",
        R"({"objects": [{"kind": "button", "alignment": "sideways"}]})",
        R"({"objects": [{"kind": "view", "subviews": [7]}]})",
        R"({"objects": [{"kind": "popup", "items": [{"title": "x", "represented": [1]}]}]})",
        R"({"objects": [{"kind": "label", "class": "FStaticTextField", "related": 99}]})",
        R"({"objects": [{"kind": "scroll", "subviews": [{"kind": "view"}]}]})",
        R"({"objects": [{"kind": "view", "outlet": "early"}, {"kind": "gizmo"}]})",
    };
    // The owner is shared by all the cases, so an outlet set by one bad text would also fail the
    // checks of those after it. The message names the text, and the first one reported is the one
    // to look at.
    for (const char* text : bad) {
        EXPECT_FALSE(load(text)) << text;
        EXPECT_TRUE(visited.empty()) << text;
        EXPECT_TRUE(owner->outlets.empty()) << text;
        EXPECT_TRUE(owner->top.empty()) << text;
    }
    // Nesting deeper than the loader takes.
    std::string deep;
    // Opens 200 nested views, puts one more in the middle and closes them again. The text is
    // well-formed JSON with known kinds, so only its depth can be the reason for refusing it.
    for (int i = 0; i < 200; ++i) deep += R"({"kind": "view", "subviews": [)";
    deep += R"({"kind": "view"})";
    for (int i = 0; i < 200; ++i) deep += "]}";
    EXPECT_FALSE(load(R"({"objects": [)" + deep + "]}"));
    // Several of the texts above describe windows; none may stay registered in the environment
    // after a refused load.
    EXPECT_TRUE(Environment::shared().windows().empty());
}

TEST_F(DescriptionTest, LoadsTheLocalisedResourceOfTheOwnersBundle) {
    using namespace Kez::Platform;
    PlatformTest::TempFolder folder;
    const std::string contents = folder / "UI.bundle/Contents/";
    // The executable named here is the file written under Linux below; the two names have to
    // agree.
    PlatformTest::writeFile(contents + "Info.plist",
                            *PropertyList::write(Value(Dictionary::make({{"CFBundleIdentifier", Value("org.kez.uitest")},
                                                                         {"CFBundleExecutable", Value("UI.so")}})),
                                                 PropertyList::Format::Xml));
    PlatformTest::writeFile(contents + "Linux/UI.so", "");
    PlatformTest::writeFile(contents + "Resources/en.lproj/Panel.json",
                            R"({"objects": [{"kind": "box", "title": "English", "outlet": "box"}]})");
    PlatformTest::writeFile(contents + "Resources/de.lproj/Panel.json",
                            R"({"objects": [{"kind": "box", "title": "Deutsch", "outlet": "box"}]})");
    // Cut off in the middle of the list, so the resource is found but cannot be parsed.
    PlatformTest::writeFile(contents + "Resources/en.lproj/Broken.json", R"({"objects": [)");
    std::shared_ptr<Bundle> bundle = Bundle::open(folder / "UI.bundle");
    ASSERT_TRUE(bundle);

    // The loader is given no bundle directly. It asks the owner for one through nibBundle().
    auto localised = std::make_shared<RecordingOwner>(bundle);
    ProcessInfo::setPreferredLanguage("de");
    int visits = 0;
    const NibVisitor count = [&](UIObject&) { ++visits; };
    EXPECT_TRUE(LoadBundleNib("Panel", localised, SettingsWindowClassMap(), count));
    // Put back right after the load and before the first ASSERT, which leaves the test when it
    // fails and would skip this call.
    ProcessInfo::setPreferredLanguage("");
    ASSERT_TRUE(std::dynamic_pointer_cast<Box>(localised->outlets["box"]));
    EXPECT_EQ(std::dynamic_pointer_cast<Box>(localised->outlets["box"])->title(), "Deutsch");
    // The description holds a single box without a cell or subviews, so the visitor is called
    // once.
    EXPECT_EQ(visits, 1);

    // Starting again from 0 lets one check at the end cover all three failures: no such resource,
    // unparsable text, and an owner without a bundle.
    visits = 0;
    EXPECT_FALSE(LoadBundleNib("Missing", localised, SettingsWindowClassMap(), count));
    EXPECT_FALSE(LoadBundleNib("Broken", localised, SettingsWindowClassMap(), count));
    EXPECT_FALSE(LoadBundleNib("Panel", std::make_shared<RecordingOwner>(), SettingsWindowClassMap(), count));
    EXPECT_EQ(visits, 0);
}
