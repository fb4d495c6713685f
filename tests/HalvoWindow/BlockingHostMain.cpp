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

#include "Halvo/Core/Twain.h"
#include "TwainHost/Host.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

TW_UINT16 UserInterface(Host& host, TW_UINT16 msg) {
    TW_USERINTERFACE ui{1, 0, nullptr};
    return host.Send(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: halvo_blocking_host BUNDLE scan|setup|in-callback|sigint|return\n");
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
