// Seeded random batches through the exported C interface over the Brenik
// model, as OblinVS links it, with the simulated Brenik in process behind a
// device that watches the scanner's side: USB (mixed images, the sensor's
// raw lines calibrated and shaded) and wireless (a JPEG per side, separate
// images), simplex and duplex, scan-ahead limits of 1 to 20, host READs of
// 1 byte to 2 MiB, slow hosts, and faults at random sheets: jams, double
// feeds with and without rapid recovery, no paper in the middle of the
// feeder, an end-of-page report without sense, a page ended early; blank
// sides, which the image processing drops over USB (real sheets with
// automatic size) and the scanner leaves out over wireless. A second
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
// simulated Brenik shows no sheet in a smaller one; or WIDTHxLENGTH; the
// real sheets of the USB batches with blank sides are A4 in a window that
// holds one, else 60 by 65 mm, about the smallest that carry print, in a
// window of 80 by 85 mm),
// KEZ_STRESS_USB_SHEETS (at most 2 sheets a USB batch; 1 under
// ThreadSanitizer) and KEZ_STRESS_USB_COLOUR (1: colour over USB too) scale
// the run; scripts/stress.sh runs it long.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/Driver.h"
#include "Core/KezVSLinux.h"
#include "Core/KezVSLinuxClass.h"
#include "Core/Messages.h"
#include "Core/VSTags.h"
#include "HostScan.h"
#include "Kez/PageMemory.h"
#include "KezVS/JobFixtures.h"
#include "KezVS/SimFixtures.h"
#include "KezVS/StressBatches.h"
#include "SimScanner/StiAdapter.h"
#include "support/Sanitizers.h"
#include "support/Watchdog.h"

using namespace KezTest;
using Bytes = std::vector<unsigned char>;

namespace {

// Under ThreadSanitizer every USB side costs seconds: the short run there
// takes fewer pages and one sheet a USB batch.
#if defined(KEZ_TEST_THREAD_SANITIZER)
constexpr long kShortPages = 50, kShortUsbSheets = 1;
#else
constexpr long kShortPages = 100, kShortUsbSheets = 2;
#endif

using KezStress::Fault;
using KezStress::fromEnvironment;
using KezStress::isSense;
using KezStress::kFaultNames;
using KezStress::pagesBefore;
using KezStress::Side;
using KezStress::SidePage;

// The most sheets a batch feeds.
constexpr long kMostSheets = 4;

// One generated batch.
struct Batch {
    bool wireless = false, duplex = false, colour = false;
    bool scanAhead = true, rapidRecovery = true, slowHost = false;
    // Automatic size: each page cut to its real sheet of `sheetMm`, so a
    // side without print is judged blank and dropped.
    bool autoSize = false;
    long sheetMm[2] = {210, 297};
    int maxAhead = 0;
    unsigned long readLength = 65536;
    long sheets = 1;
    // Per sheet: bit 0 the front, bit 1 the back is blank. Over USB only
    // batches with automatic size, over real sheets, have blank sides: the
    // blank test judges the sheet that automatic size finds, and the drawn
    // sheets of the other batches fill the window (the scanner draws them
    // at 80 % of the sensor's width), so no sheet edge is found and no side
    // would be judged blank. Over the wireless connection the scanner
    // leaves out the sides the scenario calls blank.
    std::vector<int> blank;
    // Every side the batch scans of the sheet (from 1) is blank.
    bool wholeSheetBlank(long sheet) const {
        const int sides = duplex ? 3 : 1;
        return (blank[static_cast<std::size_t>(sheet - 1)] & sides) == sides;
    }
    Fault fault = Fault::None;
    long faultSheet = 0;     // from 1
    long faultRead = 0;      // the scanner's image READ of the batch that meets no paper
    long readsBefore = 0;    // the calibration's image READs
    Side side = Side::Commands;

    std::string scenario() const {
        std::string s = wireless ? "wireless 1\n" : "sensor_layout 0\n";
        // Real printed sheets, of which a blank side is the one without
        // print; else the plain sheet.
        if (autoSize)
            s += "printed 1\nreal_sheets 1\nreal_sheet_size " + std::to_string(sheetMm[0]) + " " +
                 std::to_string(sheetMm[1]) + "\n";
        else
            s += KezTest::kPlainSheets;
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
                        (slowHost ? ", slow host" : "") + (autoSize ? ", automatic size" : "");
        t += KezStress::faultText(fault, faultSheet, faultRead, side);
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
    // The real sheets of the batches with automatic size and blank sides,
    // and the window those batches ask.
    long sheetMm[2] = {210, 297};
    long windowMm[2] = {210, 297};
    bool small = false;  // small sheets: the short form's few such batches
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
    KezStress::drawHostPace(random, b);
    b.sheets = 1 + static_cast<long>(random() % (b.wireless ? kMostSheets : b.colour ? 1 : usb.sheets));
    // One-byte READs on one gray side: every byte a call.
    if (b.readLength == 1) {
        b.sheets = 1;
        b.colour = b.duplex = false;
    }
    b.blank.assign(static_cast<std::size_t>(b.sheets), 0);
    // Blank sides, with automatic size on real sheets: on A4 in two USB
    // batches of every sixteen, simplex and duplex in turn, and in every
    // 24th batch; on small sheets (the short form, where a USB side with
    // automatic size costs seconds under ThreadSanitizer) in every 12th,
    // simplex and duplex in turn. The 24th and 12th batches meet no fault,
    // so their blank sides are dropped for certain (mixed images: the
    // dropped sides' room comes back by the releases the sheet counts).
    // Over the wireless connection the scanner drops blank sides itself: a
    // blank side comes as an empty image, a sheet with no side to send is
    // fed out without one (separate images: a sheet with a side left out
    // gives its room back by the releases it counts); in every sixth
    // batch, and in every twelfth of those without a fault, simplex and
    // duplex in turn. The first sheet has one at least: a blank front, or
    // duplex either side or both.
    b.autoSize = usb.small ? index % 12 == 8 : index % 16 == 0 || index % 16 == 12 || index % 24 == 20;
    b.sheetMm[0] = usb.sheetMm[0];
    b.sheetMm[1] = usb.sheetMm[1];
    if (b.autoSize || (b.wireless && (index % 6 == 1 || index % 12 == 2))) {
        for (int& sides : b.blank) sides = chance(2) ? static_cast<int>(1 + random() % 3) : 0;
        if ((b.blank[0] & (b.duplex ? 3 : 1)) == 0) b.blank[0] = b.duplex ? static_cast<int>(1 + random() % 3) : 1;
    }
    // A fault in most batches; each kind within six batches in a row.
    KezStress::drawFault(random, index, 30, b);
    return b;
}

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

// Raw pages, blank ones skipped.
KezHost::Request requestOf(const Batch& b, long widthMm, long lengthMm) {
    KezHost::Request r = KezStress::requestOf(b, static_cast<double>(widthMm), static_cast<double>(lengthMm));
    r.jpeg = false;
    r.skipBlank = true;
    r.autoSize = b.autoSize;
    return r;
}

const KezHost::Entries kEntries{VSExecWrite, VSExecRead, VSExecNone};

// The scanner of one batch: the engine in process and the device the
// driver is probed with.
struct Rig {
    explicit Rig(const Batch& b) : engine(scenarioOf(b.scenario())), sti(engine), device(sti) {}
    // The driver goes before the scanner it was probed with, also when an
    // assertion leaves the test early.
    ~Rig() { VSTerminate(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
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

// What a test holds from its start to its end: a watchdog (`Dog`: the
// tests' own, or the stress runs' that says where the threads were), the
// roots the driver and the simulated Brenik write under, and the driver's
// library initialised, let go also when an assertion ends the test early.
template <class Dog>
struct DriverSession {
    explicit DriverSession(std::chrono::seconds limit) : dog(limit) { VSInit(); }
    ~DriverSession() { VSUninit(); }
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;
    Dog dog;
    SimRoots roots;
};

// The pages an undisturbed batch gives for every side of `sheets` printed
// sheets, in order: each sheet's front, then its back.
std::vector<SidePage> undisturbed(bool wireless, bool duplex, bool colour, long sheets, long widthMm, long lengthMm,
                                  long& calibrationReads, const long* autoSizeSheetMm = nullptr) {
    Batch b;
    b.autoSize = autoSizeSheetMm != nullptr;
    if (b.autoSize) std::copy(autoSizeSheetMm, autoSizeSheetMm + 2, b.sheetMm);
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
        pages.push_back(KezStress::sidePageOf(static_cast<long>(pages.size()), duplex, page.bytes));
    });
    EXPECT_EQ(read, sheets * (duplex ? 2 : 1)) << host.failure();
    EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
    calibrationReads = rig.device.calibrationReads;
    VSTerminate();
    return pages;
}

// The agent's stand-in library where the driver looks for it, and the
// count of the records it was handed, read through the same object.
class AgentRecords {
public:
    explicit AgentRecords(const TempRoots& roots) {
        const std::string library = std::string(KEZ_VESKAR_STANDIN_DIR) + "/full/libVeskar.so";
        std::filesystem::create_symlink(library, roots.lib() + "libVeskar.so");
        m_handle = ::dlopen(library.c_str(), RTLD_NOW);
        if (m_handle == nullptr) return;
        m_log = reinterpret_cast<long (*)(char*, long)>(::dlsym(m_handle, "VeskarStandInLog"));
        if (auto* reset = reinterpret_cast<void (*)()>(::dlsym(m_handle, "VeskarStandInReset"))) reset();
    }
    ~AgentRecords() {
        if (m_handle != nullptr) ::dlclose(m_handle);
    }
    AgentRecords(const AgentRecords&) = delete;
    AgentRecords& operator=(const AgentRecords&) = delete;
    bool ok() const { return m_log != nullptr; }

    // The records handed over so far.
    long count() const {
        std::string text(static_cast<std::size_t>(m_log(nullptr, 0)) + 1, '\0');
        text.resize(static_cast<std::size_t>(m_log(text.data(), static_cast<long>(text.size()))));
        long n = 0;
        for (std::size_t at = text.find("setNewScanHistoryTable\n"); at != std::string::npos;
             at = text.find("setNewScanHistoryTable\n", at + 1))
            ++n;
        return n;
    }

private:
    void* m_handle = nullptr;
    long (*m_log)(char*, long) = nullptr;
};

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
    usb.windowMm[0] = widthMm;
    usb.windowMm[1] = lengthMm;
    if (widthMm < 210 || lengthMm < 297) {
        // The drawn print keeps 20 mm from the sheet's sides and 25 mm from
        // its top and bottom: a smaller sheet would be blank on both sides.
        usb.sheetMm[0] = 60, usb.sheetMm[1] = 65;
        usb.windowMm[0] = 80, usb.windowMm[1] = 85;
        usb.small = true;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DriverSession<KezStress::Watchdog> session(std::chrono::seconds(std::max(240L, targetPages * 6)));
    KezStress::Watchdog& dog = session.dog;
    AgentRecords agent(session.roots);
    ASSERT_TRUE(agent.ok()) << "the agent's stand-in library";

    // The pages of printed sheets, per connection, sides and composition,
    // made when a batch first needs them. The static filter keeps the
    // buffers of its last settings between batches: what it holds after
    // these is the most a batch may leave.
    auto windowOf = [&](const Batch& b, int i) { return b.autoSize ? usb.windowMm[i] : i == 0 ? widthMm : lengthMm; };
    std::map<int, std::vector<SidePage>> reference;
    long buffersHeld = 0, calibrationReads[2] = {};
    auto expectedOf = [&](const Batch& b) -> const std::vector<SidePage>& {
        const int key = b.autoSize * 8 + b.wireless * 4 + b.duplex * 2 + b.colour;
        auto found = reference.find(key);
        if (found == reference.end()) {
            const long sheets = b.wireless ? kMostSheets : b.colour ? 1 : usb.sheets;
            found = reference
                        .emplace(key, undisturbed(b.wireless, b.duplex, b.colour, sheets, windowOf(b, 0), windowOf(b, 1),
                                                  calibrationReads[b.wireless], b.autoSize ? b.sheetMm : nullptr))
                        .first;
            buffersHeld = std::max(buffersHeld, Kez::PageMemory::liveBuffers());
        }
        return found->second;
    };

    std::mt19937 random(seed);
    long pagesRead = 0, batches = 0, cutShort = 0, aborted = 0, sideCommands = 0, mostAhead = 0;
    long blankDropped[2] = {};  // blank sides left out of batches that came whole, USB and wireless
    KezStress::FaultTally faults;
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

        const long recordsBefore = agent.count();
        const auto began = std::chrono::steady_clock::now();
        Rig rig(b);
        dog.host = "in VSProbeEx";
        ASSERT_EQ(rig.probe(), 0);
        // A wireless duplex sheet comes as two pages, a USB one as one.
        rig.device.arm(b.wireless && b.duplex ? 2 : 1, b.scanAhead ? b.maxAhead : 0);
        KezHost::BatchHost host(kEntries);
        dog.host = "starting the batch (windows, scan mode, SCAN)";
        ASSERT_EQ(host.start(requestOf(b, windowOf(b, 0), windowOf(b, 1))), 0) << host.failure();

        KezStress::SideThread other(host, b.side, static_cast<unsigned>(random()), dog);

        std::vector<KezHost::Page> pages;
        // Wholly blank sheets ahead of the first page give their room back
        // as the image processing drops them, before any page arrives.
        long releasedSheet = 0;
        while (releasedSheet < fed && b.wholeSheetBlank(releasedSheet + 1)) ++releasedSheet;
        rig.device.released = releasedSheet;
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
                        while (releasedSheet < fed && b.wholeSheetBlank(releasedSheet + 1)) ++releasedSheet;
                    }
                }
                rig.device.released = releasedSheet;
            }
            rig.device.hostInRead = false;
            if (next != KezHost::Next::Page) break;
            pages.push_back(page);
        }
        sideCommands += other.end();

        // Before the first page: all the sheets of a batch that is wholly blank.
        if (expected.empty() || (b.wholeSheetBlank(1) && pages.empty())) rig.device.released = fed;

        // In order, each the undisturbed batch's page for that side; a
        // page ended early by the scanner may differ, no other.
        const bool faultFed = KezStress::faultFed(b.fault, b.faultSheet, fed);
        KezStress::expectPages(host, next, pages, expected, b.fault, faultFed, b.faultSheet);
        const KezHost::Sense& end = host.endSense();
        const bool whole = pages.size() == expected.size();
        const long got = static_cast<long>(pages.size());
        const bool interrupted = other.endedBatch();
        const bool gone = isSense(end, 5, 0x2C, 0);  // the batch aborted, or its error collected by the other thread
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
        // A batch with no page to give (its sheets all blank) ends before
        // the host's first READ: the other thread's REQUEST SENSE may
        // collect its no-paper end, as it may a fault's.
        const bool endCollected = expected.empty() && gone;
        KezStress::expectBatchEnd(end, b.fault, faultFed, b.rapidRecovery, interrupted || endCollected, gone, got,
                                  static_cast<long>(expected.size()), pagesBefore(expected, b.faultSheet - 1),
                                  pagesBefore(expected, b.faultSheet));
        if (faultFed) faults.add(b.fault);
        cutShort += !whole;
        aborted += interrupted && !whole;
        if (whole)
            for (long sheet = 0; sheet < fed; ++sheet)
                blankDropped[b.wireless] += std::popcount(static_cast<unsigned>(b.blank[static_cast<std::size_t>(sheet)] & (b.duplex ? 3 : 1)));
        std::printf("batch %ld: %s: %ld of %zu pages (%ld before the fault's sheet), ended %s%s\n", batches,
                    b.text().c_str(), got, expected.size(), faultFed ? pagesBefore(expected, b.faultSheet) : -1L,
                    end.text().c_str(), gone ? " (gone)" : "");
        pagesRead += static_cast<long>(pages.size());

        // Between batches the driver goes; nothing it held stays.
        dog.host = "in VSTerminate";
        const auto terminating = std::chrono::steady_clock::now();
        VSTerminate();
        const auto ended = std::chrono::steady_clock::now();
        std::printf("  %.2f s, VSTerminate %.2f s\n", std::chrono::duration<double>(ended - began).count(),
                    std::chrono::duration<double>(ended - terminating).count());
        KezStress::expectNothingLeft(buffersHeld);
        // The agent has one record of the batch.
        EXPECT_EQ(agent.count(), recordsBefore + 1) << "the agent's records of the batch";
    }
    std::printf("stress: %ld batches, %ld pages, %ld faults (%s ), %ld cut short, %ld ended by the other thread, "
                "%ld commands from the other thread, at most %ld sheets ahead, %ld blank sides dropped over USB "
                "and %ld wireless\n",
                batches, pagesRead, faults.total, faults.text().c_str(), cutShort, aborted, sideCommands, mostAhead, blankDropped[0],
                blankDropped[1]);
    EXPECT_GE(faults.byKind.size(), 5u) << "every fault kind met";
    EXPECT_GT(blankDropped[0], 0) << "blank sides dropped over USB";
    EXPECT_GT(blankDropped[1], 0) << "blank sides left out over the wireless connection";
}

namespace {

// A short batch of `sheets` printed sheets the C interface runs over USB
// (the Brenik filter's raw lines) or wireless.
Batch shortBatch(bool wireless, bool duplex, long sheets) {
    Batch b;
    b.wireless = wireless;
    b.duplex = duplex;
    b.sheets = sheets;
    b.blank.assign(static_cast<std::size_t>(sheets), 0);
    b.readLength = 65536;
    b.maxAhead = 20;
    return b;
}

bool samePages(const std::vector<KezHost::Page>& pages, const std::vector<SidePage>& expected) {
    if (pages.size() != expected.size()) return false;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].bytes != expected[i].bytes) return false;
    return true;
}

}  // namespace

// A page the scanner ends early, before its first whole line, on a real
// sheet with automatic size over USB (four sheets, room for three ahead):
// that sheet goes through no filter, so nothing of the sheet before it may
// decide its page; a blank sheet before it must not get it dropped as
// blank. In order, every page that comes is its sheet's page of the
// undisturbed batch, but for the short sheet's own; all the sheets before
// the short one come.
TEST(BrenikStress, APageEndedEarlyTakesNothingFromTheSheetBefore) {
    KezTest::Watchdog dog(std::chrono::seconds(240));
    SimRoots roots;
    VSInit();
    // The short form's small printed sheets: an A4 side costs seconds under
    // the sanitizers, and the sheet's size plays no part.
    static constexpr long kSheetMm[2] = {60, 65}, kWindowMm[2] = {80, 85};
    long calibrationReads = 0;
    const std::vector<SidePage> fronts =
        undisturbed(false, false, false, 4, kWindowMm[0], kWindowMm[1], calibrationReads, kSheetMm);
    ASSERT_EQ(fronts.size(), 4u);
    const struct {
        std::vector<int> blank;  // per sheet: 1 the front is blank
        long shortSheet;
    } cases[] = {{{1, 0, 0, 0}, 2}, {{0, 0, 0, 0}, 2}, {{0, 1, 0, 0}, 3}, {{0, 0, 0, 0}, 3}};
    for (const auto& c : cases) {
        Batch b = shortBatch(false, false, 4);
        b.autoSize = true;
        b.sheetMm[0] = kSheetMm[0], b.sheetMm[1] = kSheetMm[1];
        b.maxAhead = 3;
        b.blank = c.blank;
        b.fault = Fault::ShortPage;
        b.faultSheet = c.shortSheet;
        SCOPED_TRACE(b.text());
        std::vector<const SidePage*> expected;
        for (const SidePage& p : fronts)
            if (b.blank[static_cast<std::size_t>(p.sheet - 1)] == 0) expected.push_back(&p);
        Rig rig(b);
        ASSERT_EQ(rig.probe(), 0);
        rig.device.arm(1, b.maxAhead);
        KezHost::BatchHost host(kEntries);
        ASSERT_EQ(host.start(requestOf(b, kWindowMm[0], kWindowMm[1])), 0) << host.failure();
        std::vector<KezHost::Page> pages;
        host.all([&](const KezHost::Page& page) { pages.push_back(page); });
        const KezHost::Sense& end = host.endSense();
        EXPECT_TRUE(end.noPaper() || isSense(end, 5, 0x55, 0)) << end.text();
        ASSERT_LE(pages.size(), expected.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (expected[i]->sheet == c.shortSheet) {
                EXPECT_FALSE(i + 1 < expected.size() && pages[i].bytes == expected[i + 1]->bytes)
                    << "page " << i << ", the short sheet's, is the next sheet's";
                continue;
            }
            EXPECT_TRUE(pages[i].bytes == expected[i]->bytes)
                << "page " << i << " (sheet " << expected[i]->sheet << "): " << pages[i].bytes.size() << " bytes, "
                << expected[i]->bytes.size() << " expected";
        }
        const auto before = std::count_if(expected.begin(), expected.end(),
                                          [&](const SidePage* p) { return p->sheet < c.shortSheet; });
        EXPECT_GE(static_cast<long>(pages.size()), static_cast<long>(before)) << "pages lost before the short sheet";
        VSTerminate();
        EXPECT_EQ(CMsg::live(), 0) << "messages left";
    }
    VSUninit();
}

namespace {

// A capture of one wireless sheet under `index`, made by a driver of its
// own while it scans the sheet; the pages the batch gave.
std::vector<Bytes> captureOneSheet(int index) {
    KezSim::Engine engine(scenarioOf("sheets 1\nwireless 1\n"));
    KezSim::StiAdapter sti(engine);
    RecordingDevice recorder(sti, engine);
    tagPROBE_INFORMATION record{};
    record.dwSize = sizeof record;
    record.pSti = &recorder;
    CKezDriver driver;
    std::vector<Bytes> scanned;
    EXPECT_EQ(driver.Probe(&record), 0);
    const ScanSetup2 setup{.jpeg = true, .dpi = 150, .composition = 2};
    configure(driver, setup);
    recorder.recording = true;
    EXPECT_EQ(scan(driver, false), 0);
    long result = 0;
    scanned = readPages(driver, result);
    driver.abort();
    recorder.recording = false;
    EXPECT_EQ(scanned.size(), 1u) << "the captured sheet's page";
    writeCapture(driver, recorder, index);
    return scanned;
}

}  // namespace

// A batch through the C interface and one through an object of the object
// interface, each over its own simulated Brenik on USB, and a captured page
// through a file-based object, at once in one process (after a round with
// the objects first): all go through the one static filter, whose lock
// keeps each sheet's processing whole. Each batch gives all its pages, the
// C interface's the undisturbed batch's, the file object the page the
// captured batch gave.
TEST(BrenikStress, CInterfaceObjectAndFilePagesAtOnce) {
    const DriverSession<KezTest::Watchdog> session(std::chrono::seconds(120));
    long calibrationReads = 0;
    const std::vector<SidePage> expected = undisturbed(false, false, false, 2, 60, 60, calibrationReads);
    ASSERT_EQ(expected.size(), 2u);
    const std::vector<Bytes> captured = captureOneSheet(4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(captured.size(), 1u);
    // The object's batch alone first: the static filter keeps the buffers
    // of its last settings, which may be the object's.
    long buffersHeld = Kez::PageMemory::liveBuffers();
    for (int round = -1; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Batch b = shortBatch(false, false, 2);
        Rig rig(b);
        ASSERT_EQ(rig.probe(), 0);
        rig.device.arm(1, 0);

        KezSim::Engine objectEngine(scenarioOf("sensor_layout 0\nsheets 2\n"));
        KezSim::StiAdapter objectSti(objectEngine);
        tagPROBE_INFORMATION record{};
        record.dwSize = sizeof record;
        record.pSti = &objectSti;
        IVS* made = nullptr;
        ASSERT_EQ(CreateVS(&made, &record), 0);
        std::unique_ptr<IVS, void (*)(IVS*)> vs(made, [](IVS* v) { v->Release(); });
        // Gray simplex JPEG pages of 2 by 2 inches at 150 dpi.
        vs->set(VS_SIDE, 0);
        vs->set(VS_SPP, 1);
        vs->set(VS_SCANAHEAD, 1);
        vs->set(VS_COMP, 1);
        vs->set(VS_DPI, 150);
        vs->set(VS_WIDTH, 300);
        vs->set(VS_LENGTH, 300);

        long objectScan = -1, objectPages = 0, objectEnd = -1;
        std::thread object([&] {
            if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            objectScan = vs->scan();
            if (objectScan != 0) return;
            for (IVSImage* image = nullptr; objectPages < 10; ++objectPages) {
                objectEnd = vs->image(&image);
                if (objectEnd != 0) break;
                if (image->size() < 2 || image->image()[0] != 0xFF || image->image()[1] != 0xD8) objectEnd = -2;
                image->Release();
                if (objectEnd != 0) break;
            }
        });
        if (round < 0) object.join();
        // The captured sheet through a file-based object.
        long fileResult = -1, fileEnd = -1;
        Bytes filePage;
        std::thread file([&] {
            IFileVS* made = nullptr;
            fileResult = CreateFileVS(&made, nullptr);
            if (fileResult != 0) return;
            made->set(VS_SERIALIZATION_INDEX, 4);
            IVSImage* image = nullptr;
            fileResult = made->image(&image);
            if (fileResult == 0 && image != nullptr) {
                filePage.assign(image->image(), image->image() + image->size());
                image->Release();
            }
            IVSImage* none = nullptr;
            fileEnd = made->image(&none);
            made->Release();
        });
        if (round < 0) file.join();
        KezHost::BatchHost host(kEntries);
        std::vector<KezHost::Page> pages;
        const long started = host.start(requestOf(b, 60, 60));
        if (started == 0) host.all([&](const KezHost::Page& page) { pages.push_back(page); });
        if (object.joinable()) object.join();
        if (file.joinable()) file.join();

        EXPECT_EQ(started, 0) << host.failure();
        EXPECT_TRUE(samePages(pages, expected)) << pages.size() << " pages through the C interface";
        EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
        EXPECT_EQ(objectScan, 0);
        EXPECT_EQ(objectPages, 2) << "the object's pages, one a sheet";
        EXPECT_EQ(objectEnd, 1) << "the object's batch ends with no paper";
        EXPECT_EQ(fileResult, 0) << "the file object's page";
        EXPECT_TRUE(filePage == captured[0]) << "the file object's page is the captured batch's";
        EXPECT_EQ(fileEnd, 1) << "the capture's one sheet, then no page";
        vs.reset();
        VSTerminate();
        if (round < 0) buffersHeld = std::max(buffersHeld, Kez::PageMemory::liveBuffers());
        KezStress::expectNothingLeft(buffersHeld);
    }
}

// Over the wireless connection the scanner, asked to skip blank pages,
// leaves out the sides it finds blank: a blank side of a duplex sheet
// comes as an empty image, a sheet with nothing to send is fed out
// without one. The batch gives the other sides, each as the undisturbed
// batch gave it, and ends with no paper; one sheet ahead at most, so a
// sheet whose side was left out must still give its room back. Not asked,
// the scanner sends every side.
TEST(BrenikStress, WirelessBatchLeavesBlankSidesOut) {
    const DriverSession<KezTest::Watchdog> session(std::chrono::seconds(120));
    long calibrationReads = 0;
    const std::vector<SidePage> duplexSides = undisturbed(true, true, false, 4, 60, 60, calibrationReads);
    const std::vector<SidePage> fronts = undisturbed(true, false, false, 4, 60, 60, calibrationReads);
    ASSERT_EQ(duplexSides.size(), 8u);
    ASSERT_EQ(fronts.size(), 4u);
    const struct {
        bool duplex, skipBlank;
        std::vector<int> blank;        // per sheet: bit 0 the front, bit 1 the back
        std::vector<std::size_t> kept;  // the undisturbed batch's pages that come
    } cases[] = {
        {true, true, {0, 1, 3, 2}, {0, 1, 3, 6}},
        {true, true, {2, 0, 0, 1}, {0, 2, 3, 4, 5, 7}},
        {true, false, {0, 1, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {false, true, {1, 0, 3, 1}, {1}},
        {false, true, {1, 1, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        Batch b = shortBatch(true, c.duplex, 4);
        b.maxAhead = 1;
        b.blank = c.blank;
        SCOPED_TRACE(b.text() + (c.skipBlank ? "" : ", blank pages not skipped"));
        Rig rig(b);
        ASSERT_EQ(rig.probe(), 0);
        rig.device.arm(c.duplex ? 2 : 1, 0);
        KezHost::BatchHost host(kEntries);
        KezHost::Request request = requestOf(b, 60, 60);
        request.skipBlank = c.skipBlank;
        ASSERT_EQ(host.start(request), 0) << host.failure();
        std::vector<KezHost::Page> pages;
        host.all([&](const KezHost::Page& page) { pages.push_back(page); });
        EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text() << "; " << host.failure();
        const std::vector<SidePage>& undisturbedPages = c.duplex ? duplexSides : fronts;
        ASSERT_EQ(pages.size(), c.kept.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(pages[i].bytes == undisturbedPages[c.kept[i]].bytes) << "page " << i;
        VSTerminate();
        EXPECT_EQ(CMsg::live(), 0) << "messages left";
    }
}

// VSTerminate in the middle of a batch, the scan stage reading ahead and
// the image processing busy: it returns, nothing the batch held stays, and
// the next probe's batch gives every page as an undisturbed one does.
TEST(BrenikStress, TerminateDuringABatch) {
    const DriverSession<KezTest::Watchdog> session(std::chrono::seconds(120));
    for (const bool wireless : {false, true}) {
        SCOPED_TRACE(wireless ? "wireless" : "USB");
        long calibrationReads = 0;
        // USB sides cost the most (the sensor's raw lines through the
        // filter): simplex there, duplex wireless.
        const long sheets = wireless ? 3 : 2;
        const bool duplex = wireless;
        const std::vector<SidePage> expected = undisturbed(wireless, duplex, false, sheets, 60, 60, calibrationReads);
        const long buffersHeld = Kez::PageMemory::liveBuffers();
        for (long pagesFirst = 0; pagesFirst < (wireless ? 3 : 2); ++pagesFirst) {
            SCOPED_TRACE(std::to_string(pagesFirst) + " pages read before VSTerminate");
            const Batch b = shortBatch(wireless, duplex, sheets);
            {
                Rig rig(b);
                ASSERT_EQ(rig.probe(), 0);
                rig.device.arm(duplex ? 2 : 1, 0);
                KezHost::BatchHost host(kEntries);
                ASSERT_EQ(host.start(requestOf(b, 60, 60)), 0) << host.failure();
                KezHost::Page page;
                for (long i = 0; i < pagesFirst; ++i) ASSERT_EQ(host.next(page), KezHost::Next::Page) << host.failure();
                VSTerminate();
            }
            KezStress::expectNothingLeft(buffersHeld);

            Rig rig(b);
            ASSERT_EQ(rig.probe(), 0);
            rig.device.arm(duplex ? 2 : 1, 0);
            KezHost::BatchHost host(kEntries);
            ASSERT_EQ(host.start(requestOf(b, 60, 60)), 0) << host.failure();
            std::vector<KezHost::Page> pages;
            host.all([&](const KezHost::Page& page) { pages.push_back(page); });
            EXPECT_TRUE(samePages(pages, expected)) << pages.size() << " pages after the new probe";
            EXPECT_TRUE(host.endSense().noPaper()) << host.endSense().text();
            VSTerminate();
        }
    }
}

// A new SCAN while the last batch still has pages the host never read.
// Wireless, the new batch replaces the old one and feeds the sheets left.
// Over USB the new batch's calibration runs while the old job lives, and
// the scanner, still in its batch, refuses the calibration's scan mode:
// the SCAN fails with a command sequence error and the old batch goes on
// or ends. Either way every page that comes is whole (one of the
// undisturbed batch's), the batch ends with no paper or the error, and
// nothing stays after VSTerminate.
TEST(BrenikStress, NewScanBeforeTheLastBatchIsRead) {
    const DriverSession<KezTest::Watchdog> session(std::chrono::seconds(120));
    for (const bool wireless : {false, true}) {
        SCOPED_TRACE(wireless ? "wireless" : "USB");
        long calibrationReads = 0;
        const long sheets = wireless ? 4 : 3;
        const std::vector<SidePage> expected = undisturbed(wireless, false, false, sheets, 60, 60, calibrationReads);
        const long buffersHeld = Kez::PageMemory::liveBuffers();
        // One sheet ahead at most: sheets are left for the new batch.
        Batch b = shortBatch(wireless, false, sheets);
        b.maxAhead = 1;
        Rig rig(b);
        ASSERT_EQ(rig.probe(), 0);
        rig.device.arm(1, 0);
        KezHost::BatchHost host(kEntries);
        ASSERT_EQ(host.start(requestOf(b, 60, 60)), 0) << host.failure();
        KezHost::Page page;
        ASSERT_EQ(host.next(page), KezHost::Next::Page) << host.failure();
        EXPECT_EQ(page.bytes, expected[0].bytes);

        // SCAN again, the windows and the scan mode as they were (the
        // driver refuses new ones while its batch runs).
        unsigned char scan[6] = {0x1B, 0, 0, 0, 1, 0};
        unsigned char front[1] = {0};
        const long rescan = host.write(scan, 6, front, 1);
        KezHost::Sense refused;
        if (rescan != 0) host.requestSense(refused);
        std::vector<KezHost::Page> pages;
        host.all([&](const KezHost::Page& p) { pages.push_back(p); });
        const KezHost::Sense& end = host.endSense();
        if (wireless) {
            EXPECT_EQ(rescan, 0) << refused.text();
            EXPECT_GE(pages.size(), 1u) << "the new batch feeds the sheets left";
        } else {
            EXPECT_TRUE(rescan == 0 || isSense(refused, 5, 0x2C, 0)) << refused.text();
        }
        EXPECT_TRUE(end.noPaper() || isSense(end, 5, 0x2C, 0)) << end.text() << "; " << host.failure();
        EXPECT_LE(pages.size(), expected.size() - 1);
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                    [&](const SidePage& p) { return p.bytes == pages[i].bytes; }))
                << "page " << i << " after the new SCAN is none of the scanner's pages";
        std::printf("new SCAN over %s: %s, then %zu pages, ended %s\n", wireless ? "wireless" : "USB",
                    rescan == 0 ? "taken" : ("refused with " + refused.text()).c_str(), pages.size(),
                    end.text().c_str());
        VSTerminate();
        KezStress::expectNothingLeft(buffersHeld);
    }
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
    DriverSession<KezStress::Watchdog> session(std::chrono::seconds(240));
    KezStress::Watchdog& dog = session.dog;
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
