// The basic settings: how each control's value stands for capabilities (on
// the data source's own pool), and the colour and resolution popups of the
// advanced view driven as the user drives them.
#include <array>
#include <vector>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Model/ItemFunctions.h"

using namespace HalvoUI;
namespace BS = HalvoUI::BasicSettings;

namespace {

class BasicSettingsTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t get(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }
    void set(TW_UINT16 id, std::int32_t value) { ASSERT_TRUE(SetCapSIntValue(pool(), id, value)); }
    // The advanced view of a set-up window on this pool.
    View* advanced() {
        setup(true, pool());
        Application::shared().queueModalAnswer(1);  // the reset question
        o().mSettingModeTab->selectIndex(1);
        return controller->currentView().get();
    }

    COrvaQZDS ds;
};

TEST_F(BasicSettingsTest, ColourModesWriteAndShowTheirCapabilities) {
    struct Case {
        int tag;
        std::int32_t pixelType;
        const char* halftone;  // null: not written by the choice
        std::int32_t pramix, autoColor;
    } const cases[] = {
        {0, 2, nullptr, 0, 1}, {1, 0, "None", 0, 0}, {2, 0, "Error Diffusion", 0, 0},
        {3, 0, "None", 1, 0},  {4, 1, nullptr, 0, 0}, {5, 2, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Start from the opposite of what the choice writes.
        set(QZCAP_PRAMIX, !c.pramix);
        set(QZCAP_AUTOCOLORMODE, !c.autoColor);
        BS::ChooseColorMode(pool(), c.tag);
        EXPECT_EQ(get(ICAP_PIXELTYPE), c.pixelType);
        if (c.halftone) {
            EXPECT_EQ(BS::Halftone(pool()), c.halftone);
        }
        if (c.tag >= 1 && c.tag <= 3) {
            EXPECT_EQ(get(QZCAP_PRAMIX), c.pramix);
        }
        EXPECT_EQ(get(QZCAP_AUTOCOLORMODE), c.autoColor);
        EXPECT_EQ(BS::ShownColorMode(pool()), c.tag);
    }
    // The halftone is a length byte, the characters and a terminating zero.
    BS::ChooseColorMode(pool(), 2);
    std::array<std::uint8_t, 256> item{};
    GetCapStrValue(pool(), ICAP_HALFTONES, item.data());
    EXPECT_EQ(item[0], 15);
    EXPECT_EQ(item[16], 0);
    // An unknown tag only turns detection off.
    set(QZCAP_AUTOCOLORMODE, 1);
    BS::ChooseColorMode(pool(), 9);
    EXPECT_EQ(get(QZCAP_AUTOCOLORMODE), 0);
    EXPECT_EQ(get(ICAP_PIXELTYPE), 0);
    EXPECT_EQ(BS::ColorModeTags(true), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(BS::ColorModeTags(false), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(BasicSettingsTest, ScanSidesScanOptionsAndResolutions) {
    struct Side {
        int index;
        std::int32_t duplex, skip, folio;
    } const sides[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 1, 0}, {3, 0, 0, 1}};
    for (const Side& s : sides) {
        BS::ChooseScanSide(pool(), s.index);
        EXPECT_EQ((std::array<std::int32_t, 3>{get(CAP_DUPLEXENABLED), get(QZCAP_SKIPBLANKPAGE), get(QZCAP_FOLIO)}),
                  (std::array<std::int32_t, 3>{s.duplex, s.skip, s.folio}))
            << s.index;
        EXPECT_EQ(BS::ShownScanSide(pool()), s.index);
        EXPECT_EQ(BS::ShownDeskew(pool()), s.folio == 1 || get(QZCAP_DESKEW) != 0);
    }

    struct Option {
        int index;
        std::int32_t count, autoFeed;
    } const options[] = {{0, -1, 0}, {1, -1, 1}, {2, 1, 0}};
    for (const Option& op : options) {
        BS::ChooseScanOption(pool(), op.index);
        EXPECT_EQ(get(CAP_XFERCOUNT), op.count) << op.index;
        EXPECT_EQ(get(CAP_AUTOFEED), op.autoFeed) << op.index;
        EXPECT_EQ(BS::ShownScanOption(pool()), op.index);
        EXPECT_EQ(BS::ScanSideCount(pool()), op.index == 2 ? 1 : 4);
    }
    // Several pages also count as all pages.
    set(CAP_XFERCOUNT, 5);
    EXPECT_EQ(BS::ShownScanOption(pool()), 0);

    BS::ChooseResolution(pool(), 600);
    EXPECT_EQ(get(QZCAP_AUTORESOLUTION), 0);
    EXPECT_EQ(BS::ShownResolution(pool()), 600);
    BS::ChooseResolution(pool(), -300);
    EXPECT_EQ(get(QZCAP_AUTORESOLUTION), 1);
    EXPECT_EQ(get(ICAP_XRESOLUTION), 300);
    EXPECT_EQ(get(ICAP_YRESOLUTION), 300);
    // Shown automatic, both resolutions go back to 300 first.
    set(ICAP_XRESOLUTION, 200);
    EXPECT_EQ(BS::ShownResolution(pool()), -300);
    EXPECT_EQ(get(ICAP_XRESOLUTION), 300);
}

TEST_F(BasicSettingsTest, MoireReductionIsOfferedByResolution) {
    struct Case {
        int dpi;
        std::vector<int> tags;
    } const cases[] = {{400, {1}}, {301, {1}}, {300, {1, 3}}, {299, {1, 2, 3}}, {100, {1, 2, 3}}};
    for (const Case& c : cases) EXPECT_EQ(BS::MoireTags(c.dpi), c.tags) << c.dpi;
}

TEST_F(BasicSettingsTest, WithPrescanOnAStoredDetectionKeepsTheBuiltSelection) {
    View* view = advanced();  // switching the mode resets the settings
    ASSERT_TRUE(view);
    set(QZCAP_PRESCAN, 1);
    set(QZCAP_AUTOCOLORMODE, 1);
    auto popup = std::dynamic_pointer_cast<PopUpButton>(view->viewWithTag(100));
    ASSERT_TRUE(popup);
    controller->buildColorModeControls();
    controller->updateColorModeControls();
    ASSERT_EQ(popup->itemCount(), 5);
    EXPECT_EQ(popup->items()[0]->title(), controller->localized("ColorMode BW"));
    EXPECT_EQ(popup->selectedItem()->tag(), 5);
    EXPECT_EQ(popup->selectedItem()->title(), controller->localized("ColorMode Color"));

    // Without prescan the advanced popup offers detection with its sheet's dots.
    set(QZCAP_PRESCAN, 0);
    controller->buildColorModeControls();
    controller->updateColorModeControls();
    EXPECT_EQ(popup->items()[0]->title(), controller->localized("ColorMode Detect..."));
    EXPECT_EQ(popup->selectedItem()->tag(), 0);

    // Choosing gray through the popup writes the pixel type and marks the favourite.
    calls.clear();
    SetMenuItemIntValue(view, 100, 4);
    popup->sendAction();
    EXPECT_EQ(get(ICAP_PIXELTYPE), 1);
    EXPECT_EQ(get(QZCAP_AUTOCOLORMODE), 0);
    EXPECT_EQ(calledTimes("changeFavoriteControls:"), 1);
}

TEST_F(BasicSettingsTest, ChoosingAutomaticResolutionSetsBothTo300) {
    View* view = advanced();
    ASSERT_TRUE(view);
    auto popup = std::dynamic_pointer_cast<PopUpButton>(view->viewWithTag(103));
    ASSERT_TRUE(popup);
    SetMenuItemIntValue(view, 103, -300);
    popup->sendAction();
    EXPECT_EQ(get(QZCAP_AUTORESOLUTION), 1);
    EXPECT_EQ(get(ICAP_XRESOLUTION), 300);
    EXPECT_EQ(get(ICAP_YRESOLUTION), 300);
    SetMenuItemIntValue(view, 103, 400);
    popup->sendAction();
    EXPECT_EQ(get(QZCAP_AUTORESOLUTION), 0);
    EXPECT_EQ(get(ICAP_YRESOLUTION), 400);
    controller->updateResolutionControls();
    EXPECT_EQ(GetMenuItemIntValue(view, 103), 400);
}

}  // namespace
