// Batches as a host runs them through the exported C interface, with the
// simulated scanner in a process of its own behind the transport stand-in:
// every page's bytes are what the scanner sent; and a stress run of many
// small batches while a second host thread sends REQUEST SENSE, GET
// SCANNER STATUS, READ of the panel and INQUIRY between the first one's
// commands, some batches ending in a double feed held under rapid
// recovery. A watchdog ends the program when anything hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/KezVSLinux.h"
#include "HostScan.h"
#include "SimFixtures.h"
#include "support/Watchdog.h"

using namespace KezTest;
using Bytes = std::vector<unsigned char>;

namespace {

const KezHost::Entries kEntries{VSExecWrite, VSExecRead, VSExecNone};

// The pages the simulated scanner sends for a request, sheet after sheet,
// read from a scanner of its own in this process with the commands the
// host sends: a duplex sheet comes as one page whose lines hold the front
// line and then the back line, and is cut into its two sides here.
std::vector<Bytes> scannerPages(const KezHost::Request& request, long sheets) {
    KezSim::Engine engine(scenarioOf(KezTest::kPlainSheets + ("sheets " + std::to_string(sheets) + "\n")));
    unsigned long delivered = 0;
    for (KezHost::Command& c : KezHost::setUpCommands(request, 1200))
        EXPECT_TRUE(engine.execute(c.cdb.b, c.cdbLength, KezSim::Phase::Write, c.data.data(), c.data.size(), 1, delivered));
    std::vector<Bytes> pages;
    Bytes chunk(request.readLength);
    const KezHost::Cdb read = KezHost::readCdb(0x00, 0, chunk.size());
    const KezHost::Cdb rs = KezHost::requestSenseCdb();
    Bytes sheet;
    for (;;) {
        const bool good = engine.execute(read.b, 10, KezSim::Phase::Read, chunk.data(), chunk.size(), 1, delivered);
        sheet.insert(sheet.end(), chunk.begin(), chunk.begin() + static_cast<long>(delivered));
        if (good) continue;
        unsigned char sense[14] = {};
        engine.execute(rs.b, 6, KezSim::Phase::Read, sense, sizeof sense, 1, delivered);
        if (!KezHost::senseOf(sense).ili) break;
        if (!request.duplex) {
            pages.push_back(sheet);
        } else {
            // The width of a side from the sheet's image area.
            unsigned char area[16] = {};
            const KezHost::Cdb info = KezHost::readCdb(0x80, 0, sizeof area);
            engine.execute(info.b, 10, KezSim::Phase::Read, area, sizeof area, 1, delivered);
            const long width = (area[8] << 24 | area[9] << 16 | area[10] << 8 | area[11]) * request.dpi / 1200;
            const std::size_t half = static_cast<std::size_t>(width) * (request.mode == KezHost::Mode::Colour ? 3 : 1);
            Bytes front, back;
            for (std::size_t at = 0; half > 0 && at + 2 * half <= sheet.size(); at += 2 * half) {
                front.insert(front.end(), sheet.begin() + static_cast<long>(at), sheet.begin() + static_cast<long>(at + half));
                back.insert(back.end(), sheet.begin() + static_cast<long>(at + half), sheet.begin() + static_cast<long>(at + 2 * half));
            }
            pages.push_back(std::move(front));
            pages.push_back(std::move(back));
        }
        sheet.clear();
    }
    return pages;
}

}  // namespace

namespace {

// The C interface over the transport stand-in, which starts the simulated
// scanner's program at every probe with the scenario of roots.
struct OverTransport {
    CoreRoots roots;
    OverTransport() {
        SetLocation(standInFolder("full").c_str());
        VSInit();
    }
    ~OverTransport() { VSUninit(); }
    static long probe() {
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        record.szProductName = "host";
        return VSProbeEx(&record);
    }
};

long expectedResidue(std::size_t size, unsigned long readLength) {
    return static_cast<long>((readLength - size % readLength) % readLength);
}

KezHost::Request smallRequest(int dpi, KezHost::Mode mode, bool duplex, unsigned long readLength) {
    KezHost::Request r;
    r.dpi = dpi;
    r.mode = mode;
    r.duplex = duplex;
    r.jpeg = false;
    r.widthMm = 40;
    r.lengthMm = 30;
    r.readLength = readLength;
    return r;
}

}  // namespace

// Every page a host reads through the C interface, with the scanner in its
// own process, is the scanner's bytes for that side, ended by an
// end-of-page report whose residue is what the last READ left unused; the
// batch ends with no paper after the last sheet (after the first one with
// scan-ahead off).
TEST(HostBatch, PagesOverTheTransportAreTheScannersBytes) {
    using KezHost::Mode;
    struct Case {
        const char* name;
        KezHost::Request request;
        long sheets;
        bool scanAhead;
    } cases[] = {
        {"simplex gray", smallRequest(150, Mode::Gray, false, 10000), 3, true},
        {"duplex colour", smallRequest(150, Mode::Colour, true, 7000), 2, true},
        {"duplex gray, READs of a whole line", smallRequest(100, Mode::Gray, true, 157), 2, true},
        {"duplex colour, scan-ahead off", smallRequest(200, Mode::Colour, true, 65536), 3, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.request.scanAhead = c.scanAhead;
        std::vector<Bytes> expected;
        for (const Bytes& page : scannerPages(c.request, c.scanAhead ? c.sheets : 1)) expected.push_back(page);
        ASSERT_FALSE(expected.empty());

        OverTransport vs;
        vs.roots.scenario(KezTest::kPlainSheets + ("sheets " + std::to_string(c.sheets) + "\n"));
        ASSERT_EQ(vs.probe(), 0);
        KezHost::BatchHost host(kEntries);
        ASSERT_EQ(host.start(c.request), 0) << host.failure();
        std::vector<KezHost::Page> pages;
        const long read = host.all([&](const KezHost::Page& page) { pages.push_back(page); });
        ASSERT_EQ(read, static_cast<long>(expected.size())) << host.failure();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            EXPECT_FALSE(pages[i].jpeg);
            EXPECT_TRUE(pages[i].bytes == expected[i]) << pages[i].bytes.size() << " bytes, " << expected[i].size() << " sent";
            EXPECT_EQ(pages[i].residue, expectedResidue(expected[i].size(), c.request.readLength));
        }
        EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
        EXPECT_EQ(VSIsScanning(), 0);
        VSUninit();  // the program writes its record at the end of its stream
        const std::string record = TempRoots::readFile(vs.roots.record());
        EXPECT_NE(record.find(" w 1b:"), std::string::npos) << "SCAN reached the scanner's program";
        EXPECT_NE(record.find(" r 28:00:00:"), std::string::npos) << "image READs reached the scanner's program";
    }
}

// Many small batches (simplex and duplex, scan-ahead on and off, raw and
// JPEG), the scanner's program started afresh for each, while a second
// host thread sends REQUEST SENSE, GET SCANNER STATUS, READ of the panel
// and INQUIRY at random moments between the first thread's commands (the
// host serialises its calls, as the interface asks). Every few batches a
// sheet double-feeds with rapid recovery on: the image-processing stage
// holds the error while the other thread asks for sense. Every page
// arrives whole with its own end-of-page report; the other thread never
// receives one (nor the scan thread's own sense from the scanner).
TEST(HostBatch, StressWithASecondHostThread) {
    using KezHost::Mode;
    constexpr long kBatches = 96;
    std::atomic<long> step{0};
    KezTest::Watchdog dog(std::chrono::seconds(240), [&step] {
        std::fprintf(stderr, "watchdog: HostBatch.StressWithASecondHostThread at step %ld\n", step.load());
    });
    OverTransport vs;
    vs.roots.scenario(std::string(KezTest::kPlainSheets) + "sheets 1\n");
    const char* scenario = std::getenv("KEZ_SIM_SCENARIO");
    ASSERT_NE(scenario, nullptr);
    const std::string scenarioPath = scenario;

    KezHost::Request raw[2] = {smallRequest(100, Mode::Gray, false, 4096), smallRequest(100, Mode::Gray, true, 3000)};
    const std::vector<Bytes> expected[2] = {scannerPages(raw[0], 1), scannerPages(raw[1], 1)};
    ASSERT_EQ(expected[0].size(), 1u);
    ASSERT_EQ(expected[1].size(), 2u);

    KezHost::BatchHost host(kEntries);
    std::atomic<bool> stop{false};
    std::atomic<long> sideCommands{0}, sideReports{0};
    // Stopped and joined on every way out of the test.
    struct Joined {
        std::atomic<bool>& stop;
        std::thread thread;
        void finish() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        ~Joined() { finish(); }
    } side{stop, std::thread([&] {
        std::mt19937 random(7);
        unsigned char data[64];
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            KezHost::Cdb cdb;
            unsigned long length = 0;
            switch (random() % 4) {
            case 0: {
                KezHost::Sense sense;
                if (host.requestSense(sense) && sense.ili) ++sideReports;
                ++sideCommands;
                continue;
            }
            case 1: cdb = KezHost::scannerStatusCdb(), length = 8; break;
            case 2: cdb = KezHost::readCdb(0x84, 0, 8), length = 8; break;
            default: cdb = KezHost::inquiryCdb(), length = 64; break;
            }
            host.read(cdb.b, cdb.b[0] == 0x28 ? 10 : 6, data, length);
            ++sideCommands;
        }
    })};

    std::mt19937 random(34);
    long pagesRead = 0, doubleFeeds = 0;
    for (long batch = 0; batch < kBatches && !HasFatalFailure(); ++batch) {
        step = batch;
        const bool duplex = random() % 2 == 1;
        const bool jpeg = random() % 3 == 0;
        const bool scanAhead = random() % 4 != 0;
        const long sheets = 1 + static_cast<long>(random() % 4);
        // A double feed on one sheet of every sixth batch.
        const long doubleFeed = scanAhead && batch % 6 == 5 ? 1 + static_cast<long>(random() % sheets) : 0;
        std::ofstream(scenarioPath) << KezTest::kPlainSheets << "sheets " << sheets << "\n"
                                    << (doubleFeed > 0 ? "double_feed " + std::to_string(doubleFeed) + "\n" : "");
        SCOPED_TRACE("batch " + std::to_string(batch) + (duplex ? " duplex" : " simplex") + (jpeg ? " jpeg" : " raw") +
                     (scanAhead ? "" : ", scan-ahead off") + ", " + std::to_string(sheets) + " sheets" +
                     (doubleFeed > 0 ? ", double feed on sheet " + std::to_string(doubleFeed) : ""));
        {
            std::lock_guard<std::mutex> hold(host.lock());  // no command of the other thread during the probe
            ASSERT_EQ(vs.probe(), 0);
        }
        KezHost::Request request = raw[duplex ? 1 : 0];
        request.scanAhead = scanAhead;
        request.rapidRecovery = true;
        request.jpeg = jpeg;
        if (jpeg) request.mode = Mode::Colour;
        ASSERT_EQ(host.start(request), 0) << host.failure();

        const long sides = duplex ? 2 : 1;
        long pages = 0, doubleFedPages = 0;
        const long read = host.all([&](const KezHost::Page& page) {
            doubleFedPages += page.status == 6;
            if (jpeg) {
                EXPECT_TRUE(page.jpeg) << "page " << pages;
            } else {
                const Bytes& sent = expected[duplex ? 1 : 0][static_cast<std::size_t>(pages % sides)];
                EXPECT_TRUE(page.bytes == sent) << "page " << pages << ": " << page.bytes.size() << " bytes";
                EXPECT_EQ(page.residue, expectedResidue(sent.size(), request.readLength)) << "page " << pages;
            }
            ++pages;
        });
        pagesRead += pages;
        if (doubleFeed == 0) {
            EXPECT_EQ(read, (scanAhead ? sheets : 1) * sides) << host.failure();
            EXPECT_EQ(doubleFedPages, 0);
            EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
        } else {
            ++doubleFeeds;
            // The batch ends at the fault, the double feed told through
            // sense, or, when the other thread collected it first, with the
            // batch gone.
            const KezHost::Sense& end = host.endSense();
            const bool doubleFed = end.key == 3 && end.asc == 0x81 && end.ascq == 0x01;
            const bool gone = end.key == 5 && end.asc == 0x2C;
            EXPECT_TRUE(end.noPaper() || doubleFed || gone) << end.text();
            // The sheets before the double feed arrive whole. The error is
            // filed when the page it came with (the sheet before's front) is
            // fetched; a REQUEST SENSE of the other thread that collects it
            // there aborts the batch, and that sheet's pages still being
            // read are cut short.
            if (gone) {
                EXPECT_GE(pages, std::max(0L, doubleFeed - 2) * sides) << host.failure();
                EXPECT_LE(pages, (doubleFeed - 1) * sides) << host.failure();
            } else {
                EXPECT_EQ(pages, (doubleFeed - 1) * sides) << host.failure();
            }
            // When the double feed came with the sheet before it, that
            // sheet's front page says so in its batch status.
            EXPECT_LE(doubleFedPages, doubleFeed > 1 ? 1 : 0);
        }
    }
    side.finish();
    RecordProperty("pages", static_cast<int>(pagesRead));
    RecordProperty("second_thread_commands", static_cast<int>(sideCommands.load()));
    EXPECT_EQ(sideReports.load(), 0) << "the other thread received an end-of-page report";
    EXPECT_GT(sideCommands.load(), kBatches);
    EXPECT_GT(doubleFeeds, 0);
    EXPECT_GE(pagesRead, 200);
}
