// The Halvo data source's session and page loop in process: opening under
// the scanner lock (on the virtual clock), the network scanner's identity,
// enabling with a scripted window, the end of each transfer, the one-shot
// transfer-ready timer, the pass-through service commands and closing in
// the middle of a batch. A scripted connection serves the pages; the
// callbacks reach a recording source-manager entry.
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
#include "Halvo/Core/Base/ExclusiveLock.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Kez/KezPaths.h"
#include "Platform/Alerts.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "ScannerFixtures.h"
#include "harness/PassThruHarness.h"
#include "support/HarnessRun.h"

using namespace HalvoScannerTest;
using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;
using Kez::Platform::VirtualClock;

namespace {

// The messages the source sent, in the order they went out. The fixture empties the list before
// each test. A test that checks twice, like the timer test, clears it itself in between, or the
// first request would still be there.
std::vector<TW_UINT16> gCallbacks;
// Stop count for the closing test, kept out here because that test reads it after the source is
// gone. Each round sets it to 0 and points the scanner's `abortCount` at it.
int gAborts = 0;

// SetUp installs this as `CDataSource::sDSMEntry`, so what the source would tell the source
// manager lands in `gCallbacks`. It keeps the message alone and answers success, so a callback
// never looks refused to the source.
TW_UINT16 RecordCallback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF) {
    gCallbacks.push_back(msg);
    return TWRC_SUCCESS;
}

// A connection whose pages a test scripts: ScanPage describes the held
// page, ScanComplete drops it.
class ScriptedScanner : public COrvaQZ {
public:
    // One scripted answer of ScanPage. Code 0 is a page the scanner holds; any other code is an
    // error answered in place of a page. A plain `{}` is therefore a good page that is not blank.
    struct Page {
        std::uint32_t code = 0;
        std::uint8_t blank = 0;
    };
    // The base class gets no connection. The calls overridden here answer from the script and the
    // counters below, without a scanner behind them.
    ScriptedScanner() : COrvaQZ(nullptr) {}
    // The front entry is the page held now; the ones behind it follow in feeding order. An empty
    // queue means an empty feeder, both to ScanPage and to the document status.
    std::deque<Page> pages;
    bool continuous = false;
    int starts = 0, scans = 0, completes = 0, finishes = 0, aborts = 0;
    std::uint32_t serialSent[4] = {};

    std::uint32_t StartScan(tagScanParam*) override {
        ++starts;
        return 0;
    }
    // A good page stays at the front, so asking again describes the same page until ScanComplete
    // drops it. An error entry is removed as it is reported. With a jam followed by a good page,
    // the first call answers the jam and the second answers 0 for the page behind it. With nothing
    // queued the batch has ended and the record is left untouched.
    std::uint32_t ScanPage(tagScanParam* p) override {
        ++scans;
        if (pages.empty()) return kBatchEnded;
        p->bBlankPage = pages.front().blank;
        p->nPageResolution = 300;
        const std::uint32_t code = pages.front().code;
        if (code != 0) pages.pop_front();
        return code;
    }
    // Dropping with nothing held is allowed and still counted, so `completes` counts the calls,
    // not the pages removed.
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
        if (abortCount) ++*abortCount;
        return 0;
    }
    int* abortCount = nullptr;  // outlives the connection
    std::uint32_t GetScannerError() override { return 0; }
    // Answers from the virtual clock's present time. Names other than the three below give 0, and
    // the call itself succeeds every time. The answer is written as four bytes, so `out` must have
    // room for that many.
    std::uint32_t GetStatus(const char* name, void* out) override {
        const Clock::TimePoint now = Clock::shared()->now();
        // Sheets due at `loadAt` reach the feeder at the first status query at or after that time,
        // not by themselves: a wait that never asks never sees them. Emptying `loaded` keeps the
        // same sheets from being laid in twice.
        if (!loaded.empty() && now >= loadAt) {
            pages.insert(pages.end(), loaded.begin(), loaded.end());
            loaded.clear();
        }
        std::uint32_t value = 0;
        if (std::strcmp(name, "DocumentReadyStatus") == 0) value = pages.empty() ? 0 : 8;
        if (std::strcmp(name, "MaxScanLength") == 0) value = 355600;
        // The key counts as held down: every query from `keyAt` on reports it, so a wait that
        // looks at intervals cannot miss it.
        if (std::strcmp(name, "OperationpanelEZKeyStatus") == 0) value = now >= keyAt ? key : 0;
        if (out != nullptr) std::memcpy(out, &value, sizeof value);
        return 0;
    }
    // A wait nobody ends would spin for ever: the scan counts as aborted
    // once `giveUpAt` has passed.
    std::uint32_t AbortState() override { return Clock::shared()->now() >= giveUpAt ? 1 : 0; }

    // The panel's key word from `keyAt` on; sheets laid into the feeder at
    // `loadAt`.
    std::uint32_t key = 0x4;
    // With this default the key is reported from the first query on. The pass-through test relies
    // on that when it reads back 0x4; the manual feed test sets its own time for each case.
    Clock::TimePoint keyAt{};
    std::deque<Page> loaded;
    Clock::TimePoint loadAt{};
    Clock::TimePoint giveUpAt = Clock::kForever;
};

// The source as the process's one, so that CLOSEDS may delete it.
COrvaQZDS* MakeSource() {
    // The static pointer is the owner: CLOSEDS or TearDown deletes through it. A test that makes
    // several sources must delete the old one and clear the pointer first, or the old one is lost.
    auto* ds = new COrvaQZDS;
    CDataSource::sCurrentDataSource = ds;
    return ds;
}

// Made-up hosts of the two capture codes.
const SHostRow kHostRows[] = {
    {"Pomelo Computer, Inc.", "Picture Intake", CClientApp::kCaptureHost},
    {"Pomelo", "Picture Intake TWAIN", CClientApp::kCaptureTwainHost},
    {"Kez", "Scan Desk", CClientApp::kOwnApplication},
};
// The tests pick their host code through these rows. An identity that matches none of them, such
// as the fixture's default "Kez" and "test", comes out as `kUnknown`.
const SHostTable kHostTable{kHostRows, std::size(kHostRows), nullptr};

// The record starts zeroed and at most size - 1 characters are copied, so a name that is too long
// is cut and still ends in a null. The nonzero Id lets the opening test see that the source kept
// the application's identity.
TW_IDENTITY HostIdentity(const char* manufacturer, const char* product) {
    TW_IDENTITY id{};
    id.Id = 7;
    std::strncpy(id.Manufacturer, manufacturer, sizeof id.Manufacturer - 1);
    std::strncpy(id.ProductName, product, sizeof id.ProductName - 1);
    return id;
}

// Gives each test a process of its own, as far as the source can tell: a fresh folder for home and
// locks, a virtual clock, scripted alerts, a recording callback entry and a made-up host table.
// All of these are process-wide, so whatever SetUp replaces TearDown must put back, or the next
// test inherits it.
class PageLoop : public ::testing::Test {
protected:
    void SetUp() override {
        SourceBundle::get();
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-loop-XXXXXX").string();
        // mkdtemp writes the final name over the X's in `pattern` itself, which is why the folder
        // is taken from the string only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        Kez::KezPaths::setHomeRoot(folder + "/");
        Kez::KezPaths::setLockRoot(folder + "/");
        clock = std::make_shared<VirtualClock>();
        Clock::setShared(clock);
        alerts = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
        Kez::Platform::setAlertPresenter(alerts);
        CDataSource::sDSMEntry = &RecordCallback;
        CClientApp::sHostTable = &kHostTable;
        gCallbacks.clear();
    }
    void TearDown() override {
        // The source goes first, while the virtual clock, the alerts and the folder are still in
        // place for whatever its destructor does. After a test that closed the source the pointer
        // is null, and deleting null does nothing.
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;
        CDataSource::sDSMEntry = nullptr;
        CClientApp::sHostTable = &CClientApp::kBuiltInHostTable;
        Kez::Platform::setAlertPresenter(nullptr);
        Clock::setShared(nullptr);
        Kez::KezPaths::setLockRoot({});
        Kez::KezPaths::setHomeRoot({});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // An open source in the middle of a batch over a scripted connection:
    // state 5, an image just taken, for the host of `host`.
    COrvaQZDS& Transferring(const TW_IDENTITY& host = HostIdentity("Kez", "test")) {
        COrvaQZDS& ds = *MakeSource();
        // The result is not kept: the new object is reached through `CClientApp::sClientApp`,
        // where the tests read its host code and later delete it.
        new CClientApp(&host, SHostProcess{});
        EXPECT_TRUE(ds.SetupCapabilities());
        scanner = new ScriptedScanner;
        ds.mScanner = scanner;
        // The state is set by hand instead of going through OPENDS and ENABLEDS, so no scanner
        // lock is taken and no window is made. A test that needs either one sets it up itself, and
        // each test sets `mPendingImages` to suit its case.
        ds.mState = CDataSource::kTransferring;
        ds.mBatch.Ready();
        ds.mImagesTransferred = 1;
        return ds;
    }
    TW_INT16 EndXfer(COrvaQZDS& ds, TW_UINT16 expected = TWRC_SUCCESS) {
        // The count starts at 0x5555 (21845), which no test expects, so a source that forgets to
        // fill it in is noticed. The field is unsigned; read as signed, 0xFFFF becomes the -1 that
        // says more images may follow, in a number not known.
        TW_PENDINGXFERS pending{0x5555, 0};
        EXPECT_EQ(ds.PendingEndXfers(&origin, &pending), expected);
        return static_cast<TW_INT16>(pending.Count);
    }
    // Moves the clock in steps of 0.05 s and runs the due timers after each one, so a timer fires
    // within a step of its time. One large jump would not show whether it fired too early.
    void Pass(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            clock->advance(Clock::seconds(0.05));
            RunLoop::current().runDue(RunLoopMode::Default);
        }
    }

    std::string folder;
    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<Kez::Platform::ScriptedAlertPresenter> alerts;
    ScriptedScanner* scanner = nullptr;
    TW_IDENTITY origin = HostIdentity("Kez", "test");
};

}  // namespace

// --- opening and closing ------------------------------------------------------------------

TEST_F(PageLoop, OpeningTriesTheLockThreeTimesThenHoldsItUntilClosed) {
    // This test takes the real way through OPENDS, so the source needs linked connection bundles
    // in which to find a scanner, unlike the tests that start from `Transferring`.
    LinkedBundles bundles(halvoScenario(""));
    ExclusiveLock* other = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
    ASSERT_TRUE(LockObject(other, true, 0));
    COrvaQZDS* ds = MakeSource();
    TW_IDENTITY identity{};
    identity.Id = 42;
    // Nothing in the test itself moves the clock during the open, so the difference is exactly
    // what the source waited: 3 x 1.5 s = 4.5 s. The third try is thus followed by a full wait as
    // well.
    const Clock::TimePoint start = clock->now();
    EXPECT_EQ(ds->OpenDS(&origin, &identity), TWRC_FAILURE);
    EXPECT_EQ(ds->GetConditionCode(), TWCC_MAXCONNECTIONS);
    EXPECT_EQ(clock->now() - start, Clock::seconds(4.5)) << "three tries 1.5 s apart";
    // A refused open must leave no trace, neither a state nor a lock object, because the same
    // source object is opened again below.
    EXPECT_EQ(ds->mState, CDataSource::kClosed);
    EXPECT_EQ(ds->mLock, nullptr);
    DestroyExclusiveLockObject(other);  // sleeps out the source's yield request

    ASSERT_EQ(ds->OpenDS(&origin, &identity), TWRC_SUCCESS);
    EXPECT_EQ(ds->mState, CDataSource::kOpen);
    EXPECT_EQ(identity.Id, 42u) << "the manager's Id";
    EXPECT_EQ(TW_UINT32{ds->mIdentity.Id}, 42u);
    EXPECT_STREQ(identity.ProductName, "Orvat Halvo TWAIN");
    EXPECT_EQ(TW_UINT32{ds->mAppIdentity.Id}, TW_UINT32{origin.Id}) << "the destination of callbacks";
    EXPECT_FALSE(ds->mSavedSettings.isNull()) << "the settings snapshot";
    other = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
    EXPECT_FALSE(LockObject(other, false, 0)) << "held from OPENDS";
    // Closing deletes the object behind `ds`, so from here on only the static pointers and the
    // lock can be looked at.
    EXPECT_EQ(ds->CloseDS(&origin, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(CDataSource::sCurrentDataSource, nullptr) << "the object is gone";
    EXPECT_EQ(CClientApp::sClientApp, nullptr);
    EXPECT_TRUE(LockObject(other, false, 0)) << "released at CLOSEDS";
    DestroyExclusiveLockObject(other);
}

TEST_F(PageLoop, OnlyTheMarkedIdentityWithAZeroFamilyOpensANetworkScanner) {
    std::string marker = kNetworkIdentityMarker;
    struct Case {
        const char* what;
        std::string manufacturer;
        std::uint8_t family0;
        bool network;
    };
    // Each of the last three cases breaks one condition and leaves the rest valid, the record tag
    // and address included, so a source that skips that check would open the network scanner and
    // fail here.
    const Case cases[] = {
        {"the marker", marker, 0, true},
        {"the marker, a family that does not start with zeros", marker, 'O', false},
        {"31 characters of it", marker.substr(0, 31), 0, false},
        {"another text", std::string(32, 'A'), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkedBundles bundles(halvoScenario(""));
        COrvaQZDS* ds = MakeSource();
        TW_IDENTITY identity{};
        // The name is laid out as a counted string: the length in byte 0, the text from byte 1.
        // For the text of 32 A's that is 32 in byte 0 and the letters in bytes 1 to 32, so a
        // shorter text differs in its length byte too.
        identity.Manufacturer[0] = static_cast<char>(c.manufacturer.size());
        std::memcpy(identity.Manufacturer + 1, c.manufacturer.data(), c.manufacturer.size());
        // Layout of the family field: byte 0 from the case, bytes 1 to 3 zero, the tag in bytes 4
        // to 7 in the machine's byte order, then the address as text from byte 8. The nine bytes
        // copied there are eight characters and the closing null.
        identity.ProductFamily[0] = static_cast<char>(c.family0);
        const std::uint32_t tag = kNetworkRecordTag;
        std::memcpy(identity.ProductFamily + 4, &tag, 4);
        std::memcpy(identity.ProductFamily + 8, "10.0.0.9", 9);
        TW_IDENTITY data = identity;
        ASSERT_EQ(ds->OpenDS(&origin, &data), TWRC_SUCCESS);
        EXPECT_EQ(ds->mNetworkRecord != nullptr, c.network);
        // Exactly one of the two bundles may be asked for its scanners. The expected counts are 0
        // and 1 in every round, as each round links its own bundles.
        EXPECT_EQ(LinkedBundles::network().lists, c.network ? 1 : 0);
        EXPECT_EQ(LinkedBundles::usb().lists, c.network ? 0 : 1);
        if (c.network) {
            EXPECT_EQ(std::string(LinkedBundles::network().lastRequest.form.network.address), "10.0.0.9");
        }
        EXPECT_EQ(ds->CloseDS(&origin, nullptr), TWRC_SUCCESS);
    }
}

TEST_F(PageLoop, ClosingOrTheApplicationsEndInTheMiddleOfABatchStopsItAndFreesTheLock) {
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "application ends" : "CLOSEDS");
        COrvaQZDS& ds = Transferring();
        // `Transferring` skips OPENDS, so the lock that OPENDS would hold is taken here by hand.
        // Without it, the check at the end that the lock is free would prove nothing.
        ds.mLock = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
        ASSERT_TRUE(LockObject(static_cast<ExclusiveLock*>(ds.mLock), true, 0));
        ASSERT_TRUE(ds.AddWindowNotificationHandlers());
        ds.mPendingImages = 1;
        gAborts = 0;
        scanner->abortCount = &gAborts;
        if (terminate)
            ds.HandleApplicationWillTerminateNotification({});
        else
            EXPECT_EQ(ds.CloseDS(&origin, nullptr), TWRC_SUCCESS);
        EXPECT_EQ(gAborts, 1) << "the scan was stopped first";
        EXPECT_EQ(CDataSource::sCurrentDataSource, nullptr);
        // A second lock object of the same name is the probe: it can take the lock only if the
        // source has let go of it.
        ExclusiveLock* other = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
        EXPECT_TRUE(LockObject(other, false, 0)) << "the lock was released";
        DestroyExclusiveLockObject(other);
        // No routing is left: a notification now reaches nothing.
        Kez::Platform::NotificationCenter::defaultCenter().post("XferReadyNotification");
        EXPECT_TRUE(gCallbacks.empty());
    }
}

// --- enabling with a window ------------------------------------------------------------------

namespace {

// Kept outside the window because the source owns the window and destroys it before the test reads
// the counts.
struct WindowLog {
    int made = 0, shown = 0, cancelled = 0;
    // 99 is neither on nor off, so a window that was never shown cannot pass for one shown with
    // the right duplex setting.
    std::uint32_t duplexWhenShown = 99;
    CCapPool* pool = nullptr;
};
WindowLog gWindow;

class ScriptedWindow : public IQZUIController {
public:
    // Reads the duplex setting at the very moment of showing. Read after ENABLEDS returned, it
    // could not tell whether duplex was switched on before the window appeared or after.
    void showMainWindow() override {
        ++gWindow.shown;
        gWindow.duplexWhenShown = GetCapUIntValue(gWindow.pool, CAP_DUPLEXENABLED);
    }
    bool isMainWindowVisible() override { return true; }
    void cancelDelayedPerforms() override { ++gWindow.cancelled; }
};

}  // namespace

TEST_F(PageLoop, EnablingWithTheWindow) {
    registerUIControllerMaker(kUIControllerClassName, []() -> std::unique_ptr<IQZUIController> {
        ++gWindow.made;
        return std::make_unique<ScriptedWindow>();
    });
    const TW_IDENTITY capture = HostIdentity("Pomelo", "Picture Intake TWAIN");
    COrvaQZDS& ds = Transferring(capture);
    ASSERT_EQ(CClientApp::sClientApp->GetHostCode(), CClientApp::kCaptureTwainHost);
    // The log is cleared first and given the pool second; the other way round the pool would be
    // lost and the window would read through a null pointer.
    gWindow = {};
    gWindow.pool = ds.mCapPool.get();
    ds.mState = CDataSource::kOpen;
    // Skip-blank on with duplex off is the combination the enable has to correct, so the 1 seen by
    // the window can only come from the source.
    SetCapUIntValue(ds.mCapPool.get(), QZCAP_SKIPBLANKPAGE, 1);
    SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 0);
    TW_USERINTERFACE ui{1, 0, nullptr};
    ASSERT_EQ(ds.EnableDS(&origin, &ui), TWRC_SUCCESS);
    EXPECT_EQ(ds.mState, CDataSource::kEnabled);
    EXPECT_EQ(gWindow.duplexWhenShown, 1u) << "skip-blank switches duplex on before the window appears";
    ASSERT_NE(ds.mUIController, nullptr);
    EXPECT_TRUE(gCallbacks.empty());

    // The capture host's ENABLEDS while the window is up: success, nothing touched.
    ds.mPendingImages = 5;
    // Duplex goes back to off while skip-blank is still on. If the second ENABLEDS ran its full
    // course it would switch duplex on again and make another window; the values 5, 0 and one
    // window made show that it returned early.
    SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 0);
    EXPECT_EQ(ds.EnableDS(&origin, &ui), TWRC_SUCCESS);
    EXPECT_EQ(gWindow.made, 1);
    EXPECT_EQ(ds.mPendingImages, 5);
    EXPECT_EQ(GetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED), 0u);

    // DISABLEDS withdraws the window's delayed calls and lets it go.
    EXPECT_EQ(ds.DisableDS(&origin, &ui), TWRC_SUCCESS);
    EXPECT_EQ(ds.mState, CDataSource::kOpen);
    EXPECT_EQ(ds.mUIController, nullptr);
    EXPECT_EQ(gWindow.cancelled, 1);

    // The setup-only enable shows a window too; CLOSEDS lets it go the same way.
    std::uint8_t flag = 0;
    // The first window is gone by now, so this enable makes a second one and `made` goes from 1 to
    // 2. `mShowUI` stays 0 although a window is up.
    ASSERT_EQ(ds.EnableDSUIOnly(&origin, &flag), TWRC_SUCCESS);
    EXPECT_EQ(ds.mState, CDataSource::kEnabled);
    EXPECT_EQ(gWindow.made, 2);
    EXPECT_EQ(ds.mShowUI, 0);
    EXPECT_EQ(ds.CloseDS(&origin, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(gWindow.cancelled, 2);
    EXPECT_EQ(CDataSource::sCurrentDataSource, nullptr);
    registerUIControllerMaker(kUIControllerClassName, nullptr);
}

// --- the end of a transfer ---------------------------------------------------------------------

TEST_F(PageLoop, TheEndOfATransfer) {
    {
        SCOPED_TRACE("no image taken since MSG_XFERREADY");
        COrvaQZDS& ds = Transferring();
        // The host was told that an image is ready but has not fetched it, and the batch is over.
        // Two pages still lie in the script, so the 0 shows that waiting paper alone does not keep
        // a batch going.
        ds.mState = CDataSource::kTransferReady;
        ds.mBatch.End();
        scanner->pages = {{}, {}};
        EXPECT_EQ(EndXfer(ds), 0);
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
        EXPECT_FALSE(ds.mBatch.Pending());
        // Clearing the pointer after the delete matters: TearDown deletes whatever it still points
        // to.
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
    }
    {
        SCOPED_TRACE("CAP_XFERCOUNT 3, three images taken, paper left");
        COrvaQZDS& ds = Transferring();
        // The limit of 3 is reached by the 3 images taken. One image is still pending and two
        // pages are queued, so the count alone must end the batch.
        SetCapSIntValue(ds.mCapPool.get(), CAP_XFERCOUNT, 3);
        ds.mImagesTransferred = 3;
        ds.mPendingImages = 1;
        scanner->pages = {{}, {}};
        EXPECT_EQ(EndXfer(ds), 0);
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
        EXPECT_EQ(scanner->finishes, 1) << "the scanner's scan ended";
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
    }
    {
        SCOPED_TRACE("duplex, continuous");
        COrvaQZDS& ds = Transferring();
        // A count of -1 sets no limit, so only the paper running out can end this batch.
        SetCapSIntValue(ds.mCapPool.get(), CAP_XFERCOUNT, -1);
        SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 1);
        SetCapUIntValue(ds.mCapPool.get(), CAP_AUTOFEED, 1);
        SetCapSIntValue(ds.mCapPool.get(), QZCAP_SKIPBLANKPAGE, 0);
        ds.mPendingImages = 2;
        scanner->pages = {{}, {}, {}, {}};  // front and back of two sheets; the front taken
        // Stands for the host taking the front: four pages become three, and the back of the first
        // sheet is now the held page.
        scanner->pages.pop_front();
        EXPECT_EQ(EndXfer(ds), -1);
        EXPECT_EQ(ds.mState, CDataSource::kTransferReady);
        EXPECT_EQ(scanner->starts, 0) << "the back follows without a new scan";
        EXPECT_EQ(scanner->scans, 1);
        scanner->pages.pop_front();  // the back taken
        // No image is really transferred here, so the state is put back by hand, as taking an
        // image would have left it.
        ds.mState = CDataSource::kTransferring;
        EXPECT_EQ(EndXfer(ds), -1);
        EXPECT_EQ(scanner->scans, 2) << "the next sheet is scanned before ENDXFER returns";
        scanner->pages.clear();
        ds.mState = CDataSource::kTransferring;
        EXPECT_EQ(EndXfer(ds), 0) << "the feeder ran empty";
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
    }
    {
        SCOPED_TRACE("skip-blank: a blank page is never handed over");
        COrvaQZDS& ds = Transferring();
        SetCapSIntValue(ds.mCapPool.get(), CAP_XFERCOUNT, -1);
        SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 0);
        SetCapUIntValue(ds.mCapPool.get(), CAP_AUTOFEED, 1);
        SetCapSIntValue(ds.mCapPool.get(), QZCAP_SKIPBLANKPAGE, 1);
        ds.mPendingImages = 1;
        ScriptedScanner::Page blank;
        blank.blank = 1;
        // ScanPage leaves a good page at the front, so a blank one goes only when the source calls
        // ScanComplete. Three entries less two drops leave one, the page that is not blank.
        scanner->pages = {blank, blank, {}};
        EXPECT_EQ(EndXfer(ds), -1);
        EXPECT_EQ(scanner->completes, 2) << "both blank pages dropped";
        ASSERT_EQ(scanner->pages.size(), 1u);
        EXPECT_EQ(scanner->pages.front().blank, 0) << "the page to hand over next";
        EXPECT_EQ(ds.mState, CDataSource::kTransferReady);
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
    }
    {
        SCOPED_TRACE("automatic resolution: 300 dpi after the batch");
        COrvaQZDS& ds = Transferring();
        SetCapFloatValue(ds.mCapPool.get(), QZCAP_AUTORESOLUTION, 1);
        SetCapFloatValue(ds.mCapPool.get(), ICAP_XRESOLUTION, 200);
        SetCapFloatValue(ds.mCapPool.get(), ICAP_YRESOLUTION, 200);
        // Set once more after the two resolutions, so that it stands at 1 whatever setting them
        // did to it. The 200 dpi start makes the change to 300 visible.
        SetCapFloatValue(ds.mCapPool.get(), QZCAP_AUTORESOLUTION, 1);
        ds.mBatch.End();
        EXPECT_EQ(EndXfer(ds), 0);
        EXPECT_EQ(GetCapFloatValue(ds.mCapPool.get(), ICAP_XRESOLUTION), 300.0f);
        EXPECT_EQ(GetCapFloatValue(ds.mCapPool.get(), ICAP_YRESOLUTION), 300.0f);
    }
}

// --- manual feed, cancelling, continue mode ---------------------------------------------------

namespace {

// Sets up a simplex batch fed one sheet after another with no skip-blank:
// the one image of the sheet just taken, the feeder empty.
void FeedSheets(COrvaQZDS& ds, std::int32_t manualFeed) {
    CCapPool* pool = ds.mCapPool.get();
    SetCapSIntValue(pool, CAP_XFERCOUNT, -1);
    SetCapUIntValue(pool, CAP_DUPLEXENABLED, 0);
    SetCapUIntValue(pool, CAP_AUTOFEED, 1);
    SetCapSIntValue(pool, QZCAP_SKIPBLANKPAGE, 0);
    SetCapSIntValue(pool, QZCAP_MANUALFEED, manualFeed);
    // Waiting time in seconds. In mode 3 a sheet laid in after 1 s therefore starts the scan at
    // about 1 + 5 = 6 s, the figure in the first case of the manual feed test.
    SetCapSIntValue(pool, QZCAP_MANUALFEEDWAIT, 5);
    // In simplex a sheet has one image, and that one has been taken. The end of the transfer thus
    // finishes the sheet and the source must turn to the feeder for the next.
    ds.mPendingImages = 1;
}

// A window whose continue-mode alert answers at once.
class ContinueWindow : public IQZUIController {
public:
    // Keeps the message and returns the preset answer without waiting for anyone. The case table
    // shows the answers in use: 1 goes on, 2 stops, 3 scans the sheet again.
    int runModalContinueModeAlert(bool doubleFeed, const std::string& message) override {
        messages.push_back(message);
        return answer;
    }
    int answer = 0;
    std::vector<std::string> messages;
};

}  // namespace

TEST_F(PageLoop, ManualFeedWaitsForTheNextSheetOrTheKey) {
    // Times in seconds after ENDXFER began; a negative time: never.
    const struct {
        const char* name;
        std::int32_t manualFeed;
        double loadAt, keyAt;
        std::uint32_t key;
        TW_INT16 count;
        double returnsAfter;
    } cases[] = {
        {"mode 3: a sheet lying more than 5 s starts the scan, no key pressed", 3, 1.0, -1, 0, -1, 6.0},
        {"mode 3: the scan key starts it sooner", 3, 1.0, 2.0, 0x1, -1, 2.0},
        {"mode 2: a lying sheet waits for the key", 2, 1.0, 20.0, 0x1, -1, 20.0},
        {"mode 3: the stop key ends the batch", 3, -1, 3.0, 0x8000, 0, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COrvaQZDS& ds = Transferring();
        FeedSheets(ds, c.manualFeed);
        // The clock runs on from case to case, so all times of a case are counted from its own
        // start.
        const Clock::TimePoint start = clock->now();
        scanner->key = c.key;
        scanner->keyAt = c.keyAt < 0 ? Clock::kForever : start + Clock::seconds(c.keyAt);
        scanner->loaded = {{}};
        scanner->loadAt = c.loadAt < 0 ? Clock::kForever : start + Clock::seconds(c.loadAt);
        // Well past the longest case, which ends at 20 s. It cuts short only a wait that has
        // already gone wrong, which then fails the checks instead of hanging the test.
        scanner->giveUpAt = start + Clock::seconds(60);
        EXPECT_EQ(EndXfer(ds), c.count);
        const double waited = std::chrono::duration<double>(clock->now() - start).count();
        // The wait looks every 0.1 s and wants the sheet there for more
        // than the waiting time.
        EXPECT_GE(waited, c.returnsAfter);
        // Allows one look of 0.1 s and a little more. A sheet laid in at 1 s has lain for exactly
        // 5 s at 6.0, which is not yet more than 5, so the scan may start at the next look, about
        // 6.1.
        EXPECT_LE(waited, c.returnsAfter + 0.15);
        EXPECT_EQ(ds.mState, c.count != 0 ? CDataSource::kTransferReady : CDataSource::kEnabled);
        EXPECT_TRUE(alerts->shown().empty());
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;
    }
}

TEST_F(PageLoop, ACancelledBatchAnswersCancelOnlyToTheOwnApplication) {
    const struct {
        TW_IDENTITY host;
        std::int32_t code;
        TW_UINT16 result;
    } hosts[] = {
        {HostIdentity("Kez", "Scan Desk"), CClientApp::kOwnApplication, TWRC_CANCEL},
        {HostIdentity("Kez", "test"), CClientApp::kUnknown, TWRC_SUCCESS},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.code);
        COrvaQZDS& ds = Transferring(h.host);
        ASSERT_EQ(CClientApp::sClientApp->GetHostCode(), h.code);
        FeedSheets(ds, 0);
        // A good page waits behind the jam, so the 0 comes from the error and not from an empty
        // feeder.
        scanner->pages = {{COrvaQZ::kPaperJam}, {}};
        // The presenter belongs to the fixture and keeps its alerts through both rounds, hence the
        // comparison with the number before instead of with 1.
        const std::size_t before = alerts->shown().size();
        EXPECT_EQ(EndXfer(ds, h.result), 0);
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
        EXPECT_EQ(alerts->shown().size(), before + 1) << "the jam is shown once";
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;
    }
}

TEST_F(PageLoop, TheContinueModeAlertInTheMiddleOfABatch) {
    // A jam after the request's images were taken asks the window; its
    // answer decides how the batch goes on.
    const struct {
        const char* name;
        int answer;
        TW_INT16 count;
        int restarts;
        std::size_t alertsAfter;  // the presenter's alerts (the jam shown once when stopping)
        int scanMode;
    } cases[] = {
        {"continue: the scan starts again and the next sheet follows", 1, -1, 1, 0, 0},
        {"scan the sheet again as a request of its own", 3, -1, 0, 0, 6},
        {"stop: the jam is shown and the batch ends", 2, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COrvaQZDS& ds = Transferring();
        FeedSheets(ds, 0);
        SetCapUIntValue(ds.mCapPool.get(), QZCAP_CONTINUEMODE, 1);
        // `Transferring` has already counted one image as taken, so a request for one image is
        // complete and the jam falls to the sheet after it.
        ds.mRequestedImages = 1;
        auto window = std::make_unique<ContinueWindow>();
        window->answer = c.answer;
        // The source takes over the window below, so this plain pointer is the way to its
        // messages. It is good until `mUIController` is reset, and every use comes before that.
        ContinueWindow* shown = window.get();
        ds.mUIController = std::move(window);
        // The jam entry disappears as it is reported, so after the answers that go on, the next
        // ScanPage meets a good sheet.
        scanner->pages = {{COrvaQZ::kPaperJam}, {}, {}};
        const std::size_t before = alerts->shown().size();
        EXPECT_EQ(EndXfer(ds), c.count);
        ASSERT_EQ(shown->messages.size(), 1u);
        EXPECT_EQ(shown->messages[0], "The paper has jammed.");
        // Going on is the one answer that restarts the scanner here. Scanning again also answers
        // -1, but marks the request with scan mode 6 and starts nothing within this call.
        EXPECT_EQ(scanner->starts, c.restarts);
        EXPECT_EQ(alerts->shown().size(), before + c.alertsAfter);
        EXPECT_EQ(ds.mScanMode, c.scanMode);
        EXPECT_EQ(ds.mState, c.count != 0 ? CDataSource::kTransferReady : CDataSource::kEnabled);
        ds.mUIController.reset();
        delete CDataSource::sCurrentDataSource;
        CDataSource::sCurrentDataSource = nullptr;
        delete CClientApp::sClientApp;
    }
}

TEST_F(PageLoop, AHostThatWantsAFreshRequestGetsItFromTheTimer) {
    const TW_IDENTITY capture = HostIdentity("Pomelo Computer, Inc.", "Picture Intake");
    COrvaQZDS& ds = Transferring(capture);
    ASSERT_EQ(CClientApp::sClientApp->GetHostCode(), CClientApp::kCaptureHost);
    ASSERT_TRUE(ds.AddWindowNotificationHandlers());
    SetCapSIntValue(ds.mCapPool.get(), CAP_XFERCOUNT, -1);
    SetCapUIntValue(ds.mCapPool.get(), CAP_DUPLEXENABLED, 1);
    SetCapUIntValue(ds.mCapPool.get(), CAP_AUTOFEED, 0);
    ds.mPendingImages = 2;
    scanner->pages = {{}, {}};
    EXPECT_EQ(EndXfer(ds), -1);
    EXPECT_EQ(ds.mState, CDataSource::kTransferring) << "until the timer's request";
    // Three steps bring the clock to 0.15 s, short of the timer; the two steps after that bring it
    // to 0.25 s, past the 0.2 s at which it fires.
    Pass(0.15);
    EXPECT_TRUE(gCallbacks.empty());
    Pass(0.1);
    EXPECT_EQ(gCallbacks, std::vector<TW_UINT16>{MSG_XFERREADY}) << "about 0.2 s later";
    EXPECT_EQ(ds.mState, CDataSource::kTransferReady);

    // MSG_RESET in the interval cancels the request.
    gCallbacks.clear();
    // Puts the source back where it was before the first transfer ended: an image just taken, two
    // images pending, the batch going on and two pages in the script. The same call then starts
    // the timer anew.
    ds.mState = CDataSource::kTransferring;
    ds.mPendingImages = 2;
    ds.mBatch.GoOn();
    scanner->pages = {{}, {}};
    EXPECT_EQ(EndXfer(ds), -1);
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(ds.ResetPendingXfers(&origin, &pending), TWRC_SUCCESS);
    EXPECT_EQ(ds.mState, CDataSource::kEnabled);
    // Five times the timer's interval, so a request that was only delayed and not cancelled would
    // show up.
    Pass(1);
    EXPECT_TRUE(gCallbacks.empty());
    EXPECT_EQ(ds.mXferReadyTimer, nullptr);
}

// --- pass-through and device events --------------------------------------------------------------

TEST_F(PageLoop, PassThroughCommandsCheckEveryLength) {
    COrvaQZDS& ds = Transferring();
    ds.mState = CDataSource::kOpen;
    // Packs the four letters with the first in the top byte: "GtXL" is 47h 74h 58h 4Ch and gives
    // 0x4774584C. The cast to an unsigned byte keeps a character above 7Fh from spreading its sign
    // into the higher bytes.
    const auto code = [](const char* c) {
        return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
               std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
    };
    struct Case {
        const char* what;
        std::uint32_t command;
        TW_UINT32 commandBytes;
        TW_UINT32 dataBytes;  // an allocation of exactly this size
        bool noData;
        TW_UINT16 rc, condition;
        TW_UINT32 xfered;
    };
    // The short cases miss their limit by one byte, 3 for 4 and 15 for 16, so a check that is off
    // by one is caught. The case without data still claims 4 bytes, so the null pointer itself has
    // to be noticed.
    const Case cases[] = {
        {"an abort request outside a wait", code("AbRq"), 4, 0, true, TWRC_CHECKSTATUS, TWCC_SEQERROR, 0},
        {"a command of 3 bytes", code("GtXL"), 3, 4, false, TWRC_FAILURE, TWCC_BADPROTOCOL, 0},
        {"an unknown command", code("GtZZ"), 4, 4, false, TWRC_FAILURE, TWCC_BADPROTOCOL, 0},
        {"no data", code("GtXL"), 4, 4, true, TWRC_FAILURE, TWCC_BADVALUE, 0},
        {"less room than the minimum", code("GtBS"), 4, 3, false, TWRC_FAILURE, TWCC_BADVALUE, 0},
        {"a serial number needs 16 bytes", code("StSN"), 4, 15, false, TWRC_FAILURE, TWCC_BADVALUE, 0},
        {"the maximum length", code("GtXL"), 4, 4, false, TWRC_SUCCESS, TWCC_SUCCESS, 4},
        {"the panel keys and paper", code("GtBS"), 4, 4, false, TWRC_SUCCESS, TWCC_SUCCESS, 4},
        {"shading data without a calibration", code("GtSd"), 4, 8, false, TWRC_SUCCESS, TWCC_SUCCESS, 0},
        {"shading data of no known form", code("StSd"), 4, 8, false, TWRC_FAILURE, TWCC_BADVALUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The command has a heap block of its own with exactly four bytes, so a memory checker can
        // catch a read past its end.
        auto* command = static_cast<std::uint32_t*>(std::malloc(4));
        *command = c.command;
        void* data = c.noData ? nullptr : std::calloc(1, c.dataBytes);
        // The transferred count starts at 0xDEAD, so on success the source must write it, even
        // where the right value is 0, as for the shading data without a calibration.
        TW_PASSTHRU record{command, c.commandBytes, 0, data, c.dataBytes, 0xDEAD};
        ds.mConditionCode = 0;
        EXPECT_EQ(ds.PassThru(&origin, &record), c.rc);
        EXPECT_EQ(ds.GetConditionCode(), c.condition);
        if (c.rc == TWRC_SUCCESS) {
            EXPECT_EQ(record.DataBytesXfered, c.xfered);
        }
        if (c.command == code("GtXL") && c.rc == TWRC_SUCCESS) {
            EXPECT_EQ(*static_cast<std::uint32_t*>(data), 355600u);
        }
        if (c.command == code("GtBS") && c.rc == TWRC_SUCCESS) {
            EXPECT_EQ(*static_cast<std::uint32_t*>(data), 0x4u) << "no paper: the key alone";
        }
        std::free(data);
        std::free(command);
    }
    // While waiting for the user the abort request stops the scan.
    ds.mDeviceEvent = kDeviceEventWaiting;
    std::uint32_t abort = code("AbRq");
    TW_PASSTHRU record{&abort, 4, 0, nullptr, 0, 0};
    EXPECT_EQ(ds.PassThru(&origin, &record), TWRC_SUCCESS);
    EXPECT_EQ(scanner->aborts, 1);

    // The device event: the code, the rest of the record cleared.
    TW_DEVICEEVENT event;
    // Filled with CDh so that a byte the source leaves alone cannot pass for a cleared one. The
    // event code takes the first four bytes, and every byte after them must count as zero.
    std::memset(&event, 0xCD, sizeof event);
    EXPECT_EQ(ds.GetDeviceEvent(&origin, &event), TWRC_SUCCESS);
    EXPECT_EQ(event.Event, kDeviceEventWaiting);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&event);
    EXPECT_EQ(std::count(bytes + 4, bytes + sizeof event, 0), static_cast<long>(sizeof event - 4));
    ds.mState = CDataSource::kClosed;
    EXPECT_EQ(ds.GetDeviceEvent(&origin, &event), TWRC_FAILURE);
    EXPECT_EQ(ds.GetConditionCode(), TWCC_SEQERROR);
}

// A plain TEST without the fixture: the harness runs with none of the replacements that PageLoop
// installs.
TEST(PassThruRecords, CutOrLyingRecordsAreRefusedWithinTheirBuffers) {
    KezTest::runHarness("PassThru", KezFuzz::runPassThru, 0x7A55, 2000, 64);
}
