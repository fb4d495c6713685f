// The image-processing stages on scripted message streams over the test
// model's pass-through control: blank sides dropped and counted, the
// double-feed error delivered with its sheet, the records added for the
// host, the sheet lock held once per sheet on the stage's thread and given
// back on every way out, failures on a chosen sheet (nothing lost, nothing
// leaked, nothing left blocked), and the prescan's re-processing stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "Core/IPSequence.h"
#include "Core/Log.h"
#include "Kez/PageMemory.h"
#include "PipelineFixtures.h"

using namespace KezTest;

namespace {

using V = std::vector<std::int64_t>;
using Kez::Morvi::CImg;

// What a watched control saw; outlives the stage that owns the control.
struct Watch {
    long locks = 0, unlocks = 0;
    bool held = false;
    std::vector<std::thread::id> lockThreads;
    long callsUnlocked = 0;  // model calls of a sheet made without the lock
    long heldWhileGathering = 0;
    bool blank[2] = {false, false};
    enum class Fail { None, MiddleFalse, MiddleThrows, FilterFalse } fail = Fail::None;
    long failOnSheet = 0;  // 1-based: the sheet whose call fails
    long paperLengths[2] = {-1, -1};
    long fourPoints = 0, paperSizes = 0;  // getters given the right records
    std::vector<std::string> decoders;    // the decoder calls, in order
};

// The test model's pass-through control, watched: counts the sheet hooks,
// notes model calls made outside them, answers the blank test and fails a
// chosen call as the test says.
class WatchedCtrl final : public IMorviCtrl {
public:
    WatchedCtrl(std::unique_ptr<IMorviCtrl> inner, std::shared_ptr<Watch> watch)
        : m_inner(std::move(inner)), m_w(std::move(watch)) {}

    void init_decmp() override { m_inner->init_decmp(); }
    void init1(void* page) override {
        if (page != nullptr) sheetCall();  // init1(null) starts the batch, outside any sheet
        m_inner->init1(page);
    }
    void init2(void* page) override { m_inner->init2(page); }
    bool SimplexFirst(void* out, void* in) override { return sheetCall(), m_inner->SimplexFirst(out, in); }
    bool SimplexMiddle(void* out, void* in) override {
        sheetCall();
        if (failing(Watch::Fail::MiddleThrows)) throw std::bad_alloc();
        if (failing(Watch::Fail::MiddleFalse)) return false;
        return m_inner->SimplexMiddle(out, in);
    }
    bool SimplexLast(void* out, void* in) override { return sheetCall(), m_inner->SimplexLast(out, in); }
    bool DuplexFirst(void* f, void* b, void* in) override { return sheetCall(), m_inner->DuplexFirst(f, b, in); }
    bool DuplexMiddle(void* f, void* b, void* in) override { return sheetCall(), m_inner->DuplexMiddle(f, b, in); }
    bool DuplexLast(void* f, void* b, void* in) override { return sheetCall(), m_inner->DuplexLast(f, b, in); }
    bool SimplexFilter(void* out, void* in) override {
        sheetCall();
        return !failing(Watch::Fail::FilterFalse) && m_inner->SimplexFilter(out, in);
    }
    bool DuplexFilter(void* fo, void* bo, void* fi, void* bi) override {
        sheetCall();
        return !failing(Watch::Fail::FilterFalse) && m_inner->DuplexFilter(fo, bo, fi, bi);
    }
    bool DecompSimplexFirst(void* out, void* in) override { return decoder("SimplexFirst"), true; }
    bool DecompSimplexMiddle(void* out, void* in) override { return decoder("SimplexMiddle"), true; }
    bool DecompSimplexLast(void* out, void* in) override { return decoder("SimplexLast"), true; }
    bool DecompDuplexFirst(void* f, void* b, void* in) override { return decoder("DuplexFirst"), true; }
    bool DecompDuplexMiddle(void* f, void* b, void* in) override { return decoder("DuplexMiddle"), true; }
    bool DecompDuplexLast(void* f, void* b, void* in) override { return decoder("DuplexLast"), true; }
    bool FolioFilter(void* out, void* in) override { return m_inner->FolioFilter(out, in); }
    bool NormalFilter(void* out, void* in) override { return m_inner->NormalFilter(out, in); }
    void set_infos(IInfos* infos) override {
        if (m_w->held) ++m_w->heldWhileGathering;
        m_inner->set_infos(infos);
    }
    void set_paper_length(SIDE_TYPE side, CStreamCmd* reply) override {
        sheetCall();
        m_w->paperLengths[side] = reply->paper_length();
    }
    void set_margin(SIDE_TYPE side, CStreamCmd* reply) override { sheetCall(), m_inner->set_margin(side, reply); }
    void get_4points(SIDE_TYPE side, CStreamCmd* c, CStreamCmd* m) override {
        sheetCall();
        m_w->fourPoints += c->transfer_identification() == CStreamCmd::FOUR_POINTS && isMargin(m);
        m_inner->get_4points(side, c, m);
    }
    void get_papersize(SIDE_TYPE side, CStreamCmd* c, CStreamCmd* m) override {
        sheetCall();
        m_w->paperSizes += c->transfer_identification() == CStreamCmd::IMAGE_AREA && isMargin(m);
        m_inner->get_papersize(side, c, m);
    }
    bool skip_page(SIDE_TYPE side) override { return sheetCall(), m_w->blank[side]; }
    void lock_sheet() override {
        ++m_w->locks;
        m_w->held = true;
        m_w->lockThreads.push_back(std::this_thread::get_id());
        ++m_sheet;
    }
    void unlock_sheet() override {
        ++m_w->unlocks;
        m_w->held = false;
    }

private:
    static bool isMargin(const CStreamCmd* m) { return m->transfer_identification() == CStreamCmd::MARGIN; }
    void sheetCall() {
        if (!m_w->held) ++m_w->callsUnlocked;
    }
    bool failing(Watch::Fail f) const { return m_w->fail == f && m_sheet == m_w->failOnSheet; }
    void decoder(const char* call) { m_w->decoders.emplace_back(call); }

    std::unique_ptr<IMorviCtrl> m_inner;
    std::shared_ptr<Watch> m_w;
    long m_sheet = 0;
};

// The image-processing stage with its control watched.
class WatchedIP : public CIPSequence {
public:
    WatchedIP(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl, std::shared_ptr<Watch> w)
        : CIPSequence(out, in, driver, ctrl) {
        m_morvi = std::make_unique<WatchedCtrl>(std::move(m_morvi), std::move(w));
    }
};

// The decompression stage with its control watched.
class WatchedDecmp : public CDecmpSequence {
public:
    WatchedDecmp(CKezMsgQueue& out, CKezMsgQueue& in, CKezDriver* driver, CSequenceCtrl* ctrl, bool simplex,
                 std::shared_ptr<Watch> w)
        : CDecmpSequence(out, in, driver, ctrl, simplex) {
        m_morvi = std::make_unique<WatchedCtrl>(std::move(m_morvi), std::move(w));
    }
    bool mixed() const { return m_mixed; }
};

// A side image as the scan stage writes it, with the given records.
void pushSideWith(CKezMsgQueue& q, int side, int bands, std::vector<CStreamCmd*> records) {
    q.push(new CStartPageMsg(side));
    q.push(new CStartImgMsg(side));
    for (int b = 0; b < bands; ++b) q.push(new CImgMsg(bandOf(24, 4, b * 4)));
    q.push(new CMsg(MSG_END_IMAGE));
    q.push(new CMsg(MSG_START_INFO));
    for (CStreamCmd* r : records) q.push(new CInfoMsg(r));
    q.push(new CMsg(MSG_END_INFO));
}

// An image-area record (80h/00h) of the given length, and a margin record.
CStreamCmd* areaOf(long length) {
    CStreamCmd* c = infoOf(CStreamCmd::AREA_INFORMATION, CStreamCmd::IMAGE_AREA);
    c->areainfo_length(length);
    return c;
}
CStreamCmd* margin() { return infoOf(CStreamCmd::AREA_INFORMATION, CStreamCmd::MARGIN); }

CMsg* errorMsg(bool doubleFeed) {
    CSenseCmd sense;
    if (doubleFeed) {
        sense.doublefeed();
    } else {
        sense.jam();
    }
    return new CErrorMsg(sense);
}

bool isDoubleFeed(const CMsg* m) {
    return m->kind() == MSG_ERROR && const_cast<CErrorMsg*>(static_cast<const CErrorMsg*>(m))->sense().is_double_feed_error();
}

// Runs a stage over a stream pushed whole before it starts (so the
// look-ahead sees what the test put there).
std::vector<CMsg*> runOver(IMidSequence& stage, CKezMsgQueue& in, CKezMsgQueue& out) {
    std::thread loop([&] { stage.proc(); });
    std::vector<CMsg*> got = drainBatch(out);
    loop.join();
    return got;
}

// The records of the page whose MSG_START_PAGE is at `start`.
std::vector<CStreamCmd*> recordsOf(const std::vector<CMsg*>& msgs, std::size_t start) {
    std::vector<CStreamCmd*> out;
    for (std::size_t i = start + 1; i < msgs.size() && msgs[i]->kind() != MSG_END_PAGE; ++i)
        if (msgs[i]->kind() == MSG_INFO) out.push_back(static_cast<CStreamCmd*>(static_cast<CInfoMsg*>(msgs[i])->cmd()));
    return out;
}

CStreamCmd* recordIn(const std::vector<CStreamCmd*>& list, long type, long qualifier) {
    for (CStreamCmd* c : list)
        if (c->transfer_data_type() == type && c->transfer_identification() == qualifier) return c;
    return nullptr;
}

// Where each page starts (its MSG_START_PAGE).
std::vector<std::size_t> pageStarts(const std::vector<CMsg*>& msgs) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < msgs.size(); ++i)
        if (msgs[i]->kind() == MSG_START_PAGE) at.push_back(i);
    return at;
}

// The side of every MSG_START_PAGE in order.
std::vector<std::int32_t> pageSides(const std::vector<CMsg*>& msgs) {
    std::vector<std::int32_t> sides;
    for (const CMsg* m : msgs)
        if (m->kind() == MSG_START_PAGE) sides.push_back(static_cast<const CStartPageMsg*>(m)->side());
    return sides;
}

void disableRapidRecovery(CSettings& s) {
    CScanMode mode2(CScanMode::SCAN_MODE2);
    mode2.disable_error_recovery_ex(true);
    s.store(mode2, CSettings::APPLICATION);
}

const V kPage = {MSG_START_PAGE, MSG_START_IMAGE, MSG_IMAGE, MSG_END_IMAGE, MSG_START_INFO};

}  // namespace

// Separate sides, duplex, folio off: one sheet's two sides give room for
// one sheet back between them, so a sheet dropped whole must release both.
TEST(IPSequence, BlankSidesAreDroppedCountedAndGiveRoomBack) {
    CoreRoots roots;
    Watchdog dog;
    const struct Case {
        const char* name;
        bool duplex;
        bool blankFront, blankBack;
        std::vector<std::int32_t> pages;  // sides written
        long skippedSheets, scannedPages, roomBack;
    } cases[] = {
        {"simplex, blank front", false, true, false, {}, 1, 1, 1},
        {"simplex, front kept", false, false, false, {0}, 0, 0, 0},
        {"duplex, both blank", true, true, true, {}, 1, 2, 1},
        {"duplex, blank front", true, true, false, {1}, 0, 1, 0},
        {"duplex, blank back", true, false, true, {0}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KezTestModel::reset();
        KezTestModel::options().mixedImage = false;
        PipelineDriver d({.appDuplex = c.duplex, .scannerDuplex = c.duplex, .maxAhead = 3});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ASSERT_EQ(ctrl.init(), 0);
        ctrl.page_lock();  // the scan stage fed the sheet
        const long before = ctrl.scanahead_count();
        CKezMsgQueue in, out;
        in.init(100);
        out.init(100);
        auto watch = std::make_shared<Watch>();
        watch->blank[0] = c.blankFront;
        watch->blank[1] = c.blankBack;
        WatchedIP stage(out, in, d.driver(), &ctrl, watch);
        in.push(new CMsg(MSG_START_BATCH));
        pushSideWith(in, 0, 2, {areaOf(100), margin()});
        if (c.duplex) pushSideWith(in, 1, 2, {areaOf(100), margin()});
        in.push(new CMsg(MSG_END_PAGE));
        in.push(new CMsg(MSG_END_BATCH));
        std::vector<CMsg*> got = runOver(stage, in, out);
        EXPECT_EQ(pageSides(got), c.pages);
        const V kinds = kindsOf(got);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_END_PAGE), static_cast<long>(c.pages.size()))
            << "one MSG_END_PAGE per side written";
        EXPECT_EQ(ctrl.skipped_paper_count(), c.skippedSheets);
        EXPECT_EQ(ctrl.scanned_pages(), c.scannedPages) << "one count per side dropped";
        EXPECT_EQ(before - ctrl.scanahead_count(), c.roomBack) << "room for the sheet given back";
        deleteAll(got);
    }
}

// Separate sides, duplex, folio off, three sheets ahead, every front blank:
// the image processing drops the three fronts before the host has released
// any page. A sheet's room comes back with the host's release of its back,
// one sheet a release, and never before: three drops made no sheet whole.
TEST(IPSequence, BlankDropsGiveNoRoomBackBeforeTheirSheetsPages) {
    CoreRoots roots;
    Watchdog dog;
    KezTestModel::reset();
    KezTestModel::options().mixedImage = false;
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true, .maxAhead = 3});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    ASSERT_EQ(ctrl.init(), 0);
    for (int sheet = 0; sheet < 3; ++sheet) ctrl.page_lock();
    const long before = ctrl.scanahead_count();
    CKezMsgQueue in, out;
    in.init(100);
    out.init(100);
    auto watch = std::make_shared<Watch>();
    watch->blank[0] = true;
    WatchedIP stage(out, in, d.driver(), &ctrl, watch);
    in.push(new CMsg(MSG_START_BATCH));
    for (int sheet = 0; sheet < 3; ++sheet) {
        pushSideWith(in, 0, 2, {areaOf(100), margin()});
        pushSideWith(in, 1, 2, {areaOf(100), margin()});
        in.push(new CMsg(MSG_END_PAGE));
    }
    in.push(new CMsg(MSG_END_BATCH));
    std::vector<CMsg*> got = runOver(stage, in, out);
    EXPECT_EQ(pageSides(got), (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_EQ(before - ctrl.scanahead_count(), 0) << "room given back before the host released a page";
    for (long released = 1; released <= 3; ++released) {
        ctrl.release_image();  // the host releases the next sheet's back
        EXPECT_EQ(before - ctrl.scanahead_count(), released) << "after " << released << " of the host's releases";
    }
    deleteAll(got);
}

// The look-ahead at a sheet's end: a double-feed error third behind it is
// written into that sheet's front page and dropped when it is popped; any
// other error passes where it is. A batch that ends while an error is held
// over gathered bands makes them one more sheet and delivers it with them.
TEST(IPSequence, DoubleFeedErrorTravelsWithItsSheet) {
    CoreRoots roots;
    Watchdog dog;
    const V front1(7, MSG_INFO);  // area, margin + four points, image information, MICR text, patch code, paper
    auto cat = [](std::initializer_list<V> parts) {
        V all;
        for (const V& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const V pageStart = kPage;
    const V pageEnd = {MSG_END_INFO, MSG_END_PAGE};
    const V pageWithError = {MSG_END_INFO, MSG_ERROR, MSG_END_PAGE};
    const struct Case {
        const char* name;
        bool rapidRecovery;
        bool doubleFeed;
        bool thirdBehind;  // false: after the second sheet's bands, and no sheet end follows
        V kinds;
        long errorPage;  // the page (0, 1) whose MSG_END_PAGE the error precedes; -1 none
    } cases[] = {
        {"double feed, rapid recovery off", false, true, true,
         cat({{MSG_START_BATCH}, pageStart, front1, pageWithError, pageStart, front1, pageEnd, {MSG_END_BATCH}}), 0},
        {"double feed, rapid recovery on", true, true, true,
         cat({{MSG_START_BATCH}, pageStart, front1, pageWithError, pageStart, front1, pageEnd, {MSG_END_BATCH}}), 0},
        {"a jam passes where it is", false, false, true,
         cat({{MSG_START_BATCH}, pageStart, front1, pageEnd, {MSG_ERROR}, pageStart, front1, pageEnd, {MSG_END_BATCH}}),
         -1},
        {"held over the batch's end: the bands make one more sheet", true, true, false,
         cat({{MSG_START_BATCH}, pageStart, front1, pageEnd, pageStart, front1, pageWithError, {MSG_END_BATCH}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KezTestModel::reset();
        KezTestModel::options().mixedImage = false;
        PipelineDriver d;
        if (!c.rapidRecovery) disableRapidRecovery(d.probed.settings());
        ASSERT_EQ(d.probed.settings().rapid_recovery_from_application(), c.rapidRecovery);
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        in.init(100);
        out.init(100);
        std::unique_ptr<IMidSequence> stage(d.driver()->scanner_information()->CreateIPSequence(out, in, &ctrl));
        ASSERT_NE(stage, nullptr);
        in.push(new CMsg(MSG_START_BATCH));
        pushSideWith(in, 0, 2, {areaOf(100), margin()});
        in.push(new CMsg(MSG_END_PAGE));
        in.push(new CStartPageMsg(0));
        in.push(new CStartImgMsg(0));
        if (c.thirdBehind) in.push(errorMsg(c.doubleFeed));
        in.push(new CImgMsg(bandOf(24, 4, 0)));
        in.push(new CImgMsg(bandOf(24, 4, 4)));
        in.push(new CMsg(MSG_END_IMAGE));
        in.push(new CMsg(MSG_START_INFO));
        in.push(new CInfoMsg(areaOf(100)));
        in.push(new CInfoMsg(margin()));
        in.push(new CMsg(MSG_END_INFO));
        if (c.thirdBehind) {
            in.push(new CMsg(MSG_END_PAGE));
        } else {
            in.push(errorMsg(c.doubleFeed));
        }
        in.push(new CMsg(MSG_END_BATCH));
        std::vector<CMsg*> got = runOver(*stage, in, out);
        EXPECT_EQ(kindsOf(got), c.kinds);
        const V kinds = kindsOf(got);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_ERROR), 1) << "the error reaches the host once";
        if (c.errorPage >= 0) {
            const auto at = std::find(kinds.begin(), kinds.end(), MSG_ERROR) - kinds.begin();
            EXPECT_TRUE(isDoubleFeed(got[static_cast<std::size_t>(at)]));
            EXPECT_EQ(kinds[static_cast<std::size_t>(at) + 1], MSG_END_PAGE) << "just before its page's end";
            EXPECT_EQ(std::count(kinds.begin(), kinds.begin() + at, MSG_END_PAGE), c.errorPage);
        }
        EXPECT_FALSE(static_cast<CIPSequence&>(*stage).holds_error());
        deleteAll(got);
        stage.reset();
        EXPECT_EQ(CMsg::live(), 0);
    }
}

// What the stage gives the model and the records it adds for the host: the
// paper length from the paper information or else the image area; paper
// information made from the image area, none (and error line 776) for a
// side without one; with automatic size the corners and the paper size
// asked into the four-points record made for it and the image area.
TEST(IPSequence, RecordsForTheModelAndTheHost) {
    CoreRoots roots;
    Watchdog dog;
    VsEnableLog(1);
    KezTestModel::options().mixedImage = false;
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true});
    CScanMode mode(CScanMode::SCAN_MODE);
    mode.autosize(true);
    d.probed.settings().store(mode, CSettings::APPLICATION);
    ASSERT_TRUE(d.probed.settings().autosize_from_application());
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue in, out;
    in.init(100);
    out.init(100);
    auto watch = std::make_shared<Watch>();
    WatchedIP stage(out, in, d.driver(), &ctrl, watch);
    in.push(new CMsg(MSG_START_BATCH));
    pushSideWith(in, 0, 2, {areaOf(1234), margin()});
    pushSideWith(in, 1, 2, {margin()});
    in.push(new CMsg(MSG_END_PAGE));
    in.push(new CMsg(MSG_END_BATCH));
    std::vector<CMsg*> got = runOver(stage, in, out);
    ASSERT_EQ(pageSides(got), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(watch->paperLengths[0], 1234) << "the image area stands in for the paper information";
    EXPECT_EQ(watch->paperLengths[1], -1) << "nothing to give for the back";
    EXPECT_EQ(watch->fourPoints, 2);
    EXPECT_EQ(watch->paperSizes, 1) << "the back has no image area";
    EXPECT_EQ(watch->callsUnlocked, 0);

    const std::vector<std::size_t> starts = pageStarts(got);
    const std::vector<CStreamCmd*> front = recordsOf(got, starts[0]), back = recordsOf(got, starts[1]);
    const long area = CStreamCmd::AREA_INFORMATION, user = CStreamCmd::USER_DATA;
    for (const auto* list : {&front, &back}) {
        EXPECT_NE(recordIn(*list, area, CStreamCmd::FOUR_POINTS), nullptr);
        EXPECT_NE(recordIn(*list, user, CStreamCmd::MICR_TEXT), nullptr);
        EXPECT_NE(recordIn(*list, CStreamCmd::PATCH_CODE, 0), nullptr);
        ASSERT_NE(recordIn(*list, user, CStreamCmd::IMAGE_INFORMATION), nullptr);
    }
    EXPECT_EQ(recordIn(front, user, CStreamCmd::IMAGE_INFORMATION)->image_is(), 0);
    EXPECT_EQ(recordIn(back, user, CStreamCmd::IMAGE_INFORMATION)->image_is(), 1);
    ASSERT_NE(recordIn(front, area, CStreamCmd::PAPER_INFORMATION), nullptr);
    EXPECT_EQ(recordIn(front, area, CStreamCmd::PAPER_INFORMATION)->paper_length(), 1234);
    EXPECT_EQ(recordIn(back, area, CStreamCmd::PAPER_INFORMATION), nullptr);
    const std::string log = roots.mainLog();
    EXPECT_NE(log.find("error:776 Sequence"), std::string::npos);
    EXPECT_EQ(log.find("error:782"), std::string::npos);
    deleteAll(got);
}

// One lock and one unlock per sheet, taken on the stage's thread around
// every model call of the sheet, never while bands are gathered, and given
// back when the control answers false or throws.
TEST(IPSequence, SheetLockHeldForEachSheetOnly) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    using F = Watch::Fail;
    const struct Case {
        const char* name;
        int bands;  // 1: the sheet goes as a whole page
        F fail;
        long sheetsWritten;
    } cases[] = {
        {"band by band", 3, F::None, 3},
        {"whole pages", 1, F::None, 3},
        {"false after the first band", 3, F::MiddleFalse, 1},
        {"a throw after the first band", 3, F::MiddleThrows, 1},
        {"the whole-page filter answers false", 1, F::FilterFalse, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KezTestModel::reset();
        KezTestModel::options().mixedImage = false;
        PipelineDriver d;
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        in.init(100);
        out.init(100);
        auto watch = std::make_shared<Watch>();
        watch->fail = c.fail;
        watch->failOnSheet = 2;
        auto stage = std::make_unique<WatchedIP>(out, in, d.driver(), &ctrl, watch);
        in.push(new CMsg(MSG_START_BATCH));
        for (int sheet = 0; sheet < 3; ++sheet) {
            pushSideWith(in, 0, c.bands, {areaOf(100), margin()});
            in.push(new CMsg(MSG_END_PAGE));
        }
        in.push(new CMsg(MSG_END_BATCH));
        std::thread::id stageThread;
        std::thread loop([&] {
            stageThread = std::this_thread::get_id();
            stage->proc();
        });
        std::vector<CMsg*> got = drainBatch(out);
        loop.join();
        const V kinds = kindsOf(got);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_END_PAGE), c.sheetsWritten);
        const long sheetsSeen = c.fail == F::None ? 3 : 2;
        EXPECT_EQ(watch->locks, sheetsSeen);
        EXPECT_EQ(watch->unlocks, sheetsSeen);
        EXPECT_FALSE(watch->held);
        EXPECT_EQ(watch->callsUnlocked, 0);
        EXPECT_EQ(watch->heldWhileGathering, 0);
        EXPECT_EQ(std::count(watch->lockThreads.begin(), watch->lockThreads.end(), stageThread), sheetsSeen);
        if (c.fail != F::None) {
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(static_cast<CErrorMsg*>(got[got.size() - 2])->sense().additional_sense_code(), 0x55);
            EXPECT_EQ(in.size(), 0) << "the rest of the batch drained";
        }
        deleteAll(got);
        stage.reset();
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}

// A stage destroyed with a sheet's bands waiting holds no lock and frees
// them; the decompression stage never takes the lock.
TEST(IPSequence, NoLockWhileGatheringNorInTheDecompressionStage) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    {
        PipelineDriver d;
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        auto watch = std::make_shared<Watch>();
        {
            WatchedIP stage(out, in, d.driver(), &ctrl, watch);
            stage.OnStartPage(new CStartPageMsg(2));
            stage.OnStartImage(new CStartImgMsg(2));
            stage.OnImage(new CImgMsg(bandOf(24, 4, 0)));
            stage.OnInfo(new CInfoMsg(areaOf(100)));
        }
        EXPECT_EQ(watch->locks, 0);
        EXPECT_EQ(watch->unlocks, 0);
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
    KezTestModel::reset();
    PipelineDriver d({.appDuplex = true, .scannerDuplex = true});
    CSequenceCtrl ctrl(d.driver(), nullptr);
    CKezMsgQueue in, out;
    in.init(100);
    out.init(100);
    std::unique_ptr<IMidSequence> decmp(d.driver()->scanner_information()->CreateDecmpSequence(out, in, &ctrl));
    in.push(new CMsg(MSG_START_BATCH));
    pushSide(in, 2, 48, 3, 4, 2);
    in.push(new CMsg(MSG_END_PAGE));
    in.push(new CMsg(MSG_END_BATCH));
    std::vector<CMsg*> got = runOver(*decmp, in, out);
    const V kinds = kindsOf(got);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MSG_END_PAGE), 1);
    EXPECT_EQ(KezTestModel::morviCalls().lockSheet, 0);
    EXPECT_EQ(KezTestModel::morviCalls().unlockSheet, 0);
    deleteAll(got);
}

// Four mixed sheets from a scan thread into a small queue through the
// stage from its factory; the test model's control fails on the second
// sheet. The first sheet arrives intact, the error goes on as out-of-memory
// sense, the scan thread is never left blocked, the lock is free and
// nothing is leaked.
TEST(IPSequence, FailureOnASheetEndsTheBatchCleanly) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    using Fault = KezTestModel::Options::Fault;
    const struct Case {
        const char* name;
        Fault fault;
        bool noControl;
        int goodSheets;
    } cases[] = {
        {"the control answers false", Fault::False, false, 1},
        {"the control throws bad_alloc", Fault::Throws, false, 1},
        {"no control", Fault::None, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KezTestModel::reset();
        KezTestModel::options().morviFault = c.fault;
        KezTestModel::options().morviFaultAt = 2;
        KezTestModel::options().noMorviCtrl = c.noControl;
        PipelineDriver d;
        CSequenceCtrl ctrl(d.driver(), nullptr);
        ctrl.init();
        CKezMsgQueue scanned, out;
        scanned.init(6);  // the scan thread needs the stage to drain it
        out.init(1000);
        std::unique_ptr<IMidSequence> ip(d.driver()->scanner_information()->CreateIPSequence(out, scanned, &ctrl));
        ASSERT_NE(ip, nullptr);
        std::thread scan([&] {
            scanned.push(new CMsg(MSG_START_BATCH));
            for (int sheet = 1; sheet <= 4; ++sheet) {
                pushSide(scanned, 2, 24, 3, 4, 2);
                scanned.push(new CMsg(MSG_END_PAGE));
            }
            scanned.push(new CMsg(MSG_END_BATCH));
        });
        std::thread loop([&] { ip->proc(); });
        std::vector<CMsg*> got = drainBatch(out);
        scan.join();
        loop.join();

        const V kinds = kindsOf(got);
        V expected = {MSG_START_BATCH};
        for (int s = 0; s < c.goodSheets; ++s) {
            expected.insert(expected.end(), kPage.begin(), kPage.end());
            expected.insert(expected.end(), 7, MSG_INFO);
            expected.insert(expected.end(), {MSG_END_INFO, MSG_END_PAGE});
        }
        expected.insert(expected.end(), {MSG_ERROR, MSG_END_BATCH});
        EXPECT_EQ(kinds, expected);
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i]->kind() != MSG_IMAGE) continue;
            const CImg& page = *static_cast<CImgMsg*>(got[i])->img();
            EXPECT_EQ(page.info().lHeight, 12);
            EXPECT_TRUE(linesNumbered(page, 0)) << "the earlier page intact";
        }
        EXPECT_EQ(static_cast<CErrorMsg*>(got[got.size() - 2])->sense().additional_sense_code(), 0x55);
        EXPECT_TRUE(ctrl.is_stopbatch());
        EXPECT_TRUE(ctrl.is_forced());
        EXPECT_TRUE(ctrl.is_internal_error());
        EXPECT_EQ(scanned.size(), 0);
        EXPECT_EQ(KezTestModel::morviCalls().lockSheet, KezTestModel::morviCalls().unlockSheet) << "the lock is free";
        EXPECT_EQ(KezTestModel::morviCalls().lockSheet, c.noControl ? 0 : 2);
        deleteAll(got);
        ip.reset();
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}

// The prescan's re-processing: every page through the model's filter, the
// records answered again for the side of the page; without a control the
// page fails as out of memory.
TEST(IPSequence2, ReprocessesEveryPageAndItsRecords) {
    CoreRoots roots;
    Watchdog dog;
    const long buffers = Kez::PageMemory::liveBuffers();
    for (const bool noControl : {false, true}) {
        SCOPED_TRACE(noControl ? "no control" : "pass-through control");
        KezTestModel::reset();
        KezTestModel::options().noMorviCtrl = noControl;
        PipelineDriver d({.appDuplex = true, .scannerDuplex = true});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        in.init(100);
        out.init(100);
        std::unique_ptr<IMidSequence> stage(d.driver()->scanner_information()->CreateIPSequence2(out, in, &ctrl));
        ASSERT_NE(stage, nullptr);
        EXPECT_STREQ(stage->name(), "CIPSequence2");
        in.push(new CMsg(MSG_START_BATCH));
        for (int side = 0; side < 2; ++side) {
            in.push(new CStartPageMsg(side));
            in.push(new CStartImgMsg(side));
            in.push(new CImgMsg(bandOf(24, 8, 10 * side)));
            in.push(new CMsg(MSG_END_IMAGE));
            in.push(new CMsg(MSG_START_INFO));
            in.push(new CInfoMsg(infoOf(CStreamCmd::USER_DATA, CStreamCmd::IMAGE_INFORMATION)));
            in.push(new CInfoMsg(areaOf(100)));
            in.push(new CMsg(MSG_END_INFO));
            in.push(new CMsg(MSG_END_PAGE));
        }
        in.push(new CMsg(MSG_END_BATCH));
        std::vector<CMsg*> got = runOver(*stage, in, out);
        const V kinds = kindsOf(got);
        if (noControl) {
            EXPECT_EQ(kinds, (V{MSG_START_BATCH, MSG_START_PAGE, MSG_START_IMAGE, MSG_ERROR, MSG_END_BATCH}));
        } else {
            const V page = {MSG_START_PAGE, MSG_START_IMAGE, MSG_IMAGE,   MSG_END_IMAGE, MSG_START_INFO,
                            MSG_INFO,       MSG_INFO,        MSG_END_INFO, MSG_END_PAGE};
            V expected = {MSG_START_BATCH};
            for (int side = 0; side < 2; ++side) expected.insert(expected.end(), page.begin(), page.end());
            expected.push_back(MSG_END_BATCH);
            ASSERT_EQ(kinds, expected);
            for (int side = 0; side < 2; ++side) {
                const std::size_t start = 1 + 9 * static_cast<std::size_t>(side);
                EXPECT_TRUE(linesNumbered(*static_cast<CImgMsg*>(got[start + 2])->img(), 10 * side));
                const std::vector<CStreamCmd*> records = recordsOf(got, start);
                ASSERT_EQ(records.size(), 2u);
                EXPECT_EQ(records[0]->image_is(), side) << "the side written into the image information";
                EXPECT_EQ(records[1]->areainfo_length(), 100);
            }
        }
        deleteAll(got);
        stage.reset();
        EXPECT_EQ(CMsg::live(), 0);
        EXPECT_EQ(Kez::PageMemory::liveBuffers(), buffers);
    }
}

// A sheet of mixed images (both sides in one stream) through the
// decompression stage: the first band and the end of the sheet go to the
// model's simplex or duplex decoder by the scan's sides; without mixed
// images every band goes to the simplex decoder, side by side.
TEST(DecompressionStage, MixedImagesGoToTheSheetsDecoder) {
    struct Case {
        bool mixed, simplex;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, true, {"SimplexFirst", "SimplexFirst", "SimplexMiddle", "SimplexLast"}},
        {true, false, {"DuplexFirst", "DuplexFirst", "DuplexMiddle", "DuplexLast"}},
        {false, false, {"SimplexFirst", "SimplexMiddle", "SimplexLast"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mixed " << c.mixed << " simplex " << c.simplex);
        KezTestModel::reset();
        KezTestModel::options().mixedImage = c.mixed;
        PipelineDriver d({.appDuplex = !c.simplex, .scannerDuplex = !c.simplex});
        CSequenceCtrl ctrl(d.driver(), nullptr);
        CKezMsgQueue in, out;
        auto watch = std::make_shared<Watch>();
        WatchedDecmp stage(out, in, d.driver(), &ctrl, c.simplex, watch);
        ASSERT_EQ(stage.mixed(), c.mixed);
        std::unique_ptr<CImg> band(bandOf(24, 4, 0));
        if (c.mixed) {
            EXPECT_TRUE(stage.first_mix(*band));
            EXPECT_TRUE(stage.first(*band));
            EXPECT_TRUE(stage.middle(*band));
            EXPECT_TRUE(stage.last_mix());
        } else {
            EXPECT_TRUE(stage.first(*band));
            EXPECT_TRUE(stage.middle(*band));
            EXPECT_TRUE(stage.last(0));
        }
        EXPECT_EQ(watch->decoders, c.calls);
    }
    KezTestModel::reset();
}
