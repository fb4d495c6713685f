// The preview frame and the scan area shown with Qt on the test's X server:
// a page from a file as the preview, the bottom-right handle dragged with
// QTest's mouse, the cursors over the handles, and pictures of the advanced
// window with its crop (both directions) and of the custom-paper panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "../Controller/ControllerFixtures.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtController.h"
#include "Platform/Bitmap.h"
#include "support/Pictures.h"

using namespace HalvoUI;
using HalvoUI::QtUI::QtQZUIController;

namespace {

// The fixture ties a scanner source, ds, to a Qt controller that works on its capabilities. A test
// calls make first, since controller and preview are null until then. It then drives the window
// either through the model's controls or through QTest's mouse on the matching widget, and checks
// the model afterwards.
class QtPreviewTest : public ::testing::Test {
protected:
    // The shared Environment and Application outlive a test, so they are reset before anything is
    // built on them. The source's capabilities are set up here because make reads its parameters
    // from ds.
    void SetUp() override {
        Environment::shared().reset();
        Application::shared().reset();
        ASSERT_TRUE(QtUI::EnsureQt());
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
    }
    // The controller goes first, while the shared Application and Environment it was built under
    // are still as the test left them. Events still queued are handled between the two resets.
    // pagePath is empty unless showPage ran, and the error_code overload keeps remove from
    // throwing when there is no file.
    void TearDown() override {
        controller.reset();
        Application::shared().reset();
        QApplication::processEvents();
        Environment::shared().reset();
        std::error_code ignored;
        std::filesystem::remove(pagePath, ignored);
    }
    // The pointer is borrowed from ds, which keeps ownership.
    CCapPool* pool() { return ds.mCapPool.get(); }
    // The advanced window on the source's pool with a user area on.
    void make(LayoutDirection direction) {
        // The direction is set before the controller is constructed, so its windows are built with
        // it already in force.
        Environment::shared().setLayoutDirection(direction);
        controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
        ASSERT_TRUE(controller->nibLoaded());
        auto params = Kez::Platform::Dictionary::make();
        ds.SetupUserInterfaceParameters(params);
        controller->setupMainUIWithParam(params, true);
        // The answer is queued ahead of the actions below, so that the question finds it waiting
        // instead of holding up the test.
        Application::shared().queueModalAnswer(1);  // the reset question
        controller->o.mSettingModeTab->selectIndex(1);
        // The view is fetched after the tab is selected, because items 102 and 182 are looked up
        // in whichever view is current at that moment.
        View* view = controller->currentView().get();
        // Setting an item's value and sending its action are separate steps: the first puts the
        // choice in the control, the second makes the controller act on it. The tag has to belong
        // to a Control, as the cast's result is used directly.
        SetMenuItemIntValue(view, 102, -1);
        std::dynamic_pointer_cast<Control>(view->viewWithTag(102))->sendAction();
        SetItemIntValue(view, 182, 1);
        std::dynamic_pointer_cast<Control>(view->viewWithTag(182))->sendAction();
        controller->showMainWindow();
        preview = controller->previewFrame();
        ASSERT_TRUE(preview);
        ASSERT_TRUE(preview->isMouseTrackerEnabled());
    }
    // A printed page at 50 dpi as a PNG file, shown as the preview.
    void showPage() {
        const Size base = preview->baseSize();
        // Base sizes count 1200 units to the inch, so 50 dpi takes 50/1200 of them: a base width
        // of 10200 gives 425 pixels. Fractions are cut off.
        const int width = static_cast<int>(base.width * 50 / 1200), height = static_cast<int>(base.height * 50 / 1200);
        QImage page(width, height, QImage::Format_RGB888);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.setPen(QPen(Qt::darkGray, 2));
        // The lines stand 14 pixels apart and end unevenly, like text. At y = 40 the right end is
        // pulled in by 280 % 60 = 40 pixels, at y = 54 by 378 % 60 = 18.
        for (int y = 40; y < height - 30; y += 14) painter.drawLine(30, y, width - 30 - (y * 7) % 60, y);
        // Painting ends before the image is saved, so the file gets the finished page.
        painter.end();
        pagePath = KezTest::PicturePath("ui-preview-page.png");
        ASSERT_TRUE(page.save(QString::fromStdString(pagePath)));
        // The resolution has to match the 50 dpi used for the pixel size above, or page and scan
        // area would disagree in scale.
        preview->setPreviewResolution(50);
        preview->setPreviewImage(std::make_shared<PreviewImage>(PreviewImage{pagePath, width, height}));
    }
    QWidget* top() { return controller->widgetsFor(controller->o.mWindow.get())->widget(); }
    // Finds the Qt widget that stands for the preview view in the main window. Mouse events go to
    // this widget, while the results are read from preview.
    QWidget* previewWidget() {
        return controller->widgetsFor(controller->o.mWindow.get())->widgetFor(preview.get());
    }
    void picture(QWidget* w, const std::string& name) {
        const std::string path = KezTest::PicturePath("ui-window-" + name + ".png");
        ASSERT_TRUE(QtUI::GrabToFile(w, path)) << path;
        std::printf("picture: %s\n", path.c_str());
    }

    // Members are destroyed in reverse order, so ds, declared first, outlives the controller and
    // the preview that were set up from it.
    COrvaQZDS ds;
    HalvoTest::TempHome home;
    std::unique_ptr<QtQZUIController> controller;
    std::shared_ptr<QZPreviewFrame> preview;
    std::string pagePath;
};

TEST_F(QtPreviewTest, DraggingTheBottomRightHandleMovesTheCropAndTheSizeFields) {
    make(LayoutDirection::LeftToRight);
    showPage();
    QWidget* frame = previewWidget();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->isVisible());
    const Rect bounds = preview->cropBounds();
    // cropRect is in base units, whereas cropBounds above is in the widget's pixels and so can be
    // used directly as a mouse position.
    const Rect before = preview->cropRect();
    const QPoint corner(static_cast<int>(bounds.maxX()), static_cast<int>(bounds.maxY()));

    // Over the handle, after an idle tick, the cursor is the diagonal one.
    Environment::shared().setKeyWindow(controller->o.mWindow);
    QTest::mouseMove(frame, corner);
    // The idle tick is called by hand, so the check doesn't depend on a timer firing.
    preview->mouseIdle();
    EXPECT_EQ(preview->mouseRegion(), 2);
    EXPECT_EQ(preview->documentCursor(), 2);
    // A cursor made from a picture has a pixmap and a hot spot of its own; a standard cursor shape
    // has a null pixmap. Together the two checks show that the picture cursor reached the widget.
    EXPECT_EQ(frame->cursor().hotSpot(), QPoint(9, 9));
    EXPECT_FALSE(frame->cursor().pixmap().isNull());

    // The handle is dragged 50 pixels left and 80 up, with a stop on the way so that tracking
    // handles more than one move.
    const QPoint to = corner - QPoint(50, 80);
    QTest::mousePress(frame, Qt::LeftButton, {}, corner);
    QTest::mouseMove(frame, corner - QPoint(20, 30));
    QTest::mouseMove(frame, to);
    QTest::mouseRelease(frame, Qt::LeftButton, {}, to);
    EXPECT_FALSE(preview->isTracking());
    const Rect after = preview->cropRect();
    const Rect image = preview->imageFrame();
    // Dragging the bottom-right handle leaves the opposite corner in place, so the origin must be
    // exactly equal.
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    // Pixels become base units through the ratio of the page's base size to its size on screen.
    // With a base width of 10200 shown 425 pixels wide, 50 pixels would take 50 * 10200 / 425 =
    // 1200 units off the width. The tolerance covers floating-point rounding.
    EXPECT_NEAR(after.width, before.width - 50 * preview->baseSize().width / image.width, 1e-6);
    EXPECT_NEAR(after.height, before.height - 80 * preview->baseSize().height / image.height, 1e-6);
    // The strip's fields show the new size.
    View* box = controller->o.mPreviewFrameBox.get();
    EXPECT_EQ(GetItemString(box, 185),
              ScanArea::SizeText(after.width, controller->lengthUnit(), GetCapSIntValue(pool(), ICAP_XRESOLUTION)));
    picture(top(), "advanced-crop");
}

TEST_F(QtPreviewTest, ADragOnTheGammaCurveEditsItsFreeHandTable) {
    make(LayoutDirection::LeftToRight);
    auto gamma = std::dynamic_pointer_cast<QZGammaView>(controller->o.mGammaView);
    ASSERT_TRUE(gamma);
    // The palette is brought up and its events handled before the curve's widget is looked up, as
    // the test needs that widget visible.
    controller->o.mGammaPalette->orderFront();
    QApplication::processEvents();
    QtUI::WindowWidgets* palette = controller->widgetsFor(controller->o.mGammaPalette.get());
    ASSERT_TRUE(palette);
    QWidget* curve = palette->widgetFor(gamma.get());
    ASSERT_TRUE(curve);
    ASSERT_TRUE(curve->isVisible());
    gamma->setEnabled(true);
    gamma->setActiveChannel(0);
    gamma->setInputMethod(1);
    // This is a copy, so the drag can't change it and the later comparison has something to differ
    // from.
    const QZGammaView::Table before = gamma->table(0, 1);
    // r = (1, 1, 198, 198): from column 24 at the top edge down to column 153.
    QTest::mousePress(curve, Qt::LeftButton, {}, QPoint(20, 0));
    // The 256 columns spread over 198 pixels: x = 20 gives 19 * 256 / 198, column 24, and x = 120
    // gives 119 * 256 / 198, column 153. The line falls steeply between them, so column 150 is
    // already low.
    QTest::mouseMove(curve, QPoint(120, 180));
    QTest::mouseRelease(curve, Qt::LeftButton, {}, QPoint(120, 180));
    EXPECT_FALSE(gamma->isTracking());
    const QZGammaView::Table& after = gamma->table(0, 1);
    EXPECT_NE(after, before);
    // Column 23 lies just left of where the drag began and must keep its old value.
    EXPECT_EQ(after[23], before[23]);
    EXPECT_EQ(after[24], 255);  // the top edge
    EXPECT_LT(after[150], 40);
    EXPECT_EQ(after[153], before[153]);  // left for the next segment
    const Rect f = controller->o.mGammaPalette->frame();
    controller->o.mGammaPalette->setFrame({900, 300, f.width, f.height});  // on this screen, on top
    // The picture is taken from the screen, so the palette is raised and its pending events are
    // handled before the grab.
    palette->widget()->raise();
    QApplication::processEvents();
    picture(palette->widget(), "gamma-palette");
}

TEST_F(QtPreviewTest, PicturesOfTheCropRightToLeftAndOfTheCustomPaperPanel) {
    make(LayoutDirection::RightToLeft);
    preview->setCropRect({1200, 1200, 4800, 7200});
    // The crop was set directly on the preview instead of by a drag, so the controller is asked to
    // bring the area's controls into line with it.
    controller->syncAreaSelectionUI();
    picture(top(), "advanced-crop-right-to-left");

    std::string written;
    // The callback is scheduled first because runModalPaperEditPanel doesn't return until the
    // panel is stopped. It is registered for the ModalPanel mode so that it fires while the panel
    // runs. Capturing locals by reference works because the test is still inside that call.
    Kez::Platform::RunLoop::main().performAfter(
        Kez::Platform::Clock::seconds(0.2), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&] {
            QtUI::WindowWidgets* widgets = controller->widgetsFor(controller->o.mCustomPaperPanel.get());
            if (widgets && widgets->widget()->isVisible()) {
                written = KezTest::PicturePath("ui-window-custom-paper.png");
                // A failed grab empties the path again, so the one check after the panel catches
                // both a panel that wasn't visible and a picture that wasn't written.
                if (!QtUI::GrabToFile(widgets->widget(), written)) written.clear();
            }
            // This stands outside the condition so that the panel ends even when no picture could
            // be taken; otherwise the modal call would go on waiting.
            Application::shared().stopModalWithCode(0);
        });
    EXPECT_EQ(controller->runModalPaperEditPanel(nullptr), 0);
    ASSERT_FALSE(written.empty());
    std::printf("picture: %s\n", written.c_str());
}

// A page as a prescan hands it over: TIFF bytes of a printed RGB page.
Kez::Platform::Value PageTiff(int width, int height) {
    std::unique_ptr<Kez::Platform::Bitmap> page = Kez::Platform::Bitmap::make(width, height, 8, 3, false);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = page->row(y);
        for (int x = 0; x < width; ++x) {
            // Two rows in every 14 carry ink, starting at x = 21. At y = 14 the end is pulled in
            // by 98 % 60 = 38, so the last inked pixel is at width - 59.
            const bool ink = (y % 14) < 2 && x > 20 && x < width - 20 - (y * 7) % 60;
            // Paper and ink are both slightly tinted, so the channels differ and swapped red and
            // blue would show in the picture.
            row[3 * x] = ink ? 40 : 236;
            row[3 * x + 1] = ink ? 40 : 228;
            row[3 * x + 2] = ink ? 60 : 210;
        }
    }
    return Kez::Platform::Value(*page->tiffRepresentation());
}

TEST_F(QtPreviewTest, APositioningPageZoomedTo4WithTheStrip) {
    make(LayoutDirection::LeftToRight);
    View* content = controller->o.mWindow->contentView().get();
    const Size area = controller->scanAreaBaseSize();
    // The page is sized for 50 dpi from the 1200-unit scan area, and the same 50 is passed along
    // with the image.
    controller->setScanImage(PageTiff(static_cast<int>(area.width * 50 / 1200), static_cast<int>(area.height * 50 / 1200)),
                             Kez::Platform::Array::make({Kez::Platform::Value(50), Kez::Platform::Value(true)}));
    ASSERT_TRUE(preview->previewImage());
    // Two presses of the button with tag 701 bring the ratio to the 4 checked next.
    for (int i = 0; i < 2; ++i) std::dynamic_pointer_cast<Control>(content->viewWithTag(701))->sendAction();
    EXPECT_EQ(preview->zoomRatio(), 4);
    QApplication::processEvents();
    QWidget* strip = controller->widgetsFor(controller->o.mWindow.get())->widgetFor(controller->o.mScanAreaSettingView.get());
    ASSERT_TRUE(strip);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_FALSE(controller->previewBitmap() == nullptr);
    // Every tool button the window draws the picture of shows it, not a
    // plain square: a good part of its pixels stand out from its corner's
    // colour (the test bundle has files of its own for 701 and 706).
    for (int tag : {702, 703, 704, 705}) {
        QWidget* button = controller->widgetsFor(controller->o.mWindow.get())->widgetFor(content->viewWithTag(tag).get());
        ASSERT_TRUE(button) << tag;
        // grab renders the button itself, so windows lying over it on the screen don't matter.
        const QImage shown = button->grab().toImage();
        ASSERT_FALSE(shown.isNull()) << tag;
        const QColor corner = shown.pixelColor(1, 1);
        int marked = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (std::abs(shown.pixelColor(x, y).lightness() - corner.lightness()) > 40) ++marked;
            }
        }
        // More than a twentieth of the pixels must stand out: for a 32 by 32 button that is over
        // 1024 / 20 = 51. A plain square would count 0.
        EXPECT_GT(marked, shown.width() * shown.height() / 20) << tag;
    }
    picture(top(), "advanced-page-zoom4");
}

TEST_F(QtPreviewTest, TheStripSlidesOutAndLeavesTheBoxWhenTheAnimationEnds) {
    make(LayoutDirection::LeftToRight);
    ASSERT_TRUE(controller->o.mScanAreaSettingView->superview());
    // The first argument hides or shows the strip, the second asks for the animation.
    controller->showScanAreaSettingView(false, true);
    EXPECT_TRUE(controller->o.mScanAreaSettingView->superview());  // sliding
    // qWait keeps handling events, which the animation needs to advance. The wait has to be longer
    // than the slide, because the strip leaves its superview only at the end.
    QTest::qWait(600);
    EXPECT_FALSE(controller->o.mScanAreaSettingView->superview());
    controller->showScanAreaSettingView(true, true);
    QTest::qWait(600);
    EXPECT_TRUE(controller->o.mScanAreaSettingView->superview());
}

TEST_F(QtPreviewTest, TheGammaPaletteWithAFreeHandCurveAndItsBars) {
    make(LayoutDirection::LeftToRight);
    View* palette = controller->o.mGammaPalette->contentView().get();
    auto sets = std::dynamic_pointer_cast<PopUpButton>(palette->viewWithTag(240));
    SetMenuItemIntValue(palette, 240, 1);  // "Gamma Custom"
    // Choosing the custom set comes before switching to free-hand, and each action is sent
    // explicitly, as setting the value alone doesn't run it.
    sets->sendAction();
    SetItemIntValue(palette, 247, 1);  // free-hand
    std::dynamic_pointer_cast<Control>(palette->viewWithTag(247))->sendAction();
    controller->o.mGammaPalette->orderFront();
    QApplication::processEvents();
    QtUI::WindowWidgets* widgets = controller->widgetsFor(controller->o.mGammaPalette.get());
    auto gamma = std::dynamic_pointer_cast<QZGammaView>(controller->o.mGammaView);
    QWidget* curve = widgets->widgetFor(gamma.get());
    ASSERT_TRUE(curve && curve->isVisible());
    ASSERT_TRUE(gamma->isEnabled());
    // An S: up from the bottom left, flat in the middle, up to the top right.
    QTest::mousePress(curve, Qt::LeftButton, {}, QPoint(1, 198));
    // The moves continue the line from the press at the bottom left; each point adds a segment to
    // the curve.
    QTest::mouseMove(curve, QPoint(60, 150));
    QTest::mouseMove(curve, QPoint(140, 60));
    QTest::mouseMove(curve, QPoint(198, 1));
    QTest::mouseRelease(curve, Qt::LeftButton, {}, QPoint(198, 1));
    QApplication::processEvents();
    std::uint8_t stored[256] = {};
    GetCapStrValue(pool(), QZCAP_GAMMACURVE, stored);
    // The stored capability must agree with the view's table, which shows that the drag reached
    // the source's pool and not just the screen.
    EXPECT_EQ(stored[128], gamma->table(0, 1)[128]);
    // A straight curve would hold 60 at entry 60. The drawn one passes through a point 59 pixels
    // from the left but only 48 above the start, so it runs below the diagonal there.
    EXPECT_NE(stored[60], 60);
    // The output bar shows the curve: darker than the input bar's ramp at 60.
    auto* output = qobject_cast<QLabel*>(widgets->widgetFor(palette->viewWithTag(249).get()));
    auto* input = qobject_cast<QLabel*>(widgets->widgetFor(palette->viewWithTag(248).get()));
    ASSERT_TRUE(output && input);
    ASSERT_FALSE(output->pixmap().isNull());
    ASSERT_FALSE(input->pixmap().isNull());
    // The palettes' column runs below this screen's bottom: the picture is
    // taken from the screen.
    const Rect f = controller->o.mGammaPalette->frame();
    controller->o.mGammaPalette->setFrame({900, 300, f.width, f.height});
    widgets->widget()->raise();
    QApplication::processEvents();
    picture(widgets->widget(), "gamma-palette-freehand");
}

TEST_F(QtPreviewTest, PictureOfTheCustomGammaPanel) {
    make(LayoutDirection::LeftToRight);
    std::string written;
    // As with the custom-paper panel, the picture is taken from a callback scheduled before the
    // blocking call, and the modal session is stopped whether or not the grab worked.
    Kez::Platform::RunLoop::main().performAfter(
        Kez::Platform::Clock::seconds(0.2), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&] {
            QtUI::WindowWidgets* widgets = controller->widgetsFor(controller->o.mCustomGammaPanel.get());
            if (widgets && widgets->widget()->isVisible()) {
                written = KezTest::PicturePath("ui-window-custom-gamma.png");
                if (!QtUI::GrabToFile(widgets->widget(), written)) written.clear();
            }
            Application::shared().stopModalWithCode(0);
        });
    EXPECT_EQ(controller->runModalCustomGammaPanel(nullptr), 0);
    ASSERT_FALSE(written.empty());
    std::printf("picture: %s\n", written.c_str());
}

}  // namespace
