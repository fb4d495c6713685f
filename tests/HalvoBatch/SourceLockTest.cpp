// The source's lock, alone and through DS_Entry itself with a source of the
// test's: run under ThreadSanitizer, which sees any access it leaves
// unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// A source whose identity triplet gives the lock up for a while, as a
// callback outside a triplet does, and may send a triplet of its own from
// inside (as an application does from inside the source's callback).
std::atomic<bool> gReenter{false};
std::atomic<int> gNestedRan{0};

class ReenteredSource final : public CDataSource {
public:
    TW_UINT16 GetIdentity(TW_IDENTITY* origin, TW_MEMREF data) override {
        EXPECT_TRUE(SourceLock::shared().heldByThisThread());
        {
            ReleasedSourceLock released;
            EXPECT_FALSE(SourceLock::shared().heldByThisThread());
        }
        EXPECT_TRUE(SourceLock::shared().heldByThisThread());
        TW_UINT16 result = CDataSource::GetIdentity(origin, data);
        if (gReenter.exchange(false)) {
            EXPECT_TRUE(RunsTripletOnThisThread());
            TW_STATUS status{};
            if (DS_Entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS) ++gNestedRan;
        }
        return result;
    }
};

}  // namespace

// A triplet sent from inside a triplet runs at once, where it was sent (a
// lock that waited for itself would hang); the lock given up inside comes
// back whole, and none is left held once the triplet returns.
TEST(SourceLock, ATripletFromInsideATripletRunsInPlace) {
    CDataSource* (*previousMaker)() = CDataSource::sMakeDataSource;
    CDataSource::sMakeDataSource = []() -> CDataSource* { return new ReenteredSource; };
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    TW_IDENTITY origin{};
    origin.Id = 1;
    gReenter = true;
    TW_IDENTITY identity{};
    EXPECT_EQ(DS_Entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_EQ(gNestedRan, 1) << "the nested triplet ran";
    EXPECT_FALSE(CDataSource::RunsTripletOnThisThread());
    EXPECT_FALSE(SourceLock::shared().heldByThisThread());
    delete CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    CDataSource::sMakeDataSource = previousMaker;
}
