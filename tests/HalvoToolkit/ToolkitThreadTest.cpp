// The source's own toolkit thread and the triplet gate, with the source's
// own code (DS_Entry, the gate, ToolkitThread's hand-off) on Qt's off-screen
// platform, and a source of the test's whose triplet, on the toolkit's
// thread, turns the toolkit's loop while it waits as the source's waits for
// the scanner do. Run under ThreadSanitizer too; Debian's Qt is not
// instrumented, so what lies inside Qt's libraries is not reported (the
// suppressions below), only the source's and the test's own accesses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/Core/Source/DSEntry.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/UIController.h"
#include "Halvo/UI/Qt/ToolkitThread.h"
#include "support/Watchdog.h"

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6DBus.so.6\ncalled_from_lib:libQt6XcbQpa.so.6\n";
}

namespace {

using namespace HalvoUI::QtUI;

std::atomic<int> gRunning{0}, gMostAtOnce{0};
std::atomic<bool> gDeliveredInWait{false};
std::thread::id gRanOn;  // written by the triplet, read after DS_Entry returned

// The identity triplet "waits for the scanner" 100 ms: on the toolkit's
// thread by turning a nested loop of it, during which the thread itself
// queues an event that the loop must deliver before the triplet returns.
class WaitingSource final : public CDataSource {
public:
    TW_UINT16 GetIdentity(TW_IDENTITY* origin, TW_MEMREF data) override {
        const int now = ++gRunning;
        for (int most = gMostAtOnce; now > most && !gMostAtOnce.compare_exchange_weak(most, now);) {
        }
        gRanOn = std::this_thread::get_id();
        ++m_calls;
        if (ToolkitThread::isToolkitThread()) {
            QEventLoop wait;
            QTimer::singleShot(20, [] {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { gDeliveredInWait = true; },
                                          Qt::QueuedConnection);
            });
            QTimer::singleShot(100, &wait, &QEventLoop::quit);
            wait.exec();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        --gRunning;
        return CDataSource::GetIdentity(origin, data);
    }

private:
    long m_calls = 0;
};

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A runtime folder of the test's own, gone after it: without one
        // Qt makes /tmp/runtime-<user> and leaves it.
        m_runtime = (std::filesystem::temp_directory_path() / "halvo-toolkit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(m_runtime.data()), nullptr);
        ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        ToolkitThread::WindowLibrary offScreen;
        offScreen.displayReachable = [] { return true; };  // Qt's off-screen platform
        ToolkitThread::Register(offScreen);
        m_previousMaker = CDataSource::sMakeDataSource;
        CDataSource::sMakeDataSource = []() -> CDataSource* { return new WaitingSource; };
        gRunning = 0;
        gMostAtOnce = 0;
        gDeliveredInWait = false;
    }
    void TearDown() override {
        ToolkitThread::stopAndJoin();
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        CDataSource::sMakeDataSource = m_previousMaker;
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
    static TW_UINT16 Identity() {
        TW_IDENTITY origin{};
        origin.Id = 1;
        TW_IDENTITY identity{};
        return DS_Entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity);
    }
    static std::thread::id ToolkitsThread() {
        std::thread::id id;
        ToolkitThread::run([&] { id = std::this_thread::get_id(); });
        return id;
    }

private:
    CDataSource* (*m_previousMaker)() = nullptr;
    std::string m_runtime;
};

}  // namespace

// Serving a window, the toolkit runs the triplets an application thread
// hands it, and turns while one waits: an event it queues itself during the
// wait is delivered before the triplet returns.
TEST_F(Toolkit, ServingAWindowItRunsTheTripletsAndTurnsWhileOneWaits) {
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    ASSERT_TRUE(ToolkitThread::start(true));
    const std::thread::id toolkit = ToolkitsThread();
    ASSERT_NE(toolkit, std::this_thread::get_id());
    EXPECT_EQ(Identity(), TWRC_SUCCESS);
    EXPECT_EQ(gRanOn, toolkit);
    EXPECT_TRUE(gDeliveredInWait) << "the toolkit turned while the triplet waited";
}

// Triplets of four application threads, handed to the toolkit, run one at
// a time, whole: none is taken inside another's nested loop, which turns
// window events only.
TEST_F(Toolkit, AnotherThreadsTripletWaitsAtTheGateNotInsideAWait) {
    KezTest::Watchdog watchdog(std::chrono::seconds(120));
    ASSERT_TRUE(ToolkitThread::start(true));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (Identity() != TWRC_SUCCESS) ++failures;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(gMostAtOnce, 1) << "a triplet ran inside another's wait";
}

// Presenting a headless session, the toolkit runs none of the triplets:
// they stay on the caller's thread; work handed to it still runs there.
TEST_F(Toolkit, PresentingItLeavesTheTripletsOnTheCallersThread) {
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    ASSERT_TRUE(ToolkitThread::start(false));
    EXPECT_FALSE(ToolkitThread::servesTriplets());
    EXPECT_EQ(Identity(), TWRC_SUCCESS);
    EXPECT_EQ(gRanOn, std::this_thread::get_id());
    EXPECT_NE(ToolkitsThread(), std::this_thread::get_id());
}

// Work handed over by several threads at once (as a presenting toolkit's
// callers do, with no gate between them): each call returns once its own
// work ran on the toolkit's thread, and what the work throws comes back to
// its caller, whose next hand-off still runs.
TEST_F(Toolkit, EachHandOffReturnsAfterItsOwnWorkAndCarriesItsException) {
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    ASSERT_TRUE(ToolkitThread::start(false));
    const std::thread::id toolkit = ToolkitsThread();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool ran = false;
                std::thread::id on;
                ToolkitThread::run([&] {
                    on = std::this_thread::get_id();
                    ran = true;
                });
                if (!ran || on != toolkit) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, 0) << "a call returned before its work ran there";
    EXPECT_THROW(ToolkitThread::run([] { throw std::runtime_error("the work failed"); }), std::runtime_error);
    EXPECT_EQ(ToolkitsThread(), toolkit);
}

// The callbacks a window's events cause go out in order from the callback
// thread; those still queued when the session ends are dropped, and the
// next session's go out again (once a call queued for an ended session
// still reached the application).
TEST_F(Toolkit, CallbacksOfAnEndedSessionAreDropped) {
    KezTest::Watchdog watchdog(std::chrono::seconds(60));
    ASSERT_TRUE(ToolkitThread::start(true));
    std::mutex mutex;
    std::condition_variable changed;
    bool firstRuns = false, release = false, laterRan = false;
    std::vector<int> made;
    const auto call = [&](int which) {
        return [&, which] {
            std::unique_lock<std::mutex> hold(mutex);
            made.push_back(which);
            if (which == 1) {
                firstRuns = true;
                changed.notify_all();
                changed.wait(hold, [&] { return release; });
            }
            if (which == 3) laterRan = true;
            changed.notify_all();
        };
    };
    // As a window's event causes them, outside any triplet.
    bool madeAtOnce = true;
    ToolkitThread::run([&] {
        madeAtOnce = toolkitThread().callApplication(call(1), false);
        toolkitThread().callApplication(call(2), false);
    });
    EXPECT_FALSE(madeAtOnce) << "a handed-over callback was reported made before it was";
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return firstRuns; });
    }
    ToolkitThread::dropCallbacks();  // the session ends while the first runs
    {
        std::lock_guard<std::mutex> hold(mutex);
        release = true;
        changed.notify_all();
    }
    ToolkitThread::run([&] { toolkitThread().callApplication(call(3), false); });
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return laterRan; });
    EXPECT_EQ(made, (std::vector<int>{1, 3})) << "the ended session's second callback was made";
}
