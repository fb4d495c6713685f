// The Halvo data source's session triplets on top of the base's: the
// network scanner's record taken out of the OPENDS identity, the settings
// snapshot, the checks and reminders of enabling, the notifications the
// model adds, and closing in any state.
//
// A wrapper source that serves a network scanner opens this one with a
// prepared identity: a Manufacturer of exactly the 32 characters of
// kNetworkIdentityMarker (a length-byte string) and a ProductFamily whose
// first 4 bytes are zero; the 64 bytes from ProductFamily on are then the
// scanner's record (address, port, callback entry). Any other identity is
// a USB open.
//
// CLOSEDS, the module's unload and the application's end during a batch
// (states 4 and 5) stop the scan, wait for the connection's threads, end
// the connection and release the lock before the object goes; none of them
// leaves a thread, timer or observer behind.
#include <cstring>
#include <new>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

static_assert(offsetof(TW_IDENTITY, ProductFamily) + 64 <= sizeof(TW_IDENTITY),
              "the network record lies within the identity");

namespace {

// The network record of an OPENDS identity; null for a USB open.
std::unique_ptr<std::array<std::uint8_t, 64>> NetworkRecordOf(const TW_IDENTITY* identity) {
    if (!identity) return nullptr;
    const auto* manufacturer = reinterpret_cast<const std::uint8_t*>(identity->Manufacturer);
    const auto* family = reinterpret_cast<const std::uint8_t*>(identity->ProductFamily);
    static_assert(sizeof kNetworkIdentityMarker - 1 == 32);
    if (manufacturer[0] != 32 || std::memcmp(manufacturer + 1, kNetworkIdentityMarker, 32) != 0) return nullptr;
    if (family[0] != 0 || family[1] != 0 || family[2] != 0 || family[3] != 0) return nullptr;
    auto record = std::unique_ptr<std::array<std::uint8_t, 64>>(new (std::nothrow) std::array<std::uint8_t, 64>);
    if (record) std::memcpy(record->data(), family, record->size());
    return record;
}

}  // namespace

COrvaQZDS::~COrvaQZDS() {
    // The module's unload or a test letting an open source go: the road of CLOSEDS.
    if (mState != kClosed) {
        StopXferReadyTimer();
        if (mState == kTransferReady || mState == kTransferring) StopBatch();
        EndSession(mState == kOpen || mState == kEnabled);
    }
    delete mScanner;
}

void COrvaQZDS::StopXferReadyTimer() {
    if (mXferReadyTimer) mXferReadyTimer->invalidate();
    mXferReadyTimer.reset();
}

void COrvaQZDS::StopBatch() {
    if (mScanner) {
        mScanner->AbortScan();
        mScanner->FinishScan();  // both threads joined
    }
    mPendingImages = 0;
    mRequestedImages = 0;
    mBatch.NothingPending();
}

TW_UINT16 COrvaQZDS::OpenDS(TW_IDENTITY* origin, TW_MEMREF data) {
    // An open source keeps its record, timer and snapshot.
    if (mState != kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    mNetworkRecord = NetworkRecordOf(static_cast<const TW_IDENTITY*>(data));
    const TW_UINT16 result = CDataSource::OpenDS(origin, data);
    StopXferReadyTimer();
    mRollerCheckPending = 1;
    mScanMode = 0;
    mDeviceEvent = kDeviceEventIdle;
    mSavedSettings = CapData();
    if (result == TWRC_SUCCESS && mCapPool) {
        int version = 0;
        mSavedSettings = mCapPool->Flatten(&version);
    }
    return result;
}

TW_UINT16 COrvaQZDS::CloseDS(TW_IDENTITY* origin, TW_MEMREF data) {
    StopXferReadyTimer();
    mRollerCheckPending = 0;
    mSavedSettings = CapData();
    mNetworkRecord.reset();
    if (mState == kTransferReady || mState == kTransferring) StopBatch();
    return CDataSource::CloseDS(origin, data);  // may delete this object
}

TW_UINT16 COrvaQZDS::EnableDS(TW_IDENTITY* origin, TW_MEMREF data) {
    const CClientApp* host = CClientApp::sClientApp;
    if (!host) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_BOOL showUI = 0;
    std::memcpy(&showUI, data, sizeof showUI);
    if (host->GetHostCode() == CClientApp::kCaptureTwainHost && showUI &&
        (mState == kEnabled || mState == kTransferReady || mState == kTransferring))
        return TWRC_SUCCESS;
    // Nothing below may touch a batch under way.
    if (mState != kOpen) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    CCapPool* pool = mCapPool.get();
    if (showUI && GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) != 0 && GetCapUIntValue(pool, CAP_DUPLEXENABLED) == 0)
        SetCapUIntValue(pool, CAP_DUPLEXENABLED, 1);
    if (!showUI && host->IsDisableDetectPageType()) SetCapUIntValue(pool, QZCAP_AUTOCOLORMODE, 0);
    ShowRollerExchangeAlert();
    CheckCapabilities((showUI & 0xFF) != 0);
    mScanMode = 0;
    mPendingImages = 0;
    mRequestedImages = 0;
    mDeviceEvent = kDeviceEventIdle;
    mBatch.Forget();  // a batch's fault is told in that batch or not at all
    if (!AddModelNotificationHandlers()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    return CDataSource::EnableDS(origin, data);
}

TW_UINT16 COrvaQZDS::EnableDSUIOnly(TW_IDENTITY* origin, TW_MEMREF data) {
    if (mState != kOpen) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    std::uint8_t flag = 0;
    std::memcpy(&flag, data, 1);
    ShowRollerExchangeAlert();
    CheckCapabilities(flag != 0);
    if (!AddModelNotificationHandlers()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    return CDataSource::EnableDSUIOnly(origin, data);
}

TW_UINT16 COrvaQZDS::DisableDS(TW_IDENTITY* origin, TW_MEMREF data) {
    mBatch.AnsweredEndAtImageInfo();
    const TW_UINT16 result = CDataSource::DisableDS(origin, data);
    if (result == TWRC_SUCCESS && mCapPool) {
        int version = 0;
        mSavedSettings = mCapPool->Flatten(&version);
    }
    return result;
}

bool COrvaQZDS::AddModelNotificationHandlers() {
    if (!mNotificationHandler) {
        try {
            mNotificationHandler = std::make_unique<ComOrvatElectronicsHalvoDataSourceNotificationHandler>(this);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    mNotificationHandler->addNotificationHandler(
        static_cast<NotificationMember>(&COrvaQZDS::HandleApplicationWillTerminateNotification),
        kApplicationWillTerminateNotification);
    mNotificationHandler->addNotificationHandler(
        static_cast<NotificationMember>(&COrvaQZDS::HandleDestroyImageRequestNotification),
        "DestroyImageRequestNotification");
    return true;
}

TW_UINT16 COrvaQZDS::HandleApplicationWillTerminateNotification(const Value&) {
    // A batch under way is broken off the way CLOSEDS does it; an enabled
    // source is disabled, then closed.
    if (mState == kEnabled) DisableDS(nullptr, nullptr);
    if (mState == kOpen || mState == kTransferReady || mState == kTransferring) CloseDS(nullptr, nullptr);
    return TWRC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleDestroyImageRequestNotification(const Value&) {
    RecoverScan();
    return TWRC_SUCCESS;
}
