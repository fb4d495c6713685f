// The fixture of the settings window's end-to-end tests: the staged
// Halvo.ds opened through the test host over the simulated Halvo scanner of
// a scenario file, a home folder of the program's own, and the user's
// steps on the window in the source's process: its controls found and
// clicked by name, alerts and message boxes answered as they come up,
// pictures saved into the build tree. Shared by the test files of the program (one home, one process).
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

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
#include "WindowProbe.h"


namespace HalvoWindowTest {

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using namespace std::chrono_literals;
using WindowProbe::AnswerRule;
using WindowProbe::Widget;


// The staged source, as applications load it: its window lives in the
// source's own process, where the tests reach it through the probe
// (WindowProbe.h).
inline const std::string kExecutable = std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds";
inline const std::string kBundleEntry = kExecutable;
// Pictures go to the build tree's picture folder, whatever folder the program runs in.
inline const std::filesystem::path kPictures = KezTest::PicturesFolder();

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The home folder of the whole program, which each source process takes
// from the environment. Each test starts without the source's preference
// file there.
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
    static Widget ShownWindow() { return WindowProbe::ShownTop("mWindow"); }
    // Waits until the window is on screen; its time.
    Widget WaitForWindow(std::chrono::steady_clock::time_point since, double* milliseconds = nullptr) {
        Widget window;
        if (!WindowProbe::WaitFor([&] { return (window = ShownWindow()) && window.isExposed(); },
                                  std::chrono::seconds(10)))
            return {};
        if (milliseconds) *milliseconds = MillisecondsSince(since);
        return window;
    }
    // The window `msg` (ENABLEDS, or ENABLEDSUIONLY for the setup sequence)
    // shows, once it is on screen; none, the failure noted, when the
    // source refused or no window came.
    Widget EnableWindow(TW_UINT16 msg = MSG_ENABLEDS) {
        const TW_UINT16 enabled = UserInterface(msg);
        EXPECT_EQ(enabled, TWRC_SUCCESS) << host.Status();
        return enabled == TWRC_SUCCESS ? WaitForWindow(std::chrono::steady_clock::now()) : Widget();
    }
    // The window over a batch of every page the feeder holds (CAP_XFERCOUNT
    // -1), as the scanning tests have it.
    Widget EnableWindowForEveryPage() {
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
    static Widget Shown(const Widget& window, const char* name) {
        const std::vector<Widget> controls = window.findChildren("QWidget", name);
        for (const Widget& control : controls) {
            if (control.isVisible()) return control;
        }
        return controls.empty() ? Widget() : controls.front();
    }
    static void Click(const Widget& window, const char* name) {
        const Widget control = Shown(window, name);
        ASSERT_TRUE(control) << name;
        ASSERT_TRUE(control.isVisible() && control.isEnabled()) << name;
        // Where the user can reach it: inside the window.
        ASSERT_TRUE(window.rect().contains(control.rectIn(window))) << name;
        ASSERT_TRUE(control.mouseClick()) << name;
    }
    // The top-level window of that outlet, when it is shown.
    static Widget ShownTop(const char* outlet) { return WindowProbe::ShownTop(outlet); }
    // Answers the alert (or panel) of that outlet with its button of that
    // tag whenever it comes up, while the returned rule lives (inside the
    // source's process: also while a triplet waits for the answer).
    static AnswerRule Answer(const char* outlet, int tag) {
        return AnswerRule::Answer(outlet, QStringLiteral("tag-%1").arg(tag));
    }
    // Answers every message box that comes up (the source's alerts through
    // its Qt presenter) with the button of that title; the rule's texts()
    // are the boxes' texts.
    static AnswerRule AnswerMessages(const QString& button) { return AnswerRule::AnswerMessages(button); }
    // The advanced mode, the question about resetting the settings answered OK.
    static void SwitchToAdvanced(const Widget& window) {
        const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
        ASSERT_TRUE(tabs);
        const AnswerRule ok = Answer("mResetSettingsAlert", 1);
        const Widget bar = tabs.findChild({}, "QTabBar");
        ASSERT_TRUE(bar.mouseClick(Qt::LeftButton, {}, bar.tabRect(1).center()));
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return tabs.currentIndex() == 1; }));
        ASSERT_TRUE(Shown(window, "tag-600"));
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return Shown(window, "tag-600").isVisible(); }));
    }
    // Chooses the first item of a pop-up whose title starts with the text,
    // as the user does.
    static void Choose(const Widget& window, const char* name, const QString& title) {
        const Widget popup = Shown(window, name);
        ASSERT_TRUE(popup && popup.inherits("QComboBox")) << name;
        int found = -1;
        QStringList titles;
        const int count = popup.count();
        for (int i = 0; i < count; ++i) {
            titles << popup.itemText(i);
            if (found < 0 && titles.back().startsWith(title)) found = i;
        }
        ASSERT_GE(found, 0) << name << ": " << titles.join(", ").toStdString();
        popup.setCurrentIndex(found);
        popup.activated(found);
    }
    static QString Text(const Widget& window, const char* name) {
        const Widget control = Shown(window, name);
        return control ? control.property("text") : QString();
    }
    static void Picture(const Widget& window, const char* name) {
        const std::string path = (kPictures / name).string();
        ASSERT_TRUE(window.saveGrab(path)) << path;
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
