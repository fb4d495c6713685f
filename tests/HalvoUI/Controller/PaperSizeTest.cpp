// The paper size popup, the two sheets of the advanced mode, the scan-area
// strip and checkbox, and the custom-paper panel, driven through their
// controls on the data source's own pool and paper lists.
#include <cmath>
#include <cstdio>
#include <vector>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

using namespace HalvoUI;
using Kez::Platform::AlertAnswer;
using Kez::Platform::Array;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

// An entry as the "CustomPapers" lists hold it. Sizes are in 1200ths of an inch, so 3000 by 9000
// is a paper of 2.5 by 7.5 inches.
Value PaperEntry(const std::string& name, double width, double height) {
    return Value(Dictionary::make({{"Name", Value(name)}, {"Width", Value(width)}, {"Height", Value(height)}}));
}

// A test acts on the window's controls and then reads the outcome from the source's capability
// pool, so it checks what the source would use and not only what the window shows.
class PaperSizeTest : public UITest::ControllerTest {
protected:
    // The window is not made here but in advanced(), because the custom papers must be in the
    // parameters before the controller reads them.
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        physical = {GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH), GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT)};
        // 2362 units are the 50 mm of the smallest paper (50 * 1200 / 25.4 = 2362.2). The scanner
        // must be wider, or the size limits could not be told apart. A failure here keeps the test
        // body from running.
        ASSERT_GT(physical.width, 2362);
    }
    // The presenter is set for the whole process, so it is taken away again lest one test's
    // scripted answers reach the next.
    void TearDown() override { Kez::Platform::setAlertPresenter(nullptr); }
    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t get(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    // The assertion ends only this helper. The calling test is marked as failed but goes on with
    // the old value.
    void set(TW_UINT16 id, std::int32_t value) { ASSERT_TRUE(SetCapSIntValue(pool(), id, value)); }
    Rect area() {
        return {GetCapFloatValue(pool(), QZCAP_FRAMELEFT), GetCapFloatValue(pool(), QZCAP_FRAMETOP),
                GetCapFloatValue(pool(), QZCAP_FRAMEWIDTH), GetCapFloatValue(pool(), QZCAP_FRAMELENGTH)};
    }
    // The window in its advanced mode, on the source's parameters (its
    // paper lists) with `custom` as the user's papers.
    View* advanced(std::vector<Value> custom = {}) {
        make();
        params = Dictionary::make();
        ds.SetupUserInterfaceParameters(params);
        // Set after the source has filled in the parameters and before the controller is given
        // them, so the popup is built with these papers from the start.
        params->get("SupportedPapers").dictionary()->set("CustomPapers", Value(Array::make(std::move(custom))));
        controller->setupMainUIWithParam(params, true);
        Application::shared().queueModalAnswer(1);  // the reset question
        // Changing the tab asks the reset question inside this call, so its answer has to be in
        // the queue already.
        o().mSettingModeTab->selectIndex(1);
        // The pointer does not own the view. Don't use it after controller.reset(); tests that
        // loop call advanced() anew.
        return controller->currentView().get();
    }
    std::shared_ptr<PopUpButton> popup(View* view, int tag) {
        return std::dynamic_pointer_cast<PopUpButton>(view->viewWithTag(tag));
    }
    void choose(View* view, int tag, int itemTag) {
        // Picks the item by its tag and then sends the action, as a user's choice would. Setting
        // the value alone runs no action. Custom papers share the tag -2, so tests pick those by
        // position instead.
        SetMenuItemIntValue(view, tag, itemTag);
        std::dynamic_pointer_cast<Control>(view->viewWithTag(tag))->sendAction();
    }
    // The window's control with `tag`; for 0 (the labels' tag too) its button.
    std::shared_ptr<Control> control(const std::shared_ptr<FWindow>& window, int tag) {
        // The window's own subviews are tried first, so that tag 0 can pass over labels and find
        // the button. The lookup after the loop reaches controls nested deeper.
        for (const auto& view : window->contentView()->subviews()) {
            if (view->tag() == tag && (tag != 0 || std::dynamic_pointer_cast<Button>(view))) {
                return std::dynamic_pointer_cast<Control>(view);
            }
        }
        return std::dynamic_pointer_cast<Control>(window->contentView()->viewWithTag(tag));
    }
    // A user's action while a panel's modal run is up.
    void post(std::function<void()> action) { Application::shared().postEvent(Event{{}, std::move(action)}); }
    void click(const std::shared_ptr<FWindow>& window, int tag) {
        // The control is looked up when the event runs, not when it is posted. Window and tag are
        // captured by value, since this helper has returned by then.
        post([this, window, tag] { control(window, tag)->sendAction(); });
    }
    void type(const std::shared_ptr<FWindow>& window, int tag, const std::string& text) {
        post([this, window, tag, text] {
            control(window, tag)->setStringValue(text);
            // A field with an action gets it sent. One without reports its text through
            // controlTextDidChange, so the controller hears of the typing either way.
            if (!control(window, tag)->action().empty()) control(window, tag)->sendAction();
            else controller->controlTextDidChange(*control(window, tag));
        });
    }
    Kez::Platform::ArrayRef storedPapers() {
        // Read anew from the file at each call, so a test sees what was really written. The result
        // is null when the file gives no dictionary.
        const PreferenceFile prefs = PreferenceFile::read(UITest::WindowPreferencePath());
        return prefs.dictionary ? prefs.dictionary->get("CustomPapers").array() : nullptr;
    }

    COrvaQZDS ds;
    Kez::Platform::DictionaryRef params;
    Size physical;
};

TEST_F(PaperSizeTest, ThePopupListsDetectionModelPapersMaximumCustomPapersAndCustomize) {
    // One paper that fits, one that is too wide and one without a height. The second is listed but
    // disabled; the third is left out altogether.
    View* view = advanced({PaperEntry("Receipt", 3000, 9000), PaperEntry("Banner", 99999, 9000),
                           PaperEntry("No height", 3000, 0)});
    std::shared_ptr<PopUpButton> paper = popup(view, 102);
    ASSERT_TRUE(paper);
    const auto model = BasicSettings::Papers(params, false);
    ASSERT_FALSE(model.empty());
    const auto& items = paper->items();
    // With ten model papers, for example, there are 16 items: detection at 0, the models at 1 to
    // 10, the maximum at 11, the custom papers at 12 and 13, the separator at 14 and "CUSTOMIZE"
    // at 15.
    ASSERT_EQ(items.size(), model.size() + 6);  // detect, maximum, two usable custom papers, separator, customize
    EXPECT_EQ(items[0]->tag(), -3);
    EXPECT_EQ(items[0]->title(), controller->localized("DETECT"));
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(items[1 + i]->tag(), model[i].id);
    const std::size_t n = model.size();
    EXPECT_EQ(items[n + 1]->tag(), -1);
    EXPECT_EQ(items[n + 2]->title(), "Receipt");
    EXPECT_EQ(items[n + 2]->tag(), -2);
    EXPECT_TRUE(items[n + 2]->isEnabled());
    EXPECT_EQ(items[n + 3]->title(), "Banner");
    EXPECT_FALSE(items[n + 3]->isEnabled());  // wider than the scanner
    EXPECT_TRUE(items[n + 4]->isSeparator());
    EXPECT_EQ(items[n + 5]->tag(), -4);
    EXPECT_EQ(items[n + 5]->title(), controller->localized("CUSTOMIZE"));
    // Every key the basic settings show has its own English text.
    for (const char* key : {"DETECT", "MAXSIZE", "CUSTOMIZE", "ColorMode BW", "ColorMode Detect...", "ScanSide Skip...",
                            "ReduceMoire Fine", "Advance EmptyPreview Info", "CustomName", "PaperNotUsed Message"}) {
        // A text equal to its key is taken as a sign that the key has no entry.
        EXPECT_NE(controller->localized(key), key);
    }
}

TEST_F(PaperSizeTest, ChoosingPapersWritesSizeNameAndArea) {
    View* view = advanced({PaperEntry("Receipt", 3000, 9000)});
    // Detection: -2 with automatic size and no name; the area is the physical size.
    calls.clear();
    choose(view, 102, -3);
    // The popup's tag -3 is not what is stored. Detection and custom papers share the size -2 in
    // the pool, and the automatic size and the name tell them apart.
    EXPECT_EQ(get(QZCAP_PAPERSIZE), -2);
    EXPECT_EQ(get(QZCAP_AUTOSIZE), 1);
    EXPECT_TRUE(BasicSettings::CustomPaperName(pool()).empty());
    EXPECT_EQ(area(), (Rect{0, 0, physical.width, physical.height}));
    EXPECT_GE(calledTimes("changeFavoriteControls:"), 1);

    // A custom paper: its name and size.
    SetItemIntValue(view, 102, static_cast<int>(BasicSettings::Papers(params, false).size()) + 2);
    // The item was set by position (the models, then detection and the maximum, come before it),
    // and that runs no action, so it is sent here.
    control(o().mWindow, 102)->sendAction();
    EXPECT_EQ(get(QZCAP_PAPERSIZE), -2);
    // Again -2, but with the automatic size off and a name: this is how a custom paper is stored.
    EXPECT_EQ(get(QZCAP_AUTOSIZE), 0);
    EXPECT_EQ(BasicSettings::CustomPaperName(pool()), u"Receipt");
    EXPECT_EQ(area(), (Rect{0, 0, 3000, 9000}));
    EXPECT_EQ(controller->previewFrame()->baseSize(), (Size{3000, 9000}));

    // A model paper: its ID, no name.
    const BasicSettings::Paper first = BasicSettings::Papers(params, false).front();
    choose(view, 102, first.id);
    EXPECT_EQ(get(QZCAP_PAPERSIZE), first.id);
    // The name "Receipt" from the step before must not survive the choice of a model paper.
    EXPECT_TRUE(BasicSettings::CustomPaperName(pool()).empty());
    // Listed sizes may hold fractions while the area is in whole units: a width of 210 mm is
    // 9921.26 units and is framed as 9921.
    EXPECT_EQ(area(), (Rect{0, 0, std::round(first.width), std::round(first.height)}));

    // The maximum.
    choose(view, 102, -1);
    EXPECT_EQ(get(QZCAP_PAPERSIZE), -1);
    // The same area as for detection; only the stored size, -1 against -2, shows which was chosen.
    EXPECT_EQ(area(), (Rect{0, 0, physical.width, physical.height}));
}

// A custom paper's size as listed may hold a fraction of a unit: the
// window frames it in the nearest whole units, as the data source does.
TEST_F(PaperSizeTest, ACustomPapersFrameIsInTheNearestWholeUnits) {
    // One size rounds up and the other down. Cutting the fraction off would give 3000 for the
    // width, and rounding up would give 9001 for the height.
    View* view = advanced({PaperEntry("Slip", 3000.6, 9000.4)});
    SetItemIntValue(view, 102, static_cast<int>(BasicSettings::Papers(params, false).size()) + 2);
    control(o().mWindow, 102)->sendAction();
    EXPECT_EQ(BasicSettings::CustomPaperName(pool()), u"Slip");
    EXPECT_EQ(area(), (Rect{0, 0, 3001, 9000}));
    EXPECT_EQ(controller->previewFrame()->baseSize(), (Size{3001, 9000}));
}

TEST_F(PaperSizeTest, AStoredCustomPaperGoneOrTooLargeFallsBackToTheDefault) {
    struct Case {
        // A name that is not in the list, no name at all, and a name that is listed but wider than
        // the scanner.
        const char16_t* name;
    } const cases[] = {{u"Gone"}, {u""}, {u"Banner"}};
    for (const Case& c : cases) {
        // Traces the length of the name, 4, 0 or 6, which is enough to tell the three cases apart.
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.name).size()));
        View* view = advanced({PaperEntry("Banner", 99999, 9000)});
        set(QZCAP_AUTOSIZE, 0);
        set(QZCAP_PAPERSIZE, -2);
        BasicSettings::SetCustomPaperName(pool(), c.name);
        // The pool was changed behind the window's back, so the controls have to be told to read
        // it again.
        controller->updatePaperSizeControls();
        ResetCapValue(pool(), QZCAP_PAPERSIZE);
        // The default is learnt by resetting the pool after the popup was updated. The popup
        // therefore cannot have copied it from this reset; it must have come to the same paper by
        // itself.
        const std::int32_t fallback = get(QZCAP_PAPERSIZE);
        EXPECT_NE(fallback, -2);
        EXPECT_EQ(GetMenuItemIntValue(view, 102), fallback);
        EXPECT_TRUE(BasicSettings::CustomPaperName(pool()).empty());
        // Drops the window, so that the next round's advanced() starts with a new controller.
        controller.reset();
    }
}

TEST_F(PaperSizeTest, MoireOffersFollowTheResolution) {
    View* view = advanced();
    std::shared_ptr<PopUpButton> moire = popup(o().mImagePalette->contentView().get(), 121);
    ASSERT_TRUE(moire);
    struct Case {
        // The lower the resolution, the more is offered. In the pool, 1 stands for none, 2 for
        // fast and 3 for fine.
        int dpi;
        std::vector<std::string> titles;
    } const cases[] = {
        {400, {"ReduceMoire None"}},
        {300, {"ReduceMoire None", "ReduceMoire Fine"}},
        {200, {"ReduceMoire None", "ReduceMoire Fast", "ReduceMoire Fine"}},
    };
    set(QZCAP_REDUCEMOIRE, 2);  // fast
    for (const Case& c : cases) {
        // Choosing a resolution rebuilds the other popup, in the image palette, which is then
        // compared title by title and in order.
        choose(view, 103, c.dpi);
        std::vector<std::string> titles;
        for (const auto& item : moire->items()) titles.push_back(item->title());
        std::vector<std::string> expected;
        for (const std::string& key : c.titles) expected.push_back(controller->localized(key));
        EXPECT_EQ(titles, expected) << c.dpi;
    }
    // The choice is read back from the rebuilt popup: kept while offered,
    // else the popup's last item.
    choose(view, 103, 200);
    choose(o().mImagePalette->contentView().get(), 121, 2);
    EXPECT_EQ(get(QZCAP_REDUCEMOIRE), 2);
    choose(view, 103, 300);
    // Fast is not offered at 300 dpi, so the last item, fine, takes its place. At 400 dpi only
    // none is left, hence the 1 below.
    EXPECT_EQ(get(QZCAP_REDUCEMOIRE), 3);
    choose(view, 103, 400);
    EXPECT_EQ(get(QZCAP_REDUCEMOIRE), 1);
}

TEST_F(PaperSizeTest, TheDetectPageTypeSheetEnablesByTypeAndMethodAndWritesOnOk) {
    View* view = advanced();
    set(QZCAP_PRESCAN, 0);
    // Builds the colour mode popup again now that the prescan setting has changed, before
    // detection is chosen from it.
    controller->buildColorModeControls();
    View* sheet = o().mDetectPageTypePanel->contentView().get();
    auto enabled = [&](int tag) { return control(o().mDetectPageTypePanel, tag)->isEnabled(); };
    struct Case {
        // m is the detection type and k the black-and-white type. In these cases 162 is off for
        // type 1, the brightness and contrast group also needs k to be 2, and levels 3 and 4 are
        // on for type 0 alone.
        int m, k;
        bool bwType, pramix, levels34;
    } const cases[] = {
        {0, 2, true, true, true}, {0, 0, true, false, true}, {1, 2, false, false, false}, {2, 2, true, true, false},
    };
    for (const Case& c : cases) {
        set(QZCAP_AUTOCOLORTYPE, c.m);
        set(QZCAP_AUTOCOLORBWTYPE, c.k);
        // Choosing detection opens the sheet. The two settings are in the pool before that, so the
        // sheet opens on them.
        choose(view, 100, 0);
        ASSERT_EQ(Application::shared().attachedSheet(o().mWindow), o().mDetectPageTypePanel);
        EXPECT_EQ(enabled(162), c.bwType) << c.m << c.k;
        for (int tag : {163, 165, 205, 206, 215, 216}) EXPECT_EQ(enabled(tag), c.pramix) << tag << " " << c.m << c.k;
        for (int tag : {500, 501}) EXPECT_EQ(enabled(tag), c.levels34) << tag << " " << c.m << c.k;
        // The sheet has to be closed in each round, since the next one expects its own choice to
        // open it.
        controller->exitModalSheet(control(o().mDetectPageTypePanel, 0).get());  // Cancel
    }
    // Cancel discards the sheet's values, not the choice that opened it: the colour mode stays on
    // detection.
    EXPECT_EQ(get(QZCAP_AUTOCOLORMODE), 1);

    // Cancel wrote nothing; OK writes all eight.
    choose(view, 100, 0);
    const struct {
        int tag;
        TW_UINT16 id;
        int value;
    } written[] = {{160, QZCAP_AUTOCOLORLEVEL1, 4}, {161, QZCAP_AUTOCOLORLEVEL2, 0}, {169, QZCAP_AUTOCOLORTYPE, 1},
                   {162, QZCAP_AUTOCOLORBWTYPE, 1}, {163, QZCAP_PRAMIXBRIGHTNESS, 40}, {165, QZCAP_PRAMIXCONTRAST, 200},
                   {500, QZCAP_AUTOCOLORLEVEL3, 3}, {501, QZCAP_AUTOCOLORLEVEL4, 1}};
    // Sets the controls without sending their actions. The pool must take these values from the
    // sheet on OK.
    for (const auto& w : written) SetItemIntValue(sheet, w.tag, w.value);
    control(o().mDetectPageTypePanel, 163)->sendAction();
    EXPECT_EQ(GetItemString(sheet, 164), "40");  // the companion display follows
    // Forgets the calls made so far, so that the count below belongs to OK alone.
    calls.clear();
    controller->exitModalSheet(control(o().mDetectPageTypePanel, 1).get());
    for (const auto& w : written) EXPECT_EQ(get(w.id), w.value) << w.tag;
    EXPECT_EQ(calledTimes("updateFavoriteControls"), 1);
    EXPECT_FALSE(Application::shared().attachedSheet(o().mWindow));

    // Chosen by code, detection opens no sheet.
    SetMenuItemIntValue(view, 100, 0);
    // The null sender marks a call made by code. With a control as sender, the same item opens the
    // sheet.
    controller->changeColorModeControls(nullptr);
    EXPECT_FALSE(Application::shared().attachedSheet(o().mWindow));
}

TEST_F(PaperSizeTest, TheBlankSkipSheetWritesItsLevelOnOk) {
    View* view = advanced();
    set(QZCAP_BLANKSKIPLEVEL, 12);
    SetItemIntValue(view, 110, 2);
    control(o().mWindow, 110)->sendAction();
    // The choice itself is stored at once, while the sheet is still up; only the level waits for
    // OK.
    EXPECT_EQ(get(QZCAP_SKIPBLANKPAGE), 1);
    ASSERT_EQ(Application::shared().attachedSheet(o().mWindow), o().mBlankSkipPanel);
    View* sheet = o().mBlankSkipPanel->contentView().get();
    EXPECT_EQ(GetItemIntValue(sheet, 170), 12);
    EXPECT_EQ(GetItemString(sheet, 171), "12");
    SetItemIntValue(sheet, 170, 30);
    // Cancel with 30 in the sheet: the pool must keep its 12.
    controller->exitModalSheet(control(o().mBlankSkipPanel, 0).get());
    EXPECT_EQ(get(QZCAP_BLANKSKIPLEVEL), 12);
    // The popup already stands on this item. Sending its action again must open the sheet once
    // more, or a user could not change the level without choosing something else first.
    control(o().mWindow, 110)->sendAction();
    SetItemIntValue(sheet, 170, 30);
    controller->exitModalSheet(control(o().mBlankSkipPanel, 1).get());
    EXPECT_EQ(get(QZCAP_BLANKSKIPLEVEL), 30);
}

TEST_F(PaperSizeTest, DeskewWhileTheAreaCheckboxIsOnKeepsTheSettingAndTheAreaFollowsThePaper) {
    View* view = advanced();
    choose(view, 102, -1);
    SetItemIntValue(view, 182, 1);
    control(o().mWindow, 182)->sendAction();
    EXPECT_EQ(get(QZCAP_SCANAREA), 1);
    std::shared_ptr<QZPreviewFrame> preview = controller->previewFrame();
    EXPECT_TRUE(preview->isMouseTrackerEnabled());
    EXPECT_TRUE(control(o().mWindow, 185)->isEnabled());
    // A user area.
    preview->setCropRect({1200, 1200, 3600, 4800});
    // Moving the crop in the preview does not by itself settle the area; this call writes it to
    // the pool.
    controller->decideScanArea(false);
    EXPECT_EQ(area(), (Rect{1200, 1200, 3600, 4800}));

    SetItemIntValue(view, 120, 1);
    control(o().mWindow, 120)->sendAction();
    EXPECT_EQ(get(QZCAP_DESKEW), 1);
    // Deskew disables the checkbox and the mouse in the preview but leaves the stored setting at
    // 1.
    EXPECT_EQ(get(QZCAP_SCANAREA), 1);
    EXPECT_FALSE(control(o().mWindow, 182)->isEnabled());
    EXPECT_FALSE(preview->isMouseTrackerEnabled());
    // The user's crop gives way to the whole paper, which here is the maximum chosen at the start.
    EXPECT_EQ(area(), (Rect{0, 0, physical.width, physical.height}));
}

TEST_F(PaperSizeTest, TheStripShowsAndTakesLengthsInTheChosenUnit) {
    View* view = advanced();
    choose(view, 102, -1);
    choose(view, 103, 300);
    SetItemIntValue(view, 182, 1);
    control(o().mWindow, 182)->sendAction();
    View* palette = o().mPreferencePalette->contentView().get();
    View* box = o().mPreviewFrameBox.get();
    std::shared_ptr<QZPreviewFrame> preview = controller->previewFrame();
    auto width = std::dynamic_pointer_cast<FTextField>(box->viewWithTag(185));
    ASSERT_TRUE(width);

    // Pixels: 1200 units at 300 dpi show 300, a sliver 64; digits only, 5 of them.
    SetItemIntValue(palette, 187, 0);
    // Setting the palette's item sends no action, so the strip is told to take up the new unit.
    controller->syncAreaSelectionUI();
    EXPECT_EQ(GetItemString(box, 180), "");
    controller->drawScanSize(1200, 10);
    // 1200 units are one inch, so 300 pixels at 300 dpi. The height of 10 units would be 2.5
    // pixels and is raised to the least size shown, 64.
    EXPECT_EQ(width->stringValue(), "300");
    EXPECT_EQ(GetItemString(box, 186), "64");
    EXPECT_FALSE(width->shouldChangeText(0, 0, "1.5"));
    // The replacement is two Arabic-Indic digits: digits of other scripts are accepted too, unlike
    // the point in "1.5".
    EXPECT_TRUE(width->shouldChangeText(0, 3, "\u0661\u0662"));

    // Millimetres: typing a width sets the crop; text that is no length keeps the value shown.
    SetItemIntValue(palette, 187, 2);
    controller->syncAreaSelectionUI();
    EXPECT_EQ(GetItemString(box, 180), controller->localized("mm"));
    // The whole text is replaced. A comma with two places after it passes; with three places the
    // change is refused.
    EXPECT_TRUE(width->shouldChangeText(0, width->stringValue().size(), "1234,56"));
    EXPECT_FALSE(width->shouldChangeText(0, width->stringValue().size(), "1234,567"));
    // Kept from before the typing, because a new width must leave the left edge where it is.
    const Rect before = preview->cropRect();
    width->setStringValue("50.8");
    width->sendAction();
    // 50.8 mm are two inches, and 2 * 1200 = 2400 units.
    EXPECT_EQ(preview->cropRect().width, 2400);
    EXPECT_EQ(preview->cropRect().x, before.x);
    for (const char* bad : {"", "-5", "1.2.3", "abc"}) {
        width->setStringValue(bad);
        width->sendAction();
        EXPECT_EQ(preview->cropRect().width, 2400) << bad;
        // The field is written again from the crop, with two decimals, so no rejected text stays
        // in it.
        EXPECT_EQ(width->stringValue(), "50.80") << bad;
    }
    // A width past the page is cut at its edge, and the field shows what was kept.
    width->setStringValue("9999");
    width->sendAction();
    // 9999 mm would be over 472,000 units. The width ends at the page's right edge, so it depends
    // on where the crop begins.
    EXPECT_EQ(preview->cropRect().width, physical.width - before.x);
    EXPECT_EQ(width->stringValue(), ScanArea::SizeText(physical.width - before.x, ScanArea::Unit::Millimetres, 300));
}

// ----------------------------------------------------------------- custom-paper panel

class CustomPaperPanelTest : public PaperSizeTest {
protected:
    void SetUp() override {
        // The base part sets up the pool. The scripted presenter then answers the panel's alerts
        // and records them; the inherited TearDown takes it away.
        PaperSizeTest::SetUp();
        presenter = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
        Kez::Platform::setAlertPresenter(presenter);
    }
    // Runs the panel from the paper popup's "CUSTOMIZE" with `steps` posted first.
    View* openAndRun(std::vector<Value> stored, const std::function<void()>& steps) {
        // The papers go into the preference file as well as the parameters, so that the file and
        // the popup start out with the same list.
        auto prefs = Dictionary::make({{"CustomPapers", Value(Array::make(stored))}});
        EXPECT_TRUE(Kez::Platform::Preferences::write(UITest::WindowPreferencePath(), prefs));
        View* view = advanced(std::move(stored));
        // The steps must be posted before the next line, because choosing "CUSTOMIZE" runs the
        // panel modally and returns only once it is closed. The last step therefore has to press
        // OK (1) or Cancel (0).
        steps();
        choose(view, 102, -4);
        return view;
    }
    std::shared_ptr<FWindow> panel() { return o().mCustomPaperPanel; }
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> presenter;
};

TEST_F(CustomPaperPanelTest, AddingAPaperWritesTheListAndChoosesIt) {
    View* view = openAndRun({}, [&] {
        post([&] {
            // Opened on the current paper's size, in the palette's unit, named "Untitled".
            EXPECT_EQ(GetItemString(panel()->contentView().get(), 900), controller->localized("CustomName"));
            // Nothing has changed yet, so OK is off. It comes on after the paper is added, as a
            // later step checks.
            EXPECT_FALSE(control(panel(), 1)->isEnabled());
            EXPECT_EQ(GetItemIntValue(panel()->contentView().get(), 903), 2);
        });
        type(panel(), 900, "  LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL  ");  // 40 letters
        type(panel(), 901, "1");       // 1 mm: the smallest paper, 50 mm
        type(panel(), 902, "99999");   // past the scanner: its height
        click(panel(), 904);
        post([&] { EXPECT_TRUE(control(panel(), 1)->isEnabled()); });
        click(panel(), 1);
    });
    Kez::Platform::ArrayRef papers = storedPapers();
    ASSERT_TRUE(papers);
    ASSERT_EQ(papers->size(), 1u);
    const Kez::Platform::DictionaryRef entry = papers->at(0).dictionary();
    // The blanks around the name are gone, and of its 40 letters 32 are kept.
    EXPECT_EQ(*entry->get("Name").string(), std::string(32, 'L'));
    // 1 mm would be about 47 units and is raised to the least width. That is stored as 2362,
    // without the fraction of 2362.2.
    EXPECT_EQ(entry->get("Width").asDouble(), 2362);
    EXPECT_EQ(entry->get("Height").asDouble(), physical.height);
    // The popup has it, and it is chosen.
    EXPECT_EQ(get(QZCAP_PAPERSIZE), -2);
    // Off, or the stored -2 would mean detection instead of the new paper.
    EXPECT_EQ(get(QZCAP_AUTOSIZE), 0);
    EXPECT_EQ(BasicSettings::CustomPaperName(pool()), std::u16string(32, u'L'));
    EXPECT_EQ(popup(view, 102)->selectedItem()->title(), std::string(32, 'L'));
    EXPECT_EQ(area(), (Rect{0, 0, 2362, physical.height}));
}

TEST_F(CustomPaperPanelTest, ReturnInTheQuestionKeepsTheOldEntryAndOkReplacesIt) {
    // Cancel comes first, with no answer queued, so the question gets what the Return key would
    // give. For OK an answer is queued.
    for (const int answer : {AlertAnswer::kSecondButton, AlertAnswer::kFirstButton}) {
        SCOPED_TRACE(answer);
        // Return presses the question's return button, Cancel.
        if (answer == AlertAnswer::kFirstButton) presenter->queue({answer, false});
        // Every round writes the one old paper to the file again, so the rounds do not depend on
        // each other.
        openAndRun({PaperEntry("Receipt", 3000, 9000)}, [&] {
            type(panel(), 900, "Receipt");
            type(panel(), 901, "100");
            click(panel(), 904);
            click(panel(), 1);
        });
        const auto shown = presenter->shown();
        ASSERT_FALSE(shown.empty());
        // The presenter serves both rounds and its list grows, so the last entry is this round's
        // question.
        EXPECT_EQ(shown.back().style, Kez::Platform::Alert::Style::Critical);
        EXPECT_EQ(shown.back().buttons, (std::vector<std::string>{"OK", "Cancel"}));
        // Buttons count from 0, so 1 is "Cancel": a careless Return cannot replace a paper.
        EXPECT_EQ(shown.back().returnButton, 1u);
        EXPECT_EQ(shown.back().message, FormatWithObject(controller->localized("PaperAlreadyExistence Message"), "Receipt"));
        Kez::Platform::ArrayRef papers = storedPapers();
        ASSERT_TRUE(papers);
        ASSERT_EQ(papers->size(), 1u);
        const double width = papers->at(0).dictionary()->get("Width").asDouble();
        if (answer == AlertAnswer::kFirstButton) {
            // 100 mm are 4724.41 units. The list keeps the fraction; rounding to whole units
            // happens when a paper is framed.
            EXPECT_DOUBLE_EQ(width, 100 * 1200 / 25.4);
        } else {
            EXPECT_EQ(width, 3000);
        }
        controller.reset();
    }
}

TEST_F(CustomPaperPanelTest, ReservedNamesBlankNamesAndAFullListCannotBeAdded) {
    std::vector<Value> fifty;
    for (int i = 0; i < 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%d", i);
        fifty.push_back(PaperEntry(name, 3000, 9000));
    }
    // Both start as true, so a check that never runs also fails the test.
    bool addWithFifty = true, addWithBlank = true;
    openAndRun(fifty, [&] {
        // Fifty papers are a full list, so nothing can be added whatever the name.
        post([&] { addWithFifty = control(panel(), 904)->isEnabled(); });
        // Deleting one (OK in the question) frees a place.
        post([&] {
            std::dynamic_pointer_cast<TableView>(panel()->contentView()->viewWithTag(906))->selectRow(3);
            // The controller is told of the new selection by hand. Its fields then show the row's
            // paper, and as the names count from 0, row 3 is P3.
            controller->tableViewSelectionDidChange(*std::dynamic_pointer_cast<TableView>(panel()->contentView()->viewWithTag(906)));
            EXPECT_EQ(GetItemString(panel()->contentView().get(), 900), "P3");
            EXPECT_TRUE(control(panel(), 905)->isEnabled());
        });
        click(panel(), 905);
        type(panel(), 900, "   ");
        // The deletion has freed a place, so only the blank name can keep the button off now.
        post([&] { addWithBlank = control(panel(), 904)->isEnabled(); });
        type(panel(), 900, controller->localized("MAXSIZE"));
        click(panel(), 904);
        click(panel(), 0);  // Cancel: nothing written
    });
    EXPECT_FALSE(addWithFifty);
    EXPECT_FALSE(addWithBlank);
    const auto shown = presenter->shown();
    // One alert for the deletion and one for the reserved name, in that order. The second merely
    // informs and has a single button.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].message, FormatWithObject(controller->localized("RemovePaperMessage"), "P3"));
    EXPECT_EQ(shown[1].message, FormatWithObject(controller->localized("PaperNotUsed Message"), controller->localized("MAXSIZE")));
    EXPECT_EQ(shown[1].buttons.size(), 1u);
    // The deletion touched only the panel's own list. After Cancel the file still has all fifty
    // papers, P3 among them.
    EXPECT_EQ(storedPapers()->size(), 50u);
    EXPECT_EQ(calledTimes("runModalPaperEditPanel:"), 1);
}

TEST_F(CustomPaperPanelTest, DefaultNamesCountUpAndTheReservedListKnowsTheModelPapers) {
    openAndRun({PaperEntry("Untitled", 3000, 9000), PaperEntry("Untitled-2", 3000, 9000)}, [&] {
        post([&] {
            // "Untitled" and "Untitled-2" are both taken, so the count goes on to 3.
            EXPECT_EQ(controller->untitledPaperName(), "Untitled-3");
            EXPECT_EQ(controller->containsCustomPaperNames("Untitled-2"), 1);
            // Answers are positions counted from 0, with -1 for a name not in the list. Case
            // matters, so "untitled" is not found.
            EXPECT_EQ(controller->containsCustomPaperNames("untitled"), -1);
            // Model papers answer with their position, as model[1] does with 1 below. The
            // detection entry is not among them and answers 1000, a number of its own.
            EXPECT_EQ(controller->containsOriginalPaperNames(controller->localized("DETECT")), 1000);
            const auto model = BasicSettings::Papers(params, false);
            EXPECT_EQ(controller->containsOriginalPaperNames(controller->localized(model[1].name)), 1);
        });
        click(panel(), 0);
    });
}

}  // namespace
