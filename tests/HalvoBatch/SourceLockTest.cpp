// The source's one lock and the hand-off of triplets to a toolkit thread,
// with a stand-in for the toolkit: a thread that delivers its events one at
// a time, each under the lock, as the source's own QApplication does. Run
// under ThreadSanitizer, which sees any access the lock leaves unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Halvo/Core/DSEntry.h"
#include "Halvo/Core/DataSource.h"
#include "Halvo/Core/SourceLock.h"
#include "Halvo/Core/UIController.h"

namespace {

// The stand-in toolkit: events posted from any thread, delivered in order
// on its own thread under the source's lock; run() posts one and waits.
class StandInToolkit {
public:
    StandInToolkit() : m_thread([this] { loop(); }) {}
    ~StandInToolkit() {
        post([this] { m_done = true; });
        m_thread.join();
    }
    std::thread::id id() const { return m_thread.get_id(); }
    void post(std::function<void()> event) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    void run(const std::function<void()>& work) {
        if (std::this_thread::get_id() == id()) return work();
        ReleasedSourceLock released;
        std::mutex doneMutex;
        std::condition_variable doneChanged;
        bool done = false;
        post([&] {
            work();
            std::lock_guard<std::mutex> hold(doneMutex);
            done = true;
            doneChanged.notify_all();
        });
        std::unique_lock<std::mutex> hold(doneMutex);
        doneChanged.wait(hold, [&] { return done; });
    }

private:
    void loop() {
        while (!m_done) {
            std::function<void()> event;
            {
                std::unique_lock<std::mutex> hold(m_mutex);
                m_changed.wait(hold, [&] { return !m_events.empty(); });
                event = std::move(m_events.front());
                m_events.pop_front();
            }
            SourceLockHold hold;
            event();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_events;
    bool m_done = false;  // only the toolkit's thread touches it
    std::thread m_thread;
};

}  // namespace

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

// The host's thread holds the lock (a triplet) and hands work to the
// toolkit's thread while that thread delivers a click, which takes the
// lock too: the hand-off gives the host's holds up for the wait, so both
// run, neither waits for the other for ever, and the host has its two
// holds back afterwards.
TEST(SourceLock, AHandOffGivesTheLockUpWhileItWaits) {
    StandInToolkit toolkit;
    long state = 0;  // the source's state, changed only under the lock
    std::atomic<bool> clicked{false};
    SourceLockHold triplet;
    SourceLockHold nested;
    toolkit.post([&] {
        ++state;  // the click's action
        clicked = true;
    });
    std::thread::id ranOn;
    toolkit.run([&] {
        ranOn = std::this_thread::get_id();
        state += 10;
    });
    EXPECT_EQ(ranOn, toolkit.id());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(state, 11);
    EXPECT_TRUE(SourceLock::shared().heldByThisThread());
    ++state;  // the host's holds are back
    EXPECT_EQ(state, 12);
}

namespace {

StandInToolkit* gToolkit = nullptr;
std::thread::id gIdentityThread;

class RecordingSource final : public CDataSource {
public:
    TW_UINT16 GetIdentity(TW_IDENTITY* origin, TW_MEMREF data) override {
        gIdentityThread = std::this_thread::get_id();
        return CDataSource::GetIdentity(origin, data);
    }
};

}  // namespace

// With a toolkit thread registered and running, DS_Entry hands every
// triplet from another thread to it and answers what it answered; without
// one the triplet runs on the caller's thread.
TEST(SourceLock, TripletsRunOnTheToolkitsThreadWhileItRuns) {
    CDataSource* (*previousMaker)() = CDataSource::sMakeDataSource;
    CDataSource::sMakeDataSource = [] () -> CDataSource* { return new RecordingSource; };
    for (const bool withThread : {true, false}) {
        SCOPED_TRACE(withThread ? "toolkit thread" : "none");
        StandInToolkit toolkit;
        gToolkit = withThread ? &toolkit : nullptr;
        UIThreadOps ops;
        ops.servesOthers = [] { return gToolkit && std::this_thread::get_id() != gToolkit->id(); };
        ops.run = [](const std::function<void()>& work) {
            if (gToolkit) {
                gToolkit->run(work);
            } else {
                work();
            }
        };
        registerUIThread(ops);
        TW_IDENTITY origin{};
        origin.Id = 1;
        TW_IDENTITY identity{};
        EXPECT_EQ(DS_Entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
        EXPECT_EQ(gIdentityThread, withThread ? toolkit.id() : std::this_thread::get_id());
        registerUIThread(UIThreadOps{});
        gToolkit = nullptr;
    }
    delete CDataSource::sCurrentDataSource;
    CDataSource::sCurrentDataSource = nullptr;
    CDataSource::sMakeDataSource = previousMaker;
}
