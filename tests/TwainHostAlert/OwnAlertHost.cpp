// A TWAIN application that presents the source's alerts itself: it exports
// the "ZuAlert" presenter's entry (the program is linked with its symbols
// exported), opens the source under a maker's name, starts a batch without
// the window and asks for the first image. Each alert it is given is
// printed on the standard output, one line, and answered from the
// command line's list in order (then Cancel, the last button).
//
//   halvo_own_alert_host SOURCE MAKER [ANSWER...]
//
// ANSWER: a button's index, "abort", or "bad" (a button the alert has not).
// The last line is the image transfer's return code. Exit 0 once the
// transfer returned, 1 when the source would not open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/AlertEntry.h"
#include "TwainHost/Host.h"

namespace {

std::vector<std::string> g_answers;
std::size_t g_next = 0;

std::string TextOf(const KezAlertText& text) { return std::string(text.bytes, text.length); }

}  // namespace

extern "C" int32_t KezAlertPresenter_ZuAlert(const KezAlertRecord* alert, KezAlertReply* answer) {
    if (!alert || !answer || alert->size < sizeof(KezAlertRecord) || answer->size < sizeof(KezAlertReply)) return 1;
    std::printf("alert: %s | %s | style %d | modal %d | return %u | buttons", TextOf(alert->message).c_str(),
                TextOf(alert->informative).c_str(), alert->style, alert->presentation == 0 ? 1 : 0,
                alert->returnButton);
    for (uint32_t i = 0; i < alert->buttonCount && i < KEZ_ALERT_BUTTONS_MAX; ++i)
        std::printf(" [%s]", TextOf(alert->buttons[i]).c_str());
    std::printf("\n");
    std::fflush(stdout);
    const std::string next = g_next < g_answers.size() ? g_answers[g_next++] : std::to_string(alert->buttonCount - 1);
    if (next == "abort") {
        answer->aborted = 1;
    } else if (next == "bad") {
        answer->button = alert->buttonCount + 4;
    } else {
        answer->button = static_cast<uint32_t>(std::strtoul(next.c_str(), nullptr, 10));
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: halvo_own_alert_host SOURCE MAKER [ANSWER...]\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) g_answers.emplace_back(argv[i]);
    TW_IDENTITY application = Kez::TwainHost::ApplicationIdentity();
    std::memset(application.Manufacturer, 0, sizeof application.Manufacturer);
    std::strncpy(application.Manufacturer, argv[2], sizeof application.Manufacturer - 1);
    Kez::TwainHost::Host host(application);
    std::string error;
    if (!host.OpenSource(argv[1], nullptr, &error)) {
        std::fprintf(stderr, "halvo_own_alert_host: %s\n", error.c_str());
        return 1;
    }
    host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF);
    TW_USERINTERFACE ui{0, 0, nullptr};
    TW_IMAGEINFO info{};
    if (host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS ||
        host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
        std::fprintf(stderr, "halvo_own_alert_host: the batch did not start\n");
        return 1;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    const TW_UINT16 rc = host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    std::printf("transfer: %u\n", rc);
    TW_PENDINGXFERS pending{};
    host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    host.CloseSource();
    return 0;
}
