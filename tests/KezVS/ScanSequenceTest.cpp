// The scan stage against the simulated scanner, run on its own thread
// through a probed driver, its output read from the queue: the message
// stream of simplex and duplex sheets with the bytes the scanner sent,
// the READ sizes, short READs and odd residues, errors on image and
// information READs, the polls' exits, scan-ahead off, abort and stop;
// the chip-family variant; the prescan's replay stages.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "Core/FileScanSequence.h"
#include "Core/ScanSequence.h"
#include "PipelineFixtures.h"

using namespace KezTest;

namespace {

using Bytes = std::vector<unsigned char>;

// A scan as the host sets it up: windows, page 32h, SCAN.
struct ScanPlan {
    long dpi = 300;
    long width = 1200;  // 1/1200 inch
    long lines = 700;
    unsigned char composition = 2;  // 2 gray, 5 colour
    bool duplex = false;
    bool aheadScanner = true;  // the batch bit of the scanner copy
    bool aheadApplication = true;
    unsigned char compression = 0;  // 0x80 JPEG
};

Cdb defineScanModeCdb() { return {{0xD6, 0x10, 0, 0, 20, 0}}; }

// A probed driver over the simulated scanner, set up as a host does, with
// the batch control and the stage's output queue.
class ScanRig {
public:
    ScanRig(const std::string& scenario, const ScanPlan& setup) : probed(scenario) {
        EXPECT_EQ(probed.probe(), 0);
        CKezDriver& d = probed.driver;
        for (unsigned char id = 0; id < (setup.duplex ? 2 : 1); ++id) {
            Bytes w = windowBlock(id, static_cast<int>(setup.dpi), setup.width, setup.lines * 1200 / setup.dpi,
                                  setup.composition);
            w[40] = setup.compression;
            EXPECT_EQ(d.CommandWrite(setWindow().b, 10, w.data(), static_cast<unsigned long>(w.size())), 0);
        }
        Bytes page(20, 0);
        page[4] = 0x32;
        page[5] = 20;
        page[10] = setup.aheadScanner ? 0x40 : 0;
        EXPECT_EQ(d.CommandWrite(defineScanModeCdb().b, 6, page.data(), 20), 0);
        CSettings& s = probed.settings();
        if (setup.aheadApplication != setup.aheadScanner) {
            CScanMode app(CScanMode::SCAN_MODE);
            app.batch(setup.aheadApplication);
            s.store(app, CSettings::APPLICATION);
        }
        EXPECT_EQ(s.scanahead_off_from_scanner(), !setup.aheadScanner);
        EXPECT_EQ(s.scanahead_off_from_application(), !setup.aheadApplication);
        storeScan(s, setup.duplex, CSettings::SCANNER);
        storeScan(s, setup.duplex, CSettings::APPLICATION);
        ctrl.init();
        queue.init(1000);
    }

    // Runs the stage on its own thread; the messages up to MSG_END_BATCH.
    // Each finished page is released as a host would; `seen` sees every
    // message first.
    std::vector<CMsg*> run(IScanSequence& stage, const std::function<void(CMsg*)>& seen = {}) {
        std::thread scan([&] { stage.proc(); });
        std::vector<CMsg*> got;
        for (;;) {
            CMsg* msg = nullptr;
            queue.pop(msg);
            got.push_back(msg);
            if (seen) seen(msg);
            if (msg == nullptr || msg->kind() == MSG_END_BATCH) break;
            if (msg->kind() == MSG_END_PAGE) ctrl.release_image();
        }
        scan.join();
        return got;
    }

    long count(unsigned char op, int type = -1) const {
        long n = 0;
        for (const KezSim::CommandRecord& r : probed.engine.records())
            n += r.cdb[0] == op && (type < 0 || r.cdb[2] == type);
        return n;
    }
    std::vector<KezSim::CommandRecord> records(unsigned char op, int type = -1) const {
        std::vector<KezSim::CommandRecord> out;
        for (const KezSim::CommandRecord& r : probed.engine.records())
            if (r.cdb[0] == op && (type < 0 || r.cdb[2] == type)) out.push_back(r);
        return out;
    }
    CKezDriver* driver() { return &probed.driver; }

    Probed probed;
    CSequenceCtrl ctrl{&probed.driver, nullptr};
    CKezMsgQueue queue;
};

// The pages the simulated scanner sends for a set-up (scan-ahead on),
// read straight from a twin of it in one READ each.
std::vector<Bytes> sentPages(const std::string& scenario, const ScanPlan& setup, int pages) {
    ScanRig twin(scenario, setup);
    CKezDriver& d = *twin.driver();
    CObjectPositionCmd load(1);
    d.exec_none(load);
    CScanCmd scan;
    twin.probed.settings().scan_cmd_copy(scan);
    d.exec_write(scan);
    std::vector<Bytes> out;
    Bytes buffer(8 << 20);
    for (int i = 0; i < pages; ++i) {
        CStreamCmd read(buffer.data(), static_cast<long>(buffer.size()));
        EXPECT_NE(d.exec_read(read), 0) << "a page larger than the twin's buffer";
        CSenseCmd sense;
        d.exec_read(sense);
        EXPECT_TRUE(sense.ILI());
        out.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(buffer.size()) - sense.information_bytes());
    }
    return out;
}

// What the tests read of a stream: one entry per message.
struct Entry {
    std::int64_t kind;
    int side = -1;                   // start of page or image
    long type = -1, qualifier = -1;  // information record
    Sense sense{};                   // error
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    out << "{" << e.kind;
    if (e.side >= 0) out << " side " << e.side;
    if (e.type >= 0) out << std::hex << " " << e.type << "/" << e.qualifier << std::dec;
    if (e.kind == MSG_ERROR) out << std::hex << " " << e.sense.key << "/" << e.sense.asc << "/" << e.sense.ascq << std::dec;
    return out << "}";
}

Entry entryOf(CMsg* m) {
    if (m == nullptr) return {-1};
    Entry e{m->kind()};
    if (m->kind() == MSG_START_PAGE) e.side = static_cast<CStartPageMsg*>(m)->side();
    if (m->kind() == MSG_START_IMAGE) e.side = static_cast<CStartImgMsg*>(m)->side();
    if (m->kind() == MSG_INFO) {
        const auto* cmd = static_cast<const CStreamCmd*>(static_cast<CInfoMsg*>(m)->cmd());
        e.type = cmd->transfer_data_type();
        e.qualifier = cmd->transfer_identification();
    }
    if (m->kind() == MSG_ERROR) e.sense = senseOf(static_cast<CErrorMsg*>(m)->sense().data());
    return e;
}

// The stream without its bands (counted apart).
std::vector<Entry> shape(const std::vector<CMsg*>& msgs) {
    std::vector<Entry> out;
    for (CMsg* m : msgs)
        if (m == nullptr || m->kind() != MSG_IMAGE) out.push_back(entryOf(m));
    return out;
}

// The bands of each side image that ended (MSG_END_IMAGE) in order, and
// each side's bytes joined.
struct Side {
    std::vector<long> heights;
    Bytes bytes;
};
std::vector<Side> sidesOf(const std::vector<CMsg*>& msgs) {
    std::vector<Side> sides;
    Side side;
    for (CMsg* m : msgs) {
        if (m == nullptr) continue;
        if (m->kind() == MSG_START_IMAGE) side = Side{};
        if (m->kind() == MSG_END_IMAGE) sides.push_back(side);
        if (m->kind() != MSG_IMAGE) continue;
        const Kez::tagIMAGEINFO& d = static_cast<CImgMsg*>(m)->img()->info();
        side.heights.push_back(static_cast<long>(d.lHeight));
        const auto* p = static_cast<const unsigned char*>(d.lpImage);
        side.bytes.insert(side.bytes.end(), p, p + d.tImageSize);
    }
    return sides;
}

const Sense kNoPaperOfScanner{3, 0x3A, 0, false, 0};
const Sense kNoPaper{5, 0x3A, 0, false, 0};
const Sense kJam{3, 0x80, 0, false, 0};
const Sense kDoubleFeed{3, 0x81, 1, false, 0};

Entry startPage(int side) { return {MSG_START_PAGE, side}; }
Entry image(int side) { return {MSG_START_IMAGE, side}; }
Entry info(long type, long qualifier) { return {MSG_INFO, -1, type, qualifier}; }
Entry error(const Sense& s) { return {MSG_ERROR, -1, -1, -1, s}; }
const Entry kStartBatch{MSG_START_BATCH}, kEndImage{MSG_END_IMAGE}, kStartInfo{MSG_START_INFO},
    kEndInfo{MSG_END_INFO}, kEndPage{MSG_END_PAGE}, kEndBatch{MSG_END_BATCH};

// One side's image and its four records, as the base stage writes them.
std::vector<Entry> sideShape(int side) {
    return {startPage(side), image(side), kEndImage, kStartInfo, info(0x80, 0), info(0x80, 1), info(0xA1, 0),
            info(0x80, 4), kEndInfo};
}

// The scanner's no paper on the READ that would start the next sheet.
std::vector<Entry> scannerEnd(int side = 2) { return {startPage(side), image(side), error(kNoPaperOfScanner), kEndBatch}; }

std::vector<Entry> concat(std::initializer_list<std::vector<Entry>> parts) {
    std::vector<Entry> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A scan stage whose poll clock moves `step` seconds each time it is read.
template <class Base>
class SteppedClock : public Base {
public:
    SteppedClock(CKezMsgQueue& out, CKezDriver* driver, CSequenceCtrl* ctrl, long step)
        : Base(out, driver, ctrl), m_step(step) {}

protected:
    std::time_t now() const override { return m_clock += m_step; }

private:
    long m_step;
    mutable std::time_t m_clock = 1000;
};

// A scan stage that runs `atRecords` once, in its own thread, when it has
// read the first side's information records.
class RaisingStage : public CScanSequence {
public:
    using CScanSequence::CScanSequence;
    void read_information(CSenseCmd& sense, long side) override {
        CScanSequence::read_information(sense, side);
        if (atRecords) std::exchange(atRecords, nullptr)();
    }
    std::function<void()> atRecords;
};

}  // namespace

// Sheets of each kind, bands and bytes: a simplex page with mixed images,
// a duplex page with both sides in one image, and a duplex page with
// separate sides (their sequence twice before one MSG_END_PAGE).
TEST(ScanSequence, SheetsComeAsTheirMessageStreamWithTheScannersBytes) {
    const struct Case {
        const char* name;
        std::string scenario;
        ScanPlan setup;
        bool mixed;
        std::vector<int> sides;  // side numbers of the sheet's images
        std::vector<long> heights;
    } cases[] = {
        {"simplex colour", "sheets 2\n", {.width = 10200, .composition = 5}, true, {2}, {300, 300, 100}},
        {"duplex mixed", "sheets 1\n", {.duplex = true}, true, {2}, {300, 300, 100}},
        {"duplex separate", "sheets 1\nseparate 1\n", {.lines = 450, .duplex = true}, false, {0, 1}, {300, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        KezTestModel::options().mixedImage = c.mixed;
        Watchdog dog;
        const long before = CMsg::live();
        const long sheets = c.setup.duplex ? 1 : 2;
        const std::vector<Bytes> sent = sentPages(c.scenario, c.setup, static_cast<int>(sheets * c.sides.size()));
        ScanRig rig(c.scenario, c.setup);
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);

        std::vector<Entry> expected{kStartBatch};
        for (long sheet = 0; sheet < sheets; ++sheet) {
            for (int side : c.sides) expected = concat({expected, sideShape(side)});
            expected.push_back(kEndPage);
        }
        expected = concat({expected, scannerEnd(c.sides[0])});
        EXPECT_EQ(shape(got), expected);

        const std::vector<Side> sides = sidesOf(got);
        ASSERT_EQ(sides.size(), sent.size());
        for (std::size_t i = 0; i < sides.size(); ++i) {
            EXPECT_EQ(sides[i].heights, c.heights) << "side image " << i;
            EXPECT_TRUE(sides[i].bytes == sent[i]) << "side image " << i << ": bytes differ from the scanner's";
        }
        // READs of image data of at most 1 MiB; one SCAN with scan-ahead on.
        for (const KezSim::CommandRecord& r : rig.records(0x28, 0x00)) EXPECT_LE(r.length, static_cast<unsigned long>(READ_SIZE));
        EXPECT_EQ(rig.count(0x1B), 1);
        EXPECT_EQ(rig.ctrl.paper_count(), sheets);
        EXPECT_TRUE(rig.ctrl.is_scan_done());
        deleteAll(got);
        EXPECT_EQ(CMsg::live(), before);
    }
}

// A colour band of 300 lines is 2,295,000 bytes: READs of 1 MiB, 1 MiB and
// the rest, straight into the band.
TEST(ScanSequence, ReadsLargeBandsInMebibyteReads) {
    CoreRoots roots;
    Watchdog dog;
    const ScanPlan setup{.width = 10200, .lines = 300, .composition = 5};
    ScanRig rig("", setup);
    CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
    std::vector<CMsg*> got = rig.run(stage);
    std::vector<unsigned long> lengths;
    for (const KezSim::CommandRecord& r : rig.records(0x28, 0x00)) lengths.push_back(r.length);
    // One band, then the READ that finds the page's end, then no paper.
    const unsigned long band = 2550 * 3 * 300;
    EXPECT_EQ(lengths, (std::vector<unsigned long>{1048576, 1048576, band - 2 * 1048576, 1048576, 1048576}));
    deleteAll(got);
}

// The end of a side's data: at a band boundary the empty band is dropped
// (END_IMAGE still follows); within a band, also at a READ boundary, the
// band keeps the whole lines that arrived; a JPEG last band always passes.
TEST(ScanSequence, ShortReadsTrimTheLastBand) {
    const long line = 2550 * 3;  // colour, 8.5 inch at 300 dpi
    const struct Case {
        const char* name;
        std::string scenario;
        long lines;
        std::vector<long> heights;
    } cases[] = {
        {"at a band boundary", "", 600, {300, 300}},
        {"within a band", "", 437, {300, 137}},
        {"at a READ boundary within a band", "early_ili 1 " + std::to_string(300 * line + 1048576) + "\n", 700,
         {300, 1048576 / line}},
        {"inside a line", "early_ili 1 " + std::to_string(300 * line + 10 * line + 17) + "\n", 700, {300, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        const ScanPlan setup{.width = 10200, .lines = c.lines, .composition = 5};
        const std::vector<Bytes> sent = sentPages(c.scenario, setup, 1);
        ScanRig rig(c.scenario, setup);
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        EXPECT_EQ(shape(got), concat({{kStartBatch}, sideShape(2), {kEndPage}, scannerEnd()}));
        const std::vector<Side> sides = sidesOf(got);
        ASSERT_EQ(sides.size(), 1u);
        EXPECT_EQ(sides[0].heights, c.heights);
        const std::size_t whole = sent[0].size() / static_cast<std::size_t>(line) * static_cast<std::size_t>(line);
        EXPECT_TRUE(sides[0].bytes == Bytes(sent[0].begin(), sent[0].begin() + static_cast<long>(whole)));
        deleteAll(got);
    }
}

// A residue the scanner gets wrong (negative, or more than the READ asked)
// is logged and clamped: no band claims more than its buffer, a raw band
// only whole lines of it.
TEST(ScanSequence, ResiduesOutsideTheReadAreClamped) {
    const long band = 300 * 300;  // gray, 1 inch at 300 dpi, 300 lines
    const struct Case {
        const char* name;
        long residue;
        unsigned char compression;
        std::vector<long> heights;  // raw only
    } cases[] = {
        {"negative, raw", -5, 0, {300, 300, 300}},
        {"twice the READ, raw", 2 * band, 0, {300, 300}},
        {"negative, JPEG", -5, 0x80, {}},
        {"twice the READ, JPEG", 2 * band, 0x80, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        VsEnableLog(1);
        Watchdog dog;
        const std::string scenario =
            std::string(c.compression != 0 ? "wireless 1\n" : "") + "residue 1 " + std::to_string(c.residue) + "\n";
        ScanRig rig(scenario, {.lines = 700, .compression = c.compression});
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        EXPECT_EQ(shape(got), concat({{kStartBatch}, sideShape(2), {kEndPage}, scannerEnd()}));
        for (CMsg* m : got) {
            if (m == nullptr || m->kind() != MSG_IMAGE) continue;
            const Kez::tagIMAGEINFO& d = static_cast<CImgMsg*>(m)->img()->info();
            EXPECT_LE(d.tImageSize, static_cast<std::uint64_t>(band));
            if (d.ulRGBOrder != Kez::JPEG_ORDER) {
                EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(d.lHeight * d.lSync));
            }
        }
        if (c.compression == 0) {
            EXPECT_EQ(sidesOf(got).at(0).heights, c.heights);
        } else {
            // The JPEG stream's one band is passed on even when empty.
            EXPECT_EQ(sidesOf(got).at(0).heights.size(), 1u);
        }
        EXPECT_NE(roots.mainLog().find("residue " + std::to_string(c.residue) + " outside"), std::string::npos);
        deleteAll(got);
    }
}

// Errors on image READs end the batch with the scanner's sense, a bad
// sequence reported as no paper; the band read so far is freed.
TEST(ScanSequence, ImageReadErrorsEndTheBatch) {
    const struct Case {
        const char* name;
        std::string scenario;
        Sense sense;
        int bands;  // bands passed before the error
    } cases[] = {
        {"bad sequence on the second READ", "fail 28/00 2 1 5 2C 00\n", kNoPaper, 1},
        {"jam on the first sheet", "jam 1\n", kJam, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        const long before = CMsg::live();
        ScanRig rig(c.scenario, {});
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        EXPECT_EQ(shape(got), (std::vector<Entry>{kStartBatch, startPage(2), image(2), error(c.sense), kEndBatch}));
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](CMsg* m) { return m->kind() == MSG_IMAGE; }), c.bands);
        EXPECT_EQ(rig.ctrl.paper_count(), 0);
        // The batch still ends with the abort and the stage keeps no sense.
        EXPECT_EQ(rig.records(0x31).back().cdb[1] & 7, 0);
        EXPECT_EQ(rig.probed.driver.scanner()->device_base()->kept_senses().size(), 0u);
        deleteAll(got);
        EXPECT_EQ(CMsg::live(), before);
    }
}

// The information records: a scanner that does not know the paper length,
// a double feed found while polling the eject record (as a failed READ or
// as its bit), an information READ that fails.
TEST(ScanSequence, InformationRecordsAndTheirErrors) {
    const std::vector<Entry> head{kStartBatch, startPage(2), image(2), kEndImage, kStartInfo};
    const struct Case {
        const char* name;
        std::string scenario;
        std::vector<Entry> tail;
    } cases[] = {
        {"paper length unknown to the scanner", "fail 28/80 3 1 5 24 00\n",
         {info(0x80, 0), info(0x80, 1), info(0xA1, 0), info(0x80, 4), kEndInfo, kEndPage, startPage(2), image(2),
          error(kNoPaperOfScanner), kEndBatch}},
        {"double feed on the eject READ", "fail 28/A1 1 1 3 81 01\n",
         {info(0x80, 0), info(0x80, 1), info(0xA1, 0), error(kDoubleFeed), kEndBatch}},
        {"double-feed bit in the eject record", "eject_double_feed 1\n",
         {info(0x80, 0), info(0x80, 1), info(0xA1, 0), error(kDoubleFeed), kEndBatch}},
        {"margins READ fails", "fail 28/80 2 1 3 80 00\n", {info(0x80, 0), error(kJam), kEndBatch}},
        {"READ fails without a sense", "fail 28/80 1 1 0 0 0\n", {error({5, 0x55, 0, false, 0}), kEndBatch}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        ScanRig rig(c.scenario, {.lines = 200});
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        EXPECT_EQ(shape(got), concat({head, c.tail}));
        for (CMsg* m : got) {
            // A record passed on with a double feed is marked ejected.
            if (m != nullptr && m->kind() == MSG_INFO && entryOf(m).type == 0xA1) {
                EXPECT_TRUE(static_cast<const CStreamCmd*>(static_cast<CInfoMsg*>(m)->cmd())->eject());
            }
        }
        deleteAll(got);
    }
}

// Eject and paper-length polls that never get their answer end with the
// jam sense: after the stage's time limit (120 s; 5 s for the chip-family
// stage, which stops at 6 s) on its clock, or at once on an internal
// error. The clock here moves 3 s per reading, so no test waits.
TEST(ScanSequence, PollsThatNeverAnswerEndWithAJam) {
    const struct Case {
        const char* name;
        std::string scenario;
        bool chip;
        bool internalError;
        long polls;  // READs of the polled record
    } cases[] = {
        {"eject, time limit", "eject_polls 1 -1\n", false, false, 41},
        {"paper length, time limit", "length_polls 1 -1\n", false, false, 41},
        {"eject, internal error", "eject_polls 1 -1\n", false, true, 1},
        {"chip family, eject, time limit", "eject_polls 1 -1\n", true, false, 2},
        {"chip family, paper length, time limit", "length_polls 1 -1\n", true, false, 2},
        {"eject answered after 5 polls", "eject_polls 1 5\n", false, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        ScanRig rig(c.scenario, {.lines = 100});
        if (c.internalError) rig.ctrl.internal_error();
        SteppedClock<CScanSequence> base(rig.queue, rig.driver(), &rig.ctrl, 3);
        SteppedClock<CScanSequenceQZChip> chip(rig.queue, rig.driver(), &rig.ctrl, 3);
        std::vector<CMsg*> got = rig.run(c.chip ? static_cast<IScanSequence&>(chip) : base);
        long polled = rig.count(0x28, 0xA1);
        if (c.scenario.rfind("length", 0) == 0) {
            polled = 0;
            for (const KezSim::CommandRecord& r : rig.records(0x28, 0x80)) polled += r.cdb[5] == 4;
        }
        EXPECT_EQ(polled, c.polls);
        const std::vector<Entry> s = shape(got);
        if (c.polls == 6) {
            EXPECT_EQ(s, concat({{kStartBatch}, sideShape(2), {kEndPage}, scannerEnd()}));
        } else {
            ASSERT_GE(s.size(), 2u);
            EXPECT_EQ(s[s.size() - 2], error(kJam));
            EXPECT_EQ(std::count(s.begin(), s.end(), kEndPage), 0);
        }
        deleteAll(got);
    }
}

// Scan-ahead off on the scanner side: the first sheet gets two OBJECT
// POSITION type 1 (before the loop and in the first pass), every sheet
// its own SCAN; off on both sides the batch is one page and the stage's
// own no paper; with the application scanning ahead the sheets go on to
// the scanner's no paper at the next OBJECT POSITION.
TEST(ScanSequence, ScanAheadOffLoadsAndScansEverySheet) {
    const struct Case {
        const char* name;
        bool aheadApplication;
        long pages, positions, scans;
        Sense end;
    } cases[] = {
        {"off on both sides", false, 1, 2, 1, kNoPaper},
        {"off on the scanner only", true, 2, 4, 2, kNoPaperOfScanner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        ScanRig rig("sheets 2\n", {.lines = 100, .aheadScanner = false, .aheadApplication = c.aheadApplication});
        CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        std::vector<Entry> expected{kStartBatch};
        for (long p = 0; p < c.pages; ++p) expected = concat({expected, sideShape(2), {kEndPage}});
        expected = concat({expected, {error(c.end), kEndBatch}});
        EXPECT_EQ(shape(got), expected);
        const auto positions = rig.records(0x31);
        long loads = 0;
        for (const auto& r : positions) loads += (r.cdb[1] & 7) == 1;
        EXPECT_EQ(loads, c.positions);
        EXPECT_EQ(positions[0].cdb[1] & 7, 1);
        EXPECT_EQ(positions[1].cdb[1] & 7, 1) << "the first sheet is loaded twice";
        EXPECT_EQ(rig.count(0x1B), c.scans);
        EXPECT_EQ(rig.ctrl.paper_count(), c.pages);
        deleteAll(got);
    }
}

// The host's abort and stop batch. Raised before the batch, the abort
// goes out before the first sheet (OBJECT POSITION type 0) and no page is
// read. Raised while a sheet's records are read, the request is seen
// after that sheet: abort ends with no paper; stop batch with scan-ahead
// on sends STOP BATCH and reads on to the scanner's no paper, with
// scan-ahead off on the scanner it ends with no paper at once.
TEST(ScanSequence, AbortAndStopBatchEndTheBatchAfterTheSheet) {
    const struct Case {
        const char* name;
        bool abort;
        bool before;  // raised before the batch, else at the first sheet's records
        bool ahead;
        long pages;
        std::vector<Entry> end;
        long stops, aborts;  // aborts with the batch's own at its end
    } cases[] = {
        {"abort before the batch", true, true, true, 0, {error(kNoPaper), kEndBatch}, 0, 2},
        {"abort during a sheet", true, false, true, 1, {error(kNoPaper), kEndBatch}, 0, 1},
        {"stop, scan-ahead on", false, false, true, 1, scannerEnd(), 1, 1},
        {"stop, scan-ahead off on the scanner", false, false, false, 1, {error(kNoPaper), kEndBatch}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Watchdog dog;
        ScanRig rig("sheets 3\n", {.lines = 100, .aheadScanner = c.ahead, .aheadApplication = true});
        const auto raise = [&] {
            if (c.abort) {
                rig.ctrl.abort();
            } else {
                rig.ctrl.stopbatch();
            }
        };
        if (c.before) raise();
        RaisingStage stage(rig.queue, rig.driver(), &rig.ctrl);
        if (!c.before) stage.atRecords = raise;
        std::vector<CMsg*> got = rig.run(stage);
        std::vector<Entry> expected{kStartBatch};
        for (long p = 0; p < c.pages; ++p) expected = concat({expected, sideShape(2), {kEndPage}});
        EXPECT_EQ(shape(got), concat({expected, c.end}));
        EXPECT_EQ(rig.count(0xD8), c.stops);
        long aborts = 0;
        for (const auto& r : rig.records(0x31)) aborts += (r.cdb[1] & 7) == 0;
        EXPECT_EQ(aborts, c.aborts);
        EXPECT_EQ(rig.ctrl.paper_count(), c.pages);
        deleteAll(got);
    }
}

// The host's commands between the stage's (TEST UNIT READY reaches the
// scanner and clears its pending sense): a failed READ's REQUEST SENSE
// still gets the stage's own sense, and every page arrives whole.
TEST(ScanSequence, HostCommandsBetweenTheStagesDoNotTakeItsSense) {
    CoreRoots roots;
    Watchdog dog(std::chrono::seconds(120));
    const std::string scenario = "sheets 12\njam 9\n";
    const ScanPlan setup{.lines = 120};
    const std::vector<Bytes> sent = sentPages(scenario, setup, 8);
    ScanRig rig(scenario, setup);
    CScanSequence stage(rig.queue, rig.driver(), &rig.ctrl);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread host([&] {
        unsigned char sense[14], answer[64];
        while (!done) {
            rig.probed.driver.CommandRead(requestSense().b, 6, sense, sizeof sense);
            rig.probed.driver.CommandNone(testUnitReady().b, 6);
            rig.probed.driver.CommandRead(inquiry().b, 6, answer, sizeof answer);
            Cdb status{{0xC5, 0, 0, 0, 0, 0, 0, 0, 8, 0}};
            rig.probed.driver.CommandRead(status.b, 10, answer, 8);
            ++rounds;
        }
    });
    // The host is sending before the stage starts, so that a busy machine
    // cannot run the whole stage before the host's thread is first scheduled.
    while (rounds == 0) std::this_thread::yield();
    std::vector<CMsg*> got = rig.run(stage);
    done = true;
    host.join();
    EXPECT_GT(rig.count(0x00), 1) << "the host's TEST UNIT READY reached the scanner";
    const std::vector<Entry> s = shape(got);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], error(kJam));
    EXPECT_EQ(std::count(s.begin(), s.end(), kEndPage), 8);
    const std::vector<Side> sides = sidesOf(got);
    ASSERT_GE(sides.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(sides[i].bytes == sent[i]) << "page " << i;
    deleteAll(got);
}

// The chip-family stage: the unit reserved for the batch and released at
// its end, every sheet loaded by the stage itself, the longer list of
// records and DISCARD after them; a failed RESERVE UNIT reads no page.
TEST(ScanSequence, ChipFamilyReservesLoadsAndReadsItsRecords) {
    CoreRoots roots;
    Watchdog dog;
    {
        ScanRig rig("sheets 2\n", {.lines = 100});
        CScanSequenceQZChip stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        const std::vector<Entry> side{startPage(2),       image(2),      kEndImage,     kStartInfo,    info(0x80, 0),
                                      info(0x80, 1), info(0x80, 0x11), info(0x80, 0x40), info(0x80, 0x15),
                                      info(0x80, 0x41), info(0x9B, 0), info(0x80, 5), info(0xA1, 0), info(0x80, 4),
                                      kEndInfo};
        EXPECT_EQ(shape(got), concat({{kStartBatch}, side, {kEndPage}, side, {kEndPage, error(kNoPaperOfScanner), kEndBatch}}));
        EXPECT_EQ(rig.count(0x16), 1);
        EXPECT_EQ(rig.count(0x17), 1);
        EXPECT_EQ(rig.count(0xC4), 2);
        long loads = 0;
        for (const auto& r : rig.records(0x31)) loads += (r.cdb[1] & 7) == 1;
        EXPECT_EQ(loads, 1 + 3) << "once before the loop, then for every page (the third finds no paper)";
        deleteAll(got);
    }
    {
        ScanRig rig("fail 16 1 1 5 2C 00\n", {.lines = 100});
        CScanSequenceQZChip stage(rig.queue, rig.driver(), &rig.ctrl);
        std::vector<CMsg*> got = rig.run(stage);
        EXPECT_EQ(shape(got), (std::vector<Entry>{kStartBatch, error({5, 0x55, 0, false, 0}), kEndBatch}));
        EXPECT_EQ(rig.count(0x17), 0) << "nothing to release";
        EXPECT_EQ(rig.count(0x1B), 0);
        deleteAll(got);
    }
}

// The model information makes the four stages.
TEST(ScanSequence, ModelInformationMakesTheStages) {
    CoreRoots roots;
    ScanRig rig("", {});
    CScannerInformation& info = *rig.probed.driver.scanner_information();
    CKezMsgQueue stock;
    std::unique_ptr<IScanSequence> scan(info.CreateScanSequence(rig.queue, &rig.ctrl));
    std::unique_ptr<IScanSequence> replay(info.CreateOutputSequence(rig.queue, stock, &rig.ctrl));
    std::unique_ptr<IScanSequence> move(info.CreateOutputSequence2(rig.queue, stock, &rig.ctrl));
    EXPECT_NE(dynamic_cast<CScanSequence*>(scan.get()), nullptr);
    EXPECT_NE(dynamic_cast<COutputSequence*>(replay.get()), nullptr);
    EXPECT_NE(dynamic_cast<COutputSequence2*>(move.get()), nullptr);
    std::unique_ptr<IScanSequence> file(info.CreateFileScanSequence(rig.queue, &rig.ctrl, 0));
    EXPECT_NE(dynamic_cast<CFileScanSequence*>(file.get()), nullptr);
}

namespace {

// A stored batch of two pages in a stock queue.
void fillStock(CKezMsgQueue& stock) {
    stock.push(new CMsg(MSG_START_BATCH));
    for (int p = 0; p < 2; ++p) {
        pushSide(stock, 2, 16, 1, 4, 2, 1);
        stock.push(new CMsg(MSG_END_PAGE));
    }
    CSenseCmd noPaper;
    noPaper.nopaper();
    stock.push(new CErrorMsg(noPaper));
    stock.push(new CMsg(MSG_END_BATCH));
}

std::vector<std::int64_t> stockKinds(CKezMsgQueue& stock) {
    std::vector<std::int64_t> kinds;
    for (long i = 0; i < stock.size(); ++i) kinds.push_back(stock.kind_at(i));
    return kinds;
}

}  // namespace

// COutputSequence replays the stock and leaves it as it was (twice over
// gives the same messages twice; a duplex replay passes only the first
// page, ended by a batch end of its own); COutputSequence2 moves it on.
TEST(ScanSequence, ReplaysOfAKeptBatch) {
    CoreRoots roots;
    Watchdog dog;
    const long before = CMsg::live();
    for (bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "duplex" : "simplex");
        PipelineDriver d({.appDuplex = duplex, .scannerDuplex = duplex});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue out, stock;
        out.init(200);
        stock.init(200);
        fillStock(stock);
        const std::vector<std::int64_t> stored = stockKinds(stock);
        std::vector<std::int64_t> firstPage(stored.begin(), std::find(stored.begin(), stored.end(), MSG_END_PAGE) + 1);
        firstPage.push_back(MSG_END_BATCH);
        for (int run = 0; run < 2; ++run) {
            COutputSequence replay(out, stock, d.driver(), &ctrl);
            replay.proc();
            std::vector<CMsg*> got = drainBatch(out);
            EXPECT_EQ(kindsOf(got), duplex ? firstPage : stored) << "run " << run;
            EXPECT_EQ(stockKinds(stock), stored);
            // The copies are deep: the band is the stock's, not shared.
            for (CMsg* m : got)
                if (m->kind() == MSG_IMAGE) {
                    EXPECT_TRUE(linesNumbered(*static_cast<CImgMsg*>(m)->img(), 0));
                }
            deleteAll(got);
        }
        COutputSequence2 move(out, stock, d.driver(), &ctrl);
        move.proc();
        std::vector<CMsg*> moved = drainBatch(out);
        EXPECT_EQ(kindsOf(moved), stored);
        EXPECT_EQ(stock.size(), 0);
        deleteAll(moved);
    }
    EXPECT_EQ(CMsg::live(), before);
}

// A duplex replay of a stock without a page (an empty batch) ends at the
// stock's end instead of going round it for ever.
TEST(ScanSequence, DuplexReplayOfAStockWithoutAPageEnds) {
    CoreRoots roots;
    Watchdog dog;
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue out, stock;
    out.init(20);
    stock.init(20);
    stock.push(new CMsg(MSG_START_BATCH));
    stock.push(new CMsg(MSG_END_BATCH));
    COutputSequence replay(out, stock, d.driver(), &ctrl);
    replay.proc();
    std::vector<CMsg*> got = drainBatch(out);
    EXPECT_EQ(kindsOf(got), (std::vector<std::int64_t>{MSG_START_BATCH, MSG_END_BATCH}));
    EXPECT_EQ(stockKinds(stock), (std::vector<std::int64_t>{MSG_START_BATCH, MSG_END_BATCH}));
    deleteAll(got);
    std::vector<CMsg*> kept = drainBatch(stock);
    deleteAll(kept);
}
