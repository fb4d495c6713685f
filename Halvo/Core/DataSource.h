// The data-source object: its TWAIN state, condition code and identity, the
// capability pool and how the capability triplets are answered, and the
// saved settings in the preference file.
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
// The settings live from one use to the next as one fixed record
// (CapDataRecord.h) under "CapData" and "CapDataVersion" in the preference
// file "<home>/Library/Preferences/<identifier>.plist". Everything runs on
// the host's main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Halvo/Core/CapPool.h"
#include "Halvo/Core/Twain.h"
#include "Platform/Value.h"

class CDataSource;
class ComOrvatElectronicsHalvoQZUIController;
class ComOrvatElectronicsHalvoDataSourceNotificationHandler;

// A capability handler: (message, the host's record, the capability the
// message addresses, out: handled) -> condition code, 0 when all went well.
using CapHandler = TW_UINT16 (CDataSource::*)(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                              TW_UINT16* handled);

struct SCapHandlerRow {
    TW_UINT16 id;
    CapHandler handler;
};

// The bundle identifier of the data source: its preference file's name and
// how it finds its own bundle.
inline constexpr const char* kDataSourceIdentifier = "com.orvatElectronics.halvo";

class CDataSource {
public:
    // mState: the source's states (the TWAIN state each stands for).
    enum : std::uint32_t {
        kClosed = 0,         // 3
        kOpen = 1,           // 4
        kEnabled = 2,        // 5
        kTransferReady = 4,  // 6
        kTransferring = 5,   // 7
    };

    CDataSource();
    virtual ~CDataSource();
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // Null when the id has no handler.
    virtual CapHandler GetCapHandler(TW_UINT16 id);
    virtual TW_INT16 GetConditionCode() { return mConditionCode; }
    // Stores the code and answers the given return code.
    virtual TW_UINT16 SetConditionCode(TW_INT16 code, TW_UINT16 returnCode);

    // The capability triplets (DG_CONTROL / DAT_CAPABILITY); data is the
    // host's TW_CAPABILITY.
    virtual TW_UINT16 GetCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetCurrentCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 GetDefaultCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 ResetCapability(TW_IDENTITY* origin, TW_MEMREF data);
    virtual TW_UINT16 SetCapability(TW_IDENTITY* origin, TW_MEMREF data);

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

    // The preference file's dictionary, the caller's own; null when it is
    // missing or cannot be read.
    static Kez::Platform::DictionaryRef GetDataSourcePreference();
    // Unflattens "CapData" with "CapDataVersion" (a "%d" string or a
    // number) when the file holds both.
    virtual void LoadCustomCapabilities();
    // Flattens the pool into "CapData" and "CapDataVersion" (both removed
    // without data) and writes the file back whole; a failure is not reported.
    virtual void SaveCustomCapabilities();

    // The pool id a host's id addresses; the base answers the id itself.
    virtual TW_UINT16 CapID(TW_UINT16 id) { return id; }
    // Re-applies a capability's current value through its handler (MSG_SET),
    // ignoring the result.
    virtual void SyncCapability(TW_UINT16 id);

    // Members, in this order (the rest of the object's life comes with the
    // TWAIN entry).
    std::uint32_t mState = kClosed;
    TW_INT16 mConditionCode = TWCC_SUCCESS;
    TW_IDENTITY mIdentity{};
    std::uint8_t mXferPending = 0;  // a transfer-ready batch is pending
    std::unique_ptr<CCapPool> mCapPool;
    void* mLock = nullptr;  // the cross-process lock's handle
    std::uint8_t mShowUI = 0;  // ShowUI of the last ENABLEDS
    std::uint8_t mImageInfoValid = 0;
    std::uint8_t mSaveOnClose = 0;
    TW_IMAGEINFO mImageInfo{};  // the last image information answered
    std::uint32_t mBytesPerRow = 0;
    std::uint32_t mRowsTransferred = 0;
    std::int32_t mImagesTransferred = 0;
    ComOrvatElectronicsHalvoQZUIController* mUIController = nullptr;  // owned; null without a window
    ComOrvatElectronicsHalvoDataSourceNotificationHandler* mNotificationHandler = nullptr;  // owned

protected:
    // The step shared by MSG_GETCURRENT, MSG_GETDEFAULT and MSG_RESET: the
    // property copied into a read-only one-value, the handler asked with
    // MSG_GET (given the pool's capability, or the copy), the answer
    // the copy's container unless the handler answered.
    TW_UINT16 AnswerOneValue(TW_CAPABILITY* cap, CCapability* capability, ECapProperty property,
                             bool handlerGetsCopy);
    // The capability of a triplet: null with the condition set in `result`.
    CCapability* TripletCapability(TW_MEMREF data, bool allowed, TW_UINT16& result);
    // Calls the handler of `id`, if any.
    TW_UINT16 CallHandler(TW_UINT16 id, TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                          TW_UINT16* handled);
    // Places a container made by the source in the host's record; it is the
    // host's from then on.
    static void GiveToHost(TW_CAPABILITY* cap, TW_UINT16 conType, TW_HANDLE handle);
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
    // 1 centimetres, 5 pixels, whole pixels when asked), and back.
    TW_FIX32 PixelsInUnits(float pixels, float resolution, bool wholePixels);
    float UnitsInPixels(TW_FIX32 value, float resolution);
};

// The general capability table and handler table.
extern const SMakeCapDesc sGeneralCapDesc[];
extern const std::uint32_t _CAPDESC_COUNT;
extern const SCapHandlerRow sGeneralCapHandlers[];

// The integer value of a preference entry: a number, or a string read as
// its leading decimal integer (0 when there is none); anything else 0.
int PreferenceInteger(const Kez::Platform::Value& value);

// Looks an id up in a handler table; null when absent.
CapHandler FindCapHandler(const SCapHandlerRow* rows, std::size_t count, TW_UINT16 id);
