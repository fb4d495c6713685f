// The image palette: how its controls stand for capabilities (on the data
// source's own pool), when each of them may be used, and the palette of a
// set-up window driven as the user drives it.
#include <set>
#include <vector>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/ImageEnhanceSettings.h"
#include "Halvo/UI/Model/ItemFunctions.h"

using namespace HalvoUI;
namespace IE = HalvoUI::ImageEnhance;

namespace {

// Gives each test a fresh data source with its own pool. Tests of the plain mapping and enabling
// functions need no window; the others open one through palette() or setup(), and changes made
// straight in the pool show in the controls only after an init, sync or update call on the
// controller.
class ImageEnhanceTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t get(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    void set(TW_UINT16 id, std::int32_t value) { ASSERT_TRUE(SetCapSIntValue(pool(), id, value)); }
    // The image palette of a set-up window on this pool, in the advanced view.
    View* palette() {
        setup(true, pool());
        // The answer must be queued before the tab is switched, because the switch asks its
        // question at once and waits for a reply. The window starts in the simple mode, in which
        // the palette's controls are not updated.
        Application::shared().queueModalAnswer(1);  // the reset question
        o().mSettingModeTab->selectIndex(1);
        return controller->imagePaletteView();
    }
    // Chooses `value` in the palette's control `tag` and sends its action.
    void choose(View* palette, int tag, int value) {
        SetItemIntValue(palette, tag, value);
        auto control = std::dynamic_pointer_cast<Control>(palette->viewWithTag(tag));
        // The value is set without sending anything; it is the action that makes the controller
        // read the control and write the capability. A tag without a control stops here before the
        // action is sent.
        ASSERT_TRUE(control) << tag;
        control->sendAction();
    }
    // Answers false for a tag that has no view, or a view that is no control, as well as for a
    // disabled control.
    static bool enabled(View* container, int tag) {
        std::shared_ptr<View> view = container->viewWithTag(tag);
        auto* control = dynamic_cast<Control*>(view.get());
        return control && control->isEnabled();
    }

    COrvaQZDS ds;
};

TEST_F(ImageEnhanceTest, MappingsOfRotationColoursAndCleanUpSwitches) {
    // Rotation: index = capability - 1.
    EXPECT_EQ(IE::RotationValue(0), 1);
    EXPECT_EQ(IE::ShownRotation(1), 0);
    EXPECT_EQ(IE::ShownRotation(4), 3);

    // Colour popups: items 0-3 the side option, from 4 the drop-out colour + 3.
    struct Colour {
        int index;
        std::int32_t sideOption, dropOutColor;
    } const colours[] = {{0, 0, 0}, {3, 3, 0}, {4, 0, 1}, {5, 0, 2}, {6, 0, 3}};
    // Checked in both directions. Index 5 gives drop-out colour 5 - 3 = 2 with side option 0, and
    // 2 + 3 leads back to 5; index 3 is a side option and gives drop-out colour 0.
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(IE::ColorValues(c.index), std::make_pair(c.sideOption, c.dropOutColor));
        EXPECT_EQ(IE::ShownColor(c.sideOption, c.dropOutColor), c.index);
    }
    // A drop-out colour wins over a side option left behind.
    EXPECT_EQ(IE::ShownColor(3, 2), 5);

    // Clean-up filter: the shown pair for each capability and back.
    struct BinIP {
        // Bit 0 of the mask belongs to the first switch and bit 1 to the second, and a switch
        // shows 0 for on. Mask 2 is thus shown as (1, 0) and written back as 2. Masks outside 0 to
        // 3, here 4 and -1, show both switches off and come back as 0, which is why the written
        // value has a field of its own.
        std::int32_t mask;
        int first, second;
        std::int32_t written;
    } const masks[] = {{0, 1, 1, 0}, {1, 0, 1, 1}, {2, 1, 0, 2}, {3, 0, 0, 3}, {4, 1, 1, 0}, {-1, 1, 1, 0}};
    for (const BinIP& m : masks) {
        SCOPED_TRACE(m.mask);
        EXPECT_EQ(IE::ShownBinIPFilter(m.mask), std::make_pair(m.first, m.second));
        EXPECT_EQ(IE::BinIPFilterValue(m.first, m.second), m.written);
    }
    // Neither switch read (-1) writes the filter off.
    EXPECT_EQ(IE::BinIPFilterValue(-1, -1), 0);
    // One switch that cannot be read is enough to write 0, even though the first one shows on.
    EXPECT_EQ(IE::BinIPFilterValue(0, -1), 0);
}

TEST_F(ImageEnhanceTest, EnablingFollowsTheOtherSettings) {
    using C = IE::Conditions;
    const std::set<int> all(std::begin(IE::kEnabledTags), std::end(IE::kEnabledTags));
    // The expected sets are given as what is off. A tag added to kEnabledTags is therefore
    // expected to be on in these cases until it is listed as an exception.
    auto without = [&](std::set<int> off) {
        std::set<int> on;
        for (int tag : all)
            if (!off.count(tag)) on.insert(tag);
        return on;
    };
    struct Case {
        const char* name;
        C c;
        std::set<int> enabled;
    };
    C bw;  // black and white, no halftone, gamma method 1
    C bwPreview = bw;
    bwPreview.previewImage = true;
    C pramix = bw;
    pramix.pramix = true;
    C diffusion = bw;
    diffusion.errorDiffusion = true;
    C gray = bw;
    gray.pixelType = 1;
    gray.pramix = true;  // counts for black and white only
    C colour = bw;
    colour.pixelType = 2;
    colour.gammaMethodZero = true;
    C colourBleed = colour;
    colourBleed.bleedThrough = true;
    C text = colour;
    text.textOrientation = true;
    C autoColor = colour;
    // Bleed-through is set here as well to show which rule wins: in plain colour it turns 341 on,
    // but with automatic colour 341 stays off.
    autoColor.autoColor = true;
    autoColor.bleedThrough = true;
    C autoColorType1 = autoColor;
    autoColorType1.autoColorType = 1;
    C autoBw = bw;
    autoBw.autoColor = true;
    autoBw.autoColorType = 1;
    // Read the rows as differences from their base. Error diffusion adds 371 to what black and
    // white turns off, and Pramix adds 302 and 340. Text orientation adds 311 to the colour row.
    // Automatic colour type 1 differs from the other type in 350 alone, which it leaves on.
    const Case cases[] = {
        {"black and white", bw, without({341, 350, 380})},
        {"a preview image", bwPreview, {}},
        {"Pramix", pramix, without({302, 340, 341, 350, 380})},
        {"error diffusion", diffusion, without({341, 350, 371, 380})},
        {"gray", gray, without({320, 341, 370, 371, 372, 380})},
        {"colour", colour, without({320, 341, 362, 364, 370, 371, 372})},
        {"colour with bleed-through", colourBleed, without({320, 362, 364, 370, 371, 372})},
        {"text orientation", text, without({311, 320, 341, 362, 364, 370, 371, 372})},
        {"automatic colour", autoColor, without({340, 341, 350, 362, 364, 370, 371, 372})},
        {"automatic colour type 1", autoColorType1, without({340, 341, 362, 364, 370, 371, 372})},
        {"automatic colour, black and white", autoBw, without({340, 341, 362, 364, 370, 371, 372, 380})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<int> on;
        for (int tag : all)
            if (IE::IsEnabled(c.c, tag)) on.insert(tag);
        // Whole sets are compared, so one failure shows both the tags wrongly on and those wrongly
        // off.
        EXPECT_EQ(on, c.enabled);
    }
}

TEST_F(ImageEnhanceTest, PaletteShowsAndWritesItsCapabilities) {
    View* p = palette();
    ASSERT_TRUE(p);
    // The defaults as set up: rotation 1 shows index 0, switches off show 1.
    EXPECT_EQ(GetItemIntValue(p, IE::kRotationTag), 0);
    EXPECT_EQ(GetItemIntValue(p, IE::kInverseTag), 1);
    EXPECT_EQ(GetItemIntValue(p, IE::kEdgeEmphasisTag), get(QZCAP_EDGEEMPHASIS));

    // Setting up the window may have recorded calls of its own, so the list is emptied to make the
    // count below exactly one per choice.
    calls.clear();
    choose(p, IE::kRotationTag, 2);
    EXPECT_EQ(get(QZCAP_ROTATION), 3);
    choose(p, IE::kRotationTag, 0);
    EXPECT_EQ(get(QZCAP_ROTATION), 1);
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 2);

    // On/off controls show 0 for on and write the negation back.
    struct Switch {
        int tag;
        TW_UINT16 id;
    } const switches[] = {{IE::kInverseTag, QZCAP_INVERSE},
                          {IE::kBleedThroughTag, QZCAP_BLEEDTHROUGH},
                          {IE::kColorSaturationTag, QZCAP_COLORSATURATION},
                          {IE::kRemoveShadowTag, QZCAP_REMOVESHADOW}};
    // Each switch is taken both ways: first its action writes 1 for shown 0 and 0 for shown 1,
    // then a capability set behind the palette's back must appear as 0 after the controls are
    // initialised again.
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.tag);
        choose(p, s.tag, 0);
        EXPECT_EQ(get(s.id), 1);
        choose(p, s.tag, 1);
        EXPECT_EQ(get(s.id), 0);
        set(s.id, 1);
        controller->initImageEnhanceUI();
        EXPECT_EQ(GetItemIntValue(p, s.tag), 0);
    }

    // The bleed-through level is written only by its own control.
    set(QZCAP_BLEEDTHROUGH, 1);
    choose(p, IE::kBleedThroughLevelTag, 6);
    EXPECT_EQ(get(QZCAP_BLEEDTHROUGHLEVEL), 6);
    EXPECT_EQ(get(QZCAP_BLEEDTHROUGH), 1);

    // Colour popups: the front pair, then the back pair alone.
    choose(p, IE::kFrontColorTag, 5);
    // Item 5 lies above the side options, so it writes drop-out colour 2 and sets the side option
    // to 0. Item 3 on the back does the reverse, and the front's drop-out colour must still be 2
    // afterwards.
    EXPECT_EQ(get(QZCAP_SIDEOPTION), 0);
    EXPECT_EQ(get(QZCAP_DROPOUTCOLOR), 2);
    choose(p, IE::kBackColorTag, 3);
    EXPECT_EQ(get(QZCAP_BACKSIDEOPTION), 3);
    EXPECT_EQ(get(QZCAP_BACKDROPOUTCOLOR), 0);
    EXPECT_EQ(get(QZCAP_DROPOUTCOLOR), 2);
    controller->updateColorDropOutControls();
    EXPECT_EQ(GetItemIntValue(p, IE::kFrontColorTag), 5);
    EXPECT_EQ(GetItemIntValue(p, IE::kBackColorTag), 3);

    // The clean-up filter: 3 shows both switches on; (1, 1) writes 0.
    set(QZCAP_BINIPFILTER, 3);
    controller->updateBinIPFilterControls();
    EXPECT_EQ(GetItemIntValue(p, IE::kBinIPFirstTag), 0);
    EXPECT_EQ(GetItemIntValue(p, IE::kBinIPSecondTag), 0);
    // The first switch is changed without an action. The action of the second must then read both
    // switches, or the first one's bit would remain and the result would be 1, not 0.
    SetItemIntValue(p, IE::kBinIPFirstTag, 1);
    choose(p, IE::kBinIPSecondTag, 1);
    EXPECT_EQ(get(QZCAP_BINIPFILTER), 0);
    // The second switch still shows 1 from the step before, so the pair is (0, 1) and only bit 0
    // is written.
    choose(p, IE::kBinIPFirstTag, 0);
    EXPECT_EQ(get(QZCAP_BINIPFILTER), 1);
}

TEST_F(ImageEnhanceTest, PhotoModeGroupIsRemovedAtSetup) {
    // The window is made but not yet set up, so the palette's frame can be measured while the
    // photo mode group is still in it. The set-up is then called directly with the pool passed as
    // a plain pointer; the data source keeps ownership.
    make();
    const Rect before = o().mImagePalette->frame();
    auto params = Kez::Platform::Dictionary::make();
    params->set("CapabiltyObject", Kez::Platform::Value(static_cast<const void*>(pool())));
    controller->setupMainUIWithParam(params, true);
    View* p = controller->imagePaletteView();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->viewWithTag(IE::kPhotoModeTag));
    // Reading a tag that has no view gives -1, the value the clean-up filter's mapping takes as a
    // switch not read.
    EXPECT_EQ(GetItemIntValue(p, IE::kPhotoModeTag), -1);
    const Rect after = o().mImagePalette->frame();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height - 30);
    // It cannot be changed any more, and a reset removes nothing else.
    set(QZCAP_PHOTOMODE, 1);
    calls.clear();
    // With the control gone there is nothing to read, so the handler must leave the capability at
    // 1 and must not reset the chosen favourite either.
    controller->changePhotoModeControls(nullptr);
    EXPECT_EQ(get(QZCAP_PHOTOMODE), 1);
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 0);
    controller->initImageEnhanceUI();
    // The height is still 30 less than at first, not 60: initialising the controls again must not
    // shrink the palette a second time.
    EXPECT_EQ(o().mImagePalette->frame().height, before.height - 30);
}

TEST_F(ImageEnhanceTest, AutomaticColourDisablesThePaletteButInverse) {
    View* p = palette();
    ASSERT_TRUE(p);
    // The colour mode is stored straight in the pool, which leaves the controls as they were, so
    // each change in this test is followed by a sync before the buttons are looked at.
    BasicSettings::ChooseColorMode(pool(), 0);
    set(QZCAP_AUTOCOLORTYPE, 0);
    controller->syncImageEnhanceUI();
    EXPECT_TRUE(enabled(p, IE::kInverseTag));
    for (int tag : {IE::kBleedThroughTag, IE::kBleedThroughLevelTag, IE::kFrontColorTag, IE::kBackColorTag,
                    IE::kEPubFilterTag, IE::kBinIPFirstTag, IE::kBinIPSecondTag, IE::kColorSaturationTag}) {
        EXPECT_FALSE(enabled(p, tag)) << tag;
    }
    set(QZCAP_AUTOCOLORTYPE, 1);
    controller->syncImageEnhanceUI();
    EXPECT_TRUE(enabled(p, IE::kColorSaturationTag));

    // Error diffusion, as the colour popup stores it, turns the first clean-up switch off only.
    BasicSettings::ChooseColorMode(pool(), 2);
    controller->syncImageEnhanceUI();
    EXPECT_FALSE(enabled(p, IE::kBinIPFirstTag));
    EXPECT_TRUE(enabled(p, IE::kBinIPSecondTag));
    // Going back to another colour mode shows that the first switch is enabled again and was not
    // left off for good.
    BasicSettings::ChooseColorMode(pool(), 1);
    controller->syncImageEnhanceUI();
    EXPECT_TRUE(enabled(p, IE::kBinIPFirstTag));

    // A preview image disables every palette control and the text orientation.
    auto orientation = std::dynamic_pointer_cast<Button>(controller->currentView()->viewWithTag(IE::kTextOrientationTag));
    ASSERT_TRUE(orientation);
    // The rule asks whether an image is set, not what it is, so a string is enough here.
    controller->mScanImage = Kez::Platform::Value("page");
    controller->syncImageEnhanceUI();
    for (int tag : IE::kEnabledTags) {
        // The photo mode control was removed when the window was set up, so there is nothing to
        // check under its tag.
        if (tag != IE::kPreviewFollowerTag && tag != IE::kPhotoModeTag) {
            EXPECT_FALSE(enabled(p, tag)) << tag;
        }
    }
    EXPECT_FALSE(orientation->isEnabled());
}

TEST_F(ImageEnhanceTest, SimpleModeUpdatesOnlyTheTextOrientation) {
    setup(true, pool());
    ASSERT_TRUE(controller->isSimpleMode());
    View* p = controller->imagePaletteView();
    ASSERT_TRUE(p);
    auto orientation = std::dynamic_pointer_cast<Button>(controller->currentView()->viewWithTag(IE::kTextOrientationTag));
    ASSERT_TRUE(orientation);

    std::vector<int> before;
    // Tags without a view are read as -1 both times, so they do not disturb the comparison. The
    // capabilities set next would show in an updated palette: rotation 3, for one, would move its
    // control from index 0 to 2.
    for (int tag : IE::kEnabledTags) before.push_back(GetItemIntValue(p, tag));
    set(QZCAP_ROTATION, 3);
    set(QZCAP_INVERSE, 0);
    set(QZCAP_BINIPFILTER, 3);
    set(QZCAP_TEXTORIENTATION, 1);
    controller->initImageEnhanceUI();
    std::vector<int> after;
    for (int tag : IE::kEnabledTags) after.push_back(GetItemIntValue(p, tag));
    EXPECT_EQ(after, before);
    // Unlike the palette's on/off controls, this button shows the capability as it is: 1 for on.
    EXPECT_EQ(orientation->intValue(), 1);

    // The orientation's change writes it and re-enables the rotation's rule.
    orientation->setIntValue(0);
    // Emptied here so that the counts below belong to this one change: one sync of the image
    // controls, one of the preference palette and one reset of the chosen favourite.
    calls.clear();
    controller->changeRecognizeDirectionDetectControls(orientation.get());
    EXPECT_EQ(get(QZCAP_TEXTORIENTATION), 0);
    EXPECT_EQ(calledTimes("syncImageEnhanceUI"), 1);
    EXPECT_EQ(calledTimes("syncPreferencePalette"), 1);
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 1);

    controller->mScanImage = Kez::Platform::Value("page");
    controller->syncImageEnhanceUI();
    EXPECT_FALSE(orientation->isEnabled());
    // In the advanced view a preview image would turn this control off. In the simple mode the
    // sync ends with the orientation button, so the rotation keeps the state it had.
    EXPECT_TRUE(enabled(p, IE::kRotationTag));  // the palette is left alone
}

TEST_F(ImageEnhanceTest, ShowHideTogglesThePalette) {
    setup(true, pool());
    ASSERT_TRUE(o().mImagePalette);
    // The starting state is read and not assumed, so the test holds whether the palette opens
    // shown or hidden; two toggles must lead back to it.
    const bool shown = o().mImagePalette->isVisible();
    controller->showHideImagePalette(nullptr);
    EXPECT_NE(o().mImagePalette->isVisible(), shown);
    controller->showHideImagePalette(nullptr);
    EXPECT_EQ(o().mImagePalette->isVisible(), shown);
}

}  // namespace
