// The batch scan job: its gradation tables and scan-parameter page, the
// refusal of a batch nothing would deliver, the prescan it takes over, a
// failed thread start; and whole batches through the exported C interface
// with the simulated scanner as the host's device (in process): every page
// as the scanner sent it, the end-of-page reports, the host's abort, stop
// batch and reject, and faults (a jam, out of memory in a middle stage,
// VSUninit mid-batch) with nothing lost, nothing left running or leaked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/ScanMode.h"
#include "Command/ScanParam.h"
#include "Core/BatchScan.h"
#include "Core/KezVSLinux.h"
#include "Core/SequenceCtrl.h"
#include "Kez/PageMemory.h"
#include "PipelineFixtures.h"
#include "support/ProcessThreads.h"

using namespace KezTest;

// Makes one of a job's thread creations fail (tests only).
class CBatchScanTestSeam {
public:
    static void refuse(CBatchScan& job, int thread) { job.m_refused_thread = thread; }
};

namespace {

using Bytes = std::vector<unsigned char>;

// Threads of this process.
std::uint64_t thisThread() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// ---------------------------------------------------------------- tables

// Colour 3 is no table: a written output stays, an all-zero one becomes the
// identity ramp (with the error line). Gray and the colour tables come from
// the model's tone curve (the test model shifts by brightness - 128).
TEST(BatchScan, GammaTable) {
    CoreRoots roots;
    VsEnableLog(1);
    unsigned char table[256];
    std::memset(table, 7, sizeof table);
    IScan::gamma(table, 99, 138, 128, 3);
    EXPECT_TRUE(std::all_of(table, table + 256, [](unsigned char v) { return v == 7; })) << "left as it was";

    std::memset(table, 0, sizeof table);
    IScan::gamma(table, 0, 138, 128, 3);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << "identity ramp";
    EXPECT_NE(roots.mainLog().find("data  array is all emty. ERROR"), std::string::npos);

    for (long colour : {2L, 4L, 8L, 16L}) {
        std::memset(table, 0, sizeof table);
        IScan::gamma(table, 0, 138, 128, colour);
        EXPECT_EQ(table[0], 10) << colour;
        EXPECT_EQ(table[100], 110) << colour;
        EXPECT_EQ(table[250], 255) << colour;
    }
    IScan::gamma(nullptr, 0, 138, 128, 2);  // nothing to write into
}

// The both-sides page goes out with its batch bit cleared only for the
// scan-parameter command set and above 400 dpi in either copy.
TEST(BatchScan, SendCmdsOnlyAbove400Dpi) {
    const struct {
        long cmdversion;
        int appDpi, scannerDpi;
        bool sent;
    } cases[] = {
        {0, 600, 600, false},
        {1, 400, 400, false},
        {1, 401, 300, true},
        {1, 300, 401, true},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        VsEnableLog(1);
        KezTestModel::options().cmdversion = c.cmdversion;
        Probed p("");
        ASSERT_EQ(p.probe(), 0);
        storeWindow(p.settings(), 0, c.appDpi, 1200, 2, CSettings::APPLICATION);
        storeWindow(p.settings(), 0, c.scannerDpi, 1200, 2, CSettings::SCANNER);
        p.settings().scan_both_cmd(CSettings::SCANNER).batch(true);
        const long before = p.count(0xE5);
        const long r = send_cmds(&p.driver);
        EXPECT_EQ(p.count(0xE5) - before, c.sent ? 1 : 0) << c.appDpi << " " << c.scannerDpi;
        EXPECT_EQ(p.settings().scan_both_cmd(CSettings::SCANNER).batch(), !c.sent) << "the stored page keeps the bit";
        if (c.sent) {
            // The simulated scanner knows no scan-parameter pages.
            EXPECT_EQ(r, 5);
            EXPECT_NE(roots.mainLog().find("576 Scan"), std::string::npos);
        } else {
            EXPECT_EQ(r, 0);
        }
    }
}

TEST(BatchScan, NoData) {
    const char zeros[5] = {}, one[5] = {0, 0, 0, 0, 1};
    EXPECT_TRUE(no_data(zeros, 5));
    EXPECT_FALSE(no_data(one, 5));
    EXPECT_TRUE(no_data(one, 4)) << "only the bytes given";
    EXPECT_TRUE(no_data(one, 0));
}

// ---------------------------------------------------------------- host

// Sense of the global driver, collected as a host does.
Sense hostSense() {
    Cdb rs = requestSense();
    unsigned char sense[14] = {};
    EXPECT_EQ(VSExecRead(rs.b, 6, sense, 14), 0);
    return senseOf(sense);
}

// Image data as the scanner sent it: one entry per side image (a READ of
// image data that the scanner cuts short ends one).
class CapturingDevice final : public KezTest::ForwardingDevice {
public:
    CapturingDevice(IKezSti& inner, KezSim::Engine& engine) : ForwardingDevice(inner), m_engine(engine) {}
    ~CapturingDevice() = default;

    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const auto* c = static_cast<const unsigned char*>(cdb);
        const long r = m_inner.ExecRead(cdb, data, length);
        if (c[0] != 0x28 || c[2] != 0x00) return r;
        // The device serialises commands: the last record is this READ.
        const unsigned long delivered = m_engine.records().back().delivered;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto* bytes = static_cast<const unsigned char*>(data);
        m_current.insert(m_current.end(), bytes, bytes + delivered);
        if (r != 0 && !m_current.empty()) m_images.push_back(std::move(m_current)), m_current.clear();
        return r;
    }

    std::vector<Bytes> images() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_images;
    }

private:
    KezSim::Engine& m_engine;
    mutable std::mutex m_mutex;
    Bytes m_current;
    std::vector<Bytes> m_images;
};

// What a host sets up for a batch.
struct BatchSetup {
    bool duplex = false;
    bool scanAhead = true;
    bool jpeg = false;  // the scanner sends a JPEG per side (wireless)
    bool separate = false;  // raw duplex sides as two images
    bool rapidRecovery = true;  // a double feed does not stop the batch
    int dpi = 100;
    long width = 1200;  // 1/1200 inch: 100 pixels
    long length = 4800;  // 400 lines, two bands
    unsigned char composition = 2;  // 0 line art, 2 gray, 5 colour
};

// SET WINDOW (front, and back for duplex) and DEFINE SCAN MODE through
// `write` (CDB, its length, data, data length).
template <class Write>
void configureScan(const BatchSetup& setup, Write write) {
    for (unsigned char id = 0; id < (setup.duplex ? 2 : 1); ++id) {
        Bytes w = windowBlock(id, setup.dpi, setup.width, setup.length, setup.composition);
        if (setup.jpeg) w[40] = 0x80, w[41] = 80;
        EXPECT_EQ(write(setWindow().b, 10, w.data(), w.size()), 0);
    }
    CScanMode mode(CScanMode::SCAN_MODE);
    mode.batch(setup.scanAhead);
    mode.duplex(setup.duplex);
    mode.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(write(mode.cdb(), 6, mode.data(), static_cast<unsigned long>(mode.data_length())), 0);
    if (!setup.rapidRecovery) {
        CScanMode mode2(CScanMode::SCAN_MODE2);
        mode2.disable_error_recovery_ex(true);
        mode2.I_am_in(CCommand::EXEC_WRITE);
        EXPECT_EQ(write(mode2.cdb(), 6, mode2.data(), static_cast<unsigned long>(mode2.data_length())), 0);
    }
}

// The same through a probed driver's write entry.
void configureDriver(Probed& p, const BatchSetup& setup = {}) {
    configureScan(setup, [&](const unsigned char* cdb, long n, unsigned char* data, unsigned long length) {
        return p.driver.CommandWrite(cdb, n, data, length);
    });
}

// OBJECT POSITION commands of a type the scanner got (from one thread, or
// from any when `thread` is 0).
long positions(const KezSim::Engine& engine, int type, std::uint64_t thread = 0) {
    long n = 0;
    for (const KezSim::CommandRecord& r : engine.records())
        n += r.cdb[0] == 0x31 && (r.cdb[1] & 7) == type && (thread == 0 || r.thread == thread);
    return n;
}

struct Page {
    Bytes bytes;
    long result = 0;  // of the READ that ended the page
    Sense sense;      // REQUEST SENSE after it
};

// A host with the simulated scanner as its device, in this process.
class Host {
public:
    Host(const std::string& scenario, const BatchSetup& setup) : m_setup(setup), m_probed(scenario), m_capture(m_probed.sti, m_probed.engine) {
        VsEnableLog(1);
        KezTestModel::options().mixedImage = !setup.jpeg && !setup.separate;
        m_probed.record.pSti = &m_capture;
        EXPECT_EQ(VSInit(), 0);
        EXPECT_EQ(VSProbeEx(&m_probed.record), 0);
    }
    ~Host() { VSUninit(); }

    void configure() {
        configureScan(m_setup, [](const unsigned char* cdb, long n, unsigned char* data, unsigned long length) {
            return VSExecWrite(const_cast<unsigned char*>(cdb), static_cast<unsigned long>(n), data, length);
        });
    }
    long scan() {
        unsigned char ids[2] = {0, 1};
        const Cdb sc = scan_cdb(m_setup.duplex ? 2 : 1);
        return VSExecWrite(const_cast<unsigned char*>(sc.b), 6, ids, m_setup.duplex ? 2 : 1);
    }
    // READs of `chunk` bytes until one ends with check condition, then
    // REQUEST SENSE.
    Page readPage(unsigned long chunk = 7000) {
        Page page;
        Bytes buffer(chunk);
        const Cdb rd = readOf(0x00, chunk);
        for (;;) {
            page.result = VSExecRead(const_cast<unsigned char*>(rd.b), 10, buffer.data(), chunk);
            if (page.result == 0) {
                page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.end());
                continue;
            }
            // The scan-ahead room the job holds, before the sense can end it.
            if (const CBatchScan* j = job(); j != nullptr && j->ctrl() != nullptr)
                roomHeld = j->ctrl()->scanahead_count() - j->ctrl()->scanahead_limit();
            page.sense = hostSense();
            if (page.sense.ili)
                page.bytes.insert(page.bytes.end(), buffer.begin(),
                                  buffer.begin() + static_cast<long>(chunk) - page.sense.information);
            return page;
        }
    }
    // Pages until one READ ends with an error.
    std::vector<Page> readToError(Page& last) {
        std::vector<Page> pages;
        for (;;) {
            Page p = readPage();
            if (!p.sense.ili) {
                last = p;
                return pages;
            }
            pages.push_back(std::move(p));
        }
    }
    long none(Cdb c) { return VSExecNone(c.b, 6); }

    // The pages the scanner's images make, in the host's order: a mixed
    // duplex image is the front's line, then the back's, line by line (1-bit
    // lines pixel after pixel: the back from bit `width` on).
    std::vector<Bytes> expectedPages() const {
        std::vector<Bytes> pages;
        const long width = m_setup.width * m_setup.dpi / 1200;
        const long line = width * (m_setup.composition == 5 ? 3 : 1);
        for (const Bytes& image : m_capture.images()) {
            if (!KezTestModel::options().mixedImage || !m_setup.duplex) {
                pages.push_back(image);
                continue;
            }
            Bytes side[2];
            if (m_setup.composition < 2) {
                const auto mixed = static_cast<std::size_t>((2 * width + 7) / 8);
                const auto half = static_cast<std::size_t>((width + 7) / 8);
                const std::size_t lines = image.size() / mixed;
                for (int s = 0; s < 2; ++s) side[s].assign(lines * half, 0);
                for (std::size_t y = 0; y < lines; ++y)
                    for (long x = 0; x < 2 * width; ++x)
                        if (image[y * mixed + static_cast<std::size_t>(x / 8)] >> (7 - x % 8) & 1) {
                            const long at = x % width;
                            side[x / width][y * half + static_cast<std::size_t>(at / 8)] |=
                                static_cast<unsigned char>(0x80 >> (at % 8));
                        }
                pages.push_back(side[0]);
                pages.push_back(side[1]);
                continue;
            }
            for (std::size_t y = 0; (y + 1) * 2 * line <= image.size(); ++y)
                for (int s = 0; s < 2; ++s)
                    side[s].insert(side[s].end(), image.begin() + static_cast<long>((2 * y + s) * line),
                                   image.begin() + static_cast<long>((2 * y + s + 1) * line));
            pages.push_back(side[0]);
            pages.push_back(side[1]);
        }
        return pages;
    }

    // OBJECT POSITION commands of a type this thread sent to the scanner.
    long positionsFromHere(int type) const { return positions(m_probed.engine, type, thisThread()); }
    long count(unsigned char op) const { return m_probed.count(op); }
    long reprobe() { return VSProbeEx(&m_probed.record); }

    // Scan-ahead units the job held when the last page or error was read.
    long roomHeld = -1;

    CBatchScan* job() const {
        return GlobalDriver() != nullptr ? dynamic_cast<CBatchScan*>(CKezDriverTestSeam::scanJob(*GlobalDriver())) : nullptr;
    }

private:
    static Cdb scan_cdb(unsigned char ids) { return KezTest::scan(ids); }

    BatchSetup m_setup;
    Probed m_probed;
    CapturingDevice m_capture;
};

// Nothing of a batch outlives it: threads, messages, page buffers.
struct Leftovers {
    long threads = KezTest::threadsOfProcess();
    long buffers = Kez::PageMemory::liveBuffers();
    void check(const char* what) const {
        EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads) << what << ": no thread left";
        EXPECT_EQ(CMsg::live(), 0) << what;
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers) << what;
    }
};

void expectPagesAsSent(const std::vector<Page>& pages, const std::vector<Bytes>& sent, const char* what) {
    ASSERT_LE(pages.size(), sent.size()) << what;
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(pages[i].bytes == sent[i]) << what << ": page " << i;
}

// Page bytes as the scanner sent them, simplex and duplex, scan ahead on
// and off, mixed images and separate JPEG sides; each page's last READ ends
// with the end-of-page report; the batch ends with no paper.
TEST(BatchEndToEnd, PagesAsTheScannerSentThem) {
    const struct {
        const char* what;
        BatchSetup setup;
        long sheets;
    } cases[] = {
        {"simplex, scan ahead", {false, true, false}, 3},
        {"duplex mixed, scan ahead", {true, true, false}, 2},
        {"simplex, scan ahead off", {false, false, false}, 2},
        {"duplex mixed, scan ahead off", {true, false, false}, 2},
        {"separate raw sides, duplex", {true, true, false, true}, 2},
        {"JPEG sides, duplex, scan ahead", {true, true, true}, 2},
        {"JPEG side, simplex, scan ahead off", {false, false, true}, 2},
        {"colour duplex", {.duplex = true, .composition = 5}, 2},
        // 100 pixels a side: the back begins within a byte of the mixed line.
        {"line-art duplex", {.duplex = true, .composition = 0}, 2},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        Watchdog watchdog;
        Leftovers before;
        {
            Host host("sheets " + std::to_string(c.sheets) + (c.setup.jpeg ? "\nwireless 1\n" : "\n") +
                          (c.setup.separate ? "separate 1\n" : ""),
                      c.setup);
            host.configure();
            const long sides = c.setup.duplex ? 2 : 1;
            std::vector<Page> pages;
            Page last;
            if (c.setup.scanAhead) {
                ASSERT_EQ(host.scan(), 0) << c.what;
                EXPECT_EQ(VSIsScanning(), 1) << c.what;
                pages = host.readToError(last);
            } else {
                // One sheet a SCAN; the host scans again for the next.
                for (long sheet = 0; sheet < c.sheets; ++sheet) {
                    ASSERT_EQ(host.scan(), 0) << c.what;
                    std::vector<Page> got = host.readToError(last);
                    EXPECT_EQ(static_cast<long>(got.size()), sides) << c.what << " sheet " << sheet;
                    EXPECT_EQ(last.sense.asc, 0x3A) << c.what;
                    for (Page& p : got) pages.push_back(std::move(p));
                }
                ASSERT_EQ(host.scan(), 0) << c.what;
                EXPECT_TRUE(host.readToError(last).empty()) << c.what << ": the feeder is empty";
            }
            EXPECT_EQ(static_cast<long>(pages.size()), c.sheets * sides) << c.what;
            EXPECT_EQ(last.result, 5) << c.what;
            EXPECT_EQ(last.sense.asc, 0x3A) << c.what << ": no paper";
            EXPECT_EQ(last.sense.ascq, 0) << c.what;
            for (const Page& p : pages) {
                EXPECT_EQ(p.result, 5);
                EXPECT_EQ(p.sense.key, 0) << "an end-of-page report";
                EXPECT_EQ(p.sense.information, static_cast<long>((7000 - p.bytes.size() % 7000) % 7000));
            }
            expectPagesAsSent(pages, host.expectedPages(), c.what);
            EXPECT_EQ(VSIsScanning(), 0) << c.what;
            if (c.setup.scanAhead) {
                // Room for every sheet came back; the pass that found no
                // paper still holds the unit it took.
                EXPECT_EQ(host.roomHeld, 1) << c.what;
            }
            const std::string log = roots.mainLog();
            if (!c.setup.jpeg) {
                EXPECT_NE(log.find("decompression sequence is not used."), std::string::npos) << c.what;
            } else {
                EXPECT_NE(log.find("CDecmpSequence::proc() start"), std::string::npos) << c.what;
            }
        }
        before.check(c.what);
    }
}

// OBJECT POSITION while scanning: type 0 aborts the batch and sends the
// host's command nowhere; type 4 aborts and then goes to the scanner. The
// abort joins the job (its scan thread ends the stream with no paper);
// a READ then finds no job: command sequence error.
TEST(BatchEndToEnd, AbortAndRejectWhileScanning) {
    for (int type : {0, 4}) {
        CoreRoots roots;
        Watchdog watchdog;
        Leftovers before;
        {
            Host host("sheets 6\n", {});
            host.configure();
            ASSERT_EQ(host.scan(), 0);
            Page first = host.readPage();
            ASSERT_TRUE(first.sense.ili) << type;
            const long sent = host.positionsFromHere(type);
            Cdb position = {{0x31, static_cast<unsigned char>(type)}};
            EXPECT_EQ(host.none(position), 0) << type;
            EXPECT_EQ(host.positionsFromHere(type) - sent, type == 0 ? 0 : 1) << type;
            EXPECT_EQ(VSIsScanning(), 0) << type;
            EXPECT_EQ(KezTest::threadsOfProcessSettled(before.threads), before.threads) << type << ": the job's threads are joined";
            EXPECT_EQ(CMsg::live(), 0) << type;
            EXPECT_NE(roots.mainLog().find("abort(2)"), std::string::npos) << type;
            Page after = host.readPage();
            EXPECT_EQ(after.result, 5) << type;
            EXPECT_EQ(after.sense, (Sense{5, 0x2C, 0, false, 0})) << type;
        }
        before.check(type == 0 ? "abort" : "reject");
    }
}

// STOP BATCH answers at once; with scan ahead the scanner stops feeding and
// the sheets already read still arrive, then its no paper; with scan ahead
// off the sheet in progress ends the batch.
TEST(BatchEndToEnd, StopBatch) {
    for (bool scanAhead : {true, false}) {
        CoreRoots roots;
        Watchdog watchdog;
        Leftovers before;
        {
            BatchSetup setup;
            setup.scanAhead = scanAhead;
            Host host("sheets 6\n", setup);
            host.configure();
            ASSERT_EQ(host.scan(), 0);
            std::vector<Page> pages;
            if (scanAhead) pages.push_back(host.readPage());
            EXPECT_EQ(host.none({{0xD8}}), 0);
            Page last;
            for (Page& p : host.readToError(last)) pages.push_back(std::move(p));
            // The scanner's no paper (key 3) once it stopped feeding, or the
            // scan stage's own (key 5) after the sheet in progress.
            EXPECT_EQ(last.sense, (Sense{scanAhead ? 3 : 5, 0x3A, 0, false, 0})) << scanAhead;
            EXPECT_LT(pages.size(), 6u) << scanAhead;
            if (!scanAhead) {
                EXPECT_LE(pages.size(), 1u);
            }
            expectPagesAsSent(pages, host.expectedPages(), scanAhead ? "stop, scan ahead" : "stop, scan ahead off");
        }
        before.check("stop batch");
    }
}

// Faults mid-batch: the pages before arrive intact, then the fault's sense;
// nothing is left behind.
TEST(BatchEndToEnd, FaultsMidBatch) {
    const struct {
        const char* what;
        const char* scenario;
        bool outOfMemory;
        long pages;
        Sense sense;
    } cases[] = {
        {"jam on the third sheet", "sheets 5\njam 3\n", false, 2, {3, 0x80, 0, false, 0}},
        {"out of memory in image processing", "sheets 5\n", true, 2, {5, 0x55, 0, false, 0}},
    };
    for (const auto& c : cases) {
        CoreRoots roots;
        Watchdog watchdog;
        Leftovers before;
        {
            if (c.outOfMemory) {
                KezTestModel::options().morviFault = KezTestModel::Options::Fault::Throws;
                KezTestModel::options().morviFaultAt = 3;
            }
            Host host(c.scenario, {});
            host.configure();
            ASSERT_EQ(host.scan(), 0);
            Page last;
            const std::vector<Page> pages = host.readToError(last);
            EXPECT_EQ(static_cast<long>(pages.size()), c.pages) << c.what;
            EXPECT_EQ(last.sense, c.sense) << c.what;
            expectPagesAsSent(pages, host.expectedPages(), c.what);
            if (!c.outOfMemory) {
                EXPECT_EQ(host.roomHeld, 1) << "the jammed sheet's unit";
            }
        }
        before.check(c.what);
    }
}

// A double feed on the second sheet of a duplex batch without rapid
// recovery may travel with the first sheet's front page (the
// image-processing stage holds it back), so the batch ends for the host
// inside that sheet; the REQUEST SENSE that reports it ends the job, and
// what the host never read is freed with it.
TEST(BatchEndToEnd, DoubleFeedEndsTheBatchInsideASheet) {
    CoreRoots roots;
    Watchdog watchdog;
    Leftovers before;
    {
        BatchSetup setup;
        setup.duplex = true;
        setup.rapidRecovery = false;
        Host host("sheets 3\ndouble_feed 2\n", setup);
        host.configure();
        ASSERT_EQ(host.scan(), 0);
        Page last;
        const std::vector<Page> pages = host.readToError(last);
        EXPECT_EQ(last.sense, (Sense{3, 0x81, 0x01, false, 0}));
        EXPECT_LE(pages.size(), 2u) << "the first sheet at most";
        expectPagesAsSent(pages, host.expectedPages(), "double feed");
        EXPECT_EQ(host.readPage().sense, (Sense{5, 0x2C, 0, false, 0})) << "no job any more";
        EXPECT_EQ(CMsg::live(), 0);
    }
    before.check("double feed");
}

// VSUninit, or a new VSProbeEx, while the scanner still feeds: the driver
// destroys its job first, so its threads finish with the agent, the model
// information and the scanner still there.
TEST(BatchEndToEnd, DriverGoesMidBatch) {
    for (bool reprobe : {false, true}) {
        CoreRoots roots;
        Watchdog watchdog;
        Leftovers before;
        {
            Host host("sheets 6\n", {});
            host.configure();
            ASSERT_EQ(host.scan(), 0);
            const Page first = host.readPage();
            EXPECT_TRUE(first.sense.ili);
            expectPagesAsSent({first}, host.expectedPages(), "driver goes");
            if (reprobe) {
                EXPECT_EQ(host.reprobe(), 0);
                EXPECT_EQ(VSIsScanning(), 0);
            } else {
                VSUninit();
                EXPECT_EQ(GlobalDriver(), nullptr);
            }
            before.check(reprobe ? "probe mid-batch" : "uninit mid-batch");
        }
        before.check(reprobe ? "probe mid-batch" : "uninit mid-batch");
    }
}

// ---------------------------------------------------------------- job

// A model with an external processing program: nothing would write the end
// stage's queue, so SCAN is refused before anything goes to the scanner.
TEST(BatchScan, ExternalProgramMarkerRefusesTheBatch) {
    CoreRoots roots;
    std::ofstream(roots.bin() + "morvi.out") << "";
    Host host("sheets 2\n", {});
    host.configure();
    const long scans = host.count(0x1B);
    EXPECT_EQ(host.scan(), 5);
    EXPECT_EQ(hostSense(), (Sense{5, 0x2C, 0, false, 0}));
    EXPECT_EQ(host.count(0x1B), scans);
    EXPECT_EQ(VSIsScanning(), 0);
    EXPECT_NE(roots.mainLog().find(roots.bin() + "morvi.out"), std::string::npos);
}

// A stored prescan page the batch takes over: for a flatbed without
// feeder it passes the compression stage before SCAN returns and no thread
// starts; otherwise it comes first and the scanned sheets follow.
class ReplayingPrescan final : public IScan, public IPrescanReplay {
public:
    explicit ReplayingPrescan(CKezDriver& driver) : m_driver(driver) {}
    long proc(CKezMsgQueue& target) override {
        target.push(new CMsg(MSG_START_BATCH));
        pushSide(target, 0, 100, 1, 20, 1, 1);
        target.push(new CMsg(MSG_END_PAGE));
        return 0;
    }
    long start() override { return 0; }
    long image(IPage** page) override {
        *page = nullptr;
        return 0;
    }
    long release_image() override { return 0; }
    long has_paper(bool& paper) override {
        paper = false;
        return 0;
    }
    long image_information(CCommand& command) override {
        // The sheet is still in the scanner.
        static_cast<CStreamCmd&>(command).status_is(1);
        return 0;
    }
    bool scanning() override { return false; }
    bool abortable() override { return true; }
    long abort() override { return 0; }
    long stopbatch() override { return 0; }
    long get_image_status(long& images, long& status) override { return images = status = 0; }
    long get_imageinfo_status(long& infos) override { return infos = 0; }
    CBatchInformation* batchinfo() override { return new CBatchInformation(4, 1, &m_driver); }

private:
    CKezDriver& m_driver;
};

TEST(BatchScan, TakesThePrescanOver) {
    for (bool flatbed : {true, false}) {
        CoreRoots roots;
        Watchdog watchdog;
        const long threads = KezTest::threadsOfProcess();
        {
            Probed p("sheets 1\n");
            p.device.inquiryPatch = [flatbed](const unsigned char* cdb, unsigned char* data, unsigned long length) {
                if (flatbed && (cdb[1] & 1) == 0 && length >= 19) std::memcpy(data + 16, "PLQ", 3);
            };
            ASSERT_EQ(p.probe(), 0);
            VsEnableLog(1);
            configureDriver(p);
            storeScan(p.settings(), false, CSettings::APPLICATION);
            storeScan(p.settings(), false, CSettings::SCANNER);
            CKezDriverTestSeam::prescan(p.driver, new ReplayingPrescan(p.driver));
            ASSERT_EQ(p.driver.start_scan(), 0) << flatbed;
            EXPECT_EQ(positions(p.engine, 4), 1) << "the prescanned sheet is ejected once";
            EXPECT_FALSE(p.driver.is_prescan());
            auto* job = dynamic_cast<CBatchScan*>(CKezDriverTestSeam::scanJob(p.driver));
            ASSERT_NE(job, nullptr);
            EXPECT_TRUE(job->after_prescan());
            std::unique_ptr<CBatchInformation> counts(job->batchinfo());
            if (flatbed) {
                EXPECT_EQ(counts->paper_count(), 4) << "the prescan's counts";
                EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads) << "no thread";
                EXPECT_NE(roots.mainLog().find("flatbed with no adf or after prescan"), std::string::npos);
                bool paper = true;
                EXPECT_EQ(p.driver.has_paper(paper), 0);
                EXPECT_FALSE(paper) << "without asking the end stage";
            }
            IPage* page = nullptr;
            ASSERT_EQ(p.driver.get_image(&page), 0);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->height(), 20) << "the stored page first";
            p.driver.release_image();
            if (!flatbed) {
                ASSERT_EQ(p.driver.get_image(&page), 0);
                ASSERT_NE(page, nullptr);
                EXPECT_EQ(page->height(), 400) << "then the scanned sheet";
                p.driver.release_image();
            }
            EXPECT_EQ(p.driver.get_image(&page), 5);
            EXPECT_EQ(errorOf(p.driver).asc, 0x3A);
        }
        EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads);
        EXPECT_EQ(CMsg::live(), 0);
    }
}

// Before its threads start the job answers no paper and logs the four
// started flags; a thread that cannot be created fails the start with out
// of memory, and the threads that did start finish and are joined.
TEST(BatchScan, ThreadsThatDoNotStart) {
    for (int refused = 0; refused < 4; ++refused) {
        CoreRoots roots;
        VsEnableLog(1);
        Watchdog watchdog;
        const long threads = KezTest::threadsOfProcess();
        {
            Probed p("sheets 3\n");
            ASSERT_EQ(p.probe(), 0);
            configureDriver(p);
            CBatchScan job(&p.driver, nullptr);
            bool paper = true;
            EXPECT_EQ(job.has_paper(paper), 0);
            EXPECT_FALSE(paper);
            EXPECT_NE(roots.mainLog().find("0 0 0 0"), std::string::npos);
            CBatchScanTestSeam::refuse(job, refused);
            EXPECT_EQ(job.start(), 5) << refused;
            EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x55, 0, false, 0})) << refused;
            EXPECT_NE(roots.mainLog().find("create thread error"), std::string::npos);
        }
        EXPECT_EQ(KezTest::threadsOfProcessSettled(threads), threads) << refused;
        EXPECT_EQ(CMsg::live(), 0) << refused;
    }
}

}  // namespace
