// The extra settings: the preference palette, the double-feed controls and
// their sheet, and the information and maintenance panels over a scanner
// that keeps its counters, maximum length and scaling as a real one does.
#include <cstring>
#include <set>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/ExtraSettings.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"

using namespace HalvoUI;
namespace X = HalvoUI::Extra;
using Kez::Platform::AlertAnswer;
using Kez::Platform::DictionaryRef;

namespace {

// A scanner whose maintenance writes change what it answers next.
class MaintainedScanner final : public IWindowScanner {
public:
    std::uint32_t GetStatus(const char* name, void* out) override {
        if (gone) return 1;
        const std::string n = name;
        if (n == "ScannerInfo") std::memcpy(out, info, sizeof info);
        if (n == "ServiceData") std::memcpy(out, service, sizeof service);
        if (n == "MaxScanLength") std::memcpy(out, &maxLength, sizeof maxLength);
        if (n == "VerticalScalingControlValue") std::memcpy(out, &scaling, sizeof scaling);
        return 0;
    }
    std::uint32_t ClearRollerCounter(unsigned char pad) override {
        if (refuses) return 1;
        service[pad ? 2 : 1] = 0;
        cleared.push_back(pad);
        return 0;
    }
    std::uint32_t SetMaxScanLength(unsigned int length) override {
        if (refuses) return 1;
        maxLength = length;
        lengths.push_back(length);
        return 0;
    }
    std::uint32_t SetVerticalScalingControlValue(double value) override {
        if (refuses) return 1;
        scaling = value;
        factors.push_back(value);
        return 0;
    }
    std::uint32_t ApplyImageFilter(unsigned char**, int*, int*, int*, int, int, int, const DictionaryRef&) override {
        return 1;
    }
    std::uint32_t GetThumbnailImageInfo(int*, int*, int*, int*, int*) override { return 1; }
    std::uint32_t CopyThumbnailImage(unsigned char*, unsigned char (*)(void*), void*) override { return 1; }

    explicit MaintainedScanner(bool ultrasonic) {
        std::memcpy(info, "Halvo 7200", 10);
        std::memcpy(info + 64, "0A10", 4);
        info[96] = ultrasonic ? 1 : 0;
    }
    std::uint8_t info[97] = {};
    std::uint32_t service[3] = {52000, 41000, 9000};  // total, roller, pad
    std::uint32_t maxLength = 355600;
    double scaling = 1.0;
    bool gone = false, refuses = false;
    std::vector<unsigned char> cleared;
    std::vector<unsigned int> lengths;
    std::vector<double> factors;
};

class ExtraTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        Kez::Platform::setAlertPresenter(alerts);
    }
    void TearDown() override { Kez::Platform::setAlertPresenter(nullptr); }

    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t get(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    void set(TW_UINT16 id, std::int32_t value) { ASSERT_TRUE(SetCapSIntValue(pool(), id, value)); }

    // A window set up on this pool and `device`, in the advanced view
    // unless `simple`.
    void open(bool simple = false) {
        make();
        controller->setScanner(device);
        auto params = Kez::Platform::Dictionary::make();
        params->set("CapabiltyObject", Kez::Platform::Value(static_cast<const void*>(pool())));
        controller->setupMainUIWithParam(params, true);
        if (!simple) {
            Application::shared().queueModalAnswer(1);  // the reset question
            o().mSettingModeTab->selectIndex(1);
        }
    }
    View* view() { return controller->currentView().get(); }
    View* palette() { return controller->preferencePaletteView(); }
    View* sheet() { return o().mDetectDoubleFeedSettingPanel->contentView().get(); }
    View* maintenance() { return o().mMaintenancePanel->contentView().get(); }
    View* information() { return o().mInfoPanel->contentView().get(); }

    // Sets control `tag` of `container` to `value` and sends its action.
    static void choose(View* container, int tag, int value) {
        SetItemIntValue(container, tag, value);
        send(container, tag);
    }
    static void type(View* container, int tag, const std::string& text) {
        SetItemString(container, tag, text);
        send(container, tag);
    }
    static void send(View* container, int tag) {
        auto control = std::dynamic_pointer_cast<Control>(container->viewWithTag(tag));
        ASSERT_TRUE(control) << tag;
        control->sendAction();
    }
    static bool enabled(View* container, int tag) {
        auto* control = dynamic_cast<Control*>(container->viewWithTag(tag).get());
        return control && control->isEnabled();
    }
    static std::vector<int> methodTags(View* container) {
        std::vector<int> tags;
        auto popup = std::dynamic_pointer_cast<PopUpButton>(container->viewWithTag(X::kDoubleFeedMethodTag));
        for (const auto& item : popup->items()) tags.push_back(item->tag());
        return tags;
    }
    // Chooses the method item tagged `tag` and sends the popup's action.
    void chooseMethod(int tag) {
        SetMenuItemIntValue(view(), X::kDoubleFeedMethodTag, tag);
        send(view(), X::kDoubleFeedMethodTag);
    }
    void openSheet() {
        chooseMethod(X::kMethodSetting);
        ASSERT_EQ(Application::shared().attachedSheet(o().mWindow), o().mDetectDoubleFeedSettingPanel);
    }
    // Presses the sheet's button tagged `code` (0 Cancel, 1 OK).
    void endSheet(int code) {
        for (const auto& view : sheet()->subviews()) {
            auto button = std::dynamic_pointer_cast<Button>(view);
            if (button && button->tag() == code) {
                button->sendAction();
                return;
            }
        }
        FAIL() << "no button " << code;
    }
    void openMaintenance() {
        controller->showScannerInformationPanel(nullptr);
        controller->showMaintenancePanel(nullptr);
    }
    void closeMaintenance() { o().mMaintenancePanel->close(); }

    COrvaQZDS ds;
    std::shared_ptr<MaintainedScanner> device = std::make_shared<MaintainedScanner>(true);
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts =
        std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
};

TEST_F(ExtraTest, Mappings) {
    // Manual feed: capability 2 <-> index 1, 3 <-> index 2, else index 0 (writing 0).
    for (auto [value, index] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 2}, {7, 0}}) EXPECT_EQ(X::ShownManualFeed(value), index) << value;
    EXPECT_EQ(X::ManualFeedValue(0), 0);
    EXPECT_EQ(X::ManualFeedValue(1), 2);
    EXPECT_EQ(X::ManualFeedValue(2), 3);

    // Double-feed methods: bit 0 ultrasonic, bit 1 length.
    EXPECT_EQ(X::MethodTag(1, 1), X::kMethodBoth);
    EXPECT_EQ(X::DetectionOfTag(X::kMethodLength).ultrasonic, 0);
    EXPECT_EQ(X::DetectionOfTag(X::kMethodLength).length, 1);

    // The sheet's largest millimetre and its field length; no answer takes 0.
    struct Limit {
        std::uint32_t maxScanLength;
        int largest, digits;
    } const limits[] = {{3000000, 2999, 4}, {2999999, 2999, 3}, {1000000, 999, 3}, {355600, 355, 3}, {0, 0, 3}};
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.maxScanLength);
        EXPECT_EQ(X::LargestExcludedLength(l.maxScanLength), l.largest);
        EXPECT_EQ(X::ExcludedLengthDigits(l.maxScanLength), l.digits);
    }

    // Long-document rows and the page height each gives, in 1/1200 inch.
    EXPECT_EQ(X::RowOfLength(355600), 0);
    EXPECT_EQ(X::RowOfLength(999999), 0);
    EXPECT_EQ(X::RowOfLength(1000000), 1);
    EXPECT_EQ(X::RowOfLength(5000000), 2);
    EXPECT_EQ(X::PhysicalHeightOf(355600), 16800u);  // 14 inches
    EXPECT_EQ(X::PhysicalHeightOf(3000000), 141732u);

    // Vertical scaling in tenths of a percent.
    EXPECT_EQ(X::ScalingControlValue(1.0), 0);
    EXPECT_EQ(X::ScalingText(0), "0.0");
    EXPECT_FALSE(X::ScalingChanged(1.0, 0));
    EXPECT_EQ(X::ScalingFactor(-10), 0.99);
    // Factors round trip whatever their binary form.
    for (int c : {-10, 10, -1, 1, 123, -999, 999}) {
        EXPECT_EQ(X::ScalingControlValue(X::ScalingFactor(c)), c) << c;
        EXPECT_FALSE(X::ScalingChanged(X::ScalingFactor(c), c)) << c;
    }
    EXPECT_EQ(X::ScalingControlValue(0.99), -10);
    EXPECT_EQ(X::ScalingControlValue(1.01), 10);
    EXPECT_EQ(X::ScalingControlValue(std::nan("")), 0);
    EXPECT_EQ(X::ScalingControlValue(1.0125), 13);
    EXPECT_EQ(X::ScalingText(-10), "-1.0");
    // Typed percentages: tenths truncated, held to +-99.9 %, nothing for junk.
    EXPECT_EQ(X::ScalingOfTypedPercent("1.25"), 12);
    EXPECT_EQ(X::ScalingOfTypedPercent("-1,0"), -10);
    EXPECT_EQ(X::ScalingOfTypedPercent("\u0661\u066B\u0665"), 15);
    EXPECT_EQ(X::ScalingOfTypedPercent("250"), 999);
    EXPECT_EQ(X::ScalingOfTypedPercent("-250"), -999);
    EXPECT_EQ(X::ScalingOfTypedPercent("1-2"), std::nullopt);
    EXPECT_EQ(X::ScalingOfTypedPercent("-"), std::nullopt);
    // Held to the range, any factor written stays inside (0, 2).
    EXPECT_GT(X::ScalingFactor(X::kScalingMin), 0.0);
    EXPECT_LT(X::ScalingFactor(X::kScalingMax), 2.0);
    EXPECT_EQ(X::ScalingControlValue(5.0), X::kScalingMax);

    EXPECT_EQ(X::ParseTypedInteger("\u0661\u0662"), 12);
    EXPECT_EQ(X::ParseTypedInteger("99999999999"), std::nullopt);
    EXPECT_EQ(X::FormatWithInt("(0 to %d mm)", 2999), "(0 to 2999 mm)");
}

TEST_F(ExtraTest, PreferencePaletteLosesItsRemovedGroupsAndKeepsThePinnedOnes) {
    open();
    View* p = palette();
    ASSERT_TRUE(p);
    for (int tag : {X::kTrimmingTag, X::kRotateFeedingTag, X::kThinPaperTag}) {
        EXPECT_FALSE(p->viewWithTag(tag)) << tag;
        EXPECT_EQ(GetItemIntValue(p, tag), -1) << tag;
    }
    // Three groups of 30 gone; the origin and width stay.
    EXPECT_EQ(o().mPreferencePalette->frame().height, 240 + kTitleBarHeight);
    EXPECT_EQ(o().mPreferencePalette->frame().width, 280);
    for (int tag : {X::kManualFeedTag, X::kSkewDetectTag}) {
        EXPECT_EQ(p->viewWithTag(tag)->superview()->autoresizingMask(), 12u) << tag;
    }
    // Changing a removed switch is impossible; the capability stays.
    set(QZCAP_TRIMMING, 1);
    controller->changeTrimmingControls(nullptr);
    EXPECT_EQ(get(QZCAP_TRIMMING), 1);
    // The plain switches write their value.
    choose(p, X::kContinueModeTag, 1);
    choose(p, X::kSkewDetectTag, 1);
    EXPECT_EQ(get(QZCAP_CONTINUEMODE), 1);
    EXPECT_EQ(get(QZCAP_SKEWDETECT), 1);
}

TEST_F(ExtraTest, ManualFeedWaitingTimeOnlyForTheWaitingFeed) {
    open();
    View* p = palette();
    choose(p, X::kManualFeedTag, 2);
    EXPECT_EQ(get(QZCAP_MANUALFEED), 3);
    EXPECT_TRUE(enabled(p, X::kManualFeedWaitTag));
    choose(p, X::kManualFeedWaitTag, 20);
    EXPECT_EQ(get(QZCAP_MANUALFEEDWAIT), 20);
    EXPECT_EQ(GetItemString(p, X::kManualFeedWaitText), "20 s");
    EXPECT_EQ(get(QZCAP_MANUALFEED), 3);  // the time leaves the feed alone

    calls.clear();
    choose(p, X::kManualFeedTag, 1);
    EXPECT_EQ(get(QZCAP_MANUALFEED), 2);
    EXPECT_FALSE(enabled(p, X::kManualFeedWaitTag));
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 1);
    choose(p, X::kManualFeedTag, 0);
    EXPECT_EQ(get(QZCAP_MANUALFEED), 0);

    // Shown back: 3 selects the waiting feed.
    set(QZCAP_MANUALFEED, 3);
    controller->updateManualFeedControls();
    EXPECT_EQ(GetItemIntValue(p, X::kManualFeedTag), 2);
}

TEST_F(ExtraTest, MarginAndPaletteEnabling) {
    open();
    View* p = palette();
    struct Case {
        TW_UINT16 id;  // turned on; 0 for none
        bool margin;
    } const cases[] = {{0, true}, {QZCAP_AUTOSIZE, false}, {QZCAP_DESKEW, false}, {QZCAP_FOLIO, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (TW_UINT16 id : {QZCAP_AUTOSIZE, QZCAP_DESKEW, QZCAP_FOLIO}) set(id, id == c.id ? 1 : 0);
        controller->syncPreferencePalette();
        EXPECT_EQ(enabled(p, X::kMarginTag), c.margin);
    }
    // The margin writes the capability and its text follows the unit.
    for (TW_UINT16 id : {QZCAP_AUTOSIZE, QZCAP_DESKEW, QZCAP_FOLIO}) set(id, 0);
    choose(p, X::kMarginTag, -3);
    EXPECT_EQ(get(QZCAP_MARGIN), -3);
    choose(p, X::kUnitTag, 1);
    EXPECT_EQ(get(QZCAP_UNITS), 1);
    EXPECT_EQ(GetItemString(p, 189), "-0.12\"");
    choose(p, X::kUnitTag, 2);
    EXPECT_EQ(GetItemString(p, 189), "-3 " + controller->localized("mm")) << "a number and its unit, spaced";
    choose(p, X::kUnitTag, 1);

    // A preview image disables the whole palette.
    controller->mScanImage = Kez::Platform::Value("page");
    choose(p, X::kManualFeedTag, 2);
    controller->syncPreferencePalette();
    for (int tag : {X::kContinueModeTag, X::kManualFeedTag, X::kManualFeedWaitTag, X::kUnitTag, X::kMarginTag,
                    X::kSkewDetectTag, X::kNonSeparationTag}) {
        EXPECT_FALSE(enabled(p, tag)) << tag;
    }
}

TEST_F(ExtraTest, DoubleFeedControlsFollowTheScannersDetection) {
    // Without ultrasonic detection: the simple view hides its box, the
    // method popup offers detection by length only.
    device = std::make_shared<MaintainedScanner>(false);
    open();
    EXPECT_TRUE(o().mSimpleModeView->viewWithTag(X::kDoubleFeedTag)->isHidden());
    EXPECT_EQ(methodTags(view()), std::vector<int>{X::kMethodLength});
    controller.reset();

    device = std::make_shared<MaintainedScanner>(true);
    open();
    EXPECT_FALSE(o().mSimpleModeView->viewWithTag(X::kDoubleFeedTag)->isHidden());
    EXPECT_EQ(methodTags(view()), (std::vector<int>{1, 2, 3, 4, 5}));

    // Shown: the box on for either method, the popup on their sum.
    set(QZCAP_DOUBLEFEEDULTRASONIC, 0);
    set(QZCAP_DOUBLEFEEDLENGTH, 1);
    controller->updateDoubleFeedControls();
    EXPECT_EQ(GetItemIntValue(view(), X::kDoubleFeedTag), 1);
    EXPECT_EQ(GetMenuItemIntValue(view(), X::kDoubleFeedMethodTag), X::kMethodLength);
    controller->syncExtraSettingUI();
    EXPECT_TRUE(enabled(view(), X::kDoubleFeedMethodTag));

    // Both methods, then the box off writes both off and disables the popup.
    chooseMethod(X::kMethodBoth);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDULTRASONIC), 1);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDLENGTH), 1);
    choose(view(), X::kDoubleFeedTag, 0);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDULTRASONIC), 0);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDLENGTH), 0);
    EXPECT_FALSE(enabled(view(), X::kDoubleFeedMethodTag));
    // Switched on again, the method the popup shows is written.
    choose(view(), X::kDoubleFeedTag, 1);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDULTRASONIC), 1);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDLENGTH), 1);

    // The settings item only while ultrasonic detection is in use.
    auto settingItem = GetMenuItemWithTag(view(), X::kDoubleFeedMethodTag, X::kMethodSetting);
    for (auto [method, allowed] : {std::pair{X::kMethodUltrasonic, true}, {X::kMethodLength, false}, {X::kMethodBoth, true}}) {
        chooseMethod(method);
        EXPECT_EQ(settingItem->isEnabled(), allowed) << method;
        EXPECT_EQ(controller->validateMenuItem(*settingItem, "changeDoubleFeedControls:"), allowed) << method;
    }
    EXPECT_TRUE(controller->validateMenuItem(*settingItem, "changeOtherControls:"));

    // A preview image disables the box, the popup and the two followers.
    controller->mScanImage = Kez::Platform::Value("page");
    controller->syncExtraSettingUI();
    for (int tag : {X::kDoubleFeedTag, X::kDoubleFeedMethodTag, 605, 606}) EXPECT_FALSE(enabled(view(), tag)) << tag;
}

TEST_F(ExtraTest, SimpleViewWritesUltrasonicDetectionOnly) {
    open(true);
    set(QZCAP_DOUBLEFEEDLENGTH, 1);
    calls.clear();
    choose(view(), X::kDoubleFeedTag, 1);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDULTRASONIC), 1);
    choose(view(), X::kDoubleFeedTag, 0);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDULTRASONIC), 0);
    EXPECT_EQ(get(QZCAP_DOUBLEFEEDLENGTH), 1);
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 2);
}

TEST_F(ExtraTest, SettingSheetLimitsAndKeepsItsRangeInOrder) {
    device->maxLength = 3000000;
    open();
    // The exclusion switch's group is gone and the sheet lost its height.
    EXPECT_FALSE(sheet()->viewWithTag(X::kExcludeTag));
    EXPECT_EQ(o().mDetectDoubleFeedSettingPanel->frame().height, 170 + kTitleBarHeight);
    set(QZCAP_DFDEXCLUDESTART, 100);
    set(QZCAP_DFDEXCLUDEEND, 5000);  // beyond the scanner: shown as its largest
    openSheet();
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeStartCaption), "(0 to 2999 mm)");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndCaption), "(0 to 2999 mm)");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeStartTag), "100");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "2999");
    auto start = std::dynamic_pointer_cast<FTextField>(sheet()->viewWithTag(X::kExcludeStartTag));
    EXPECT_EQ(start->validLength(), 4);
    EXPECT_TRUE(start->shouldChangeText(0, 3, "\u0662\u0660"));
    EXPECT_FALSE(start->shouldChangeText(0, 3, "1a"));

    // An end below the start becomes the start; a start above the end
    // moves the end up; a value past the largest becomes it; junk keeps
    // the last accepted value.
    type(sheet(), X::kExcludeEndTag, "50");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "100");
    type(sheet(), X::kExcludeStartTag, "400");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "400");
    type(sheet(), X::kExcludeEndTag, "3500");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "2999");
    type(sheet(), X::kExcludeEndTag, "");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "2999");

    // Cancel writes nothing; OK writes the range and the exclusion on, as 1.
    endSheet(0);
    EXPECT_EQ(get(QZCAP_DFDEXCLUDESTART), 100);
    EXPECT_EQ(get(QZCAP_DFDEXCLUDE), 0);
    openSheet();
    type(sheet(), X::kExcludeStartTag, "250");
    SetItemString(sheet(), X::kExcludeEndTag, "10");  // typed, its action not yet run
    endSheet(1);
    EXPECT_EQ(get(QZCAP_DFDEXCLUDESTART), 250);
    EXPECT_EQ(get(QZCAP_DFDEXCLUDEEND), 250);
    EXPECT_EQ(get(QZCAP_DFDEXCLUDE), 1);
}

TEST_F(ExtraTest, SettingSheetOfAShorterOrSilentScanner) {
    device->maxLength = 1000000;
    open();
    openSheet();
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeStartCaption), "(0 to 999 mm)");
    EXPECT_EQ(std::dynamic_pointer_cast<FTextField>(sheet()->viewWithTag(X::kExcludeEndTag))->validLength(), 3);
    endSheet(0);
    controller.reset();

    // No maximum length: nothing but 0 is taken.
    device->maxLength = 0;
    open();
    set(QZCAP_DFDEXCLUDEEND, 20);
    openSheet();
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeEndTag), "0");
    type(sheet(), X::kExcludeStartTag, "30");
    EXPECT_EQ(GetItemString(sheet(), X::kExcludeStartTag), "0");
    endSheet(0);
}

TEST_F(ExtraTest, InformationPanelShowsTheScannerAndTheSourcesOwnVersion) {
    open();
    o().mImagePalette->orderFront();
    controller->showScannerInformationPanel(nullptr);
    EXPECT_TRUE(alerts->shown().empty());
    View* panel = information();
    const std::pair<int, const char*> fields[] = {{450, "Halvo 7200"}, {451, UITest::kWindowBundleVersion},
                                                  {452, "0A10"},       {453, "52000"},
                                                  {454, "41000"},      {455, "9000"},
                                                  {457, "0"}};  // no such key: as described
    for (const auto& [tag, text] : fields) EXPECT_EQ(GetItemString(panel, tag), text) << tag;
    // Modal over the settings window; the visible palette is shielded
    // without its frame, the hidden one is not.
    EXPECT_TRUE(o().mInfoPanel->isVisible());
    EXPECT_EQ(o().mWindow->modalWindows(), std::vector<std::shared_ptr<FWindow>>{o().mInfoPanel});
    EXPECT_TRUE(FWindow::shieldWindow(o().mImagePalette));
    EXPECT_FALSE(FWindow::shieldWindow(o().mPreferencePalette));
    // Closing it lifts the shields.
    send(panel, 1);
    EXPECT_FALSE(o().mInfoPanel->isVisible());
    EXPECT_FALSE(FWindow::shieldWindow(o().mImagePalette));
    EXPECT_TRUE(o().mWindow->modalWindows().empty());

    // A scanner that does not answer: the alert, no panel.
    device->gone = true;
    controller->showScannerInformationPanel(nullptr);
    EXPECT_FALSE(o().mInfoPanel->isVisible());
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, controller->localized("Device Not Found Message"));
    EXPECT_EQ(alerts->shown()[0].informative, controller->localized("Device Not Found Info"));
}

TEST_F(ExtraTest, MaintenancePanelWritesOnlyWhatChangedWhenItCloses) {
    open();
    openMaintenance();
    View* m = maintenance();
    EXPECT_EQ(o().mInfoPanel->modalWindows(), std::vector<std::shared_ptr<FWindow>>{o().mMaintenancePanel});
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(m->viewWithTag(X::kCautionIconTag))->image(),
              controller->createAlertIcon({32, 32}, false));
    EXPECT_EQ(GetItemString(m, X::kRollerCountTag), "41000");
    EXPECT_EQ(GetItemString(m, X::kPadCountTag), "9000");
    EXPECT_EQ(GetItemIntValue(m, X::kLongDocumentTag), 0);
    EXPECT_EQ(GetItemIntValue(m, X::kScalingTag), 0);
    EXPECT_EQ(GetItemString(m, X::kScalingTextTag), "0.0");
    auto text = std::dynamic_pointer_cast<TextField>(o().mMaintenanceTextView);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->stringValue(), controller->localized("LongDocumentMode Info"));
    EXPECT_EQ(text->textColor(), TextColor::DisabledControlText);  // row 0
    // Unchanged, nothing is written.
    closeMaintenance();
    EXPECT_TRUE(device->factors.empty());
    EXPECT_TRUE(device->lengths.empty());

    // Row 2 and -1.0 %: both written, the page height follows the length.
    calls.clear();
    openMaintenance();
    choose(m, X::kLongDocumentTag, 2);
    EXPECT_EQ(text->textColor(), TextColor::ControlText);
    type(m, X::kScalingTextTag, "-1.0");
    EXPECT_EQ(GetItemIntValue(m, X::kScalingTag), -10);
    type(m, X::kScalingTextTag, "x");  // does not parse: the control keeps -10
    EXPECT_EQ(GetItemString(m, X::kScalingTextTag), "-1.0");
    closeMaintenance();
    EXPECT_EQ(device->factors, std::vector<double>{0.99});
    EXPECT_EQ(device->lengths, std::vector<unsigned int>{3000000});
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT), 141732.0f);
    EXPECT_EQ(calledTimes("resetScanArea"), 1);
    EXPECT_EQ(controller->mScannerInfo->get("MaxScanLength").asInt64(), 3000000);

    // Row 0 at the maximum paper size also decides the area again.
    set(QZCAP_PAPERSIZE, -1);
    calls.clear();
    openMaintenance();
    EXPECT_EQ(GetItemIntValue(m, X::kLongDocumentTag), 2);
    EXPECT_EQ(GetItemIntValue(m, X::kScalingTag), -10);
    choose(m, X::kLongDocumentTag, 0);
    closeMaintenance();
    EXPECT_EQ(device->lengths, (std::vector<unsigned int>{3000000, 355600}));
    EXPECT_EQ(device->factors.size(), 1u);  // -10 is what the scanner holds
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT), 16800.0f);
    EXPECT_EQ(calledTimes("decideScanArea:"), 1);
    EXPECT_TRUE(alerts->shown().empty());

    // A refused write: the alert, and the scanner's values stay shown.
    device->refuses = true;
    openMaintenance();
    choose(m, X::kLongDocumentTag, 1);
    closeMaintenance();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, controller->localized("Device Not Found Message"));
    EXPECT_EQ(device->maxLength, 355600u);
}

TEST_F(ExtraTest, CounterResetBringsTheExchangeReminderBack) {
    open();
    {
        PreferenceFile prefs = PreferenceFile::read(UITest::WindowPreferencePath());
        DictionaryRef dict = prefs.writable();
        ASSERT_TRUE(dict);
        dict->set("RollerExchangeMessageNotDisplayed", true);
        dict->set("PadExchangeMessageNotDisplayed", true);
        ASSERT_TRUE(prefs.write());
    }
    openMaintenance();
    View* m = maintenance();
    // Return belongs to Cancel: nothing is cleared.
    alerts->queueReturnKey();
    send(m, X::kResetRollerTag);
    EXPECT_TRUE(device->cleared.empty());
    const Kez::Platform::Alert asked = alerts->shown().at(0);
    EXPECT_EQ(asked.style, Kez::Platform::Alert::Style::Critical);
    EXPECT_EQ(asked.message, controller->localized("ResetRollerCounter"));
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{controller->localized("OK"), controller->localized("Cancel")}));
    EXPECT_EQ(asked.returnButton, 1);
    EXPECT_TRUE(asked.informative.empty());

    alerts->queue({AlertAnswer::kFirstButton});
    send(m, X::kResetRollerTag);
    EXPECT_EQ(device->cleared, std::vector<unsigned char>{0});
    EXPECT_EQ(GetItemString(m, X::kRollerCountTag), "0");
    EXPECT_EQ(GetItemString(m, X::kPadCountTag), "9000");
    const PreferenceFile after = PreferenceFile::read(UITest::WindowPreferencePath());
    ASSERT_TRUE(after.dictionary);
    EXPECT_FALSE(after.dictionary->contains("RollerExchangeMessageNotDisplayed"));
    EXPECT_TRUE(after.dictionary->get("PadExchangeMessageNotDisplayed").asBool());

    // The next reminder runs (and formats its count); the pad's stays suppressed.
    Application::shared().queueModalAnswer(1);
    controller->runModalRollerExchangeAlert(Kez::Platform::Value(41000), false, false);
    EXPECT_NE(GetItemString(o().mRollerExchangeAlert->contentView().get(), 1002)->find("41000"), std::string::npos);
    controller->runModalRollerExchangeAlert(Kez::Platform::Value(9000), true, false);
    EXPECT_EQ(GetItemString(o().mPadExchangeAlert->contentView().get(), 1002)->find("9000"), std::string::npos);

    // The pad's button clears the pad; a refusing scanner gives the alert.
    alerts->queue({AlertAnswer::kFirstButton});
    send(m, X::kResetPadTag);
    EXPECT_EQ(device->cleared, (std::vector<unsigned char>{0, 1}));
    device->refuses = true;
    alerts->queue({AlertAnswer::kFirstButton});
    send(m, X::kResetPadTag);
    EXPECT_EQ(alerts->shown().back().message, controller->localized("Device Not Found Message"));
}

}  // namespace
