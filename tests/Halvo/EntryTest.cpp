// The entry and the data-source object in the test process: the triplet
// table's condition-code rules, the transfer group's states, the window's
// notifications turned into callbacks to the host (through the manager's
// entry, a network scanner's entry, or the "DSM Notification" of a source
// inside its host's bundle) and the count of pending documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DataSourceFixtures.h"
#include "Halvo/Core/Base/UIController.h"
#include "Halvo/Core/Source/DSEntry.h"
#include "Platform/Notifications.h"

using namespace HalvoTest;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::Notification;
using Kez::Platform::NotificationCenter;
using Kez::Platform::Value;

namespace {

// What reached a source-manager entry.
struct ManagerCall {
    TW_UINT32 origin, dest;  // Ids; 0 for a null identity
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    // Kept as passed. The tests compare it with null and don't read through it, because what it
    // points to need not outlive the call.
    TW_MEMREF data;
    std::uint32_t stateThen;  // the source's state at the call
};

// Process-wide because the manager entry is a plain function pointer and can carry no object.
// Entries would otherwise pass from one test to the next, so EntryTest::SetUp clears the list and
// puts gAnswer back to success.
std::vector<ManagerCall> gCalls;
// What RecordCall hands back as the host's answer. A test changes it to see that value return as
// the "Code" of the notification.
TW_UINT16 gAnswer = TWRC_SUCCESS;

TW_UINT16 RecordCall(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                     TW_MEMREF data) {
    // The state is read while the call is running, so a test can tell whether the source changed
    // state before or after it called the host. Without a current source the entry gets
    // 0xFFFFFFFF, which can't be mistaken for state 0.
    const CDataSource* source = CDataSource::sCurrentDataSource;
    gCalls.push_back({origin ? origin->Id : 0, dest ? dest->Id : 0, dg, dat, msg, data,
                      source ? source->mState : 0xFFFFFFFFu});
    return gAnswer;
}

// A window that records what the source asks of it.
struct RecordingWindow : IQZUIController {
    // Not owned. The vector must outlive the window, which the source holds through mUIController.
    std::vector<std::string>* calls;
    explicit RecordingWindow(std::vector<std::string>* c) : calls(c) {}
    void setShield(bool on) override { calls->push_back(on ? "setShield:YES" : "setShield:NO"); }
    void hideProgressWindow() override { calls->push_back("hideProgressWindow"); }
    void suspendProgressWindow() override { calls->push_back("suspendProgressWindow"); }
    void hideScanPanel() override { calls->push_back("hideScanPanel"); }
    void closeRequest(bool save) override { calls->push_back(save ? "closeRequest:YES" : "closeRequest:NO"); }
};

// The two Ids differ from each other and from 0, so a swapped origin and destination, or a null
// identity recorded as 0, shows up in a ManagerCall.
constexpr TW_UINT32 kApplicationId = 7;
constexpr TW_UINT32 kSourceId = 12;

// The source of SourceTest as the process's one object, with an
// application identity, the recording manager entry and the window's
// notifications routed; Id kSourceId.
class EntryTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        gCalls.clear();
        gAnswer = TWRC_SUCCESS;
        // These statics point to the fixture's own ds and to the recorder. They outlive the test,
        // so TearDown has to clear them before ds is destroyed.
        CDataSource::sCurrentDataSource = &ds;
        CDataSource::sDSMEntry = &RecordCall;
        ds.mIdentity.Id = kSourceId;
        ds.mAppIdentity.Id = kApplicationId;
        ASSERT_TRUE(ds.AddWindowNotificationHandlers());
    }
    void TearDown() override {
        CDataSource::sCurrentDataSource = nullptr;
        CDataSource::sDSMEntry = nullptr;
        // Undoes what the test of a source inside its host's bundle sets. Left in place, it would
        // send the callbacks of later tests down the notification path instead of to sDSMEntry.
        Kez::Platform::Bundle::setMain(nullptr);
    }

    TW_UINT16 Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        TW_IDENTITY application{};
        application.Id = kApplicationId;
        return DS_Entry(&application, dg, dat, msg, data);
    }
    // Posts a window notification with a "Result" dictionary; the "Code"
    // it got, or -1 without one.
    int Post(const std::string& name, Value object) {
        // The handler writes its answer into this same dictionary, which Post reads as soon as
        // post() returns. That works because the observers have run by then.
        const DictionaryRef result = Dictionary::make();
        NotificationCenter::defaultCenter().post(name, std::move(object),
                                                 Dictionary::make({{"Result", Value(result)}}));
        const Kez::Platform::Integer* code = result->get("Code").integerValue();
        // The code is an unsigned 16-bit number, so -1 can't collide with one. It stands both for
        // a name nobody handles and for a handler that left no answer.
        if (!code) return -1;
        EXPECT_EQ(code->width, Kez::Platform::IntWidth::UInt16);
        return static_cast<int>(code->asUnsigned());
    }
    // TempHome gives each test a new, empty home folder, so the file's existence means the
    // settings were saved during this test.
    bool SettingsSaved() { return std::filesystem::exists(PreferencePath()); }
};

// A source whose device-event triplet answers check-status and whose
// pass-through succeeds, each without touching the condition code.
struct ScriptedSource : COrvaQZDS {
    TW_UINT16 GetDeviceEvent(TW_IDENTITY*, TW_MEMREF) override { return TWRC_CHECKSTATUS; }
    TW_UINT16 PassThru(TW_IDENTITY*, TW_MEMREF) override { return TWRC_SUCCESS; }
};

}  // namespace

TEST(Entry, TheConditionCodeLivesUntilASuccessOrAStatusRead) {
    ScriptedSource source;
    CDataSource::sCurrentDataSource = &source;
    TW_IDENTITY application{};
    TW_UINT32 group = 0;
    TW_STATUS status{};
    auto send = [&](TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return DS_Entry(&application, DG_CONTROL, dat, msg, data);
    };
    // Refused in state 0, then a success clears the code.
    EXPECT_EQ(send(DAT_XFERGROUP, MSG_GET, &group), TWRC_FAILURE);
    EXPECT_EQ(source.mConditionCode, TWCC_SEQERROR);
    EXPECT_EQ(send(DAT_PASSTHRU, MSG_PASSTHRU, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(source.mConditionCode, TWCC_SUCCESS);
    // Refused as unknown, then a check-status answer keeps the code for
    // DAT_STATUS, which clears it.
    EXPECT_EQ(send(0x7777, MSG_GET, &group), TWRC_FAILURE);
    EXPECT_EQ(send(DAT_DEVICEEVENT, MSG_GET, nullptr), TWRC_CHECKSTATUS);
    EXPECT_EQ(send(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL);
    // No other triplet ran in between, so a success here shows that the first read cleared the
    // code and not merely reported it.
    EXPECT_EQ(send(DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS);
    // The source is a local, so the static must let go of it before it is destroyed. The checks
    // above are EXPECTs, which carry on after a failure, so this line is still reached.
    CDataSource::sCurrentDataSource = nullptr;
}

TEST(Entry, WithoutAnObjectEveryCallFails) {
    // The factory is shared by the whole process and is put back at the end; otherwise later tests
    // could not have an object made on demand.
    CDataSource* (*maker)() = CDataSource::sMakeDataSource;
    // Stands for an object that can't be created. The exception must end as TWRC_FAILURE inside
    // DS_Entry and not reach the host, and no half-made object may stay current.
    CDataSource::sMakeDataSource = []() -> CDataSource* { throw std::bad_alloc(); };
    TW_IDENTITY identity{};
    TW_STATUS status{};
    EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_FAILURE);
    EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
    EXPECT_EQ(CDataSource::sCurrentDataSource, nullptr);
    CDataSource::sMakeDataSource = maker;
}

TEST_F(EntryTest, TheTransferGroupIsImagesInTheStatesThatHaveOne) {
    const struct {
        std::uint32_t state;
        TW_UINT16 rc, condition;
    } cases[] = {
        {CDataSource::kClosed, TWRC_FAILURE, TWCC_SEQERROR},   {CDataSource::kOpen, TWRC_SUCCESS, 0},
        {CDataSource::kEnabled, TWRC_SUCCESS, 0},              {CDataSource::kTransferReady, TWRC_SUCCESS, 0},
        {CDataSource::kTransferring, TWRC_FAILURE, TWCC_SEQERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ds.mState = c.state;
        // A marker that no answer uses. In kTransferring the call fails and 0xDEAD must still be
        // there, while in kOpen it must have become DG_IMAGE.
        TW_UINT32 group = 0xDEAD;
        EXPECT_EQ(Entry(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), c.rc);
        EXPECT_EQ(ds.mConditionCode, c.condition);
        EXPECT_EQ(group, c.rc == TWRC_SUCCESS ? DG_IMAGE : 0xDEADu);
    }
}

TEST_F(EntryTest, AnEntryPointReachesCallbacksOnlyInStateZeroAndWhole) {
    ds.mState = CDataSource::kClosed;
    // SetUp has already installed RecordCall. It is removed here so that finding it again at the
    // end can only be the triplet's doing.
    CDataSource::sDSMEntry = nullptr;
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), &RecordCall, nullptr, nullptr, nullptr, nullptr};
    TW_ENTRYPOINT shortEntry = entry;
    // With 8-byte pointers the five function pointers alone take 40 bytes, so this size can't also
    // cover the Size field. The state is right for this call, which leaves the size as the reason
    // for TWCC_BADVALUE.
    shortEntry.Size = 40;
    EXPECT_EQ(Entry(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &shortEntry), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_BADVALUE);
    EXPECT_EQ(CDataSource::sDSMEntry, nullptr);
    ds.mState = CDataSource::kOpen;
    // Now the structure is whole and the state is wrong, so the code changes to TWCC_SEQERROR. The
    // same structure is accepted below once the state is back to kClosed.
    EXPECT_EQ(Entry(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_FAILURE);
    EXPECT_EQ(ds.mConditionCode, TWCC_SEQERROR);
    ds.mState = CDataSource::kClosed;
    EXPECT_EQ(Entry(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS);
    EXPECT_EQ(CDataSource::sDSMEntry, &RecordCall);
}

TEST_F(EntryTest, TransferReadyWithoutWindowEntersStateFourBeforeTheHostIsCalled) {
    ds.mState = CDataSource::kOpen;
    // Routed twice, still delivered once.
    ASSERT_TRUE(ds.AddWindowNotificationHandlers());
    EXPECT_EQ(Post("XferReadyNotification", Value()), TWRC_SUCCESS);
    // Two calls here would mean that routing the notifications again had added a second observer.
    ASSERT_EQ(gCalls.size(), 1u);
    const ManagerCall& call = gCalls[0];
    EXPECT_EQ(call.origin, kSourceId);
    EXPECT_EQ(call.dest, kApplicationId);
    EXPECT_EQ(call.dg, DG_CONTROL);
    EXPECT_EQ(call.dat, DAT_NULL);
    EXPECT_EQ(call.msg, MSG_XFERREADY);
    EXPECT_EQ(call.data, nullptr);
    // The host may send its transfer triplets from within the callback, so the source has to be in
    // the ready state before the call goes out.
    EXPECT_EQ(call.stateThen, CDataSource::kTransferReady);
    EXPECT_TRUE(ds.mBatch.Pending());
    EXPECT_EQ(ds.mScanMode, 0u);
    EXPECT_FALSE(SettingsSaved());  // no window: only MSG_CLOSEDSOK saves

    // The host's answer comes back as the notification's code; other names
    // are not routed.
    gAnswer = TWRC_FAILURE;
    EXPECT_EQ(Post("CloseDSOkayNotification", Value()), TWRC_FAILURE);
    EXPECT_TRUE(SettingsSaved());
    EXPECT_EQ(Post("SomeOtherNotification", Value()), -1);
    // One call each for the transfer request and the close; the unrouted name added none.
    EXPECT_EQ(gCalls.size(), 2u);
}

// A callback sent on without waiting for its answer (the source's process
// outside a triplet) leaves its poster no code, rather than a success the
// application never gave.
TEST_F(EntryTest, ACallbackWhoseAnswerIsNotWaitedForLeavesNoCode) {
    ds.mState = CDataSource::kEnabled;
    ds.mShowUI = 1;
    gAnswer = CDataSource::kAnswerToCome;
    // The missing code doesn't mean a missing call: the host is still called exactly once, as the
    // next checks show.
    EXPECT_EQ(Post("CloseRequestNotification", Value(false)), -1);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].msg, MSG_CLOSEDSREQ);
}

TEST_F(EntryTest, ACloseRequestSavesTheSettingsOnlyWhenItsObjectSaysSo) {
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save);
        // Each round starts without a preference file, so SettingsSaved() speaks for this round's
        // post alone.
        std::filesystem::remove(PreferencePath());
        gCalls.clear();
        ds.mState = CDataSource::kEnabled;
        ds.mShowUI = 1;
        EXPECT_EQ(Post("CloseRequestNotification", Value(save)), TWRC_SUCCESS);
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].msg, MSG_CLOSEDSREQ);
        EXPECT_EQ(gCalls[0].dest, kApplicationId);
        // Asking to be closed doesn't close the source. It stays enabled until the host sends the
        // disabling triplet.
        EXPECT_EQ(ds.mState, CDataSource::kEnabled);
        EXPECT_EQ(SettingsSaved(), save);
    }
}

TEST_F(EntryTest, ASourceInsideItsHostsBundlePostsTheCallback) {
    // Makes the application whose frameworks folder holds the source's bundle the main one. That
    // placement selects the notification path, although SetUp has installed a manager entry as
    // well.
    Kez::Platform::Bundle::setMain(HostApplicationBundle());
    ds.mState = CDataSource::kEnabled;
    ds.mShowUI = 1;
    std::vector<DictionaryRef> posted;
    TW_UINT16 message = 0;
    // The lambda refers to locals of this test, so the observer has to be removed before they go.
    // The ASSERT that could leave the test early comes after removeObserver for that reason.
    NotificationCenter::defaultCenter().addObserver(this, "DSM Notification", [&](const Notification& n) {
        posted.push_back(n.userInfo);
        EXPECT_TRUE(n.object.isNull());
        // The callback is the poster's, valid while the notification runs.
        if (auto* callback = static_cast<TW_CALLBACK*>(n.userInfo->get("DATA").pointer())) message = callback->Message;
    });
    EXPECT_EQ(Post("XferReadyNotification", Value(Dictionary::make({{kScanModeKey, Value(0)}}))), TWRC_SUCCESS);
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_TRUE(gCalls.empty());
    ASSERT_EQ(posted.size(), 1u);
    const DictionaryRef info = posted[0];
    EXPECT_EQ(info->get("ORIGIN").pointer(), &ds.mIdentity);
    EXPECT_EQ(info->get("DG").asUInt64(), DG_CONTROL);
    // On this path the triplet is a wrapper: DAT_CALLBACK with MSG_INVOKE_CALLBACK, and the real
    // message, MSG_XFERREADY, sits in the TW_CALLBACK under "DATA". The direct manager call
    // carries the message itself, with DAT_NULL and no data.
    EXPECT_EQ(info->get("DAT").asUShort(), DAT_CALLBACK);
    EXPECT_EQ(info->get("DAT").integerValue()->width, Kez::Platform::IntWidth::UInt16);
    EXPECT_EQ(info->get("MSG").asUShort(), MSG_INVOKE_CALLBACK);
    EXPECT_EQ(message, MSG_XFERREADY);
    EXPECT_TRUE(SettingsSaved());  // with the window a transfer request saves first
    EXPECT_EQ(ds.mState, CDataSource::kTransferReady);
}

namespace {

// A list apart from gCalls, so that the test can tell which of the two entries took a callback.
std::vector<ManagerCall> gNetworkCalls;
TW_UINT16 RecordNetworkCall(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                            TW_MEMREF data) {
    gNetworkCalls.push_back({origin ? origin->Id : 0, dest ? dest->Id : 0, dg, dat, msg, data, 0});
    return TWRC_SUCCESS;
}

}  // namespace

TEST_F(EntryTest, ANetworkScannersEntryTakesTheCallbackOnlyWhenTaggedAndSet) {
    const struct {
        std::uint32_t tag;
        DSMENTRYPROC entry;
        bool throughNetwork;
    } cases[] = {
        {kNetworkRecordTag, &RecordNetworkCall, true},
        {0x6B77744E, &RecordNetworkCall, false},  // the tag's bytes the other way round
        {kNetworkRecordTag, nullptr, false},
    };
    ds.mState = CDataSource::kEnabled;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throughNetwork);
        gCalls.clear();
        gNetworkCalls.clear();
        // make_unique zeroes the array, so beyond the tag and the entry pointer the record holds
        // nothing but zeros.
        ds.mNetworkRecord = std::make_unique<std::array<std::uint8_t, 64>>();
        std::memcpy(ds.mNetworkRecord->data() + kNetworkRecordTagAt, &c.tag, 4);
        // Copied as bytes because the record is a plain byte array with fields at fixed offsets.
        // The 8 bytes are the size of a function pointer on a 64-bit platform.
        std::memcpy(ds.mNetworkRecord->data() + kNetworkRecordEntryAt, &c.entry, 8);
        EXPECT_EQ(Post("CloseRequestNotification", Value(false)), TWRC_SUCCESS);
        // The sum has to be one: the callback is neither lost when the record is turned down nor
        // sent through both entries.
        ASSERT_EQ(gNetworkCalls.size() + gCalls.size(), 1u);
        if (c.throughNetwork) {
            const ManagerCall& call = gNetworkCalls[0];
            EXPECT_EQ(call.origin, kSourceId);
            EXPECT_EQ(call.dest, 0u);
            EXPECT_EQ(call.dat, DAT_CALLBACK);
            EXPECT_EQ(call.msg, MSG_INVOKE_CALLBACK);
            ASSERT_NE(call.data, nullptr);
        } else {
            EXPECT_EQ(gCalls.size(), 1u);
        }
    }
}

TEST_F(EntryTest, WithoutAManagerEntryTheCallbackFails) {
    CDataSource::sDSMEntry = nullptr;  // and the test program exports none
    ds.mState = CDataSource::kEnabled;
    // A callback that can't be sent does leave a code, unlike one whose answer is not waited for,
    // so the poster can tell the two apart.
    EXPECT_EQ(Post("CloseRequestNotification", Value(false)), TWRC_FAILURE);
}

TEST_F(EntryTest, TheRequestsScanModeDecidesWhetherTheHostIsCalled) {
    const struct {
        const char* name;
        std::uint8_t showUI;
        std::int32_t prescanCap;
        Value request;
        // Also decides the expected end state: kTransferReady with the batch pending when the host
        // is called, otherwise kEnabled with nothing pending.
        bool called;
        std::uint32_t mode;
        // Each row starts with 5 pending images. A plain scan leaves the 5, the completed scan
        // takes the 2 from its request, and both prescan rows end at 0.
        std::int32_t pending;
        std::vector<std::string> window;
    } cases[] = {
        {"scan", 1, 0, Value(Dictionary::make({{kScanModeKey, Value(0)}})), true, 0, 5, {"suspendProgressWindow"}},
        {"scan complete", 1, 0,
         Value(Dictionary::make({{kScanModeKey, Value(3)}, {kPendingImageCountKey, Value(2)}})), true, 3, 2,
         {"suspendProgressWindow"}},
        // No scanner here: the prescan fails, its scan is recovered (no
        // images pending) and the batch ends, the host never hearing of it.
        {"prescan", 1, 0, Value(Dictionary::make({{kScanModeKey, Value(1)}})), false, 1, 0,
         {"setShield:NO", "hideProgressWindow", "hideScanPanel", "setShield:NO", "hideProgressWindow",
          "hideScanPanel"}},
        {"prescan mode without window", 0, 1, Value(), false, 2, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        std::vector<std::string> window;
        if (c.showUI) ds.mUIController = std::make_unique<RecordingWindow>(&window);
        ds.mShowUI = c.showUI;
        ds.mState = c.showUI ? CDataSource::kEnabled : CDataSource::kOpen;
        ds.mPendingImages = 5;
        // None of the rows expects 99, so the handler must have written the mode itself, even
        // where the result is 0.
        ds.mScanMode = 99;
        // Matters in the last row, whose request has no dictionary: with the capability at 1 the
        // mode becomes 2, whereas an empty request with no prescan set gives 0.
        SetCapSIntValue(pool(), QZCAP_PRESCAN, c.prescanCap);
        Post("XferReadyNotification", c.request);
        EXPECT_EQ(gCalls.size(), c.called ? 1u : 0u);
        EXPECT_EQ(ds.mScanMode, c.mode);
        EXPECT_EQ(ds.mPendingImages, c.pending);
        EXPECT_TRUE(ds.mBatch.Ends());
        // The last row starts in kOpen and still ends in kEnabled, so the state moves on even
        // though the host is not called.
        EXPECT_EQ(ds.mState, c.called ? CDataSource::kTransferReady : CDataSource::kEnabled);
        EXPECT_EQ(ds.mBatch.Pending(), c.called);
        EXPECT_EQ(window, c.window);
        // The window writes into this round's vector, so it has to go before the vector does.
        ds.mUIController.reset();
    }
}

// A count of -1 asks for all images. With 10 asked for and 3 taken, 7 remain; with -1 the answer
// is -1 as long as the batch or the image count has something pending, and 0 otherwise. In the
// last row 2 - 3 also gives -1, and with nothing pending that ends as 0.
TEST_F(EntryTest, ThePendingCountIsWhatTheTransferCountLeaves) {
    const struct {
        std::int32_t xferCount, transferred;
        std::uint8_t xferPending;
        std::int32_t pendingImages, expected;
    } cases[] = {
        {10, 3, 0, 0, 7}, {10, 10, 1, 0, 0}, {-1, 0, 1, 0, -1}, {-1, 0, 0, 2, -1},
        {-1, 0, 0, 0, 0},  // the feeder is the scanner's to ask about
        {2, 3, 0, 0, 0},   // more taken than asked for: as if all were wanted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xferCount << " " << c.transferred);
        SetCapSIntValue(pool(), CAP_XFERCOUNT, c.xferCount);
        ds.mImagesTransferred = c.transferred;
        if (c.xferPending)
            ds.mBatch.Ready();
        else
            ds.mBatch.Clear();
        ds.mPendingImages = c.pendingImages;
        EXPECT_EQ(ds.GetPendingDocumentCount(), c.expected);
    }
    ds.mBatch.Ready();
    // The qualified name picks the base class's version past the virtual call. The last row's
    // values are still in place, 2 asked for and 3 taken, yet with the batch ready it answers 1.
    EXPECT_EQ(ds.CDataSource::GetPendingDocumentCount(), 1);
}
