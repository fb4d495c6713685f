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

// One triplet of the batch: how long it took and the longest time the
// toolkit's timer went without firing while it ran.
struct Call {
    const char* name;
    qint64 took = 0;
    qint64 longestGap = 0;
};

}  // namespace

TEST_F(WindowScan, TheToolkitTurnsWhileATransferWaitsForTheScanner) {
    Reopen("page feeder\nsheets 3\nfeed_ms 1500\nprinted 1\n");
    ASSERT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    ASSERT_EQ(host.SetOneValue(CAP_INDICATORS, TWTY_BOOL, 1), TWRC_SUCCESS);
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));

    // A timer of the toolkit's, every 10 ms: the times it fired.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> fired;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { fired.push_back(clock.elapsed()); });
    tick.start(10);
    std::vector<Call> calls;
    const auto timed = [&](const char* name, const std::function<TW_UINT16()>& send) {
        const qint64 start = clock.elapsed();
        const TW_UINT16 result = send();
        const qint64 end = clock.elapsed();
        qint64 last = start, gap = 0;
        for (const qint64 t : fired) {
            if (t < start || t > end) continue;
            gap = std::max(gap, t - last);
            last = t;
        }
        calls.push_back({name, end - start, std::max(gap, end - last)});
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

    // The sheets take 1.5 s each to come: some calls waited for them, and
    // the toolkit's timer went on firing through every wait (a host's
    // thread that turned only the source's idle timers, 0.3 s apart, left
    // it more than 300 ms without a turn).
    const auto waited = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.took >= 500; });
    EXPECT_GE(waited, 1) << "a call waited for the feeder";
    for (const Call& c : calls) {
        if (c.took < 500) continue;
        std::printf("%s waited %lld ms, the toolkit's timer at most %lld ms apart\n", c.name,
                    static_cast<long long>(c.took), static_cast<long long>(c.longestGap));
        EXPECT_LT(c.longestGap, 250) << c.name << " waited " << c.took << " ms";
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}
