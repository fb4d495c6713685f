// A minimal Qt host: its own QApplication made before the source is loaded,
// its own loop (QApplication::exec) serving the window, the source's
// callbacks picked up by a timer of the loop. The user's Scan is clicked
// once the window shows; the images are taken at MSG_XFERREADY; at the
// source's close request the host disables and closes it and quits. Then
// a second session, as Qt programs keep long work off the GUI thread: a
// worker thread opens the source and sends ENABLEDS with the window, which
// shows on the GUI thread while it turns its loop; the worker takes the
// batch that Scan starts and closes the source. Exits 0 when the window
// came, two sheets came over and the source closed, each time; 1 otherwise
// (77 without Xvfb, as CTest's skip, unless KEZ_REQUIRE_DISPLAY=1).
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

#include "Halvo/Core/Base/Twain.h"
#include "Qt/XvfbServer.h"
#include "TwainHost/Host.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

int main(int argc, char** argv) {
    UITest::XvfbServer server;
    if (const int cannot = server.enter("halvo_qt_host")) return cannot;
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-qt-host-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);

    QApplication app(argc, argv);  // the host's own, before the source
    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "halvo_qt_host: %s\n", what);
            ++failures;
        }
    };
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

        bool clicked = false, closeAsked = false;
        int images = 0;
        QTimer serve;
        QObject::connect(&serve, &QTimer::timeout, [&] {
            if (!clicked) {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() != "mWindow" || !top->isVisible()) continue;
                    check(top->window() == top && QApplication::instance() == &app, "the window is not the host's");
                    if (QWidget* scan = top->findChild<QWidget*>("tag-610")) {
                        clicked = true;
                        QTest::mouseClick(scan, Qt::LeftButton);
                    }
                }
                return;
            }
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
        check(clicked, "the window never showed");
        check(images == 2, "not two images");
        check(closeAsked, "no close request");
        std::printf("halvo_qt_host: the window served by the host's own loop; %d images\n", images);
    }
    {
        // The worker's session: its ENABLEDS waits while the GUI thread
        // shows the window; the GUI thread only turns its loop and clicks.
        std::atomic<bool> shown{false}, enabled{false}, closed{false};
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
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (shown) return;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != "mWindow" || !top->isVisible()) continue;
                if (QWidget* scan = top->findChild<QWidget*>("tag-610")) {
                    shown = true;
                    QTest::mouseClick(scan, Qt::LeftButton);
                }
            }
        });
        look.start(20);
        QTimer::singleShot(60000, [] { QCoreApplication::quit(); });  // a hung source ends the run
        app.exec();
        worker.join();
        check(enabled, "the worker's ENABLEDS refused");
        check(shown, "the worker's window never showed");
        check(images == 2, "not two images for the worker");
        check(closed, "the worker's source did not close");
        std::printf("halvo_qt_host: the worker's window served on the GUI thread; %d images\n", images.load());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}
