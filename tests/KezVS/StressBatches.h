// What the stress runs of the deliverables share (the Brenik's through
// OblinVS's model, TolvanVS's over the simulated Pavik): the run's size from
// the environment, the scripted faults and their scenario lines, a batch's
// request, the second host thread and its commands, the checks of the pages
// a batch gave, of a batch that met a fault and of what a driver leaves
// behind, and a watchdog that ends a hang saying where the threads were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/KezVSLinux.h"
#include "Core/Messages.h"
#include "HostScan.h"
#include "Kez/PageMemory.h"
#include "support/Watchdog.h"

namespace KezStress {

inline long fromEnvironment(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

enum class Fault { None, Jam, DoubleFeed, NoPaper, EmptySense, ShortPage };
inline const char* const kFaultNames[] = {"none", "jam", "double feed", "no paper", "empty sense", "short page"};

// What the second host thread does besides its commands.
enum class Side { Commands, Abort, StopBatch };

// The scenario line of a fault at `sheet` (from 1); no paper fails the
// scanner's image READ numbered `failingRead`.
inline std::string faultLine(Fault fault, long sheet, long failingRead) {
    const std::string at = std::to_string(sheet);
    switch (fault) {
    case Fault::None: return "";
    case Fault::Jam: return "jam " + at + "\n";
    case Fault::DoubleFeed: return "double_feed " + at + "\n";
    case Fault::NoPaper: return "fail 28/00 " + std::to_string(failingRead) + " 1 3 3A 00\n";
    case Fault::EmptySense: return "empty_sense " + at + "\n";
    case Fault::ShortPage: return "early_ili " + at + " 100\n";
    }
    return "";
}

// A batch's fault: two batches in three meet one, each kind within six
// batches in a row, at a random sheet of `sheets`; no paper fails an image
// READ from 1 to `reads`.
struct FaultPlan {
    Fault fault = Fault::None;
    long sheet = 0;  // from 1
    long read = 0;
};

inline FaultPlan planFault(std::mt19937& random, long index, long sheets, long reads) {
    FaultPlan plan;
    if (index % 3 == 2) return plan;
    plan.fault = static_cast<Fault>(1 + (index + static_cast<long>(random() % 2) * 5) % 5);
    plan.sheet = 1 + static_cast<long>(random() % static_cast<unsigned long>(sheets));
    plan.read = 1 + static_cast<long>(random() % static_cast<unsigned long>(reads));
    return plan;
}

// How a batch's host paces itself, drawn in the same order for every
// model: the scan-ahead and its limit, rapid recovery, a slow host, and
// READs of one byte to 2 MiB.
template <class Batch>
void drawHostPace(std::mt19937& random, Batch& b) {
    auto chance = [&](int in) { return random() % static_cast<unsigned>(in) == 0; };
    b.scanAhead = !chance(8);
    b.maxAhead = 1 + static_cast<int>(random() % (chance(2) ? 3 : 20));
    b.rapidRecovery = !chance(3);
    b.slowHost = chance(4);
    static const unsigned long kReads[] = {1, 157, 4096, 10000, 65536, 1UL << 21};
    b.readLength = kReads[random() % 6];
}

// The request of a drawn batch over a window of `widthMm` by `lengthMm`:
// 150 dpi, its composition and sides, and the host's pace. The model's own
// choices (JPEG, blank pages, automatic size) are the caller's.
template <class Batch>
KezHost::Request requestOf(const Batch& b, double widthMm, double lengthMm) {
    KezHost::Request r;
    r.dpi = 150;
    r.mode = b.colour ? KezHost::Mode::Colour : KezHost::Mode::Gray;
    r.duplex = b.duplex;
    r.widthMm = widthMm;
    r.lengthMm = lengthMm;
    r.scanAhead = b.scanAhead;
    r.rapidRecovery = b.rapidRecovery;
    r.maxAhead = b.scanAhead ? b.maxAhead : 0;
    r.readLength = b.readLength;
    return r;
}

// A page the scanner makes, with the sheet and side it belongs to.
struct SidePage {
    long sheet;  // from 1
    int side;    // 0 front, 1 back
    std::vector<unsigned char> bytes;
};

// The page numbered `n` (from 0) of an undisturbed batch, which gives each
// sheet's front, then its back when duplex.
inline SidePage sidePageOf(long n, bool duplex, const std::vector<unsigned char>& bytes) {
    return {duplex ? n / 2 + 1 : n + 1, duplex ? static_cast<int>(n % 2) : 0, bytes};
}

// How many of the pages a batch should give (`expected`) come from the
// sheets before `sheet`.
inline long pagesBefore(const std::vector<const SidePage*>& expected, long sheet) {
    return static_cast<long>(
        std::count_if(expected.begin(), expected.end(), [&](const SidePage* p) { return p->sheet < sheet; }));
}

// A batch's description of its fault and of the second host thread's end.
inline std::string faultText(Fault fault, long sheet, long read, Side side) {
    std::string t;
    if (fault != Fault::None) t += std::string(", ") + kFaultNames[static_cast<int>(fault)] + " at sheet " + std::to_string(sheet);
    if (fault == Fault::NoPaper) t += " (READ " + std::to_string(read) + ")";
    if (side == Side::Abort) t += ", an abort";
    if (side == Side::StopBatch) t += ", STOP BATCH";
    return t;
}

// Whether a batch meets its fault: no paper always, a sheet's fault when
// the sheet is fed (`fed` sheets, from 1).
inline bool faultFed(Fault fault, long sheet, long fed) {
    return fault != Fault::None && (fault == Fault::NoPaper || sheet <= fed);
}

// The faults a run met, by kind.
struct FaultTally {
    long total = 0;
    std::map<std::string, long> byKind;

    void add(Fault fault) {
        ++total;
        ++byKind[kFaultNames[static_cast<int>(fault)]];
    }
    std::string text() const {
        std::string t;
        for (const auto& [name, count] : byKind) t += " " + name + " " + std::to_string(count);
        return t;
    }
};

// The second host thread ends one batch in five with an abort and one in
// eleven with STOP BATCH.
inline Side sideOf(long index) {
    return index % 5 == 3 ? Side::Abort : index % 11 == 8 ? Side::StopBatch : Side::Commands;
}

// A batch's fault (as planFault draws it, a no-paper READ from 1 to
// `reads`) and how the second host thread ends the batch.
template <class Batch>
void drawFault(std::mt19937& random, long index, long reads, Batch& b) {
    const FaultPlan plan = planFault(random, index, b.sheets, reads);
    b.fault = plan.fault;
    b.faultSheet = plan.sheet;
    b.faultRead = plan.read;
    b.side = sideOf(index);
}

inline bool isSense(const KezHost::Sense& s, int key, int asc, int ascq) {
    return !s.ili && s.key == key && s.asc == asc && s.ascq == ascq;
}

// Where a stress run is, for the message of its watchdog (the tests' one,
// support/Watchdog.h): which batch, and where each host thread was.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_dog(limit, [this] { report(); }) {}
    void batch(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_batch = text;
    }
    std::atomic<const char*> host{"starting"}, side{"not started"};

private:
    void report() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::fprintf(stderr, "watchdog: in %s; the host thread %s, the other thread %s, %s\n", m_batch.c_str(),
                     host.load(), side.load(), VSIsScanning() == 1 ? "the driver scanning" : "the driver not scanning");
    }
    std::mutex m_lock;
    std::string m_batch = "the undisturbed batches";
    KezTest::Watchdog m_dog;  // last: watches once the rest is ready
};

// The second host thread until `stop`: at random moments REQUEST SENSE,
// GET SCANNER STATUS, READ of the panel, the image area, the batch status
// and the gamma table, and INQUIRY, each between the host's own commands;
// with Side::Abort or Side::StopBatch that command once, after a random
// count of the others (`ended` then set). Counts its commands.
inline void sendSideCommands(KezHost::BatchHost& host, Side side, unsigned seed, const std::atomic<bool>& stop,
                             std::atomic<bool>& ended, std::atomic<long>& commands, Watchdog& dog) {
    std::mt19937 r(seed);
    unsigned char data[256];
    const long endAfter = side == Side::Commands ? -1 : static_cast<long>(r() % 40);
    while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 500));
        if (commands.load() == endAfter) {
            unsigned char abort[10] = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            unsigned char stopBatch[6] = {0xD8, 0, 0, 0, 0, 0};
            ended = true;
            dog.side = side == Side::Abort ? "sending an abort" : "sending STOP BATCH";
            if (side == Side::Abort)
                host.none(abort, 10);
            else
                host.none(stopBatch, 6);
        }
        KezHost::Cdb cdb;
        unsigned long length = 0;
        switch (r() % 7) {
        case 0: {
            KezHost::Sense sense;
            dog.side = "in REQUEST SENSE";
            host.requestSense(sense);
            ++commands;
            continue;
        }
        case 1: cdb = KezHost::scannerStatusCdb(), length = 8; break;
        case 2: cdb = KezHost::readCdb(0x84, 0, 8), length = 8; break;
        case 3: cdb = KezHost::readCdb(0x80, 0, 16), length = 16; break;
        case 4: cdb = KezHost::readCdb(0x8C, 0x99, 128), length = 128; break;
        // The library's gray table of the front (bit 7: not the scanner's).
        case 5: cdb = KezHost::readCdb(0x03, 0x8200, 256), length = 256; break;
        default: cdb = KezHost::inquiryCdb(), length = 64; break;
        }
        dog.side = "in a READ, GET SCANNER STATUS or INQUIRY";
        host.read(cdb.b, cdb.b[0] == 0x28 ? 10 : 6, data, length);
        dog.side = "waiting";
        ++commands;
    }
}

// The second host thread of a batch: sendSideCommands from the start
// until end(), which the scope's end also calls.
class SideThread {
public:
    SideThread(KezHost::BatchHost& host, Side side, unsigned seed, Watchdog& dog)
        : m_dog(dog), m_thread(sendSideCommands, std::ref(host), side, seed, std::cref(m_stop), std::ref(m_ended),
                               std::ref(m_commands), std::ref(dog)) {}
    ~SideThread() { end(); }
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    // Stops the thread and waits for it: the commands it sent.
    long end() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_dog.host = "joining the other thread";
            m_thread.join();
        }
        return m_commands.load();
    }
    // Whether it sent its abort or STOP BATCH.
    bool endedBatch() const { return m_ended.load(); }

private:
    Watchdog& m_dog;
    std::atomic<bool> m_stop{false}, m_ended{false};
    std::atomic<long> m_commands{0};
    std::thread m_thread;  // last: runs once the rest is ready
};

// The pages a batch gave (`next`: the host's last step) against those it
// should give (`expected`, in order): no more of them, each the undisturbed
// batch's page for that side but one the scanner ended early (a short page
// fed at its sheet), and no host entry failed but a READ refused.
inline void expectPages(const KezHost::BatchHost& host, KezHost::Next next, const std::vector<KezHost::Page>& pages,
                        const std::vector<const SidePage*>& expected, Fault fault, bool faultFed, long faultSheet) {
    EXPECT_LE(pages.size(), expected.size()) << "more pages than sides fed; the end: " << host.endSense().text();
    for (std::size_t i = 0; i < pages.size() && i < expected.size(); ++i) {
        if (fault == Fault::ShortPage && faultFed && expected[i]->sheet == faultSheet) continue;
        EXPECT_TRUE(pages[i].bytes == expected[i]->bytes)
            << "page " << i << " (sheet " << expected[i]->sheet << (expected[i]->side ? " back" : " front") << "): "
            << pages[i].bytes.size() << " bytes, " << expected[i]->bytes.size() << " expected";
    }
    if (next == KezHost::Next::Failed && host.failure().rfind("READ was refused", 0) != 0)
        ADD_FAILURE() << "an entry failed: " << host.failure();
}

// A batch that met its fault: it ends with the fault's own sense, or no
// paper (a double feed under rapid recovery; no paper itself), or the batch
// gone (`gone`: the other thread collected the error or aborted); an
// end-of-page report without sense reaches the host as it came, a check
// condition with an empty sense. Every sheet before the fault's arrives
// (`pagesBeforeSheetBefore`: the pages of the sheets before the one ahead
// of the fault's; that one may be cut short when the error comes with its
// front or the other thread collects it); a jam, or a double feed without
// rapid recovery, delivers nothing of the faulty sheet or after it.
inline void expectFaultEnd(const KezHost::Sense& end, Fault fault, bool rapidRecovery, bool interrupted, bool gone,
                           long got, long pagesBeforeSheetBefore, long pagesBeforeFaultSheet) {
    const bool own = fault == Fault::Jam          ? isSense(end, 3, 0x80, 0)
                     : fault == Fault::DoubleFeed ? isSense(end, 3, 0x81, 1)
                     : fault == Fault::EmptySense ? isSense(end, 0, 0, 0)
                     : fault == Fault::ShortPage  ? isSense(end, 5, 0x55, 0)
                                                  : false;
    EXPECT_TRUE(own || end.noPaper() || gone) << end.text();
    if (fault != Fault::NoPaper && !interrupted && !gone) {
        EXPECT_GE(got, pagesBeforeSheetBefore) << "pages lost before the fault";
    }
    if (fault == Fault::Jam || (fault == Fault::DoubleFeed && !rapidRecovery)) {
        EXPECT_LE(got, pagesBeforeFaultSheet) << "a page of the faulty sheet or after it";
    }
}

// A batch's end: without a fault fed it ends with no paper and every page
// (or, ended by the other thread, with no paper or gone); with one, as
// expectFaultEnd says.
inline void expectBatchEnd(const KezHost::Sense& end, Fault fault, bool faultFed, bool rapidRecovery,
                           bool interrupted, bool gone, long got, long expected, long pagesBeforeSheetBefore,
                           long pagesBeforeFaultSheet) {
    if (faultFed) {
        expectFaultEnd(end, fault, rapidRecovery, interrupted, gone, got, pagesBeforeSheetBefore,
                       pagesBeforeFaultSheet);
    } else if (!interrupted) {
        EXPECT_TRUE(end.noPaper()) << end.text();
        EXPECT_EQ(got, expected) << "pages of the batch";
    } else {
        EXPECT_TRUE(end.noPaper() || gone) << end.text();
    }
}

// Once the driver is gone nothing it held stays: no message, and no more
// page buffers than the `held` the static filter keeps between batches.
inline void expectNothingLeft(long held) {
    EXPECT_EQ(CMsg::live(), 0) << "messages left";
    EXPECT_LE(Kez::PageMemory::liveBuffers(), held) << "page buffers left";
}

}  // namespace KezStress
