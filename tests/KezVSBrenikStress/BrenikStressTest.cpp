// Seeded random batches through the exported C interface over the Brenik
// model, as OblinVS links it, with the simulated Brenik in process behind a
// device that watches the scanner's side: USB (mixed images, the sensor's
// raw lines calibrated and shaded) and wireless (a JPEG per side, separate
// images), simplex and duplex, scan-ahead limits of 1 to 20, host READs of
// 1 byte to 2 MiB, slow hosts, and faults at random sheets: jams, double
// feeds with and without rapid recovery, no paper in the middle of the
// feeder, an end-of-page report without sense, a page ended early. A second
// host thread sends REQUEST SENSE, GET SCANNER STATUS, READ of the panel,
// the image area, the batch status and the gamma table, INQUIRY, and in
// some batches an abort or a STOP BATCH. Every page that arrives is, in
// order, the page an undisturbed batch gives for that sheet side; the
// batch ends with no paper or the error it met; until an error or an abort
// the scanner never starts a sheet the scan-ahead limit has no room for;
// no message is left and no page buffer accumulates after each batch; a
// watchdog ends a hang saying where the threads were. Apart from them, a
// host reads gamma tables while a USB batch is processed ahead of it.
//
// KEZ_STRESS_PAGES (about 100; 50 under ThreadSanitizer), KEZ_STRESS_SEED,
// KEZ_STRESS_SHEET_MM (the window's width and length, 60 by default: the
// simulated Brenik shows no sheet in a smaller one; or WIDTHxLENGTH),
// KEZ_STRESS_USB_SHEETS (at most 2 sheets a USB batch; 1 under
// ThreadSanitizer) and KEZ_STRESS_USB_COLOUR (1: colour over USB too) scale
// the run; scripts/stress.sh runs it long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "KezVS/SimFixtures.h"
#include "KezVS/StressBatches.h"
#include "SimScanner/StiAdapter.h"

using namespace KezTest;
using Bytes = std::vector<unsigned char>;

namespace {

// Under ThreadSanitizer every USB side costs seconds: the short run there
// takes fewer pages and one sheet a USB batch.
#if defined(__SANITIZE_THREAD__)
constexpr long kShortPages = 50, kShortUsbSheets = 1;
#else
constexpr long kShortPages = 100, kShortUsbSheets = 2;
#endif

using KezStress::Fault;
using KezStress::fromEnvironment;
using KezStress::isSense;
using KezStress::kFaultNames;
using KezStress::Side;

// The most sheets a batch feeds.
constexpr long kMostSheets = 4;

// One generated batch.
struct Batch {
    bool wireless = false, duplex = false, colour = false;
    bool scanAhead = true, rapidRecovery = true, slowHost = false;
    int maxAhead = 0;
    unsigned long readLength = 65536;
    long sheets = 1;
    // Per sheet: bit 0 the front, bit 1 the back carries no print. The
    // generator leaves every side printed: the small drawn sheets on their
    // gray backing are never judged blank (the backing's edges count), so
    // no side would be dropped.
    std::vector<int> blank;
    Fault fault = Fault::None;
    long faultSheet = 0;     // from 1
    long faultRead = 0;      // the scanner's image READ of the batch that meets no paper
    long readsBefore = 0;    // the calibration's image READs
    Side side = Side::Commands;

    std::string scenario() const {
        std::string s = wireless ? "wireless 1\n" : "sensor_layout 0\n";
        s += "sheets " + std::to_string(sheets) + "\n";
        for (long i = 0; i < sheets; ++i) {
            const int b = blank[static_cast<std::size_t>(i)];
            if (b == 3) s += "blank " + std::to_string(i + 1) + "\n";
            else if (b != 0) s += "blank " + std::to_string(i + 1) + (b == 1 ? " front\n" : " back\n");
        }
        return s + KezStress::faultLine(fault, faultSheet, readsBefore + faultRead);
    }
    std::string text() const {
        std::string t = std::string(wireless ? "wireless" : "USB") + (duplex ? " duplex" : " simplex") +
                        (colour ? " colour" : " gray") + ", " + std::to_string(sheets) + " sheets" +
                        (scanAhead ? ", limit " + std::to_string(maxAhead) : ", scan-ahead off") + ", READ " +
                        std::to_string(readLength) + (rapidRecovery ? "" : ", no rapid recovery") +
                        (slowHost ? ", slow host" : "");
        if (fault != Fault::None) t += std::string(", ") + kFaultNames[static_cast<int>(fault)] + " at sheet " + std::to_string(faultSheet);
        if (fault == Fault::NoPaper) t += " (READ " + std::to_string(faultRead) + ")";
        if (side == Side::Abort) t += ", an abort";
        if (side == Side::StopBatch) t += ", STOP BATCH";
        for (long i = 0; i < sheets; ++i) {
            const int k = blank[static_cast<std::size_t>(i)];
            if (k != 0) t += ", sheet " + std::to_string(i + 1) + (k == 3 ? " blank" : k == 1 ? " front blank" : " back blank");
        }
        return t;
    }
};

// What batches over USB may ask: their raw lines (the sensor's whole
// width, calibrated and shaded) cost the most to process, colour three
// times gray.
struct UsbLimits {
    long sheets = 1;
    bool colour = false;
};

// The generator: every connection, side count and fault kind comes up
// within the first dozen batches of any seed; a quarter of the batches go
// over USB.
Batch generate(std::mt19937& random, long index, const UsbLimits& usb) {
    Batch b;
    auto chance = [&](int in) { return random() % static_cast<unsigned>(in) == 0; };
    b.wireless = index % 4 != 0;
    b.duplex = (index / 4 + index) % 2 == 1;
    b.colour = chance(3) && (b.wireless || usb.colour);
    b.scanAhead = !chance(8);
    b.maxAhead = 1 + static_cast<int>(random() % (chance(2) ? 3 : 20));
    b.rapidRecovery = !chance(3);
    b.slowHost = chance(4);
    static const unsigned long kReads[] = {1, 157, 4096, 10000, 65536, 1UL << 21};
    b.readLength = kReads[random() % 6];
    b.sheets = 1 + static_cast<long>(random() % (b.wireless ? kMostSheets : b.colour ? 1 : usb.sheets));
    // One-byte READs on one gray side: every byte a call.
    if (b.readLength == 1) {
        b.sheets = 1;
        b.colour = b.duplex = false;
    }
    b.blank.assign(static_cast<std::size_t>(b.sheets), 0);
    // A fault in most batches; each kind within six batches in a row.
    const KezStress::FaultPlan plan = KezStress::planFault(random, index, b.sheets, 30);
    b.fault = plan.fault;
    b.faultSheet = plan.sheet;
    b.faultRead = plan.read;
    b.side = KezStress::sideOf(index);
    return b;
}

// A page the scanner makes, with the sheet and side it belongs to.
struct SidePage {
    long sheet;  // from 1
    int side;    // 0 front, 1 back
    Bytes bytes;
};

// The device between the driver and the simulated scanner: one command at a
// time, as a USB pipe carries them; it counts the sheets the scan stage
// starts after the batch's SCAN and checks each against the room the host
// has given back.
class WatchingDevice final : public ForwardingDevice {
public:
    explicit WatchingDevice(IKezSti& inner) : ForwardingDevice(inner) {}

    // Set before the batch: sheets a page of the scanner covers, the limit.
    void arm(long pagesPerSheet, long limit) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pagesPerSheet = pagesPerSheet;
        m_limit = limit;
        m_batch = false;
        m_pages = 0;
        m_sheetOpen = false;
        started = 0;
        released = 0;
        hostInRead = false;
        overruns = 0;
        mostAhead = 0;
    }

    long ExecWrite(void* cdb, void* data, unsigned long length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto* c = static_cast<const unsigned char*>(cdb);
        // The batch's SCAN, not a calibration's (identifiers F3h and up).
        if (c[0] == 0x1B && length > 0 && static_cast<const unsigned char*>(data)[0] < 0xF3) m_batch = true;
        return m_inner.ExecWrite(cdb, data, length);
    }
    long ExecRead(void* cdb, void* data, unsigned long length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto* c = static_cast<const unsigned char*>(cdb);
        m_imageRead = c[0] == 0x28 && c[2] == 0x00;
        if (m_imageRead && !m_batch) ++calibrationReads;
        if (m_batch && m_imageRead && !m_sheetOpen) {
            m_sheetOpen = true;
            if (m_pages % m_pagesPerSheet == 0) startSheet();
        }
        const bool senseOfImage = c[0] == 0x03 && m_lastImageFailed;
        const long r = m_inner.ExecRead(cdb, data, length);
        m_lastImageFailed = m_imageRead && r != 0;
        if (senseOfImage && length > 2) pageEnded(static_cast<const unsigned char*>(data));
        return r;
    }
    long ExecNone(void* cdb, unsigned int cdb_length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_imageRead = m_lastImageFailed = false;
        return m_inner.ExecNone(cdb, cdb_length);
    }
    long GetSenseData(unsigned char* buffer, unsigned long length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const long r = m_inner.GetSenseData(buffer, length);
        if (m_imageRead && length > 2) pageEnded(buffer);
        m_imageRead = false;
        return r;
    }

    // The host's side: sheets whose pages it has all taken (blank sides
    // dropped count), and whether it is inside a READ that may release one.
    std::atomic<long> released{0};
    std::atomic<bool> hostInRead{false};
    std::atomic<long> started{0};
    std::atomic<long> overruns{0};
    std::atomic<long> mostAhead{0};
    long calibrationReads = 0;  // image READs before the batch's SCAN

private:
    // The sense of a failed image READ: ILI ends a page, and the next image
    // READ starts one.
    void pageEnded(const unsigned char* sense) {
        m_lastImageFailed = false;
        if (!m_batch || (sense[2] & 0x20) == 0) return;
        m_sheetOpen = false;
        ++m_pages;
    }
    void startSheet() {
        const long now = ++started;
        // In flight: a READ of the host that ended a page may have given
        // room back before the host counts it. Read the flag first.
        const bool inRead = hostInRead.load();
        const long room = released.load() + m_limit + (inRead ? 1 : 0);
        mostAhead = std::max(mostAhead.load(), now - released.load());
        if (m_limit > 0 && now > room) ++overruns;
    }

    std::mutex m_lock;
    bool m_batch = false, m_imageRead = false, m_sheetOpen = false, m_lastImageFailed = false;
    long m_pages = 0, m_pagesPerSheet = 1, m_limit = 0;
};

KezHost::Request requestOf(const Batch& b, long widthMm, long lengthMm) {
    KezHost::Request r;
    r.dpi = 150;
    r.mode = b.colour ? KezHost::Mode::Colour : KezHost::Mode::Gray;
    r.duplex = b.duplex;
    r.jpeg = false;
    r.widthMm = static_cast<double>(widthMm);
    r.lengthMm = static_cast<double>(lengthMm);
    r.scanAhead = b.scanAhead;
    r.skipBlank = true;
    r.rapidRecovery = b.rapidRecovery;
    r.maxAhead = b.scanAhead ? b.maxAhead : 0;
    r.readLength = b.readLength;
    return r;
}

const KezHost::Entries kEntries{VSExecWrite, VSExecRead, VSExecNone};

// The scanner of one batch: the engine in process and the device the
// driver is probed with.
struct Rig {
    explicit Rig(const Batch& b) : engine(scenarioOf(b.scenario())), sti(engine), device(sti) {}
    long probe() {
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        record.szProductName = "stress";
        record.pSti = &device;
        return VSProbeEx(&record);
    }
    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    WatchingDevice device;
};

// The pages an undisturbed batch gives for every side of `sheets` printed
// sheets, in order: each sheet's front, then its back.
std::vector<SidePage> undisturbed(bool wireless, bool duplex, bool colour, long sheets, long widthMm, long lengthMm,
                                  long& calibrationReads) {
    Batch b;
    b.wireless = wireless;
    b.duplex = duplex;
    b.colour = colour;
    b.sheets = sheets;
    b.blank.assign(static_cast<std::size_t>(sheets), 0);
    b.readLength = 1UL << 20;
    Rig rig(b);
    EXPECT_EQ(rig.probe(), 0);
    rig.device.arm(1, 0);
    KezHost::BatchHost host(kEntries);
    std::vector<SidePage> pages;
    EXPECT_EQ(host.start(requestOf(b, widthMm, lengthMm)), 0) << host.failure();
    const long read = host.all([&](const KezHost::Page& page) {
        const long n = static_cast<long>(pages.size());
        pages.push_back({duplex ? n / 2 + 1 : n + 1, duplex ? static_cast<int>(n % 2) : 0, page.bytes});
    });
    EXPECT_EQ(read, sheets * (duplex ? 2 : 1)) << host.failure();
    EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
    calibrationReads = rig.device.calibrationReads;
    VSTerminate();
    return pages;
}

}  // namespace

TEST(BrenikStress, RandomBatchesWithFaultsAndASecondHostThread) {
    const long targetPages = fromEnvironment("KEZ_STRESS_PAGES", kShortPages);
    const unsigned seed = static_cast<unsigned>(fromEnvironment("KEZ_STRESS_SEED", 63));
    long widthMm = 60, lengthMm = 60;
    if (const char* v = std::getenv("KEZ_STRESS_SHEET_MM"); v != nullptr && *v != '\0') {
        char* end = nullptr;
        widthMm = lengthMm = std::strtol(v, &end, 10);
        if (*end == 'x') lengthMm = std::strtol(end + 1, nullptr, 10);
    }
    UsbLimits usb;
    usb.sheets = std::clamp(fromEnvironment("KEZ_STRESS_USB_SHEETS", kShortUsbSheets), 1L, kMostSheets);
    usb.colour = fromEnvironment("KEZ_STRESS_USB_COLOUR", 0) != 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    KezStress::Watchdog dog(std::chrono::seconds(std::max(240L, targetPages * 6)));
    SimRoots roots;
    VSInit();

    // The pages of printed sheets, per connection, sides and composition,
    // made when a batch first needs them. The static filter keeps the
    // buffers of its last settings between batches: what it holds after
    // these is the most a batch may leave.
    std::map<int, std::vector<SidePage>> reference;
    long buffersHeld = 0, calibrationReads[2] = {};
    auto expectedOf = [&](const Batch& b) -> const std::vector<SidePage>& {
        const int key = b.wireless * 4 + b.duplex * 2 + b.colour;
        auto found = reference.find(key);
        if (found == reference.end()) {
            const long sheets = b.wireless ? kMostSheets : b.colour ? 1 : usb.sheets;
            found = reference
                        .emplace(key, undisturbed(b.wireless, b.duplex, b.colour, sheets, widthMm, lengthMm,
                                                  calibrationReads[b.wireless]))
                        .first;
            buffersHeld = std::max(buffersHeld, Kez::PageMemory::liveBuffers());
        }
        return found->second;
    };

    std::mt19937 random(seed);
    long pagesRead = 0, batches = 0, faults = 0, cutShort = 0, aborted = 0, sideCommands = 0, mostAhead = 0;
    std::map<std::string, long> faultCounts;
    for (; pagesRead < targetPages && !HasFailure(); ++batches) {
        Batch b = generate(random, batches, usb);
        SCOPED_TRACE("batch " + std::to_string(batches) + ": " + b.text());
        dog.batch("batch " + std::to_string(batches) + " (" + b.text() + ")");
        const std::vector<SidePage>& printed = expectedOf(b);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GE(printed.size(), static_cast<std::size_t>(b.sheets * (b.duplex ? 2 : 1))) << "undisturbed pages";
        b.readsBefore = calibrationReads[b.wireless];

        // The pages this batch should give: the printed sheets' sides,
        // blank ones left out (the scan-ahead off: the first sheet only).
        const long fed = b.scanAhead ? b.sheets : 1;
        std::vector<const SidePage*> expected;
        for (const SidePage& p : printed)
            if (p.sheet <= fed && (b.blank[static_cast<std::size_t>(p.sheet - 1)] & (1 << p.side)) == 0) expected.push_back(&p);

        const auto began = std::chrono::steady_clock::now();
        Rig rig(b);
        dog.host = "in VSProbeEx";
        ASSERT_EQ(rig.probe(), 0);
        // A wireless duplex sheet comes as two pages, a USB one as one.
        rig.device.arm(b.wireless && b.duplex ? 2 : 1, b.scanAhead ? b.maxAhead : 0);
        KezHost::BatchHost host(kEntries);
        dog.host = "starting the batch (windows, scan mode, SCAN)";
        ASSERT_EQ(host.start(requestOf(b, widthMm, lengthMm)), 0) << host.failure();

        std::atomic<bool> stop{false}, sideEnded{false};
        std::atomic<long> commands{0};
        std::thread side(KezStress::sendSideCommands, std::ref(host), b.side, static_cast<unsigned>(random()),
                         std::cref(stop), std::ref(sideEnded), std::ref(commands), std::ref(dog));

        std::vector<KezHost::Page> pages;
        long releasedSheet = 0;
        KezHost::Page page;
        KezHost::Next next = KezHost::Next::Page;
        for (;;) {
            if (b.slowHost) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
            rig.device.hostInRead = true;
            dog.host = "reading a page";
            next = host.next(page);
            if (next == KezHost::Next::Page) {
                // The sheet of this page has given all its kept sides, and
                // the wholly blank sheets after it were dropped or may be.
                const std::size_t at = pages.size();
                if (at < expected.size()) {
                    const SidePage& p = *expected[at];
                    const bool lastOfSheet = at + 1 == expected.size() || expected[at + 1]->sheet != p.sheet;
                    if (lastOfSheet) {
                        releasedSheet = p.sheet;
                        while (releasedSheet < fed && b.blank[static_cast<std::size_t>(releasedSheet)] == 3) ++releasedSheet;
                    }
                }
                rig.device.released = releasedSheet;
            }
            rig.device.hostInRead = false;
            if (next != KezHost::Next::Page) break;
            pages.push_back(page);
        }
        stop = true;
        dog.host = "joining the other thread";
        side.join();
        sideCommands += commands.load();

        // Before the first page: all the sheets of a batch that is wholly blank.
        if (expected.empty() || (b.blank[0] == 3 && pages.empty())) rig.device.released = fed;

        // In order, each the undisturbed batch's page for that side; a
        // page ended early by the scanner may differ, no other.
        const KezHost::Sense& end = host.endSense();
        EXPECT_LE(pages.size(), expected.size()) << "more pages than sides fed; the end: " << end.text() << "; " << b.text();
        const bool faultFed = b.fault != Fault::None && (b.fault == Fault::NoPaper || b.faultSheet <= fed);
        for (std::size_t i = 0; i < pages.size() && i < expected.size(); ++i) {
            if (b.fault == Fault::ShortPage && faultFed && expected[i]->sheet == b.faultSheet) continue;
            EXPECT_TRUE(pages[i].bytes == expected[i]->bytes)
                << "page " << i << " (sheet " << expected[i]->sheet << (expected[i]->side ? " back" : " front") << "): "
                << pages[i].bytes.size() << " bytes, " << expected[i]->bytes.size() << " expected";
        }
        const bool whole = pages.size() == expected.size();
        auto pagesBefore = [&](long sheet) {
            return static_cast<long>(std::count_if(expected.begin(), expected.end(),
                                                   [&](const SidePage* p) { return p->sheet < sheet; }));
        };
        const long got = static_cast<long>(pages.size());
        const bool interrupted = sideEnded.load();
        const bool gone = isSense(end, 5, 0x2C, 0);  // the batch aborted, or its error collected by the other thread
        if (next == KezHost::Next::Failed && host.failure().rfind("READ was refused", 0) != 0)
            ADD_FAILURE() << "an entry failed: " << host.failure();
        // The limit holds until an error or an abort tears it down.
        if (!faultFed && !interrupted) {
            EXPECT_EQ(rig.device.overruns.load(), 0) << "the scanner started a sheet the limit had no room for ("
                                                     << rig.device.mostAhead.load() << " ahead)";
            mostAhead = std::max(mostAhead, rig.device.mostAhead.load());
        }
        if (!faultFed && !interrupted) {
            for (std::size_t i = 0; i < pages.size(); ++i)
                EXPECT_EQ(pages[i].residue, static_cast<long>((b.readLength - pages[i].bytes.size() % b.readLength) %
                                                              b.readLength)) << "page " << i;
        }
        KezStress::expectBatchEnd(end, b.fault, faultFed, b.rapidRecovery, interrupted, gone, got,
                                  static_cast<long>(expected.size()), pagesBefore(b.faultSheet - 1),
                                  pagesBefore(b.faultSheet));
        if (faultFed) {
            ++faults;
            ++faultCounts[kFaultNames[static_cast<int>(b.fault)]];
        }
        cutShort += !whole;
        aborted += interrupted && !whole;
        std::printf("batch %ld: %s: %ld of %zu pages (%ld before the fault's sheet), ended %s%s\n", batches,
                    b.text().c_str(), got, expected.size(), faultFed ? pagesBefore(b.faultSheet) : -1L,
                    end.text().c_str(), gone ? " (gone)" : "");
        pagesRead += static_cast<long>(pages.size());

        // Between batches the driver goes; nothing it held stays.
        dog.host = "in VSTerminate";
        const auto terminating = std::chrono::steady_clock::now();
        VSTerminate();
        const auto ended = std::chrono::steady_clock::now();
        std::printf("  %.2f s, VSTerminate %.2f s\n", std::chrono::duration<double>(ended - began).count(),
                    std::chrono::duration<double>(ended - terminating).count());
        EXPECT_EQ(CMsg::live(), 0) << "messages left";
        EXPECT_LE(Kez::PageMemory::liveBuffers(), buffersHeld) << "page buffers left";
    }
    VSUninit();
    std::string kinds;
    for (const auto& [name, count] : faultCounts) kinds += " " + name + " " + std::to_string(count);
    std::printf("stress: %ld batches, %ld pages, %ld faults (%s ), %ld cut short, %ld ended by the other thread, "
                "%ld commands from the other thread, at most %ld sheets ahead\n",
                batches, pagesRead, faults, kinds.c_str(), cutShort, aborted, sideCommands, mostAhead);
    EXPECT_GE(faultCounts.size(), 5u) << "every fault kind met";
}

// A host's READs of the gamma table (data type 03h), one colour and side
// after the other, while the library calibrates, scans and processes a USB
// batch ahead of it (the host reads no page until the sheets have had the
// time an undisturbed batch takes): every READ is answered and the pages
// then come as the undisturbed batch gave them. The tone curve such a READ
// computes runs on a filter of its own, and only after the settings' lock
// is given back: the calibration and the stages take the model's filter
// lock before the settings', so computing it under the settings' lock
// would take the two the other way round (ThreadSanitizer reports the
// inversion).
TEST(BrenikStress, GammaReadsWhileAUsbBatchIsProcessedChangeNoPage) {
    Watchdog dog(std::chrono::seconds(240));
    SimRoots roots;
    VSInit();
    long calibrationReads = 0;
    dog.batch("the undisturbed batch");
    const auto began = std::chrono::steady_clock::now();
    const std::vector<SidePage> expected = undisturbed(false, true, false, kShortUsbSheets, 60, 60, calibrationReads);
    const auto undisturbedTime = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(2 * kShortUsbSheets));

    Batch b;
    b.duplex = true;
    b.sheets = kShortUsbSheets;
    b.blank.assign(static_cast<std::size_t>(b.sheets), 0);
    dog.batch("the batch under gamma READs");
    Rig rig(b);
    ASSERT_EQ(rig.probe(), 0);
    rig.device.arm(1, 0);
    KezHost::BatchHost host(kEntries);
    ASSERT_EQ(host.start(requestOf(b, 60, 60)), 0) << host.failure();

    // The library's own table (bit 7) in gray, red, green and blue, of the
    // front, then of the back (bit 6).
    static constexpr unsigned kColours[] = {2, 16, 8, 4};
    long answered = 0, refused = 0;
    dog.host = "in a gamma READ";
    const auto until = std::chrono::steady_clock::now() + undisturbedTime;
    for (unsigned n = 0; std::chrono::steady_clock::now() < until; ++n) {
        const unsigned colour = 0x80 | kColours[n % 4] | (n / 4 % 2 != 0 ? 0x40 : 0);
        KezHost::Cdb cdb = KezHost::readCdb(0x03, colour << 8, 256);
        unsigned char table[256] = {};
        if (host.read(cdb.b, 10, table, sizeof table) == 0) ++answered;
        else ++refused;
        // Room for the library's threads on a small machine.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::vector<Bytes> pages;
    dog.host = "reading the pages";
    const long read = host.all([&](const KezHost::Page& page) { pages.push_back(page.bytes); });
    EXPECT_EQ(read, static_cast<long>(expected.size())) << host.failure();
    EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
    ASSERT_EQ(pages.size(), expected.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(pages[i] == expected[i].bytes) << "page " << i + 1 << " differs from the undisturbed batch's";
    EXPECT_GT(answered, 0);
    EXPECT_EQ(refused, 0);
    dog.host = "in VSTerminate";
    VSTerminate();
    std::printf("gamma READs during the batch: %ld\n", answered);
}
