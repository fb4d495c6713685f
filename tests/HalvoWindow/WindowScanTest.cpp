// The settings window on the real TWAIN road: the staged Halvo.ds loaded
// through the test host over the simulated Halvo scanner, its window shown
// by ENABLEDS with ShowUI or ENABLEDSUIONLY, and its widgets clicked by
// name as a user clicks them; the host waits for the source's callbacks
// turning the process's GLib main context. Pictures of the window go into
// the build tree, their paths printed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "Platform/Preferences.h"
#include "TwainHost/Host.h"

#include "WindowScanFixture.h"

using namespace HalvoWindowTest;

// Simple mode: ENABLEDS with ShowUI shows the window; Scan (610) brings
// MSG_XFERREADY; two duplex sheets come over as four images; the end of the
// batch hides the window and asks to be closed; DISABLEDS, CLOSEDS.
TEST_F(WindowScan, SimpleModeScanThroughTheWindow) {
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    const auto enabled = std::chrono::steady_clock::now();
    ASSERT_EQ(UserInterface(MSG_ENABLEDS), TWRC_SUCCESS) << host.Status();
    double shownAfter = 0;
    QWidget* window = WaitForWindow(enabled, &shownAfter);
    ASSERT_NE(window, nullptr) << "ENABLEDS with ShowUI shows the settings window";
    std::printf("ENABLEDS to the window on screen: %.0f ms\n", shownAfter);
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "nothing is asked of the host before the user scans";
    Picture(window, "window-simple.png");
    // The big Scan buttons carry their pictures above their titles.
    for (const char* name : {"tag-610", "tag-611"}) {
        const QImage button = Shown(window, name)->grab().toImage();
        int inked = 0;
        for (int y = 0; y < button.height() / 2 - 10; ++y) {
            for (int x = 0; x < button.width(); ++x) inked += qGray(button.pixel(x, y)) < 200;
        }
        EXPECT_GT(inked, 50) << name << " has a picture above its title";
    }

    const auto clicked = std::chrono::steady_clock::now();
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::printf("Scan click to MSG_XFERREADY: %.0f ms\n", MillisecondsSince(clicked));

    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_EQ(images.size(), 4u) << "two duplex sheets";
    for (const ScannedImage& image : images) {
        EXPECT_EQ(image.info.ImageWidth, images[0].info.ImageWidth);
        EXPECT_EQ(image.info.ImageLength, images[0].info.ImageLength);
        ASSERT_GT(image.bytesPerRow, 0u);
        EXPECT_EQ(image.rows.size(), static_cast<std::size_t>(image.info.ImageLength) * image.bytesPerRow);
    }
    // The end of the batch: the window goes and the source asks to be closed.
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(ShownWindow(), nullptr);
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
}

// The setup sequence: ENABLEDSUIONLY shows the window with button 2 titled
// "Cancel"; Cancel asks the host to close the source, and nothing is scanned.
TEST_F(WindowScan, SetupSequenceCancelAsksToClose) {
    QWidget* window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);
    auto* cancel = window->findChild<QWidget*>("tag-2");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->property("text").toString(), "Cancel");
    Picture(window, "window-setup-sequence.png");
    Click(window, "tag-2");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "one close request, no images";
    EXPECT_EQ(ShownWindow(), nullptr);
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// The host's whole road with the window: Scan with Window::Show serves the
// callbacks until the source asks to be closed, the user's scan in between.
TEST_F(WindowScan, TheHostsScanServesTheWindowUntilTheCloseRequest) {
    ScanSettings settings;
    settings.window = ScanSettings::Window::Show;
    settings.negotiate = false;
    // The user: Scan as soon as the window is up.
    QTimer::singleShot(0, [] {
        for (int i = 0; i < 200 && !ShownWindow(); ++i) QTest::qWait(10);
        if (QWidget* window = ShownWindow()) {
            if (QWidget* scan = window->findChild<QWidget*>("tag-610")) QTest::mouseClick(scan, Qt::LeftButton);
        }
    });
    int images = 0;
    std::string error;
    ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage&) { return ++images, true; }, &error, 20s)) << error;
    EXPECT_EQ(images, 2) << "two sheets, the front of each";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The source loaded again in the same process after it showed its window
// (and made a QApplication, ended at CLOSEDS): the window comes back, on a
// new QApplication, and scans.
TEST_F(WindowScan, LoadedAgainAfterShowingTheWindow) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            std::string error;
            ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
        }
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        const auto enabled = std::chrono::steady_clock::now();
        ASSERT_EQ(UserInterface(MSG_ENABLEDS), TWRC_SUCCESS) << host.Status();
        double shownAfter = 0;
        QWidget* window = WaitForWindow(enabled, &shownAfter);
        ASSERT_NE(window, nullptr);
        std::printf("ENABLEDS to the window on screen, a window shown before in the process: %.0f ms\n", shownAfter);
        Click(window, "tag-610");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        int images = 0;
        std::string error;
        ASSERT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error))
            << error;
        EXPECT_EQ(images, 2);
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
        EXPECT_FALSE(host.IsLoaded());
    }
}

// The host's application quitting while the window is up: the source hears
// it through the QApplication's aboutToQuit, hides its window and closes,
// letting the scanner go at once.
TEST_F(WindowScan, TheHostQuittingClosesTheSource) {
    ASSERT_NE(EnableWindow(), nullptr);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_EQ(ShownWindow(), nullptr);
    // Closed: nothing to disable, and another open takes the scanner at once.
    EXPECT_NE(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    host.Unload();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
    EXPECT_LT(MillisecondsSince(start), 1000.0) << "the lock was let go";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// CLOSEDS from the host while a panel of the window runs modally (the
// scanner information panel over the setup sequence's window, its run
// turning the loop): the modal run ends, the window and its controller go,
// and nothing of theirs fires afterwards.
TEST_F(WindowScan, ClosedWhileAPanelRunsModally) {
    QWidget* window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);
    std::optional<TW_UINT16> closed;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closed) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "mInfoPanel" && top->isVisible()) {
                TW_IDENTITY source = host.Source();
                closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
                return;  // the window's widgets are gone now
            }
        }
    });
    watch.start(100);
    Click(window, "tag-606");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, 5000)) << "the panel came up";
    watch.stop();
    EXPECT_EQ(closed, std::optional<TW_UINT16>(TWRC_SUCCESS));
    QTest::qWait(1500);  // any timer or delayed call of the window's would fire here
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->objectName().toStdString();
    host.Unload();
    EXPECT_TRUE(host.TakeCallbacks().empty());
}

// CLOSEDS from the host while the favourites panel's modal run turns the
// loop inside the window's action (the run on the stack, the controller's
// code to go on after it): the run ends as cancelled, the controller goes
// once it is back, and nothing of the window's fires afterwards.
TEST_F(WindowScan, ClosedWhileAModalRunIsOnTheStack) {
    QWidget* window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);
    auto* favourites = qobject_cast<QComboBox*>(window->findChild<QWidget*>("tag-50"));
    ASSERT_NE(favourites, nullptr);
    int addRemove = -1;
    for (int i = 0; i < favourites->count(); ++i) {
        if (favourites->itemText(i).startsWith("Add")) addRemove = i;
    }
    ASSERT_GE(addRemove, 0);
    std::optional<TW_UINT16> closed;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closed) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "mFavoritePanel" && top->isVisible()) {
                TW_IDENTITY source = host.Source();
                closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
                return;  // the window's widgets may be gone now
            }
        }
    });
    watch.start(100);
    favourites->setCurrentIndex(addRemove);
    emit favourites->activated(addRemove);  // the user's choice: the panel runs until it ends
    watch.stop();
    ASSERT_TRUE(closed.has_value()) << "the panel ran modally";
    EXPECT_EQ(*closed, TWRC_SUCCESS);
    QTest::qWait(1500);  // any timer or delayed call of the window's would fire here
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->objectName().toStdString();
    host.Unload();
    EXPECT_TRUE(host.TakeCallbacks().empty());
}

// The advanced mode with a user area on a page size (no automatic size):
// Preview scans a positioning page into the preview; a drag of the crop's
// corner narrows the area; Scan brings pages of the crop's size.
TEST_F(WindowScan, AdvancedPreviewCropAndScan) {
    Reopen("page feeder\nsheets 3\nprinted 1\n");
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    Choose(window, "tag-102", "A4");
    Click(window, "tag-182");
    QWidget* preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->isVisible()) << "the user area shows the preview column";
    const double width = Text(window, "tag-185").toDouble(), height = Text(window, "tag-186").toDouble();
    EXPECT_NEAR(width, 210, 0.5);
    EXPECT_NEAR(height, 297, 0.5);
    const QImage empty = preview->grab().toImage();

    Click(window, "tag-601");
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->grab().toImage() != empty; }, 5000)) << "the page is shown";
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "a preview asks nothing of the host";
    EXPECT_TRUE(Shown(window, "tag-182")->isEnabled()) << "a positioning page leaves the settings open";
    EXPECT_TRUE(Shown(window, "tag-100")->isEnabled());
    Picture(window, "window-advanced-preview.png");

    // The page is fitted into the preview, 20 points in; the crop's
    // bottom-right handle sits on its corner.
    const double inner = preview->width() - 40.0, innerHeight = preview->height() - 40.0;
    const double aspect = height / width;
    const double shownWidth = innerHeight < inner * aspect ? innerHeight / aspect : inner;
    const double shownHeight = shownWidth * aspect;
    const QPoint corner(static_cast<int>(20 + (inner + shownWidth) / 2), static_cast<int>(20 + (innerHeight + shownHeight) / 2));
    const QPoint to = corner - QPoint(static_cast<int>(shownWidth / 2), static_cast<int>(shownHeight / 4));
    QTest::mouseMove(preview, corner);
    QTest::qWait(300);  // the tracking timer finds the handle under the pointer
    QTest::mousePress(preview, Qt::LeftButton, {}, corner);
    QTest::mouseMove(preview, corner - QPoint(10, 10));
    QTest::mouseMove(preview, to);
    QTest::mouseRelease(preview, Qt::LeftButton, {}, to);
    const double cropWidth = Text(window, "tag-185").toDouble(), cropHeight = Text(window, "tag-186").toDouble();
    EXPECT_NEAR(cropWidth, width / 2, width * 0.02);
    EXPECT_NEAR(cropHeight, height * 3 / 4, height * 0.02);

    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error << " after " << images.size();
    ASSERT_EQ(images.size(), 2u) << "the two sheets left after the preview";
    for (const ScannedImage& image : images) {
        const double dpi = image.info.XResolution.Whole;
        EXPECT_NEAR(image.info.ImageWidth, cropWidth / 25.4 * dpi, 8);
        EXPECT_NEAR(image.info.ImageLength, cropHeight / 25.4 * dpi, 8);
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// Preview with Prescan unticked and no area of the user's, where the
// preview column is closed: the positioning page it scans is shown.
TEST_F(WindowScan, PreviewWithoutPrescanShowsItsPage) {
    Reopen("page feeder\nsheets 2\nprinted 1\n");
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    ASSERT_EQ(Shown(window, "tag-430")->property("checked").toBool(), false);
    Click(window, "tag-601");
    QWidget* preview = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
        if (!preview || !preview->isVisible() || preview->width() < 100) return false;
        // The page, drawn in the preview: print on paper.
        const QImage shown = preview->grab().toImage();
        int dark = 0;
        for (int y = 0; y < shown.height(); y += 2) {
            for (int x = 0; x < shown.width(); x += 2) dark += qGray(shown.pixel(x, y)) < 100;
        }
        return dark > 50;
    }, 8000);
    Picture(window, "window-preview-without-prescan.png");
    ASSERT_TRUE(shown) << "the positioning page is shown";
    EXPECT_TRUE(window->rect().contains(QRect(preview->mapTo(window, QPoint(0, 0)), preview->size())));
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "a preview asks nothing of the host";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The advanced mode with Prescan ticked: Scan scans the first sheet into
// the preview and locks the settings; the button turns to Continue, which
// hands that page and the rest of the feeder over.
TEST_F(WindowScan, AdvancedPrescanThenContinue) {
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    QStringList alerts;
    const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &alerts);
    Click(window, "tag-430");
    const QString scanTitle = Text(window, "tag-600");
    QWidget* preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->isVisible()) << "Prescan shows the preview column";

    Click(window, "tag-600");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10000)) << "the page came";
    for (TW_UINT16 message : host.TakeCallbacks()) {
        EXPECT_EQ(message, MSG_DEVICEEVENT) << "the prescanned page stays in the window";
    }
    for (const char* locked : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-430"}) {
        EXPECT_FALSE(Shown(window, locked)->isEnabled()) << locked << " is locked while the page is shown";
    }
    EXPECT_EQ(Text(window, "tag-600"), "Continue Scan");
    // The title fits beside the picture, a square of the button's height.
    QWidget* scan = Shown(window, "tag-600");
    EXPECT_LE(QFontMetrics(scan->font()).horizontalAdvance("Continue Scan") + 8, scan->width() - scan->height());
    EXPECT_TRUE(alerts.empty()) << "the page is filtered for the preview: " << alerts.join(" ").toStdString();

    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    ASSERT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error))
        << error;
    EXPECT_EQ(images, 2) << "the prescanned sheet and the one after it";
    EXPECT_TRUE(alerts.empty()) << alerts.join(" ").toStdString();
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// ----------------------------------------------------------------- tone changes on a prescanned page

namespace {

// The mean gray level of what a widget shows, each pixel's gray by one
// fixed formula (qGray): Qt's conversion to a gray format changed between
// its releases, and with it the means these tests compare.
double MeanShown(QWidget* widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) sum += qGray(row[x]);
    }
    return sum / (static_cast<double>(image.width()) * image.height());
}

double MeanSample(const ScannedImage& image) {
    double sum = 0;
    for (std::uint8_t byte : image.rows) sum += byte;
    return image.rows.empty() ? -1 : sum / static_cast<double>(image.rows.size());
}

// The visible slider of that name: the advanced view's (the simple view
// has its own, hidden) or the gamma palette's.
QSlider* VisibleSlider(QWidget* parent, const char* name) {
    for (QSlider* slider : parent->findChildren<QSlider*>(name)) {
        if (slider->isVisible()) return slider;
    }
    return nullptr;
}

// Moves a slider with the keys, as a user may: to its start, then step by
// step (a slider the keys do not move stays where it stopped).
void KeySliderTo(QSlider* slider, int position) {
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    for (int key = 0; key <= slider->maximum() - slider->minimum() && slider->value() < position; ++key) {
        QTest::keyClick(slider, Qt::Key_Right);
    }
}

}  // namespace

// A prescanned gray or colour page in the advanced mode: each tone
// change re-filters the kept page for the preview, with no new scan: the
// brightness slider darkens it, the gamma palette's custom curve changes
// it and a higher gamma lightens it, and "Standard" brings the
// brightness's picture back. Continue then hands over the prescanned page
// filtered with that brightness, and the sheet after it. (The levels alone
// once gave the preview and the prescanned page no tone at all.)
TEST_F(WindowScan, ToneChangesRefilterThePrescannedPreview) {
    const auto prescanAndChangeTones = [&](const QString& colourMode) {
        QWidget* window = EnableWindow();
        ASSERT_NE(window, nullptr);
        SwitchToAdvanced(window);
        Choose(window, "tag-100", colourMode);
        Choose(window, "tag-103", "100 dpi");
        QStringList alerts;
        const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &alerts);
        Click(window, "tag-430");
        const QString scanTitle = Text(window, "tag-600");
        QWidget* preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
        ASSERT_NE(preview, nullptr);
        Click(window, "tag-600");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10000)) << "the page came";
        const double plain = MeanShown(preview);

        // Brightness down: the preview darkens once the re-filter has run.
        QSlider* brightness = VisibleSlider(window, "tag-202");
        ASSERT_NE(brightness, nullptr);
        KeySliderTo(brightness, 60);
        ASSERT_EQ(brightness->value(), 60);
        double darker = plain;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (darker = MeanShown(preview)) < plain - 5; }, 10000))
            << "the preview stays at " << darker << " (was " << plain << ")";

        // "Custom": the curve view's curve (gamma 1.0) in place of the levels;
        // then its gamma to 5.0 on the palette's slider: lighter.
        QAbstractButton* gamma = nullptr;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->text() == "Gamma..." && button->isVisible()) gamma = button;
        }
        ASSERT_NE(gamma, nullptr);
        gamma->click();
        QWidget* palette = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (palette = ShownTop("mGammaPalette")) != nullptr; }, 5000));
        auto* method = palette->findChild<QComboBox*>("tag-240");
        ASSERT_NE(method, nullptr);
        ASSERT_EQ(method->itemText(0), "Standard");
        ASSERT_EQ(method->itemText(1), "Custom");
        method->setCurrentIndex(1);
        emit method->activated(1);
        double custom = darker;
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs((custom = MeanShown(preview)) - darker) > 1; }, 10000))
            << "the preview stays at " << custom;
        QSlider* gammaSlider = VisibleSlider(palette, "tag-244");
        ASSERT_NE(gammaSlider, nullptr);
        ASSERT_TRUE(gammaSlider->isEnabled());
        KeySliderTo(gammaSlider, gammaSlider->maximum());
        ASSERT_EQ(gammaSlider->value(), gammaSlider->maximum());
        double lighter = custom;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (lighter = MeanShown(preview)) > custom + 5; }, 10000))
            << "the preview stays at " << lighter << " (was " << custom << ")";

        // Back to "Standard": the brightness's picture again.
        method->setCurrentIndex(0);
        emit method->activated(0);
        double again = lighter;
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs((again = MeanShown(preview)) - darker) < 0.5; }, 10000))
            << again << " against " << darker;
        Picture(window, "window-prescan-tone.png");
        for (TW_UINT16 message : host.TakeCallbacks()) {
            EXPECT_EQ(message, MSG_DEVICEEVENT) << "a tone change asks nothing of the host";
        }
        EXPECT_EQ(Text(window, "tag-600"), "Continue Scan");
        std::printf("%s preview mean: %.1f as scanned, %.1f at brightness 60, %.1f custom, %.1f at gamma 5.0, "
                    "%.1f back\n",
                    colourMode.toStdString().c_str(), plain, darker, custom, lighter, again);

        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        ASSERT_TRUE(TransferAll(images, error)) << error;
        ASSERT_EQ(images.size(), 2u) << "the prescanned sheet and the one after it: none was scanned for a change";
        const double prescanned = MeanSample(images[0]), next = MeanSample(images[1]);
        std::printf("%s page mean: %.1f prescanned, %.1f the next sheet\n", colourMode.toStdString().c_str(),
                    prescanned, next);
        // The scanner tones the next sheet by the window's levels as the
        // filter tones the prescanned one: one tone.
        EXPECT_NEAR(prescanned, next, 0.01 * 255) << "both at brightness 60";
        EXPECT_TRUE(alerts.empty()) << alerts.join(" ").toStdString();
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    };
    // Black and white takes the levels in its binarisation: scanned pages
    // show them (TheBrightnessSliderReachesTheScannedPages).
    for (const char* colourMode : {"Gray", "Colo"}) {
        SCOPED_TRACE(colourMode);
        // Each mode from the default settings, over a fresh feeder.
        Reopen("page feeder\nsheets 2\nprinted 1\n");
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        prescanAndChangeTones(colourMode);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

namespace {

// The backing's and the paper's levels of a gray page: the mean of its
// top-left corner (the backing around the fed sheet) and its commonest
// level (the paper).
std::pair<int, int> BackingAndPaper(const ScannedImage& image) {
    const std::size_t width = image.info.ImageWidth, stride = image.bytesPerRow;
    double corner = 0;
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4; ++x) corner += image.rows.at(y * stride + x);
    std::array<std::size_t, 256> counts{};
    for (std::size_t y = 0; y < image.rows.size() / stride; ++y)
        for (std::size_t x = 0; x < width; ++x) ++counts[image.rows[y * stride + x]];
    const auto paper = std::max_element(counts.begin(), counts.end()) - counts.begin();
    return {static_cast<int>(corner / 16 + 0.5), static_cast<int>(paper)};
}

// Every sheet's backing and paper levels within 3 of the first sheet's.
void ExpectOneTone(const std::vector<std::pair<int, int>>& levels) {
    for (std::size_t i = 1; i < levels.size(); ++i) {
        EXPECT_NEAR(levels[0].first, levels[i].first, 3) << "the backing of sheet " << i + 1;
        EXPECT_NEAR(levels[0].second, levels[i].second, 3) << "the paper of sheet " << i + 1;
    }
}

}  // namespace

// One window batch with a prescan is one tone: the prescanned sheet,
// filtered when Continue hands it over, shows the same backing and paper
// levels and the same mean level (within 0.01) as the like sheets scanned
// after it, which the scanner tones by its window's levels, at the default
// levels and at brightness and contrast far from them either way; and
// those far levels give pages far apart. (The scanner once ignored the
// window's levels: the prescanned sheet came toned, the rest as scanned.)
TEST_F(WindowScan, APrescannedBatchHasOneTone) {
    struct Case {
        const char* name;
        int brightness, contrast;
    };
    const Case cases[] = {{"default", 128, 4}, {"lighter", 220, 6}, {"darker", 40, 2}};
    std::vector<double> means;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen("page feeder\nsheets 3\nprinted 0\nreal_sheets 0\n");
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        QWidget* window = EnableWindowForEveryPage();
        ASSERT_NE(window, nullptr);
        SwitchToAdvanced(window);
        Choose(window, "tag-100", "Gray");
        Choose(window, "tag-103", "100 dpi");
        QSlider* brightness = VisibleSlider(window, "tag-202");
        QSlider* contrast = VisibleSlider(window, "tag-212");
        ASSERT_TRUE(brightness && contrast);
        if (brightness->value() != c.brightness) KeySliderTo(brightness, c.brightness);
        if (contrast->value() != c.contrast) KeySliderTo(contrast, c.contrast);
        ASSERT_EQ(brightness->value(), c.brightness);
        ASSERT_EQ(contrast->value(), c.contrast);
        QStringList alerts;
        const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &alerts);
        Click(window, "tag-430");
        const QString scanTitle = Text(window, "tag-600");
        Click(window, "tag-600");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10000)) << "the page came";
        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        ASSERT_TRUE(TransferAll(images, error)) << error;
        ASSERT_EQ(images.size(), 3u);
        std::vector<std::pair<int, int>> levels;
        for (const ScannedImage& image : images) {
            ASSERT_EQ(image.info.BitsPerPixel, 8);
            levels.push_back(BackingAndPaper(image));
        }
        const double prescanned = MeanSample(images[0]) / 255, next = MeanSample(images[1]) / 255;
        std::printf("brightness %d, contrast %d: mean level %.3f prescanned, %.3f and %.3f after it; backing %d, paper %d\n",
                    c.brightness, c.contrast, prescanned, next, MeanSample(images[2]) / 255, levels[0].first,
                    levels[0].second);
        EXPECT_NEAR(prescanned, next, 0.01);
        ExpectOneTone(levels);
        means.push_back(next);
        EXPECT_TRUE(alerts.empty()) << alerts.join(" ").toStdString();
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    ASSERT_EQ(means.size(), 3u);
    EXPECT_GT(means[1], means[0] + 0.02) << "brightness 220 and contrast 6 lighten the page";
    EXPECT_LT(means[2], means[0] - 0.1) << "brightness 40 and contrast 2 darken it";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The simple view's prescan goes on through its second scan button: Scan
// (610) prescans the first of four sheets, then the continue button (611)
// hands over that sheet and the three after it, in one tone. (611 once ran
// the plain scan action, which does nothing while a page is shown.)
TEST_F(WindowScan, SimpleViewPrescanThenContinueGivesTheWholeBatch) {
    Reopen("page feeder\nsheets 4\nprinted 0\nreal_sheets 0\n");
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    Choose(window, "tag-100", "Gray");
    Choose(window, "tag-103", "100 dpi");
    QStringList alerts;
    const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &alerts);
    QWidget* prescan = Shown(window, "tag-430");
    QTest::mouseClick(prescan, Qt::LeftButton, {}, QPoint(8, prescan->height() / 2));  // on its box
    ASSERT_EQ(Text(window, "tag-610"), "Prescan First Sheet");
    ASSERT_FALSE(Shown(window, "tag-611")->isEnabled()) << "nothing to continue before the prescan";
    Click(window, "tag-610");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(window, "tag-611")->isEnabled(); }, 10000)) << "the page came";
    Picture(window, "window-simple-prescanned.png");
    for (TW_UINT16 message : host.TakeCallbacks()) {
        EXPECT_EQ(message, MSG_DEVICEEVENT) << "the prescanned page stays in the window";
    }
    Click(window, "tag-611");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_EQ(images.size(), 4u) << "the prescanned sheet and the three after it";
    std::vector<std::pair<int, int>> levels;
    for (const ScannedImage& image : images) {
        ASSERT_EQ(image.info.BitsPerPixel, 8);
        levels.push_back(BackingAndPaper(image));
    }
    ExpectOneTone(levels);
    EXPECT_TRUE(alerts.empty()) << alerts.join(" ").toStdString();
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Scan with the feeder empty: the host's transfer meets the no-page
// alert, shown through the Qt presenter; its Cancel ends the batch with
// nothing handed over. Black and white, whose page is first read by the
// image transfer (an automatic colour reads it for the image's details).
TEST_F(WindowScan, AnEmptyFeederShowsTheNoPageAlert) {
    Reopen("page feeder\nsheets 0\n");
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    Choose(window, "tag-100", "Black and White");
    QStringList alerts;
    const std::unique_ptr<QTimer> cancel = AnswerMessages("Cancel", &alerts);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    EXPECT_FALSE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error));
    EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error << ": the user cancelled";
    EXPECT_EQ(images, 0);
    EXPECT_EQ(alerts, QStringList{"There is no page to scan."});
    // The window stays for the user to load the feeder and scan again.
    EXPECT_NE(ShownWindow(), nullptr);
    EXPECT_EQ(NextSessionCallback(500ms), std::nullopt) << "no close request";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The progress window (CAP_INDICATORS on) over a long batch, the scan
// started from the window: its Cancel ends the batch, the transfer
// answering cancelled with the feeder not emptied, and the host's
// MSG_ENDXFER after it shows no alert. The sheets take the
// time a scanner's feeding does, so the reader cannot have read the whole
// feeder before the Cancel, however fast the machine (a reader done with
// the feeder has no batch left to stop). Enabled without the window, the
// source shows its progress all the same on a desktop (the indicators are
// on), and its Cancel ends the batch the same way.
TEST_F(WindowScan, TheProgressWindowsCancelEndsTheBatch) {
    for (const bool showUI : {true, false}) {
        SCOPED_TRACE(showUI ? "with the window" : "without the window");
        Reopen("page feeder\nsheets 200\nfeed_ms 25\nprinted 1\n");
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
        TW_USERINTERFACE ui{showUI ? TW_BOOL{1} : TW_BOOL{0}, 0, nullptr};
        ASSERT_EQ(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << host.Status();
        if (showUI) {
            QWidget* window = WaitForWindow(std::chrono::steady_clock::now());
            ASSERT_NE(window, nullptr);
            Click(window, "tag-610");
        }
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));

        bool seen = false, cancelled = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* progress = ShownTop("mProgressWindow");
            if (!progress) return;
            if (!seen && showUI) Picture(progress, "progress.png");
            seen = true;
            if (!cancelled) {
                cancelled = true;
                QTest::mouseClick(progress->findChild<QWidget*>("tag-2"), Qt::LeftButton);
            }
        });
        watch.start(20);
        // The host's MSG_ENDXFER after the cancelled transfer reads nothing
        // more: no alert of an error from the finished scan.
        QStringList alerts;
        const std::unique_ptr<QTimer> answer = AnswerMessages("OK", &alerts);
        int images = 0;
        std::string error;
        const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
        watch.stop();
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join("; ").toStdString();
        EXPECT_TRUE(seen) << "the progress window came up";
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error;
        EXPECT_LT(images, 200) << "the batch ended before the feeder did";
        EXPECT_EQ(ShownTop("mProgressWindow"), nullptr);
        // With the window the user may scan again; nothing more is asked.
        EXPECT_EQ(ShownWindow() != nullptr, showUI);
        EXPECT_EQ(NextSessionCallback(500ms), std::nullopt);
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
}

// Settings made in the window are saved with the scan: after CLOSEDS, a
// new OPENDS and ENABLEDS the window comes back in the advanced mode with
// the colour mode and resolution the user chose.
TEST_F(WindowScan, SettingsComeBackAfterANewOpen) {
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    Choose(window, "tag-100", "Gray");
    Choose(window, "tag-103", "200 dpi");
    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images[0].info.PixelType, 1) << "gray";
    EXPECT_EQ(images[0].info.XResolution.Whole, 200);
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    Reopen("page feeder\nsheets 2\nprinted 1\n");
    window = EnableWindow();
    ASSERT_NE(window, nullptr);
    auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 1) << "the advanced mode again";
    auto* colour = qobject_cast<QComboBox*>(Shown(window, "tag-100"));
    auto* resolution = qobject_cast<QComboBox*>(Shown(window, "tag-103"));
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(resolution, nullptr);
    EXPECT_TRUE(colour->currentText().startsWith("Gray")) << colour->currentText().toStdString();
    EXPECT_EQ(resolution->currentText(), "200 dpi");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A window frame stored on a larger screen (off this one, or reaching past
// its corner) is not where the window comes up: it comes up whole on the
// screen.
TEST_F(WindowScan, AStaleFrameComesUpOnTheScreen) {
    ASSERT_NE(EnableWindow(), nullptr);
    ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    const std::string path = PreferencePath();
    ASSERT_TRUE(Kez::Platform::Preferences::read(path)) << path << " is written when the window goes";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Stored frames count y upwards from the screen's bottom.
    const std::string stale[] = {
        "{{5000, 3000}, {780, 580}}",
        "{{" + std::to_string(screen.width() - 200) + ", -300}, {780, 580}}",
    };
    for (const std::string& frame : stale) {
        SCOPED_TRACE(frame);
        Kez::Platform::DictionaryRef prefs = Kez::Platform::Preferences::read(path);
        ASSERT_TRUE(prefs);
        prefs->set("WindowFrame", Kez::Platform::Value(frame));
        ASSERT_TRUE(Kez::Platform::Preferences::write(path, prefs));
        QWidget* window = EnableWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(screen.contains(window->geometry()))
            << window->geometry().x() << "," << window->geometry().y() << " " << window->width() << "x"
            << window->height() << " on " << screen.width() << "x" << screen.height();
        ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The gamma palette opened from the advanced mode's Gamma... button: it
// comes up beside the window with its curve.
TEST_F(WindowScan, TheGammaPaletteOpensFromTheAdvancedMode) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    QAbstractButton* gamma = nullptr;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text() == "Gamma...") gamma = button;
    }
    ASSERT_NE(gamma, nullptr);
    gamma->click();
    QWidget* palette = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (palette = ShownTop("mGammaPalette")) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(palette, 5000));
    QWidget* curve = palette->findChild<QWidget*>("mGammaView");
    ASSERT_NE(curve, nullptr);
    EXPECT_TRUE(curve->isVisible());
    Picture(palette, "gamma-palette.png");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(ShownTop("mGammaPalette"), nullptr) << "the palette goes with the window";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}


namespace {

QWidget* VisibleTopLevel(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->isVisible()) return top;
    }
    return nullptr;
}

std::string LabelText(QWidget* panel, const char* name) {
    auto* label = panel ? panel->findChild<QLabel*>(name) : nullptr;
    return label ? label->text().toStdString() : "(no " + std::string(name) + ")";
}

// A click the user makes later, off the caller's stack: a control that
// runs a modal panel or alert keeps the loop turning inside it.
void ClickLater(QAbstractButton* button) {
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

QAbstractButton* ButtonTitled(QWidget* parent, const QString& title) {
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>()) {
        if (button->text() == title && button->isVisible()) return button;
    }
    return nullptr;
}

}  // namespace

// The scanner information and maintenance panels over the simulated
// scanner's own blocks: the counts come from its counters, a roller reset
// clears the roller's count in the scanner (the pad's and the total stay),
// and a longer longest page is written to the scanner and read back from it
// when the panel comes again.
TEST_F(WindowScan, InformationAndMaintenancePanelsReadAndWriteTheScanner) {
    host.CloseSource();
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n"
                                           "counter 0 5000\ncounter 1 4200\ncounter 2 1000\n";
    std::string error;
    ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
    QWidget* window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);

    // The user's steps, each taken when the screen shows what it needs.
    struct Seen {
        std::string name, scannerVersion, total, roller, pad;
        std::string maintenanceRoller, maintenancePad, afterResetRoller, afterResetPad;
        std::string infoRollerAfter, infoTotalAfter, infoPadAfter;
        int longestRowAgain = -1;
    } seen;
    int step = 0;
    bool alertSeen = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* info = VisibleTopLevel("mInfoPanel");
        QWidget* maintenance = VisibleTopLevel("mMaintenancePanel");
        QWidget* alert = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(alert);
        switch (step) {
        case 0:  // the information panel: its figures, then Maintenance...
            if (!info || maintenance) return;
            seen.name = LabelText(info, "tag-450");
            seen.scannerVersion = LabelText(info, "tag-452");
            seen.total = LabelText(info, "tag-453");
            seen.roller = LabelText(info, "tag-454");
            seen.pad = LabelText(info, "tag-455");
            if (QAbstractButton* more = ButtonTitled(info, "Maintenance...")) ClickLater(more);
            ++step;
            return;
        case 1:  // the maintenance panel: the counts, then the roller's Reset
            if (!maintenance) return;
            seen.maintenanceRoller = LabelText(maintenance, "tag-460");
            seen.maintenancePad = LabelText(maintenance, "tag-461");
            ClickLater(maintenance->findChild<QAbstractButton*>("tag-464"));
            ++step;
            return;
        case 2:  // the reset's question: OK
            if (!box) return;
            alertSeen = true;
            if (QAbstractButton* ok = ButtonTitled(box, "OK")) ClickLater(ok);
            ++step;
            return;
        case 3:  // back in the maintenance panel: the longest page 3000 mm, Close
            // The panel shows the reset count once the source has written
            // it to the scanner, which may be a tick after the question went.
            if (box || !maintenance || LabelText(maintenance, "tag-460") == seen.maintenanceRoller) return;
            seen.afterResetRoller = LabelText(maintenance, "tag-460");
            seen.afterResetPad = LabelText(maintenance, "tag-461");
            if (QWidget* rows = maintenance->findChild<QWidget*>("tag-466")) {
                const QList<QRadioButton*> radios = rows->findChildren<QRadioButton*>();
                if (radios.size() == 3) QTest::mouseClick(radios[2], Qt::LeftButton);
            }
            ClickLater(maintenance->findChild<QAbstractButton*>("tag-1"));
            ++step;
            return;
        case 4:  // the information panel again, its figures read afresh; Maintenance... once more
            if (!info || maintenance) return;
            seen.infoTotalAfter = LabelText(info, "tag-453");
            seen.infoRollerAfter = LabelText(info, "tag-454");
            seen.infoPadAfter = LabelText(info, "tag-455");
            if (QAbstractButton* more = ButtonTitled(info, "Maintenance...")) ClickLater(more);
            ++step;
            return;
        case 5:  // the row the scanner now answers; Close both
            if (!maintenance) return;
            if (QWidget* rows = maintenance->findChild<QWidget*>("tag-466")) {
                const QList<QRadioButton*> radios = rows->findChildren<QRadioButton*>();
                for (int i = 0; i < radios.size(); ++i) {
                    if (radios[i]->isChecked()) seen.longestRowAgain = i;
                }
            }
            ClickLater(maintenance->findChild<QAbstractButton*>("tag-1"));
            ++step;
            return;
        case 6:
            if (!info || maintenance) return;
            ClickLater(info->findChild<QAbstractButton*>("tag-1"));
            ++step;
            return;
        default:
            return;
        }
    });
    user.start(50);
    auto* open = window->findChild<QAbstractButton*>("tag-606");
    ASSERT_NE(open, nullptr);
    ClickLater(open);
    EXPECT_TRUE(QTest::qWaitFor([&] { return step == 7 && !VisibleTopLevel("mInfoPanel"); }, 20000))
        << "stopped at step " << step;
    user.stop();

    EXPECT_EQ(seen.name, "HALVO SIM 0");
    EXPECT_EQ(seen.scannerVersion, "0100");
    EXPECT_EQ(seen.total, "5000");
    EXPECT_EQ(seen.roller, "800") << "sheets since the roller's exchange";
    EXPECT_EQ(seen.pad, "4000");
    EXPECT_EQ(seen.maintenanceRoller, "800");
    EXPECT_EQ(seen.maintenancePad, "4000");
    EXPECT_TRUE(alertSeen);
    EXPECT_EQ(seen.afterResetRoller, "0") << "read back from the scanner after the reset";
    EXPECT_EQ(seen.afterResetPad, "4000");
    EXPECT_EQ(seen.infoRollerAfter, "0");
    EXPECT_EQ(seen.infoTotalAfter, "5000");
    EXPECT_EQ(seen.infoPadAfter, "4000");
    EXPECT_EQ(seen.longestRowAgain, 2) << "3000 mm, as the scanner now answers";
    Picture(window, "window-after-maintenance.png");

    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// The brightness the user sets in the window reaches the scanned pages: the
// same sheet scanned in three sessions in the advanced view, the slider at
// 60, in the middle and at 200 (moved with the keys, as a user may), comes
// over darker, as it is, and lighter.
TEST_F(WindowScan, TheBrightnessSliderReachesTheScannedPages) {
    const auto meanOfAScan = [&](int position) -> double {
        host.CloseSource();
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 1\nprinted 1\n";
        std::string error;
        EXPECT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
        EXPECT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        QWidget* window = EnableWindow();
        if (!window) return -1;
        // The advanced view, the question about resetting the settings answered OK.
        auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
        EXPECT_NE(tabs, nullptr);
        if (!tabs) return -1;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (QWidget* alert = VisibleTopLevel("mResetSettingsAlert")) {
                if (auto* ok = alert->findChild<QAbstractButton*>("tag-1")) ClickLater(ok);
            }
        });
        answer.start(50);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == 1; }, 5000));
        answer.stop();
        // The advanced view's pair (the simple view has its own, hidden).
        QSlider* slider = nullptr;
        for (QSlider* s : window->findChildren<QSlider*>("tag-202")) {
            if (s->isVisible()) slider = s;
        }
        QLineEdit* value = nullptr;
        for (QLineEdit* e : window->findChildren<QLineEdit*>("tag-204")) {
            if (e->isVisible()) value = e;
        }
        EXPECT_NE(slider, nullptr);
        EXPECT_NE(value, nullptr);
        if (!slider || !value) return -1;
        if (position != slider->value()) {
            slider->setFocus();
            QTest::keyClick(slider, Qt::Key_Home);  // the user's keys: to the end, then step by step
            while (slider->value() < position) QTest::keyClick(slider, Qt::Key_Right);
        }
        EXPECT_EQ(slider->value(), position);
        std::printf("brightness position %d shows %s\n", position, value->text().toStdString().c_str());
        Click(window, "tag-600");
        EXPECT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        double sum = 0, count = 0;
        EXPECT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage& image) {
            for (std::uint8_t byte : image.rows) sum += byte;
            count += static_cast<double>(image.rows.size());
            return true;
        }, &error)) << error;
        EXPECT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
        return count > 0 ? sum / count : -1;
    };
    const double darker = meanOfAScan(60), plain = meanOfAScan(128), lighter = meanOfAScan(200);
    std::printf("mean sample: %.1f at 60, %.1f at 128, %.1f at 200\n", darker, plain, lighter);
    ASSERT_GT(plain, 0);
    EXPECT_LT(darker, plain - 5);
    EXPECT_GT(lighter, plain + 2) << "mostly white paper: less room upwards";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A first session (no kept settings) in the simple view: the application's
// pixel type stays (black and white gives 1-bit pages, gray 8-bit); only
// where it set none does the simple view's automatic colour choose, and the
// printed sheets come as colour. (The automatic colour once overrode any.)
TEST_F(WindowScan, TheApplicationsPixelTypeStaysInAFirstSession) {
    struct Case {
        const char* name;
        int pixelType;  // -1: none set
        int bits;
    };
    const Case cases[] = {{"black and white", 0, 1}, {"gray", 1, 8}, {"none set", -1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        Reopen("page feeder\nsheets 1\nprinted 1\n");
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        if (c.pixelType >= 0) {
            ASSERT_EQ(host.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, static_cast<TW_UINT32>(c.pixelType)), TWRC_SUCCESS);
        }
        QWidget* window = EnableWindow();
        ASSERT_NE(window, nullptr);
        Click(window, "tag-610");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<int> bits;
        std::string error;
        ASSERT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage& image) {
            bits.push_back(image.info.BitsPerPixel);
            return true;
        }, &error)) << error;
        ASSERT_FALSE(bits.empty());
        for (const int b : bits) EXPECT_EQ(b, c.bits);
        NextSessionCallback(10s);  // the window's close request after its scan, if any
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
}
