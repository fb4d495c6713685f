// Batches of the Halvo connection against the simulated scanner's feeder:
// the reader and processing threads, page delivery, abort and the faults
// they must survive. The program also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ScannerFixtures.h"
#include "support/Watchdog.h"

using namespace HalvoScannerTest;
using KezSim::Scenario;

namespace {

constexpr std::uint8_t kScanOpcode = 0x1B;

// A gray page two inches by one at 150 dpi.
tagScanParam smallPage(bool continuous, int duplex = 0) {
    tagScanParam p{};
    p.nResolution = 150;
    p.fWidth = 1200;
    p.fLength = 2400;
    p.nColorMode = 1;
    p.nRotation = 1;
    p.bContinuous = continuous ? 1 : 0;
    p.nDuplex = duplex;
    return p;
}

int countScans(SimConnection& c) {
    int n = 0;
    for (const KezSim::CommandRecord& r : c.engine().commands())
        if (r.event == KezSim::Event::Command && r.cdb[0] == kScanOpcode) ++n;
    return n;
}

// Reads the current page whole; its lines of `lineBytes`.
std::vector<std::uint8_t> readPage(COrvaQZ& s, const tagScanParam& page, unsigned lineBytes, std::uint32_t* result) {
    std::vector<std::uint8_t> bytes(std::size_t{lineBytes} * page.nPageLength);
    unsigned done = 0;
    *result = 0;
    while (done < static_cast<unsigned>(page.nPageLength)) {
        unsigned lines = 16;
        *result = s.ReadLines(bytes.data() + std::size_t{done} * lineBytes, lineBytes, &lines);
        if (*result != 0 || lines == 0) break;
        done += lines;
    }
    bytes.resize(std::size_t{done} * lineBytes);
    return bytes;
}

}  // namespace

TEST(HalvoBatch, SheetBySheetSendsOneScanAPageAndEndsWithNoPaper) {
    SimConnection c(feeder("sheets 3\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(false);
    ASSERT_EQ(s.StartScan(&p), 0u);
    const int calibration = countScans(c);
    for (int sheet = 0; sheet < 3; ++sheet) {
        tagScanParam page{};
        ASSERT_EQ(s.ScanPage(&page), 0u) << sheet;
        EXPECT_EQ(page.nPageWidth, 150);
        EXPECT_EQ(page.nPageLength, 300);
        EXPECT_EQ(page.nPageColorMode, 1);
        std::uint32_t result = 0;
        EXPECT_EQ(readPage(s, page, 150, &result).size(), 150u * 300);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(s.ScanComplete(), 0u);
        EXPECT_EQ(countScans(c) - calibration, sheet + 1);
    }
    // The fourth SCAN finds no sheet: an error page.
    tagScanParam page{};
    EXPECT_EQ(s.ScanPage(&page), COrvaQZ::kNoPaper);
    unsigned lines = 1;
    std::uint8_t line[150];
    EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 1u) << "the error page is gone";
    EXPECT_EQ(s.FinishScan(), 0u);
}

TEST(HalvoBatch, ContinuousBatchScansOnceAndEndsWhenThePaperRunsOut) {
    SimConnection c(feeder("sheets 4\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(true);
    ASSERT_EQ(s.StartScan(&p), 0u);
    const int calibration = countScans(c);
    for (int sheet = 0; sheet < 4; ++sheet) {
        tagScanParam page{};
        ASSERT_EQ(s.ScanPage(&page), 0u) << sheet;
        std::uint32_t result = 0;
        EXPECT_EQ(readPage(s, page, 150, &result).size(), 150u * 300);
        s.ScanComplete();
    }
    tagScanParam page{};
    EXPECT_EQ(s.ScanPage(&page), COrvaQZ::kBatchEnded);
    EXPECT_EQ(countScans(c) - calibration, 1);
    EXPECT_EQ(s.FinishScan(), 0u);

    // Out of paper on the first page: an error page with no paper.
    SimConnection empty(feeder("sheets 0\n"));
    tagScanParam q = smallPage(true);
    // The scan start's paper check would fail first; the feeder empties after it.
    ASSERT_EQ(empty.scanner().StartScan(&q), COrvaQZ::kNoPaper);
    q = smallPage(false);
    q.bContinuous = 0;
    ASSERT_EQ(empty.scanner().StartScan(&q), 0u);
    EXPECT_EQ(empty.scanner().ScanPage(&page), COrvaQZ::kNoPaper);
    empty.scanner().FinishScan();
}

TEST(HalvoBatch, KeptDoubleFeedEndsTheBatchWithThePageStillReadable) {
    for (int duplex : {0, 2}) {
        SimConnection c(feeder("sheets 4\ndouble_feed 2\n"));
        COrvaQZ& s = c.scanner();
        tagScanParam p = smallPage(true, duplex);
        p.bContinueMode = 1;
        ASSERT_EQ(s.StartScan(&p), 0u);
        const int sides = duplex == 2 ? 2 : 1;
        std::vector<std::uint32_t> codes;
        std::vector<std::uint8_t> backs;
        for (int i = 0; i < 2 * sides; ++i) {
            tagScanParam page{};
            codes.push_back(s.ScanPage(&page));
            if (codes.back() == COrvaQZ::kKeptDoubleFeed) {
                EXPECT_TRUE(s.DoubleFeedKept());
            }
            std::uint32_t result = 0;
            EXPECT_EQ(readPage(s, page, 150, &result).size(), 150u * 300) << duplex << " " << i;
            EXPECT_EQ(result, 0u);
            s.ScanComplete();
        }
        // The front of the double-fed sheet carries the code.
        std::vector<std::uint32_t> want(2 * sides, 0);
        want[sides] = COrvaQZ::kKeptDoubleFeed;
        EXPECT_EQ(codes, want) << duplex;
        tagScanParam page{};
        EXPECT_EQ(s.ScanPage(&page), COrvaQZ::kBatchEnded) << "nothing after the kept sheet";
        EXPECT_EQ(c.engine().feeder().left(), 2);
        s.FinishScan();
    }
}

TEST(HalvoBatch, DuplexAt300DpiKeepsAtMostFourPagesAhead) {
    SimConnection c(feeder("sheets 6\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(true, 2);
    p.nResolution = 300;
    ASSERT_EQ(s.StartScan(&p), 0u);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    // Give the threads time to run ahead of the host: until they have four
    // pages ready (a slow tree may take seconds to draw and filter them),
    // then a while longer to see that they stop there.
    std::size_t most = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int after = 0; after < 50 && std::chrono::steady_clock::now() < limit;) {
        most = std::max(most, s.FinishedPages());
        if (most >= 4) ++after;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(most, 4u);
    int pages = 1;
    s.ScanComplete();
    while (s.ScanPage(&page) == 0) {
        // The page handed over stays in the list until ScanComplete. The
        // thread files a sheet's two sides together and starts a sheet while
        // fewer than four pages are in the list, so once the host has
        // completed a page, the next sheet may bring the list to five: four
        // pages behind the one the host holds.
        EXPECT_LE(s.FinishedPages(), 5u);
        EXPECT_EQ(page.nPageWidth, 300);
        s.ScanComplete();
        ++pages;
    }
    EXPECT_EQ(pages, 12);
    s.FinishScan();
}

TEST(HalvoBatch, ReadLinesCopiesTheCallersPartOfEachLineAndProtectionRewinds) {
    SimConnection c(feeder("sheets 1\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(false);
    ASSERT_EQ(s.StartScan(&p), 0u);
    unsigned w = 9, h = 9, row = 9, bits = 9, spp = 9;
    std::vector<std::uint8_t> thumb(150 * 300);
    EXPECT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), 0u) << "no page: no bytes";
    EXPECT_EQ(s.CopyThumbnailImage(thumb.data(), nullptr, nullptr), 1u);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    EXPECT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), 150u * 300);
    EXPECT_EQ(w, 150u);
    EXPECT_EQ(h, 300u);
    EXPECT_EQ(bits, 8u);
    EXPECT_EQ(spp, 1u);
    EXPECT_EQ(s.CopyThumbnailImage(thumb.data(), nullptr, nullptr), 0u);
    // A cancel answer stops the copy after the line and is returned.
    static int linesSeen;
    linesSeen = 0;
    EXPECT_EQ(s.CopyThumbnailImage(thumb.data(), [](void*) -> unsigned char { return ++linesSeen == 3 ? 7 : 0; },
                                   nullptr),
              7u);
    EXPECT_EQ(linesSeen, 3);
    ASSERT_EQ(s.ProtectImageBuffer(1), 0u);
    std::uint32_t result = 0;
    const std::vector<std::uint8_t> whole = readPage(s, page, 150, &result);
    ASSERT_EQ(whole.size(), 150u * 300);
    EXPECT_EQ(std::vector<std::uint8_t>(whole), thumb) << "the thumbnail is the page";
    s.ScanComplete();  // kept while protected
    ASSERT_EQ(s.ProtectImageBuffer(0), 0u);
    // 40 bytes of each line, stepping by the page's 150.
    const std::vector<std::uint8_t> narrow = readPage(s, page, 40, &result);
    ASSERT_EQ(narrow.size(), 40u * 300);
    bool same = true;
    for (int y = 0; y < 300; ++y)
        same = same && std::equal(narrow.begin() + 40 * y, narrow.begin() + 40 * y + 40, whole.begin() + 150 * y);
    EXPECT_TRUE(same);
    unsigned lines = 1;
    std::uint8_t line[150];
    EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 0u);
    EXPECT_EQ(lines, 0u) << "the page is used up";
    s.ScanComplete();
    EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 1u);
    s.FinishScan();
}

TEST(HalvoBatch, AbortDischargesTheSheetAndStopsTheBatch) {
    for (bool continuous : {true, false}) {
        SCOPED_TRACE(continuous ? "continuous" : "sheet by sheet");
        SimConnection c(feeder("sheets 20\n"));
        COrvaQZ& s = c.scanner();
        // The reader's third chunk (a page's end may take a chunk of its
        // own) waits until the host has asked for the abort.
        auto asked = std::make_shared<std::promise<void>>();
        std::shared_future<void> abortAsked = asked->get_future().share();
        auto chunks = std::make_shared<std::atomic<int>>(0);
        s.SetAllocationHook([=](COrvaQZ::Allocation what) {
            if (what == COrvaQZ::Allocation::Chunk && ++*chunks == 3) abortAsked.wait_for(std::chrono::seconds(2));
            return false;
        });
        tagScanParam p = smallPage(continuous);
        ASSERT_EQ(s.StartScan(&p), 0u);
        const int positions = CountOpcode(c, 0x31);  // the first sheet's load and the calibration's
        tagScanParam page{};
        ASSERT_EQ(s.ScanPage(&page), 0u);
        s.ScanComplete();
        if (!continuous) {
            ASSERT_EQ(s.ScanPage(&page), 0u);
            s.ScanComplete();
        }
        EXPECT_EQ(s.AbortScan(), 0u);
        asked->set_value();
        std::uint32_t code = 0;
        int pages = 0;
        while ((code = s.ScanPage(&page)) == 0 && ++pages < 20) s.ScanComplete();
        EXPECT_EQ(code, COrvaQZ::kCancelled);
        EXPECT_LE(pages, 1);
        EXPECT_EQ(s.AbortState(), 2u);
        unsigned lines = 1;
        std::uint8_t line[150];
        EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 1u);
        EXPECT_EQ(CountOpcode(c, 0x31) - positions, 1) << "the abort's discharge";
        EXPECT_EQ(CountOpcode(c, 0xD8) > 0, continuous) << "STOP BATCH";
        s.FinishScan();
        EXPECT_EQ(s.AbortState(), 0u);
    }
}

// Aborts at other points of a two-sided continuous batch read in 1 KiB
// READs: the panel's start key goes down as the reader takes its n-th
// chunk (on the reader's own thread, the one that talks to the scanner),
// between pages or within one. Every one discharges the sheet, stops the
// batch and leaves both threads ended.
TEST(HalvoBatch, AbortAtAnyPointEndsTheBatchCleanly) {
    for (int at : {1, 2, 4, 7, 11, 16, 25, 40}) {
        SCOPED_TRACE("chunk " + std::to_string(at));
        SimConnection c(feeder("sheets 50\n"));
        COrvaQZ& s = c.scanner();
        COrvaQZ::Pacing pacing;
        pacing.chunkBytes = 1024;
        pacing.bandUnit = 2048;
        pacing.panelLook = std::chrono::milliseconds(0);
        s.SetPacing(pacing);
        s.SetEzKeyAbort(0x8000);
        auto chunks = std::make_shared<int>(0);
        KezSim::Engine* engine = &c.engine();
        s.SetAllocationHook([=](COrvaQZ::Allocation what) {
            if (what == COrvaQZ::Allocation::Chunk && ++*chunks == at) engine->panel().press(16);
            return false;
        });
        tagScanParam p = smallPage(true, 2);
        ASSERT_EQ(s.StartScan(&p), 0u);
        const int discharges = CountOpcode(c, 0x31);
        tagScanParam page{};
        std::uint32_t code = 0;
        int pages = 0;
        while ((code = s.ScanPage(&page)) == 0 && ++pages < 100) s.ScanComplete();
        EXPECT_EQ(code, COrvaQZ::kCancelled);
        EXPECT_LT(pages, 100);
        EXPECT_EQ(s.AbortState(), 2u);
        unsigned lines = 1;
        std::uint8_t line[150];
        EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 1u);
        EXPECT_EQ(s.FinishScan(), 0u);
        EXPECT_EQ(CountOpcode(c, 0x31), discharges + 1);
        EXPECT_GT(CountOpcode(c, 0xD8), 0) << "STOP BATCH";
        EXPECT_EQ(s.BufferedBytes(), 0u);
        EXPECT_EQ(s.FinishedPages(), 0u);
    }
}

// A batch left without its finish (a preview's one page taken, its threads
// still there): the next start stops it, and the new batch is not taken
// for an aborted one.
TEST(HalvoBatch, AStartAfterAnUnfinishedBatchScansItsPages) {
    SimConnection c(feeder("sheets 3\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(false);
    ASSERT_EQ(s.StartScan(&p), 0u);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    tagScanParam q = smallPage(false);
    ASSERT_EQ(s.StartScan(&q), 0u);
    EXPECT_EQ(s.AbortState(), 0u);
    page = tagScanParam{};
    EXPECT_EQ(s.ScanPage(&page), 0u);
    std::uint32_t result = 1;
    EXPECT_EQ(readPage(s, page, 150, &result).size(), 150u * 300);
    EXPECT_EQ(result, 0u);
    s.FinishScan();
}

TEST(HalvoBatch, AbortRequestedBeforeTheFirstPageFailsTheNextStartOnce) {
    SimConnection c(feeder("sheets 2\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(false);
    ASSERT_EQ(s.StartScan(&p), 0u);
    EXPECT_EQ(s.AbortScan(), 0u);
    EXPECT_EQ(s.AbortState(), 1u);
    tagScanParam q = smallPage(false);
    EXPECT_EQ(s.StartScan(&q), COrvaQZ::kCancelled);
    q = smallPage(false);
    EXPECT_EQ(s.StartScan(&q), 0u);
    tagScanParam page{};
    EXPECT_EQ(s.ScanPage(&page), 0u);
    s.FinishScan();
    // A closed session takes no abort.
    s.CloseSession();
    EXPECT_EQ(s.AbortScan(), 0u);
    EXPECT_EQ(s.AbortState(), 0u);
}

TEST(HalvoBatch, FaultsGiveErrorPagesNeverAHang) {
    // READs of 1 KiB: the scan start's READs, then the page's; the third
    // READ of the page lies in its middle.
    int startReads = 0;
    {
        SimConnection probe(feeder("sheets 1\n"));
        tagScanParam p = smallPage(true);
        ASSERT_EQ(probe.scanner().StartScan(&p), 0u);
        startReads = CountOpcode(probe, 0x28);
        probe.scanner().FinishScan();
    }
    const std::string midPage = "fault 0x28 " + std::to_string(startReads + 3) + " ";
    constexpr std::uint32_t kAny = 1;  // an error page or the page itself: the batch ends either way
    struct Case {
        const char* name;
        std::string scenario;
        COrvaQZ::Allocation fail;
        int failAt;  // the n-th allocation of `fail` (0: none)
        std::uint32_t want;
    };
    const Case cases[] = {
        {"time-out mid-page", "sheets 2\n" + midPage + "data-read 0xA0000\n", COrvaQZ::Allocation::Chunk, 0,
         COrvaQZ::kTimeoutError},
        {"clear needed mid-page", "sheets 2\n" + midPage + "data-read 0x1000\n", COrvaQZ::Allocation::Chunk, 0, kAny},
        {"short read mid-page", "sheets 2\n" + midPage + "short-data 100\n", COrvaQZ::Allocation::Chunk, 0, kAny},
        {"over-reported read mid-page", "sheets 2\n" + midPage + "over-report 5000\n", COrvaQZ::Allocation::Chunk, 0,
         kAny},
        {"chunk mid-page", "sheets 2\n", COrvaQZ::Allocation::Chunk, 3, COrvaQZ::kOutOfMemory},
        {"band image of the second page", "sheets 2\n", COrvaQZ::Allocation::BandImage, 4, COrvaQZ::kBadArgument},
        {"first chunk", "sheets 2\n", COrvaQZ::Allocation::Chunk, 1, COrvaQZ::kOutOfMemory},
        {"page", "sheets 2\n", COrvaQZ::Allocation::Page, 1, COrvaQZ::kOutOfMemory},
        {"band image", "sheets 2\n", COrvaQZ::Allocation::BandImage, 1, COrvaQZ::kBadArgument},
        {"finished page", "sheets 2\n", COrvaQZ::Allocation::FinishedPage, 1, COrvaQZ::kOutOfMemory},
        {"jam", "sheets 2\njam 1\n", COrvaQZ::Allocation::Chunk, 0, COrvaQZ::kPaperJam},
        {"cover", "sheets 2\ncover_open 1\n", COrvaQZ::Allocation::Chunk, 0, COrvaQZ::kCoverOpen},
        {"double feed not kept", "sheets 2\ndouble_feed 1\n", COrvaQZ::Allocation::Chunk, 0, COrvaQZ::kDoubleFeed},
        // The calibration's eight READs come before the page's.
        {"transport", "sheets 2\nfault 40 11 data-read 1\n", COrvaQZ::Allocation::Chunk, 0, 0},
        {"eject never", "sheets 2\nrecord 8 00\n", COrvaQZ::Allocation::Chunk, 0, COrvaQZ::kTimeoutError},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scenario scenario;
        try {
            scenario = feeder(k.scenario);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        SimConnection c(scenario);
        COrvaQZ& s = c.scanner();
        COrvaQZ::Pacing pacing;
        pacing.ejectStep = std::chrono::milliseconds(1);
        pacing.ejectLimit = std::chrono::milliseconds(50);
        pacing.chunkBytes = 1024;
        pacing.bandUnit = 2048;
        s.SetPacing(pacing);
        auto count = std::make_shared<std::atomic<int>>(0);
        if (k.failAt != 0) {
            s.SetAllocationHook([count, k](COrvaQZ::Allocation what) { return what == k.fail && ++*count == k.failAt; });
        }
        tagScanParam p = smallPage(true);
        ASSERT_EQ(s.StartScan(&p), 0u);
        EXPECT_TRUE(s.Calibrated());
        tagScanParam page{};
        std::uint32_t code = 0;
        for (int pages = 0; pages < 4 && (code = s.ScanPage(&page)) == 0; ++pages) s.ScanComplete();
        if (k.want == kAny) {
            EXPECT_NE(code, 0u);
        } else if (k.want != 0) {
            EXPECT_EQ(code, k.want);
        } else {
            EXPECT_NE(code, 0u);
            EXPECT_NE(code, COrvaQZ::kBatchEnded);
        }
        // Without a page at all the code is the batch's, not a page's.
        if (k.fail != COrvaQZ::Allocation::Page || k.failAt == 0) {
            EXPECT_FALSE(s.Calibrated()) << "an error page drops the calibration";
        }
        EXPECT_EQ(s.FinishScan(), 0u);
        EXPECT_EQ(s.BufferedBytes(), 0u);
    }
}

// The scanner's stream is outside data: a stream that is no JPEG, and page
// information the stream cannot hold, give error pages. In a continuous
// batch the error comes as soon as the page fails, the rest of the batch
// unread: within the watchdog's limit even when the scanner's pages never
// end, or its feeder would take half a minute more.
TEST(HalvoBatch, CorruptStreamsAndLengthsGiveErrorPages) {
    const std::string measured = "record 1 00 00 00 00 00 00 00 00 00 00 00 00 ";
    struct Case {
        const char* name;
        std::string scenario;
        bool autoSize, continuous;
        std::uint32_t want;
    };
    const Case cases[] = {
        {"no JPEG", "model halvo\n", false, false, COrvaQZ::kFilterFailed},
        {"no JPEG, pages without end", "model halvo\n", false, true, COrvaQZ::kFilterFailed},
        {"length beyond the stream", "model halvo\npage feeder\n" + measured + "00 10 00 00\n", true, false,
         COrvaQZ::kUnknownDeviceError},
        {"length beyond the stream, a slow feeder's 300 sheets",
         "model halvo\nsheets 300\nfeed_ms 100\n" + measured + "00 10 00 00\n", true, true,
         COrvaQZ::kUnknownDeviceError},
        {"negative length", "model halvo\npage feeder\n" + measured + "80 00 00 00\n", true, false,
         COrvaQZ::kUnknownDeviceError},
        {"margin beyond the stream",
         "model halvo\npage feeder\nrecord 3 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00\n", true, false,
         COrvaQZ::kUnknownDeviceError},
        {"negative margin", "model halvo\npage feeder\nrecord 3 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF 00\n",
         true, false, COrvaQZ::kUnknownDeviceError},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const KezTest::Watchdog watchdog(std::chrono::seconds(15));
        KezSim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(KezSim::Scenario::parse(k.scenario, scenario, error)) << error;
        // Bytes that are no JPEG in place of the feeder's sheets.
        if (k.want == COrvaQZ::kFilterFailed) scenario.page = KezSim::CountingPattern(5000);
        SimConnection c(scenario);
        COrvaQZ& s = c.scanner();
        tagScanParam p = smallPage(k.continuous);
        p.bAutoSize = k.autoSize ? 1 : 0;
        ASSERT_EQ(s.StartScan(&p), 0u);
        tagScanParam page{};
        EXPECT_EQ(s.ScanPage(&page), k.want);
        EXPECT_EQ(s.FinishScan(), 0u);
        // The feeder keeps the sheets after the failed one.
        EXPECT_LE(c.engine().counters().value(0), k.continuous ? 5u : 1u) << "sheets fed";
    }
}

TEST(HalvoBatch, FiftyDuplexSheetsGiveAHundredPagesOfTheRequestedSize) {
    SimConnection c(feeder("sheets 50\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(true, 2);
    p.nColorMode = 2;
    p.fWidth = 2400;
    ASSERT_EQ(s.StartScan(&p), 0u);
    int pages = 0;
    std::uint32_t code = 0;
    tagScanParam page{};
    std::uint32_t counted = 0;
    while ((code = s.ScanPage(&page)) == 0) {
        EXPECT_EQ(page.nPageWidth, 300);
        EXPECT_EQ(page.nPageLength, 300);
        EXPECT_EQ(page.nPageColorMode, 2);
        std::uint32_t result = 0;
        EXPECT_EQ(readPage(s, page, 900, &result).size(), 900u * 300);
        // Pages to come, or the reader's end of the batch.
        const std::uint32_t status = s.GetStatus("BatchTransferCount", &counted);
        EXPECT_TRUE(status == 0 || status == COrvaQZ::kBatchEnded) << status;
        s.ScanComplete();
        ++pages;
    }
    EXPECT_EQ(code, COrvaQZ::kBatchEnded);
    EXPECT_EQ(pages, 100);
    EXPECT_EQ(s.FinishScan(), 0u);
    EXPECT_EQ(s.BufferedBytes(), 0u);
}

// Many short batches and a long one with the host polling the count from
// another thread: the order of the sides and a clean end every time.
TEST(HalvoBatch, ThreadsUnderLoad) {
    SimConnection c(feeder("sheets 100\n"));
    COrvaQZ& s = c.scanner();
    tagScanParam p = smallPage(true, 2);
    p.fLength = 600;
    ASSERT_EQ(s.StartScan(&p), 0u);
    std::atomic<bool> done{false};
    std::thread poller([&] {
        while (!done) {
            std::uint32_t n = 0;
            s.GetStatus("BatchTransferCount", &n);
            std::this_thread::yield();
        }
    });
    int pages = 0;
    tagScanParam page{};
    std::uint32_t code;
    while ((code = s.ScanPage(&page)) == 0) {
        std::uint32_t result = 0;
        readPage(s, page, 150, &result);
        s.ScanComplete();
        ++pages;
    }
    done = true;
    poller.join();
    EXPECT_EQ(code, COrvaQZ::kBatchEnded);
    EXPECT_EQ(pages, 200);
    s.FinishScan();

    // Rapid sheet-by-sheet batches, some aborted half-way.
    SimConnection d(feeder("sheets 30\n"));
    for (int batch = 0; batch < 10; ++batch) {
        tagScanParam q = smallPage(false, batch % 2 == 0 ? 0 : 2);
        q.fLength = 600;
        if (d.scanner().StartScan(&q) != 0) continue;
        d.scanner().ScanPage(&page);
        if (batch % 3 == 0) d.scanner().AbortScan();
        d.scanner().FinishScan();
    }
}
