/*
 * Drives run loops and checks which callbacks ran, in what order and at what time. Most tests put
 * a virtual clock in place first, so seconds of waiting pass without real delay and fire times can
 * be compared almost exactly. The tests for cross-thread wake-up and for the descriptor use real
 * time, because they depend on a true wait. The last test joins the timers to the modal alert
 * through the thread's current loop and the global alert presenter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <vector>

#include "Platform/Alerts.h"
#include "Platform/RunLoop.h"
#include "PlatformFixtures.h"

using namespace Kez::Platform;
using PlatformTest::sec;
using PlatformTest::VirtualTime;

namespace {

struct TimerCase {
    const char* name;
    double first, interval;
    // The modes the timer is added for, against the one mode the loop is run in; it fires only if
    // the first include the second.
    RunLoopModes modes;
    RunLoopMode runMode;
    double runFor;
    std::vector<double> expected;  // seconds at which it fires
};

const RunLoopModes kDefault = modes(RunLoopMode::Default);
const RunLoopModes kModal = modes(RunLoopMode::ModalPanel);

}  // namespace

TEST(RunLoopTest, TimersFireAtTheirTimesInTheirModesOnly) {
    const TimerCase cases[] = {
        {"one-shot transfer-ready timer", 0.2, 0, kCommonModes, RunLoopMode::Default, 1.0, {0.2}},
        {"repeating idle timer", 0.3, 0.3, kCommonModes, RunLoopMode::Default, 1.0, {0.3, 0.6, 0.9}},
        {"panel-key timer under the modal panel", 0.2, 0.5, kModal, RunLoopMode::ModalPanel, 1.3, {0.2, 0.7, 1.2}},
        {"panel-key timer in the default mode", 0.2, 0.5, kModal, RunLoopMode::Default, 1.3, {}},
        {"common-modes timer under the modal panel", 0.3, 0.3, kCommonModes, RunLoopMode::ModalPanel, 0.7, {0.3, 0.6}},
        {"default-mode timer under the modal panel", 0.1, 0, kDefault, RunLoopMode::ModalPanel, 0.5, {}},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock for each case starts again at zero. It comes before the loop and the timer
        // because a delay is counted from the time of creation.
        VirtualTime time;
        RunLoop loop;
        std::vector<double> fired;
        auto timer = Timer::make(sec(c.first), sec(c.interval), [&](Timer&) { fired.push_back(time.seconds()); });
        loop.addTimer(timer, c.modes);
        EXPECT_EQ(loop.runFor(sec(c.runFor), c.runMode), RunLoop::RunResult::TimedOut);
        // An ASSERT, since the loop below indexes both vectors by the expected size.
        ASSERT_EQ(fired.size(), c.expected.size());
        for (std::size_t i = 0; i < fired.size(); ++i) EXPECT_NEAR(fired[i], c.expected[i], 1e-9);
        EXPECT_NEAR(time.seconds(), c.runFor, 1e-9);  // an empty stretch is waited out too
        // A one-shot whose mode never ran has not fired, so it is still valid.
        EXPECT_EQ(timer->isValid(), c.interval > 0 || c.expected.empty());  // a fired one-shot is spent
        timer->invalidate();
    }
}

TEST(RunLoopTest, TiesFireInCreationOrderAndCancelledPerformsNeverRun) {
    VirtualTime time;
    RunLoop loop;
    std::vector<std::string> order;
    int window = 0, field = 0;
    auto first = Timer::make(sec(0.5), {}, [&](Timer&) { order.push_back("first"); });
    auto second = Timer::make(sec(0.5), {}, [&](Timer&) { order.push_back("second"); });
    // Added in reverse, so order of addition would give "second" first. The virtual clock stands
    // still between the two creations, which makes both due at exactly 0.5.
    loop.addTimer(second, kDefault);
    loop.addTimer(first, kDefault);
    loop.performAfter(sec(0.1), &window, kDefault, [&] { order.push_back("close request"); }, "postCloseRequest");
    loop.performAfter(sec(1.0), &field, kDefault, [&] { order.push_back("old action"); }, "action");
    // Cancelling removes what is pending under this target and name at this moment; the perform
    // queued next under the same name is untouched.
    loop.cancelPerforms(&field, "action");
    loop.performAfter(sec(1.0), &field, kDefault, [&] { order.push_back("field action"); }, "action");
    loop.performAfter(sec(0.2), &window, kDefault, [&] { order.push_back("cancelled"); });
    // Without a name every perform of the target goes, the named close request as well as the
    // unnamed one.
    loop.cancelPerforms(&window);

    loop.runFor(sec(2), RunLoopMode::Default);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "field action"}));
}

TEST(RunLoopTest, ARepeatingTimerIsNotReenteredAndStopEndsTheInnermostRun) {
    VirtualTime time;
    RunLoop loop;
    int fires = 0;
    // Common modes include the modal panel, so the timer is eligible during its own nested run.
    // That run lasts from 0.3 to 1.3 and passes 0.6, 0.9 and 1.2; these are skipped, not made up,
    // and the next fire keeps to the grid at 1.5.
    auto idle = Timer::make(sec(0.3), sec(0.3), [&](Timer& self) {
        if (++fires == 1) {
            // A modal panel from inside the callback: the timer stays quiet.
            EXPECT_EQ(loop.runFor(sec(1.0), RunLoopMode::ModalPanel), RunLoop::RunResult::TimedOut);
            EXPECT_NEAR(time.seconds(), 1.3, 1e-9);
        } else {
            self.invalidate();
        }
    });
    // Due after the nested run has ended at 1.3, so the run it stops is the outer one, long before
    // its 10 seconds are over.
    auto stopper = Timer::make(sec(2.0), {}, [&](Timer&) { loop.stop(); });
    loop.addTimer(idle, kCommonModes);
    loop.addTimer(stopper, kDefault);

    EXPECT_EQ(loop.runFor(sec(10), RunLoopMode::Default), RunLoop::RunResult::Stopped);
    EXPECT_EQ(fires, 2);  // 0.3, then once more at 1.5 after falling behind
    EXPECT_NEAR(time.seconds(), 2.0, 1e-9);
}

TEST(RunLoopTest, AThreadSleepingOnTheVirtualClockWakesWhenTheTestPassesItsDeadline) {
    VirtualTime time;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        time.clock().sleepUntil(sec(0.5));
        woke = true;
    });
    // Both checks hold however late the thread starts: before 0.5 it cannot have passed its
    // deadline, and after that the sleep ends at once.
    time.clock().advance(sec(0.3));
    EXPECT_FALSE(woke);
    time.clock().advance(sec(0.2));
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(RunLoopTest, WorkFromAnotherThreadWakesTheLoop) {
    RunLoop loop;
    std::atomic<bool> ran{false};
    std::thread other([&] {
        loop.performAfter(Clock::Duration::zero(), &loop, kDefault, [&] {
            ran = true;
            loop.stop();
        });
    });
    // The 30 seconds are only a limit for a lost wake-up. Work queued before the loop starts stays
    // queued and runs as soon as it does.
    EXPECT_EQ(loop.runFor(sec(30), RunLoopMode::Default), RunLoop::RunResult::Stopped);
    other.join();
    EXPECT_TRUE(ran);
}

TEST(RunLoopTest, TheDescriptorIsReadableWhenWorkIsDue) {
    RunLoop loop;
    int fd = loop.eventDescriptor();
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // nothing scheduled

    int fired = 0;
    auto timer = loop.schedule(sec(0.02), {}, kDefault, [&](Timer&) { ++fired; });
    // The timer is due after 20 ms; the ten seconds only keep a failure from hanging.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // Runs what is due and also clears the descriptor, otherwise the poll below would still report
    // it readable.
    loop.runDue(RunLoopMode::Default);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // drained and nothing left
}

TEST(RunLoopTest, APanelKeyTimerAbortsTheModalAlert) {
    VirtualTime time;
    auto presenter = std::make_shared<ScriptedAlertPresenter>();
    // The scripted answer would come at 5 seconds, so an abort at 0.7 cannot be mistaken for it.
    presenter->queue(AlertAnswer{AlertAnswer::kSecondButton, false}, sec(5));
    setAlertPresenter(presenter);

    int keyPolls = 0;
    const Clock::TimePoint installed = time.clock().now();
    // Polls at 0.2 and 0.7; the second calls abortModal, which makes the waiting present call
    // return kAborted.
    auto keyTimer = Timer::make(installed + sec(0.2), sec(0.5), [&](Timer&) {
        // The key is seen pressed on the second poll.
        if (++keyPolls == 2 && isModalRunning()) abortModal();
    });
    RunLoop::current().addTimer(keyTimer, kModal);

    Alert alert;
    alert.message = "Double Feed Detect Message";
    alert.buttons = {"Continue", "Stop", "Keep"};
    AlertAnswer answer = alertPresenter()->present(alert);
    // The thread's loop and the presenter outlive this test, while the callback refers to its
    // locals. Both are undone before the checks, so a failed ASSERT cannot leave them behind.
    keyTimer->invalidate();
    setAlertPresenter(nullptr);

    EXPECT_EQ(answer.button, AlertAnswer::kAborted);
    EXPECT_NEAR(time.seconds(), 0.7, 1e-9);
    EXPECT_FALSE(isModalRunning());
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].message, "Double Feed Detect Message");
}
