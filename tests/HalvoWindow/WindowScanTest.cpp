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
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Halvo/Core/Twain.h"
#include "TwainHost/Host.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using namespace std::chrono_literals;

namespace {

const std::string kExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
// Pictures go where the test runs (the build tree), not into the session's folder.
const std::filesystem::path kPictures = std::filesystem::current_path();

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class WindowScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-window-scan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
        ::setenv("HOME", folder.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
    }
    void TearDown() override {
        if (host.IsLoaded()) host.CloseSource();
        std::filesystem::current_path(previous);
        ::unsetenv("KEZ_SIM_SCENARIO");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TW_UINT16 UserInterface(TW_UINT16 msg) {
        TW_USERINTERFACE ui{1, 0, nullptr};
        return host.Send(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
    }
    // The settings window, when it is shown.
    static QWidget* ShownWindow() {
        if (!QApplication::instance()) return nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == "mWindow" && top->isVisible()) return top;
        }
        return nullptr;
    }
    // Waits (turning the loop) until the window is on screen; its time.
    QWidget* WaitForWindow(std::chrono::steady_clock::time_point since, double* milliseconds = nullptr) {
        QWidget* window = ShownWindow();
        if (!window) return nullptr;
        if (!QTest::qWaitForWindowExposed(window, 5000)) return nullptr;
        if (milliseconds) *milliseconds = MillisecondsSince(since);
        return window;
    }
    // The next callback other than a device event (the host may ask those
    // later; they are not part of the session's road).
    std::optional<TW_UINT16> NextSessionCallback(std::chrono::milliseconds timeout) {
        for (;;) {
            const std::optional<TW_UINT16> message = host.WaitForCallback(timeout);
            if (message != MSG_DEVICEEVENT) return message;
        }
    }
    static void Click(QWidget* window, const char* name) {
        QWidget* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name;
        // Where the user can reach it: inside the window.
        ASSERT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
        QTest::mouseClick(control, Qt::LeftButton);
    }
    static void Picture(QWidget* window, const char* name) {
        const std::string path = (kPictures / name).string();
        ASSERT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
        std::printf("picture: %s\n", path.c_str());
    }

    std::string folder;
    std::filesystem::path previous;
    Host host;
};

}  // namespace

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

    const auto clicked = std::chrono::steady_clock::now();
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::printf("Scan click to MSG_XFERREADY: %.0f ms\n", MillisecondsSince(clicked));

    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage& image) {
        images.push_back(image);
        return true;
    }, &error)) << error;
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
    const auto enabled = std::chrono::steady_clock::now();
    ASSERT_EQ(UserInterface(MSG_ENABLEDSUIONLY), TWRC_SUCCESS) << host.Status();
    QWidget* window = WaitForWindow(enabled);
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
// (and made the QApplication): the window comes back and scans.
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
        std::printf("ENABLEDS to the window on screen, the QApplication already made: %.0f ms\n", shownAfter);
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
    ASSERT_EQ(UserInterface(MSG_ENABLEDS), TWRC_SUCCESS) << host.Status();
    ASSERT_NE(WaitForWindow(std::chrono::steady_clock::now()), nullptr);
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
    ASSERT_EQ(UserInterface(MSG_ENABLEDSUIONLY), TWRC_SUCCESS) << host.Status();
    QWidget* window = WaitForWindow(std::chrono::steady_clock::now());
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
    ASSERT_EQ(UserInterface(MSG_ENABLEDSUIONLY), TWRC_SUCCESS) << host.Status();
    QWidget* window = WaitForWindow(std::chrono::steady_clock::now());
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
    ASSERT_EQ(UserInterface(MSG_ENABLEDSUIONLY), TWRC_SUCCESS) << host.Status();
    QWidget* window = WaitForWindow(std::chrono::steady_clock::now());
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
            if (box || !maintenance) return;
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
        EXPECT_EQ(UserInterface(MSG_ENABLEDS), TWRC_SUCCESS) << host.Status();
        QWidget* window = WaitForWindow(std::chrono::steady_clock::now());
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
