// A minimal Qt host. First a headless session before it has a QApplication;
// then its own QApplication, made after that session, which must be whole
// (its own window shows). Then a session whose callbacks a timer of the
// host's own loop (QApplication::exec) picks up: the user's Scan is
// clicked from outside, through the display, once the source's window
// shows (the window is the source's process's); the images are taken at
// MSG_XFERREADY; at the source's close request the host disables and
// closes it and quits. Then a session as Qt programs keep long work off the
// GUI thread: a worker thread opens the source and sends ENABLEDS with the
// window while the GUI thread turns its loop; the worker takes the batch
// that Scan starts and closes the source. Exits 0 when every session gave
// two sheets and closed, and the window came each time; 1 otherwise (77
// without Xvfb, as CTest's skip, unless KEZ_REQUIRE_DISPLAY=1).
//
// `halvo_qt_host alert-after-progress`: one open source for two sessions,
// under a window manager. A headless batch with the indicators on (the
// progress window shows in the source's process, which makes its toolkit
// for it), then the host's own QApplication, then the window enabled from
// the GUI thread; the user's Scan meets the emptied feeder, and the
// no-page alert the transfer shows is answered from outside with Escape
// (its Cancel). Exits 0 when the batch gave two sheets, the alert showed,
// painted and went, the transfer answered cancelled with no page, and the
// source disabled and closed, all within the hang limit.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "Halvo/Core/Base/Twain.h"
#include "Qt/XvfbServer.h"
#include "TheDisplay.h"
#include "TwainHost/Host.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

// Clicks the source's window's Scan from outside, as its user does, once
// the window shows (60 s at most); whether it did.
bool ClickScanWhenShown() {
    HalvoWindowTest::OtherProgramsWindow display;
    if (!display.connected() || !display.find("Scan Settings: ", std::chrono::seconds(60))) return false;
    display.painted(std::chrono::seconds(30));
    return display.click(146, 210);  // the simple view's Scan
}

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "halvo_qt_host: %s\n", what);
        ++g_failures;
    }
}

// The source's processes of this run (those whose HOME is `home`), found
// by their command and environment whoever their parent is.
std::vector<pid_t> SourcesOf(const std::string& home) {
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    const std::string wanted = "HOME=" + home;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string at = std::string("/proc/") + e->d_name;
        std::ifstream comm(at + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "halvo-source") continue;
        std::ifstream environ(at + "/environ", std::ios::binary);
        std::string entry;
        while (std::getline(environ, entry, '\0')) {
            if (entry == wanted) {
                found.push_back(static_cast<pid_t>(std::atol(e->d_name)));
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

// Whether one of the source's processes of this run has its toolkit on the
// display (Qt's thread that reads the display's events).
bool SourceShowsOnTheDisplay(const std::string& home) {
    for (const pid_t source : SourcesOf(home)) {
        const std::string tasks = "/proc/" + std::to_string(source) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir) continue;
        bool found = false;
        while (const dirent* e = ::readdir(dir)) {
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string name;
            found = found || (std::getline(comm, name) && name == "QXcbEventQueue");
        }
        ::closedir(dir);
        if (found) return true;
    }
    return false;
}

// The hang limit of a session that may hang in the source's process with
// the GUI thread inside a triplet: past `limit` the source's process is
// killed, so that the triplet fails and the run ends with its verdict.
class HangLimit {
public:
    HangLimit(std::string home, std::chrono::seconds limit)
        : m_thread([this, home = std::move(home), limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, limit, [this] { return m_ended; })) return;
              m_hit = true;
              for (const pid_t source : SourcesOf(home)) ::kill(source, SIGKILL);
          }) {}
    ~HangLimit() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    HangLimit(const HangLimit&) = delete;
    HangLimit& operator=(const HangLimit&) = delete;
    bool hit() const { return m_hit; }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_ended = false;
    std::atomic<bool> m_hit{false};
    std::thread m_thread;
};

// What the user saw of the no-page alert and did with it.
struct AlertSeen {
    bool window = false;  // the settings window showed and its Scan was clicked
    bool shown = false;   // an alert came over it
    bool painted = false;
    bool gone = false;    // Escape closed it
};

// The user's side of the alert session: Scan clicked once the settings
// window shows, then the alert that comes over it answered with Escape
// (its Cancel) once it has painted.
AlertSeen ScanThenAnswerTheAlert() {
    AlertSeen seen;
    HalvoWindowTest::OtherProgramsWindow settings;
    if (!settings.connected() || !settings.find("Scan Settings: ", std::chrono::seconds(60))) return seen;
    settings.painted(std::chrono::seconds(30));
    seen.window = settings.click(146, 210);  // the simple view's Scan
    if (!seen.window) return seen;
    // The alert is titled like the window it belongs to.
    HalvoWindowTest::OtherProgramsWindow alert;
    seen.shown = alert.find("Scan Settings: ", std::chrono::seconds(60), settings.window());
    if (!seen.shown) return seen;
    seen.painted = alert.painted(std::chrono::seconds(60));
    if (!seen.painted) return seen;
    // Typed as its user types it, again while it stays: a key typed before
    // the window manager made the alert the active window goes elsewhere.
    for (int i = 0; i < 10 && !seen.gone; ++i) {
        alert.typeTo("Escape");
        seen.gone = alert.gone(std::chrono::seconds(5));
    }
    return seen;
}

// One open source for a headless batch with the progress window and then,
// after the host made its QApplication, a window session whose Scan meets
// the emptied feeder.
void AlertAfterProgress(int argc, char** argv, const std::string& home) {
    HalvoWindowTest::WindowManager manager;
    Check(manager.running(), "no window manager (openbox and xdotool: scripts/setup.sh installs them)");
    Host host;
    host.SetBlockingWaits(true);
    std::string error;
    if (!host.OpenSource(std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds", nullptr, &error)) {
        Check(false, error.c_str());
        return;
    }
    int images = 0;
    Check(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) == TWRC_SUCCESS, "CAP_INDICATORS refused");
    Check(host.Scan(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error), "the headless batch failed");
    Check(images == 2, "not two images in the headless batch");
    Check(SourceShowsOnTheDisplay(home), "no toolkit in the source's process after the progress window");

    QApplication app(argc, argv);  // the host's own, made with the source open
    Check(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) == TWRC_SUCCESS, "CAP_XFERCOUNT refused");
    TW_USERINTERFACE ui{1, 0, nullptr};
    Check(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS, "ENABLEDS with the window refused");

    std::future<AlertSeen> user = std::async(std::launch::async, &ScanThenAnswerTheAlert);
    bool transferred = false, cancelled = false, closed = false;
    int pages = -1;
    HangLimit limit(home, std::chrono::seconds(90));
    QTimer serve;
    QObject::connect(&serve, &QTimer::timeout, [&] {
        for (TW_UINT16 message : host.TakeCallbacks()) {
            if (message != MSG_XFERREADY || transferred) continue;
            transferred = true;
            pages = 0;
            std::string failed;
            const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++pages, true; }, &failed);
            cancelled = !ok && failed.find("DAT_IMAGEMEMXFER answered 3") != std::string::npos;
            if (!cancelled) std::fprintf(stderr, "halvo_qt_host: the transfer: %s\n", ok ? "done" : failed.c_str());
            closed = host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS &&
                     host.CloseSource() == TWRC_SUCCESS;
            QCoreApplication::quit();
        }
    });
    serve.start(20);
    QTimer::singleShot(90000, [] { QCoreApplication::quit(); });  // no MSG_XFERREADY ends the run
    app.exec();
    const AlertSeen seen = user.get();
    Check(!limit.hit(), "the source hung: its process was ended at the hang limit");
    Check(seen.window, "the settings window never showed");
    Check(transferred, "no MSG_XFERREADY after Scan");
    Check(seen.shown, "no alert over the window");
    Check(!seen.shown || seen.painted, "the alert never painted");
    Check(!seen.painted || seen.gone, "the alert stayed after Escape");
    Check(cancelled, "the transfer did not answer cancelled");
    Check(pages == 0, "pages handed over from an empty feeder");
    Check(closed, "DISABLEDS or CLOSEDS refused");
    if (host.IsLoaded()) host.CloseSource();
    std::printf("halvo_qt_host: a headless batch of %d images, then the alert over the window %s\n", images,
                seen.gone ? "answered" : "not answered");
}

}  // namespace

int main(int argc, char** argv) {
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_qt_host")) return cannot;
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-qt-host-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);

    if (argc > 1 && std::strcmp(argv[1], "alert-after-progress") == 0) {
        AlertAfterProgress(argc, argv, folder);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return g_failures == 0 ? 0 : 1;
    }
    {
        // A headless session before the host has its QApplication.
        Host host;
        host.SetBlockingWaits(true);
        std::string error;
        if (!host.OpenSource(std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds", nullptr, &error)) {
            std::fprintf(stderr, "halvo_qt_host: %s\n", error.c_str());
            return 1;
        }
        int images = 0;
        ScanSettings settings;
        settings.negotiate = false;
        Check(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) == TWRC_SUCCESS, "CAP_INDICATORS refused");
        Check(host.Scan(settings, [&](const ScannedImage&) { return ++images, true; }, &error), "the first scan failed");
        Check(images == 2, "not two images before the QApplication");
        Check(host.CloseSource() == TWRC_SUCCESS, "the first CLOSEDS refused");
    }
    QApplication app(argc, argv);  // the host's own, made after a session
    {
        QWidget own;
        own.setWindowTitle("the host's own");
        own.resize(200, 100);
        own.show();
        Check(QTest::qWaitForWindowExposed(&own, 10000), "the host's own window never showed");
        Check(QApplication::instance() == &app && qobject_cast<QApplication*>(QCoreApplication::instance()),
              "the host's QApplication is not its own");
    }
    {
        Host host;
        std::string error;
        if (!host.OpenSource(std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds", nullptr, &error)) {
            std::fprintf(stderr, "halvo_qt_host: %s\n", error.c_str());
            return 1;
        }
        Check(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) == TWRC_SUCCESS, "CAP_XFERCOUNT refused");
        TW_USERINTERFACE ui{1, 0, nullptr};
        Check(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS, "ENABLEDS refused");

        bool closeAsked = false;
        int images = 0;
        std::future<bool> clicked = std::async(std::launch::async, &ClickScanWhenShown);
        QTimer serve;
        QObject::connect(&serve, &QTimer::timeout, [&] {
            for (TW_UINT16 message : host.TakeCallbacks()) {
                if (message == MSG_XFERREADY) {
                    std::string failed;
                    Check(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &failed),
                          "the transfer failed");
                } else if (message == MSG_CLOSEDSREQ) {
                    // Closed before the application quits: its quitting
                    // would close the source on its own.
                    closeAsked = true;
                    Check(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS,
                          "DISABLEDS refused");
                    Check(host.CloseSource() == TWRC_SUCCESS, "CLOSEDS refused");
                    QCoreApplication::quit();
                }
            }
        });
        serve.start(20);
        QTimer::singleShot(30000, [] { QCoreApplication::quit(); });  // a hung source ends the run
        app.exec();
        Check(clicked.get(), "the window never showed");
        Check(QApplication::topLevelWidgets().isEmpty(), "the source's window is in the host's process");
        Check(images == 2, "not two images");
        Check(closeAsked, "no close request");
        std::printf("halvo_qt_host: the callbacks served by the host's own loop; %d images\n", images);
    }
    {
        // The worker's session: the GUI thread only turns its loop; the
        // window's Scan is clicked from outside.
        std::atomic<bool> enabled{false}, closed{false};
        std::atomic<int> images{0};
        std::thread worker([&] {
            Host host;
            host.SetBlockingWaits(true);
            std::string error;
            if (!host.OpenSource(std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds", nullptr, &error)) {
                std::fprintf(stderr, "halvo_qt_host: the worker: %s\n", error.c_str());
            } else {
                host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF);
                TW_USERINTERFACE ui{1, 0, nullptr};
                enabled = host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
                if (enabled && host.WaitForCallback(std::chrono::seconds(50)) == MSG_XFERREADY) {
                    std::string failed;
                    int taken = 0;
                    host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++taken, true; }, &failed);
                    images = taken;
                }
                closed = host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS &&
                         host.CloseSource() == TWRC_SUCCESS;
            }
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        std::future<bool> shown = std::async(std::launch::async, &ClickScanWhenShown);
        QTimer::singleShot(60000, [] { QCoreApplication::quit(); });  // a hung source ends the run
        app.exec();
        worker.join();
        Check(enabled, "the worker's ENABLEDS refused");
        Check(shown.get(), "the worker's window never showed");
        Check(images == 2, "not two images for the worker");
        Check(closed, "the worker's source did not close");
        std::printf("halvo_qt_host: the worker's session beside the GUI thread's loop; %d images\n", images.load());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return g_failures == 0 ? 0 : 1;
}
