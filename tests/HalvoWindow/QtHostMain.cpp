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
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <future>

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

}  // namespace

int main(int argc, char** argv) {
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_qt_host")) return cannot;
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-qt-host-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);

    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "halvo_qt_host: %s\n", what);
            ++failures;
        }
    };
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
        check(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 0) == TWRC_SUCCESS, "CAP_INDICATORS refused");
        check(host.Scan(settings, [&](const ScannedImage&) { return ++images, true; }, &error), "the first scan failed");
        check(images == 2, "not two images before the QApplication");
        check(host.CloseSource() == TWRC_SUCCESS, "the first CLOSEDS refused");
    }
    QApplication app(argc, argv);  // the host's own, made after a session
    {
        QWidget own;
        own.setWindowTitle("the host's own");
        own.resize(200, 100);
        own.show();
        check(QTest::qWaitForWindowExposed(&own, 10000), "the host's own window never showed");
        check(QApplication::instance() == &app && qobject_cast<QApplication*>(QCoreApplication::instance()),
              "the host's QApplication is not its own");
    }
    {
        Host host;
        std::string error;
        if (!host.OpenSource(std::string(HALVO_BUNDLE) + "/Contents/Linux/Halvo.ds", nullptr, &error)) {
            std::fprintf(stderr, "halvo_qt_host: %s\n", error.c_str());
            return 1;
        }
        check(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF) == TWRC_SUCCESS, "CAP_XFERCOUNT refused");
        TW_USERINTERFACE ui{1, 0, nullptr};
        check(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS, "ENABLEDS refused");

        bool closeAsked = false;
        int images = 0;
        std::future<bool> clicked = std::async(std::launch::async, &ClickScanWhenShown);
        QTimer serve;
        QObject::connect(&serve, &QTimer::timeout, [&] {
            for (TW_UINT16 message : host.TakeCallbacks()) {
                if (message == MSG_XFERREADY) {
                    std::string failed;
                    check(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &failed),
                          "the transfer failed");
                } else if (message == MSG_CLOSEDSREQ) {
                    // Closed before the application quits: its quitting
                    // would close the source on its own.
                    closeAsked = true;
                    check(host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS,
                          "DISABLEDS refused");
                    check(host.CloseSource() == TWRC_SUCCESS, "CLOSEDS refused");
                    QCoreApplication::quit();
                }
            }
        });
        serve.start(20);
        QTimer::singleShot(30000, [] { QCoreApplication::quit(); });  // a hung source ends the run
        app.exec();
        check(clicked.get(), "the window never showed");
        check(QApplication::topLevelWidgets().isEmpty(), "the source's window is in the host's process");
        check(images == 2, "not two images");
        check(closeAsked, "no close request");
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
        check(enabled, "the worker's ENABLEDS refused");
        check(shown.get(), "the worker's window never showed");
        check(images == 2, "not two images for the worker");
        check(closed, "the worker's source did not close");
        std::printf("halvo_qt_host: the worker's session beside the GUI thread's loop; %d images\n", images.load());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}
