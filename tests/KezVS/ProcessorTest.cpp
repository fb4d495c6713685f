// The command processors through the driver's entries, on the simulated
// scanner and the test model, with jobs of the tests' own. Host buffers
// are exact-size heap blocks, so a write past the host's length shows
// under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Core/KezVSLinux.h"
#include "Core/Processors.h"
#include "ProbedDriver.h"

using namespace KezTest;

namespace {

// A block of `bytes` in an exact-size heap buffer.
HeapBuffer heapOf(const std::vector<unsigned char>& bytes) {
    HeapBuffer b(bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.get());
    return b;
}

// A scan-mode parameter list: zero header, page code, page length.
std::vector<unsigned char> scanModePage(unsigned char code, std::size_t length) {
    std::vector<unsigned char> v(length, 0);
    if (length > 5) v[4] = code, v[5] = static_cast<unsigned char>(length);
    return v;
}

Cdb defineScanMode(std::size_t length) { return {{0xD6, 0x10, 0, 0, static_cast<unsigned char>(length), 0}}; }
Cdb getScanMode(unsigned char code, std::size_t length) { return {{0xD5, 0, code, 0, static_cast<unsigned char>(length), 0}}; }
Cdb scanParam(unsigned char op, unsigned char page, unsigned short id, std::size_t length) {
    return {{op, 0, page, 0, static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0, 0,
             static_cast<unsigned char>(length), 0}};
}
Cdb objectPosition(unsigned char type) { return {{0x31, type}}; }

void fileJam(CKezDriver& driver) {
    CSenseCmd jam;
    jam.jam();
    driver.set_error(jam);
}

struct ProbedWithLog {
    explicit ProbedWithLog(long cmdversion = 0) {
        VsEnableLog(1);
        KezTestModel::options().cmdversion = cmdversion;
        KezTestModel::options().calibration = KezTestModel::Options::Calibration::Succeeds;
        probed = std::make_unique<Probed>("");
        EXPECT_EQ(probed->probe(), 0);
    }
    CoreRoots roots;
    std::unique_ptr<Probed> probed;
};

}  // namespace

// The scan-parameter pair only for a model whose command set has them;
// a code without a processor goes to the scanner through the command
// entries and is refused by Command.
TEST(Processors, RegisteredCodesFollowTheCommandSet) {
    for (long version : {0L, 1L}) {
        ProbedWithLog w(version);
        Probed& p = *w.probed;
        EXPECT_EQ(p.driver.processor_count(), version == 0 ? 12u : 14u);
        const Cdb imprinterHead = scanParam(0xE5, 0x33, 0, 16);
        HeapBuffer page(16, 0);
        const long before = p.count(0xE5);
        const long r = p.driver.CommandWrite(imprinterHead.b, 10, page.get(), 16);
        if (version == 0) {
            EXPECT_EQ(p.count(0xE5), before + 1) << "passed to the scanner";
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(p.count(0xE5), before) << "kept by the scan-parameter processor, no imprinter processor";
        }
    }
    ProbedWithLog w;
    Probed& p = *w.probed;
    const Cdb writeBuffer = {{0x3B, 0, 0, 0, 0, 0, 0, 0, 4, 0}};
    HeapBuffer data(4, 0);
    EXPECT_EQ(p.driver.CommandWrite(writeBuffer.b, 10, data.get(), 4), 0);
    EXPECT_EQ(p.count(0x3B), 1);
    EXPECT_EQ(p.driver.Command(writeBuffer.b, 10, data.get(), 4), 5);
    EXPECT_EQ(p.count(0x3B), 1);
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x26, 0, false, 0}));
    const std::string log = w.roots.mainLog();
    EXPECT_NE(log.find("CKezDriver::Command() error, unknown cdb 0x3b"), std::string::npos);
    EXPECT_EQ(log.find("m_tags_m.size() is 0"), std::string::npos);
}

// The end-of-page report first, leaving the error and the batch; then the
// error, which clears both records and ends the abortable batch.
TEST(Processors, RequestSenseFromTheEmulation) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    auto log = std::make_shared<JobLog>();
    giveScanJob(p.driver, log);
    p.driver.nopaper();
    p.driver.information_bytes(200);
    const Cdb rs = requestSense();
    HeapBuffer sense(14);
    EXPECT_EQ(p.driver.CommandRead(rs.b, 6, sense.get(), 14), 0);
    EXPECT_EQ(senseOf(sense.get()), (Sense{0, 0, 0, true, 200}));
    EXPECT_FALSE(log->destroyed);
    EXPECT_TRUE(p.driver.has_error());

    EXPECT_EQ(p.driver.CommandRead(rs.b, 6, sense.get(), 14), 0);
    EXPECT_EQ(senseOf(sense.get()), (Sense{5, 0x3A, 0, false, 0}));
    EXPECT_EQ(log->aborted, 1);
    EXPECT_TRUE(log->destroyed);
    EXPECT_FALSE(p.driver.has_error());
    EXPECT_EQ(p.device.scriptedSenses, 0) << "nothing asked of the scanner";

    // A host buffer shorter than the record gets what it holds.
    fileJam(p.driver);
    HeapBuffer four(4);
    EXPECT_EQ(p.driver.CommandRead(rs.b, 6, four.get(), 4), 0);
    EXPECT_EQ(four.get()[2], 3);
}

// Nothing pending: the scanner's record, with what it lacks filled in.
TEST(Processors, RequestSenseRepairsTheScannersRecord) {
    using Record = std::array<unsigned char, 14>;
    auto record = [](unsigned char key, unsigned char asc, unsigned char ascq) {
        Record r{};
        r[2] = key, r[12] = asc, r[13] = ascq;
        return r;
    };
    const struct {
        Record from;
        Record expected;
    } cases[] = {
        {record(0, 0x3A, 0), {0xF0, 0, 3, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x3A, 0}},
        {record(0, 0x2A, 0), {0xF0, 0, 6, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x2A, 0}},
        {record(0, 0x99, 0x42), {0xF0, 0, 6, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x99, 0x42}},
        {record(0xB, 0x80, 0), {0xF0, 0, 0xB, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x80, 0}},
        {record(0, 0, 0), record(0, 0, 0)},  // no sense: left alone
        {{0xF0, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0}, {0xF0, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0}},
    };
    ProbedWithLog w;
    Probed& p = *w.probed;
    const Cdb rs = requestSense();
    for (const auto& c : cases) {
        p.device.senses.push_back(c.from);
        HeapBuffer sense(14);
        EXPECT_EQ(p.driver.CommandRead(rs.b, 6, sense.get(), 14), 0);
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), sense.get())) << int(c.from[12]);
    }
    EXPECT_EQ(p.device.scriptedSenses, static_cast<long>(std::size(cases)));
    // A short buffer: its ASC pair is past the end, so nothing is
    // repaired and nothing written beyond it.
    p.device.senses.push_back(record(0, 0x3A, 0));
    HeapBuffer three(3);
    EXPECT_EQ(p.driver.CommandRead(rs.b, 6, three.get(), 3), 0);
    EXPECT_EQ(three.get()[2], 0);
}

TEST(Processors, SenseKeyFromTheTable) {
    EXPECT_EQ(sense_key_from(0x3A, 0), 3) << "the first row with the pair";
    EXPECT_EQ(sense_key_from(0x2C, 1), 5);
    EXPECT_EQ(sense_key_from(0x29, 0), 6);
    EXPECT_EQ(sense_key_from(0x00, 0), 0xB);
    EXPECT_EQ(sense_key_from(0x80, 4), 4);
    EXPECT_EQ(sense_key_from(0x12, 0x34), 6);
}

// FFh goes to the scanner after the hook, F3h runs a white scan, 00h a batch
// (whose scan thread sends the scanner's SCAN);
// the application copy as sent, the scanner copy made duplex for automatic
// size off the flatbed.
TEST(Processors, ScanByWindowIdentifier) {
    const struct {
        unsigned char id;
        long result;
        long calibrations;
        long sent;
        const char* line;
    } cases[] = {
        {0xFF, 0, 0, 1, nullptr},
        {0xF3, 5, 1, 0, "m_white_scan.get() is NULL"},
        {0x00, 0, 1, 1, "CKezDriver::start_scan() start"},
    };
    for (const auto& c : cases) {
        ProbedWithLog w;
        Probed& p = *w.probed;
        CScanMode autosize(CScanMode::SCAN_MODE);
        autosize.autosize(true);
        p.settings().store(autosize, CSettings::APPLICATION);
        const long calibrations = KezTestModel::calibrations(), sent = p.count(0x1B);
        const Cdb sc = scan(1);
        HeapBuffer ids(1, c.id);
        EXPECT_EQ(p.driver.CommandWrite(sc.b, 6, ids.get(), 1), c.result) << int(c.id);
        // A batch's scan thread sends the scanner's SCAN; abort joins it.
        p.driver.abort();
        EXPECT_EQ(KezTestModel::calibrations() - calibrations, c.calibrations) << int(c.id);
        EXPECT_EQ(p.count(0x1B) - sent, c.sent) << int(c.id);
        if (c.line != nullptr) {
            EXPECT_NE(w.roots.mainLog().find(c.line), std::string::npos) << c.line;
        }
        EXPECT_FALSE(p.settings().duplex_from_application());
        EXPECT_TRUE(p.settings().duplex_from_scanner());
    }
    // A prescan's SCAN is adjusted the same way before it is filed.
    ProbedWithLog w;
    Probed& p = *w.probed;
    CScanMode autosize(CScanMode::SCAN_MODE);
    autosize.autosize(true);
    p.settings().store(autosize, CSettings::APPLICATION);
    CScanCmd simplex;
    simplex.duplex(false);
    p.driver.Prescan(simplex);
    EXPECT_FALSE(p.settings().duplex_from_application());
    EXPECT_TRUE(p.settings().duplex_from_scanner());
}

TEST(Processors, ObjectPosition) {
    const struct {
        unsigned char type;
        bool scanning, paper;
        long result;
        Sense error;
        long sent;
        bool aborted;
    } cases[] = {
        {1, true, false, 5, {5, 0x3A, 0, false, 0}, 0, false},
        {1, true, true, 0, {}, 0, false},
        {1, false, true, 0, {}, 1, false},
        {0, true, true, 0, {}, 0, true},
        {0, false, true, 0, {}, 1, false},
        {4, true, true, 0, {}, 1, true},
        {2, true, true, 5, {5, 0x2C, 0, false, 0}, 0, false},
        {2, false, true, 0, {}, 1, false},
    };
    for (const auto& c : cases) {
        ProbedWithLog w;
        Probed& p = *w.probed;
        auto log = std::make_shared<JobLog>();
        TestJob& job = giveScanJob(p.driver, log);
        job.isScanning = c.scanning;
        job.hasPaper = c.paper;
        const long sent = p.count(0x31);
        const Cdb op = objectPosition(c.type);
        EXPECT_EQ(p.driver.CommandNone(op.b, 10), c.result) << int(c.type) << c.scanning << c.paper;
        EXPECT_EQ(errorOf(p.driver), c.error) << int(c.type);
        EXPECT_EQ(p.count(0x31) - sent, c.sent) << int(c.type);
        EXPECT_EQ(log->destroyed, c.aborted) << int(c.type);
    }
}

// A job that reports a problem while asked for the next sheet: a double
// feed under rapid recovery (the scan-mode page's default) is kept from
// the host when the next page has nothing to say; anything else returns
// the job's code.
TEST(Processors, ObjectPositionWhenTheJobReportsAProblem) {
    for (bool doubleFeed : {true, false}) {
        ProbedWithLog w;
        Probed& p = *w.probed;
        auto log = std::make_shared<JobLog>();
        TestJob& job = giveScanJob(p.driver, log);
        job.hasPaperResult = 5;
        CSenseCmd held;
        if (doubleFeed) {
            held.doublefeed();
        } else {
            held.jam();
        }
        p.driver.set_error(held);
        const Cdb op = objectPosition(1);
        EXPECT_EQ(p.driver.CommandNone(op.b, 10), doubleFeed ? 0 : 5);
        const std::string line = "dobule feed error-->vs does not tell application of this error.";
        EXPECT_EQ(w.roots.mainLog().find(line) != std::string::npos, doubleFeed);
    }
}

TEST(Processors, StopBatchAndScannerStatus) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    const Cdb status = {{0xC5, 0, 0, 0, 8, 0}};
    HeapBuffer answer(8, 0x11);
    EXPECT_EQ(p.driver.CommandRead(status.b, 6, answer.get(), 8), 0) << "nothing scanning";
    EXPECT_EQ(answer.get()[0], 0x51);
    EXPECT_EQ(answer.get()[1], 0x11) << "the rest left as it was";
    EXPECT_EQ(p.count(0xC5), 0);
    HeapBuffer none(0);
    EXPECT_EQ(p.driver.CommandRead(status.b, 6, none.get(), 0), 0) << "a zero-length buffer gets nothing";

    auto log = std::make_shared<JobLog>();
    TestJob& job = giveScanJob(p.driver, log);
    job.bufferedImages = 4;
    job.imageStatus = 0;
    EXPECT_EQ(p.driver.CommandRead(status.b, 6, answer.get(), 8), 0);
    EXPECT_EQ(answer.get()[0] & 0x40, 0);
    EXPECT_EQ(answer.get()[1], 4);
    job.imageStatus = 1;
    EXPECT_EQ(p.driver.CommandRead(status.b, 6, answer.get(), 8), 0);
    EXPECT_EQ(answer.get()[0] & 0x40, 0x40);

    const Cdb stop = {{0xD8}};
    EXPECT_EQ(p.driver.CommandNone(stop.b, 6), 0);
    EXPECT_EQ(log->stopped, 1);
    EXPECT_EQ(p.count(0xD8), 0);
    job.isScanning = false;
    EXPECT_EQ(p.driver.CommandNone(stop.b, 6), 0);
    EXPECT_EQ(p.count(0xD8), 1);
}

// INQUIRY asks the scanner for no more than the host's buffer, and the
// hook writes only inside it; both copies are filed.
TEST(Processors, InquiryWithinTheHostsBuffer) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    for (bool evpd : {false, true}) {
        for (std::size_t size : {std::size_t{20}, std::size_t{36}, std::size_t{64}}) {
            const Cdb inq = inquiry(evpd);  // allocation length 64
            HeapBuffer answer(size, 0);
            EXPECT_EQ(p.driver.CommandRead(inq.b, 6, answer.get(), size), 0);
            const KezSim::CommandRecord last = p.engine.records().back();
            EXPECT_EQ(last.length, size);
            if (!evpd) {
                EXPECT_EQ(answer.get()[0], 6);
            } else if (size == 64) {
                EXPECT_EQ(answer.get()[32] & 0x10, 0x10) << "the host sees the wireless bit";
            }
        }
    }
    CInquiryCmd vendor;
    vendor.evpd(true);
    p.settings().inquiry_ex_copy(vendor);
    EXPECT_FALSE(vendor.wireless()) << "the scanner copy as the scanner said";
    EXPECT_FALSE(has_flatbed(&p.driver));
    EXPECT_FALSE(no_feeder(&p.driver));
}

// The scanner tests of the C interface go through the INQUIRY processor.
TEST(Processors, FlatbedAndFeederFromTheInquiry) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    p.device.inquiryPatch = [](const unsigned char* cdb, unsigned char* data, unsigned long length) {
        if ((cdb[1] & 1) != 0 && length > 31) data[31] |= 0x80;
        if ((cdb[1] & 1) == 0 && length >= 32) std::memcpy(data + 16, "PLQ-7 FLATBED   ", 16);
    };
    EXPECT_TRUE(has_flatbed(&p.driver));
    EXPECT_TRUE(no_feeder(&p.driver));
    p.device.inquiryPatch = [](const unsigned char* cdb, unsigned char* data, unsigned long length) {
        if ((cdb[1] & 1) == 0 && length >= 32) std::memcpy(data + 16, "A PLQ SCANNER   ", 16);
    };
    EXPECT_FALSE(no_feeder(&p.driver)) << "only a name that begins with it";
}

TEST(Processors, InquiryFailureFilesNothing) {
    CoreRoots roots;
    Probed p("fail 12 3 1 5 24 00\n");
    ASSERT_EQ(p.probe(), 0);
    ASSERT_EQ(p.count(0x12), 2) << "the probe's two, so the next fails";
    CInquiryCmd before;
    p.settings().inquiry_copy(before);
    const Cdb inq = inquiry();
    HeapBuffer answer(64, 0x5A);
    EXPECT_EQ(p.driver.CommandRead(inq.b, 6, answer.get(), 64), 5);
    CInquiryCmd after;
    p.settings().inquiry_copy(after);
    EXPECT_EQ(std::memcmp(before.data(), after.data(), 64), 0);
}

TEST(Processors, GetWindowFromTheApplicationCopy) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    std::vector<unsigned char> back = windowBlock(1, 400, 5000, 6000, 5);
    HeapBuffer sent = heapOf(back);
    const Cdb sw = setWindow();
    ASSERT_EQ(p.driver.CommandWrite(sw.b, 10, sent.get(), 52), 0);
    const long before = p.count(0x25);
    for (std::size_t size : {std::size_t{20}, std::size_t{52}}) {
        const Cdb gw = {{0x25, 0, 0, 0, 0, 1, 0, 0, 52, 0}};
        HeapBuffer answer(size, 0);
        EXPECT_EQ(p.driver.CommandRead(gw.b, 10, answer.get(), size), 0);
        EXPECT_TRUE(std::equal(answer.get(), answer.get() + size, back.begin())) << size;
    }
    EXPECT_EQ(p.count(0x25), before) << "never sent";
}

// A JPEG holds no 1-bit page: a black-and-white window sent with JPEG is
// kept and answered uncompressed, and the settings' readers see the same.
// A settings file holding such a window is read the same way.
TEST(Processors, AOneBitWindowKeepsNoJpeg) {
    const struct Case {
        unsigned char composition;
        long compression;
    } cases[] = {{0, 0}, {1, 0}, {2, 0x80}, {5, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.composition));
        ProbedWithLog w;
        Probed& p = *w.probed;
        std::vector<unsigned char> front = windowBlock(0, 300, 5000, 6000, c.composition);
        front[40] = 0x80, front[41] = 80;
        HeapBuffer sent = heapOf(front);
        const Cdb sw = setWindow();
        ASSERT_EQ(p.driver.CommandWrite(sw.b, 10, sent.get(), 52), 0);
        EXPECT_EQ(p.settings().compression_type_from_application(), c.compression);

        const Cdb gw = {{0x25, 0, 0, 0, 0, 0, 0, 0, 52, 0}};
        HeapBuffer answer(52, 0);
        ASSERT_EQ(p.driver.CommandRead(gw.b, 10, answer.get(), 52), 0);
        std::vector<unsigned char> expected = front;
        expected[40] = static_cast<unsigned char>(c.compression);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), answer.get()));

        // A file whose application window kept JPEG at 1 bit.
        p.settings().window_cmd_front(CSettings::APPLICATION).compression_type(0x80);
        ASSERT_EQ(p.settings().serialize(), 0);
        CSettings copy(&p.driver);
        ASSERT_EQ(copy.deserialize(), 0);
        EXPECT_EQ(copy.compression_type_from_application(), c.compression);
    }
}

TEST(Read, PageDeliveryAndEndOfPage) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    auto log = std::make_shared<JobLog>();
    giveScanJob(p.driver, log, {1000, 1000, 1000});
    const Cdb rs = requestSense();
    HeapBuffer sense(14);
    // 400-byte READs: 0, 0, then the end-of-page report with residue 200.
    std::vector<unsigned char> delivered;
    const long results[] = {0, 0, 5};
    for (long expected : results) {
        const Cdb rd = readOf(0x00, 400);
        HeapBuffer chunk(400, 0);
        EXPECT_EQ(p.driver.CommandRead(rd.b, 10, chunk.get(), 400), expected);
        delivered.insert(delivered.end(), chunk.get(), chunk.get() + (expected == 0 ? 400 : 200));
    }
    TestPage reference(1000);
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), reference.img()));
    EXPECT_EQ(log->released, 1);
    EXPECT_EQ(p.driver.CommandRead(rs.b, 6, sense.get(), 14), 0);
    EXPECT_EQ(senseOf(sense.get()), (Sense{0, 0, 0, true, 200}));
    EXPECT_FALSE(log->destroyed) << "an end-of-page report ends no batch";

    // One READ of exactly the page: 5 with residue 0.
    const Cdb whole = readOf(0x00, 1000);
    HeapBuffer page(1000);
    EXPECT_EQ(p.driver.CommandRead(whole.b, 10, page.get(), 1000), 5);
    EXPECT_EQ(errorOf(p.driver), (Sense{0, 0, 0, true, 0}));

    // A READ of 0 bytes fetches the next page and delivers nothing.
    const Cdb empty = readOf(0x00, 0);
    EXPECT_EQ(p.driver.CommandRead(empty.b, 10, nullptr, 0), 0);
    EXPECT_EQ(log->images, 3);
}

// A batch that ends without a page and without an error: no paper.
TEST(Read, NoPageMeansNoPaper) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    auto log = std::make_shared<JobLog>();
    giveScanJob(p.driver, log).endWithoutPage = true;
    const Cdb rd = readOf(0x00, 100);
    HeapBuffer chunk(100);
    EXPECT_EQ(p.driver.CommandRead(rd.b, 10, chunk.get(), 100), 5);
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x3A, 0, false, 0}));
}

// A page read in part dies with its job: the next READ finds no job
// instead of copying the freed page.
TEST(Read, PageDiesWithItsJob) {
    enum class Ender { Abort, Eject, RequestSense };
    for (Ender ender : {Ender::Abort, Ender::Eject, Ender::RequestSense}) {
        ProbedWithLog w;
        Probed& p = *w.probed;
        auto log = std::make_shared<JobLog>();
        giveScanJob(p.driver, log, {1000});
        const Cdb rd = readOf(0x00, 400);
        HeapBuffer chunk(400);
        ASSERT_EQ(p.driver.CommandRead(rd.b, 10, chunk.get(), 400), 0);
        if (ender == Ender::RequestSense) {
            fileJam(p.driver);
            const Cdb rs = requestSense();
            HeapBuffer sense(14);
            EXPECT_EQ(p.driver.CommandRead(rs.b, 6, sense.get(), 14), 0);
        } else {
            const Cdb op = objectPosition(ender == Ender::Abort ? 0 : 4);
            p.driver.CommandNone(op.b, 10);
        }
        ASSERT_TRUE(log->destroyed);
        EXPECT_EQ(p.driver.CommandRead(rd.b, 10, chunk.get(), 400), 5);
        EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x2C, 0, false, 0}));
    }
}

TEST(Read, KindsAndWhoAnswers) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    const Cdb panel = readOf(0x84, 8);
    HeapBuffer data(8, 0);
    // No job: the scanner answers the panel.
    const long panels = p.count(0x28);
    EXPECT_EQ(p.driver.CommandRead(panel.b, 10, data.get(), 8), 0);
    EXPECT_EQ(p.count(0x28), panels + 1);

    // A prescan job alone: it is asked, writes nothing, and the answer is 0.
    auto prescanLog = std::make_shared<JobLog>();
    auto* prescan = new TestJob(p.driver, prescanLog);
    CKezDriverTestSeam::prescan(p.driver, prescan);
    EXPECT_EQ(p.driver.CommandRead(panel.b, 10, data.get(), 8), 0);
    EXPECT_EQ(prescanLog->panelReads, 1);
    EXPECT_EQ(p.count(0x28), panels + 1);
    CKezDriverTestSeam::prescan(p.driver, nullptr);

    // Area information 16 that the job cannot answer is asked as 0.
    auto log = std::make_shared<JobLog>();
    TestJob& job = giveScanJob(p.driver, log);
    job.information = [&](CCommand& c) { return (c.cdb()[4] << 8 | c.cdb()[5]) == 16 ? p.driver.bad_sequence() : 0L; };
    const Cdb area = readOf(0x80, 16, 16);
    HeapBuffer areaData(16);
    EXPECT_EQ(p.driver.CommandRead(area.b, 10, areaData.get(), 16), 0);
    EXPECT_EQ(log->informationQualifiers, (std::vector<long>{16, 0}));
    const Cdb four = readOf(0x80, 32, 7);
    HeapBuffer fourData(32);
    EXPECT_EQ(p.driver.CommandRead(four.b, 10, fourData.get(), 32), 0);
    EXPECT_EQ(log->informationQualifiers.back(), 5);

    // Complete image information: not scanning sets bit 7.
    job.isScanning = false;
    const Cdb complete = readOf(0xA8, 1);
    HeapBuffer one(1, 0);
    EXPECT_EQ(p.driver.CommandRead(complete.b, 10, one.get(), 1), 0);
    EXPECT_EQ(one.get()[0], 0x80);

    // Gamma with the download flag: the stored table, not the scanner.
    const long reads = p.count(0x28);
    const Cdb gamma = readOf(0x03, 256, 0x82 << 8);
    HeapBuffer table(256, 0);
    EXPECT_EQ(p.driver.CommandRead(gamma.b, 10, table.get(), 256), 0);
    EXPECT_EQ(table.get()[200], 200);
    EXPECT_EQ(p.count(0x28), reads);
}

// Eject information while an error is held: a double feed under rapid
// recovery is reported in the answer, anything else as check condition.
TEST(Read, EjectWithAHeldError) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    auto log = std::make_shared<JobLog>();
    giveScanJob(p.driver, log);
    const Cdb eject = readOf(0xA1, 2);
    HeapBuffer answer(2, 0);
    EXPECT_EQ(p.driver.CommandRead(eject.b, 10, answer.get(), 2), 0);
    EXPECT_EQ(log->informationQualifiers.size(), 1u) << "no error: the job answers";
    CSenseCmd doubleFeed;
    doubleFeed.doublefeed();
    p.driver.set_error(doubleFeed);
    EXPECT_EQ(p.driver.CommandRead(eject.b, 10, answer.get(), 2), 0);
    EXPECT_EQ(answer.get()[0] & 0x80, 0x80);
    fileJam(p.driver);
    EXPECT_EQ(p.driver.CommandRead(eject.b, 10, answer.get(), 2), 5);
}

TEST(Send, UserDataGoesOnlyWhenItChanged) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    const Cdb send = {{0x2A, 0, 0x8C, 0, 0, 1, 0, 0, 128, 0}};
    HeapBuffer first(128, 0x21);
    const long before = p.count(0x2A);
    EXPECT_EQ(p.driver.CommandWrite(send.b, 10, first.get(), 128), 0);
    EXPECT_EQ(p.count(0x2A), before + 1);
    HeapBuffer again(128, 0x21);
    EXPECT_EQ(p.driver.CommandWrite(send.b, 10, again.get(), 128), 0);
    EXPECT_EQ(p.count(0x2A), before + 1) << "equal user data is not sent again";
    HeapBuffer other(128, 0x22);
    EXPECT_EQ(p.driver.CommandWrite(send.b, 10, other.get(), 128), 0);
    EXPECT_EQ(p.count(0x2A), before + 2);

    // READ of user data answers the application copy.
    const Cdb read = readOf(0x8C, 128, 1);
    HeapBuffer answer(128, 0);
    EXPECT_EQ(p.driver.CommandRead(read.b, 10, answer.get(), 128), 0);
    EXPECT_EQ(answer.get()[127], 0x22);

    // Gamma for the emulation is filed, not sent.
    const Cdb gamma = {{0x2A, 0, 0x03, 0, 0x82, 0, 0, 1, 0, 0}};
    HeapBuffer table(256, 9);
    EXPECT_EQ(p.driver.CommandWrite(gamma.b, 10, table.get(), 256), 0);
    EXPECT_EQ(p.count(0x2A), before + 2);
    unsigned char stored[256];
    p.settings().custom_gamma_gray_front_from_application(stored);
    EXPECT_EQ(stored[100], 9);
}

TEST(ScanMode, PagesKeptAndPagesSent) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    // Page 12h stays in the emulation.
    std::vector<unsigned char> page12 = scanModePage(0x12, 20);
    page12[6] = 7;
    HeapBuffer kept = heapOf(page12);
    const long before = p.count(0xD6);
    EXPECT_EQ(p.driver.CommandWrite(defineScanMode(20).b, 6, kept.get(), 20), 0);
    EXPECT_EQ(p.count(0xD6), before);
    HeapBuffer answer12(20, 0);
    EXPECT_EQ(p.driver.CommandRead(getScanMode(0x12, 20).b, 6, answer12.get(), 20), 0);
    EXPECT_TRUE(std::equal(page12.begin(), page12.end(), answer12.get()));

    // Page 32h reaches the scanner rewritten; GET returns the host's values.
    std::vector<unsigned char> page32 = scanModePage(0x32, 20);
    page32[7] = 0;      // both-scan mode
    page32[11] = 0x30;  // automatic-size option 3
    page32[14] = 0x01;  // feeding direction
    HeapBuffer sent = heapOf(page32);
    EXPECT_EQ(p.driver.CommandWrite(defineScanMode(20).b, 6, sent.get(), 20), 0);
    EXPECT_EQ(p.count(0xD6), before + 1);
    ASSERT_EQ(p.device.lastWrite.size(), 20u);
    CScanMode scanner(defineScanMode(20).b, 6, p.device.lastWrite.data(), 20);
    EXPECT_FALSE(scanner.feeding_direction());
    EXPECT_EQ(scanner.autosize_option(), 0);
    EXPECT_EQ(scanner.bothscanmode(), 1);
    HeapBuffer answer32(20, 0);
    EXPECT_EQ(p.driver.CommandRead(getScanMode(0x32, 20).b, 6, answer32.get(), 20), 0);
    EXPECT_TRUE(std::equal(page32.begin(), page32.end(), answer32.get()));
    // Up to the host's buffer only.
    HeapBuffer short32(9, 0);
    EXPECT_EQ(p.driver.CommandRead(getScanMode(0x32, 9).b, 6, short32.get(), 9), 0);
    EXPECT_EQ(short32.get()[4], 0x32);
}

// Blocks too short for what is read of them are refused before anything
// is filed or sent.
TEST(ScanMode, ShortBlocksAreRefused) {
    ProbedWithLog w;
    Probed& p = *w.probed;
    const struct {
        unsigned char code;
        std::size_t length;
    } refused[] = {{0x32, 4}, {0x32, 5}, {0x32, 19}, {0x11, 20}, {0x3A, 23}, {0x12, 6}};
    CScanMode original(CScanMode::SCAN_MODE);
    p.settings().scan_mode_copy(0x32, CSettings::APPLICATION, original);
    for (const auto& r : refused) {
        HeapBuffer block = heapOf(scanModePage(r.code, r.length));
        if (r.length > 7) block.get()[7] = 0x77;
        const long before = p.count(0xD6);
        EXPECT_EQ(p.driver.CommandWrite(defineScanMode(r.length).b, 6, block.get(), r.length), 5) << r.length;
        EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x26, 0, false, 0}));
        EXPECT_EQ(p.count(0xD6), before);
    }
    CScanMode after(CScanMode::SCAN_MODE);
    p.settings().scan_mode_copy(0x32, CSettings::APPLICATION, after);
    EXPECT_EQ(after.bothscanmode(), original.bothscanmode()) << "nothing filed";
    // A page the processor does not file only needs its code.
    HeapBuffer other = heapOf(scanModePage(0x37, 8));
    const long before = p.count(0xD6);
    p.driver.CommandWrite(defineScanMode(8).b, 6, other.get(), 8);
    EXPECT_EQ(p.count(0xD6), before + 1);
}

TEST(ScanParam, PagesOfTheNewerCommandSet) {
    ProbedWithLog w(1);
    Probed& p = *w.probed;
    // Separate-sides page for the back, then GET for each side.
    HeapBuffer back(16, 0);
    back.get()[2] = 0x44;
    EXPECT_NE(p.driver.CommandWrite(scanParam(0xE5, 0x04, 1, 16).b, 10, back.get(), 16), 4);
    HeapBuffer answer(16, 0);
    EXPECT_EQ(p.driver.CommandRead(scanParam(0xE4, 0x04, 1, 16).b, 10, answer.get(), 16), 0);
    EXPECT_EQ(answer.get()[2], 0x44);
    EXPECT_EQ(p.driver.CommandRead(scanParam(0xE4, 0x04, 0, 16).b, 10, answer.get(), 16), 0);
    EXPECT_EQ(answer.get()[2], 0) << "the front";

    // Page FFh is kept; GET with identification 1 answers the front's.
    HeapBuffer original(16, 0);
    original.get()[0] = 0x05;
    const long sent = p.count(0xE5);
    EXPECT_EQ(p.driver.CommandWrite(scanParam(0xE5, 0xFF, 0, 16).b, 10, original.get(), 16), 0);
    EXPECT_EQ(p.count(0xE5), sent);
    EXPECT_EQ(p.driver.CommandRead(scanParam(0xE4, 0xFF, 1, 16).b, 10, answer.get(), 16), 0);
    EXPECT_EQ(answer.get()[0], 0x05);
    // Imprinter pages: 0, nothing written.
    HeapBuffer untouched(16, 0x3C);
    EXPECT_EQ(p.driver.CommandRead(scanParam(0xE4, 0x34, 0, 16).b, 10, untouched.get(), 16), 0);
    EXPECT_EQ(untouched.get()[0], 0x3C);

    // A filed page shorter than 16 bytes is refused.
    HeapBuffer shortPage(15, 0);
    EXPECT_EQ(p.driver.CommandWrite(scanParam(0xE5, 0x02, 0, 15).b, 10, shortPage.get(), 15), 5);
    EXPECT_EQ(errorOf(p.driver), (Sense{5, 0x26, 0, false, 0}));
    EXPECT_EQ(p.count(0xE5), sent);
}
