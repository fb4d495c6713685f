#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Notifications.h"

using namespace Kez::Platform;

TEST(NotificationsTest, AnObserverRemovedDuringAPostIsNotCalledAfterwards) {
    NotificationCenter centre;
    std::vector<std::string> calls;
    int a = 0, b = 0, c = 0;
    centre.addObserver(&a, "XferReadyNotification", [&](const Notification&) {
        calls.push_back("a");
        centre.removeObserver(&b);
    });
    centre.addObserver(&b, "XferReadyNotification", [&](const Notification&) { calls.push_back("b"); });
    centre.addObserver(&c, "XferReadyNotification", [&](const Notification&) {
        calls.push_back("c");
        // Added during the post: first called by the next one.
        centre.addObserver(&c, "XferReadyNotification", [&](const Notification&) { calls.push_back("c2"); });
    });

    centre.post("XferReadyNotification");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    calls.clear();
    centre.removeObserver(&c, "XferReadyNotification");  // both of c's registrations
    centre.post("XferReadyNotification");
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
}

TEST(NotificationsTest, HandlersSeeNameObjectAndResultAndMayPostAgain) {
    NotificationCenter centre;
    int core = 0, window = 0, spy = 0;
    std::vector<std::string> seen;
    centre.addObserver(&spy, "", [&](const Notification& n) { seen.push_back(n.name); });
    centre.addObserver(&core, "XferReadyNotification", [&](const Notification& n) {
        DictionaryRef request = n.object.dictionary();
        int mode = request ? request->get("scanModeParam.xferReady.qzds").asInt() : -1;
        if (n.userInfo) n.userInfo->get("Result").dictionary()->set("Code", Value(static_cast<unsigned short>(mode)));
        centre.post("DeviceEventNotification");
    });
    centre.addObserver(&window, "CloseRequestNotification", [&](const Notification&) { seen.push_back("window"); });

    DictionaryRef result = Dictionary::make();
    centre.post("XferReadyNotification", Value(Dictionary::make({{"scanModeParam.xferReady.qzds", Value(3)}})),
                Dictionary::make({{"Result", Value(result)}}));
    EXPECT_EQ(result->get("Code").asInt(), 3);
    // The spy hears the outer post, then the one posted from inside it.
    EXPECT_EQ(seen, (std::vector<std::string>{"XferReadyNotification", "DeviceEventNotification"}));

    centre.removeObserver(&core);
    centre.removeObserver(&spy);
    seen.clear();
    centre.post("XferReadyNotification");
    centre.post("CloseRequestNotification", Value(true));
    EXPECT_EQ(seen, (std::vector<std::string>{"window"}));
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

// Posts from two threads while a third adds and removes observers of its
// own: an observer there all along sees every post once, and nothing in
// the centre is touched by two threads unguarded (the thread sanitizer
// runs this program).
TEST(NotificationsTest, PostsFromSeveralThreadsReachTheObserversOfTheMoment) {
    NotificationCenter centre;
    constexpr int kPosts = 2000;
    std::atomic<int> seen{0}, passing{0};
    int owner = 0, visitor = 0;
    centre.addObserver(&owner, "Tick", [&](const Notification& n) {
        EXPECT_EQ(n.name, "Tick");
        seen.fetch_add(1, std::memory_order_relaxed);
    });
    std::atomic<bool> posting{true};
    std::thread churn([&] {
        while (posting.load()) {
            centre.addObserver(&visitor, "", [&](const Notification&) { passing.fetch_add(1, std::memory_order_relaxed); });
            centre.removeObserver(&visitor);
        }
    });
    auto poster = [&] {
        for (int i = 0; i < kPosts; ++i) centre.post("Tick", Value(i));
    };
    std::thread a(poster), b(poster);
    a.join();
    b.join();
    posting = false;
    churn.join();
    EXPECT_EQ(seen.load(), 2 * kPosts);
    // The passing observer may have caught some posts, but none after it left.
    const int caught = passing.load();
    centre.post("Tick");
    EXPECT_EQ(passing.load(), caught);
}
