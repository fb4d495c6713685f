// The batch's messages and the bounded queues between the stages.
#include <gtest/gtest.h>

#include <future>

#include "Command/SenseCmd.h"
#include "PipelineFixtures.h"

using namespace KezTest;
using namespace std::chrono_literals;

namespace {

// Tests a bounded queue of message pointers and the messages it carries. Waiting is observed by
// running one push or pop on a second thread and checking that its future is still unfinished
// after 100 ms; the main thread then does the opposite operation and get() waits for the release.
// Messages travel as raw pointers that the queue never frees, so whoever pops one deletes it, and
// the live count exposes leaks. Further tests cover clones, trace text and a serial mode that
// throws or yields null where the threaded one would wait.
bool blocked(std::future<void>& f) { return f.wait_for(100ms) == std::future_status::timeout; }

}  // namespace

TEST(Queue, FullPushWaitsForAPopEmptyPopForAPush) {
    Watchdog dog;
    CKezMsgQueue q;
    q.init(2);
    q.push(new CMsg(MSG_START_BATCH));
    q.push(new CStartPageMsg(0));
    auto third = std::async(std::launch::async, [&] { q.push(new CMsg(MSG_END_BATCH)); });
    EXPECT_TRUE(blocked(third)) << "a full queue takes no third message";
    CMsg* m = nullptr;
    q.pop(m);
    // Once this returns the third message is in the queue, so the two pops below cannot race with
    // its push.
    third.get();
    EXPECT_EQ(m->kind(), MSG_START_BATCH);
    delete m;
    q.pop(m);
    EXPECT_EQ(m->kind(), MSG_START_PAGE);
    delete m;
    q.pop(m);
    EXPECT_EQ(m->kind(), MSG_END_BATCH);
    delete m;

    CMsg* got = nullptr;
    auto waiting = std::async(std::launch::async, [&] { q.pop(got); });
    EXPECT_TRUE(blocked(waiting)) << "an empty queue gives nothing";
    q.push(new CMsg(MSG_END_PAGE));
    waiting.get();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->kind(), MSG_END_PAGE);
    delete got;
    EXPECT_EQ(CMsg::live(), 0);
}

TEST(Queue, OrderKeptThroughProducersAndASmallCapacity) {
    Watchdog dog;
    CKezMsgQueue q;
    q.init(3);
    // Two producers one after the other, a consumer all along.
    std::vector<std::int32_t> sides;
    // The consumer has to be running before the first producer is joined: 100 messages do not fit
    // in three slots, so that join would otherwise never return.
    std::thread consumer([&] {
        for (int i = 0; i < 200; ++i) {
            CMsg* m = nullptr;
            q.pop(m);
            sides.push_back(static_cast<CStartPageMsg*>(m)->side());
            delete m;
        }
    });
    for (int producer = 0; producer < 2; ++producer) {
        // Joining inside the loop finishes producer 0 before producer 1 starts, which fixes the
        // order: producer 1 with i = 5 sends side 105, expected at index 105.
        std::thread([&, producer] {
            for (int i = 0; i < 100; ++i) q.push(new CStartPageMsg(producer * 100 + i));
        }).join();
    }
    // The vector has no lock, so it may be read only after the consumer has ended.
    consumer.join();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(sides[i], i);
}

TEST(Queue, DestroyingFreesNoMessageAndAnUninitialisedPopWaits) {
    Watchdog dog;
    std::vector<CMsg*> held = {new CMsg(MSG_START_BATCH), new CImgMsg(bandOf(8, 2, 0)), new CMsg(MSG_END_BATCH)};
    {
        CKezMsgQueue q;
        q.init(10);
        for (CMsg* m : held) q.push(m);
    }
    EXPECT_EQ(CMsg::live(), 3) << "the queue freed nothing";
    deleteAll(held);

    // Without init() a pop must still wait, and a later push must still be accepted and wake it.
    CKezMsgQueue plain;  // never given a capacity
    CMsg* got = nullptr;
    auto waiting = std::async(std::launch::async, [&] { plain.pop(got); });
    EXPECT_TRUE(blocked(waiting)) << "no message is taken that is not there";
    plain.push(new CMsg(MSG_END_BATCH));
    waiting.get();
    ASSERT_NE(got, nullptr);
    delete got;
}

TEST(Messages, ClonesCopyTheirPayload) {
    std::unique_ptr<CImgMsg> image(new CImgMsg(bandOf(10, 4, 7)));
    std::unique_ptr<CMsg> copy(image->clone());
    auto* imageCopy = dynamic_cast<CImgMsg*>(copy.get());
    ASSERT_NE(imageCopy, nullptr);
    ASSERT_NE(imageCopy->img(), nullptr);
    EXPECT_NE(imageCopy->img()->info().lpImage, image->img()->info().lpImage) << "a deep copy";
    EXPECT_TRUE(linesNumbered(*imageCopy->img(), 7));

    CStreamCmd* cmd = infoOf(CStreamCmd::AREA_INFORMATION, CStreamCmd::MARGIN);
    // A byte changed after construction shows that the clone copies the current data instead of
    // building a fresh command.
    cmd->data()[3] = 0x5A;
    CInfoMsg info(cmd);
    std::unique_ptr<CMsg> infoCopy(info.clone());
    auto* c = dynamic_cast<CStreamCmd*>(static_cast<CInfoMsg*>(infoCopy.get())->cmd());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, cmd);
    EXPECT_EQ(c->transfer_identification(), CStreamCmd::MARGIN);
    EXPECT_EQ(c->data()[3], 0x5A);

    CSenseCmd sense;
    sense.nomemory();
    CErrorMsg error(sense);
    std::unique_ptr<CMsg> errorCopy(error.clone());
    EXPECT_EQ(static_cast<CErrorMsg*>(errorCopy.get())->sense().data()[12], 0x55);

    CStartPageMsg page(3);
    std::unique_ptr<CMsg> pageCopy(page.clone());
    EXPECT_EQ(static_cast<CStartPageMsg*>(pageCopy.get())->side(), 3);
}

TEST(Messages, TraceLines) {
    CoreRoots roots;
    VsEnableLog(1);
    char text[512];
    // More than 32 data bytes: exactly 32 listed; none: the block only.
    CStreamCmd* big = new CStreamCmd(CStreamCmd::USER_DATA, CStreamCmd::COUNTERS);
    // Guards the test itself: with 32 bytes or fewer the limit on listed bytes would never come
    // into play.
    ASSERT_GT(big->data_length(), 32);
    CInfoMsg bigInfo(big);
    // Copied into a string because the same buffer is reused for the bare command below.
    const std::string listed = bigInfo.toStr(text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(listed.rfind("[0x28 0x0 0x8c 0x0 0x0 0x0 0x0 0x0 0x80 0x0]", 0), 0u) << listed;
    // Skips the bracketed block, whose ten values would otherwise be counted as data.
    const std::string data = listed.substr(listed.find(']') + 1);
    long listedBytes = 0;
    for (std::size_t at = data.find("0x"); at != std::string::npos; at = data.find("0x", at + 1)) ++listedBytes;
    EXPECT_EQ(listedBytes, 32);
    CInfoMsg bare(new CStreamCmd());
    EXPECT_STREQ(bare.toStr(text), "[0x28 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0]");

    CKezMsgQueue q;
    q.init(8);
    q.push(new CStartPageMsg(3));
    q.push(new CStartPageMsg(2));
    q.push(new CImgMsg(bandOf(12, 5, 0, 1)));
    // A null pointer is queued like a message and takes a slot, hence four pops below; deleting it
    // does nothing.
    q.push(nullptr);
    for (int i = 0; i < 4; ++i) {
        CMsg* m = nullptr;
        q.pop(m);
        delete m;
    }
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("]push:MSG_START_PAGE \r\n"), std::string::npos) << "side 3 has no word";
    EXPECT_NE(log.find("]pop:MSG_START_PAGE mix\r\n"), std::string::npos);
    EXPECT_NE(log.find("]push:MSG_IMAGE width:12 length:5 sync:12 spp:1 bps:8 xdpi:300 ydpi:300 rgb order:0\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("push:value is NULL"), std::string::npos);
    EXPECT_NE(log.find("pop:value is NULL"), std::string::npos);
}

// A job without threads: a push beyond the capacity fails at once and the
// message stays the caller's, the messages that end a stream always find
// room, and a pop from an empty queue gives a null instead of waiting.
TEST(Queue, SerialQueueNeverWaits) {
    Watchdog dog;
    CKezMsgQueue q;
    q.init_serial(2);
    EXPECT_TRUE(q.serial());
    q.push(new CMsg(MSG_START_BATCH));
    q.push(new CStartPageMsg(0));
    auto* refused = new CMsg(MSG_END_PAGE);
    EXPECT_THROW(q.push(refused), std::bad_alloc);
    EXPECT_EQ(q.size(), 2);
    delete refused;
    CSenseCmd sense;
    sense.nomemory();
    // Two slots are already full, so the error, the end of batch and the null all go in over
    // capacity, giving a size of 5.
    q.push(new CErrorMsg(sense));
    q.push(new CMsg(MSG_END_BATCH));
    q.push(nullptr);
    EXPECT_EQ(q.size(), 5) << "the stream's end beyond the capacity";
    // Six pops for five entries: the first -1 is the queued null, the second comes from the empty
    // queue, and the caller cannot tell them apart.
    const std::vector<std::int64_t> kinds = {MSG_START_BATCH, MSG_START_PAGE, MSG_ERROR, MSG_END_BATCH, -1, -1};
    for (std::int64_t kind : kinds) {
        CMsg* m = nullptr;
        q.pop(m);
        EXPECT_EQ(m != nullptr ? m->kind() : -1, kind);
        delete m;
    }
    EXPECT_EQ(CMsg::live(), 0);
}
