// The fixture of the settings window's end-to-end tests: the staged
// Halvo.ds opened through the test host over the simulated Halvo scanner of
// a scenario file, a home folder of the program's own, and the user's
// steps on the window: its controls found and clicked by name, alerts and
// message boxes answered as they come up, pictures saved into the build
// tree. Shared by the test files of the program (one home, one process).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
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

#include <chrono>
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
#include "support/Pictures.h"


namespace HalvoWindowTest {

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using namespace std::chrono_literals;


// The tests that look into the window's widgets load the source into their
// own process (the bundle's test-only module, which runs it on the thread
// that sends its triplets, here the one of the test's QApplication); the
// application shapes go through the bundle's entry as applications do.
inline const std::string kExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/halvo-in-process";
inline const std::string kBundleEntry = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
// Pictures go to the build tree's picture folder, whatever folder the program runs in.
inline const std::filesystem::path kPictures = KezTest::PicturesFolder();

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The home folder of the whole program: the source takes its home once,
// on first use, and keeps it while the program runs (its module stays
// mapped). Each test starts without the source's preference file there.
inline const std::string& Home() {
    // Kept to the process's end: the exit handler removes it.
    static const std::string* home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-window-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return new std::string();
        ::setenv("HOME", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Home(), ignored);
        });
        return new std::string(pattern);
    }();
    return *home;
}

inline std::string PreferencePath() { return Home() + "/Library/Preferences/com.orvatElectronics.halvo.plist"; }

class WindowScan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Home().empty());
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-window-scan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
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
    // The source opened again over a scanner of that scenario.
    void Reopen(const std::string& scenario) {
        ASSERT_EQ(host.CloseSource(), TWRC_SUCCESS);
        std::ofstream(folder + "/scenario") << scenario;
        std::string error;
        ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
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
    // The window `msg` (ENABLEDS, or ENABLEDSUIONLY for the setup sequence)
    // shows, once it is on screen; nullptr, the failure noted, when the
    // source refused or no window came.
    QWidget* EnableWindow(TW_UINT16 msg = MSG_ENABLEDS) {
        const TW_UINT16 enabled = UserInterface(msg);
        EXPECT_EQ(enabled, TWRC_SUCCESS) << host.Status();
        return enabled == TWRC_SUCCESS ? WaitForWindow(std::chrono::steady_clock::now()) : nullptr;
    }
    // The window over a batch of every page the feeder holds (CAP_XFERCOUNT
    // -1), as the scanning tests have it.
    QWidget* EnableWindowForEveryPage() {
        EXPECT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        return EnableWindow();
    }
    // The next callback other than a device event (the host may ask those
    // later; they are not part of the session's road).
    std::optional<TW_UINT16> NextSessionCallback(std::chrono::milliseconds timeout) {
        for (;;) {
            const std::optional<TW_UINT16> message = host.WaitForCallback(timeout);
            if (message != MSG_DEVICEEVENT) return message;
        }
    }
    // The control of that name the user sees (both tabs have some tags).
    static QWidget* Shown(QWidget* window, const char* name) {
        for (QWidget* control : window->findChildren<QWidget*>(name)) {
            if (control->isVisible()) return control;
        }
        return window->findChild<QWidget*>(name);
    }
    static void Click(QWidget* window, const char* name) {
        QWidget* control = Shown(window, name);
        ASSERT_NE(control, nullptr) << name;
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name;
        // Where the user can reach it: inside the window.
        ASSERT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
        QTest::mouseClick(control, Qt::LeftButton);
    }
    // The top-level window of that outlet, when it is shown.
    static QWidget* ShownTop(const char* outlet) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == outlet && top->isVisible()) return top;
        }
        return nullptr;
    }
    // Answers the alert (or panel) of that outlet with its button of that
    // tag whenever it comes up, while the returned timer lives.
    static std::unique_ptr<QTimer> Answer(const char* outlet, int tag, int* shown = nullptr) {
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [outlet, tag, shown] {
            if (QWidget* alert = ShownTop(outlet)) {
                if (QWidget* button = alert->findChild<QWidget*>(QStringLiteral("tag-%1").arg(tag))) {
                    if (shown) ++*shown;
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        });
        timer->start(50);
        return timer;
    }
    // Answers every message box that comes up (the source's alerts through
    // its Qt presenter) with the button of that title, noting its text.
    static std::unique_ptr<QTimer> AnswerMessages(const QString& button, QStringList* texts = nullptr) {
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [button, texts] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible()) continue;
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() != button) continue;
                    if (texts) texts->append(box->text());
                    b->click();
                    return;
                }
            }
        });
        timer->start(50);
        return timer;
    }
    // The advanced mode, the question about resetting the settings answered OK.
    static void SwitchToAdvanced(QWidget* window) {
        auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
        ASSERT_NE(tabs, nullptr);
        const std::unique_ptr<QTimer> ok = Answer("mResetSettingsAlert", 1);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == 1; }, 5000));
        ASSERT_NE(Shown(window, "tag-600"), nullptr);
        ASSERT_TRUE(Shown(window, "tag-600")->isVisible());
    }
    // Chooses the first item of a pop-up whose title starts with the text,
    // as the user does.
    static void Choose(QWidget* window, const char* name, const QString& title) {
        auto* popup = qobject_cast<QComboBox*>(Shown(window, name));
        ASSERT_NE(popup, nullptr) << name;
        int found = -1;
        QStringList titles;
        for (int i = 0; i < popup->count(); ++i) {
            titles << popup->itemText(i);
            if (found < 0 && popup->itemText(i).startsWith(title)) found = i;
        }
        ASSERT_GE(found, 0) << name << ": " << titles.join(", ").toStdString();
        popup->setCurrentIndex(found);
        emit popup->activated(found);
    }
    static QString Text(QWidget* window, const char* name) {
        QWidget* control = Shown(window, name);
        return control ? control->property("text").toString() : QString();
    }
    static void Picture(QWidget* window, const char* name) {
        const std::string path = (kPictures / name).string();
        ASSERT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
        std::printf("picture: %s\n", path.c_str());
    }

    // Every image of the batch, at the default settings, into `images`;
    // false, the reason in `error`, when a transfer failed.
    bool TransferAll(std::vector<ScannedImage>& images, std::string& error) {
        return host.TransferImages(ScanSettings{}, [&](const ScannedImage& image) {
            images.push_back(image);
            return true;
        }, &error);
    }

    // MSG_XFERREADY within 20 s, then every image of the batch; none, the
    // failure noted, when either does not come.
    std::vector<ScannedImage> ReadyBatch() {
        std::vector<ScannedImage> images;
        const std::optional<TW_UINT16> ready = NextSessionCallback(std::chrono::seconds(20));
        EXPECT_EQ(ready, std::optional<TW_UINT16>(MSG_XFERREADY));
        if (ready != std::optional<TW_UINT16>(MSG_XFERREADY)) return images;
        std::string error;
        EXPECT_TRUE(TransferAll(images, error)) << error;
        return images;
    }

    std::string folder;
    std::filesystem::path previous;
    Host host;
};

}  // namespace HalvoWindowTest
