// The triplet table, the triplets answered by the base object itself, the
// window notifications and the callback to the host.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Platform/Bundle.h"
#include "Platform/Notifications.h"

using namespace Kez::Platform;

// Each TWAIN request is matched by group, data type and message to a member function, and events
// of the settings window travel the other way, becoming messages to the host. The handlers share
// the session state, which decides whether a request is in sequence, and the condition code that
// GetStatus hands out. SetEntryPoint has to come before OpenDS, since it is refused once the
// source is open. Window events go through HandleNotification, which saves settings and moves the
// state first, and then through InvokeCallback to the host.
DSMENTRYPROC CDataSource::sDSMEntry = nullptr;

// The lookup needs all three keys to match and takes the first row that does. The keys are
// distinct, so the order of the rows has no effect.
const STripletHandler sTripletHandlers[] = {
    {DG_CONTROL, DAT_IDENTITY, MSG_GET, &CDataSource::GetIdentity},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &CDataSource::OpenDS},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &CDataSource::CloseDS},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &CDataSource::EnableDS},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &CDataSource::EnableDSUIOnly},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &CDataSource::DisableDS},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, &CDataSource::GetCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &CDataSource::GetCurrentCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, &CDataSource::GetDefaultCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &CDataSource::ResetCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, &CDataSource::SetCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, &CDataSource::QuerySupportCapability},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &CDataSource::PendingEndXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &CDataSource::GetPendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &CDataSource::ResetPendingXfers},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &CDataSource::SetupMemXfer},
    {DG_CONTROL, DAT_STATUS, MSG_GET, &CDataSource::GetStatus},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, &CDataSource::GetXferGroup},
    {DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &CDataSource::GetDeviceEvent},
    {DG_CONTROL, DAT_PASSTHRU, MSG_PASSTHRU, &CDataSource::PassThru},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &CDataSource::GetImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, &CDataSource::GetDefaultImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &CDataSource::ResetImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &CDataSource::SetImageLayout},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &CDataSource::GetImageInfo},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &CDataSource::ImageMemXfer},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &CDataSource::ImageNativeXfer},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, &CDataSource::ImageFileXfer},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &CDataSource::SetEntryPoint},
};
const std::uint32_t sTripletHandlersCount = std::size(sTripletHandlers);
// Adding or removing a row means changing this number too, or the build stops.
static_assert(std::size(sTripletHandlers) == 29);

// Returns null when no row fits: DG_CONTROL, DAT_IDENTITY with MSG_SET, for example, passes the
// first two keys on three rows and fails on the message each time.
TripletHandler CDataSource::GetTripletHandler(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    for (std::uint32_t i = 0; i < sTripletHandlersCount; ++i) {
        const STripletHandler& row = sTripletHandlers[i];
        if (row.dg == dg && row.dat == dat && row.msg == msg) return row.handler;
    }
    return nullptr;
}

// --- the triplets of the base object ------------------------------------------

TW_UINT16 CDataSource::GetIdentity(TW_IDENTITY*, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    // The incoming Id is taken before the record is overwritten. In the other order the caller's
    // Id would be lost and the old one sent back.
    std::memcpy(&mIdentity.Id, data, sizeof mIdentity.Id);
    std::memcpy(data, &mIdentity, sizeof mIdentity);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::GetStatus(TW_IDENTITY*, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    const TW_STATUS status{static_cast<TW_UINT16>(mConditionCode), 0};
    std::memcpy(data, &status, sizeof status);
    // Reading the status uses it up: a second GetStatus with no failure in between reports
    // TWCC_SUCCESS. A null record returns earlier, before this reset.
    mConditionCode = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::GetXferGroup(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kOpen && mState != kEnabled && mState != kTransferReady)
        return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    const TW_UINT32 group = DG_IMAGE;
    std::memcpy(data, &group, sizeof group);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::SetEntryPoint(TW_IDENTITY*, TW_MEMREF data) {
    // The entry point and the memory functions can't be exchanged under an open session.
    if (mState != kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    // The size first: only a record that says it is whole is read whole.
    TW_UINT32 size = 0;
    std::memcpy(&size, data, sizeof size);
    // A larger size is accepted, but only the fields known here are copied.
    if (size < sizeof(TW_ENTRYPOINT)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_ENTRYPOINT entry;
    std::memcpy(&entry, data, sizeof entry);
    sDSMEntry = entry.DSM_Entry;
    TwainMemory::SetEntryPoint(&entry);
    return TWRC_SUCCESS;
}

// The base object has no device events and no service commands.
TW_UINT16 CDataSource::GetDeviceEvent(TW_IDENTITY*, TW_MEMREF) { return Unsupported(); }
TW_UINT16 CDataSource::PassThru(TW_IDENTITY*, TW_MEMREF) { return Unsupported(); }

// A yes-or-no answer in the form of a count: several waiting images still give 1.
TW_INT32 CDataSource::GetPendingDocumentCount() { return mBatch.Pending() ? 1 : 0; }

// --- the window's notifications and the callback --------------------------------

IQZUIController& CDataSource::UI() {
    static IQZUIController nothing;  // no window: every call does nothing
    return mUIController ? *mUIController : nothing;
}

// EnableDS and EnableDSUIOnly call this before anything can post, and undo it with RemoveHandlers
// if they fail. The handler object made in OpenDS is reused when present.
bool CDataSource::AddWindowNotificationHandlers() {
    if (!mNotificationHandler) {
        try {
            mNotificationHandler = std::make_unique<ComOrvatElectronicsHalvoDataSourceNotificationHandler>(this);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // The names are matched as text: EnableDS posts this same string itself when there is no
    // window.
    mNotificationHandler->addNotificationHandler(&CDataSource::HandleXferReadyNotification, "XferReadyNotification");
    mNotificationHandler->addNotificationHandler(&CDataSource::HandleCloseRequestNotification,
                                                 "CloseRequestNotification");
    mNotificationHandler->addNotificationHandler(&CDataSource::HandleCloseDsOkayNotification,
                                                 "CloseDSOkayNotification");
    mNotificationHandler->addNotificationHandler(&CDataSource::HandleDeviceEventNotification,
                                                 "DeviceEventNotification");
    return true;
}

TW_UINT16 CDataSource::HandleXferReadyNotification(const Value& object) {
    return HandleNotification(MSG_XFERREADY, object);
}

TW_UINT16 CDataSource::HandleCloseRequestNotification(const Value& object) {
    return HandleNotification(MSG_CLOSEDSREQ, object);
}

TW_UINT16 CDataSource::HandleCloseDsOkayNotification(const Value& object) {
    return HandleNotification(MSG_CLOSEDSOK, object);
}

TW_UINT16 CDataSource::HandleDeviceEventNotification(const Value& object) {
    return HandleNotification(MSG_DEVICEEVENT, object);
}

TW_UINT16 CDataSource::HandleNotification(TW_INT16 message, const Value& object) {
    TW_CALLBACK callback{};
    if (mCapPool) {
        // With ShowUI set, a transfer, an OK or a close request carrying true saves the settings.
        // Otherwise only MSG_CLOSEDSOK does, so a windowless EnableDS saves nothing here and
        // leaves it to mSaveOnClose at CloseDS.
        const bool save = mShowUI ? message == MSG_XFERREADY || message == MSG_CLOSEDSOK ||
                                        (message == MSG_CLOSEDSREQ && object.asBool())
                                  : message == MSG_CLOSEDSOK;
        if (save) SaveCustomCapabilities();
    }
    if (message == MSG_XFERREADY) {
        // The state changes before the host is told.
        mBatch.Ready();
        // Without a window this goes straight from kOpen to kTransferReady, as EnableDS does not
        // set kEnabled on that path.
        mState = kTransferReady;
    }
    callback.Message = static_cast<TW_UINT16>(message);
    // The host may close the source during this call, which can delete the object, so no member
    // may be touched afterwards.
    return InvokeCallback(&callback, object);
}

DSMENTRYPROC CDataSource::SourceManagerEntry() {
    if (sDSMEntry) return sDSMEntry;
    // Searches what the process has already loaded and loads nothing itself. The result isn't
    // kept, so a manager loaded later is still found.
    return reinterpret_cast<DSMENTRYPROC>(::dlsym(RTLD_DEFAULT, "DSM_Entry"));
}

namespace {

// The folder a bundle lies in.
std::string ParentFolder(const std::string& path) {
    // "/A/Frameworks/X.bundle" gives "/A/Frameworks"; a path without a slash gives an empty
    // string.
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

TW_UINT16 CDataSource::InvokeCallback(TW_CALLBACK* callback, const Value&) {
    // A source inside the host application's own bundle: the host listens
    // for the manager's notification rather than a call.
    const std::shared_ptr<Bundle> source = Bundle::withIdentifier(kDataSourceIdentifier);
    // A plain text comparison: the source must lie directly in the frameworks folder, not in a
    // subfolder.
    if (source && ParentFolder(source->path()) == Bundle::main()->privateFrameworksPath()) {
        // The dictionary carries bare addresses. The callback record lives on HandleNotification's
        // stack, so a receiver must copy what it needs before returning.
        NotificationCenter::defaultCenter().post(
            "DSM Notification", Value(),
            Dictionary::make({{"ORIGIN", Value(static_cast<const void*>(&mIdentity))},
                              {"DG", Value(static_cast<unsigned long>(DG_CONTROL))},
                              {"DAT", Value(static_cast<unsigned short>(DAT_CALLBACK))},
                              {"MSG", Value(static_cast<unsigned short>(MSG_INVOKE_CALLBACK))},
                              {"DATA", Value(static_cast<const void*>(callback))}}));
        return TWRC_SUCCESS;
    }
    const DSMENTRYPROC entry = SourceManagerEntry();
    // With no manager to call, the failure is returned without setting a condition code.
    if (!entry) return TWRC_FAILURE;
    // A callback a window's event causes (outside any triplet) comes with
    // none of the source's locks held. The identities go by value: the
    // application may close the source from inside the call.
    std::optional<ReleasedSourceLock> released;
    // Inside a triplet, as when EnableDS runs without a window, this stays empty and the locks
    // remain as they are.
    if (!RunsTripletOnThisThread()) released.emplace();
    TW_IDENTITY origin = mIdentity, application = mAppIdentity;
    // The source is the sender and the application the destination. Only the message number is
    // passed on, with no data.
    return entry(&origin, &application, DG_CONTROL, DAT_NULL, callback->Message, nullptr);
}
