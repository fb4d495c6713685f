// The settings window on the real TWAIN road: the staged Halvo.ds opened
// through the test host over the simulated Halvo scanner, its window shown
// by ENABLEDS with ShowUI or ENABLEDSUIONLY in the source's own process, and
// its widgets clicked by name there as a user clicks them (through the
// probe, WindowProbe.h). A triplet blocks the test's thread until the
// source answers, so whatever the user does in the window while one is in
// flight is done by an answer rule inside the source's process or by a
// thread of the test's. Pictures of the window go into the build tree,
// their paths printed.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "Platform/Preferences.h"
#include "TwainHost/Host.h"
#include "support/ProcessThreads.h"
#include "support/Watchdog.h"

#include "TheDisplay.h"
#include "WindowScanFixture.h"

using namespace HalvoWindowTest;

namespace {

// The user's steps on a thread of the test's own, while the test's thread
// waits in a triplet; told to stop and joined when it goes (an assertion
// that leaves the test early included).
class ScanUser {
public:
    explicit ScanUser(std::function<void(const std::atomic<bool>& stop)> steps)
        : m_thread([this, steps = std::move(steps)] { steps(m_stop); }) {}
    ~ScanUser() { Join(); }
    ScanUser(const ScanUser&) = delete;
    ScanUser& operator=(const ScanUser&) = delete;
    void Join() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Whether a picture shows the print of a page (a preview's page drawn, not
// its empty frame or the hint it shows without one).
bool ShowsPrint(const QImage& shown) {
    int dark = 0;
    for (int y = 0; y < shown.height(); y += 2) {
        for (int x = 0; x < shown.width(); x += 2) dark += qGray(shown.pixel(x, y)) < 100;
    }
    return dark > 50;
}

// The visible button of that title.
Widget ButtonTitled(const Widget& parent, const QString& title) {
    for (const Widget& button : parent.findChildren("QAbstractButton")) {
        if (button.text() == title && button.isVisible()) return button;
    }
    return {};
}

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
    const Widget window = WaitForWindow(enabled, &shownAfter);
    ASSERT_TRUE(window) << "ENABLEDS with ShowUI shows the settings window";
    std::printf("ENABLEDS to the window on screen: %.0f ms\n", shownAfter);
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "nothing is asked of the host before the user scans";
    Picture(window, "window-simple.png");
    // The big Scan buttons carry their pictures above their titles.
    for (const char* name : {"tag-610", "tag-611"}) {
        const QImage button = Shown(window, name).grab();
        ASSERT_FALSE(button.isNull()) << name;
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
    EXPECT_FALSE(ShownWindow());
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
    EXPECT_EQ(Host::OutstandingHandles(), 0u);
}

// The setup sequence: ENABLEDSUIONLY shows the window with button 2 titled
// "Cancel"; Cancel asks the host to close the source, and nothing is scanned.
TEST_F(WindowScan, SetupSequenceCancelAsksToClose) {
    const Widget window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    const Widget cancel = window.findChild("tag-2");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel.property("text"), "Cancel");
    Picture(window, "window-setup-sequence.png");
    Click(window, "tag-2");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "one close request, no images";
    EXPECT_FALSE(ShownWindow());
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// The host's whole road with the window: Scan with Window::Show serves the
// callbacks until the source asks to be closed, the user's scan in between
// (the user on a thread of its own: the host's Scan holds the test's).
TEST_F(WindowScan, TheHostsScanServesTheWindowUntilTheCloseRequest) {
    ScanSettings settings;
    settings.window = ScanSettings::Window::Show;
    settings.negotiate = false;
    std::atomic<bool> clicked{false};
    ScanUser user([&](const std::atomic<bool>& stop) {
        // Scan as soon as the window is up.
        while (!stop) {
            const Widget window = ShownWindow();
            if (window && window.isExposed()) {
                clicked = Shown(window, "tag-610").mouseClick();
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    int images = 0;
    std::string error;
    ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage&) { return ++images, true; }, &error, 20s)) << error;
    user.Join();
    EXPECT_TRUE(clicked) << "the user's Scan";
    EXPECT_EQ(images, 2) << "two sheets, the front of each";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The source opened again after it showed its window and was closed: each
// session's source is a process of its own, so the second comes up in a
// new process, the first's (and its window) gone with its CLOSEDS, and
// its window comes back and scans.
TEST_F(WindowScan, LoadedAgainAfterShowingTheWindow) {
    long earlierProcess = 0;
    Widget earlierWindow;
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
        const Widget window = WaitForWindow(enabled, &shownAfter);
        ASSERT_TRUE(window);
        const long process = WindowProbe::LinkedProcess();
        ASSERT_GT(process, 0);
        if (round > 0) {
            std::printf("ENABLEDS to the window on screen, a window shown before by an earlier session: %.0f ms\n",
                        shownAfter);
            EXPECT_NE(process, earlierProcess) << "a process of its own";
            EXPECT_TRUE(KezTest::processEnded(earlierProcess, 0ms)) << "the first session's process ended at its CLOSEDS";
            EXPECT_FALSE(earlierWindow.exists());
        }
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
        earlierProcess = process;
        earlierWindow = window;
    }
}

// The host's application quitting while the window is up: the application
// ends (here one of its own, the blocking host, whose SIGINT handler calls
// exit), and the source's process sees its channels end: it runs the
// application-will-terminate path, its window goes (and the window's frame
// is saved, as a window that goes saves it), the source closes and its
// process ends, letting the scanner go: the next open takes it at the
// first try (an open finding the scanner busy fails).
TEST_F(WindowScan, TheHostQuittingClosesTheSource) {
    ASSERT_EQ(host.CloseSource(), TWRC_SUCCESS);  // the scanner, for the other application
    std::error_code ignored;
    std::filesystem::remove(PreferencePath(), ignored);
    const std::string application = folder + "/application";
    std::filesystem::create_directory(application);
    const pid_t child = [&] {
        // It exits with the source enabled on purpose: the leak checker's
        // pass at its end is off (memory errors are still caught).
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string kept = options ? options : "";
        ::setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
        const pid_t pid = StartChild(application, {BLOCKING_HOST, kBundleEntry, "sigint"});
        if (options) ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
        else ::unsetenv("ASAN_OPTIONS");
        return pid;
    }();
    ASSERT_GT(child, 0);
    Widget window;
    const bool shown = WindowProbe::WaitFor([&] { return (window = ShownWindow()) && window.isExposed(); },
                                            std::chrono::seconds(60 * KezTest::kSanitizerSlowdown));
    const long source = WindowProbe::LinkedProcess();
    if (shown) ::kill(child, SIGINT);
    const ToolRun run = EndOfChild(child, application, std::chrono::seconds(30 * KezTest::kSanitizerSlowdown));
    ASSERT_TRUE(shown) << "the application's window came up\n" << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_GT(source, 0);
    EXPECT_TRUE(KezTest::processEnded(source, std::chrono::milliseconds(10000 * KezTest::kSanitizerSlowdown)))
        << "the source's process " << source << " outlived its application";
    EXPECT_FALSE(window.exists()) << "the window went with it";
    const Kez::Platform::DictionaryRef prefs = Kez::Platform::Preferences::read(PreferencePath());
    ASSERT_TRUE(prefs) << "the source closed, saving what a close saves";
    EXPECT_TRUE(prefs->contains("WindowFrame"));
    TW_UINT16 condition = 0;
    std::string error;
    ASSERT_TRUE(host.OpenSource(kExecutable, &condition, &error)) << error << " (condition " << condition << ")";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// CLOSEDS from the host while a panel of the window runs modally (the
// scanner information panel over the setup sequence's window, its run
// turning the source's loop): the modal run ends, the source closes and
// its process ends, its window with it; nothing of the window's reaches the
// host afterwards, and the scanner is free for the next open.
TEST_F(WindowScan, ClosedWhileAPanelRunsModally) {
    const Widget window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    const long process = WindowProbe::LinkedProcess();
    Click(window, "tag-606");  // answered as the panel's run begins
    Widget panel;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(panel = ShownTop("mInfoPanel")); }, 10s)) << "the panel came up";
    EXPECT_EQ(WindowProbe::ActiveModal(), panel) << "it runs modally";
    TW_IDENTITY source = host.Source();
    EXPECT_EQ(host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    EXPECT_TRUE(KezTest::processEnded(process, 0ms)) << "the source's process ended with its CLOSEDS";
    EXPECT_FALSE(window.exists());
    EXPECT_EQ(host.WaitForCallback(1500ms), std::nullopt) << "nothing of the window's fires afterwards";
    EXPECT_TRUE(host.TakeCallbacks().empty());
    host.Unload();
    std::string error;
    ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
}

// CLOSEDS from the host while the favourites panel's modal run turns the
// source's loop inside the window's action (the run on the stack, the
// controller's code to go on after it). The source's process takes a
// triplet at the top of its loop only, so the CLOSEDS waits while the run
// turns: the panel stays up and answers its user meanwhile. Once the user
// cancels it, the controller's code after the run goes on, then the
// CLOSEDS closes the source and its process ends; nothing of the window's
// reaches the host afterwards, and the scanner is free for the next open.
TEST_F(WindowScan, ClosedWhileAModalRunIsOnTheStack) {
    const Widget window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    const long process = WindowProbe::LinkedProcess();
    const Widget favourites = window.findChild("tag-50", "QComboBox");
    ASSERT_TRUE(favourites);
    int addRemove = -1;
    const int count = favourites.count();
    for (int i = 0; i < count; ++i) {
        if (favourites.itemText(i).startsWith("Add")) addRemove = i;
    }
    ASSERT_GE(addRemove, 0);
    // The user's choice: the panel runs until it ends (answered as it begins).
    favourites.setCurrentIndex(addRemove);
    favourites.activated(addRemove);
    Widget panel;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(panel = ShownTop("mFavoritePanel")); }, 10s))
        << "the panel came up";
    EXPECT_EQ(WindowProbe::ActiveModal(), panel) << "it runs modally";

    // The application's CLOSEDS, on a thread of the test's: it waits.
    std::atomic<bool> answered{false};
    std::atomic<TW_UINT16> closed{TWRC_FAILURE};
    std::thread application([&] {
        TW_IDENTITY source = host.Source();
        closed = host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
        answered = true;
    });
    // Left early, the panel is cancelled so that the CLOSEDS ends.
    const std::function<bool()> cancel = [&] { return ButtonTitled(panel, "Cancel").mouseClick(); };
    struct Join {
        const std::atomic<bool>& answered;
        const std::function<bool()>& cancel;
        std::thread& thread;
        ~Join() {
            if (!answered) cancel();
            thread.join();
        }
    } join{answered, cancel, application};
    // While it waits the panel stays and the user's requests are served.
    EXPECT_FALSE(WindowProbe::WaitFor([&] { return answered || !panel.isVisible(); }, 1500ms))
        << "the CLOSEDS was taken inside the run";
    EXPECT_TRUE(panel.isVisible());
    ASSERT_TRUE(cancel()) << "the panel's Cancel";
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return answered.load(); }, 20s)) << "the CLOSEDS after the run";
    EXPECT_EQ(closed, TWRC_SUCCESS);
    EXPECT_TRUE(KezTest::processEnded(process, 0ms)) << "the source's process ended with its CLOSEDS";
    EXPECT_FALSE(window.exists());
    EXPECT_EQ(host.WaitForCallback(1500ms), std::nullopt) << "nothing of the window's fires afterwards";
    EXPECT_TRUE(host.TakeCallbacks().empty());
    host.Unload();
    std::string error;
    ASSERT_TRUE(host.OpenSource(kExecutable, nullptr, &error)) << error;
}

// The advanced mode with a user area on a page size (no automatic size):
// Preview scans a positioning page into the preview; a drag of the crop's
// corner narrows the area; Scan brings pages of the crop's size.
TEST_F(WindowScan, AdvancedPreviewCropAndScan) {
    Reopen("page feeder\nsheets 3\nprinted 1\n");
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    Choose(window, "tag-102", "A4");
    Click(window, "tag-182");
    const Widget preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview.isVisible()) << "the user area shows the preview column";
    const double width = Text(window, "tag-185").toDouble(), height = Text(window, "tag-186").toDouble();
    EXPECT_NEAR(width, 210, 0.5);
    EXPECT_NEAR(height, 297, 0.5);
    ASSERT_FALSE(ShowsPrint(preview.grab()));

    // The page drawn (and the preview laid out around it, which the drag
    // below measures).
    Click(window, "tag-601");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return ShowsPrint(preview.grab()); })) << "the page is shown";
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "a preview asks nothing of the host";
    EXPECT_TRUE(Shown(window, "tag-182").isEnabled()) << "a positioning page leaves the settings open";
    EXPECT_TRUE(Shown(window, "tag-100").isEnabled());
    Picture(window, "window-advanced-preview.png");

    // The page is fitted into the preview, 20 points in; the crop's
    // bottom-right handle sits on its corner.
    const QSize size = preview.size();
    const double inner = size.width() - 40.0, innerHeight = size.height() - 40.0;
    const double aspect = height / width;
    const double shownWidth = innerHeight < inner * aspect ? innerHeight / aspect : inner;
    const double shownHeight = shownWidth * aspect;
    const QPoint corner(static_cast<int>(20 + (inner + shownWidth) / 2), static_cast<int>(20 + (innerHeight + shownHeight) / 2));
    const QPoint to = corner - QPoint(static_cast<int>(shownWidth / 2), static_cast<int>(shownHeight / 4));
    // The window the key one again after the question about resetting the
    // settings went, as a desktop's window manager makes it (this display
    // has none): the crop's handles take the pointer in the key window only.
    if (!window.isActiveWindow()) {
        ASSERT_TRUE(window.activateWindow());
    }
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); })) << "the window is active";
    // The pointer (the display's, which may rest anywhere) first off the
    // page, where the preview shows no cursor of its own, then onto the
    // corner: the tracking timer finds the handle under it, whose cursor
    // shows.
    const auto cursorShown = [&] { return preview.property("cursorShape").toInt() >= 0; };
    ASSERT_TRUE(preview.mouseMove(QPoint(5, 5)));
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !cursorShown(); })) << "no handle off the page";
    ASSERT_TRUE(preview.mouseMove(corner));
    ASSERT_TRUE(WindowProbe::WaitFor(cursorShown)) << "a handle's cursor over the crop's corner";
    ASSERT_TRUE(preview.mousePress(Qt::LeftButton, {}, corner));
    ASSERT_TRUE(preview.mouseMove(corner - QPoint(10, 10)));
    ASSERT_TRUE(preview.mouseMove(to));
    ASSERT_TRUE(preview.mouseRelease(Qt::LeftButton, {}, to));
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
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    ASSERT_FALSE(Shown(window, "tag-430").isChecked());
    Click(window, "tag-601");
    Widget preview;
    const bool shown = WindowProbe::WaitFor([&] {
        preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
        if (!preview || !preview.isVisible() || preview.width() < 100) return false;
        // The page, drawn in the preview: print on paper.
        return ShowsPrint(preview.grab());
    }, 8s);
    Picture(window, "window-preview-without-prescan.png");
    ASSERT_TRUE(shown) << "the positioning page is shown";
    EXPECT_TRUE(window.rect().contains(preview.rectIn(window)));
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "a preview asks nothing of the host";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The advanced mode with Prescan ticked: Scan scans the first sheet into
// the preview and locks the settings; the button turns to Continue, which
// hands that page and the rest of the feeder over.
TEST_F(WindowScan, AdvancedPrescanThenContinue) {
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    const AnswerRule ok = AnswerMessages("OK");
    Click(window, "tag-430");
    const QString scanTitle = Text(window, "tag-600");
    const Widget preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview.isVisible()) << "Prescan shows the preview column";

    Click(window, "tag-600");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10s)) << "the page came";
    for (TW_UINT16 message : host.TakeCallbacks()) {
        EXPECT_EQ(message, MSG_DEVICEEVENT) << "the prescanned page stays in the window";
    }
    for (const char* locked : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-430"}) {
        EXPECT_FALSE(Shown(window, locked).isEnabled()) << locked << " is locked while the page is shown";
    }
    EXPECT_EQ(Text(window, "tag-600"), "Continue Scan");
    // The title fits beside the picture, a square of the button's height
    // (measured here in the button's font: the source's process and the
    // test's share the display and its fonts).
    const Widget scan = Shown(window, "tag-600");
    QFont font;
    ASSERT_TRUE(font.fromString(scan.property("font"))) << scan.property("font").toStdString();
    EXPECT_LE(QFontMetrics(font).horizontalAdvance("Continue Scan") + 8, scan.width() - scan.height());
    EXPECT_TRUE(ok.texts().isEmpty()) << "the page is filtered for the preview: " << ok.texts().join(" ").toStdString();

    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    ASSERT_TRUE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error))
        << error;
    EXPECT_EQ(images, 2) << "the prescanned sheet and the one after it";
    EXPECT_TRUE(ok.texts().isEmpty()) << ok.texts().join(" ").toStdString();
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
double MeanShown(const Widget& widget) {
    const QImage image = widget.grab().convertToFormat(QImage::Format_RGB32);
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
Widget VisibleSlider(const Widget& parent, const char* name) {
    for (const Widget& slider : parent.findChildren("QSlider", name)) {
        if (slider.isVisible()) return slider;
    }
    return {};
}

// Moves a slider with the keys, as a user may: to its start, then step by
// step (a slider the keys do not move stays where it stopped).
void KeySliderTo(const Widget& slider, int position) {
    slider.setFocus();
    slider.keyClick(Qt::Key_Home);
    const int steps = slider.maximum() - slider.minimum();
    for (int key = 0; key <= steps && slider.value() < position; ++key) slider.keyClick(Qt::Key_Right);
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
        const Widget window = EnableWindow();
        ASSERT_TRUE(window);
        SwitchToAdvanced(window);
        Choose(window, "tag-100", colourMode);
        Choose(window, "tag-103", "100 dpi");
        const AnswerRule ok = AnswerMessages("OK");
        Click(window, "tag-430");
        const QString scanTitle = Text(window, "tag-600");
        const Widget preview = Shown(window, "ComOrvatElectronicsHalvoQZPreviewFrame");
        ASSERT_TRUE(preview);
        Click(window, "tag-600");
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10s)) << "the page came";
        const double plain = MeanShown(preview);

        // Brightness down: the preview darkens once the re-filter has run.
        const Widget brightness = VisibleSlider(window, "tag-202");
        ASSERT_TRUE(brightness);
        KeySliderTo(brightness, 60);
        ASSERT_EQ(brightness.value(), 60);
        double darker = plain;
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return (darker = MeanShown(preview)) < plain - 5; }, 10s))
            << "the preview stays at " << darker << " (was " << plain << ")";

        // "Custom": the curve view's curve (gamma 1.0) in place of the levels;
        // then its gamma to 5.0 on the palette's slider: lighter.
        const Widget gamma = ButtonTitled(window, "Gamma...");
        ASSERT_TRUE(gamma);
        gamma.click();
        Widget palette;
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(palette = ShownTop("mGammaPalette")); }));
        const Widget method = palette.findChild("tag-240", "QComboBox");
        ASSERT_TRUE(method);
        ASSERT_EQ(method.itemText(0), "Standard");
        ASSERT_EQ(method.itemText(1), "Custom");
        method.setCurrentIndex(1);
        method.activated(1);
        double custom = darker;
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return std::abs((custom = MeanShown(preview)) - darker) > 1; }, 10s))
            << "the preview stays at " << custom;
        const Widget gammaSlider = VisibleSlider(palette, "tag-244");
        ASSERT_TRUE(gammaSlider);
        ASSERT_TRUE(gammaSlider.isEnabled());
        KeySliderTo(gammaSlider, gammaSlider.maximum());
        ASSERT_EQ(gammaSlider.value(), gammaSlider.maximum());
        double lighter = custom;
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return (lighter = MeanShown(preview)) > custom + 5; }, 10s))
            << "the preview stays at " << lighter << " (was " << custom << ")";

        // Back to "Standard": the brightness's picture again.
        method.setCurrentIndex(0);
        method.activated(0);
        double again = lighter;
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return std::abs((again = MeanShown(preview)) - darker) < 0.5; }, 10s))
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
        EXPECT_TRUE(ok.texts().isEmpty()) << ok.texts().join(" ").toStdString();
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
        const Widget window = EnableWindowForEveryPage();
        ASSERT_TRUE(window);
        SwitchToAdvanced(window);
        Choose(window, "tag-100", "Gray");
        Choose(window, "tag-103", "100 dpi");
        const Widget brightness = VisibleSlider(window, "tag-202");
        const Widget contrast = VisibleSlider(window, "tag-212");
        ASSERT_TRUE(brightness && contrast);
        if (brightness.value() != c.brightness) KeySliderTo(brightness, c.brightness);
        if (contrast.value() != c.contrast) KeySliderTo(contrast, c.contrast);
        ASSERT_EQ(brightness.value(), c.brightness);
        ASSERT_EQ(contrast.value(), c.contrast);
        const AnswerRule ok = AnswerMessages("OK");
        Click(window, "tag-430");
        const QString scanTitle = Text(window, "tag-600");
        Click(window, "tag-600");
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-600") != scanTitle; }, 10s)) << "the page came";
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
        EXPECT_TRUE(ok.texts().isEmpty()) << ok.texts().join(" ").toStdString();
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
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    Choose(window, "tag-100", "Gray");
    Choose(window, "tag-103", "100 dpi");
    const AnswerRule ok = AnswerMessages("OK");
    const Widget prescan = Shown(window, "tag-430");
    ASSERT_TRUE(prescan);
    ASSERT_TRUE(prescan.mouseClick(Qt::LeftButton, {}, QPoint(8, prescan.height() / 2)));  // on its box
    ASSERT_EQ(Text(window, "tag-610"), "Prescan First Sheet");
    ASSERT_FALSE(Shown(window, "tag-611").isEnabled()) << "nothing to continue before the prescan";
    Click(window, "tag-610");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Shown(window, "tag-611").isEnabled(); }, 10s)) << "the page came";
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
    EXPECT_TRUE(ok.texts().isEmpty()) << ok.texts().join(" ").toStdString();
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Scan with the feeder empty: the host's transfer meets the no-page
// alert, shown through the Qt presenter (and answered by the user inside
// the source's process while the transfer waits); its Cancel ends the
// batch with nothing handed over. Black and white, whose page is first
// read by the image transfer (an automatic colour reads it for the image's
// details).
TEST_F(WindowScan, AnEmptyFeederShowsTheNoPageAlert) {
    Reopen("page feeder\nsheets 0\n");
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    Choose(window, "tag-100", "Black and White");
    const AnswerRule cancel = AnswerMessages("Cancel");
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    EXPECT_FALSE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error));
    EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error << ": the user cancelled";
    EXPECT_EQ(images, 0);
    EXPECT_EQ(cancel.texts(), QStringList{"There is no page to scan."});
    // The window stays for the user to load the feeder and scan again.
    EXPECT_TRUE(ShownWindow());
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
// on), and its Cancel ends the batch the same way. The user watches for
// the progress window from a thread of its own, since the transfers hold
// the test's.
TEST_F(WindowScan, TheProgressWindowsCancelEndsTheBatch) {
    for (const bool showUI : {true, false}) {
        SCOPED_TRACE(showUI ? "with the window" : "without the window");
        Reopen("page feeder\nsheets 200\nfeed_ms 25\nprinted 1\n");
        ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
        TW_USERINTERFACE ui{showUI ? TW_BOOL{1} : TW_BOOL{0}, 0, nullptr};
        ASSERT_EQ(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS) << host.Status();
        if (showUI) {
            const Widget window = WaitForWindow(std::chrono::steady_clock::now());
            ASSERT_TRUE(window);
            Click(window, "tag-610");
        }
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));

        std::atomic<bool> seen{false}, cancelled{false};
        // The host's MSG_ENDXFER after the cancelled transfer reads nothing
        // more: no alert of an error from the finished scan.
        const AnswerRule answer = AnswerMessages("OK");
        int images = 0;
        std::string error;
        bool ok = false;
        {
            ScanUser user([&](const std::atomic<bool>& stop) {
                while (!stop && !cancelled) {
                    if (const Widget progress = ShownTop("mProgressWindow")) {
                        if (!seen && showUI) Picture(progress, "progress.png");
                        seen = true;
                        cancelled = progress.findChild("tag-2").mouseClick();
                    }
                    std::this_thread::sleep_for(20ms);
                }
            });
            ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
        }
        EXPECT_TRUE(answer.texts().isEmpty()) << answer.texts().join("; ").toStdString();
        EXPECT_TRUE(seen) << "the progress window came up";
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error;
        EXPECT_LT(images, 200) << "the batch ended before the feeder did";
        EXPECT_FALSE(ShownTop("mProgressWindow"));
        // With the window the user may scan again; nothing more is asked.
        EXPECT_EQ(static_cast<bool>(ShownWindow()), showUI);
        EXPECT_EQ(NextSessionCallback(500ms), std::nullopt);
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
}

// Settings made in the window are saved with the scan: after CLOSEDS, a
// new OPENDS and ENABLEDS the window comes back in the advanced mode with
// the colour mode and resolution the user chose.
TEST_F(WindowScan, SettingsComeBackAfterANewOpen) {
    Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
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
    ASSERT_TRUE(window);
    const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs.currentIndex(), 1) << "the advanced mode again";
    const Widget colour = Shown(window, "tag-100");
    const Widget resolution = Shown(window, "tag-103");
    ASSERT_TRUE(colour && colour.inherits("QComboBox"));
    ASSERT_TRUE(resolution && resolution.inherits("QComboBox"));
    EXPECT_TRUE(colour.currentText().startsWith("Gray")) << colour.currentText().toStdString();
    EXPECT_EQ(resolution.currentText(), "200 dpi");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A window frame stored on a larger screen (off this one, or reaching past
// its corner) is not where the window comes up: it comes up whole on the
// screen (the test's display is the source's process's too).
TEST_F(WindowScan, AStaleFrameComesUpOnTheScreen) {
    ASSERT_TRUE(EnableWindow());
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
        const Widget window = EnableWindow();
        ASSERT_TRUE(window);
        const QRect geometry = window.geometry();
        EXPECT_TRUE(screen.contains(geometry))
            << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x" << geometry.height() << " on "
            << screen.width() << "x" << screen.height();
        ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The gamma palette opened from the advanced mode's Gamma... button: it
// comes up beside the window with its curve.
TEST_F(WindowScan, TheGammaPaletteOpensFromTheAdvancedMode) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    const Widget gamma = ButtonTitled(window, "Gamma...");
    ASSERT_TRUE(gamma);
    gamma.click();
    Widget palette;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return (palette = ShownTop("mGammaPalette")) && palette.isExposed(); }));
    const Widget curve = palette.findChild("mGammaView");
    ASSERT_TRUE(curve);
    EXPECT_TRUE(curve.isVisible());
    Picture(palette, "gamma-palette.png");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_FALSE(ShownTop("mGammaPalette")) << "the palette goes with the window";
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

namespace {

std::string LabelText(const Widget& panel, const char* name) {
    const Widget label = panel.findChild(name, "QLabel");
    return label ? label.text().toStdString() : "(no " + std::string(name) + ")";
}

}  // namespace

// The scanner information and maintenance panels over the simulated
// scanner's own blocks: the counts come from its counters, a roller reset
// clears the roller's count in the scanner (the pad's and the total stay),
// and a longer longest page is written to the scanner and read back from it
// when the panel comes again. Each panel runs modally in the source's
// process: a click that opens one is answered as its run begins, and the
// user's next steps are taken inside it, each once the screen shows what
// it needs.
TEST_F(WindowScan, InformationAndMaintenancePanelsReadAndWriteTheScanner) {
    Reopen("page feeder\nsheets 2\nprinted 1\ncounter 0 5000\ncounter 1 4200\ncounter 2 1000\n");
    const Widget window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    Widget info, maintenance;
    // The information panel on top (the maintenance panel not over it).
    const auto informationOnTop = [&] { return (info = ShownTop("mInfoPanel")) && !ShownTop("mMaintenancePanel"); };
    const auto maintenanceShown = [&] { return static_cast<bool>(maintenance = ShownTop("mMaintenancePanel")); };
    // The longest page's row the maintenance panel shows checked.
    const auto longestRow = [&] {
        const std::vector<Widget> radios = maintenance.findChild("tag-466").findChildren("QRadioButton");
        int checked = -1;
        for (std::size_t i = 0; i < radios.size(); ++i) {
            if (radios[i].isChecked()) checked = static_cast<int>(i);
        }
        return checked;
    };

    // The information panel: its figures, then Maintenance...
    Click(window, "tag-606");
    ASSERT_TRUE(WindowProbe::WaitFor(informationOnTop, 10s)) << "the information panel came up";
    EXPECT_EQ(LabelText(info, "tag-450"), "HALVO SIM 0");
    EXPECT_EQ(LabelText(info, "tag-452"), "0100");
    EXPECT_EQ(LabelText(info, "tag-453"), "5000");
    EXPECT_EQ(LabelText(info, "tag-454"), "800") << "sheets since the roller's exchange";
    EXPECT_EQ(LabelText(info, "tag-455"), "4000");
    ASSERT_TRUE(ButtonTitled(info, "Maintenance...").mouseClick());

    // The maintenance panel: the counts, then the roller's Reset, its
    // question answered OK.
    ASSERT_TRUE(WindowProbe::WaitFor(maintenanceShown, 10s)) << "the maintenance panel came up";
    const std::string roller = LabelText(maintenance, "tag-460");
    EXPECT_EQ(roller, "800");
    EXPECT_EQ(LabelText(maintenance, "tag-461"), "4000");
    ASSERT_TRUE(maintenance.findChild("tag-464", "QAbstractButton").mouseClick());
    Widget question;
    ASSERT_TRUE(WindowProbe::WaitFor([&] {
        return (question = WindowProbe::ActiveModal()) && question.inherits("QMessageBox");
    }, 10s)) << "the reset asks first";
    ASSERT_TRUE(ButtonTitled(question, "OK").mouseClick());

    // Back in the maintenance panel: it shows the reset count once the
    // source has written it to the scanner, which may be a moment after the
    // question went. The longest page 3000 mm, then Close.
    ASSERT_TRUE(WindowProbe::WaitFor([&] {
        return !question.isVisible() && LabelText(maintenance, "tag-460") != roller;
    }, 10s)) << "the roller's count stays " << roller;
    EXPECT_EQ(LabelText(maintenance, "tag-460"), "0") << "read back from the scanner after the reset";
    EXPECT_EQ(LabelText(maintenance, "tag-461"), "4000");
    const std::vector<Widget> radios = maintenance.findChild("tag-466").findChildren("QRadioButton");
    ASSERT_EQ(radios.size(), 3u);
    ASSERT_TRUE(radios[2].mouseClick());
    ASSERT_TRUE(maintenance.findChild("tag-1", "QAbstractButton").mouseClick());

    // The information panel again, its figures read afresh; Maintenance...
    // once more, which shows the row the scanner now answers; Close both.
    ASSERT_TRUE(WindowProbe::WaitFor(informationOnTop, 10s)) << "the maintenance panel went";
    EXPECT_EQ(LabelText(info, "tag-453"), "5000");
    EXPECT_EQ(LabelText(info, "tag-454"), "0");
    EXPECT_EQ(LabelText(info, "tag-455"), "4000");
    ASSERT_TRUE(ButtonTitled(info, "Maintenance...").mouseClick());
    ASSERT_TRUE(WindowProbe::WaitFor(maintenanceShown, 10s)) << "the maintenance panel came again";
    EXPECT_EQ(longestRow(), 2) << "3000 mm, as the scanner now answers";
    ASSERT_TRUE(maintenance.findChild("tag-1", "QAbstractButton").mouseClick());
    ASSERT_TRUE(WindowProbe::WaitFor(informationOnTop, 10s)) << "the maintenance panel went";
    ASSERT_TRUE(info.findChild("tag-1", "QAbstractButton").mouseClick());
    ASSERT_TRUE(WindowProbe::WaitFor([] { return !ShownTop("mInfoPanel"); }, 10s)) << "the information panel went";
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
        const Widget window = EnableWindow();
        if (!window) return -1;
        SwitchToAdvanced(window);
        if (HasFatalFailure()) return -1;
        // The advanced view's pair (the simple view has its own, hidden).
        const Widget slider = VisibleSlider(window, "tag-202");
        Widget value;
        for (const Widget& field : window.findChildren("QLineEdit", "tag-204")) {
            if (field.isVisible()) value = field;
        }
        EXPECT_TRUE(slider);
        EXPECT_TRUE(value);
        if (!slider || !value) return -1;
        if (slider.value() != position) KeySliderTo(slider, position);
        EXPECT_EQ(slider.value(), position);
        std::printf("brightness position %d shows %s\n", position, value.text().toStdString().c_str());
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
        const Widget window = EnableWindow();
        ASSERT_TRUE(window);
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

// The frame the application set through ICAP_FRAMES (4.5 x 7 inches at
// 300 dpi), then the window, which opens in the mode last used: the
// advanced mode shows the frame as its crop, the scan area on, and Scan
// delivers it; the simple mode resets the scan area and Scan delivers the
// paper's whole page (A4).
TEST_F(WindowScan, TheApplicationsFrameInEachMode) {
    struct Case {
        const char* mode;
        int settingMode;  // the mode last used, as the settings keep it: 0 simple, 1 advanced
        const char* scan;  // the mode's Scan button
        TW_UINT32 width, length;  // the page delivered, in pixels
    };
    const Case cases[] = {{"advanced", 1, "tag-600", 1350, 2100}, {"simple", 0, "tag-610", 2480, 3507}};
    const auto inches = [](double value) {
        const auto scaled = static_cast<std::int32_t>(std::lround(value * 65536));
        return TW_FIX32{static_cast<TW_INT16>(scaled >> 16), static_cast<TW_UINT16>(scaled & 0xFFFF)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(Kez::Platform::Preferences::write(
            PreferencePath(), Kez::Platform::Dictionary::make({{"SettingMode", Kez::Platform::Value(c.settingMode)}})));
        Reopen("page feeder\nsheets 1\nprinted 1\n");
        ASSERT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
        ASSERT_EQ(host.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
        const TW_FRAME frame{inches(1), inches(1.5), inches(5.5), inches(8.5)};
        ASSERT_EQ(host.SetOneValue(ICAP_FRAMES, TWTY_FRAME, &frame, sizeof frame), TWRC_SUCCESS);
        const Widget window = EnableWindowForEveryPage();
        ASSERT_TRUE(window);
        const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
        ASSERT_TRUE(tabs);
        ASSERT_EQ(tabs.currentIndex(), c.settingMode) << "the mode last used opens";
        if (c.settingMode == 1) {
            EXPECT_TRUE(Shown(window, "tag-182").isChecked()) << "the scan area on";
            EXPECT_NEAR(Text(window, "tag-185").toDouble(), 114.3, 0.05) << "the crop's width, in millimetres";
            EXPECT_NEAR(Text(window, "tag-186").toDouble(), 177.8, 0.05) << "the crop's height";
        }
        Click(window, c.scan);
        const std::vector<ScannedImage> images = ReadyBatch();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].info.ImageWidth, c.width);
        EXPECT_EQ(images[0].info.ImageLength, c.length);
        EXPECT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
}
