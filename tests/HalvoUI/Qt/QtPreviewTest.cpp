// The preview frame and the scan area shown with Qt on the test's X server:
// a page from a file as the preview, the bottom-right handle dragged with
// QTest's mouse, the cursors over the handles, and pictures of the advanced
// window with its crop (both directions) and of the custom-paper panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "../Controller/ControllerFixtures.h"
#include "Halvo/Core/QZCapIds.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtController.h"

using namespace HalvoUI;
using HalvoUI::QtUI::QtQZUIController;

namespace {

class QtPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Environment::shared().reset();
        Application::shared().reset();
        ASSERT_TRUE(QtUI::EnsureQt());
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
    }
    void TearDown() override {
        controller.reset();
        Application::shared().reset();
        QApplication::processEvents();
        Environment::shared().reset();
        std::error_code ignored;
        std::filesystem::remove(pagePath, ignored);
    }
    CCapPool* pool() { return ds.mCapPool.get(); }
    // The advanced window on the source's pool with a user area on.
    void make(LayoutDirection direction) {
        Environment::shared().setLayoutDirection(direction);
        controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
        ASSERT_TRUE(controller->nibLoaded());
        auto params = Kez::Platform::Dictionary::make();
        ds.SetupUserInterfaceParameters(params);
        controller->setupMainUIWithParam(params, true);
        Application::shared().queueModalAnswer(1);  // the reset question
        controller->o.mSettingModeTab->selectIndex(1);
        View* view = controller->currentView().get();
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
        const int width = static_cast<int>(base.width * 50 / 1200), height = static_cast<int>(base.height * 50 / 1200);
        QImage page(width, height, QImage::Format_RGB888);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.setPen(QPen(Qt::darkGray, 2));
        for (int y = 40; y < height - 30; y += 14) painter.drawLine(30, y, width - 30 - (y * 7) % 60, y);
        painter.end();
        pagePath = std::filesystem::absolute("ui-preview-page.png").string();
        ASSERT_TRUE(page.save(QString::fromStdString(pagePath)));
        preview->setPreviewResolution(50);
        preview->setPreviewImage(std::make_shared<PreviewImage>(PreviewImage{pagePath, width, height}));
    }
    QWidget* top() { return controller->widgetsFor(controller->o.mWindow.get())->widget(); }
    QWidget* previewWidget() {
        return controller->widgetsFor(controller->o.mWindow.get())->widgetFor(preview.get());
    }
    void picture(QWidget* w, const std::string& name) {
        const std::string path = std::filesystem::absolute("ui-window-" + name + ".png").string();
        ASSERT_TRUE(QtUI::GrabToFile(w, path)) << path;
        std::printf("picture: %s\n", path.c_str());
    }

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
    const Rect before = preview->cropRect();
    const QPoint corner(static_cast<int>(bounds.maxX()), static_cast<int>(bounds.maxY()));

    // Over the handle, after an idle tick, the cursor is the diagonal one.
    Environment::shared().setKeyWindow(controller->o.mWindow);
    QTest::mouseMove(frame, corner);
    preview->mouseIdle();
    EXPECT_EQ(preview->mouseRegion(), 2);
    EXPECT_EQ(preview->documentCursor(), 2);
    EXPECT_EQ(frame->cursor().hotSpot(), QPoint(9, 9));
    EXPECT_FALSE(frame->cursor().pixmap().isNull());

    const QPoint to = corner - QPoint(50, 80);
    QTest::mousePress(frame, Qt::LeftButton, {}, corner);
    QTest::mouseMove(frame, corner - QPoint(20, 30));
    QTest::mouseMove(frame, to);
    QTest::mouseRelease(frame, Qt::LeftButton, {}, to);
    EXPECT_FALSE(preview->isTracking());
    const Rect after = preview->cropRect();
    const Rect image = preview->imageFrame();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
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
    const QZGammaView::Table before = gamma->table(0, 1);
    // r = (1, 1, 198, 198): from column 24 at the top edge down to column 153.
    QTest::mousePress(curve, Qt::LeftButton, {}, QPoint(20, 0));
    QTest::mouseMove(curve, QPoint(120, 180));
    QTest::mouseRelease(curve, Qt::LeftButton, {}, QPoint(120, 180));
    EXPECT_FALSE(gamma->isTracking());
    const QZGammaView::Table& after = gamma->table(0, 1);
    EXPECT_NE(after, before);
    EXPECT_EQ(after[23], before[23]);
    EXPECT_EQ(after[24], 255);  // the top edge
    EXPECT_LT(after[150], 40);
    EXPECT_EQ(after[153], before[153]);  // left for the next segment
    picture(palette->widget(), "gamma-palette");
}

TEST_F(QtPreviewTest, PicturesOfTheCropRightToLeftAndOfTheCustomPaperPanel) {
    make(LayoutDirection::RightToLeft);
    preview->setCropRect({1200, 1200, 4800, 7200});
    controller->syncAreaSelectionUI();
    picture(top(), "advanced-crop-right-to-left");

    std::string written;
    Kez::Platform::RunLoop::main().performAfter(
        Kez::Platform::Clock::seconds(0.2), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&] {
            QtUI::WindowWidgets* widgets = controller->widgetsFor(controller->o.mCustomPaperPanel.get());
            if (widgets && widgets->widget()->isVisible()) {
                written = std::filesystem::absolute("ui-window-custom-paper.png").string();
                if (!QtUI::GrabToFile(widgets->widget(), written)) written.clear();
            }
            Application::shared().stopModalWithCode(0);
        });
    EXPECT_EQ(controller->runModalPaperEditPanel(nullptr), 0);
    ASSERT_FALSE(written.empty());
    std::printf("picture: %s\n", written.c_str());
}

}  // namespace
