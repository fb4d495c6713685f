// The window while a triplet waits for the scanner on the host's thread: a
// slow feeder makes the transfers of a batch wait for each sheet, and the
// window's toolkit must go on turning meanwhile (its timers fire, its
// windows paint), as it does in the source's modal runs.
#include "WindowScanFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

using namespace HalvoWindowTest;

namespace {

// One triplet of the batch: how long it took, how often the toolkit's timer
// fired while it ran, and whether an event queued as it began was
// delivered before it returned.
struct Call {
    const char* name;
    qint64 took = 0;
    std::size_t ticks = 0;
    bool queuedDelivered = false;
};

}  // namespace

// The sheets take 2.5 s each to come, so some calls wait that long for the
// feeder; the toolkit turns through every wait: its timer goes on firing
// and an event queued as the call began (a user's click) is delivered
// before the call returns. Counted, not timed: a busy machine may delay any
// single turn, but a wait that turned nothing would see no tick at all.
TEST_F(WindowScan, TheToolkitTurnsWhileATransferWaitsForTheScanner) {
    Reopen("page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n");
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));

    // A timer of the toolkit's, every 10 ms.
    QElapsedTimer clock;
    clock.start();
    std::size_t fired = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++fired; });
    tick.start(10);
    std::vector<Call> calls;
    const auto timed = [&](const char* name, const std::function<TW_UINT16()>& send) {
        bool delivered = false;
        QMetaObject::invokeMethod(window, [&delivered] { delivered = true; }, Qt::QueuedConnection);
        const std::size_t before = fired;
        const qint64 start = clock.elapsed();
        const TW_UINT16 result = send();
        calls.push_back({name, clock.elapsed() - start, fired - before, delivered});
        QCoreApplication::sendPostedEvents();  // the queued event of a call that returned at once
        return result;
    };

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
    tick.stop();
    EXPECT_EQ(images, 3);

    const auto waited = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.took >= 2000; });
    EXPECT_GE(waited, 1) << "a call waited for the feeder";
    for (const Call& c : calls) {
        if (c.took < 2000) continue;
        std::printf("%s waited %lld ms; the toolkit's 10 ms timer fired %zu times\n", c.name,
                    static_cast<long long>(c.took), c.ticks);
        EXPECT_GE(c.ticks, 10u) << c.name << " waited " << c.took << " ms";
        EXPECT_TRUE(c.queuedDelivered) << c.name << " waited " << c.took << " ms";
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}
