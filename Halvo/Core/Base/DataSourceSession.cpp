// The session triplets of the base object: opening under the scanner lock,
// enabling with or without the settings window, disabling and closing.
//
// The lock "halvo" is held from a successful OPENDS to CLOSEDS: three tries
// 1.5 s apart (the sleeps on the platform clock, the run loop not turned),
// then TWCC_MAXCONNECTIONS. Closing ends whatever is under way in any
// state: the model's batch is stopped first (COrvaQZDS::CloseDS), then the
// window, the settings, the scanner, the handlers and the lock go, and the
// object deletes itself when it is the process's one. What the window's
// toolkit started for the session is stopped with its last controller. All
// of it runs on the host's main thread.
#include <cstring>
#include <new>

#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/ExclusiveLock.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

namespace {

constexpr int kLockTries = 3;
constexpr int kLockYieldMilliseconds = 1500;
const Clock::Duration kLockRetry = Clock::seconds(1.5);

}  // namespace

void CDataSource::ReleaseLock() {
    if (!mLock) return;
    auto* lock = static_cast<ExclusiveLock*>(mLock);
    mLock = nullptr;
    UnlockObject(lock);
    DestroyExclusiveLockObject(lock);
}

void CDataSource::RemoveHandlers() {
    if (mNotificationHandler) mNotificationHandler->removeNotificationHandlers();
}

bool CDataSource::ReleaseController() {
    if (!mUIController) return true;
    mUIController->cancelDelayedPerforms();
    if (!mUIController->inModalRun()) {
        mUIController.reset();
        return true;
    }
    // Called from inside one of the window's modal runs (the host's CLOSEDS
    // or quitting from its event loop): the runs end as cancelled and the
    // actions they return to find nothing of this source; the controller
    // goes when the loop is back in its default mode, the runs unwound.
    mUIController->abandon();
    IQZUIController* left = mUIController.release();
    Kez::Platform::RunLoop::main().performAfter(Kez::Platform::Clock::Duration::zero(), left,
                                                Kez::Platform::modes(Kez::Platform::RunLoopMode::Default),
                                                [left] { delete left; });
    return false;
}

void CDataSource::EndSession(bool saveSettings) {
    ReleaseController();
    if (saveSettings && mSaveOnClose && mCapPool) SaveCustomCapabilities();
    mCapPool.reset();
    TerminateScanner();
    RemoveHandlers();
    mNotificationHandler.reset();
    mShowUI = 0;
    mBatch.Clear();
    mState = kClosed;
    ReleaseLock();
}

TW_UINT16 CDataSource::OpenDS(TW_IDENTITY* origin, TW_MEMREF data) {
    if (mState != kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (data) {
        // The manager's Id for this source, then the whole identity back.
        std::memcpy(&mIdentity.Id, data, sizeof mIdentity.Id);
        std::memcpy(data, &mIdentity, sizeof mIdentity);
    }
    if (origin) mAppIdentity = *origin;
    try {
        new CClientApp(origin);  // installs itself as CClientApp::sClientApp
    } catch (const std::bad_alloc&) {
        return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }

    ExclusiveLock* lock = CreateExclusiveLockObject(HalvoLock::kScannerLockName);
    if (!lock) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    Clock& clock = *Clock::shared();
    bool locked = false;
    for (int attempt = 0; attempt < kLockTries && !locked; ++attempt) {
        locked = LockObject(lock, true, kLockYieldMilliseconds);
        if (!locked) clock.sleepFor(kLockRetry);
    }
    if (!locked) {
        DestroyExclusiveLockObject(lock);
        return SetConditionCode(TWCC_MAXCONNECTIONS, TWRC_FAILURE);
    }
    mLock = lock;

    TW_INT16 condition = TWCC_SUCCESS;
    if (!mNotificationHandler) {
        try {
            mNotificationHandler = std::make_unique<ComOrvatElectronicsHalvoDataSourceNotificationHandler>(this);
        } catch (const std::bad_alloc&) {
            condition = TWCC_LOWMEMORY;
        }
    }
    if (condition == TWCC_SUCCESS && !SetupCapabilities()) condition = TWCC_LOWMEMORY;
    if (condition == TWCC_SUCCESS) {
        LoadCustomCapabilities();
        if (!SetupScanner()) {
            // A connection made before the failure goes at once, not at CLOSEDS.
            TerminateScanner();
            condition = TWCC_NODS;
        }
    }
    if (condition != TWCC_SUCCESS) {
        ReleaseLock();
        return SetConditionCode(condition, TWRC_FAILURE);
    }
    SyncCapability(ICAP_PIXELTYPE);
    SyncCapability(QZCAP_PAPERSIZE);
    mShowUI = 0;
    mBatch.Clear();
    mImagesTransferred = 0;
    mState = kOpen;
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::CloseDS(TW_IDENTITY*, TW_MEMREF) {
    // The settings are saved only from a source at rest; a batch broken off
    // leaves the file as it was.
    if (mState != kClosed) EndSession(mState == kOpen || mState == kEnabled);
    delete CClientApp::sClientApp;
    if (sCurrentDataSource == this) {
        sCurrentDataSource = nullptr;
        delete this;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::EnableDS(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kOpen) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_USERINTERFACE ui{};
    std::memcpy(&ui.ShowUI, data, sizeof ui.ShowUI);  // all that is read
    std::unique_ptr<IQZUIController> controller;
    if (ui.ShowUI) {
        controller = makeUIController(kUIControllerClassName);
        if (!controller) return SetConditionCode(TWCC_OPERATIONERROR, TWRC_FAILURE);
    }
    if (!AddWindowNotificationHandlers()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    mShowUI = static_cast<std::uint8_t>(ui.ShowUI);
    mImagesTransferred = 0;
    TW_UINT16 result = TWRC_SUCCESS;
    try {
        const DictionaryRef parameters = Dictionary::make();
        if (ui.ShowUI) {
            if (!SetupUserInterfaceParameters(parameters)) {
                result = SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
            } else {
                controller->setupMainUIWithParam(parameters, true);
                mUIController = std::move(controller);
                mUIController->showMainWindow();
                mSaveOnClose = 0;
                mState = kEnabled;
            }
        } else {
            // No window: the transfer-ready request is made at once, and
            // the host is called back before ENABLEDS returns.
            mSaveOnClose = 1;
            NotificationCenter::defaultCenter().post("XferReadyNotification", Value(),
                                                     Dictionary::make({{"Result", Value(parameters)}}));
            const Value code = parameters->get("Code");
            result = code.isNull() ? SetConditionCode(TWCC_OPERATIONERROR, TWRC_FAILURE)
                                   : static_cast<TW_UINT16>(code.asUInt());
        }
    } catch (const std::bad_alloc&) {
        result = SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }
    if (result != TWRC_SUCCESS) RemoveHandlers();
    return result;
}

TW_UINT16 CDataSource::EnableDSUIOnly(TW_IDENTITY*, TW_MEMREF) {
    if (mState != kOpen) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    std::unique_ptr<IQZUIController> controller = makeUIController(kUIControllerClassName);
    if (!controller) return SetConditionCode(TWCC_OPERATIONERROR, TWRC_FAILURE);
    TW_UINT16 result = TWRC_SUCCESS;
    if (!AddWindowNotificationHandlers()) {
        result = SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    } else {
        mShowUI = 0;
        mSaveOnClose = 0;
        try {
            const DictionaryRef parameters = Dictionary::make();
            if (!SetupUserInterfaceParameters(parameters)) {
                result = SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
            } else {
                controller->setupMainUIWithParam(parameters, false);
                mUIController = std::move(controller);
                mUIController->showMainWindow();
                mState = kEnabled;
            }
        } catch (const std::bad_alloc&) {
            result = SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
        }
    }
    if (result != TWRC_SUCCESS) RemoveHandlers();
    return result;
}

TW_UINT16 CDataSource::DisableDS(TW_IDENTITY*, TW_MEMREF) {
    if (mState != kEnabled) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (mUIController) {
        if (mShowUI && mCapPool && mUIController->isMainWindowVisible()) SaveCustomCapabilities();
        ReleaseController();
    }
    RemoveHandlers();
    mState = kOpen;
    return TWRC_SUCCESS;
}
