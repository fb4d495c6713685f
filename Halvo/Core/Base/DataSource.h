// The data-source object: its TWAIN state, condition code and identity, the
// triplet table every call from the source manager goes through, the
// capability pool and how the capability triplets are answered, the
// notifications from the settings window and the callback that tells the
// host about them, and the saved settings in the preference file.
//
// DS_Entry (DSEntry.cpp) hands each triplet to the one object of the process
// (CurrentDataSource), which finds the operation in sTripletHandlers by an
// exact match of data group, data argument type and message. An operation
// answers a TWAIN return code; one that refuses sets the condition code,
// which lives until DAT_STATUS reads it or the next triplet that answers
// neither failure nor check-status clears it. A triplet in a state outside
// its row's states answers TWCC_SEQERROR; a triplet that reads its data and
// gets none answers TWCC_BADVALUE.
//
// Every capability triplet maps the host's id through CapID, looks the result
// up in the pool and then looks up a handler for it: a member operation that
// ties settings together (a resolution sets the other axis, a pixel type sets
// the bit depth...) or answers a value the pool does not hold as it is (sizes
// and frames in the host's units). A handler returns a condition code and
// may say it handled the message; an unhandled MSG_SET goes on to the
// capability's own acceptance. The model class adds its handlers and its
// capabilities on top (OrvaQZDS.h).
//
// The settings window posts notifications that the routing object
// (NotificationHandler.h) turns into HandleNotification: a transfer-ready
// request moves the source to state 4 before the host hears of it, and the
// host is called back through the source manager's entry as
// DSM_Entry(source, application, DG_CONTROL, DAT_NULL, message, null). The
// manager hands that entry and its memory functions over with
// DG_CONTROL / DAT_ENTRYPOINT / MSG_SET before the source is opened; without
// it the entry is looked up in the process. When the source's bundle lies in
// the host application's own frameworks folder, the callback is posted as a
// "DSM Notification" instead.
//
// The settings live from one use to the next as one fixed record
// (CapDataRecord.h) under "CapData" and "CapDataVersion" in the preference
// file "<home>/Library/Preferences/<identifier>.plist". The object runs on
// the one thread that runs the source (Halvo/Process/SourceProcess.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Halvo/Core/Base/BatchEnd.h"
#include "Halvo/Core/Base/CapPool.h"
#include "Halvo/Core/Base/NotificationHandler.h"
#include "Halvo/Core/Base/Twain.h"
#include "Halvo/Core/Base/UIController.h"
#include "Platform/Bitmap.h"
#include "Platform/Value.h"

class CDataSource;

// The data of DG_IMAGE / DAT_IMAGEFILEXFER on Linux: the file name as a
// length-byte string (read as Mac Roman), the format (TWFF_TIFF, TWFF_PICT,
// TWFF_JFIF) and the folder as a volume and directory id, both 0 for the
// process's current folder. Laid out on its own, since two-byte packing
// would move parID.
struct SImageFileXferRequest {
    TW_MEMREF FileName;
    TW_UINT16 Reserved;  // not read
    TW_UINT16 Format;
    TW_INT16 VRefNum;
    TW_UINT16 Padding1;
    TW_UINT32 parID;
    TW_UINT32 Padding2;
};
static_assert(sizeof(SImageFileXferRequest) == 24);
static_assert(offsetof(SImageFileXferRequest, Format) == 10 && offsetof(SImageFileXferRequest, VRefNum) == 12 &&
              offsetof(SImageFileXferRequest, parID) == 16);

inline constexpr TW_UINT16 TWFF_TIFF = 0;
inline constexpr TW_UINT16 TWFF_PICT = 1;
inline constexpr TW_UINT16 TWFF_JFIF = 4;
inline constexpr TW_UINT32 TWMF_DSOWNS = 0x04;
inline constexpr TW_UINT32 TWMF_POINTER = 0x08;
inline constexpr TW_UINT32 TWMF_HANDLE = 0x10;

// A paper or scan size, 1/1200 inch.
struct tagKSize {
    float width;
    float length;
};

// A capability handler: (message, the host's record, the capability the
// message addresses, out: handled) -> condition code, 0 when all went well.
using CapHandler = TW_UINT16 (CDataSource::*)(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                              TW_UINT16* handled);

struct SCapHandlerRow {
    TW_UINT16 id;
    CapHandler handler;
};

// A triplet's operation: (the caller's identity, the triplet's data) ->
// return code.
using TripletHandler = TW_UINT16 (CDataSource::*)(TW_IDENTITY* origin, TW_MEMREF data);

struct STripletHandler {
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TripletHandler handler;
};

// The bundle identifier of the data source: its preference file's name and
// how it finds its own bundle.
inline constexpr const char* kDataSourceIdentifier = "com.orvatElectronics.halvo";

class CDataSource {
public:
    // The source's own condition of a prescan or transfer request that
    // found no page; it shares its number with TWCC_PAPERJAM but never
    // reaches an application, whose jams are told as TWCC_PAPERJAM.
    static constexpr TW_INT16 kNoPageCondition = 20;

    // mState: the source's states (the TWAIN state each stands for).
    enum : std::uint32_t {
        kClosed = 0,         // 3
        kOpen = 1,           // 4
        kEnabled = 2,        // 5
        kTransferReady = 4,  // 6
        kTransferring = 5,   // 7
    };

    // The one object of the process: made on first use (a COrvaQZDS); null
    // when it could not be made, and then made again by the next call.
    static CDataSource* CurrentDataSource();
    // Whether a triplet is running on the calling thread (DS_Entry).
    static bool RunsTripletOnThisThread();
    static CDataSource* sCurrentDataSource;
    // What CurrentDataSource makes the object with (a new COrvaQZDS); a
    // test may put a maker of its own in its place.
    static CDataSource* (*sMakeDataSource)();

    CDataSource();
    virtual ~CDataSource();
    CDataSource(const CDataSource&) = delete;

    // Whether an open source shows its progress window while it scans
    // (CAP_INDICATORS), with a window or without.
    bool ShowsIndicators() const;
    CDataSource& operator=(const CDataSource&) = delete;

    // The virtual operations, in slot order.

    // The operation of a triplet; null when the table has none.
    virtual TripletHandler GetTripletHandler(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg);
    // Null when the id has no handler.
    virtual CapHandler GetCapHandler(TW_UINT16 id);
    virtual TW_INT16 GetConditionCode() { return mConditionCode; }
    // Stores the code and answers the given return code.
    virtual TW_UINT16 SetConditionCode(TW_INT16 code, TW_UINT16 returnCode);

    // The triplets. DAT_IDENTITY / MSG_GET: the caller's Id is adopted, then
    // the whole identity is copied out.
    virtual TW_UINT16 GetIdentity(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 OpenDS(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 CloseDS(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 EnableDS(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 EnableDSUIOnly(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 DisableDS(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 PendingEndXfers(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetPendingXfers(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ResetPendingXfers(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 SetupMemXfer(TW_IDENTITY* origin, TW_MEMREF data);
    // DAT_STATUS: the condition code, which is then cleared.
    virtual TW_UINT16 GetStatus(TW_IDENTITY* origin, TW_MEMREF data);
    // DAT_XFERGROUP: DG_IMAGE, in states open, enabled and transfer ready.
    virtual TW_UINT16 GetXferGroup(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetDeviceEvent(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 PassThru(TW_IDENTITY* origin, TW_MEMREF data);
    // The capability triplets (DG_CONTROL / DAT_CAPABILITY); data is the
    // host's TW_CAPABILITY.
    virtual TW_UINT16 GetCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetCurrentCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetDefaultCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ResetCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 SetCapability(TW_IDENTITY* origin, TW_MEMREF data);
    // MSG_QUERYSUPPORT: a TW_ONEVALUE of TWTY_INT32 with the TWQC flags of
    // the operations the capability takes (all but MSG_SET when read-only).
    virtual TW_UINT16 QuerySupportCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetImageLayout(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetDefaultImageLayout(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ResetImageLayout(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 SetImageLayout(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetImageInfo(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ImageMemXfer(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ImageNativeXfer(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ImageFileXfer(TW_IDENTITY* origin, TW_MEMREF data);
    // Reads the current image through ImageMemXfer into a new bitmap of
    // ImageLength rows, or `rowLimit` when that is non-zero and smaller (the
    // rest is read and dropped). 0 with the bitmap; else the result, with
    // no bitmap.
    virtual TW_UINT16 TransferTiffImage(TW_IDENTITY* origin, std::unique_ptr<Kez::Platform::Bitmap>* bitmap,
                                        TW_UINT32 rowLimit);
    // An image the host stopped taking part-way (MSG_ENDXFER in state 7):
    // its remaining rows are read and dropped, so the next image starts at
    // its own first row. 0 when there was nothing to drop or all went.
    TW_UINT16 DiscardRestOfImage(TW_IDENTITY* origin);

    virtual TW_UINT16 HandlePhysicalSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                         TW_UINT16* handled);
    virtual TW_UINT16 HandleCapFrames(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                      TW_UINT16* handled);
    virtual TW_UINT16 HandlePixelType(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                      TW_UINT16* handled);
    virtual TW_UINT16 HandleBitDepth(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                     TW_UINT16* handled);

    // Creates the pool and builds the general capabilities into it; false
    // when the pool cannot be made.
    virtual bool SetupCapabilities();
    // Stores the pool under "CapabiltyObject"; true.
    virtual bool SetupUserInterfaceParameters(const Kez::Platform::DictionaryRef& parameters);
    // The count DAT_PENDINGXFERS reports: 1 while a transfer is pending, else 0.
    virtual TW_INT32 GetPendingDocumentCount();
    // Calls the host back with the callback's message; the host's answer,
    // 1 when there is no way to reach it, kAnswerToCome when the call was
    // sent on and its answer is not waited for (the source's process's
    // callbacks outside a triplet).
    static constexpr TW_UINT16 kAnswerToCome = 0xFFFF;
    virtual TW_UINT16 InvokeCallback(TW_CALLBACK* callback, const Kez::Platform::Value& object);
    // A window notification as a callback message (MSG_XFERREADY ...
    // MSG_DEVICEEVENT): saves the settings where the message asks for it,
    // enters state 4 for a transfer-ready request, then calls the host back.
    virtual TW_UINT16 HandleNotification(TW_INT16 message, const Kez::Platform::Value& object);
    virtual TW_UINT16 HandleXferReadyNotification(const Kez::Platform::Value& object);
    virtual TW_UINT16 HandleCloseRequestNotification(const Kez::Platform::Value& object);
    virtual TW_UINT16 HandleCloseDsOkayNotification(const Kez::Platform::Value& object);
    virtual TW_UINT16 HandleDeviceEventNotification(const Kez::Platform::Value& object);
    // The scan itself, the model's; the base has no scanner.
    virtual bool SetupScanner() { return false; }
    virtual bool TerminateScanner() { return true; }
    virtual TW_UINT16 PrepareScan() { return Unsupported(); }
    virtual TW_UINT16 ReadImage(void* buffer, TW_UINT32 bytesPerRow, TW_UINT32* rows) { return Unsupported(); }
    virtual TW_UINT16 FinishScan() { return Unsupported(); }
    virtual void RecoverScan() {}
    // The scan area: the frame's width and length (QZCAP_FRAMEWIDTH,
    // QZCAP_FRAMELENGTH).
    virtual void GetScanSize(tagKSize* size, bool forImageInfo);

    // The preference file's dictionary, the caller's own; null when it is
    // missing or cannot be read.
    static Kez::Platform::DictionaryRef GetDataSourcePreference();
    // Unflattens "CapData" with "CapDataVersion" (a "%d" string or a
    // number) when the file holds both.
    virtual void LoadCustomCapabilities();
    // Flattens the pool into "CapData" and "CapDataVersion" (both removed
    // without data) and writes the file back whole; a failure is not
    // reported. A file that exists but reads as nothing is left alone.
    virtual void SaveCustomCapabilities();

    // The pool id a host's id addresses; the base answers the id itself.
    virtual TW_UINT16 CapID(TW_UINT16 id) { return id; }
    // Re-applies a capability's current value through its handler (MSG_SET),
    // ignoring the result.
    virtual void SyncCapability(TW_UINT16 id);

    // DG_CONTROL / DAT_ENTRYPOINT / MSG_SET, before the source is opened:
    // keeps the manager's entry for callbacks and hands its memory functions
    // to the container handles. A record shorter than TW_ENTRYPOINT is
    // refused with TWCC_BADVALUE.
    virtual TW_UINT16 SetEntryPoint(TW_IDENTITY* origin, TW_MEMREF data);

    // The sample layout of the pixel type and the row length of the
    // record's width; 0 bytes for a pixel type without samples.
    static void SetSampleLayout(TW_IMAGEINFO& info);
    static std::uint32_t RowBytes(const TW_IMAGEINFO& info);

    // Ends an open session whatever its state: the window (its delayed
    // calls withdrawn), the settings saved when `saveSettings` and the
    // source saves on close, the pool, the scanner, the routing object and
    // the lock; state closed.
    void EndSession(bool saveSettings);
    // The window controller's delayed calls withdrawn and the controller let
    // go. True when no controller is left (it was deleted, or there was
    // none); false when its deletion waits for the window's modal runs to
    // unwind, and then the deferred deletion stops the toolkit on a closed
    // source.
    bool ReleaseController();
    // The routing object stops routing every notification.
    void RemoveHandlers();
    // Releases and destroys the scanner lock when it is held.
    void ReleaseLock();

    // The window's calls: the controller, or, without one, an object that
    // does nothing and answers 0.
    IQZUIController& UI();
    // Routes the four notifications of an enabled source to their
    // operations, creating the routing object when there is none; false
    // when it cannot be made.
    bool AddWindowNotificationHandlers();

    // Members, in this order.
    std::uint32_t mState = kClosed;
    TW_INT16 mConditionCode = TWCC_SUCCESS;
    TW_IDENTITY mIdentity{};
    // How the batch under way ends and where its current image stands:
    // every image triplet asks it.
    BatchEnd mBatch;
    std::unique_ptr<CCapPool> mCapPool;
    void* mLock = nullptr;  // the cross-process lock's handle
    std::uint8_t mShowUI = 0;  // ShowUI of the last ENABLEDS
    std::uint8_t mSaveOnClose = 0;
    // The last image information answered. The record is packed to two
    // bytes; its 32-bit fields are read in place, so it is kept aligned for them.
    alignas(4) TW_IMAGEINFO mImageInfo{};
    std::uint32_t mBytesPerRow = 0;
    std::uint32_t mRowsTransferred = 0;
    std::int32_t mImagesTransferred = 0;
    std::unique_ptr<IQZUIController> mUIController;  // null without a window
    std::unique_ptr<ComOrvatElectronicsHalvoDataSourceNotificationHandler> mNotificationHandler;
    // The application's identity, from OPENDS's origin: the destination of
    // callbacks.
    TW_IDENTITY mAppIdentity{};

    // The source manager's entry from DAT_ENTRYPOINT, kept for the life of
    // the module (every object of the process calls back through it); null
    // until the manager sends one.
    static DSMENTRYPROC sDSMEntry;

protected:
    // One memory transfer into the source's own `bytes` at `memory`; the
    // rows it gave in `rows`. A success with no row is an operation error,
    // so that no caller loops for ever on it.
    TW_UINT16 TakeRows(TW_IDENTITY* origin, void* memory, TW_UINT32 bytes, TW_UINT32* rows);
    // Reads the current image's remaining rows and drops them, until the
    // transfer answers anything but success: TWRC_XFERDONE when the image
    // ended, else the failure.
    TW_UINT16 DrainRows(TW_IDENTITY* origin);
    // The current image failed (MSG_ENDXFER then ends the batch as MSG_RESET
    // does): `result`, or, when a feeder fault is untold, a failure with its
    // condition (the fault is then told).
    TW_UINT16 FailImage(TW_UINT16 result);
    // The answer of an operation whose work this source does not do (yet):
    // TWCC_BADPROTOCOL.
    TW_UINT16 Unsupported() { return SetConditionCode(TWCC_BADPROTOCOL, TWRC_FAILURE); }
    // The source manager's entry: the one DAT_ENTRYPOINT gave, else one
    // found in the process; null when there is none.
    static DSMENTRYPROC SourceManagerEntry();
    // The step shared by MSG_GETCURRENT, MSG_GETDEFAULT and MSG_RESET: the
    // property copied into a read-only one-value, the handler asked with
    // MSG_GET (given the pool's capability, or the copy), the answer
    // the copy's container unless the handler answered.
    TW_UINT16 AnswerOneValue(TW_CAPABILITY* cap, CCapability* capability, ECapProperty property,
                             bool handlerGetsCopy);
    // MSG_GET's answer: the handler's container, else the capability's own.
    TW_UINT16 AnswerContainer(TW_CAPABILITY* cap, CCapability* capability);
    // MSG_QUERYSUPPORT's answer for a capability (read-only: no MSG_SET).
    TW_UINT16 AnswerQuerySupport(TW_CAPABILITY* cap, bool readOnly);
    // The capability of a triplet: null with the condition set in `result`.
    CCapability* TripletCapability(TW_MEMREF data, bool allowed, TW_UINT16& result);
    // Calls the handler of `id`, if any.
    TW_UINT16 CallHandler(TW_UINT16 id, TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                          TW_UINT16* handled);
    // Places a container made by the source in the host's record, in the
    // application's units; it is the host's from then on.
    void GiveToHost(TW_CAPABILITY* cap, TW_UINT16 conType, TW_HANDLE handle);
    // Turns a container of capability `id` into the application's units
    // (the base keeps the source's own).
    virtual void InApplicationUnits(TW_UINT16 id, TW_UINT16 conType, TW_HANDLE handle) {}
    // The capability's acceptance of the host's container.
    static TW_UINT16 Accept(TW_CAPABILITY* cap, CCapability* capability) {
        return capability->AcceptsNativeContainer(cap->ConType, cap->hContainer);
    }
    // The common start of a MSG_SET rule: the capability takes the host's
    // container. True when the rule goes on, with the message handled and
    // the new value in `value`; else false with the result in `code` (0 for
    // another message).
    template <class T>
    static bool SetTaken(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled,
                         TW_UINT16& code, T& value) {
        code = msg == MSG_SET ? Accept(cap, capability) : TWCC_SUCCESS;
        if (msg != MSG_SET || code != TWCC_SUCCESS) return false;
        *handled = 1;
        capability->ReadValue(value);
        return true;
    }
    // The item of a host's TW_ONEVALUE of `itemType` (`bytes` long), read only
    // within the container; false for any other container.
    static bool ReadOneValue(const TW_CAPABILITY* cap, TW_UINT16 itemType, void* item, std::size_t bytes);
    // A new TW_ONEVALUE handle holding the item; null when memory runs out.
    static TW_HANDLE NewOneValue(TW_UINT16 itemType, const void* item, std::size_t bytes);
    // A length in pixels at `resolution` in the host's ICAP_UNITS (0 inches,
    // 1 centimetres, 5 pixels, whole pixels when asked).
    TW_FIX32 PixelsInUnits(float pixels, float resolution, bool wholePixels);
    // A host's frame edge in its ICAP_UNITS as pixels at `resolution`: the
    // nearest whole pixel in inches and centimetres, as it is in pixels.
    float FramePixels(TW_FIX32 value, float resolution);
    // The four frame values (1/1200 inch), kept and put back; and their
    // reset, which the frames handler answers as the paper's whole frame.
    // False when the pool lacks one.
    using FrameValues = std::array<float, 4>;
    FrameValues KeepFrame();
    void PutFrame(const FrameValues& kept);
    bool ResetFrame();
    // The frame is one the scanner can scan: not empty, from the paper's
    // top left on, and ending within the physical width and height (the
    // largest paper), in the current units and resolutions. DAT_IMAGELAYOUT
    // and ICAP_FRAMES refuse any other alike.
    bool FrameFitsPaper(const TW_FRAME& frame);
    // The frames handler's frame (MSG_GET): a condition code.
    TW_UINT16 ReadFrame(TW_FRAME* frame);
};

// The triplet table: 27 rows of the standard triplets, then DAT_ENTRYPOINT.
extern const STripletHandler sTripletHandlers[];
extern const std::uint32_t sTripletHandlersCount;

// The general capability table and handler table.
extern const SMakeCapDesc sGeneralCapDesc[];
extern const std::uint32_t _CAPDESC_COUNT;
extern const SCapHandlerRow sGeneralCapHandlers[];

// The integer value of a preference entry: a number, or a string read as
// its leading decimal integer (0 when there is none); anything else 0.
int PreferenceInteger(const Kez::Platform::Value& value);

// Looks an id up in a handler table; null when absent.
CapHandler FindCapHandler(const SCapHandlerRow* rows, std::size_t count, TW_UINT16 id);
