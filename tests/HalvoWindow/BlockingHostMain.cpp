// An application without an event loop, as TWAIN applications on Linux are
// written: it enables the source with its window and blocks its thread on a
// wait that only the source's DAT_NULL callback ends; nothing of it turns
// the window. The window is used from outside, through X. It prints what
// it got ("ready", "pages N bits B", "closed") on stdout, one line each.
//
//   halvo_blocking_host BUNDLE scan       ENABLEDS with the window; each MSG_XFERREADY's
//                                         pages taken; MSG_CLOSEDSREQ ends it
//   halvo_blocking_host BUNDLE setup      ENABLEDSUIONLY; MSG_CLOSEDSOK ends it
//   halvo_blocking_host BUNDLE in-callback  ENABLEDS with the window; the
//                                         callback itself sends DISABLEDS and CLOSEDS
//   halvo_blocking_host BUNDLE sigint     ENABLEDS with the window; SIGINT's
//                                         handler calls exit(0)
//   halvo_blocking_host BUNDLE return     ENABLEDS with the window; main returns
//                                         with the source enabled
//   halvo_blocking_host BUNDLE progress   ENABLEDS without the window, the
//                                         indicators on: the batch's images
//                                         taken until it ends ("images N ended
//                                         ERROR" when it did not end well); then
//                                         whether the toolkit was started, and
//                                         the threads CLOSEDS left ("left none")
//   halvo_blocking_host BUNDLE quiet      the same with the indicators off
//   halvo_turning_host BUNDLE turns       (built with Qt's core linked)
//                                         ENABLEDS with the window; after the
//                                         window's Scan, each transfer triplet
//                                         is timed against a timer of the
//                                         source's toolkit ("turned" when every
//                                         call that waited 2 s for the feeder saw
//                                         the toolkit turn)
// The scanner is the simulated one of KEZ_SIM_SCENARIO. Exits 0 when the
// session went as asked, 1 otherwise, 2 on bad use.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef KEZ_HOST_WATCHES_TOOLKIT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#endif

#include "Halvo/Core/Twain.h"
#include "TwainHost/Host.h"
#include "TwainHost/LastingThreads.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The names of the process's threads but the main one and the toolkit's
// lasting ones; "none" for no other.
std::string OtherThreads(bool* toolkit) {
    std::string names;
    for (const std::string& name : KezTest::threadNamesOfProcess(false)) {
        if (name == "halvo-toolkit") *toolkit = true;
        if (!KezTest::IsLastingToolkitThread(name)) names += (names.empty() ? "" : ",") + name;
    }
    return names.empty() ? "none" : names;
}

TW_UINT16 UserInterface(Host& host, TW_UINT16 msg, TW_BOOL showUI = 1) {
    TW_USERINTERFACE ui{showUI, 0, nullptr};
    return host.Send(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
}

#ifdef KEZ_HOST_WATCHES_TOOLKIT
// The transfers of the batch the window's Scan started, each triplet timed
// against a 10 ms timer of the source's own toolkit thread (the process has
// no application of its own: QCoreApplication::instance() is the source's).
// A call that waited 2 s or more for the feeder must have seen the timer
// fire and an event queued to the toolkit as it began delivered before it
// returned. Counted, not timed: a busy machine may delay any single turn,
// but a wait that turned nothing sees no tick at all.
bool TransfersTurnTheToolkit(Host& host) {
    QCoreApplication* toolkit = QCoreApplication::instance();
    if (!toolkit) {
        std::fprintf(stderr, "halvo_blocking_host: the source made no toolkit\n");
        return false;
    }
    static std::atomic<std::size_t> fired{0};
    QTimer* tick = nullptr;
    QMetaObject::invokeMethod(toolkit, [&tick] {
        tick = new QTimer;
        QObject::connect(tick, &QTimer::timeout, [] { ++fired; });
        tick->start(10);
    }, Qt::BlockingQueuedConnection);
    QElapsedTimer clock;
    clock.start();
    int waited = 0;
    bool turned = true;
    const auto timed = [&](const char* name, TW_UINT16 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        std::atomic<bool> delivered{false};
        QMetaObject::invokeMethod(toolkit, [&delivered] { delivered = true; }, Qt::QueuedConnection);
        const std::size_t before = fired;
        const qint64 start = clock.elapsed();
        const TW_UINT16 result = host.Send(dg, dat, msg, data);
        const qint64 took = clock.elapsed() - start;
        const std::size_t ticks = fired - before;
        const bool queued = delivered;
        if (took >= 2000) {
            ++waited;
            std::printf("%s waited %lld ms; the toolkit's timer fired %zu times, the queued event %s\n", name,
                        static_cast<long long>(took), ticks, queued ? "was delivered" : "was not delivered");
            if (ticks < 10 || !queued) turned = false;
        }
        // The queued event of a call that returned at once is delivered before the next one.
        QMetaObject::invokeMethod(toolkit, [] {}, Qt::BlockingQueuedConnection);
        return result;
    };
    int images = 0;
    for (TW_UINT16 pending = 1; pending != 0 && images < 10;) {
        TW_IMAGEINFO info{};
        if (timed("DAT_IMAGEINFO", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
        TW_UINT16 result;
        do {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
            result = timed("DAT_IMAGEMEMXFER", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        } while (result == TWRC_SUCCESS);
        if (result != TWRC_XFERDONE) return false;
        ++images;
        TW_PENDINGXFERS transfers{};
        if (timed("MSG_ENDXFER", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers) != TWRC_SUCCESS) return false;
        pending = static_cast<TW_UINT16>(transfers.Count);
    }
    QMetaObject::invokeMethod(toolkit, [tick] { delete tick; }, Qt::BlockingQueuedConnection);
    Say("images " + std::to_string(images) + " waited " + std::to_string(waited));
    if (waited == 0) std::fprintf(stderr, "halvo_blocking_host: no call waited for the feeder\n");
    return turned && waited > 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: halvo_blocking_host BUNDLE scan|setup|in-callback|sigint|return|progress|quiet|turns\n");
        return 2;
    }
    const std::string mode = argv[2];
    // Left to the process's end: the source is unloaded by the exit.
    Host& host = *new Host;
    host.SetBlockingWaits(true);
    std::string error;
    // A scanner another process holds (another test's) is waited for, 30 s at most.
    TW_UINT16 condition = 0;
    bool open = false;
    for (int tries = 0; !(open = host.OpenSource(argv[1], &condition, &error)) && condition == TWCC_MAXCONNECTIONS && tries < 60; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!open) {
        std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
        return 1;
    }
    host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF);
    if (mode == "scan") {
        ScanSettings settings;
        settings.window = ScanSettings::Window::Show;
        settings.negotiate = false;
        int pages = 0, bits = 0;
        Say("ready");
        const bool ok = host.Scan(settings, [&](const ScannedImage& image) {
            ++pages;
            bits = image.info.BitsPerPixel;
            return true;
        }, &error, std::chrono::seconds(50));
        Say("pages " + std::to_string(pages) + " bits " + std::to_string(bits));
        if (!ok) std::fprintf(stderr, "halvo_blocking_host: %s\n", error.c_str());
        const bool closed = host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return ok && closed ? 0 : 1;
    }
#ifdef KEZ_HOST_WATCHES_TOOLKIT
    if (mode == "turns") {
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1) != TWRC_SUCCESS) return 1;
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
        if (!TransfersTurnTheToolkit(host)) return 1;
        Say("turned");
        const bool closed = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return closed ? 0 : 1;
    }
#endif
    if (mode == "progress" || mode == "quiet") {
        if (host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, mode == "progress") != TWRC_SUCCESS) return 1;
        if (UserInterface(host, MSG_ENABLEDS, 0) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_XFERREADY) return 1;
        int images = 0;
        const bool ok = host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error);
        Say("images " + std::to_string(images) + (ok ? " done" : " ended " + error));
        UserInterface(host, MSG_DISABLEDS, 0);
        bool toolkit = false;
        OtherThreads(&toolkit);
        Say(toolkit ? "toolkit started" : "toolkit not started");
        if (host.CloseSource() != TWRC_SUCCESS) return 1;
        // Threads of the source's that CLOSEDS ends may take a moment to be gone.
        std::string left;
        for (int i = 0; i < 100 && (left = OtherThreads(&toolkit)) != "none"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Say("left " + left);
        return 0;
    }
    if (mode == "setup") {
        if (UserInterface(host, MSG_ENABLEDSUIONLY) != TWRC_SUCCESS) return 1;
        Say("ready");
        const auto message = host.WaitForCallback(std::chrono::seconds(50));
        if (message != MSG_CLOSEDSOK) return 1;
        Say("closedsok");
        const bool closed = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS && host.CloseSource() == TWRC_SUCCESS;
        if (closed) Say("closed");
        return closed ? 0 : 1;
    }
    if (mode == "in-callback") {
        std::atomic<int> closed{0};  // 1 closed, 2 refused
        host.SetCallbackHook([&](TW_UINT16 message) {
            if (message != MSG_CLOSEDSREQ) return;
            TW_IDENTITY source = host.Source();
            const bool ok = UserInterface(host, MSG_DISABLEDS) == TWRC_SUCCESS &&
                            host.Send(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source) == TWRC_SUCCESS;
            closed = ok ? 1 : 2;
        });
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (host.WaitForCallback(std::chrono::seconds(50)) != MSG_CLOSEDSREQ) return 1;
        // The callback's own closing may still be under way on the source's thread.
        for (int i = 0; i < 200 && closed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (closed != 1) return 1;
        Say("closed");
        host.Unload();
        return 0;
    }
    if (mode == "sigint" || mode == "return") {
        if (mode == "sigint") {
            struct sigaction action {};
            action.sa_handler = [](int) { std::exit(0); };
            ::sigaction(SIGINT, &action, nullptr);
        }
        if (UserInterface(host, MSG_ENABLEDS) != TWRC_SUCCESS) return 1;
        Say("ready");
        if (mode == "return") {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            return 0;
        }
        for (;;) ::pause();
    }
    std::fprintf(stderr, "halvo_blocking_host: unknown mode %s\n", mode.c_str());
    return 2;
}
