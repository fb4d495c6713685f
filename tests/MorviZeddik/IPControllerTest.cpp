/*
 * Checks how CIPController turns a sequence of bands into calls on the one stage it owns, mostly
 * through CNormalFilter::execIP with an image state. A KIND_PAGE controller moves bands into
 * m_listImg and runs the stage once on the joined page at the last band; a streaming one passes
 * each band on as it comes. In both, m_bFirst tells whether a page is still to begin.
 * RecordingStage notes each call it gets and answers as told, so most tests compare its trace. The
 * result names, the default steps of the stage interface and the exception boundary are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/NormalFilter.h"
#include "support/RecordingStage.h"
#include "support/TempRoots.h"

using Kez::Morvi::CImg;
using Kez::Morvi::CIPBase;
using Kez::Morvi::CIPController;
using Kez::Morvi::CNormalFilter;
using Kez::Morvi::tagRTN;
using KezTest::RecordingStage;

namespace {

using BaseController = CIPController<CIPBase>;
using ImageState = CNormalFilter::tagIMAGESTATE;

// An 8-bit gray band of `lines` lines, 4 pixels wide, every byte `value`;
// lines 0 gives an empty container.
CImg filledBand(std::int64_t lines, std::uint8_t value = 0) {
    CImg img;
    if (lines > 0) {
        img.createImg(4, lines, 8, 1, Kez::PIXEL_ORDER);
        std::memset(static_cast<Kez::tagIMAGEINFO*>(img)->lpImage, value, img.info().tImageSize);
    }
    return img;
}

// The raw pointer is taken before the move, because the controller owns the stage afterwards. It
// is valid until the controller deletes the stage, so it must not be used after clear.
RecordingStage* install(BaseController& c, int kind) {
    auto stage = std::make_unique<RecordingStage>();
    RecordingStage* raw = stage.get();
    c.setStage(std::move(stage), kind);
    return raw;
}

}  // namespace

TEST(StageResult, NamesForTheLog) {
    const char* names[] = {"RTN_OK", "RTN_NOSPT", "RTN_PAR", "RTN_NOMEM", "RTN_DEBUG", "RTN_SEQ"};
    // The index is the numeric result, so this also fixes the values: the log lines checked
    // further down print numbers, where 4 is RTN_DEBUG.
    for (int r = 0; r <= 5; ++r) EXPECT_STREQ(Kez::Morvi::rtnName(r), names[r]);
    // One value beyond each end of the range, which must not reach past the names.
    EXPECT_STREQ(Kez::Morvi::rtnName(6), "unknown");
    EXPECT_STREQ(Kez::Morvi::rtnName(-1), "unknown");
}

TEST(StageInterface, DefaultParameterStepsForwardFirstAndAcceptTheRest) {
    // Leaves setInfoFirst, setInfoMiddle and setInfoLast to the base class. setInfo refuses a null
    // record, so its answer can be told from a default RTN_OK.
    struct Minimal : CIPBase {
        int setInfoCalls = 0;
        const char* getName() const override { return "Minimal"; }
        tagRTN IP(CImg&) override { return Kez::Morvi::RTN_OK; }
        tagRTN IPFirst(CImg&) override { return Kez::Morvi::RTN_OK; }
        tagRTN IPMiddle(CImg&) override { return Kez::Morvi::RTN_OK; }
        tagRTN IPLast(CImg&) override { return Kez::Morvi::RTN_OK; }
        tagRTN setInfo(CImg&, void* info) override {
            ++setInfoCalls;
            return info == nullptr ? Kez::Morvi::RTN_PAR : Kez::Morvi::RTN_OK;
        }
    } stage;
    CImg img;
    EXPECT_EQ(stage.setInfoFirst(img, nullptr), Kez::Morvi::RTN_PAR);
    EXPECT_EQ(stage.setInfoCalls, 1);
    // The null record would give RTN_PAR if this reached setInfo; RTN_OK and the unchanged count
    // show that it does not.
    EXPECT_EQ(stage.setInfoMiddle(img, nullptr), Kez::Morvi::RTN_OK);
    EXPECT_EQ(stage.setInfoLast(img, nullptr), Kez::Morvi::RTN_OK);
    EXPECT_EQ(stage.setInfoCalls, 1);
}

TEST(Controller, WholePageControllerJoinsBandsAndRunsOnceAtTheLastBand) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_PAGE);
    // Only the address matters: the record is passed through as an untyped pointer and compared
    // below.
    int record = 0;

    // Each band has its own fill value, so the joined page shows the order of the bands as well as
    // their number.
    CImg b1 = filledBand(100, 1), b2 = filledBand(100, 2), b3 = filledBand(50, 3);
    EXPECT_EQ(CNormalFilter::execIP(&c, b1, &record, CNormalFilter::IMAGESTATE_FIRST), Kez::Morvi::RTN_OK);
    EXPECT_TRUE(b1.isNull()) << "the band moved into the controller";
    EXPECT_EQ(CNormalFilter::execIP(&c, b2, &record, CNormalFilter::IMAGESTATE_MIDDLE), Kez::Morvi::RTN_OK);
    EXPECT_TRUE(b2.isNull());
    // Until the last band arrives the stage is not even given its parameters.
    EXPECT_EQ(stage->trace(), "");

    EXPECT_EQ(CNormalFilter::execIP(&c, b3, &record, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_OK);
    EXPECT_EQ(stage->trace(), "setInfo IP");
    // Call 0 is setInfo and call 1 is IP, which sees 100 + 100 + 50 = 250 lines.
    EXPECT_EQ(stage->calls()[1].lines, 250);
    EXPECT_EQ(stage->calls()[0].info, &record);
    ASSERT_EQ(b3.info().lHeight, 250) << "the joined page comes back in the last band's image";
    const auto* px = static_cast<const std::uint8_t*>(b3.info().lpImage);
    EXPECT_EQ(px[0], 1);
    // A line is 4 bytes, so byte 400 is the first of the second band, and 249 * 4 + 3 = 999 is the
    // last byte of the page.
    EXPECT_EQ(px[100 * 4], 2);
    EXPECT_EQ(px[249 * 4 + 3], 3);
    EXPECT_TRUE(c.m_bFirst);
    EXPECT_TRUE(c.m_listImg.empty());
}

TEST(Controller, NewFirstBandDropsAnUnfinishedPage) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_PAGE);
    CImg a = filledBand(100), b = filledBand(100), first = filledBand(30), last = filledBand(20);
    CNormalFilter::execIP(&c, a, nullptr, CNormalFilter::IMAGESTATE_FIRST);
    CNormalFilter::execIP(&c, b, nullptr, CNormalFilter::IMAGESTATE_MIDDLE);
    // A first band while others are waiting means that their page never ended. The 200 lines
    // collected are dropped, leaving 30 + 20 = 50 for the stage.
    CNormalFilter::execIP(&c, first, nullptr, CNormalFilter::IMAGESTATE_FIRST);
    EXPECT_EQ(CNormalFilter::execIP(&c, last, nullptr, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_OK);
    ASSERT_EQ(stage->trace(), "setInfo IP");
    EXPECT_EQ(stage->calls()[1].lines, 50);
}

TEST(Controller, WholePageControllerWithNothingCollectedRunsOnTheEmptyLastBand) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_PAGE);
    CImg empty;
    // The stage is still called, with an empty image, so a whole-page stage has to cope with a
    // page without lines.
    EXPECT_EQ(CNormalFilter::execIP(&c, empty, nullptr, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_OK);
    Kez::KezLogger::releaseGlobalLogger();
    ASSERT_EQ(stage->trace(), "setInfo IP");
    EXPECT_TRUE(stage->calls()[1].empty);
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    // The empty list is noted in the log but does not change the result.
    EXPECT_NE(log.find("CImgList::SpliceAndPopAll unexpected case. m_listImg.empty()\n"), std::string::npos) << log;
    // The number in brackets is the image state as passed in, here 3 for the last band, followed
    // by the stage's numeric result.
    EXPECT_NE(log.find(std::string(21, ' ') + "Recording.IP[3] return 0\n"), std::string::npos) << log;
}

// Band sequences through a streaming controller: heights per call (0 = an
// empty band) with their image states, and the calls the stage sees.
TEST(Controller, StreamingSequences) {
    struct Case {
        const char* what;
        int kind;
        std::vector<std::pair<ImageState, int>> bands;
        const char* trace;
    };
    const ImageState W = CNormalFilter::IMAGESTATE_WHOLE, F = CNormalFilter::IMAGESTATE_FIRST,
                M = CNormalFilter::IMAGESTATE_MIDDLE, L = CNormalFilter::IMAGESTATE_LAST;
    // The step is chosen by what the stage has seen, not by the state alone. An empty band before
    // any lines leaves the page unbegun, so the next band with lines counts as the first; if that
    // is the last band, it is the whole page and gets setInfo and IP. At an empty last band, kinds
    // 2 and 3 still run the last step once a page has begun, while kind 0 does not.
    const Case cases[] = {
        {"whole page", 0, {{W, 10}}, "setInfo IP"},
        {"three bands", 0, {{F, 10}, {M, 10}, {L, 10}},
         "setInfoFirst IPFirst setInfoMiddle IPMiddle setInfoLast IPLast"},
        {"empty first band: the second is the first", 0, {{F, 0}, {M, 10}, {M, 10}, {L, 10}},
         "setInfoFirst IPFirst setInfoMiddle IPMiddle setInfoLast IPLast"},
        {"kind 0 skips an empty last band", 0, {{F, 10}, {M, 10}, {L, 0}},
         "setInfoFirst IPFirst setInfoMiddle IPMiddle"},
        {"kind 3 runs its last step on an empty band", 3, {{F, 10}, {L, 0}}, "setInfoFirst IPFirst setInfoLast IPLast"},
        {"kind 2 runs its last step on an empty band", 2, {{F, 10}, {L, 0}}, "setInfoFirst IPFirst setInfoLast IPLast"},
        {"only the last band carries lines", 0, {{F, 0}, {M, 0}, {L, 10}}, "setInfo IP"},
        {"only the last band carries lines, kind 3", 3, {{F, 0}, {L, 10}}, "setInfo IP"},
        {"empty middle bands are skipped", 0, {{F, 10}, {M, 0}, {M, 10}, {L, 10}},
         "setInfoFirst IPFirst setInfoMiddle IPMiddle setInfoLast IPLast"},
        {"a whole page after bands starts afresh", 0, {{F, 10}, {W, 10}, {F, 10}},
         "setInfoFirst IPFirst setInfo IP setInfoFirst IPFirst"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // A new controller for each case, so that no unfinished page runs into the next sequence;
        // several cases end without a last band.
        BaseController c;
        RecordingStage* stage = install(c, tc.kind);
        for (const auto& [state, lines] : tc.bands) {
            CImg img = filledBand(lines);
            // Skipped empty bands report success too, so a caller cannot tell them from processed
            // ones by the result.
            EXPECT_EQ(CNormalFilter::execIP(&c, img, nullptr, state), Kez::Morvi::RTN_OK);
            if (lines > 0) {
                EXPECT_FALSE(img.isNull()) << "a streaming stage works in place";
            }
        }
        EXPECT_EQ(stage->trace(), tc.trace);
        EXPECT_TRUE(c.m_listImg.empty());
    }
}

TEST(Controller, FailingParameterStepSkipsItsProcessingStep) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_STREAM);
    // Two different error codes show that each answer comes from its own step and not from an
    // earlier failure kept by the controller.
    stage->answer(RecordingStage::kSetInfoFirst, Kez::Morvi::RTN_PAR);
    stage->answer(RecordingStage::kSetInfoLast, Kez::Morvi::RTN_NOSPT);
    CImg f = filledBand(10), m = filledBand(10), l = filledBand(10);
    EXPECT_EQ(CNormalFilter::execIP(&c, f, nullptr, CNormalFilter::IMAGESTATE_FIRST), Kez::Morvi::RTN_PAR);
    // Since the page counts as begun, the next band goes to setInfoMiddle and IPMiddle although
    // IPFirst never ran. A stage must be able to stand that.
    EXPECT_FALSE(c.m_bFirst) << "the refused first band still counts as seen";
    EXPECT_EQ(CNormalFilter::execIP(&c, m, nullptr, CNormalFilter::IMAGESTATE_MIDDLE), Kez::Morvi::RTN_OK);
    EXPECT_EQ(CNormalFilter::execIP(&c, l, nullptr, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_NOSPT);
    EXPECT_EQ(stage->trace(), "setInfoFirst setInfoMiddle IPMiddle setInfoLast");
    // A refused last band ends the page all the same; otherwise the next page would be taken as
    // its continuation.
    EXPECT_TRUE(c.m_bFirst);

    // Empties the trace so that the whole-page call below is read on its own.
    stage->forget();
    stage->answer(RecordingStage::kSetInfo, Kez::Morvi::RTN_PAR);
    CImg page = filledBand(10);
    EXPECT_EQ(CNormalFilter::execIP(&c, page, nullptr, CNormalFilter::IMAGESTATE_WHOLE), Kez::Morvi::RTN_PAR);
    EXPECT_EQ(stage->trace(), "setInfo");
}

TEST(Controller, StageResultIsReturned) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_STREAM);
    // The parameter step is left to succeed, so the error can only come from IP, and it has to
    // arrive unchanged.
    stage->answer(RecordingStage::kIP, Kez::Morvi::RTN_NOSPT);
    CImg page = filledBand(10);
    EXPECT_EQ(CNormalFilter::execIP(&c, page, nullptr, CNormalFilter::IMAGESTATE_WHOLE), Kez::Morvi::RTN_NOSPT);
}

TEST(Controller, UnknownStateGivesDebugAndIsLogged) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_STREAM);
    CImg img = filledBand(10);
    // Both values lie outside the four states. The controller answers by itself without calling
    // the stage, as the empty trace below shows.
    EXPECT_EQ(CNormalFilter::execIP(&c, img, nullptr, static_cast<ImageState>(7)), Kez::Morvi::RTN_DEBUG);
    EXPECT_EQ(CNormalFilter::execIP(&c, img, nullptr, static_cast<ImageState>(-1)), Kez::Morvi::RTN_DEBUG);
    Kez::KezLogger::releaseGlobalLogger();
    EXPECT_EQ(stage->trace(), "");
    const std::string pad(21, ' ');
    // The whole file is compared, so these two lines must be all that was logged. The stage's name
    // appears in them although none of its steps ran.
    EXPECT_EQ(KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log"),
              pad + "Recording.IP[7] return 4\n" + pad + "Recording.IP[-1] return 4\n");
}

TEST(Controller, MissingStageIsRefused) {
    BaseController c;
    CImg img = filledBand(10);
    // Three ways to have no stage: a controller without one, no controller at all, and the
    // controller's own last step called directly. The image stays with the caller in each.
    EXPECT_EQ(CNormalFilter::execIP(&c, img, nullptr, CNormalFilter::IMAGESTATE_WHOLE), Kez::Morvi::RTN_PAR);
    EXPECT_EQ(CNormalFilter::execIP(nullptr, img, nullptr, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_PAR);
    EXPECT_EQ(c.IPLast(img, nullptr), Kez::Morvi::RTN_PAR);
    EXPECT_FALSE(img.isNull());
}

// A band that cannot be joined to the collected ones is refused rather than
// dropped from the page without notice.
TEST(Controller, MismatchedBandIsRefusedAndStaysWithTheCaller) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_PAGE);
    CImg first = filledBand(10);
    CImg wider;
    // 8 pixels wide against 4 for the band already collected, with depth and channels equal, so
    // the width alone makes the join impossible.
    wider.createImg(8, 10, 8, 1, Kez::PIXEL_ORDER);
    EXPECT_EQ(CNormalFilter::execIP(&c, first, nullptr, CNormalFilter::IMAGESTATE_FIRST), Kez::Morvi::RTN_OK);
    EXPECT_EQ(CNormalFilter::execIP(&c, wider, nullptr, CNormalFilter::IMAGESTATE_MIDDLE), Kez::Morvi::RTN_PAR);
    EXPECT_FALSE(wider.isNull());
    // The last band is refused for the same reason, yet it closes the page: the band collected
    // first is discarded, and the stage is not run on it alone.
    EXPECT_EQ(CNormalFilter::execIP(&c, wider, nullptr, CNormalFilter::IMAGESTATE_LAST), Kez::Morvi::RTN_PAR);
    EXPECT_FALSE(wider.isNull());
    EXPECT_EQ(stage->trace(), "") << "no page is made from part of the bands";
    EXPECT_TRUE(c.m_bFirst);
    EXPECT_TRUE(c.m_listImg.empty());
}

// execIP leaves exceptions to the caller's boundary; the controller still
// ends the page so the next call starts clean.
TEST(Controller, AllocationFailureReachesTheBoundaryAsNoMem) {
    BaseController c;
    RecordingStage* stage = install(c, BaseController::KIND_PAGE);
    stage->throwFrom(RecordingStage::kIP);
    CImg f = filledBand(10), l = filledBand(10);
    CNormalFilter::execIP(&c, f, nullptr, CNormalFilter::IMAGESTATE_FIRST);
    // The exception passes through execIP, so the state checked below has to be reset on the way
    // out and not just on a normal return.
    EXPECT_THROW(CNormalFilter::execIP(&c, l, nullptr, CNormalFilter::IMAGESTATE_LAST), std::bad_alloc);
    EXPECT_TRUE(c.m_bFirst);
    EXPECT_TRUE(c.m_listImg.empty());

    CImg again = filledBand(10);
    // The stage still throws from IP. The boundary turns std::bad_alloc into RTN_NOMEM, the
    // std::runtime_error below into RTN_DEBUG, and hands an ordinary result through untouched.
    EXPECT_EQ(Kez::Morvi::runAtStageBoundary(
                  [&] { return CNormalFilter::execIP(&c, again, nullptr, CNormalFilter::IMAGESTATE_WHOLE); }),
              Kez::Morvi::RTN_NOMEM);
    EXPECT_EQ(Kez::Morvi::runAtStageBoundary([]() -> tagRTN { throw std::runtime_error("x"); }),
              Kez::Morvi::RTN_DEBUG);
    EXPECT_EQ(Kez::Morvi::runAtStageBoundary([] { return Kez::Morvi::RTN_SEQ; }), Kez::Morvi::RTN_SEQ);
}

TEST(Controller, ClearDeletesTheStageAndBands) {
    // Counts deletions through a pointer to a variable outside the object, since the object's own
    // fields are gone once it is deleted.
    struct Counted : RecordingStage {
        int* deleted;
        explicit Counted(int* d) : deleted(d) {}
        ~Counted() override { ++*deleted; }
    };
    // Declared before the controller so that it outlives it: a stage still owned when the
    // controller is destroyed would write to this variable.
    int deleted = 0;
    BaseController c;
    c.setStage(std::make_unique<Counted>(&deleted), BaseController::KIND_PAGE);
    CImg f = filledBand(10);
    // A collected band gives clear something to drop and puts the controller in the middle of a
    // page, so the checks on the list and on m_bFirst do not pass by default.
    CNormalFilter::execIP(&c, f, nullptr, CNormalFilter::IMAGESTATE_FIRST);
    c.clear();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(c.m_pIP, nullptr);
    EXPECT_TRUE(c.m_listImg.empty());
    EXPECT_TRUE(c.m_bFirst);
}
