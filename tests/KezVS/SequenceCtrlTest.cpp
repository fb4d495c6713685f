// The batch control's scan-ahead room: the limit, who gives room back when,
// and the forced release that ends it.
#include <gtest/gtest.h>

#include <future>

#include "PipelineFixtures.h"

using namespace KezTest;
using namespace std::chrono_literals;

namespace {

// A wait expected to block: still waiting after a while (a busy machine can
// only make this pass more easily, never fail it).
bool ctrlBlocked(std::future<void>& f) { return f.wait_for(100ms) == std::future_status::timeout; }
// A wait expected to find room: it ends, however busy the machine (a short
// wait took a late start on a loaded machine for a lost room).
bool ctrlStuck(std::future<void>& f) { return f.wait_for(30s) == std::future_status::timeout; }

}  // namespace

TEST(SequenceCtrl, LimitFromTheApplicationElseTheModel) {
    CoreRoots roots;
    KezTestModel::options().scanAhead = 2;
    PipelineDriver d;
    CSequenceCtrl ctrl(d.driver(), nullptr);
    EXPECT_EQ(ctrl.init(), 0);
    EXPECT_EQ(ctrl.scanahead_limit(), 2) << "an application maximum of 0 takes the model's";
    d.apply({.maxAhead = 3});
    EXPECT_EQ(ctrl.init_page_control(), 0);
    EXPECT_EQ(ctrl.scanahead_limit(), 3);
    EXPECT_EQ(ctrl.scanahead_count(), 3);
}

TEST(SequenceCtrl, SimplexBlocksBeforeTheFourthUnreleasedSheet) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d({.maxAhead = 3});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    ctrl.init();
    for (int i = 0; i < 3; ++i) ctrl.page_lock();
    auto fourth = std::async(std::launch::async, [&] { ctrl.page_lock(); });
    EXPECT_TRUE(ctrlBlocked(fourth));
    ctrl.release_image();
    fourth.get();
    EXPECT_EQ(ctrl.scanahead_count(), 3 + 4 - 1);
}

// Room given back after each of six released pages, counted as posts.
TEST(SequenceCtrl, RoomGivenBackPerReleasedPage) {
    CoreRoots roots;
    struct Case {
        const char* name;
        bool mixed, appDuplex, scannerDuplex, folio;
        std::vector<long> posts;
    } cases[] = {
        {"simplex", true, false, false, false, {1, 2, 3, 4, 5, 6}},
        {"mixed duplex, folio", true, true, true, true, {1, 2, 3, 4, 5, 6}},
        {"mixed duplex", true, true, true, false, {0, 1, 1, 2, 2, 3}},
        {"separate duplex, folio", false, true, true, true, {1, 2, 3, 4, 5, 6}},
        {"separate duplex, one side read", false, true, false, false, {1, 2, 3, 4, 5, 6}},
        {"separate duplex, both sides read", false, true, true, false, {0, 1, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        KezTestModel::options().mixedImage = c.mixed;
        PipelineDriver d({.appDuplex = c.appDuplex, .scannerDuplex = c.scannerDuplex, .folio = c.folio, .maxAhead = 9});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        std::vector<long> posts;
        for (int page = 0; page < 6; ++page) {
            ctrl.scanned_page_count();
            ctrl.release_image();
            posts.push_back(9 - ctrl.scanahead_count());
        }
        EXPECT_EQ(posts, c.posts) << c.name;
    }
}

TEST(SequenceCtrl, ForcedReleaseEndsTheLimit) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d({.maxAhead = 1});
    {
        // A sheet inside: the one post frees a waiting scan stage.
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        ctrl.page_lock();
        auto waiting = std::async(std::launch::async, [&] { ctrl.page_lock(); });
        EXPECT_TRUE(ctrlBlocked(waiting));
        ctrl.page_force_unlock();
        waiting.get();
        EXPECT_TRUE(ctrl.is_forced());
        const long count = ctrl.scanahead_count();
        for (int i = 0; i < 5; ++i) ctrl.page_lock();
        for (int i = 0; i < 5; ++i) ctrl.release_image();
        ctrl.page_unlock();
        EXPECT_EQ(ctrl.scanahead_count(), count) << "after the forced release nothing waits and nothing posts";
    }
    {
        // Room already given back (count below the limit): no post, still forced.
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        ctrl.release_image();
        ctrl.page_force_unlock();
        EXPECT_EQ(ctrl.scanahead_count(), 0);
        for (int i = 0; i < 3; ++i) ctrl.page_lock();
        EXPECT_TRUE(ctrl.is_forced());
    }
}

TEST(SequenceCtrl, ForcedReleaseRacingTheScanStage) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d({.maxAhead = 1});
    for (int round = 0; round < 200; ++round) {
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        ctrl.page_lock();
        std::thread scan([&] {
            ctrl.page_lock();
            ctrl.page_lock();
        });
        std::thread teardown([&] { ctrl.page_force_unlock(); });
        teardown.join();
        scan.join();  // the watchdog fails a scan stage left waiting
    }
}

// Duplex, both sides read, separate or mixed images: a sheet takes room
// once and gives it back once, whichever of its pages is released by the
// host and which dropped as blank, and whatever their order.
TEST(SequenceCtrl, SheetGivesRoomBackOnceWhenReleasesRace) {
    CoreRoots roots;
    Watchdog dog;
    for (bool mixed : {false, true}) {
        KezTestModel::options().mixedImage = mixed;
        PipelineDriver d({.appDuplex = true, .scannerDuplex = true, .maxAhead = 1});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        const int sheets = 200;
        for (int sheet = 0; sheet < sheets; ++sheet) {
            ctrl.page_lock();  // waits for ever if the last sheet gave nothing back
            std::thread host([&] {
                ctrl.scanned_page_count();
                ctrl.release_image();
            });
            std::thread blankDrop([&] {
                ctrl.scanned_page_count();
                ctrl.release_image();
            });
            host.join();
            blankDrop.join();
        }
        EXPECT_EQ(ctrl.scanahead_count(), 1) << (mixed ? "mixed" : "separate") << ": one post per sheet";
    }
}

// Duplex, both sides read, separate or mixed images, limit 3: the image
// processing's accounts of three sheets (one side kept, both kept, none
// kept) come before the host releases any of their pages. The wholly
// dropped sheet gives its room back at once; each other sheet with the
// host's release of its last page, in order, never with another sheet's.
TEST(SequenceCtrl, SheetAccountsGiveRoomBackWithTheirOwnLastPage) {
    CoreRoots roots;
    for (bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed" : "separate");
        KezTestModel::options().mixedImage = mixed;
        PipelineDriver d({.appDuplex = true, .scannerDuplex = true, .maxAhead = 3});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        for (int sheet = 0; sheet < 3; ++sheet) ctrl.page_lock();
        const long before = ctrl.scanahead_count();
        ctrl.sheet_processed(2, 1);
        ctrl.sheet_processed(2, 2);
        ctrl.sheet_processed(2, 0);
        EXPECT_EQ(before - ctrl.scanahead_count(), 1) << "the wholly dropped sheet";
        std::vector<long> back;
        for (int page = 0; page < 3; ++page) {
            ctrl.release_image();
            back.push_back(before - ctrl.scanahead_count());
        }
        EXPECT_EQ(back, (std::vector<long>{2, 2, 3})) << "room back after each of the host's releases";
    }
}

// Mixed duplex images, no folio: the host takes sheet 1's front (its back
// dropped as blank before), the image processing drops sheet 2's blank
// front, then the host releases sheet 1's front and takes and releases
// sheet 2's back. Each sheet gives its room back once: with limit 1 a third
// sheet finds room, and the count stays at the limit.
TEST(SequenceCtrl, MixedImagesBlankDropBetweenTakeAndRelease) {
    CoreRoots roots;
    Watchdog dog;
    KezTestModel::options().mixedImage = true;
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true, .maxAhead = 1});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    ctrl.init();
    auto drop = [&] {  // the image-processing stage drops a blank side
        ctrl.scanned_page_count();
        ctrl.release_image();
    };
    ctrl.page_lock();            // sheet 1
    drop();                      // its back, blank
    ctrl.scanned_page_count();   // the host takes its front
    auto second = std::async(std::launch::async, [&] { ctrl.page_lock(); });
    drop();                      // sheet 2's front, blank, before the host releases sheet 1's front
    ctrl.release_image();        // the host releases sheet 1's front
    const bool lost = ctrlStuck(second);
    if (lost) ctrl.page_force_unlock();  // let the waiter go
    second.get();
    ASSERT_FALSE(lost) << "sheet 1 gave no room back";
    ctrl.scanned_page_count();   // the host takes sheet 2's back
    ctrl.release_image();
    EXPECT_EQ(ctrl.scanahead_count(), 1) << "one post per sheet";
    auto third = std::async(std::launch::async, [&] { ctrl.page_lock(); });
    const bool stalled = ctrlStuck(third);
    if (stalled) ctrl.page_force_unlock();
    third.get();
    EXPECT_FALSE(stalled) << "sheet 2 gave no room back";
}

// Limit 1, five pages from three sheets (the last with one side): the odd
// last release gives nothing back and the batch still ends.
TEST(SequenceCtrl, OddTotalWithLimitOneEnds) {
    CoreRoots roots;
    Watchdog dog;
    KezTestModel::options().mixedImage = false;
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true, .maxAhead = 1});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    ctrl.init();
    CKezMsgQueue pages;
    pages.init(10);
    std::thread scan([&] {
        for (int sides : {2, 2, 1}) {
            ctrl.page_lock();
            for (int s = 0; s < sides; ++s) pages.push(new CStartPageMsg(s));
        }
        pages.push(new CMsg(MSG_END_BATCH));
    });
    for (;;) {
        CMsg* m = nullptr;
        pages.pop(m);
        const bool end = m->kind() == MSG_END_BATCH;
        delete m;
        if (end) break;
        ctrl.release_image();
    }
    scan.join();
}
