// The source's lock and its triplet gate, through DS_Entry itself with a
// source of the test's whose triplet waits: run under ThreadSanitizer,
// which sees any access they leave unguarded. (The hand-off to the
// source's own toolkit thread is tried with that thread, in
// halvo_toolkit_tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Halvo/Core/Source/DSEntry.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "support/Watchdog.h"

// The lock is recursive for its holder and keeps two threads apart: a
// counter both change under it ends exact (ThreadSanitizer sees no race).
TEST(SourceLock, KeepsThreadsApartAndNestsForItsHolder) {
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            SourceLockHold outer;
            SourceLockHold inner;
            EXPECT_TRUE(SourceLock::shared().heldByThisThread());
            ++counter;
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_FALSE(SourceLock::shared().heldByThisThread());
}

namespace {

// A source whose identity triplet takes a while, waiting with the source's
// lock given up as a wait for the scanner or a headless session's hand-off
// to the toolkit does (so the lock alone would let another thread's
// triplet in), counts how many of it run at once, and may send a triplet
// of its own from inside (as an application does from inside the source's
// callback).
std::atomic<int> gRunning{0}, gMostAtOnce{0};
std::atomic<bool> gReenter{false};

class WaitingSource final : public CDataSource {
public:
    TW_UINT16 GetIdentity(TW_IDENTITY* origin, TW_MEMREF data) override {
        const int now = ++gRunning;
        for (int most = gMostAtOnce; now > most && !gMostAtOnce.compare_exchange_weak(most, now);) {
        }
        ++m_calls;  // the source's state: a race here is ThreadSanitizer's to see
        {
            ReleasedSourceLock released;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        TW_UINT16 result = CDataSource::GetIdentity(origin, data);
        if (gReenter.exchange(false)) {
            TW_STATUS status{};
            result = DS_Entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);  // runs here, at once
        }
        --gRunning;
        return result;
    }

private:
    long m_calls = 0;
};

}  // namespace

// Triplets from four application threads run one at a time, whole, their
// waits with the lock given up included (the gate alone keeps them apart
// then); a triplet sent from inside a triplet on its thread runs at once,
// where it was sent (waiting at the gate for itself would hang).
TEST(TripletGate, OneTripletAtATimeAndTheReentryRunsInPlace) {
    CDataSource* (*previousMaker)() = CDataSource::sMakeDataSource;
    CDataSource::sMakeDataSource = []() -> CDataSource* { return new WaitingSource; };
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    TW_IDENTITY origin{};
    origin.Id = 1;
    gReenter = true;
    TW_IDENTITY identity{};
    EXPECT_EQ(DS_Entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_FALSE(gReenter) << "the nested triplet ran";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                TW_IDENTITY mine{};
                if (DS_Entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &mine) != TWRC_SUCCESS) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(gMostAtOnce, 1) << "triplets of two threads ran at once";
    EXPECT_FALSE(TripletGate::shared().heldByThisThread());
    delete CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    CDataSource::sMakeDataSource = previousMaker;
}
