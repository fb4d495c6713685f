// The reader's pacing and its stops: the pause above the high mark with the
// scanner kept awake (on a virtual clock), and the panel key that aborts a
// batch.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Clock;
using Kez::Platform::VirtualClock;

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRead = 0x28;

tagScanParam pacingPage(bool continuous) {
    tagScanParam p{};
    p.nResolution = 150;
    p.fWidth = 1200;
    p.fLength = 2400;
    p.nColorMode = 1;
    p.nRotation = 1;
    p.bContinuous = continuous ? 1 : 0;
    return p;
}

// Waits (for real, at most 5 s) until `done` answers true.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the scanner has seen no READ for 200 ms: the reader rests.
void settled(SimConnection& c) {
    int reads = -1;
    for (int quiet = 0; quiet < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = CountOpcode(c, kRead);
        quiet = now == reads ? quiet + 1 : 0;
        reads = now;
    }
}

// The shared clock is virtual while it lives; this thread drives it.
struct VirtualTime {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    VirtualTime() { Clock::setShared(clock); }
    ~VirtualTime() { Clock::setShared(nullptr); }

    // The paused reader sleeps on the clock; time passes a second at a time,
    // each once it sleeps again, so each second is seen with what it brings
    // (a TEST UNIT READY is sent before the reader sleeps on).
    bool whenAsleep() {
        return eventually([&] { return clock->sleepers() > 0; });
    }
    bool pass(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            if (!whenAsleep()) return false;
            clock->advance(std::chrono::seconds(1));
        }
        return whenAsleep();
    }
};

void takePage(COrvaQZ& s, const tagScanParam& page) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(page.nPageWidth));
    for (int y = 0; y < page.nPageLength; ++y) {
        unsigned lines = 1;
        if (s.ReadLines(line.data(), static_cast<unsigned>(line.size()), &lines) != 0 || lines == 0) break;
    }
    s.ScanComplete();
}

// Small marks: the reader pauses with one page waiting behind the host's.
COrvaQZ::Pacing smallMarks() {
    COrvaQZ::Pacing pacing;
    pacing.high = 256;
    pacing.low = 128;
    return pacing;
}

}  // namespace

TEST(HalvoPacing, TheReaderPausesAboveTheHighMarkKeepsTheScannerAwakeAndResumes) {
    VirtualTime time;
    SimConnection c(feeder("sheets 4\n"));
    COrvaQZ& s = c.scanner();
    s.SetPacing(smallMarks());
    tagScanParam p = pacingPage(true);
    ASSERT_EQ(s.StartScan(&p), 0u);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    // The host holds the first page; the second waits unprocessed.
    settled(c);
    EXPECT_GT(s.BufferedBytes(), 256u);
    const int reads = CountOpcode(c, kRead);
    const int awake = CountOpcode(c, kTestUnitReady);
    ASSERT_TRUE(time.pass(4));
    EXPECT_EQ(CountOpcode(c, kTestUnitReady), awake) << "not before 5 s";
    ASSERT_TRUE(time.pass(1));
    EXPECT_EQ(CountOpcode(c, kTestUnitReady), awake + 1);
    ASSERT_TRUE(time.pass(5));
    EXPECT_EQ(CountOpcode(c, kTestUnitReady), awake + 2);
    EXPECT_EQ(CountOpcode(c, kRead), reads) << "nothing read while paused";

    // The host takes its page: the second is processed, the buffer falls
    // below the low mark and the rest of the batch comes.
    int pages = 1;
    std::uint32_t code = 0;
    do {
        takePage(s, page);
    } while ((code = s.ScanPage(&page)) == 0 && ++pages < 10);
    EXPECT_EQ(code, COrvaQZ::kBatchEnded);
    EXPECT_EQ(pages, 4);
    EXPECT_GT(CountOpcode(c, kRead), reads);
    EXPECT_EQ(s.FinishScan(), 0u);
}

TEST(HalvoPacing, AScannerFailingDuringThePauseEndsTheBatchWithItsError) {
    // The TEST UNIT READYs the scan start sends; the pause's first one fails.
    int started = 0;
    {
        SimConnection probe(feeder("sheets 1\n"));
        tagScanParam p = pacingPage(true);
        ASSERT_EQ(probe.scanner().StartScan(&p), 0u);
        started = CountOpcode(probe, kTestUnitReady);
        probe.scanner().FinishScan();
    }
    VirtualTime time;
    SimConnection c(feeder("sheets 4\nfault 0 " + std::to_string(started + 1) + " check1 2 4 0\n"));
    COrvaQZ& s = c.scanner();
    s.SetPacing(smallMarks());
    tagScanParam p = pacingPage(true);
    ASSERT_EQ(s.StartScan(&p), 0u);
    ASSERT_EQ(CountOpcode(c, kTestUnitReady), started);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    settled(c);
    ASSERT_TRUE(time.whenAsleep());
    time.clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] { return CountOpcode(c, kTestUnitReady) == started + 1; }));
    // The pages read before the pause come; then the scanner's error.
    takePage(s, page);
    EXPECT_EQ(s.ScanPage(&page), 0u);
    takePage(s, page);
    EXPECT_EQ(s.ScanPage(&page), COrvaQZ::kNotReady);
    EXPECT_EQ(s.FinishScan(), 0u);
}

TEST(HalvoPacing, ThePanelKeyInTheMaskAbortsTheBatch) {
    struct Case {
        const char* name;
        int key;
        unsigned mask;
        bool continuous;
        bool aborts;
    };
    // Key 16 is the start key, bit 8000h of the panel status.
    const Case cases[] = {
        {"start key, continuous", 16, 0x8000, true, true},
        {"start key, sheet by sheet", 16, 0x8000, false, true},
        {"another key", 1, 0x8000, true, false},
        {"no mask", 16, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SimConnection c(feeder("sheets 2\npanel_key " + std::to_string(k.key) + "\n"));
        COrvaQZ& s = c.scanner();
        s.SetEzKeyAbort(k.mask);
        tagScanParam p = pacingPage(k.continuous);
        ASSERT_EQ(s.StartScan(&p), 0u);
        const int discharges = CountOpcode(c, 0x31);
        const int reads = CountOpcode(c, kRead);
        tagScanParam page{};
        const std::uint32_t code = s.ScanPage(&page);
        if (!k.aborts) {
            EXPECT_EQ(code, 0u);
            EXPECT_EQ(s.AbortState(), 0u);
            s.FinishScan();
            continue;
        }
        EXPECT_EQ(code, COrvaQZ::kCancelled);
        EXPECT_EQ(s.AbortState(), 2u);
        EXPECT_EQ(CountOpcode(c, 0x31), discharges + 1) << "OBJECT POSITION, discharge";
        EXPECT_EQ(CountOpcode(c, 0xD8) > 0, k.continuous) << "STOP BATCH";
        EXPECT_EQ(CountOpcode(c, kRead), reads + 1) << "only the panel's status was read";
        unsigned lines = 1;
        std::uint8_t line[150];
        EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 1u);
        EXPECT_EQ(s.FinishScan(), 0u);
        EXPECT_EQ(s.AbortState(), 0u);
    }
}
