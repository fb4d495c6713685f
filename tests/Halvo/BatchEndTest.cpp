#include <gtest/gtest.h>

#include <functional>

#include "Halvo/Core/Base/BatchEnd.h"

namespace {

using Way = BatchEnd::Way;
using Image = BatchEnd::Image;

// What MSG_ENDXFER answers depends on the way the batch ends: a later
// "ends" or "goes on" from the scan must not hide a failed image (whose
// MSG_ENDXFER ends the batch as MSG_RESET does) or a batch a refused image
// information already ended (whose MSG_ENDXFER answers Count 0); only what
// starts afresh clears them.
TEST(BatchEnd, AStrongerWayIsKeptUntilTheBatchStartsAfresh) {
    const struct {
        const char* name;
        std::function<void(BatchEnd&)> before, event;
        Way expected;
    } cases[] = {
        {"a page prepared goes on", [](BatchEnd& b) { b.End(); }, [](BatchEnd& b) { b.GoOn(); }, Way::kGoesOn},
        {"a scan's failure ends", [](BatchEnd&) {}, [](BatchEnd& b) { b.End(); }, Way::kEnds},
        {"a failed image stays failed when the scan ends", [](BatchEnd& b) { b.Fail(); },
         [](BatchEnd& b) { b.End(); }, Way::kImageFailed},
        {"a failed image stays failed when a page is prepared", [](BatchEnd& b) { b.Fail(); },
         [](BatchEnd& b) { b.GoOn(); }, Way::kImageFailed},
        {"a failed image stays failed at the next request", [](BatchEnd& b) { b.Fail(); },
         [](BatchEnd& b) { b.StartRequest(); }, Way::kImageFailed},
        {"information told again ends the batch after the image", [](BatchEnd& b) { b.Fail(); },
         [](BatchEnd& b) { b.Told(); }, Way::kEnds},
        {"MSG_RESET ends a failed image's batch", [](BatchEnd& b) { b.Fail(); },
         [](BatchEnd& b) { b.Reset(); }, Way::kEnds},
        {"an end at the image information outlasts a page prepared",
         [](BatchEnd& b) { b.EndAtImageInfo(); }, [](BatchEnd& b) { b.GoOn(); }, Way::kEndedAtImageInfo},
        {"an end at the image information outlasts MSG_RESET", [](BatchEnd& b) { b.EndAtImageInfo(); },
         [](BatchEnd& b) { b.Reset(); }, Way::kEndedAtImageInfo},
        {"its Count 0 answered", [](BatchEnd& b) { b.EndAtImageInfo(); },
         [](BatchEnd& b) { b.AnsweredEndAtImageInfo(); }, Way::kEnds},
        {"the next request after an end at the image information", [](BatchEnd& b) { b.EndAtImageInfo(); },
         [](BatchEnd& b) { b.StartRequest(); }, Way::kEnds},
        {"a request ends unless a page is prepared", [](BatchEnd& b) { b.GoOn(); },
         [](BatchEnd& b) { b.StartRequest(); }, Way::kEnds},
        {"MSG_ENABLEDS forgets a failure", [](BatchEnd& b) { b.Fail(); }, [](BatchEnd& b) { b.Forget(); },
         Way::kEnds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchEnd batch;
        c.before(batch);
        c.event(batch);
        EXPECT_EQ(batch.way(), c.expected);
        EXPECT_EQ(batch.Ends(), c.expected != Way::kGoesOn);
    }
}

// A fault nobody answered is told once, by the image triplet that fails
// with it, and MSG_RESET or MSG_ENABLEDS forget it untold.
TEST(BatchEnd, AKeptFaultIsToldOnce) {
    BatchEnd batch;
    EXPECT_EQ(batch.Fail(), TWCC_SUCCESS) << "no fault kept";
    batch.KeepFault(TWCC_PAPERJAM);
    EXPECT_EQ(batch.UntoldFault(), TWCC_PAPERJAM);
    EXPECT_EQ(batch.Fail(), TWCC_PAPERJAM);
    EXPECT_TRUE(batch.ImageFailed());
    EXPECT_EQ(batch.Fail(), TWCC_SUCCESS);
    for (const auto forget : {&BatchEnd::Reset, &BatchEnd::Forget}) {
        batch.KeepFault(TWCC_INTERLOCK);
        (batch.*forget)();
        EXPECT_EQ(batch.UntoldFault(), TWCC_SUCCESS);
    }
}

// The image's stage: the end of a transfer keeps what was told (the
// buffer sizes of DAT_SETUPMEMXFER still answer from it) and what was
// refused (a host that asks again is refused until the next transfer-ready).
TEST(BatchEnd, TheImageKeepsItsInformationWhenNothingIsPendingAnyMore) {
    const struct {
        const char* name;
        std::function<void(BatchEnd&)> steps;
        Image expected;
        bool pending, told, refused;
    } cases[] = {
        {"told", [](BatchEnd& b) { b.Ready(), b.Told(); }, Image::kTold, true, true, false},
        {"taken", [](BatchEnd& b) { b.Ready(), b.Told(), b.NothingPending(); }, Image::kDone, false, true, false},
        {"refused, then the batch ended",
         [](BatchEnd& b) { b.Ready(), b.Told(), b.Refused(), b.NothingPending(); }, Image::kRefused, false, false,
         true},
        {"refused, still pending", [](BatchEnd& b) { b.Ready(), b.Refused(); }, Image::kRefusedPending, true, false,
         true},
        {"the next transfer-ready forgets the refusal", [](BatchEnd& b) { b.Refused(), b.Ready(); },
         Image::kPending, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchEnd batch;
        c.steps(batch);
        EXPECT_EQ(batch.image(), c.expected);
        EXPECT_EQ(batch.Pending(), c.pending);
        EXPECT_EQ(batch.InfoTold(), c.told);
        EXPECT_EQ(batch.InfoRefused(), c.refused);
    }
}

}  // namespace
