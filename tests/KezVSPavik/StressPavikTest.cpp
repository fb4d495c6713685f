// Seeded random batches through TolvanVS's exported C interface, as a host
// loads it, with the simulated Pavik in process: simplex and duplex, gray
// and colour, JPEG passed on or raw (decoded through the handle, then the
// normal filter), one to four sheets, scan-ahead limits, host READs of 1
// byte to 2 MiB, and faults at random sheets: jams, double feeds with and
// without rapid recovery, no paper in the middle of the feeder, an
// end-of-page report without sense, a page ended early. A second host
// thread sends REQUEST SENSE, GET SCANNER STATUS, READ of the panel, the
// gamma table, the image area and the batch status, INQUIRY, and in some
// batches an abort or a STOP BATCH. Every page that arrives is, in order,
// the page an undisturbed batch gives for that sheet side; the batch ends
// with no paper or the error it met; no message is left and no page buffer
// accumulates after each batch; a watchdog ends a hang saying where the
// threads were.
//
// KEZ_STRESS_PAGES (about 100; 40 under ThreadSanitizer) and
// KEZ_STRESS_SEED scale the run; scripts/stress.sh runs it long.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/KezVSLinux.h"
#include "Core/Log.h"
#include "HostScan.h"
#include "KezVS/StressBatches.h"
#include "Kez/PageMemory.h"
#include "SimScanner/Engine.h"
#include "SimScanner/StiAdapter.h"
#include "support/Sanitizers.h"
#include "support/SimScenario.h"
#include "support/TempRoots.h"

namespace {

#if defined(KEZ_TEST_THREAD_SANITIZER)
constexpr long kShortPages = 40;
#else
constexpr long kShortPages = 100;
#endif

using KezStress::Fault;
using KezStress::fromEnvironment;
using KezStress::isSense;
using KezStress::kFaultNames;
using KezStress::pagesBefore;
using KezStress::SidePage;

constexpr long kMostSheets = 4;
// The window: 60 mm square at 150 dpi.
constexpr double kSheetMm = 60;

struct Batch {
    bool duplex = false, colour = false, jpeg = true;
    bool scanAhead = true, rapidRecovery = true, slowHost = false;
    int maxAhead = 0;
    unsigned long readLength = 65536;
    long sheets = 1;
    Fault fault = Fault::None;
    long faultSheet = 0;  // from 1
    long faultRead = 0;   // the image READ of the batch that meets no paper
    KezStress::Side side = KezStress::Side::Commands;

    std::string scenario() const {
        std::string s = "model pavik\nprinted 1\nsheets " + std::to_string(sheets) + "\n";
        return s + KezStress::faultLine(fault, faultSheet, faultRead);
    }
    std::string text() const {
        std::string t = std::string(duplex ? "duplex" : "simplex") + (colour ? " colour" : " gray") +
                        (jpeg ? " JPEG" : " raw") + ", " + std::to_string(sheets) + " sheets" +
                        (scanAhead ? ", limit " + std::to_string(maxAhead) : ", scan-ahead off") + ", READ " +
                        std::to_string(readLength) + (rapidRecovery ? "" : ", no rapid recovery") +
                        (slowHost ? ", slow host" : "");
        t += KezStress::faultText(fault, faultSheet, faultRead, side);
        return t;
    }
};

// Every side count, composition and fault kind comes up within the first
// dozen batches of any seed.
Batch generate(std::mt19937& random, long index) {
    Batch b;
    b.duplex = index % 2 == 1;
    b.colour = (index / 2) % 2 == 1;
    b.jpeg = (index / 4) % 2 == 0;
    KezStress::drawHostPace(random, b);
    b.sheets = 1 + static_cast<long>(random() % kMostSheets);
    if (b.readLength == 1) {  // every byte a call: one gray JPEG side
        b.sheets = 1;
        b.colour = b.duplex = false;
        b.jpeg = true;
    }
    KezStress::drawFault(random, index, 12, b);
    return b;
}

KezHost::Request requestOf(const Batch& b) {
    KezHost::Request r = KezStress::requestOf(b, kSheetMm, kSheetMm);
    r.jpeg = b.jpeg;
    return r;
}

const KezHost::Entries kEntries{VSExecWrite, VSExecRead, VSExecNone};

struct Rig {
    explicit Rig(const Batch& b) : engine(KezTest::scenarioOf(b.scenario())), sti(engine) {}
    long probe() {
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        record.pSti = &sti;
        return VSProbeEx(&record);
    }
    KezSim::Engine engine;
    KezSim::StiAdapter sti;
};

// The pages an undisturbed batch of kMostSheets printed sheets gives, in
// order: each sheet's front, then its back.
std::vector<SidePage> undisturbed(bool duplex, bool colour, bool jpeg) {
    Batch b;
    b.duplex = duplex;
    b.colour = colour;
    b.jpeg = jpeg;
    b.sheets = kMostSheets;
    b.readLength = 1UL << 20;
    Rig rig(b);
    EXPECT_EQ(rig.probe(), 0);
    KezHost::BatchHost host(kEntries);
    std::vector<SidePage> pages;
    EXPECT_EQ(host.start(requestOf(b)), 0) << host.failure();
    const long read = host.all([&](const KezHost::Page& page) {
        pages.push_back(KezStress::sidePageOf(static_cast<long>(pages.size()), duplex, page.bytes));
    });
    EXPECT_EQ(read, kMostSheets * (duplex ? 2 : 1)) << host.failure();
    EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
    VSTerminate();
    return pages;
}

}  // namespace

TEST(PavikStress, RandomBatchesWithFaultsAndASecondHostThread) {
    const long targetPages = fromEnvironment("KEZ_STRESS_PAGES", kShortPages);
    const unsigned seed = static_cast<unsigned>(fromEnvironment("KEZ_STRESS_SEED", 68));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    KezStress::Watchdog dog(std::chrono::seconds(std::max(240L, targetPages * 6)));
    KezTest::TempRoots roots;
    WriteLog_reset_for_tests();
    VsEnableLog(0);
    VSInit();

    std::map<int, std::vector<SidePage>> reference;
    long buffersHeld = 0;
    auto expectedOf = [&](const Batch& b) -> const std::vector<SidePage>& {
        const int key = b.duplex * 4 + b.colour * 2 + b.jpeg;
        auto found = reference.find(key);
        if (found == reference.end()) {
            found = reference.emplace(key, undisturbed(b.duplex, b.colour, b.jpeg)).first;
            buffersHeld = std::max(buffersHeld, Kez::PageMemory::liveBuffers());
        }
        return found->second;
    };

    std::mt19937 random(seed);
    long pagesRead = 0, batches = 0, cutShort = 0, aborted = 0, sideCommands = 0;
    KezStress::FaultTally faults;
    const auto runBegan = std::chrono::steady_clock::now();
    for (; pagesRead < targetPages && !HasFailure(); ++batches) {
        Batch b = generate(random, batches);
        SCOPED_TRACE("batch " + std::to_string(batches) + ": " + b.text());
        dog.batch("batch " + std::to_string(batches) + " (" + b.text() + ")");
        const std::vector<SidePage>& printed = expectedOf(b);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(printed.size(), static_cast<std::size_t>(kMostSheets * (b.duplex ? 2 : 1))) << "undisturbed pages";

        // The pages this batch should give (scan-ahead off: the first sheet only).
        const long fed = b.scanAhead ? b.sheets : 1;
        std::vector<const SidePage*> expected;
        for (const SidePage& p : printed)
            if (p.sheet <= fed) expected.push_back(&p);

        const auto began = std::chrono::steady_clock::now();
        Rig rig(b);
        dog.host = "in VSProbeEx";
        ASSERT_EQ(rig.probe(), 0);
        KezHost::BatchHost host(kEntries);
        dog.host = "starting the batch (windows, scan parameters, SCAN)";
        ASSERT_EQ(host.start(requestOf(b)), 0) << host.failure();

        KezStress::SideThread other(host, b.side, static_cast<unsigned>(random()), dog);

        std::vector<KezHost::Page> pages;
        KezHost::Page page;
        KezHost::Next next = KezHost::Next::Page;
        for (;;) {
            if (b.slowHost) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
            dog.host = "reading a page";
            next = host.next(page);
            if (next != KezHost::Next::Page) break;
            pages.push_back(page);
        }
        sideCommands += other.end();

        // In order, each the undisturbed batch's page for that side; a page
        // the scanner ended early may differ, no other.
        const bool faultFed = KezStress::faultFed(b.fault, b.faultSheet, fed);
        KezStress::expectPages(host, next, pages, expected, b.fault, faultFed, b.faultSheet);
        const KezHost::Sense& end = host.endSense();
        const bool whole = pages.size() == expected.size();
        const long got = static_cast<long>(pages.size());
        const bool interrupted = other.endedBatch();
        const bool gone = isSense(end, 5, 0x2C, 0);  // aborted, or the error collected by the other thread
        KezStress::expectBatchEnd(end, b.fault, faultFed, b.rapidRecovery, interrupted, gone, got,
                                  static_cast<long>(expected.size()), pagesBefore(expected, b.faultSheet - 1),
                                  pagesBefore(expected, b.faultSheet));
        if (faultFed) faults.add(b.fault);
        cutShort += !whole;
        aborted += interrupted && !whole;
        std::printf("batch %ld: %s: %ld of %zu pages, ended %s%s\n", batches, b.text().c_str(), got, expected.size(),
                    end.text().c_str(), gone ? " (gone)" : "");
        pagesRead += got;

        dog.host = "in VSTerminate";
        VSTerminate();
        std::printf("  %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        KezStress::expectNothingLeft(buffersHeld);
    }
    VSUninit();
    std::printf("stress: %ld batches, %ld pages, %ld faults (%s ), %ld cut short, %ld ended by the other thread, "
                "%ld commands from the other thread, %.1f s\n",
                batches, pagesRead, faults.total, faults.text().c_str(), cutShort, aborted, sideCommands,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - runBegan).count());
    EXPECT_GE(faults.byKind.size(), 5u) << "every fault kind met";
}
