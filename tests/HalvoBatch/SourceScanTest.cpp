// The Halvo data source's scan: setting the scanner up, the scan area and
// the scan-parameter record, the page operations, the idle timers, the
// wait at the scan panel and the interim alerts. The simulated scanner
// serves whole batches; a scripted connection serves pages, keys and
// sheets exactly as a test needs them, under the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Kez/KezPaths.h"
#include "Platform/Alerts.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;
using Kez::Platform::VirtualClock;

namespace {

// A home of the test's own: the source reads its preference file there.
class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-scan-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        Kez::KezPaths::setHomeRoot(m_path + "/");
    }
    ~TempHome() {
        Kez::KezPaths::setHomeRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

private:
    std::string m_path;
};

// Moves the virtual clock on in 0.1 s steps, firing the run loop's timers.
void Pass(Clock::Duration d) {
    auto clock = std::dynamic_pointer_cast<VirtualClock>(Clock::shared());
    if (!clock) return;
    for (Clock::Duration t{}; t < d; t += Clock::seconds(0.1)) {
        clock->advance(Clock::seconds(0.1));
        RunLoop::current().runDue(RunLoopMode::Default);
    }
}

// A connection whose pages, sheets and keys a test scripts; each page
// takes `pageTime`, each read `readTime` of virtual time.
class SourceScanScanner : public COrvaQZ {
public:
    struct Page {
        std::uint32_t code = 0;
        std::uint8_t blank = 0;
        std::int32_t resolution = 300;  // nPageResolution
        std::int32_t colour = 1;
        std::int32_t width = 2550, length = 3300;
    };

    SourceScanScanner() : COrvaQZ(nullptr) {}

    std::deque<Page> pages;  // the held page first: ScanPage describes it, ScanComplete drops it
    int sheets = -1;  // "DocumentReadyStatus": sheets in the feeder, -1 while pages are left
    std::deque<std::uint32_t> keys;  // "OperationpanelEZKeyStatus", the last one repeats
    Clock::Duration pageTime{}, readTime{};
    int starts = 0, completes = 0, finishes = 0, aborts = 0;
    tagScanParam started{};

    std::uint32_t StartScan(tagScanParam* p) override {
        ++starts;
        if (p != nullptr) started = *p;
        return 0;
    }
    std::uint32_t ScanPage(tagScanParam* p) override {
        Pass(pageTime);
        if (pages.empty()) return kBatchEnded;
        const Page page = pages.front();
        p->bBlankPage = page.blank;
        p->nPageResolution = page.resolution;
        p->nPageColorMode = page.colour;
        p->nPageWidth = page.width;
        p->nPageLength = page.length;
        if (page.code != 0 && page.code != kKeptDoubleFeed) pages.pop_front();  // an error page goes at once
        return page.code;
    }
    std::uint32_t ReadLines(unsigned char*, unsigned int, unsigned int* lines) override {
        Pass(readTime);
        *lines = 1;
        return 0;
    }
    std::uint32_t ScanComplete() override {
        ++completes;
        if (!pages.empty()) pages.pop_front();
        return 0;
    }
    std::uint32_t FinishScan() override {
        ++finishes;
        return 0;
    }
    std::uint32_t AbortScan() override {
        ++aborts;
        return 0;
    }
    std::uint32_t GetStatus(const char* name, void* out) override {
        std::uint32_t value = 0;
        if (std::strcmp(name, "DocumentReadyStatus") == 0) value = (sheets < 0 ? !pages.empty() : sheets > 0) ? 8 : 0;
        if (std::strcmp(name, "OperationpanelEZKeyStatus") == 0 && !keys.empty()) {
            value = keys.front();
            if (keys.size() > 1) keys.pop_front();
        }
        if (out != nullptr) std::memcpy(out, &value, sizeof value);
        return 0;
    }
};

// A window controller that answers from a script and counts calls.
class SourceScanWindow : public IQZUIController {
public:
    std::deque<int> panel;  // scanPanelStatus answers; 0 once empty
    bool cancel = false;    // idleProgress
    bool panelVisible = false;
    int idles = 0, progressIdles = 0;
    std::vector<std::uint32_t> panelStates;
    bool setUp = false;

    void setupMainUIWithParam(const Kez::Platform::DictionaryRef&, bool normalRun) override { setUp = !normalRun; }
    bool idleProgress() override {
        ++progressIdles;
        return cancel;
    }
    void idleScanPanel() override {
        ++idles;
        Pass(Clock::seconds(0.1));
    }
    int scanPanelStatus() override {
        if (panel.empty()) return 0;
        const int s = panel.front();
        panel.pop_front();
        return s;
    }
    bool isScanPanelVisible() override { return panelVisible; }
    void updateScanPanel(std::uint32_t flags) override { panelStates.push_back(flags); }
};

class CountingSource : public COrvaQZDS {
public:
    void Idle() override {
        ++idles;
        COrvaQZDS::Idle();
    }
    int idles = 0;
};

class SourceScan : public ::testing::Test {
protected:
    void SetUp() override {
        SourceBundle::get();
        ASSERT_TRUE(ds.SetupCapabilities());
        ds.mState = CDataSource::kOpen;
        clock = std::make_shared<VirtualClock>();
        Clock::setShared(clock);
        alerts = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
        Kez::Platform::setAlertPresenter(alerts);
    }
    void TearDown() override {
        Kez::Platform::setAlertPresenter(nullptr);
        Clock::setShared(nullptr);
    }

    CCapPool* pool() { return ds.mCapPool.get(); }
    // The scripted connection in the source's hands.
    SourceScanScanner& Scripted() {
        auto* s = new SourceScanScanner;
        delete ds.mScanner;
        ds.mScanner = s;
        return *s;
    }
    SourceScanWindow& Window() {
        auto window = std::make_unique<SourceScanWindow>();
        SourceScanWindow& w = *window;
        ds.mUIController = std::move(window);
        return w;
    }
    // The path of the simulated scanner and a paper list with Letter as id 9.
    void LetterPaper() {
        SetCapFloatValue(pool(), ICAP_PHYSICALWIDTH, 10208);
        SetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT, 16800);
        ds.mSupportedPapers->set(
            "OriginalPapers",
            Kez::Platform::Value(Kez::Platform::Array::make({Kez::Platform::Value(Kez::Platform::Dictionary::make(
                {{"ID", Kez::Platform::Value(9)}, {"Width", Kez::Platform::Value(10200)},
                 {"Height", Kez::Platform::Value(13200)}}))})));
        SetCapSIntValue(pool(), QZCAP_PAPERSIZE, 9);
    }

    TempHome home;
    CountingSource ds;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts;
};

}  // namespace

// --- the scanner ---------------------------------------------------------------------------

TEST_F(SourceScan, SetupReadsThePathAndABatchOfThreeDuplexSheetsGivesSixPages) {
    Clock::setShared(nullptr);  // the connection's threads run on the real clock
    LinkedBundles bundles(halvoScenario("page feeder\nsheets 3\n"));
    ASSERT_TRUE(ds.SetupScanner());
    EXPECT_EQ(LinkedBundles::usb().lastRequest.form.usb.vendor, 0xF0C5) << "the bundle's USB ids";
    EXPECT_EQ(LinkedBundles::usb().lastRequest.form.usb.product, 0x0A10);
    EXPECT_EQ(LinkedBundles::usb().listReleases, 1);
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_PHYSICALWIDTH), 10208.0f);
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_PHYSICALHEIGHT), 16800.0f) << "355600 µm";
    ASSERT_NE(ds.mScanner, nullptr);

    // Sheet by sheet: a scan for each sheet, both sides in it.
    SetCapUIntValue(pool(), CAP_AUTOFEED, 0);
    SetCapUIntValue(pool(), CAP_AUTOSCAN, 0);
    SetCapUIntValue(pool(), CAP_DUPLEXENABLED, 1);
    SetCapFloatValue(pool(), ICAP_XRESOLUTION, 150);
    SetCapFloatValue(pool(), ICAP_YRESOLUTION, 150);
    SetCapUIntValue(pool(), ICAP_PIXELTYPE, 1);
    SetCapSIntValue(pool(), QZCAP_PAPERSIZE, -1);
    int pages = 0;
    for (int sheet = 0; sheet < 3; ++sheet) {
        SCOPED_TRACE(sheet);
        ASSERT_EQ(ds.PrepareScan(), TWRC_SUCCESS);
        ASSERT_EQ(ds.mPendingImages, 2);
        for (int side = 0; side < 2; ++side) {
            if (side == 1) {
                tagScanParam back{};
                ASSERT_EQ(ds.ScanPage(&back), 0u);
            }
            std::vector<std::uint8_t> rows(10208 * 150 / 1200 * 16);
            TW_UINT32 read = 0, got = 16;
            while (ds.ReadImage(rows.data(), 10208 * 150 / 1200, &got) == TWRC_SUCCESS && got > 0 && read < 100000) {
                read += got;
                got = 16;
            }
            EXPECT_GT(read, 0u);
            EXPECT_EQ(ds.FinishScan(), TWRC_SUCCESS);
            --ds.mPendingImages;
            ++pages;
        }
        // The page loop ends the scan at the scanner once the sheet's images are taken.
        EXPECT_EQ(ds.mScanner->FinishScan(), 0u);
    }
    EXPECT_EQ(pages, 6);
    // The feeder is empty: no page, and the alert's OK answers 2.
    alerts->queue({});
    EXPECT_EQ(ds.PrepareScan(), 2);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "There is no page to scan.");

    EXPECT_TRUE(ds.TerminateScanner());
    EXPECT_EQ(ds.mScanner, nullptr);
    EXPECT_EQ(LinkedBundles::usb().scannerReleases, 1) << "the connection went back to its bundle";
}

TEST_F(SourceScan, SetupFailsWithoutAScannerAndLeaksNothing) {
    struct Case {
        const char* name;
        const char* scenario;
    };
    const Case cases[] = {
        {"an empty list", "scanners 0\n"},
        {"the maximum length cannot be read", "fail 28/8C 1 3 4 00 00\n"},
        {"another vendor", "vendor ORVAX\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LinkedBundles bundles(halvoScenario(k.scenario));
        EXPECT_FALSE(ds.SetupScanner());
        EXPECT_EQ(LinkedBundles::usb().listReleases, 1);
        EXPECT_TRUE(ds.TerminateScanner() || ds.mScanner == nullptr);
        EXPECT_EQ(ds.mScanner, nullptr);
    }
    // No list at all: the bundle is missing.
    LinkedBundles bundles;
    CDocUniversalScanner::SetModuleLoader([](std::uint32_t) { return ScannerModuleRef(); });
    EXPECT_FALSE(ds.SetupScanner());
    EXPECT_EQ(ds.mScanner, nullptr);
}

TEST_F(SourceScan, ANetworkRecordAsksTheNetworkBundleForItsAddress) {
    LinkedBundles bundles(halvoScenario(""));
    ds.mNetworkRecord = std::make_unique<std::array<std::uint8_t, 64>>();
    std::array<std::uint8_t, 64>& record = *ds.mNetworkRecord;
    std::memcpy(record.data() + kNetworkRecordTagAt, &kNetworkRecordTag, 4);
    std::memset(record.data() + 8, 'a', 40);  // no terminator in the record
    const std::uint16_t port = 8612;
    std::memcpy(record.data() + 48, &port, 2);
    EXPECT_TRUE(ds.SetupScanner());
    const SScannerDesc& asked = LinkedBundles::network().lastRequest;
    EXPECT_EQ(std::string(asked.form.network.address), std::string(39, 'a'));
    EXPECT_EQ(asked.form.network.port, 8612);
    EXPECT_EQ(LinkedBundles::usb().lists, 0);
    EXPECT_TRUE(ds.TerminateScanner());
}

TEST_F(SourceScan, AHeldPanelKeyEndsTheReleaseWaitAfterTenSeconds) {
    SourceScanScanner& s = Scripted();
    s.keys = {0x4};  // held for good
    s.sheets = 1;
    s.pages = {{}};
    const Clock::TimePoint start = clock->now();
    EXPECT_EQ(ds.PrepareScan(), TWRC_SUCCESS);
    EXPECT_GE(clock->now() - start, Clock::seconds(10));
    EXPECT_LT(clock->now() - start, Clock::seconds(10.5));
    EXPECT_EQ(s.starts, 1);

    // Closing waits the same way, then ends the connection.
    EXPECT_TRUE(ds.TerminateScanner());
    EXPECT_GE(clock->now() - start, Clock::seconds(20));
}

// --- the scan area and the record --------------------------------------------------------------

TEST_F(SourceScan, TheScanAreaInThePath) {
    LetterPaper();
    struct Case {
        std::int32_t margin;
        float frame[4];
        float width, length, left, top;
    };
    const Case cases[] = {
        {0, {0, 0, 10200, 13200}, 10200, 13200, 4, 0},
        {5, {0, 0, 10200, 13200}, 10208, 13200 + 12000 / 25.4f, 0, -236},
        // A frame outside the paper becomes the paper.
        {0, {100, 0, 10200, 13200}, 10200, 13200, 4, 0},
        {0, {0, 0, 0, 0}, 10200, 13200, 4, 0},
        // Within the paper, offset by the paper's place in the path.
        {0, {1200, 2400, 2400, 1200}, 2400, 1200, 1204, 2400},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.margin << " " << k.frame[0] << " " << k.frame[2]);
        SetCapSIntValue(pool(), QZCAP_MARGIN, k.margin);
        SetCapFloatValue(pool(), QZCAP_FRAMELEFT, k.frame[0]);
        SetCapFloatValue(pool(), QZCAP_FRAMETOP, k.frame[1]);
        SetCapFloatValue(pool(), QZCAP_FRAMEWIDTH, k.frame[2]);
        SetCapFloatValue(pool(), QZCAP_FRAMELENGTH, k.frame[3]);
        tagKSize size{};
        ds.GetScanSize(&size, false);
        EXPECT_EQ(size.width, k.width);
        EXPECT_FLOAT_EQ(size.length, k.length);

        SourceScanScanner& s = Scripted();
        s.sheets = 1;
        s.pages = {{}};
        ASSERT_EQ(ds.PrepareScan(), TWRC_SUCCESS);
        EXPECT_EQ(s.started.fLeft, k.left);
        EXPECT_EQ(s.started.fTop, k.top);
        EXPECT_EQ(s.started.fWidth, k.width);
        ds.mPendingImages = 0;
    }
    // A page resolution of 0 gives no detected size rather than a division.
    SetCapUIntValue(pool(), QZCAP_AUTOSIZE, 1);
    SourceScanScanner& s = Scripted();
    SourceScanScanner::Page page;
    page.resolution = 0;
    s.pages = {page};
    SetCapUIntValue(pool(), QZCAP_AUTORESOLUTION, 1);
    tagScanParam p{};
    EXPECT_EQ(ds.ScanPage(&p), 0u);
    tagKSize detected{1, 1};
    ds.GetScanSize(&detected, true);
    EXPECT_EQ(detected.width, 0.0f);
    EXPECT_EQ(detected.length, 0.0f);
}

TEST_F(SourceScan, TheRecordFromTheCapabilities) {
    LetterPaper();
    struct Case {
        const char* name;
        void (*set)(CCapPool*);
        void (*check)(const tagScanParam&);
    };
    const Case cases[] = {
        {"error diffusion",
         [](CCapPool* pool) {
             SetCapUIntValue(pool, ICAP_PIXELTYPE, 0);
             std::uint8_t item[34] = {15};
             std::memcpy(item + 1, "Error Diffusion", 15);
             SetCapStrValue(pool, ICAP_HALFTONES, item);
             SetCapSIntValue(pool, QZCAP_BINIPFILTER, 3);
         },
         [](const tagScanParam& p) {
             EXPECT_EQ(p.nColorMode, 0);
             EXPECT_EQ(p.nBinarizeType, 1);
             EXPECT_EQ(p.nBinIPFilter, 2);
         }},
        {"tone levels at the low ends",
         [](CCapPool* pool) {
             SetCapFloatValue(pool, ICAP_BRIGHTNESS, -1000);
             SetCapFloatValue(pool, ICAP_CONTRAST, -1000);
         },
         [](const tagScanParam& p) {
             EXPECT_EQ(p.nBrightness[0], 1);
             EXPECT_EQ(p.nContrast[0], 1);
             EXPECT_EQ(p.nBrightness[1], 1) << "the back follows the front";
         }},
        {"tone levels at the high ends, the back its own",
         [](CCapPool* pool) {
             SetCapFloatValue(pool, ICAP_BRIGHTNESS, 1000);
             SetCapFloatValue(pool, ICAP_CONTRAST, 1000);
             SetCapUIntValue(pool, QZCAP_BACKBRIGHTNESSON, 1);
             SetCapFloatValue(pool, QZCAP_BACKBRIGHTNESS, -1000);
         },
         [](const tagScanParam& p) {
             EXPECT_EQ(p.nBrightness[0], 255);
             EXPECT_EQ(p.nContrast[0], 7);
             EXPECT_EQ(p.nBrightness[1], 1);
             EXPECT_EQ(p.nContrast[1], 7);
         }},
        {"gamma curves by mask",
         [](CCapPool* pool) {
             SetCapSIntValue(pool, QZCAP_GAMMAMETHOD, 1);
             SetCapUIntValue(pool, QZCAP_GAMMACURVEMASK, 0x12);  // front red, back gray
             std::uint8_t curve[256];
             for (int i = 0; i < 256; ++i) curve[i] = static_cast<std::uint8_t>(255 - i);
             pool->GetCapability(QZCAP_GAMMACURVE + 1)->SetValue(curve, kCapCurrent);
             pool->GetCapability(QZCAP_GAMMACURVE | kBackSide)->SetValue(curve, kCapCurrent);
             SetCapFloatValue(pool, QZCAP_GAMMAVALUE, 2.2f);
         },
         [](const tagScanParam& p) {
             EXPECT_EQ(p.GammaFront[1][0], 255) << "the red curve";
             EXPECT_EQ(p.GammaFront[0][128], 186) << "gray from gamma 2.2";
             EXPECT_EQ(p.GammaFront[2][128], 128) << "green from gamma 1";
             EXPECT_EQ(p.GammaBack[0][0], 255) << "the back's own gray curve";
             EXPECT_EQ(p.GammaBack[1][0], 0);
             EXPECT_EQ(p.nBrightness[0], 0) << "a gamma method leaves the tones to the curves";
             EXPECT_EQ(p.bPhotoMode, 0);
         }},
        {"ultrasonic off clears the exclusion",
         [](CCapPool* pool) {
             SetCapSIntValue(pool, QZCAP_DFDEXCLUDESTART, 10);
             SetCapUIntValue(pool, QZCAP_DFDEXCLUDE, 1);
             SetCapUIntValue(pool, QZCAP_DOUBLEFEEDULTRASONIC, 0);
         },
         [](const tagScanParam& p) {
             EXPECT_EQ(p.nDfdExcludeStart, 0);
             EXPECT_EQ(p.bDfdExclude, 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(ds.SetupCapabilities());
        LetterPaper();
        k.set(pool());
        SourceScanScanner& s = Scripted();
        s.sheets = 1;
        s.pages = {{}};
        ASSERT_EQ(ds.PrepareScan(), TWRC_SUCCESS);
        k.check(s.started);
        ds.mPendingImages = 0;
    }
}

TEST_F(SourceScan, PendingImagesOfTheFirstSheet) {
    struct Case {
        std::int32_t count;
        bool duplex;
        std::int32_t pending;
    };
    const Case cases[] = {{1, true, 1}, {2, true, 2}, {-1, true, 2}, {-1, false, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.count << " " << k.duplex);
        SetCapUIntValue(pool(), CAP_DUPLEXENABLED, k.duplex ? 1 : 0);
        SetCapSIntValue(pool(), CAP_XFERCOUNT, k.count);
        SourceScanScanner& s = Scripted();
        s.sheets = 1;
        s.pages = {{}};
        ds.mPendingImages = 0;
        ASSERT_EQ(ds.PrepareScan(), TWRC_SUCCESS);
        EXPECT_EQ(ds.mPendingImages, k.pending);
        EXPECT_EQ(s.started.nDuplex, k.duplex ? 2 : 0);
    }
}

// --- pages ----------------------------------------------------------------------------------

TEST_F(SourceScan, AutomaticResolutionAndColourComeBackFromThePage) {
    SetCapUIntValue(pool(), QZCAP_AUTORESOLUTION, 1);
    SetCapUIntValue(pool(), QZCAP_AUTOCOLORMODE, 1);
    SourceScanScanner& s = Scripted();
    SourceScanScanner::Page page;
    page.resolution = 200;
    page.colour = 0;
    page.width = 1700;
    page.length = 2200;
    s.pages = {page};
    tagScanParam p{};
    ASSERT_EQ(ds.ScanPage(&p), 0u);
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_XRESOLUTION), 200.0f);
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_YRESOLUTION), 200.0f);
    EXPECT_EQ(GetCapUIntValue(pool(), ICAP_PIXELTYPE), 0u);
    tagKSize detected{};
    ds.GetScanSize(&detected, true);
    EXPECT_EQ(detected.width, 10200.0f);
    EXPECT_EQ(detected.length, 13200.0f);
    ds.RecoverScan();
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_XRESOLUTION), 300.0f);
    EXPECT_EQ(GetCapFloatValue(pool(), ICAP_YRESOLUTION), 300.0f);
    EXPECT_EQ(s.completes, 1);
    EXPECT_EQ(s.finishes, 1);
}

TEST_F(SourceScan, BlankPagesAreDropped) {
    SetCapUIntValue(pool(), QZCAP_SKIPBLANKPAGE, 1);
    SourceScanScanner::Page blankPage;
    blankPage.blank = 1;
    {
        SCOPED_TRACE("a duplex sheet with a blank front");
        SetCapUIntValue(pool(), CAP_DUPLEXENABLED, 1);
        SourceScanScanner& s = Scripted();
        SourceScanScanner::Page back;
        back.width = 22;
        s.pages = {blankPage, back};
        std::uint8_t blank = 9;
        ds.mPendingImages = 0;
        EXPECT_EQ(ds.PerformSkipBlankPages(&blank), 0u);
        EXPECT_EQ(blank, 0);
        EXPECT_EQ(ds.mPendingImages, 1) << "2 less the dropped front";
        EXPECT_EQ(s.completes, 1) << "only the front dropped";
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages.front().width, 22) << "the back is the page held";
        EXPECT_EQ(s.starts, 1);
    }
    {
        SCOPED_TRACE("every page blank, sheet by sheet");
        SetCapUIntValue(pool(), CAP_DUPLEXENABLED, 0);
        SetCapUIntValue(pool(), CAP_AUTOFEED, 0);
        SetCapUIntValue(pool(), CAP_AUTOSCAN, 0);
        SourceScanScanner& s = Scripted();
        s.pages = {blankPage, blankPage};
        std::uint8_t blank = 0;
        ds.mPendingImages = 0;
        EXPECT_EQ(ds.PerformSkipBlankPages(&blank), COrvaQZ::kNoPage);
        EXPECT_EQ(blank, 1);
        EXPECT_EQ(ds.mPendingImages, 0);
        EXPECT_EQ(s.starts, 2) << "a new scan for the second sheet";
        EXPECT_EQ(s.completes, 2);
        EXPECT_EQ(s.finishes, 2);
        EXPECT_TRUE(alerts->shown().empty()) << "no transfer and no alert";
    }
    {
        SCOPED_TRACE("a kept double feed is reported, not dropped");
        SourceScanScanner& s = Scripted();
        SourceScanScanner::Page kept;
        kept.code = COrvaQZ::kKeptDoubleFeed;
        kept.blank = 1;
        s.pages = {kept};
        std::uint8_t blank = 0;
        EXPECT_EQ(ds.IsBlankPage(&blank, nullptr), COrvaQZ::kKeptDoubleFeed);
        EXPECT_EQ(blank, 1);
        EXPECT_EQ(s.completes, 0);
        SourceScanScanner::Page failed;
        failed.code = COrvaQZ::kPaperJam;
        s.pages = {failed};
        EXPECT_EQ(ds.IsBlankPage(&blank, nullptr), COrvaQZ::kPaperJam);
        EXPECT_EQ(s.completes, 1) << "a failed page is completed";
    }
}

// --- timers and waiting --------------------------------------------------------------------

TEST_F(SourceScan, IdleTimersRunWhileThePageAndItsRowsComeAndNoneIsLeft) {
    SourceScanScanner& s = Scripted();
    s.pages = {{}};
    s.pageTime = Clock::seconds(1.0);
    s.readTime = Clock::seconds(3.0);
    tagScanParam p{};
    ASSERT_EQ(ds.ScanPage(&p), 0u);
    EXPECT_EQ(ds.idles, 3) << "every 0.3 s of one second";
    EXPECT_FALSE(RunLoop::current().hasScheduled(RunLoopMode::Default));

    ds.idles = 0;
    std::uint8_t row[8];
    TW_UINT32 rows = 1;
    EXPECT_EQ(ds.ReadImage(row, sizeof row, &rows), TWRC_SUCCESS);
    EXPECT_EQ(ds.idles, 1 + 3) << "once at once, then every second";
    EXPECT_FALSE(RunLoop::current().hasScheduled(RunLoopMode::Default));
    for (RunLoopMode mode : {RunLoopMode::ModalPanel, RunLoopMode::EventTracking})
        EXPECT_FALSE(RunLoop::current().hasScheduled(mode));

    // The progress window's Cancel and the scan panel's stop abort the scan.
    SourceScanWindow& w = Window();
    w.cancel = true;
    s.pages = {{}};
    ASSERT_EQ(ds.ScanPage(&p), 0u);
    EXPECT_EQ(s.aborts, 3);
    w.cancel = false;
    w.panelVisible = true;
    w.panel = {0, 2};
    s.pages = {{}};
    ASSERT_EQ(ds.ScanPage(&p), 0u);
    EXPECT_EQ(s.aborts, 4);
}

TEST_F(SourceScan, WaitingForTheUser) {
    SetCapSIntValue(pool(), QZCAP_MANUALFEEDWAIT, 5);
    {
        SCOPED_TRACE("continue and stop at the scan panel");
        SourceScanScanner& s = Scripted();
        SourceScanWindow& w = Window();
        w.panel = {0, 0, 1};
        EXPECT_EQ(ds.WaitForUserAction(false), 1);
        EXPECT_EQ(w.idles, 3);
        w.panel = {2};
        EXPECT_EQ(ds.WaitForUserAction(false), 2);
        // The scanner's keys: a numbered key goes on, the stop key stops.
        s.keys = {0x0, 0x8000};
        EXPECT_EQ(ds.WaitForUserAction(false), 2);
        s.keys = {0x4};
        EXPECT_EQ(ds.WaitForUserAction(false), 1);
        s.keys = {0};
        w.cancel = true;
        EXPECT_EQ(ds.WaitForUserAction(false), 3);
    }
    {
        SCOPED_TRACE("a sheet that lies longer than the wait starts the scan");
        ds.mUIController.reset();
        SourceScanScanner& s = Scripted();
        s.sheets = 1;
        const Clock::TimePoint start = clock->now();
        EXPECT_EQ(ds.WaitForUserAction(true), 1);
        const Clock::Duration waited = clock->now() - start;
        EXPECT_GT(waited, Clock::seconds(5));
        EXPECT_LT(waited, Clock::seconds(5.5)) << "rounds of 0.1 s without a window";
    }
    {
        SCOPED_TRACE("manual feed: the panel's continue, then its stop");
        SetCapSIntValue(pool(), QZCAP_MANUALFEED, 1);
        SourceScanScanner& s = Scripted();
        SourceScanWindow& w = Window();
        s.sheets = 0;
        w.panel = {1};
        ds.mPendingImages = 0;
        EXPECT_EQ(ds.PrepareScan(), 2) << "call again";
        EXPECT_FALSE(ds.mBatch.Ends());
        w.panel = {2};
        EXPECT_EQ(ds.PrepareScan(), 3);
        EXPECT_TRUE(ds.mBatch.Ends());
        const std::vector<std::uint32_t> states = {0x10003, 3, 0x10002, 0x10003, 3, 0};
        EXPECT_EQ(w.panelStates, states);
        EXPECT_TRUE(alerts->shown().empty());
    }
}

TEST_F(SourceScan, ErrorsReachTheAlert) {
    struct Case {
        std::uint32_t code;
        int button;
        TW_UINT16 answer;
        const char* message;
    };
    const Case cases[] = {
        {COrvaQZ::kPaperJam, Kez::Platform::AlertAnswer::kFirstButton, 3, "The paper has jammed."},
        {COrvaQZ::kCoverOpen, Kez::Platform::AlertAnswer::kFirstButton, 3, "The scanner's cover is open."},
        {COrvaQZ::kNoPage, Kez::Platform::AlertAnswer::kFirstButton, 2, "There is no page to scan."},
        {COrvaQZ::kNoPage, Kez::Platform::AlertAnswer::kSecondButton, 3, "There is no page to scan."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.code);
        SourceScanScanner& s = Scripted();
        s.sheets = k.code == COrvaQZ::kNoPage ? 0 : 1;
        SourceScanScanner::Page page;
        page.code = k.code;
        s.pages = {page};
        alerts->queue({k.button, false});
        const std::size_t before = alerts->shown().size();
        ds.mPendingImages = 0;
        ds.mConditionCode = TWCC_BADVALUE;
        EXPECT_EQ(ds.PrepareScan(), k.answer);
        EXPECT_TRUE(ds.mBatch.Ends());
        EXPECT_EQ(ds.mConditionCode, TWCC_SUCCESS);
        ASSERT_EQ(alerts->shown().size(), before + 1);
        EXPECT_EQ(alerts->shown().back().message, k.message);
    }
    // Codes that show nothing.
    EXPECT_EQ(ds.ShowAlert(0), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kBatchEnded), 0);
    EXPECT_EQ(ds.ShowAlert(COrvaQZ::kCancelled), 3);
    EXPECT_EQ(ds.ShowContinueModeAlert(COrvaQZ::kPaperJam), 3);
}

TEST_F(SourceScan, TheWindowWithoutShowingIt) {
    EXPECT_EQ(ds.CreateUserInterface(), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_OPERATIONERROR) << "no window class";
    registerUIControllerMaker(kUIControllerClassName, [] {
        return std::unique_ptr<IQZUIController>(std::make_unique<SourceScanWindow>());
    });
    EXPECT_EQ(ds.CreateUserInterface(), TWRC_SUCCESS);
    registerUIControllerMaker(kUIControllerClassName, nullptr);
    auto* window = dynamic_cast<SourceScanWindow*>(ds.mUIController.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->setUp) << "set up for a setup sequence";
}

TEST_F(SourceScan, TheFinalFilterSettings) {
    SetCapSIntValue(pool(), QZCAP_GAMMAMETHOD, 1);
    Kez::Platform::DictionaryRef colour = ds.FinalFilterSettings(2);
    for (const char* key : {"RedGammaTable", "GreenGammaTable", "BlueGammaTable"}) {
        ASSERT_NE(colour->get(key).bytes(), nullptr) << key;
        EXPECT_EQ(colour->get(key).bytes()->size(), 256u);
    }
    EXPECT_TRUE(colour->get("GrayGammaTable").isNull());
    EXPECT_TRUE(colour->get("Brightness").isNull());
    EXPECT_FALSE(colour->get("PhotoMode").isNull());
    EXPECT_TRUE(colour->get("GrayToBin").isNull());

    // Black and white in Pramix mode: its own tones even with a gamma method.
    SetCapUIntValue(pool(), QZCAP_PRAMIX, 1);
    SetCapSIntValue(pool(), QZCAP_PRAMIXBRIGHTNESS, 7);
    SetCapSIntValue(pool(), QZCAP_SKIPBLANKPAGE, 1);
    SetCapSIntValue(pool(), QZCAP_BLANKSKIPLEVEL, 3);
    Kez::Platform::DictionaryRef bw = ds.FinalFilterSettings(0);
    EXPECT_EQ(bw->get("Brightness").asInt(), 7);
    EXPECT_EQ(bw->get("GrayToBin").asInt(), 8);
    EXPECT_EQ(bw->get("CheckBlankPage").asInt(), 3 << 16 | 1);
    EXPECT_FALSE(bw->get("GrayGammaTable").isNull());
    EXPECT_TRUE(bw->get("PhotoMode").isNull());
    EXPECT_EQ(bw->get("EmphasisEdge").asInt() & 0xFFFF, 1);
}

TEST_F(SourceScan, PendingDocumentsOfASheetBySheetScanAreTheFeedersSheets) {
    SetCapSIntValue(pool(), CAP_XFERCOUNT, -1);
    SourceScanScanner& s = Scripted();  // no continuous scan under way
    s.sheets = 1;
    EXPECT_EQ(ds.GetPendingDocumentCount(), -1);
    s.sheets = 0;
    EXPECT_EQ(ds.GetPendingDocumentCount(), 0);
    ds.mPendingImages = 1;
    EXPECT_EQ(ds.GetPendingDocumentCount(), -1) << "an image of the sheet is still to come";
    ds.mPendingImages = 0;
    SetCapSIntValue(pool(), CAP_XFERCOUNT, 10);
    ds.mImagesTransferred = 3;
    EXPECT_EQ(ds.GetPendingDocumentCount(), 7);
}
