#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/KezDetectSlantAndSize.h"

namespace {

// Test detectors behind the front end's factory: they log every operation
// and answer with a fixed result.
std::vector<std::string> g_calls;
// Raised by the logging detector's constructor and lowered by its destructor.
int g_live = 0;
// Codes the logging detector answers with; a test sets one to a non-zero value to make that step
// fail.
int g_initResult = 0;
int g_pageResult = 0;

class CLoggingDetector : public CDetectSlantAndSizeBase {
public:
    explicit CLoggingDetector(bool bands) : m_bands(bands) { ++g_live; }
    ~CLoggingDetector() override { --g_live; }
    bool CanBandProcess() override { return m_bands; }
    int InitProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override {
        // Logged before the code is returned, so a failing initialisation appears in the log too.
        g_calls.push_back("init");
        return g_initResult;
    }
    int ImageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC*) override {
        // A null image gets its own entry because whole-page processing finishes with one, while
        // bands do not.
        g_calls.push_back(image ? "image" : "image(null)");
        return 0;
    }
    int PageProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) override {
        // A set failure returns before the base class runs; with zero the base class does the real
        // page work.
        if (g_pageResult != 0) return g_pageResult;
        return CDetectSlantAndSizeBase::PageProc(image, record);
    }
    int ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC* record) override {
        g_calls.push_back("result");
        tagDETECTSLANTSIZEEXRESULT r{};
        // The numbers fit together: origin (10, 20) plus size 300 by 400 gives right 310 and
        // bottom 420, as in the corners.
        r.rectXY = {10, 20};
        r.rectSize = {300, 400};
        r.leftTop = {10, 20};
        r.rightTop = {310, 20};
        r.leftBottom = {10, 420};
        r.rightBottom = {310, 420};
        r.slantVector = {1, 0};
        // No flag is tested here: which fields reach the caller is left to WriteResult.
        WriteResult(record, r);
        return 0;
    }

private:
    bool m_bands;
};

// Fails from deep inside by throwing, as the detectors do.
class CThrowingDetector : public CDetectSlantAndSizeBase {
public:
    bool CanBandProcess() override { return true; }
    // The two overrides throw different kinds of value, a plain int and a standard exception, so
    // both translations to a result code are exercised.
    int InitProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { throw 2; }
    int ResultProc(tagKEZIMAGEINFO*, tagDETECTSLANTSIZEEXBASIC*) override { throw std::bad_alloc(); }
};

constexpr std::uint32_t kBandType = SLANTSIZE_TYPE_ONERADIATE_EX;
constexpr std::uint32_t kPageOnlyType = SLANTSIZE_TYPE_FROMFRAME;
// Must lie below the table's bound of 16 and stay out of the list of unsupported types tested
// below.
constexpr std::uint32_t kThrowingType = 14;

class SlantSizeFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_live = 0;
        g_initResult = g_pageResult = 0;
        // Registering returns the previous factory, which is kept for TearDown. The cast gives the
        // lambda the base pointer as its return type, and it captures nothing; both are needed for
        // it to convert to a plain function pointer.
        m_saved[0] = SetSlantSizeDetectorFactory(kBandType, [] { return static_cast<CDetectSlantAndSizeBase*>(new CLoggingDetector(true)); });
        m_saved[1] = SetSlantSizeDetectorFactory(kPageOnlyType, [] { return static_cast<CDetectSlantAndSizeBase*>(new CLoggingDetector(false)); });
        m_saved[2] = SetSlantSizeDetectorFactory(kThrowingType, [] { return static_cast<CDetectSlantAndSizeBase*>(new CThrowingDetector); });
    }
    void TearDown() override {
        // The table outlives the fixture, so the saved factories go back before other tests run.
        SetSlantSizeDetectorFactory(kBandType, m_saved[0]);
        SetSlantSizeDetectorFactory(kPageOnlyType, m_saved[1]);
        SetSlantSizeDetectorFactory(kThrowingType, m_saved[2]);
        EXPECT_EQ(g_live, 0) << "a detector was leaked";
    }

    // The default flags 7 are 1 + 2 + 4: rectangle, corners and slant.
    static tagDETECTSLANTSIZEEXBASIC record(std::uint32_t type, std::uint32_t flags = 7) {
        tagDETECTSLANTSIZEEXBASIC r{};
        r.cbsize = sizeof r;
        r.dwType = type;
        r.dwFlags = flags;
        return r;
    }
    // Changes the command alone, so the handle and the state behind it carry over from the
    // previous call.
    static int send(tagDETECTSLANTSIZEEXBASIC& r, std::uint32_t command, tagKEZIMAGEINFO* image = nullptr) {
        r.dwCommand = command;
        return DetectSlantAndSizeEx(image, &r);
    }
    // The handle is untyped and may be null; tests read the state only after a command that leaves
    // a detector behind.
    static CDetectSlantAndSizeBase* detector(const tagDETECTSLANTSIZEEXBASIC& r) {
        return static_cast<CDetectSlantAndSizeBase*>(r.pDetector);
    }

    PFN_CREATESLANTSIZEDETECTOR m_saved[3] = {};
    // The logging detector looks at no more than whether the image pointer is null, so an empty
    // image will do.
    tagKEZIMAGEINFO m_page{};
};

}  // namespace

TEST_F(SlantSizeFrontEnd, ReleaseWithoutAHandleChangesNothing) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    r.rectXY = {5, 6};
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    EXPECT_EQ(r.pDetector, nullptr);
    EXPECT_EQ(r.rectXY.cx, 5);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(SlantSizeFrontEnd, SecondInitialiseIsRefusedAndKeepsTheDetector) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT, &m_page), 0);
    void* first = r.pDetector;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT, &m_page), Kez::GEOERR_PARAM);
    EXPECT_EQ(r.pDetector, first);
    // A single entry shows that the second request was turned down before it reached the detector.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init"}));
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    EXPECT_EQ(r.pDetector, nullptr);
}

TEST_F(SlantSizeFrontEnd, TypesWithoutADetectorAreUnsupported) {
    for (std::uint32_t type : {0u, 9u, 12u, 15u, 16u, 1000u}) {
        tagDETECTSLANTSIZEEXBASIC r = record(type);
        EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT), Kez::GEOERR_UNSUPPORTED) << type;
        // A whole page would create a detector by itself, so it must fail in the same way and
        // leave the handle null.
        EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE), Kez::GEOERR_UNSUPPORTED) << type;
        EXPECT_EQ(r.pDetector, nullptr);
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    }
}

TEST_F(SlantSizeFrontEnd, ShortOrMissingRecordIsRefused) {
    EXPECT_EQ(DetectSlantAndSizeEx(&m_page, nullptr), Kez::GEOERR_PARAM);
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    r.cbsize = 135;
    EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT), Kez::GEOERR_PARAM);
    // Even a release is refused: the record size is checked before the command is carried out.
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), Kez::GEOERR_PARAM);
    EXPECT_EQ(r.pDetector, nullptr);
}

TEST_F(SlantSizeFrontEnd, WholePageOnAFreshRecordInitialisesAndProcesses) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "image", "image(null)", "result"}));
    EXPECT_EQ(detector(r)->state(), static_cast<int>(SLANTSIZE_CMD_PAGE));
    EXPECT_EQ(r.rectSize.cx, 300);
    EXPECT_EQ(r.rightBottom.y, 420);
    EXPECT_EQ(r.slantVector.x, 1);

    // The state says the page is done, so repeating the command neither initialises nor reads the
    // image again.
    g_calls.clear();
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);  // only the result again
    EXPECT_EQ(g_calls, (std::vector<std::string>{"result"}));
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST_F(SlantSizeFrontEnd, WholePageAfterInitialiseSkipsTheInitialisation) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    ASSERT_EQ(send(r, SLANTSIZE_CMD_INIT, &m_page), 0);
    g_calls.clear();
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"image", "image(null)", "result"}));
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST_F(SlantSizeFrontEnd, FailingWholePageLeavesTheStateAlone) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    g_initResult = 0x80000003;
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), static_cast<int>(0x80000003));
    // The handle exists although the initialisation failed; state -1 marks a detector that has
    // completed nothing.
    EXPECT_EQ(detector(r)->state(), -1);
    g_initResult = 0;
    g_pageResult = 8;
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 8);
    // The initialisation worked this time, but the page failed, so the state stays at -1 and the
    // next attempt starts over with it.
    EXPECT_EQ(detector(r)->state(), -1);
    g_pageResult = 0;
    g_calls.clear();
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);  // initialised afresh
    EXPECT_EQ(g_calls.front(), "init");
    EXPECT_EQ(ReleaseSlantSizeExHandle(&r), 0);
    EXPECT_EQ(r.pDetector, nullptr);
}

TEST_F(SlantSizeFrontEnd, BandedSequence) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    const std::uint32_t commands[] = {SLANTSIZE_CMD_INIT, SLANTSIZE_CMD_FIRST, SLANTSIZE_CMD_MIDDLE,
                                      SLANTSIZE_CMD_MIDDLE, SLANTSIZE_CMD_LAST, SLANTSIZE_CMD_RESULT};
    for (std::uint32_t c : commands) {
        EXPECT_EQ(send(r, c, &m_page), 0) << c;
        EXPECT_EQ(detector(r)->state(), static_cast<int>(c));
    }
    // First, middle, middle and last make one image call each, four in all.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "image", "image", "image", "image", "result"}));
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT, &m_page), 0);  // fetched again
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST_F(SlantSizeFrontEnd, BandOnADetectorThatRefusesBandsKeepsTheDetector) {
    tagDETECTSLANTSIZEEXBASIC r = record(kPageOnlyType);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_FIRST, &m_page), Kez::GEOERR_PARAM);
    ASSERT_NE(r.pDetector, nullptr);
    EXPECT_EQ(g_live, 1);
    // The detector is created in order to ask it about bands, and the refusal comes before its
    // initialisation.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(send(r, SLANTSIZE_CMD_MIDDLE, &m_page), Kez::GEOERR_PARAM);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);  // a whole page is fine
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    EXPECT_EQ(g_live, 0);
}

TEST_F(SlantSizeFrontEnd, ResultFieldsFollowTheFlags) {
    struct Case {
        std::uint32_t flags;
        bool rect, corners, slant;
    };
    for (Case c : {Case{0, false, false, false}, Case{1, true, false, false}, Case{2, false, true, false},
                   Case{4, false, false, true}, Case{31, true, true, true}}) {
        tagDETECTSLANTSIZEEXBASIC r = record(kBandType, c.flags);
        // -3 occurs nowhere in the fixed result, so a field that still holds it was not written.
        r.rectXY = r.rectSize = {-3, -3};
        r.leftTop = r.rightTop = r.leftBottom = r.rightBottom = r.slantVector = {-3, -3};
        EXPECT_EQ(send(r, SLANTSIZE_CMD_PAGE, &m_page), 0);
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT, &m_page), 0);
        // One value from each of two fields stands for the group. With flags 2, rectXY.cx is still
        // -3, so the rectangle test is false while the corner test is true. Flags 31 show that
        // extra bits do not suppress the three groups.
        EXPECT_EQ(r.rectXY.cx == 10 && r.rectSize.cy == 400, c.rect) << c.flags;
        EXPECT_EQ(r.leftTop.x == 10 && r.rightBottom.y == 420, c.corners) << c.flags;
        EXPECT_EQ(r.slantVector.x == 1, c.slant) << c.flags;
        EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
    }
}

TEST_F(SlantSizeFrontEnd, UnknownCommandsAndDirectRelease) {
    tagDETECTSLANTSIZEEXBASIC r = record(kBandType);
    EXPECT_EQ(send(r, 7, &m_page), Kez::GEOERR_PARAM);  // creates the detector, then refuses
    ASSERT_NE(r.pDetector, nullptr);
    // Unlike a failed whole page, a refused unknown command does change the state.
    EXPECT_EQ(detector(r)->state(), 7);
    r.dwCommand = SLANTSIZE_CMD_RELEASE;
    // Release belongs to the front end, which owns the handle. A detector given that command
    // directly refuses it and stays alive for the release that follows.
    EXPECT_EQ(detector(r)->Proc(&m_page, &r), Kez::GEOERR_PARAM);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST_F(SlantSizeFrontEnd, ThrownFailuresBecomeResultCodes) {
    tagDETECTSLANTSIZEEXBASIC r = record(kThrowingType);
    // Cleared first, so that the 2 read afterwards must come from this call.
    IpSetLastError(0);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT, &m_page), 2);
    EXPECT_EQ(IpGetLastError(), 2);
    // The failed initialisation does not block this command: it reaches ResultProc, whose
    // bad_alloc becomes the out-of-memory code.
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RESULT, &m_page), Kez::GEOERR_NOMEM);
    EXPECT_EQ(IpGetLastError(), Kez::GEOERR_NOMEM);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_RELEASE), 0);
}

TEST_F(SlantSizeFrontEnd, FactoryTableIsBounded) {
    // Index 16 is past the end: nothing is stored, and the type stays unsupported.
    EXPECT_EQ(SetSlantSizeDetectorFactory(16, [] { return static_cast<CDetectSlantAndSizeBase*>(nullptr); }), nullptr);
    tagDETECTSLANTSIZEEXBASIC r = record(16);
    EXPECT_EQ(send(r, SLANTSIZE_CMD_INIT), Kez::GEOERR_UNSUPPORTED);
    // Releasing a null record succeeds here, whereas the command entry point refuses one.
    EXPECT_EQ(ReleaseSlantSizeExHandle(nullptr), 0);
}
