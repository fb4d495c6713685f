// The window while a triplet waits for the scanner: a slow feeder makes the
// transfers of a batch wait for each sheet, and the toolkit of the source's
// process must go on turning meanwhile (the user's clicks are taken, its
// windows paint), as it does in the source's modal runs.
#include "WindowScanFixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace HalvoWindowTest;

namespace {

// One triplet of the batch: how long it took, and how many of the user's
// requests the window answered while it ran.
struct Call {
    const char* name;
    qint64 took = 0;
    std::size_t ticks = 0;
};

}  // namespace

// The sheets take 2.5 s each to come, so some calls wait that long for the
// feeder; the toolkit turns through every wait: a user reading the window
// over and over (each reading served on the source's main thread, in its
// loop) is answered again and again before the call returns. Counted, not
// timed: a busy machine may delay any single turn, but a wait that turned
// nothing would answer none at all.
TEST_F(WindowScan, TheToolkitTurnsWhileATransferWaitsForTheScanner) {
    Reopen("page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n");
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));

    // The user, reading the window every 10 ms.
    QElapsedTimer clock;
    clock.start();
    std::atomic<std::size_t> answered{0};
    std::atomic<bool> reading{true};
    std::thread user([&] {
        while (reading) {
            if (window.isVisible()) ++answered;
            std::this_thread::sleep_for(10ms);
        }
    });
    std::vector<Call> calls;
    const auto timed = [&](const char* name, const std::function<TW_UINT16()>& send) {
        const std::size_t before = answered;
        const qint64 start = clock.elapsed();
        const TW_UINT16 result = send();
        calls.push_back({name, clock.elapsed() - start, answered - before});
        return result;
    };
    struct Join {
        std::atomic<bool>& reading;
        std::thread& user;
        ~Join() {
            reading = false;
            user.join();
        }
    } join{reading, user};

    int images = 0;
    for (TW_UINT16 pending = 1; pending != 0 && images < 10;) {
        TW_IMAGEINFO info{};
        ASSERT_EQ(timed("DAT_IMAGEINFO", [&] { return host.Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info); }),
                  TWRC_SUCCESS);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.ImageWidth) * 3 * 64);
        TW_UINT16 result;
        do {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
            result = timed("DAT_IMAGEMEMXFER", [&] { return host.Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer); });
        } while (result == TWRC_SUCCESS);
        ASSERT_EQ(result, TWRC_XFERDONE);
        ++images;
        TW_PENDINGXFERS transfers{};
        ASSERT_EQ(timed("MSG_ENDXFER", [&] { return host.Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers); }),
                  TWRC_SUCCESS);
        pending = static_cast<TW_UINT16>(transfers.Count);
    }
    reading = false;
    EXPECT_EQ(images, 3);

    const auto waited = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.took >= 2000; });
    EXPECT_GE(waited, 1) << "a call waited for the feeder";
    for (const Call& c : calls) {
        if (c.took < 2000) continue;
        std::printf("%s waited %lld ms; the window answered the user %zu times\n", c.name,
                    static_cast<long long>(c.took), c.ticks);
        EXPECT_GE(c.ticks, 10u) << c.name << " waited " << c.took << " ms";
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}
