// Tone settings: the slider arithmetic and what a damaged preference file
// may hold, the brightness and contrast controls, the gamma palette and its
// curve edits, the custom gamma panel worked as a user would, the filter
// dictionary by mode and colour mode, and the delayed re-filter of a
// prescanned page through a scripted scanner on the virtual clock.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/FavoriteList.h"
#include "Halvo/UI/Controller/ToneSettings.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Platform/Alerts.h"
#include "Platform/Bitmap.h"

using namespace HalvoUI;
using Kez::Platform::AlertAnswer;
using Kez::Platform::Array;
using Kez::Platform::ArrayRef;
using Kez::Platform::Bitmap;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::Value;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ToneSliders, PositionsAndValuesRoundTrip) {
    // The values span 2000, from -1000 to 1000, and n positions have n - 1 gaps: 254 gaps of about
    // 7.87 for brightness and 6 of about 333.3 for contrast.
    const float brightness = 2000.0f / 254.0f, contrast = 2000.0f / 6.0f;
    struct Case {
        float step;
        int positions, position;
        float value;
    };
    const Case cases[] = {
        {brightness, 255, 1, -1000},  {brightness, 255, 2, -992}, {brightness, 255, 127, -7},
        {brightness, 255, 128, 0},    {brightness, 255, 129, 7},  {brightness, 255, 254, 992},
        {brightness, 255, 255, 1000}, {contrast, 7, 1, -1000},    {contrast, 7, 2, -666},
        {contrast, 7, 3, -333},       {contrast, 7, 4, 0},        {contrast, 7, 5, 333},
        {contrast, 7, 6, 666},        {contrast, 7, 7, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // The value is cut toward zero, not rounded: position 127 lies at -7.87 and gives -7, and
        // contrast position 2 lies at -666.7 and gives -666.
        EXPECT_EQ(Tone::SliderValue(c.position, c.step), c.value);
        // The way back has to make up for that cut. The value 7 lies 127.9 steps above -1000, so
        // cutting again would give position 128 where 129 is due.
        EXPECT_EQ(Tone::SliderPosition(c.value, c.step, c.positions), c.position);
    }
    // A position that did not survive the trip would make the slider creep each time the window
    // reads back its own stored value.
    for (int n = 1; n <= 255; ++n)
        EXPECT_EQ(Tone::SliderPosition(Tone::SliderValue(n, brightness), brightness, 255), n);
}

TEST(ToneSliders, DamagedValuesShowTheNearestEndOrTheDefault) {
    const float brightness = 2000.0f / 254.0f, contrast = 2000.0f / 6.0f;
    struct Case {
        float value;
        int brightnessPosition, contrastPosition;
    };
    // NaN has no nearest end and takes the middle position, 128 of 255 or 4 of 7. The others go to
    // an end, and this must be settled before the conversion to int, which C++ leaves undefined
    // for infinity or -1e30.
    const Case cases[] = {{kNaN, 128, 4}, {5000, 255, 7}, {kInf, 255, 7}, {-1e30f, 1, 1}, {-kInf, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Tone::SliderPosition(c.value, brightness, 255), c.brightnessPosition);
        EXPECT_EQ(Tone::SliderPosition(c.value, contrast, 7), c.contrastPosition);
    }
    // The same rule for values that already are positions: NaN gives the middle, 300 the last and
    // -4 the first.
    EXPECT_EQ(Tone::PramixPosition(kNaN, 255), 128);
    EXPECT_EQ(Tone::PramixPosition(300, 255), 255);
    EXPECT_EQ(Tone::PramixPosition(-4, 255), 1);
    // Shown gammas lie between 0.2 and 5.0, and NaN becomes the neutral 1.0. A value within the
    // range comes back unchanged.
    EXPECT_EQ(Tone::ShownGamma(kNaN), 1.0f);
    EXPECT_EQ(Tone::ShownGamma(9), 5.0f);
    EXPECT_EQ(Tone::ShownGamma(-1), 0.2f);
    EXPECT_EQ(Tone::ShownGamma(2.2f), 2.2f);
}

// A stored set as the preference file holds it.
DictionaryRef SetDictionary(const std::string& name, std::uint32_t mask = 0, float gamma = 1.0f,
                            std::uint8_t fill = 0) {
    std::vector<std::uint8_t> curve(256, fill);
    DictionaryRef d = Dictionary::make({{"Name", Value(name)}, {"GammaMethod", Value(mask)}});
    // Keys 0 to 3 are the front side and 4 to 7 the back. Each gamma is 0.1 above the one before,
    // so 1.5 gives 1.5 to 2.2 and a mix-up of two keys shows. The curves all share one fill.
    for (int k = 0; k < 8; ++k) {
        d->set(Tone::kCurveKeys[k], Value::data(curve.data(), curve.size()));
        d->set(Tone::kGammaKeys[k], Value(gamma + 0.1f * static_cast<float>(k)));
    }
    return d;
}

TEST(ToneGammaSets, DamagedSetsAreSkippedAndLongNamesCut) {
    struct Case {
        const char* what;
        std::function<void(Dictionary&)> damage;
        bool usable;
    };
    std::vector<std::uint8_t> shortCurve(255, 0);
    // Each case spoils one entry of an otherwise whole set, and one bad entry is enough to refuse
    // all of it, on either side. 1e300 is a finite double but too large for a float, so a check
    // for finiteness has to come after narrowing or allow for it.
    const Case cases[] = {
        {"whole", [](Dictionary&) {}, true},
        {"curve of 255 bytes", [&](Dictionary& d) { d.set("BackBlueCurve", Value::data(shortCurve.data(), 255)); },
         false},
        {"curve missing", [](Dictionary& d) { d.remove("FrontGrayCurve"); }, false},
        {"gamma NaN", [](Dictionary& d) { d.set("FrontRedGamma", Value(kNaN)); }, false},
        {"gamma infinite", [](Dictionary& d) { d.set("BackGrayGamma", Value(static_cast<double>(kInf))); }, false},
        {"gamma 0", [](Dictionary& d) { d.set("BackGrayGamma", Value(0.0)); }, false},
        {"gamma negative", [](Dictionary& d) { d.set("FrontBlueGamma", Value(-2.0)); }, false},
        {"gamma beyond a float", [](Dictionary& d) { d.set("FrontBlueGamma", Value(1e300)); }, false},
        {"gamma a string", [](Dictionary& d) { d.set("FrontBlueGamma", Value("1.0")); }, false},
        {"no mask", [](Dictionary& d) { d.remove("GammaMethod"); }, false},
        {"empty name", [](Dictionary& d) { d.set("Name", Value("")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DictionaryRef d = SetDictionary("Set");
        c.damage(*d);
        EXPECT_EQ(Tone::ReadGammaSet(Value(d)).has_value(), c.usable);
    }
    // A long name is no damage: 40 characters are cut to 32 and the set stays usable.
    EXPECT_EQ(Tone::ReadGammaSet(Value(SetDictionary(std::string(40, 'g'))))->name, std::string(32, 'g'));
}

// Filter dictionaries by mode and colour mode: which keys each holds.
TEST(ToneFilter, KeysByModeAndColourMode) {
    // Lists the keys in the order of this table, not of the dictionary, so the expected strings
    // below must follow the same order. A key missing from the table would go unnoticed.
    auto keys = [](const DictionaryRef& d) {
        std::string out;
        for (const char* key :
             {"Brightness", "Contrast", "EPubFilter", "BinIPFilter", "GrayGammaTable", "RedGammaTable",
              "GreenGammaTable", "BlueGammaTable", "PhotoMode", "GrayToBin", "Inverse", "EmphasisEdge", "Orientation",
              "ColorSaturation", "TextImageDirection", "AutoResolution"}) {
            if (d->contains(key)) out += std::string(out.empty() ? "" : " ") + key;
        }
        return out;
    };
    struct Case {
        bool simple, gammaNormal;
        int mode;
        const char* keys;
    };
    // Simple mode sends brightness and contrast and no gamma table, whatever gammaNormal says. In
    // the advanced mode tables take their place once gammaNormal is off: three for mode 5, the
    // gray one for the other modes here. Mode 3 sends both kinds. Modes 1 and 3 carry GrayToBin
    // and Inverse in place of PhotoMode.
    const Case cases[] = {
        {true, false, 5, "Brightness Contrast TextImageDirection AutoResolution"},
        {true, true, 1, "Brightness Contrast GrayToBin TextImageDirection AutoResolution"},
        {false, true, 5,
         "Brightness Contrast PhotoMode EmphasisEdge Orientation ColorSaturation TextImageDirection AutoResolution"},
        {false, false, 5,
         "RedGammaTable GreenGammaTable BlueGammaTable PhotoMode EmphasisEdge Orientation ColorSaturation "
         "TextImageDirection AutoResolution"},
        {false, false, 4,
         "GrayGammaTable PhotoMode EmphasisEdge Orientation ColorSaturation TextImageDirection AutoResolution"},
        {false, false, 0,
         "GrayGammaTable PhotoMode EmphasisEdge Orientation ColorSaturation TextImageDirection AutoResolution"},
        {false, false, 1,
         "EPubFilter BinIPFilter GrayGammaTable GrayToBin Inverse EmphasisEdge Orientation ColorSaturation "
         "TextImageDirection AutoResolution"},
        {false, false, 3,
         "Brightness Contrast EPubFilter BinIPFilter GrayGammaTable GrayToBin Inverse EmphasisEdge Orientation "
         "ColorSaturation TextImageDirection AutoResolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Tone::FilterInputs in;
        in.simple = c.simple;
        in.gammaNormal = c.gammaNormal;
        in.colorMode = c.mode;
        in.channelMethod = {0, 1, 0, 1};
        // Stands in for the gamma view: the filter code asks for a table by channel and method and
        // gets one back.
        in.table = [](int channel, int method) {
            std::array<std::uint8_t, 256> t{};
            t.fill(static_cast<std::uint8_t>(channel * 10 + method));
            return t;
        };
        EXPECT_EQ(keys(Tone::FilterParam(in)), c.keys);
    }
    // The values: each from its control.
    Tone::FilterInputs in;
    in.gammaNormal = false;
    // Mode 2 is not in the table of cases above; the checks below show that it carries EPubFilter,
    // BinIPFilter, GrayToBin and Inverse too.
    in.colorMode = 2;
    in.brightness = 128;
    in.contrast = 4;
    in.ePubFilter = 3;
    in.binIPFirst = 0;
    in.binIPSecond = 0;
    in.inverse = 0;
    in.edgeEmphasis = 2;
    in.rotation = 1;
    in.colorSaturation = 1;
    in.textDirection = 1;
    in.resolutionTag = -300;
    // Channel 0 has method 1 and the other channels have -1, so the gray table has to be built
    // from channel 0.
    in.channelMethod = {1, -1, -1, -1};
    in.table = [](int channel, int method) {
        std::array<std::uint8_t, 256> t{};
        // The extra 1 keeps the fill from being zero for channel 0 with method 0, so an empty
        // table cannot pass for a real one.
        t.fill(static_cast<std::uint8_t>(channel * 10 + method + 1));
        return t;
    };
    const DictionaryRef d = Tone::FilterParam(in);
    // Several controls do not use the numbers the dictionary needs, so passing them straight
    // through would fail here: EPubFilter 3 becomes 2, the BinIPFilter pair 0 and 0 becomes 3,
    // inverse 0 becomes 1, rotation 1 becomes 2 and saturation 1 becomes 0.
    EXPECT_EQ(d->get("EPubFilter").asInt(), 2);
    EXPECT_EQ(d->get("BinIPFilter").asInt(), 3);
    EXPECT_EQ(d->get("GrayToBin").asInt(), 1);
    EXPECT_EQ(d->get("Inverse").asInt(), 1);
    // Two numbers in one: the emphasis 2 in the upper 16 bits and 1 in the lower, together 131073.
    EXPECT_EQ(d->get("EmphasisEdge").asInt(), 2 * 65536 + 1);
    EXPECT_EQ(d->get("Orientation").asInt(), 2);
    EXPECT_EQ(d->get("ColorSaturation").asInt(), 0);
    EXPECT_EQ(d->get("TextImageDirection").asInt(), 1);
    // The negative tag -300 turns the automatic resolution on.
    EXPECT_EQ(d->get("AutoResolution").asInt(), 1);
    ASSERT_TRUE(d->get("GrayGammaTable").bytes());
    EXPECT_EQ(d->get("GrayGammaTable").bytes()->size(), 256u);
    // The table function gives 0 * 10 + 1 + 1 = 2 for channel 0 with method 1.
    EXPECT_EQ(d->get("GrayGammaTable").bytes()->at(0), 2);  // channel 0, free-hand
}

// Records the filter calls and the dictionaries they carry.
class FilterRecorder final : public IWindowScanner {
public:
    // Status queries and thumbnails all fail, so in these tests filter calls can come only from
    // pages given to setScanImage.
    std::uint32_t GetStatus(const char*, void*) override { return 1; }
    std::uint32_t ClearRollerCounter(unsigned char) override { return 0; }
    std::uint32_t SetMaxScanLength(unsigned int) override { return 0; }
    std::uint32_t SetVerticalScalingControlValue(double) override { return 0; }
    std::uint32_t ApplyImageFilter(unsigned char**, int*, int*, int*, int, int, int,
                                   const DictionaryRef& attributes) override {
        // Recorded before the answer, so a failing call is counted as well. The page is left
        // alone, which to the caller is a filter that worked in place.
        calls.push_back(attributes);
        // The time is read from the shared clock that the tests move on by hand, so a delay can be
        // compared exactly.
        times.push_back(Kez::Platform::Clock::shared()->now());
        return fails ? 1 : 0;
    }
    std::uint32_t GetThumbnailImageInfo(int*, int*, int*, int*, int*) override { return 1; }
    std::uint32_t CopyThumbnailImage(unsigned char*, unsigned char (*)(void*), void*) override { return 1; }

    std::vector<DictionaryRef> calls;
    std::vector<Kez::Platform::Clock::TimePoint> times;
    bool fails = false;
};

// An even page with every sample at 200, encoded as TIFF because the window takes its scan image
// as file data.
Value PageTiff(int width, int height, int samples) {
    std::unique_ptr<Bitmap> page = Bitmap::make(width, height, 8, samples, false);
    std::fill(page->data(), page->data() + page->size(), 200);
    return Value(*page->tiffRepresentation());
}

// The window on a fresh pool of the data source with its parameters (the
// papers and the stored gamma sets), a scripted alert presenter and the
// filter recorder.
class ToneTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        Kez::Platform::setAlertPresenter(alerts);
    }
    // The presenter is set for the whole process; leaving it in place would let a later test's
    // alerts land in this one's record.
    void TearDown() override { Kez::Platform::setAlertPresenter(nullptr); }

    CCapPool* pool() { return ds.mCapPool.get(); }
    // Builds the window and brings it into the wanted mode; a test may call it again for a fresh
    // window on the same pool. A failed ASSERT in here leaves only this helper and not the test
    // that called it.
    void open(bool advanced, ArrayRef sets = nullptr) {
        make();
        controller->setScanner(scanner);
        auto params = Dictionary::make();
        ds.SetupUserInterfaceParameters(params);
        // Put in after the data source has filled the dictionary, so the test's sets replace
        // whatever it supplied under this key.
        if (sets) params->set("UserGammaDatas", Value(sets));
        controller->setupMainUIWithParam(params, true);
        if (advanced) {
            // Must be queued first: changing the tab asks the question at once and waits for its
            // answer.
            Application::shared().queueModalAnswer(1);  // the reset question
            o().mSettingModeTab->selectIndex(1);
        }
        ASSERT_EQ(controller->isSimpleMode(), !advanced);
    }
    // Asked for anew at each use, because the current view depends on the mode and a kept pointer
    // could belong to the other one.
    View* view() { return controller->currentView().get(); }
    View* palette() { return o().mGammaPalette->contentView().get(); }
    // Null when the tag is missing or belongs to a view that is not a control.
    std::shared_ptr<Control> control(View* container, int tag) {
        return std::dynamic_pointer_cast<Control>(container->viewWithTag(tag));
    }
    // Setting the value alone does not run the controller's code; sending the action does, as a
    // user's click would.
    void act(View* container, int tag, int value) {
        SetItemIntValue(container, tag, value);
        ASSERT_TRUE(control(container, tag)) << tag;
        control(container, tag)->sendAction();
    }
    // The user picks the item tagged `itemTag` (first with it) of a popup.
    void choose(View* container, int tag, int itemTag) {
        SetMenuItemIntValue(container, tag, itemTag);
        control(container, tag)->sendAction();
    }
    // Picks an item by its title, for entries whose place depends on the stored sets. For the
    // gamma set entry that opens the panel, the action returns only when the panel has closed, so
    // whatever is to happen inside it must be posted beforehand.
    void chooseTitled(View* container, int tag, const std::string& title) {
        auto popup = std::dynamic_pointer_cast<PopUpButton>(container->viewWithTag(tag));
        for (std::size_t i = 0; i < popup->items().size(); ++i) {
            if (popup->items()[i]->title() == title) popup->selectIndex(static_cast<int>(i));
        }
        // An unknown title leaves the old selection in place, and this check stops before its
        // action is sent.
        ASSERT_EQ(popup->selectedItem()->title(), title);
        popup->sendAction();
    }
    std::vector<std::string> titles(View* container, int tag) {
        std::vector<std::string> out;
        auto popup = std::dynamic_pointer_cast<PopUpButton>(container->viewWithTag(tag));
        // Separators appear as "---", so an expected list also fixes where they stand.
        for (const auto& item : popup->items()) out.push_back(item->isSeparator() ? "---" : item->title());
        return out;
    }
    float Float(TW_UINT16 id) { return GetCapFloatValue(pool(), id); }
    std::int32_t SInt(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    std::array<std::uint8_t, 256> curve(TW_UINT16 id) {
        std::array<std::uint8_t, 256> c{};
        GetCapStrValue(pool(), id, c.data());
        return c;
    }
    static std::array<std::uint8_t, 256> identity() {
        std::array<std::uint8_t, 256> c{};
        for (int i = 0; i < 256; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        return c;
    }
    QZGammaView& gamma() { return *controller->gammaView(); }

    // ----- the custom gamma panel, worked while it runs
    View* panel() { return o().mCustomGammaPanel->contentView().get(); }
    // Looks only at the direct subviews, so a search for tag 0, the panel's Cancel, can never
    // return the content view itself.
    std::shared_ptr<Control> panelControl(int tag) {
        for (const auto& v : panel()->subviews()) {
            if (v->tag() == tag) return std::dynamic_pointer_cast<Control>(v);
        }
        return nullptr;
    }
    // The action waits in the queue until the panel runs. Anything it captures by reference must
    // live until then, which is why type and click capture their arguments by value.
    void post(std::function<void()> action) {
        Application::shared().postEvent({o().mCustomGammaPanel, std::move(action)});
    }
    void type(const std::string& text) {
        post([this, text] {
            panelControl(920)->setStringValue(text);
            // Setting the text from code is not typing, so the controller is told of the change by
            // hand; the Add button's state depends on it.
            controller->controlTextDidChange(*panelControl(920));
        });
    }
    void click(int tag) {
        post([this, tag] {
            // A disabled button swallows the click, as it would for a user, so a test cannot add a
            // set through a grayed Add.
            if (panelControl(tag)->isEnabled()) panelControl(tag)->sendAction();
        });
    }
    // Reads the preference file and not the window's own list, so it proves what was really
    // written. Null means that the file, the list or the name is not there.
    DictionaryRef storedSet(const std::string& name) {
        DictionaryRef prefs = Kez::Platform::Preferences::read(UITest::WindowPreferencePath());
        ArrayRef list = prefs ? prefs->get("UserGammaDatas").array() : nullptr;
        for (std::size_t i = 0; list && i < list->size(); ++i) {
            if (Tone::GammaSetName(list->at(i)) == name) return list->at(i).dictionary();
        }
        return nullptr;
    }

    COrvaQZDS ds;
    std::shared_ptr<FilterRecorder> scanner = std::make_shared<FilterRecorder>();
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts =
        std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
};

TEST_F(ToneTest, TheSimpleModeWritesBothSidesAndTheAdvancedTheFrontOnly) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "simple");
        open(advanced);
        act(view(), 202, 129);
        EXPECT_EQ(Float(ICAP_BRIGHTNESS), 7);
        // Position 129 stands for 7 on the front. The simple view has no separate back slider and
        // writes the same value there, while in the advanced view the back stays at 0.
        EXPECT_EQ(Float(QZCAP_BACKBRIGHTNESS), advanced ? 0 : 7);
        EXPECT_EQ(GetItemString(view(), 204), "129");
        act(view(), 212, 1);
        EXPECT_EQ(Float(ICAP_CONTRAST), -1000);
        EXPECT_EQ(Float(QZCAP_BACKCONTRAST), advanced ? 0 : -1000);
    }
    // The back slider of the advanced view writes its own side alone.
    act(view(), 220, 1);
    // The window opened last in the loop is the advanced one, so the back side's switch 220 and
    // slider 223 are at hand here.
    EXPECT_EQ(SInt(QZCAP_BACKBRIGHTNESSON), 1);
    EXPECT_TRUE(control(view(), 223)->isEnabled());
    act(view(), 223, 1);
    EXPECT_EQ(Float(QZCAP_BACKBRIGHTNESS), -1000);
    EXPECT_EQ(Float(ICAP_BRIGHTNESS), 7);
    EXPECT_EQ(GetItemString(view(), 225), "1");
}

TEST_F(ToneTest, TypedNumbersAndArrowsMoveTheSliderWithinItsRange) {
    open(false);
    // The description's arrows: one click up, then the value is back at 0.
    auto arrows = std::dynamic_pointer_cast<Stepper>(control(view(), 203));
    ASSERT_TRUE(arrows);
    struct Step {
        std::function<void()> act;
        int position;
    };
    // The steps build on each other, each starting where the one before ended; the first starts
    // from the middle, 128.
    const Step steps[] = {
        {[&] {
             arrows->step(1);
             arrows->sendAction();
             // The arrows hold a relative click and not a position. If the 1 stayed, the next
             // click would arrive as 2.
             EXPECT_EQ(arrows->intValue(), 0);
         },
         129},
        {[&] {
             SetItemString(view(), 204, "200");
             control(view(), 204)->sendAction();
         },
         200},
        {[&] {
             SetItemString(view(), 204, "\u0663\u0660");
             control(view(), 204)->sendAction();
         },
         30},  // Arabic-Indic 30
        {[&] {
             // Numbers outside the range are drawn to its ends, 999 to 255 and 0 to 1. The last
             // step then shows that a click down at 1 stays at 1.
             SetItemString(view(), 204, "999");
             control(view(), 204)->sendAction();
         },
         255},
        {[&] {
             SetItemString(view(), 204, "0");
             control(view(), 204)->sendAction();
         },
         1},
        {[&] { act(view(), 203, -1); }, 1},
    };
    // Slider, number field and arrows must agree after every step, whichever of them was used.
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(GetItemIntValue(view(), 202), s.position);
        EXPECT_EQ(GetItemString(view(), 204), std::to_string(s.position));
        EXPECT_EQ(GetItemIntValue(view(), 203), 0);
    }
    // Position 1 is the lowest value, so the last step must have reached the capability and not
    // just the controls.
    EXPECT_EQ(Float(ICAP_BRIGHTNESS), -1000);
}

TEST_F(ToneTest, ThePramixModeTurnsContrastInto255PositionsOfItsOwnCapabilities) {
    open(true);
    // Written straight to the pool, which sends no action; the view follows only when
    // syncToneSettingUI is called.
    SetCapSIntValue(pool(), ICAP_PIXELTYPE, 0);
    SetCapSIntValue(pool(), QZCAP_PRAMIX, 1);
    SetCapSIntValue(pool(), QZCAP_PRAMIXCONTRAST, 200);
    controller->syncToneSettingUI();
    auto slider = std::dynamic_pointer_cast<Slider>(view()->viewWithTag(212));
    EXPECT_EQ(slider->maxValue(), 255);
    EXPECT_EQ(slider->sliderCell()->numberOfTickMarks(), 11);
    EXPECT_EQ(GetItemIntValue(view(), 212), 200);
    // Kept so that the move below can be seen to change the Pramix contrast and leave the ordinary
    // one alone.
    const float contrast = Float(ICAP_CONTRAST);
    act(view(), 212, 37);
    EXPECT_EQ(SInt(QZCAP_PRAMIXCONTRAST), 37);
    EXPECT_EQ(Float(ICAP_CONTRAST), contrast);
    SetCapSIntValue(pool(), QZCAP_PRAMIX, 0);
    controller->syncToneSettingUI();
    // The same slider serves both modes, so its range and tick marks have to be put back when the
    // mode ends.
    EXPECT_EQ(slider->maxValue(), 7);
    EXPECT_EQ(slider->sliderCell()->numberOfTickMarks(), 7);
}

TEST_F(ToneTest, DamagedGammasAreShownAndDrawnAtTheNearestEnd) {
    // A record read from a damaged file: the brightness and contrast ranges
    // refuse such values (their shown positions are covered above), the
    // gamma values take them.
    open(true);
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE, kNaN);
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE + 1, 40.0f);
    // Makes sure that the pool really took the NaN; if it had refused it, the checks below would
    // pass without testing anything.
    ASSERT_TRUE(std::isnan(Float(QZCAP_GAMMAVALUE)));
    SetCapSIntValue(pool(), QZCAP_GAMMAMETHOD, 1);
    controller->syncToneSettingUI();
    controller->updateGammaControls();
    EXPECT_EQ(gamma().gammaWithChannel(0), 1.0f);
    EXPECT_EQ(gamma().gammaWithChannel(1), 5.0f);
    // The slider counts tenths, so a gamma of 1.0 stands at 10.
    EXPECT_EQ(GetItemIntValue(palette(), 244), 10);
    EXPECT_EQ(GetItemString(palette(), 245), "1.0");
    // gamma 5: entry 1 = powf(1/255, 0.2) x 255, truncated
    EXPECT_EQ(gamma().table(1, 0)[1], static_cast<std::uint8_t>(std::pow(1.0f / 255.0f, 0.2f) * 255.0f));
}

TEST_F(ToneTest, ACurveDraggedTo127LeavesWholeTenthsAndTheCustomMethod) {
    open(true);
    SetCapSIntValue(pool(), QZCAP_GAMMAMETHOD, 1);
    controller->initToneSettingUI();
    ASSERT_EQ(GetMenuItemIntValue(palette(), 240), 1);
    ASSERT_EQ(GetItemIntValue(palette(), 244), 10);
    // A drag posts the new gamma as the value. It is cut to whole tenths, because the slider has
    // no finer steps: 1.27 becomes 1.2, where rounding would give 1.3.
    Kez::Platform::NotificationCenter::defaultCenter().post(kGammaViewCurveEdit, Value(1.27f));
    EXPECT_FLOAT_EQ(gamma().gammaWithChannel(0), 1.2f);
    EXPECT_FLOAT_EQ(Float(QZCAP_GAMMAVALUE), 1.2f);
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 1);
    EXPECT_EQ(GetMenuItemIntValue(palette(), 240), 1);
    EXPECT_EQ(GetItemString(palette(), 245), "1.2");
    // The same tenth again changes nothing more.
    Kez::Platform::NotificationCenter::defaultCenter().post(kGammaViewCurveEdit, Value(1.21f));
    EXPECT_FLOAT_EQ(gamma().gammaWithChannel(0), 1.2f);

    // From "Gamma Normal" a free-hand edit of channel 2 chooses "Gamma Custom".
    choose(palette(), 240, 0);
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 0);
    // The gamma view and the brightness slider shut each other out: with the normal method the
    // slider works and the curve does not, and the custom method below turns that round.
    EXPECT_FALSE(gamma().isEnabled());
    EXPECT_TRUE(control(view(), 202)->isEnabled());
    EXPECT_FALSE(control(palette(), 244)->isEnabled());
    choose(palette(), 246, 2);
    act(palette(), 247, 1);
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 1);
    EXPECT_TRUE(gamma().isEnabled());
    EXPECT_FALSE(control(view(), 202)->isEnabled());
    // Each channel has its own bit in the mask; channel 2 has 1 << 2 = 4.
    EXPECT_EQ(SInt(QZCAP_GAMMACURVEMASK) & 4, 4);
    EXPECT_FALSE(control(palette(), 244)->isEnabled());  // channel 2 draws its own curve
    std::uint8_t drawn[256];
    // A falling curve differs from the straight one at its very first entry, 255 instead of 0, so
    // one entry is enough to recognise it.
    for (int i = 0; i < 256; ++i) drawn[i] = static_cast<std::uint8_t>(255 - i);
    gamma().setGammaTable(drawn, 2, 1);
    // An empty value marks a free-hand edit: there is no gamma to take over, so the curve itself
    // is read from the view and stored.
    Kez::Platform::NotificationCenter::defaultCenter().post(kGammaViewCurveEdit, Value());
    EXPECT_EQ(curve(QZCAP_GAMMACURVE + 2)[0], 255);
}

TEST_F(ToneTest, AStoredSetIsOfferedWhenWholeAndChoosingItCopiesEveryCurveAndGamma) {
    // One bad gamma makes the whole set unusable, so its name must be absent from the menu below.
    DictionaryRef damaged = SetDictionary("Damaged");
    damaged->set("FrontGrayGamma", Value(kNaN));
    const std::string forty(40, 'L');
    open(true,
         Array::make({Value(SetDictionary("Warm", 0x21, 1.5f, 77)), Value(damaged), Value(SetDictionary(forty))}));
    EXPECT_EQ(titles(palette(), 240), (std::vector<std::string>{"Standard", "Custom", "Warm", std::string(32, 'L'),
                                                                "---", "Add or Remove Gamma Sets..."}));
    chooseTitled(palette(), 240, "Warm");
    // Method 2 stands for a stored set, 0 for the normal method and 1 for the custom one. Which
    // set is meant is held apart, by name.
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 2);
    // 0x21 has bits 0 and 5 set, one on the front side and one on the back, so a mask cut to
    // either half would show.
    EXPECT_EQ(GetCapUIntValue(pool(), QZCAP_GAMMACURVEMASK), 0x21u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(Float(static_cast<TW_UINT16>(QZCAP_GAMMAVALUE + k)), 1.5f + 0.1f * k);
        // The back's capabilities have the front's numbers with kBackSide added as a bit. Their
        // gammas go on from 1.9 to 2.2, so a copy of the front's 1.5 to 1.8 would fail.
        EXPECT_FLOAT_EQ(Float(static_cast<TW_UINT16>((QZCAP_GAMMAVALUE + k) | kBackSide)), 1.5f + 0.1f * (k + 4));
        EXPECT_EQ(curve(static_cast<TW_UINT16>(QZCAP_GAMMACURVE + k))[9], 77);
        EXPECT_EQ(curve(static_cast<TW_UINT16>((QZCAP_GAMMACURVE + k) | kBackSide))[9], 77);
    }
    std::uint8_t item[256] = {};
    GetCapStrValue(pool(), QZCAP_CUSTOMGAMMANAME, item);
    EXPECT_EQ(Favorites::ItemName(item), "Warm");
    // A set's long name is stored cut to 32 units.
    chooseTitled(palette(), 240, std::string(32, 'L'));
    GetCapStrValue(pool(), QZCAP_CUSTOMGAMMANAME, item);
    // The stored name begins with its length, and the characters follow it.
    EXPECT_EQ(item[0], 32);
    EXPECT_EQ(Favorites::ItemName(item), std::string(32, 'L'));
    // A name no longer in the list shows "Gamma Custom".
    SetCapStrValue(pool(), QZCAP_CUSTOMGAMMANAME, Favorites::NameItem("Gone").data());
    controller->updateGammaControls();
    EXPECT_EQ(GetMenuItemIntValue(palette(), 240), 1);
    // The menu falls back to the custom entry only for show. The pool keeps method 2, since
    // refreshing the controls must not change the settings.
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 2);
}

TEST_F(ToneTest, ThePanelRefusesReservedNamesAndReplacesOnlyAfterOK) {
    open(true, Array::make({Value(SetDictionary("Warm"))}));
    // The set also goes into the file, because storedSet looks there and a refused replacement
    // must leave something to find.
    ASSERT_TRUE(Kez::Platform::Preferences::write(
        UITest::WindowPreferencePath(),
        Dictionary::make({{"UserGammaDatas", Value(Array::make({Value(SetDictionary("Warm"))}))}})));
    // The gamma in force is 2.0 and the stored set holds 1.0, so the number found later tells
    // whether the set was replaced.
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE, 2.0f);
    controller->updateGammaControls();
    alerts->queueReturnKey();  // the replace question: Return is Cancel
    std::vector<std::string> messages;
    // From here to the click on OK nothing happens yet: the actions queue up and run in this order
    // once the panel opens.
    type("Standard");
    click(921);
    // The blanks must go before the name is compared, or a second set that looks just like "Warm"
    // would be added without a question.
    type("  Warm  ");
    click(921);
    type("Mine");
    click(921);
    post([&] { messages.push_back(GetItemString(panel(), 920).value_or("")); });
    click(1);
    chooseTitled(palette(), 240, "Add or Remove Gamma Sets...");
    ASSERT_EQ(alerts->shown().size(), 2u);
    EXPECT_EQ(alerts->shown()[0].message, "“Standard” cannot be used as a name.");
    EXPECT_EQ(alerts->shown()[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(alerts->shown()[1].message, "A gamma set named “Warm” already exists. Replace it?");
    EXPECT_EQ(alerts->shown()[1].returnButton, 1);
    // After a successful add the name field goes back to its default name.
    EXPECT_EQ(messages, (std::vector<std::string>{"My Gamma"}));
    EXPECT_FLOAT_EQ(storedSet("Warm")->get("FrontGrayGamma").asFloat(), 1.0f);  // kept
    // The two refusals before it did not end the panel: the third name was still added, and OK
    // wrote it.
    ASSERT_TRUE(storedSet("Mine"));
    EXPECT_FLOAT_EQ(storedSet("Mine")->get("FrontGrayGamma").asFloat(), 2.0f);
    // The panel's last name becomes the set in force.
    EXPECT_EQ(SInt(QZCAP_GAMMAMETHOD), 2);
    EXPECT_EQ(controller->o.mGammaPalette ? GetMenuItemIntValue(palette(), 240) : -9, 2);
    EXPECT_EQ(titles(palette(), 240)[3], "Mine");
}

TEST_F(ToneTest, FiftySetsOrABlankNameDisableAdd) {
    auto list = Array::make();
    for (int i = 0; i < 50; ++i) list->push(Value(SetDictionary("Set " + std::to_string(i))));
    ASSERT_TRUE(Kez::Platform::Preferences::write(UITest::WindowPreferencePath(),
                                                  Dictionary::make({{"UserGammaDatas", Value(list)}})));
    open(true, list);
    std::vector<bool> addEnabled;
    // The inner function reads the button when its turn comes in the panel, not when look is
    // called.
    auto look = [&] { post([&] { addEnabled.push_back(panelControl(921)->isEnabled()); }); };
    look();
    // Selecting a row from code sends no action, so it is sent by hand; the controller then copies
    // the set's name into the field.
    post([this] {
        auto table = std::dynamic_pointer_cast<TableView>(panel()->viewWithTag(923));
        table->selectRow(3);
        table->sendAction();
    });
    // This result is not a button state: it records whether the field shows the selected set's
    // name, and shares the list to keep the order.
    post([&] { addEnabled.push_back(GetItemString(panel(), 920) == std::optional<std::string>("Set 3")); });
    alerts->queue(AlertAnswer{AlertAnswer::kFirstButton});
    click(922);  // removed after OK
    type("   ");
    look();
    type("Another");
    look();
    click(0);
    chooseTitled(palette(), 240, "Add or Remove Gamma Sets...");
    // In turn: no room with 50 sets, the field showing "Set 3", room for one more but a blank
    // name, and at last both room and a name.
    EXPECT_EQ(addEnabled, (std::vector<bool>{false, true, false, true}));
    // The removal was confirmed, but it changed only the panel's own list; the file is written on
    // OK.
    EXPECT_TRUE(storedSet("Set 3"));  // Cancel wrote nothing
}

TEST_F(ToneTest, ASetSavedOverAColourPreviewTakesTheFrontColoursForBothSides) {
    open(true);
    SetCapSIntValue(pool(), ICAP_PIXELTYPE, 2);
    SetCapUIntValue(pool(), QZCAP_GAMMACURVEMASK, 0x02);  // front red free-hand
    std::array<std::uint8_t, 256> red{};
    red.fill(9);
    SetCapStrValue(pool(), QZCAP_GAMMACURVE + 1, red.data());
    // Unlike the 1.0 expected for gray below, so a gray gamma copied from the settings would be
    // noticed.
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE, 3.0f);  // gray: not saved
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE + 2, 1.8f);
    SetCapFloatValue(pool(), QZCAP_GAMMAVALUE + 3, 0.6f);
    // Unlike the front's 1.8, so a back side read from its own settings would be noticed.
    SetCapFloatValue(pool(), (QZCAP_GAMMAVALUE + 2) | kBackSide, 4.4f);  // the back: not read
    controller->setScanImage(PageTiff(40, 30, 3), Array::make({Value(100), Value(false)}));
    // Checked first, because without a preview the set would not be taken from a colour page and
    // the expectations below would not apply.
    ASSERT_TRUE(controller->hasScanImage());
    type("Colour");
    click(921);
    click(1);
    chooseTitled(palette(), 240, "Add or Remove Gamma Sets...");
    DictionaryRef set = storedSet("Colour");
    ASSERT_TRUE(set);
    auto bytes = [&](const char* key) {
        const auto* b = set->get(key).bytes();
        std::array<std::uint8_t, 256> out{};
        std::copy(b->begin(), b->end(), out.begin());
        return out;
    };
    // Only bit 1, the front red, is set. The back takes over the front's gammas, but its free-hand
    // bits 4 to 7 stay clear.
    EXPECT_EQ(set->get("GammaMethod").asUInt(), 0x02u);
    for (const char* side : {"Front", "Back"}) {
        SCOPED_TRACE(side);
        const std::string s = side;
        // A colour page has no gray channel to save, so gray gets the straight curve and a gamma
        // of 1.0 on both sides.
        EXPECT_EQ(bytes((s + "GrayCurve").c_str()), identity());
        EXPECT_FLOAT_EQ(set->get(s + "GrayGamma").asFloat(), 1.0f);
        EXPECT_FLOAT_EQ(set->get(s + "GreenGamma").asFloat(), 1.8f);
        EXPECT_FLOAT_EQ(set->get(s + "BlueGamma").asFloat(), 0.6f);
    }
    EXPECT_EQ(bytes("FrontRedCurve"), red);
    // The back's bit 5 is clear: its gamma is the front red's.
    EXPECT_FLOAT_EQ(set->get("BackRedGamma").asFloat(), Tone::ShownGamma(Float(QZCAP_GAMMAVALUE + 1)));
}

TEST_F(ToneTest, ThreeChangesWithinASecondFilterThePreviewOnceASecondAfterTheLast) {
    open(false);
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 1);
    controller->setScanImage(PageTiff(60, 80, 3), Array::make({Value(100), Value(false)}));
    // With the prescan state on, setting the page filters it at once; the calls counted later come
    // on top of this one.
    ASSERT_EQ(scanner->calls.size(), 1u);
    const auto start = clock->now();
    act(view(), 202, 140);
    run(0.4);
    act(view(), 212, 5);
    run(0.4);
    act(view(), 202, 150);
    // The changes fall at 0, 0.4 and 0.8 seconds, and this run ends at 1.79. Each change starts
    // the second anew; a timer left from the first would have fired at 1.0.
    run(0.99);
    EXPECT_EQ(scanner->calls.size(), 1u);
    run(0.5);
    ASSERT_EQ(scanner->calls.size(), 2u);
    // The last change at 0.8 plus one second.
    EXPECT_EQ(scanner->times[1] - start, Kez::Platform::Clock::seconds(1.8));
    const DictionaryRef d = scanner->calls[1];
    // The dictionary is built when the delay ends, so it carries the last position, 150 and not
    // 140. It holds slider positions, not the values from -1000 to 1000.
    EXPECT_EQ(d->get("Brightness").asInt(), 150);
    EXPECT_EQ(d->get("Contrast").asInt(), 5);
    EXPECT_EQ(d->get("AutoResolution").asInt(), 0);  // the simple view's resolution popup shows 300 dpi

    // The advanced back slider never filters.
    Application::shared().queueModalAnswer(1);
    o().mSettingModeTab->selectIndex(1);
    SetCapSIntValue(pool(), QZCAP_BACKBRIGHTNESSON, 1);
    // Counted after the change of tab, so a filter call made by the change itself does not matter.
    const std::size_t before = scanner->calls.size();
    act(view(), 223, 3);
    // Twice the delay, so a filter that had been put off would have run by now.
    run(2);
    EXPECT_EQ(scanner->calls.size(), before);
}

TEST_F(ToneTest, AFilterThatFailsAlertsAndClosesTheWindow) {
    open(true);
    controller->showMainWindow();
    // Set before the page arrives, since the first filter call is made while setScanImage runs.
    scanner->fails = true;
    controller->setScanImage(PageTiff(20, 20, 1), Array::make({Value(100), Value(false)}));
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "The scanner ran out of memory.");
    EXPECT_FALSE(controller->previewFrame()->previewImage());
    // The window does not ask to be closed from inside setScanImage, which is still at work; the
    // request goes out once the loop turns, and just once.
    EXPECT_EQ(count("CloseRequestNotification"), 0);
    run(0.2);
    EXPECT_EQ(count("CloseRequestNotification"), 1);
}

}  // namespace
