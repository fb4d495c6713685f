// The end stage on scripted streams, pushed as the compression stage
// writes them (one side page per MSG_END_PAGE): pages and their records
// for the host, the batch's end (errors, scan-ahead off, the stream's end),
// prescans, the paper question, and the stage destroyed while producers
// still write (nothing blocked, nothing leaked). Also the pages and the
// byte inversion.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/EndSequence.h"
#include "Kez/PageMemory.h"
#include "PipelineFixtures.h"
#include "QZChip_Morvi/QZChipJpeg.h"

using namespace KezTest;

namespace {

// The application's options that decide how the end stage behaves. Left alone they mean simplex,
// scan-ahead on, and a double feed that ends the batch. Tests fill them with designated
// initialisers, which must name the fields in this order.
struct EndSetup {
    bool duplex = false;
    bool scanAhead = true;
    bool rapidRecovery = false;
    long maxAhead = 0;
};

// A driver probed on the simulator (its scenario given) with the
// application's scan options that the end stage reads.
struct EndDriver {
    explicit EndDriver(const EndSetup& setup = {}, const std::string& scenario = "") : probed(scenario) {
        EXPECT_EQ(probed.probe(), 0);
        CSettings& s = probed.settings();
        storeScan(s, setup.duplex, CSettings::APPLICATION);
        storeScan(s, setup.duplex, CSettings::SCANNER);
        CScanMode mode(CScanMode::SCAN_MODE);
        mode.batch(setup.scanAhead);
        s.store(mode, CSettings::APPLICATION);
        CScanMode mode2(CScanMode::SCAN_MODE2);
        mode2.max_ahead_pages(setup.maxAhead);
        mode2.disable_error_recovery_ex(!setup.rapidRecovery);
        s.store(mode2, CSettings::APPLICATION);
    }
    CKezDriver* driver() { return &probed.driver; }

    Probed probed;
};

// A batch's shared state as a job keeps it: scan-ahead room made, scanning.
struct Batch {
    // Room for 1000 messages lets a test push a whole stream from its own thread before any end
    // stage reads; with a small queue the push would block for good. Declare a Batch after its
    // EndDriver and before the CEndSequence, since each is built on the one before and must be
    // destroyed first.
    explicit Batch(CKezDriver* driver) : ctrl(driver, nullptr) {
        ctrl.init();
        ctrl.scanning(true);
        queue.init(1000);
    }
    CSequenceCtrl ctrl;
    CKezMsgQueue queue;
};

constexpr long kWidth = 16, kLines = 4;

// One side page as the compression stage passes it on: its image (lines
// numbered from `first`), an area record whose byte 3 is `first`, the
// image-information record (8Ch/98h) of the side, MSG_END_PAGE.
void pushPage(CKezMsgQueue& q, int side, long first, bool withImageInfo = true) {
    // Nine messages make a page, or eight without the image information. Tests count on this: two
    // unread pages are 18 messages, and a queue size of 9 means one whole page.
    q.push(new CStartPageMsg(side));
    q.push(new CStartImgMsg(side));
    q.push(new CImgMsg(bandOf(kWidth, kLines, first, 1)));
    q.push(new CMsg(MSG_END_IMAGE));
    q.push(new CMsg(MSG_START_INFO));
    auto* area = infoOf(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA);
    area->data()[3] = static_cast<unsigned char>(first);
    q.push(new CInfoMsg(area));
    if (withImageInfo) {
        auto* info = infoOf(CStreamCmd::USER_DATA, CStreamCmd::IMAGE_INFORMATION);
        // The side is told here, in the record's bit, as well as in the start messages; the duplex
        // cases below show that it is the record that the end stage goes by.
        info->image_is(side == 1 ? 1 : 0);
        q.push(new CInfoMsg(info));
    }
    q.push(new CMsg(MSG_END_INFO));
    q.push(new CMsg(MSG_END_PAGE));
}

// The caller names the CSenseCmd method that fills in the sense: jam gives 3/80h, doublefeed
// 3/81h/01h and nopaper 5/3Ah, which are the values the tests look for.
CErrorMsg* errorMsg(long (CSenseCmd::*set)()) {
    CSenseCmd sense;
    (sense.*set)();
    return new CErrorMsg(sense);
}

// The regular end of a batch: no paper, then MSG_END_BATCH.
void pushEnd(CKezMsgQueue& q) {
    q.push(errorMsg(&CSenseCmd::nopaper));
    q.push(new CMsg(MSG_END_BATCH));
}

// Pops and deletes what the queue holds, as a job cleans its queue.
void clearQueue(CKezMsgQueue& q) {
    // The size is asked before each pop, so pop is not called on an empty queue. A stream may hold
    // a null as its end mark, and deleting that does nothing.
    while (q.size() > 0) {
        CMsg* m = nullptr;
        q.pop(m);
        delete m;
    }
}

// The page the stage hands out: its lines numbered from `first`.
void expectPage(CEndSequence& end, long first) {
    // A failed ASSERT leaves only this helper, not the calling test. The page is not released
    // here, so a caller that wants the next one calls release_image first; calling twice in a row
    // must show the same page.
    IPage* page = nullptr;
    ASSERT_EQ(end.image(&page), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width(), kWidth);
    EXPECT_EQ(page->height(), kLines);
    const auto* p = page->img();
    for (long y = 0; y < kLines; ++y)
        EXPECT_EQ(p[y * page->sync()], static_cast<unsigned char>(first + y)) << "line " << y;
}

}  // namespace

// Three kinds of page: a raw image, a JPEG whose size is the 1234 bytes of its stream and not 640
// x 8 x 3, and a page without an image, which must answer null and 0. The test frees only the
// pages, not the images it gave them.
TEST(EndSequence, PagesAnswerFromTheImageAndQualityIsAlways75) {
    auto* gray = new Kez::Morvi::CImg;
    ASSERT_TRUE(gray->createImg(30, 7, 8, 1, Kez::PIXEL_ORDER, 200, 300));
    auto* jpeg = new Kez::Morvi::CImg;
    ASSERT_TRUE(jpeg->createJpg(640, 8, 3, 300, 300, 1234));
    std::unique_ptr<CPage> grayPage(new_page(gray));
    std::unique_ptr<CPage> jpegPage(new_page(jpeg));
    CPage empty(nullptr);

    EXPECT_EQ(grayPage->img(), gray->info().lpImage);
    EXPECT_EQ(grayPage->width(), 30);
    EXPECT_EQ(grayPage->height(), 7);
    EXPECT_EQ(grayPage->sync(), gray->info().lSync);
    EXPECT_EQ(grayPage->size(), static_cast<long>(gray->info().tImageSize));
    EXPECT_EQ(grayPage->bps(), 8);
    EXPECT_EQ(grayPage->spp(), 1);
    EXPECT_EQ(grayPage->dpi(), 200) << "the x resolution";
    EXPECT_FALSE(grayPage->cmp());
    EXPECT_TRUE(jpegPage->cmp());
    EXPECT_EQ(jpegPage->size(), 1234) << "the stream's bytes";
    EXPECT_EQ(empty.img(), nullptr);
    EXPECT_EQ(empty.size(), 0);
    for (CPage* page : {grayPage.get(), jpegPage.get(), &empty}) EXPECT_EQ(page->quality(), 75);
}

TEST(EndSequence, InversionComplementsExactlyTheGivenBytes) {
    // Lengths around the 32-byte blocks, at an odd start; the guard bytes
    // around the run keep their value.
    for (long length : {-3L, 0L, 1L, 31L, 32L, 33L, 64L, 95L}) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> bytes(110);
        // 37 is odd, so the 110 bytes are all different and a run shifted by one byte shows up.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 5);
        std::vector<unsigned char> expected = bytes;
        // For -3 and 0 the loop does not run: nothing may change. The longest run covers bytes 3
        // to 97 and leaves 12 behind it as guard.
        for (long i = 0; i < length; ++i) expected[static_cast<std::size_t>(3 + i)] ^= 0xFF;
        std::vector<unsigned char> viaChip = bytes;
        kezmemneg(reinterpret_cast<char*>(bytes.data() + 3), length);
        memnegQZChip(reinterpret_cast<char*>(viaChip.data() + 3), length);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(viaChip, expected) << "the chip-family control inverts the same way";
    }
    kezmemneg(nullptr, 10);
}

TEST(EndSequence, DeliversEachPageWithItsRecordsUntilTheBatchEnds) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    {
        EndDriver d({.maxAhead = 2});
        Batch b(d.driver());
        // These two counts have no message in the stream: the end stage has to take them from the
        // control object for the batch status, 7 sheets and 1 skipped.
        b.ctrl.paper_count(7);
        b.ctrl.skipped_paper_count_up();
        b.ctrl.page_lock();  // the scan stage took room for two sheets
        b.ctrl.page_lock();
        b.queue.push(new CMsg(MSG_START_BATCH));
        pushPage(b.queue, 0, 10);
        pushPage(b.queue, 0, 20);
        pushEnd(b.queue);
        CEndSequence end(b.queue, d.driver(), &b.ctrl);

        bool paper = false;
        ASSERT_EQ(end.has_paper(paper), 0);
        EXPECT_TRUE(paper);
        // Counted after has_paper, which had to read the first page to answer. From here to the
        // release the page is held, and neither call may touch the queue.
        const long queued = b.queue.size();
        IPage* first = nullptr;
        ASSERT_EQ(end.image(&first), 0);
        IPage* again = nullptr;
        ASSERT_EQ(end.has_paper(paper), 0);
        ASSERT_EQ(end.image(&again), 0);
        EXPECT_EQ(again, first) << "the page has_paper fetched";
        EXPECT_EQ(b.queue.size(), queued) << "without reading the queue";
        expectPage(end, 10);
        EXPECT_EQ(b.ctrl.scanned_pages(), 1);

        // The page's records answer the host's READs, clipped to its buffer.
        CStreamCmd area(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA);
        EXPECT_EQ(end.image_information(area), 0);
        EXPECT_EQ(area.data()[3], 10);
        CStreamCmd status(CStreamCmd::USER_DATA, CStreamCmd::BATCH_STATUS);
        EXPECT_EQ(end.image_information(status), 0);
        EXPECT_EQ(status.paper_counter2(), 7);
        EXPECT_EQ(status.skipped_paper_counter(), 1);
        EXPECT_FALSE(status.is_scan_done());
        EXPECT_EQ(status.status_is(), 0);
        unsigned char shortBuffer[2] = {0xEE, 0xEE};
        const unsigned char readCdb[10] = {0x28, 0, 0x80, 0, 0, 0, 0, 0, 2, 0};
        CStreamCmd clipped(readCdb, 10, shortBuffer, 2);
        EXPECT_EQ(end.image_information(clipped), 0);
        EXPECT_EQ(clipped.data_length(), 2);
        EXPECT_EQ(shortBuffer[0], 0);
        CStreamCmd margin(CStreamCmd::AREA_INFORMATION, CStreamCmd::MARGIN);
        EXPECT_EQ(end.image_information(margin), 5) << "no such record";
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x26}));
        expectPage(end, 10);  // a page is held: no further page fetched

        // The host releases the page: room for a sheet comes back.
        EXPECT_EQ(b.ctrl.scanahead_count(), 4);
        end.release_image();
        EXPECT_EQ(b.ctrl.scanahead_count(), 3);
        // Called before the second page is fetched: the first page's status said the scan was
        // still going on, the second one's must say it is done.
        b.ctrl.end_batch();
        expectPage(end, 20);
        EXPECT_EQ(end.image_information(area), 0);
        EXPECT_EQ(area.data()[3], 20) << "records of the second page only";
        EXPECT_EQ(end.image_information(status), 0);
        EXPECT_TRUE(status.is_scan_done());
        end.release_image();

        // The no-paper error ends the batch for the host.
        IPage* none = nullptr;
        // Both messages are used up by this one request, the error and the MSG_END_BATCH behind
        // it, so the next request finds an empty queue and has to answer from what the stage
        // remembers instead of waiting.
        EXPECT_EQ(end.image(&none), 5);
        EXPECT_FALSE(end.scanning());
        EXPECT_EQ(b.queue.size(), 0) << "MSG_END_BATCH taken with the error";
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x3A}));
        EXPECT_EQ(end.image(&none), 5) << "asking again: no paper, the queue left alone";
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x3A}));
    }
    EXPECT_EQ(CMsg::live(), 0);
    EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
}

TEST(EndSequence, WhereTheBatchEndsForTheHost) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    using Push = std::function<void(CKezMsgQueue&)>;
    const Sense noPaper{.key = 5, .asc = 0x3A};
    // Each stream is run the same way: the listed pages are fetched and released, one more request
    // must give result and sense, and a further one must always give no paper.
    const struct Case {
        const char* name;
        EndSetup setup;
        Push stream;
        std::vector<long> pages;   // first line of each page delivered
        bool scanningAfterFirst;   // the batch still scanning after page 1
        long result;               // of the request after the last page
        Sense sense;               // filed by it
    } cases[] = {
        {"scan-ahead off, simplex: after the first page",
         {.scanAhead = false},
         [](CKezMsgQueue& q) {
             // The second page is queued but never delivered, because one image is the whole batch
             // for the host; the stage has to free it, which the counts after the block check.
             pushPage(q, 0, 10);
             pushPage(q, 0, 20);
             pushEnd(q);
         },
         {10},
         false,
         5,
         noPaper},
        {"scan-ahead off, duplex: after the page with the rear bit",
         {.duplex = true, .scanAhead = false},
         [](CKezMsgQueue& q) {
             // Front 10 and back 20 are one sheet, and the page with lines from 30 belongs to the
             // next. The batch is thus still scanning after the first page and over after the
             // second.
             pushPage(q, 0, 10);
             pushPage(q, 1, 20);
             pushPage(q, 0, 30);
             pushEnd(q);
         },
         {10, 20},
         true,
         5,
         noPaper},
        {"scan-ahead off, duplex: a page without image information is a front",
         {.duplex = true, .scanAhead = false},
         [](CKezMsgQueue& q) {
             // The start messages say side 1, but there is no image-information record, so this
             // page does not end the batch; only the next page, with the rear bit, does.
             pushPage(q, 1, 10, false);
             pushPage(q, 1, 20);
             pushEnd(q);
         },
         {10, 20},
         true,
         5,
         noPaper},
        {"a double feed without rapid recovery",
         {},
         [](CKezMsgQueue& q) {
             pushPage(q, 0, 10);
             q.push(errorMsg(&CSenseCmd::doublefeed));
             q.push(new CMsg(MSG_END_BATCH));
         },
         {10},
         true,
         5,
         {.key = 3, .asc = 0x81, .ascq = 1}},
        {"MSG_END_BATCH without an error: no page, nothing filed",
         {},
         [](CKezMsgQueue& q) {
             // Without an error the request returns 0 with a null page, so a caller must look at
             // the page pointer and not at the result alone.
             pushPage(q, 0, 10);
             q.push(new CMsg(MSG_END_BATCH));
         },
         {10},
         true,
         0,
         {}},
        {"a null ends the stream as MSG_END_BATCH does",
         {},
         [](CKezMsgQueue& q) {
             pushPage(q, 0, 10);
             q.push(nullptr);
         },
         {10},
         true,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            EndDriver d(c.setup);
            Batch b(d.driver());
            c.stream(b.queue);
            CEndSequence end(b.queue, d.driver(), &b.ctrl);
            for (std::size_t i = 0; i < c.pages.size(); ++i) {
                expectPage(end, c.pages[i]);
                if (i == 0) {
                    EXPECT_EQ(end.scanning(), c.scanningAfterFirst);
                }
                end.release_image();
            }
            IPage* page = nullptr;
            EXPECT_EQ(end.image(&page), c.result);
            EXPECT_EQ(page, nullptr);
            EXPECT_FALSE(end.scanning());
            EXPECT_EQ(errorOf(*d.driver()), c.sense);
            EXPECT_EQ(end.image(&page), 5) << "asking again: no paper";
            EXPECT_EQ(errorOf(*d.driver()), noPaper);
        }
        EXPECT_EQ(CMsg::live(), 0) << "the stage freed the rest of the stream";
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}

TEST(EndSequence, ErrorInsideAPageIsFiledWhenThePageIsFetched) {
    CoreRoots roots;
    Watchdog dog;
    EndDriver d;
    Batch b(d.driver());
    b.queue.push(new CStartPageMsg(0));
    b.queue.push(new CStartImgMsg(0));
    b.queue.push(new CImgMsg(bandOf(kWidth, kLines, 10, 1)));
    // The jam arrives after the image but before MSG_END_IMAGE, so the page is cut short. The
    // stage takes the four messages up to the error and drops one more, leaving 2 of the 7:
    // MSG_END_PAGE and MSG_END_BATCH.
    b.queue.push(errorMsg(&CSenseCmd::jam));
    b.queue.push(new CMsg(MSG_END_IMAGE));
    b.queue.push(new CMsg(MSG_END_PAGE));
    b.queue.push(new CMsg(MSG_END_BATCH));
    CEndSequence end(b.queue, d.driver(), &b.ctrl);
    bool paper = false;
    EXPECT_EQ(end.has_paper(paper), 5) << "the jam, not a no-paper feed";
    EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 3, .asc = 0x80}));
    EXPECT_FALSE(end.scanning());
    EXPECT_EQ(b.queue.size(), 2) << "only the message after the error dropped";
    expectPage(end, 10);
}

TEST(EndSequence, DoubleFeedUnderRapidRecoveryIsFiledAndThePageGoesOn) {
    CoreRoots roots;
    Watchdog dog;
    EndDriver d({.rapidRecovery = true});
    Batch b(d.driver());
    b.queue.push(new CStartPageMsg(0));
    b.queue.push(new CStartImgMsg(0));
    b.queue.push(new CImgMsg(bandOf(kWidth, kLines, 10, 1)));
    b.queue.push(new CMsg(MSG_END_IMAGE));
    b.queue.push(new CMsg(MSG_START_INFO));
    b.queue.push(new CMsg(MSG_END_INFO));
    // Here the double feed lies inside the page, before MSG_END_PAGE. The request still succeeds
    // with the page, the error is filed beside it, and the batch goes on.
    b.queue.push(errorMsg(&CSenseCmd::doublefeed));
    b.queue.push(new CMsg(MSG_END_PAGE));
    pushPage(b.queue, 0, 20);
    pushEnd(b.queue);
    CEndSequence end(b.queue, d.driver(), &b.ctrl);

    expectPage(end, 10);
    EXPECT_TRUE(end.scanning());
    CStreamCmd status(CStreamCmd::USER_DATA, CStreamCmd::BATCH_STATUS);
    EXPECT_EQ(end.image_information(status), 0);
    EXPECT_EQ(status.status_is(), 6) << "the page's batch status tells of the double feed";
    EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 3, .asc = 0x81, .ascq = 1}));
    end.release_image();
    expectPage(end, 20);
    EXPECT_EQ(end.image_information(status), 0);
    EXPECT_EQ(status.status_is(), 0);
}

TEST(EndSequence, LookAheadSeesTheNextMessageWithoutTakingIt) {
    CoreRoots roots;
    Watchdog dog;
    EndDriver d;
    Batch b(d.driver());
    CEndSequence end(b.queue, d.driver(), &b.ctrl);
    CSenseCmd sense;
    EXPECT_EQ(end.next_is(sense), 0) << "empty queue";
    EXPECT_FALSE(end.abortable());

    b.queue.push(errorMsg(&CSenseCmd::doublefeed));
    EXPECT_EQ(end.next_is(sense), 5);
    EXPECT_EQ(senseOf(sense.data()), (Sense{.key = 3, .asc = 0x81, .ascq = 1}));
    EXPECT_EQ(b.queue.size(), 1) << "left in the queue";
    EXPECT_FALSE(end.abortable());
    b.ctrl.scanning(false);
    CSenseCmd untouched;
    EXPECT_EQ(end.next_is(untouched), 0) << "not scanning: not looked at";
    EXPECT_EQ(senseOf(untouched.data()), Sense{});
    b.ctrl.scanning(true);

    CMsg* msg = nullptr;
    b.queue.pop(msg);
    delete msg;
    b.queue.push(new CMsg(MSG_END_BATCH));
    EXPECT_EQ(end.next_is(sense), 0);
    EXPECT_TRUE(end.abortable()) << "only MSG_END_BATCH next";
    b.queue.pop(msg);
    delete msg;
    b.queue.push(nullptr);
    EXPECT_FALSE(end.abortable());
    b.queue.pop(msg);
    // No MSG_END_BATCH will come through this queue any more, so scanning is switched off before
    // the end stage is destroyed.
    b.ctrl.scanning(false);
}

TEST(EndSequence, PrescanOfADuplexSheetDeliversOnlyTheFront) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    {
        EndDriver d({.duplex = true});
        auto log = std::make_shared<JobLog>();
        // Makes the driver hold a prescan job, which is what sets this case apart: a normal duplex
        // batch delivers both sides, a prescan only the front.
        CKezDriverTestSeam::prescan(*d.driver(), new TestJob(*d.driver(), log));
        Batch b(d.driver());
        b.ctrl.scanning(false);  // a prescan runs its stages before the end stage
        b.queue.push(new CMsg(MSG_START_BATCH));
        pushPage(b.queue, 0, 10);
        pushPage(b.queue, 1, 20);
        pushEnd(b.queue);
        CEndSequence end(b.queue, d.driver(), &b.ctrl);
        expectPage(end, 10);
        end.release_image();
        IPage* page = nullptr;
        // The nine messages of the back are dropped here and the answer is 0 without a page. That
        // leaves the no-paper error and MSG_END_BATCH, the 2 of the next check, which the
        // following request takes.
        EXPECT_EQ(end.image(&page), 0);
        EXPECT_EQ(page, nullptr) << "the back's messages dropped up to its end";
        EXPECT_EQ(b.queue.size(), 2);
        EXPECT_EQ(end.image(&page), 5);
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x3A}));
        EXPECT_EQ(b.queue.size(), 0);
        EXPECT_EQ(end.image(&page), 5) << "past the stream's end: no paper, no wait";
    }
    EXPECT_EQ(CMsg::live(), 0);
    EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
}

// A prescan's stages have run before its end stage, in the same thread:
// whatever the end stage leaves is queued already, or was cleaned away.
TEST(EndSequence, PrescanEndStageFreesWhatIsQueuedWithoutWaiting) {
    CoreRoots roots;
    Watchdog dog;
    {
        EndDriver d;
        auto log = std::make_shared<JobLog>();
        CKezDriverTestSeam::prescan(*d.driver(), new TestJob(*d.driver(), log));
        Batch b(d.driver());
        b.ctrl.scanning(false);
        pushPage(b.queue, 0, 10);
        pushEnd(b.queue);
        // 20 messages are queued, 9 + 2 + 9. The stage may free the first 11 and must leave these
        // 9, and is_stopbatch stays false as there is no running scan stage to stop.
        pushPage(b.queue, 0, 30);  // beyond the stream's end: not this stage's
        {
            CEndSequence end(b.queue, d.driver(), &b.ctrl);
        }
        EXPECT_EQ(b.queue.size(), 9) << "freed up to MSG_END_BATCH";
        EXPECT_FALSE(b.ctrl.is_stopbatch());
        clearQueue(b.queue);

        // An error inside the page ended the batch early; the job then
        // cleaned its queue before replacing the stage.
        b.queue.push(new CStartPageMsg(0));
        b.queue.push(new CImgMsg(bandOf(kWidth, kLines, 0, 1)));
        b.queue.push(errorMsg(&CSenseCmd::jam));
        b.queue.push(new CMsg(MSG_END_PAGE));
        b.queue.push(new CMsg(MSG_END_BATCH));
        {
            CEndSequence end(b.queue, d.driver(), &b.ctrl);
            IPage* page = nullptr;
            EXPECT_EQ(end.image(&page), 5);
            // The queue is emptied while the stage still exists, so its destructor finds no
            // MSG_END_BATCH and must not wait for one. What the stage holds itself it still has to
            // free, or the live count would not reach 0.
            clearQueue(b.queue);
        }
    }
    EXPECT_EQ(CMsg::live(), 0);
}

TEST(EndSequence, UnusableImageIsOutOfMemory) {
    CoreRoots roots;
    Watchdog dog;
    EndDriver d;
    Batch b(d.driver());
    b.queue.push(new CStartPageMsg(0));
    // Two kinds of unusable image: no object at all, and an object in which no image was created.
    // Each costs one request with 5/55h, the batch stays alive, and the third request delivers the
    // good page.
    b.queue.push(new CImgMsg(nullptr));
    b.queue.push(new CImgMsg(new Kez::Morvi::CImg));
    pushPage(b.queue, 0, 20);
    pushEnd(b.queue);
    CEndSequence end(b.queue, d.driver(), &b.ctrl);
    IPage* page = nullptr;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(end.image(&page), 5);
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x55}));
    }
    EXPECT_TRUE(end.scanning());
    expectPage(end, 20);
}

TEST(EndSequence, PaperQuestionAfterNoPaperFeedsASheet) {
    CoreRoots roots;
    Watchdog dog;
    const struct Case {
        const char* scenario;
        long result;
        bool paper;
    } cases[] = {
        {"sheets 1\n", 0, true},   // the feed succeeds: paper
        {"sheets 0\n", 5, false},  // it fails: the scanner's no paper filed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        EndDriver d({}, c.scenario);
        Batch b(d.driver());
        pushEnd(b.queue);
        CEndSequence end(b.queue, d.driver(), &b.ctrl);
        const long feeds = d.probed.count(0x31);
        bool paper = !c.paper;
        EXPECT_EQ(end.has_paper(paper), c.result);
        EXPECT_EQ(paper, c.paper);
        EXPECT_EQ(d.probed.count(0x31), feeds + 1) << "one OBJECT POSITION";
        // No paper is on file even when the feed succeeds: the error from the queue stays filed,
        // and only the result and the flag tell the two outcomes apart.
        EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 5, .asc = 0x3A}));
    }
    // Any other error is returned as it is, without a feed.
    EndDriver d;
    Batch b(d.driver());
    b.queue.push(errorMsg(&CSenseCmd::jam));
    b.queue.push(new CMsg(MSG_END_BATCH));
    CEndSequence end(b.queue, d.driver(), &b.ctrl);
    const long feeds = d.probed.count(0x31);
    bool paper = true;
    EXPECT_EQ(end.has_paper(paper), 5);
    EXPECT_FALSE(paper);
    EXPECT_EQ(d.probed.count(0x31), feeds);
}

// The host stops reading while the producers still write: destroying the
// end stage must let a producer blocked on a full queue or on the
// scan-ahead semaphore finish, and free everything up to MSG_END_BATCH.
TEST(EndSequence, DestroyedMidBatchLetsTheProducerFinish) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    // blockedAt follows from the nine messages of a page. With room for two sheets and the host's
    // pages released, two more pages wait unread: 2 x 9 = 18. After the error page, which is kept
    // and holds its room, only one more fits: 9. With a capacity of 5 the queue itself is full
    // first.
    const struct Case {
        const char* name;
        EndSetup setup;
        long capacity;
        long hostPages;  // read and released; 0: the first page holds an error
        long blockedAt;  // messages queued once the producer is blocked
    } cases[] = {
        {"blocked on a full queue", {.maxAhead = 50}, 5, 2, 5},
        {"blocked on the scan-ahead semaphore", {.maxAhead = 2}, 1000, 2, 18},
        {"scan-ahead off on the host's side only", {.scanAhead = false, .maxAhead = 2}, 1000, 1, 18},
        {"after an error inside a page", {.maxAhead = 2}, 1000, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            EndDriver d(c.setup);
            CSequenceCtrl ctrl(d.driver(), nullptr);
            ctrl.init();
            ctrl.scanning(true);
            CKezMsgQueue queue;
            queue.init(c.capacity);
            // A scan stage: room for each sheet, then its page; stop batch
            // ends the feed with no paper.
            std::thread producer([&] {
                queue.push(new CMsg(MSG_START_BATCH));
                for (int sheet = 0;; ++sheet) {
                    // The room is taken before the page is written, and the stop is asked for
                    // after the wait, because a producer woken here by the stage's end must write
                    // no further page.
                    ctrl.page_lock();
                    if (ctrl.is_stopbatch()) break;
                    if (sheet == 0 && c.hostPages == 0) {
                        queue.push(new CStartPageMsg(0));
                        queue.push(new CImgMsg(bandOf(kWidth, kLines, 0, 1)));
                        queue.push(errorMsg(&CSenseCmd::jam));
                        queue.push(new CMsg(MSG_END_PAGE));
                        continue;
                    }
                    pushPage(queue, 0, sheet * 10);
                }
                // The end is written on the way out of the loop in every case: the destructor
                // reads up to MSG_END_BATCH and would otherwise find no end.
                pushEnd(queue);
            });
            {
                // The inner block destroys the stage while ctrl, queue and producer live on. It is
                // left only once blockedAt messages are queued, so the destructor meets a producer
                // that can get no further by itself.
                CEndSequence end(queue, d.driver(), &ctrl);
                if (c.hostPages == 0) {
                    IPage* page = nullptr;
                    EXPECT_EQ(end.image(&page), 5);
                    EXPECT_EQ(errorOf(*d.driver()), (Sense{.key = 3, .asc = 0x80})) << "the error reaches the host";
                    expectPage(end, 0);
                }
                for (long sheet = 0; sheet < c.hostPages; ++sheet) {
                    expectPage(end, sheet * 10);  // earlier pages intact
                    end.release_image();
                }
                while (queue.size() < c.blockedAt) std::this_thread::yield();
            }
            // Joining is possible only after the stage is gone: before that the producer waits for
            // room that nobody gives back.
            producer.join();
            EXPECT_TRUE(ctrl.is_stopbatch());
            EXPECT_TRUE(ctrl.is_forced());
            EXPECT_EQ(queue.size(), 0) << "drained up to MSG_END_BATCH";
        }
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}
