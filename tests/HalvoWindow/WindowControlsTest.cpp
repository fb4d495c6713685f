// The settings window's controls as its user meets them: the simple view's
// basic settings and what a scan from it delivers, the tone arrows, the
// keyboard in the scrollable settings, the captions.
#include "WindowScanFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QWidget>

using namespace HalvoWindowTest;

namespace {

// Whether the widget lies inside the view of that outlet.
bool ControlsInside(const QWidget* widget, const char* outlet) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->objectName() == outlet) return true;
    }
    return false;
}

// The control of that name inside the view of that outlet, or null.
QWidget* ControlsIn(QWidget* window, const char* outlet, const char* name) {
    for (QWidget* control : window->findChildren<QWidget*>(name)) {
        if (ControlsInside(control, outlet)) return control;
    }
    return nullptr;
}

QStringList ControlsTitles(QWidget* control) {
    QStringList titles;
    if (auto* popup = qobject_cast<QComboBox*>(control)) {
        for (int i = 0; i < popup->count(); ++i) titles << popup->itemText(i);
    }
    return titles;
}

}  // namespace

// The simple view carries the basic settings of either view, with the
// simple mode's own items, enabled as the settings allow; the moire and
// scan option popups are the advanced view's. A scan from the simple view
// uses what its controls show.
TEST_F(WindowScan, SimpleViewBasicControlsAndTheirScan) {
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120", "tag-124"}) {
        QWidget* control = ControlsIn(window, "mSimpleModeView", name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
    }
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120"}) {
        EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", name)->isEnabled()) << name;
    }
    EXPECT_FALSE(ControlsIn(window, "mSimpleModeView", "tag-124")->isEnabled()) << "the skew method waits for deskew";
    EXPECT_EQ(ControlsIn(window, "mSimpleModeView", "tag-121"), nullptr);
    EXPECT_EQ(ControlsIn(window, "mSimpleModeView", "tag-122"), nullptr);
    const QStringList colours = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-100"));
    EXPECT_TRUE(colours.contains("Detect Automatically")) << colours.join(", ").toStdString();
    const QStringList sides = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-110"));
    EXPECT_TRUE(sides.contains("Both Sides, Skip Blank Pages")) << sides.join(", ").toStdString();
    Picture(window, "window-simple.png");

    // Deskew ticked: the skew method opens.
    Click(window, "tag-120");
    EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", "tag-124")->isEnabled());

    Choose(window, "tag-100", "Colour");
    Choose(window, "tag-103", "150 dpi");
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_FALSE(images.empty());
    for (const ScannedImage& image : images) {
        EXPECT_EQ(image.info.PixelType, 2) << "colour";
        EXPECT_EQ(image.info.XResolution.Whole, 150);
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}
