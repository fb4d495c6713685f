// The prescan page and the preview area: the zoom steps, a page received
// and dropped, the prescan check box against automatic colour, what a
// prescanned page locks, the scan-area strip shown and hidden through a
// recording animator, and the preview column leaving and coming back.
#include "ControllerFixtures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Platform/Alerts.h"
#include "Platform/Bitmap.h"

using namespace HalvoUI;
using Kez::Platform::AlertAnswer;
using Kez::Platform::Array;
using Kez::Platform::Bitmap;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

// Each case gives a ratio, a direction and the ratio one press leads to. The ends hold: up from 8
// stays 8 and down from 1 stays 1. A ratio between steps lands on a step, but not always the
// nearest: 3.5 going up gives 4, while 5 going down gives 2 and passes over 4.
TEST(PrescanZoom, StepsAre1246And8) {
    struct Case {
        float from;
        int direction;
        float to;
    };
    const Case cases[] = {{1, 1, 2},  {2, 1, 4},  {4, 1, 6},  {6, 1, 8},    {8, 1, 8},
                          {8, -1, 6}, {2, -1, 1}, {1, -1, 1}, {3.5f, 1, 4}, {5, -1, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(QZUIController::NextZoom(c.from, c.direction), c.to) << c.from << " " << c.direction;
    }
}

// Every byte of the page is 180, a flat page, because these tests look only at its size and
// resolution. It is handed over encoded as a TIFF, the form in which setScanImage gets a page
// here.
Value PageTiff(int width, int height) {
    std::unique_ptr<Bitmap> page = Bitmap::make(width, height, 8, 3, false);
    std::fill(page->data(), page->data() + page->size(), 180);
    return Value(*page->tiffRepresentation());
}

// Runs the controller against a real source and its capability pool, with alerts answered from a
// script and animations recorded instead of played. A slide therefore ends only when a test calls
// pendingEnd.
class PrescanTest : public UITest::ControllerTest {
protected:
    void SetUp() override {
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
        Kez::Platform::setAlertPresenter(alerts);
        // The recorder counts the frames of each run but applies none of them, so positions
        // checked right after a call are those the controller set itself.
        QZUIController::setViewAnimator(
            [this](const std::vector<QZUIController::AnimatedFrame>& frames, std::function<void()> didEnd) {
                animations.push_back(frames.size());
                // A run without an end callback leaves the earlier one waiting, and a run with one
                // replaces it. A test that needs the older callback has to take it out first.
                if (didEnd) pendingEnd = std::move(didEnd);
            });
    }
    // The presenter and the animator are set globally and the animator captures this fixture, so
    // both are cleared before the fixture goes away.
    void TearDown() override {
        QZUIController::setViewAnimator(nullptr);
        Kez::Platform::setAlertPresenter(nullptr);
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    void open(bool advanced) {
        make();
        auto params = Dictionary::make();
        ds.SetupUserInterfaceParameters(params);
        controller->setupMainUIWithParam(params, true);
        if (advanced) {
            // The modal answer has to be queued before the tab is selected, since the selection
            // itself asks for it.
            Application::shared().queueModalAnswer(1);
            o().mSettingModeTab->selectIndex(1);
        }
    }
    View* view() { return controller->currentView().get(); }
    View* content() { return o().mWindow->contentView().get(); }
    // Gives null when the tag is not found or its view is no Control. Callers use the result
    // unchecked, so a wrong tag crashes the test instead of failing it.
    std::shared_ptr<Control> control(View* container, int tag) {
        return std::dynamic_pointer_cast<Control>(container->viewWithTag(tag));
    }
    void press(int tag) { control(content(), tag)->sendAction(); }

    COrvaQZDS ds;
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts =
        std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
    std::vector<std::size_t> animations;
    std::function<void()> pendingEnd;
};

TEST_F(PrescanTest, ZoomingAPageAndDroppingIt) {
    open(true);
    // The array holds the resolution and the positioning flag. With the flag false, the page's own
    // 827 x 1169 pixels at 100 dpi become the preview's base.
    controller->setScanImage(PageTiff(827, 1169), Array::make({Value(100), Value(false)}));
    auto preview = controller->previewFrame();
    ASSERT_TRUE(preview->previewImage());
    EXPECT_EQ(preview->baseSize(), (Size{827, 1169}));
    EXPECT_EQ(preview->baseResolution(), 100);
    EXPECT_FALSE(control(content(), 702)->isEnabled());
    std::vector<float> zooms;
    // Four presses lead from 1 to 8; the fifth shows that the ratio stops there.
    for (int i = 0; i < 5; ++i) {
        press(701);
        zooms.push_back(preview->zoomRatio());
    }
    EXPECT_EQ(zooms, (std::vector<float>{2, 4, 6, 8, 8}));
    EXPECT_FALSE(control(content(), 701)->isEnabled());
    EXPECT_TRUE(preview->dragImageMode());  // zoomed in on a prescanned page: the hand
    EXPECT_EQ(GetItemIntValue(content(), 704), 1);
    EXPECT_EQ(GetItemIntValue(content(), 703), 0);
    // Three presses go 8, 6, 4, 2. The hand mode is checked only after the fourth, back at 1,
    // where nothing is left to drag.
    for (int i = 0; i < 3; ++i) press(702);
    EXPECT_EQ(preview->zoomRatio(), 2);
    press(702);
    EXPECT_EQ(preview->zoomRatio(), 1);
    EXPECT_FALSE(preview->dragImageMode());

    // Zooms to 4 first, so that the ratio of 1 after the drop proves a reset.
    press(701);
    press(701);
    // An empty value drops the page. The base then returns to the scan area, measured at 1200 dpi
    // instead of the page's 100.
    controller->setScanImage(Value(), nullptr);
    EXPECT_EQ(preview->zoomRatio(), 1);
    EXPECT_FALSE(preview->dragImageMode());
    EXPECT_FALSE(preview->previewImage());
    EXPECT_EQ(preview->baseResolution(), 1200);
    EXPECT_EQ(preview->baseSize(), controller->scanAreaBaseSize());
    EXPECT_FALSE(controller->hasScanImage());
}

TEST_F(PrescanTest, APrescannedPageLocksTheBasicSettingsAndAPositioningOneDoesNot) {
    open(true);
    for (bool positioning : {false, true}) {
        SCOPED_TRACE(positioning ? "positioning" : "prescan");
        controller->setScanImage(PageTiff(200, 300), Array::make({Value(100), Value(positioning)}));
        for (int tag : {430, 100, 102, 110, 103}) {
            EXPECT_EQ(control(view(), tag)->isEnabled(), positioning) << tag;
        }
        EXPECT_EQ(GetItemString(view(), 600), positioning ? "Scan" : "Continue Scan");
        if (positioning) {
            // Shown over the area it covers, at 1200 dpi.
            EXPECT_EQ(controller->previewFrame()->baseResolution(), 1200);
            EXPECT_EQ(controller->previewFrame()->baseSize(), controller->scanAreaBaseSize());
        }
        // Dropped at the end of each round, so the positioning round does not start with the
        // controls locked by the prescanned page.
        controller->setScanImage(Value(), nullptr);
    }
}

TEST_F(PrescanTest, PrescanWithAutomaticColourAsksAndCancelLeavesItOff) {
    open(true);
    SetCapSIntValue(pool(), QZCAP_AUTOCOLORMODE, 1);
    // Return picks the alert's button 1, which here is the refusal: both the capability and the
    // check box must end at 0.
    alerts->queueReturnKey();
    SetItemIntValue(view(), 430, 1);
    control(view(), 430)->sendAction();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].style, Kez::Platform::Alert::Style::Critical);
    EXPECT_EQ(alerts->shown()[0].returnButton, 1);
    EXPECT_EQ(GetCapSIntValue(pool(), QZCAP_PRESCAN), 0);
    EXPECT_EQ(GetItemIntValue(view(), 430), 0);

    alerts->queue(AlertAnswer{AlertAnswer::kFirstButton});
    control(view(), 430)->sendAction();
    // The refusal left the box at 0, so the action before this line sends "off". Only with the box
    // set to 1 does the next action ask for prescan again.
    SetItemIntValue(view(), 430, 1);
    control(view(), 430)->sendAction();
    EXPECT_EQ(GetCapSIntValue(pool(), QZCAP_PRESCAN), 1);
    EXPECT_FALSE(control(content(), 3)->isHidden());
}

TEST_F(PrescanTest, TurningPrescanOffInTheSimpleModeResetsTheTone) {
    open(false);
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 1);
    // Both values are moved away from where a reset would put them. Brightness must come back to
    // exactly 0; for contrast it is enough that 30 is gone, so the test does not depend on its
    // default.
    SetCapFloatValue(pool(), ICAP_BRIGHTNESS, 300);
    SetCapSIntValue(pool(), QZCAP_PRAMIXCONTRAST, 30);
    SetItemIntValue(view(), 430, 0);
    control(view(), 430)->sendAction();
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_BRIGHTNESS), 0);
    EXPECT_NE(GetCapSIntValue(pool(), QZCAP_PRAMIXCONTRAST), 30);
    EXPECT_TRUE(o().mSimPreviewControllerView->isHidden());
}

TEST_F(PrescanTest, TheStripSlidesOnceEachWayAndLeavesTheBoxAtTheEnd) {
    open(true);
    controller->showMainWindow();
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 1);  // the preview column is in the window
    controller->syncPrescanUI();
    // Finishes a slide that opening the column may have left waiting, so that the measurements
    // below start from a box at rest.
    if (pendingEnd) std::exchange(pendingEnd, nullptr)();
    View* box = o().mPreviewFrameBox.get();
    ASSERT_TRUE(box->window());
    controller->showScanAreaSettingView(false, false);
    ASSERT_FALSE(o().mScanAreaSettingView->superview());
    // The preview's frame without the strip: the reference for both the shrunken height and the
    // full restore.
    const Rect whole = o().mPreviewFrame->frame();
    animations.clear();
    controller->showScanAreaSettingView(true, true);
    controller->showScanAreaSettingView(true, true);  // nothing the second time
    // One entry of 2 means a single run moving two frames; a repeated request must not start
    // another.
    EXPECT_EQ(animations, (std::vector<std::size_t>{2}));
    EXPECT_EQ(o().mScanAreaSettingView->superview().get(), box);
    const double h = o().mScanAreaSettingView->frame().height;
    EXPECT_EQ(o().mPreviewFrame->frame().height, whole.height - h);
    controller->showScanAreaSettingView(false, true);
    controller->showScanAreaSettingView(false, true);
    EXPECT_EQ(animations, (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(o().mScanAreaSettingView->superview().get(), box);  // until the slide ends
    ASSERT_TRUE(pendingEnd);
    pendingEnd();
    EXPECT_FALSE(o().mScanAreaSettingView->superview());
    EXPECT_EQ(o().mPreviewFrame->frame(), whole);
    // Shown again while it slides out: it stays when that slide ends.
    controller->showScanAreaSettingView(true, true);
    controller->showScanAreaSettingView(false, true);
    // Takes the slide-out's callback away before the strip is shown again, because that show could
    // overwrite pendingEnd. Calling it late, below, must not remove a strip that is wanted again.
    std::function<void()> end = std::exchange(pendingEnd, nullptr);
    controller->showScanAreaSettingView(true, true);
    end();
    EXPECT_EQ(o().mScanAreaSettingView->superview().get(), box);
    EXPECT_EQ(o().mPreviewFrame->frame().height, whole.height - h);
}

TEST_F(PrescanTest, ThePreviewColumnLeavesAndComesBackAtTheSamePlace) {
    open(false);
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 0);
    controller->syncPrescanUI();
    // Measured with the column out, after a sync, so it is the narrow window that the later
    // removal has to restore exactly.
    const Rect frame = o().mWindow->frame();
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 1);
    controller->syncPrescanUI();
    ASSERT_TRUE(o().mPreviewFrameBox->superview());
    const Rect wide = o().mWindow->frame();
    const Rect boxFrame = o().mPreviewFrameBox->frame();
    // The window gains the column's width plus its offset, mPreviewFramePosX. As the right edge
    // stays put, the left edge moves out by the same amount.
    EXPECT_EQ(wide.width, frame.width + controller->mPreviewFramePosX + boxFrame.width);
    EXPECT_EQ(wide.maxX(), frame.maxX());  // grows to the left
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 0);
    controller->syncPrescanUI();
    EXPECT_FALSE(o().mPreviewFrameBox->superview());
    EXPECT_EQ(o().mWindow->frame(), frame);
    // Without the column the window cannot be made wider than its narrow width; with it back, the
    // maximum width is 0 again.
    EXPECT_EQ(o().mWindow->maxSize().width, frame.width);
    SetCapSIntValue(pool(), QZCAP_PRESCAN, 1);
    controller->syncPrescanUI();
    // A second round must give the very same frames, or the window would creep a little with each
    // switch of prescan.
    EXPECT_EQ(o().mWindow->frame(), wide);
    EXPECT_EQ(o().mPreviewFrameBox->frame(), boxFrame);
    EXPECT_EQ(o().mWindow->maxSize().width, 0);
}

}  // namespace
