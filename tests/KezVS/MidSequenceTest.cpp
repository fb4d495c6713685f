// The middle stages on scripted message streams: the loop, the
// decompression stage's sheets, the compression stage, and failures in
// each stage on a chosen sheet (nothing lost, nothing leaked, nothing
// left blocked).
#include <gtest/gtest.h>

#include "Kez/PageMemory.h"
#include "PipelineFixtures.h"

using namespace KezTest;

namespace {

constexpr std::int64_t kEnd = -1;  // a null in kindsOf

// Runs a stage's loop on its own thread over `feed`'s stream; the output
// up to MSG_END_BATCH (or a null).
std::vector<CMsg*> runStage(IMidSequence& stage, CKezMsgQueue& in, CKezMsgQueue& out,
                            const std::function<void()>& feed) {
    // The loop starts before the feed, but the output is read only after the feed returns. The two
    // queues together must therefore have room for the stream, or the stage blocks on a full
    // output and the feed on a full input. The stream must end in MSG_END_BATCH or a null, or
    // neither the drain nor the join returns.
    std::thread loop([&] { stage.proc(); });
    feed();
    std::vector<CMsg*> got = drainBatch(out);
    loop.join();
    return got;
}

// The cast is unchecked: the message must be a MSG_IMAGE that holds an image. The reference
// belongs to the message and is dead after deleteAll.
const Kez::Morvi::CImg& imageAt(const std::vector<CMsg*>& msgs, std::size_t i) {
    return *static_cast<CImgMsg*>(msgs.at(i))->img();
}

// Any kind but MSG_START_PAGE is taken for an image start, so callers pass only the index of one
// of these two.
std::int32_t sideAt(const std::vector<CMsg*>& msgs, std::size_t i) {
    const CMsg* m = msgs.at(i);
    return m->kind() == MSG_START_PAGE ? static_cast<const CStartPageMsg*>(m)->side()
                                       : static_cast<const CStartImgMsg*>(m)->side();
}

}  // namespace

TEST(MidSequence, NullEndsTheLoopAndPassesOnUnknownKindsUnchanged) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d;
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue in, out;
    in.init(10);
    out.init(10);
    // The stage takes its output queue first and its input second, the reverse of runStage.
    CCmpSequence stage(out, in, d.driver(), &ctrl);
    std::vector<CMsg*> got = runStage(stage, in, out, [&] {
        in.push(new CMsg(MSG_START_BATCH));
        in.push(new CMsg(11));
        in.push(new CMsg(MSG_END_PAGE));
        in.push(nullptr);
    });
    // The null is itself passed on, which is how the next stage's loop and drainBatch learn of the
    // end.
    EXPECT_EQ(kindsOf(got), (std::vector<std::int64_t>{MSG_START_BATCH, 11, MSG_END_PAGE, kEnd}));
    long infos = 0;
    ctrl.get_imageinfo_status(infos);
    // One MSG_END_PAGE went through, and one page's information is counted.
    EXPECT_EQ(infos, 1);
    deleteAll(got);
}

TEST(MidSequence, DecompressionWritesEachSideAsOneImage) {
    CoreRoots roots;
    Watchdog dog;
    // Live buffers are compared with this starting value, while live messages must come down to
    // zero.
    const long buffers = Kez::PageMemory::liveBuffers();
    // One sheet as the scan thread would queue it, and what the stage must make of it. With
    // `mixed` both sides of a duplex sheet arrive in the same bands, side by side; otherwise each
    // side has bands of its own. `heights` and `widths` have one entry for each MSG_IMAGE written.
    struct Case {
        const char* name;
        bool mixed, scannerDuplex;
        std::function<void(CKezMsgQueue&)> sheet;
        std::vector<std::int64_t> kinds;
        std::vector<long> heights, widths;  // of the images written
    };
    using V = std::vector<std::int64_t>;
    // One side with two information records: however many bands came in, a single MSG_IMAGE goes
    // out, then the side's own record list.
    const V frontSide = {MSG_START_IMAGE, MSG_IMAGE, MSG_END_IMAGE, MSG_START_INFO, MSG_INFO, MSG_INFO, MSG_END_INFO};
    auto cat = [](std::initializer_list<V> parts) {
        V all;
        for (const V& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"simplex",
         true,
         false,
         [](CKezMsgQueue& q) { pushSide(q, 2, 24, 3, 4, 2); },
         cat({{MSG_START_BATCH, MSG_START_PAGE}, frontSide, {MSG_END_PAGE, MSG_END_BATCH}}),
         {12},
         {24}},
        {"mixed duplex: halves, records in both lists",
         true,
         true,
         [](CKezMsgQueue& q) { pushSide(q, 2, 48, 3, 4, 2); },
         cat({{MSG_START_BATCH, MSG_START_PAGE}, frontSide, frontSide, {MSG_END_PAGE, MSG_END_BATCH}}),
         {12, 12},
         {24, 24}},
        {"separate duplex",
         false,
         true,
         [](CKezMsgQueue& q) {
             // Three bands of 4 lines join to a front 12 high, two bands to a back 8 high; the
             // last argument is the number of records, 2 and 1. In the mixed case above, bands 48
             // wide are cut into two sides of 24.
             pushSide(q, 0, 24, 3, 4, 2);
             pushSide(q, 1, 24, 2, 4, 1);
         },
         cat({{MSG_START_BATCH, MSG_START_PAGE},
              frontSide,
              {MSG_START_IMAGE, MSG_IMAGE, MSG_END_IMAGE, MSG_START_INFO, MSG_INFO, MSG_END_INFO, MSG_END_PAGE,
               MSG_END_BATCH}}),
         {12, 8},
         {24, 24}},
        {"a back without records is not processed",
         false,
         true,
         [](CKezMsgQueue& q) {
             pushSide(q, 0, 24, 3, 4, 2);
             // No records for the back: its start, image and end messages still come, so the order
             // of the page holds, but the image is 0 by 0. Its two bands must be freed all the
             // same, which the buffer count below checks.
             pushSide(q, 1, 24, 2, 4, 0);
         },
         cat({{MSG_START_BATCH, MSG_START_PAGE},
              frontSide,
              {MSG_START_IMAGE, MSG_IMAGE, MSG_END_IMAGE, MSG_START_INFO, MSG_END_INFO, MSG_END_PAGE, MSG_END_BATCH}}),
         {12, 0},
         {24, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options and call counts outlive a case, so without the reset the initDecmp count of 1
        // would hold for the first case only.
        KezTestModel::reset();
        KezTestModel::options().mixedImage = c.mixed;
        PipelineDriver d({.appDuplex = c.scannerDuplex, .scannerDuplex = c.scannerDuplex});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        in.init(100);
        out.init(100);
        std::unique_ptr<IMidSequence> stage(d.driver()->scanner_information()->CreateDecmpSequence(out, in, &ctrl));
        ASSERT_NE(stage, nullptr);
        std::vector<CMsg*> got = runStage(*stage, in, out, [&] {
            in.push(new CMsg(MSG_START_BATCH));
            c.sheet(in);
            in.push(new CMsg(MSG_END_PAGE));
            in.push(new CMsg(MSG_END_BATCH));
        });
        EXPECT_EQ(kindsOf(got), c.kinds);
        EXPECT_EQ(KezTestModel::morviCalls().initDecmp, 1);
        // Message 1 is the page start. Its side is 3 for a duplex sheet, while the image starts
        // inside the page carry 0 and 1.
        EXPECT_EQ(sideAt(got, 1), c.scannerDuplex ? 3 : 0);
        std::vector<long> heights, widths;
        std::vector<std::int32_t> sides;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i]->kind() == MSG_START_IMAGE) sides.push_back(sideAt(got, i));
            if (got[i]->kind() != MSG_IMAGE) continue;
            const Kez::Morvi::CImg& img = imageAt(got, i);
            heights.push_back(static_cast<long>(img.info().lHeight));
            widths.push_back(static_cast<long>(img.info().lWidth));
            // Each image's lines count from 0, the back's as well, so a band lost or joined out of
            // order shows here.
            EXPECT_TRUE(linesNumbered(img, 0)) << "bands joined in order";
        }
        EXPECT_EQ(heights, c.heights);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(sides, c.scannerDuplex ? std::vector<std::int32_t>({0, 1}) : std::vector<std::int32_t>({0}));
        EXPECT_FALSE(stage->thread_internal_error());
        // The output and the stage go before the counts are taken, since either may still hold
        // messages or buffers.
        deleteAll(got);
        stage.reset();
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers) << "every band given back";
    }
}

TEST(MidSequence, CompressionConvertsInPlaceAndCountsEveryImage) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d({.compression = 0x80, .quality = 75});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue in, out;
    in.init(20);
    out.init(20);
    std::unique_ptr<IMidSequence> stage(d.driver()->scanner_information()->CreateCmpSequence(out, in, &ctrl));
    Kez::Morvi::CImg* jpeg = bandOf(32, 16, 0);
    ASSERT_TRUE(jpeg->convertToJpg(90));
    // Noted before the push, as the image then belongs to the stream. The same pointer at the far
    // end proves that the data was neither encoded again nor copied.
    const void* jpegBytes = jpeg->info().lpImage;
    const auto jpegSize = jpeg->info().tImageSize;
    // A binary page (automatic colour made it so) has no JPEG form.
    auto* binary = new Kez::Morvi::CImg;
    ASSERT_TRUE(binary->createImg(32, 16, 1, 1, Kez::PIXEL_ORDER, 300, 300));
    CSenseCmd jam;
    jam.jam();
    std::vector<CMsg*> got = runStage(*stage, in, out, [&] {
        in.push(new CMsg(MSG_START_BATCH));
        in.push(new CImgMsg(bandOf(32, 16, 0)));
        in.push(new CImgMsg(jpeg));
        in.push(new CImgMsg(binary));
        // A message without an image must pass as it is. It is not counted: four MSG_IMAGE come
        // out, but the image count is 3.
        in.push(new CImgMsg(nullptr));
        in.push(new CMsg(MSG_END_PAGE));
        // This error comes from an earlier stage: it must pass in its place and set the status,
        // without marking this stage as failed.
        in.push(new CErrorMsg(jam));
        in.push(new CMsg(MSG_END_BATCH));
    });
    ASSERT_EQ(kindsOf(got), (std::vector<std::int64_t>{MSG_START_BATCH, MSG_IMAGE, MSG_IMAGE, MSG_IMAGE, MSG_IMAGE,
                                                       MSG_END_PAGE, MSG_ERROR, MSG_END_BATCH}));
    EXPECT_EQ(imageAt(got, 1).info().ulRGBOrder, Kez::JPEG_ORDER);
    EXPECT_EQ(imageAt(got, 1).info().lWidth, 32);
    EXPECT_EQ(imageAt(got, 2).info().lpImage, jpegBytes) << "a JPEG stream passes untouched";
    EXPECT_EQ(imageAt(got, 2).info().tImageSize, jpegSize);
    EXPECT_EQ(imageAt(got, 3).info().lBps, 1) << "a binary page passes raw";
    EXPECT_EQ(imageAt(got, 3).info().ulRGBOrder, Kez::PIXEL_ORDER);
    EXPECT_EQ(static_cast<CImgMsg*>(got[4])->img(), nullptr);
    long images = 0, status = 0, infos = 0;
    ctrl.get_image_status(images, status);
    ctrl.get_imageinfo_status(infos);
    EXPECT_EQ(images, 3) << "every image counted, the converted, the JPEG and the binary one";
    EXPECT_EQ(status, 5) << "an error passed through";
    EXPECT_EQ(infos, 1);
    EXPECT_FALSE(ctrl.is_internal_error()) << "a passing error does not stop the stage";
    deleteAll(got);
}

// Four sheets from a scan thread into a small queue, through the
// decompression and compression stages on their threads; one stage fails
// on the chosen sheet.
TEST(MidSequence, FailureOnASheetEndsTheBatchCleanly) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    using Fault = KezTestModel::Options::Fault;
    // `goodSheets` is the number of sheets that must come out whole before the failure. Three
    // cases fail on the second sheet and leave one; without a control the first sheet already
    // fails and leaves none.
    const struct Case {
        const char* name;
        Fault fault;
        bool noControl;
        int lineOrderSheet;  // 1-based; 0 none
        int goodSheets;
    } cases[] = {
        {"decompression: the control answers false", Fault::False, false, 0, 1},
        {"decompression: the control throws bad_alloc", Fault::Throws, false, 0, 1},
        {"decompression: no control", Fault::None, true, 0, 0},
        {"compression: a line-order page is refused", Fault::None, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KezTestModel::reset();
        KezTestModel::options().morviFault = c.fault;
        // The control's fault strikes at the second sheet, so that one good page is already on its
        // way when it does.
        KezTestModel::options().morviFaultAt = 2;
        KezTestModel::options().noMorviCtrl = c.noControl;
        PipelineDriver d({.compression = 0x80});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        CKezMsgQueue scanned, decoded, out;
        scanned.init(6);  // the scan thread needs the stage to drain it
        decoded.init(6);
        out.init(1000);
        CScannerInformation* info = d.driver()->scanner_information();
        // The chain runs from scanned through decompression to decoded, then through compression
        // to out. Each queue is drained by the next thread, and out by the test itself.
        std::unique_ptr<IMidSequence> decmp(info->CreateDecmpSequence(decoded, scanned, &ctrl));
        std::unique_ptr<IMidSequence> cmp(info->CreateCmpSequence(out, decoded, &ctrl));
        std::thread scan([&] {
            scanned.push(new CMsg(MSG_START_BATCH));
            for (int sheet = 1; sheet <= 4; ++sheet) {
                // The line-order sheet passes decompression and is refused only by compression, so
                // this case tests a failure in the last stage while the one before it still has
                // sheets to deliver.
                pushSide(scanned, 2, 24, 3, 4, 1, 3, sheet == c.lineOrderSheet ? Kez::LINE_ORDER : Kez::PIXEL_ORDER);
                scanned.push(new CMsg(MSG_END_PAGE));
            }
            scanned.push(new CMsg(MSG_END_BATCH));
        });
        std::thread decmpLoop([&] { decmp->proc(); });
        std::thread cmpLoop([&] { cmp->proc(); });
        std::vector<CMsg*> got = drainBatch(out);
        scan.join();  // left blocked on a full queue if the input was not drained
        decmpLoop.join();
        cmpLoop.join();

        const std::vector<std::int64_t> page = {MSG_START_PAGE, MSG_START_IMAGE, MSG_IMAGE, MSG_END_IMAGE,
                                                MSG_START_INFO, MSG_INFO,        MSG_END_INFO, MSG_END_PAGE};
        std::vector<std::int64_t> expected = {MSG_START_BATCH};
        for (int s = 0; s < c.goodSheets; ++s) expected.insert(expected.end(), page.begin(), page.end());
        const std::vector<std::int64_t> kinds = kindsOf(got);
        // Only the beginning and the last two messages are compared, because the failed sheet may
        // leave part of a page between them. With one good sheet that is 1 + 8 messages, then at
        // least the error and the batch end: 11 or more. The check also guards the indexing from
        // the end below.
        ASSERT_GE(kinds.size(), expected.size() + 2);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kinds.begin())) << "earlier pages reach the end";
        EXPECT_EQ(kinds[kinds.size() - 2], MSG_ERROR);
        EXPECT_EQ(kinds.back(), MSG_END_BATCH);
        // The same sense code is expected for each of the four failures, also where no allocation
        // failed.
        EXPECT_EQ(static_cast<CErrorMsg*>(got[got.size() - 2])->sense().data()[12], 0x55) << "out of memory";
        // A stage that receives the error passes it on and must not add one of its own.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_ERROR), 1);
        // The failing stage stops the whole batch through the shared control, unlike an error that
        // merely passes through.
        EXPECT_TRUE(ctrl.is_stopbatch());
        EXPECT_TRUE(ctrl.is_forced());
        EXPECT_TRUE(ctrl.is_internal_error());
        long images = 0, status = 0;
        ctrl.get_image_status(images, status);
        EXPECT_EQ(status, 5);
        // Empty queues show that the sheets after the failure were taken off and dropped, not left
        // for a thread to block on.
        EXPECT_EQ(scanned.size(), 0);
        EXPECT_EQ(decoded.size(), 0);
        deleteAll(got);
        decmp.reset();
        cmp.reset();
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}

TEST(MidSequence, StockKeepsACopyOfEveryMessage) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d;
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue in, out, stock;
    in.init(20);
    out.init(20);
    stock.init(20);
    std::unique_ptr<IMidSequence> stage(d.driver()->scanner_information()->CreateStockSequence(out, in, stock, &ctrl));
    std::vector<CMsg*> got = runStage(*stage, in, out, [&] {
        in.push(new CMsg(MSG_START_BATCH));
        pushSide(in, 0, 16, 2, 3, 1);
        in.push(new CMsg(MSG_END_PAGE));
        in.push(new CMsg(MSG_END_BATCH));
    });
    // The stock is read only once the stage has ended, so it must have room for the whole stream,
    // or the stage would block on it.
    std::vector<CMsg*> kept = drainBatch(stock);
    EXPECT_EQ(kindsOf(kept), kindsOf(got));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(kept[i], got[i]);
        if (got[i]->kind() != MSG_IMAGE) continue;
        // The copy is deep: the kept image has pixel memory of its own, and both lists can be
        // deleted independently.
        EXPECT_NE(imageAt(kept, i).info().lpImage, imageAt(got, i).info().lpImage);
        EXPECT_TRUE(linesNumbered(imageAt(kept, i), static_cast<long>(i == 3 ? 0 : 3)));
    }
    deleteAll(got);
    deleteAll(kept);
}

// The lock is held for the guard's scope and given back both when an exception unwinds it and at a
// normal end. A guard made on null locks nothing, so three guards give two locks and two unlocks.
TEST(MidSequence, SheetLockGivenBackOnEveryWayOut) {
    CoreRoots roots;
    std::unique_ptr<IMorviCtrl> morvi(MorviCtrl(nullptr));
    try {
        CMorviSheetLock lock(morvi.get());
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    { CMorviSheetLock lock(morvi.get()); }
    { CMorviSheetLock none(nullptr); }
    EXPECT_EQ(KezTestModel::morviCalls().lockSheet, 2);
    EXPECT_EQ(KezTestModel::morviCalls().unlockSheet, 2);
}
