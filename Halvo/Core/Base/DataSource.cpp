/*
 * Answers the host's capability requests from a pool of settings, and loads and saves that pool in
 * the preference file. A request passes a gate on state, record and id; then a handler, if the id
 * has one, refuses it, answers it whole, or leaves it to the capability's own container. Handlers
 * read and write other settings of the same pool, so resolution and units shape a size or frame,
 * and pixel type and bit depth stay in step. The pool has to be built before settings are loaded
 * into it or its address is given to the settings window.
 */
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceIdentity.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/FloatSteps.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Platform/Preferences.h"

using namespace Kez::Platform;

namespace {

// Initial items of the general capabilities.
const TW_INT16 kAllPages = -1;
// A row of sGeneralCapDesc holds only an address and an item type, so each constant's C++ type has
// to fit the type its row names: 16 bits for a TWTY_BOOL row, 32 for TWTY_INT32, a float for
// CAPTYPE_FLOAT.
const TW_UINT16 kOn = 1;
const TW_UINT16 kZero16 = 0;
const float kZeroFloat = 0.0f;
const TW_INT32 kZero32 = 0;
const TW_FRAME kNoFrame{};
const TW_UINT16 kBitOrderMsbFirst = 1;

// CAP_SUPPORTEDCAPS before the model adds its own.
const TW_UINT16 kSupportedCaps[] = {
    CAP_XFERCOUNT,        CAP_SUPPORTEDCAPS,      CAP_UICONTROLLABLE,     ICAP_COMPRESSION,   ICAP_PLANARCHUNKY,
    ICAP_PHYSICALHEIGHT,  ICAP_PHYSICALWIDTH,     ICAP_PIXELFLAVOR,       ICAP_BITDEPTH,      ICAP_BITORDER,
    ICAP_PIXELTYPE,       ICAP_UNITS,             ICAP_XFERMECH,          ICAP_XRESOLUTION,   ICAP_YRESOLUTION,
    CAP_DEVICEONLINE,     CAP_INDICATORS,         ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION,
    CAP_ENABLEDSUIONLY,   ICAP_IMAGEFILEFORMAT,   ICAP_FRAMES,
};
// The count is written again by hand in kSupportedCapsData; an id added to the list without
// changing both numbers stops the build here.
static_assert(std::size(kSupportedCaps) == 22);
const SCapArrayData kSupportedCapsData{22, kSupportedCaps};

const TW_UINT16 kChunky[] = {0};
const SCapEnumData kPlanarChunky{1, kChunky, 0, 0};
const TW_UINT16 kBitDepths[] = {1, 8};
const SCapEnumData kBitDepth{2, kBitDepths, 0, 0};
const TW_UINT16 kPixelTypes[] = {0, 1, 2};
const SCapEnumData kPixelType{3, kPixelTypes, 0, 0};
const TW_UINT16 kUnitList[] = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};
const SCapEnumData kUnits{3, kUnitList, 0, 0};
const TW_UINT16 kXferMechs[] = {2, 0, 3};
const SCapEnumData kXferMech{3, kXferMechs, 0, 0};
const float k300[] = {300.0f};
// Shared by four rows: the resolution and the native resolution of both axes.
const SCapEnumData kResolution300{1, k300, 0, 0};
// The formats a file transfer writes: TIFF (the default) and JFIF.
const TW_UINT16 kFileFormats[] = {0, 4};
const SCapEnumData kFileFormat{2, kFileFormats, 0, 0};

}  // namespace

// The general capabilities; the model's table replaces rows of the same id.
const SMakeCapDesc sGeneralCapDesc[] = {
    {CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, &kAllPages, 0},
    {CAP_SUPPORTEDCAPS, TWON_ARRAY, TWTY_UINT16, &kSupportedCapsData, 1},
    {CAP_UICONTROLLABLE, TWON_ONEVALUE, TWTY_BOOL, &kOn, 1},
    {ICAP_COMPRESSION, TWON_ONEVALUE, TWTY_UINT16, &kZero16, 1},
    {ICAP_PLANARCHUNKY, TWON_ENUMERATION, TWTY_UINT16, &kPlanarChunky, 1},
    {ICAP_PHYSICALHEIGHT, TWON_ONEVALUE, CAPTYPE_FLOAT, &kZeroFloat, 1},
    {ICAP_PHYSICALWIDTH, TWON_ONEVALUE, CAPTYPE_FLOAT, &kZeroFloat, 1},
    {ICAP_PIXELFLAVOR, TWON_ONEVALUE, TWTY_UINT16, &kZero16, 1},
    {ICAP_BITDEPTH, TWON_ENUMERATION, TWTY_UINT16, &kBitDepth, 0},
    {ICAP_BITORDER, TWON_ONEVALUE, TWTY_UINT16, &kBitOrderMsbFirst, 1},
    {ICAP_PIXELTYPE, TWON_ENUMERATION, TWTY_UINT16, &kPixelType, 0},
    {ICAP_UNITS, TWON_ENUMERATION, TWTY_UINT16, &kUnits, 0},
    {ICAP_XFERMECH, TWON_ENUMERATION, TWTY_UINT16, &kXferMech, 0},
    {ICAP_XRESOLUTION, TWON_ENUMERATION, CAPTYPE_FLOAT, &kResolution300, 0},
    {ICAP_YRESOLUTION, TWON_ENUMERATION, CAPTYPE_FLOAT, &kResolution300, 0},
    {CAP_DEVICEONLINE, TWON_ONEVALUE, TWTY_BOOL, &kOn, 1},
    {CAP_INDICATORS, TWON_ONEVALUE, TWTY_BOOL, &kOn, 0},
    {ICAP_XNATIVERESOLUTION, TWON_ENUMERATION, CAPTYPE_FLOAT, &kResolution300, 1},
    {ICAP_YNATIVERESOLUTION, TWON_ENUMERATION, CAPTYPE_FLOAT, &kResolution300, 1},
    {ICAP_FRAMES, TWON_ONEVALUE, TWTY_FRAME, &kNoFrame, 0},
    {CAP_ENABLEDSUIONLY, TWON_ONEVALUE, TWTY_BOOL, &kOn, 1},
    {ICAP_IMAGEFILEFORMAT, TWON_ENUMERATION, TWTY_UINT16, &kFileFormat, 1},
    {QZCAP_FRAMELEFT, TWON_ONEVALUE, TWTY_INT32, &kZero32, 0},
    {QZCAP_FRAMETOP, TWON_ONEVALUE, TWTY_INT32, &kZero32, 0},
    {QZCAP_FRAMEWIDTH, TWON_ONEVALUE, TWTY_INT32, &kZero32, 0},
    {QZCAP_FRAMELENGTH, TWON_ONEVALUE, TWTY_INT32, &kZero32, 0},
};
// The header declares the table without a size, so std::size works only here; other code needs
// this count to walk the rows.
const std::uint32_t _CAPDESC_COUNT = std::size(sGeneralCapDesc);
// The 22 capabilities of kSupportedCaps and the four QZCAP frame values, which the pool holds but
// that list does not announce.
static_assert(std::size(sGeneralCapDesc) == 26);

// The handlers are virtual, so a pointer taken here still reaches a derived class's override when
// it is called through the object.
const SCapHandlerRow sGeneralCapHandlers[] = {
    {ICAP_PHYSICALHEIGHT, &CDataSource::HandlePhysicalSize},
    {ICAP_PHYSICALWIDTH, &CDataSource::HandlePhysicalSize},
    {ICAP_FRAMES, &CDataSource::HandleCapFrames},
    {ICAP_PIXELTYPE, &CDataSource::HandlePixelType},
    {ICAP_BITDEPTH, &CDataSource::HandleBitDepth},
};
static_assert(std::size(sGeneralCapHandlers) == 5);

// The first row with the id wins. With a count of 0 the rows are not touched and the answer is
// null.
CapHandler FindCapHandler(const SCapHandlerRow* rows, std::size_t count, TW_UINT16 id) {
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].id == id) return rows[i].handler;
    return nullptr;
}

// The text form matters because SaveCustomCapabilities writes the version as a string. Parsing by
// hand never throws: " -12abc" gives -12, and a text without leading digits gives 0.
int PreferenceInteger(const Value& value) {
    if (value.isNumber()) return FloatSteps::ToInt32(value.asDouble());
    const std::string* text = value.string();
    if (!text) return 0;
    // As a string's integer value: leading blanks, a sign, then digits.
    std::size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    bool negative = false;
    // The index moves past either sign, but only a minus is remembered.
    if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) negative = (*text)[i++] == '-';
    long long n = 0;
    // Digits stop being added once n has passed INT_MAX, so n stays below 21474836480 and cannot
    // overflow a long long, however long the text is; the remaining digits are only skipped.
    for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i)
        if (n <= INT_MAX) n = n * 10 + ((*text)[i] - '0');
    if (negative) n = -n;
    // Out-of-range values end at the nearest limit: "3000000000" gives INT_MAX and "-3000000000"
    // gives INT_MIN.
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// The pool is still null after construction; SetupCapabilities makes it.
CDataSource::CDataSource() : mIdentity(HalvoSourceIdentity()) {}

// The lock is a raw handle that no member's destructor releases, unlike the pool and the
// controller, which their smart pointers delete.
CDataSource::~CDataSource() { ReleaseLock(); }

CapHandler CDataSource::GetCapHandler(TW_UINT16 id) {
    return FindCapHandler(sGeneralCapHandlers, std::size(sGeneralCapHandlers), id);
}

TW_UINT16 CDataSource::SetConditionCode(TW_INT16 code, TW_UINT16 returnCode) {
    mConditionCode = code;
    return returnCode;
}

// --- the capability triplets ----------------------------------------------

CCapability* CDataSource::TripletCapability(TW_MEMREF data, bool allowed, TW_UINT16& result) {
    // The state is checked before the data, so a request in the wrong state answers TWCC_SEQERROR
    // even when its record is null. On success `result` is left as it was, which is why callers
    // start it at TWRC_SUCCESS.
    if (!allowed) {
        result = SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
        return nullptr;
    }
    const auto* cap = static_cast<const TW_CAPABILITY*>(data);
    if (!cap) {
        result = SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        return nullptr;
    }
    // Without a pool every id counts as unsupported, so callers that get a capability back may
    // rely on mCapPool.
    CCapability* capability = mCapPool ? mCapPool->GetCapability(CapID(cap->Cap)) : nullptr;
    if (!capability) result = SetConditionCode(TWCC_CAPUNSUPPORTED, TWRC_FAILURE);
    return capability;
}

// An id without a handler answers TWCC_SUCCESS and leaves `handled` alone. Callers therefore have
// to set it to 0 first, and read success with 0 as leave to go on with the ordinary answer.
TW_UINT16 CDataSource::CallHandler(TW_UINT16 id, TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                   TW_UINT16* handled) {
    const CapHandler handler = GetCapHandler(id);
    return handler ? (this->*handler)(msg, cap, capability, handled) : TWCC_SUCCESS;
}

void CDataSource::GiveToHost(TW_CAPABILITY* cap, TW_UINT16 conType, TW_HANDLE handle) {
    // The conversion comes first, while the container is still the source's to change; after
    // HandOver it belongs to the host. It is given the host's own id from the record, not the pool
    // id.
    InApplicationUnits(cap->Cap, conType, handle);
    cap->ConType = conType;
    cap->hContainer = handle;
    TwainMemory::HandOver(handle);
}

TW_UINT16 CDataSource::GetCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState != kClosed, result);
    if (!capability) return result;
    return AnswerContainer(static_cast<TW_CAPABILITY*>(data), capability);
}

TW_UINT16 CDataSource::AnswerContainer(TW_CAPABILITY* cap, CCapability* capability) {
    TW_UINT16 handled = 0;
    if (const TW_UINT16 code = CallHandler(CapID(cap->Cap), MSG_GET, cap, capability, &handled))
        return SetConditionCode(code, TWRC_FAILURE);
    // A handler that sets this has already put its container in the record through GiveToHost;
    // going on would make a second one and overwrite the first handle.
    if (handled) return TWRC_SUCCESS;
    TW_HANDLE handle = capability->CreateNativeContainer();
    if (!handle) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    GiveToHost(cap, capability->GetContainerType(), handle);
    return TWRC_SUCCESS;
}

// Reduces a capability of another container type to a single value by building a temporary
// one-value around the wanted property. What the handler is given decides which value it works on:
// the pool's capability for the value in force, the copy for a default or a value just reset.
TW_UINT16 CDataSource::AnswerOneValue(TW_CAPABILITY* cap, CCapability* capability, ECapProperty property,
                                      bool handlerGetsCopy) {
    // An array has no current or default value of its own: its list is both.
    if (capability->GetContainerType() == TWON_ARRAY) return AnswerContainer(cap, capability);
    TW_UINT16 handled = 0;
    // A handler given the pool's capability refreshes it before the value is
    // copied, so the answer is today's.
    if (!handlerGetsCopy) {
        if (const TW_UINT16 code = CallHandler(CapID(cap->Cap), MSG_GET, cap, capability, &handled))
            return SetConditionCode(code, TWRC_FAILURE);
        if (handled) return TWRC_SUCCESS;
    }
    std::uint8_t item[256] = {};  // the largest item
    capability->GetValue(item, property);
    std::unique_ptr<CCapOneValue> copy;
    // Running out of memory becomes a condition code here instead of an exception passing up
    // through the triplet call.
    try {
        copy = std::make_unique<CCapOneValue>(capability->ItemType(), item, true);
    } catch (const std::bad_alloc&) {
        return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }
    // The copy is built from the item type and the bytes alone, so the capability's string form
    // has to be carried over separately.
    copy->SetCStringText(capability->CStringText());
    if (handlerGetsCopy) {
        // Whatever the handler reads from or writes to the capability it is given concerns the
        // copy. HandlePhysicalSize, for example, converts the default held there and not the
        // pool's current value.
        if (const TW_UINT16 code = CallHandler(CapID(cap->Cap), MSG_GET, cap, copy.get(), &handled))
            return SetConditionCode(code, TWRC_FAILURE);
        if (handled) return TWRC_SUCCESS;
        // A handler answers a default only by converting it: one that
        // refreshes the value from the settings in use (the threshold from
        // the brightness, the size from the paper) wrote today's value,
        // which is no default.
        if (property == kCapDefault) copy->SetValue(item, kCapCurrent);
    }
    TW_HANDLE handle = copy->CreateNativeContainer();
    if (!handle) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    GiveToHost(cap, TWON_ONEVALUE, handle);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::GetCurrentCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState != kClosed, result);
    if (!capability) return result;
    return AnswerOneValue(static_cast<TW_CAPABILITY*>(data), capability, kCapCurrent, false);
}

TW_UINT16 CDataSource::GetDefaultCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState != kClosed, result);
    if (!capability) return result;
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (CapID(cap->Cap) == ICAP_FRAMES) {
        // The frame a reset gives, read with the frame in force put back:
        // DAT_IMAGELAYOUT's default alike.
        const FrameValues kept = KeepFrame();
        // KeepFrame has to come before this, since the reset overwrites the four values in the
        // pool that the frames handler reads.
        if (!ResetFrame()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
        // The result is held instead of returned at once, so that the host's frame is put back
        // even when the answer fails.
        result = AnswerContainer(cap, capability);
        PutFrame(kept);
        return result;
    }
    return AnswerOneValue(cap, capability, kCapDefault, true);
}

TW_UINT16 CDataSource::ResetCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState == kOpen, result);
    // Changing a value is allowed only in the open state, while the reading requests work in any
    // state but closed.
    if (!capability) return result;
    // The reset happens before the answer is built, so a later lack of memory reports failure with
    // the capability already reset.
    capability->Reset();
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (CapID(cap->Cap) == ICAP_FRAMES) {
        // The frame is the four frame values: their reset is the frame's,
        // as DAT_IMAGELAYOUT's reset has it.
        if (!ResetFrame()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
        return AnswerContainer(cap, capability);
    }
    return AnswerOneValue(cap, capability, kCapCurrent, true);
}

TW_UINT16 CDataSource::QuerySupportCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState != kClosed, result);
    if (!capability) return result;
    // No handler is asked: support depends only on the id being in the pool and on its read-only
    // mark.
    return AnswerQuerySupport(static_cast<TW_CAPABILITY*>(data), capability->IsReadOnly());
}

TW_UINT16 CDataSource::AnswerQuerySupport(TW_CAPABILITY* cap, bool readOnly) {
    // With the standard's flag values a read-only capability answers 29 (1 + 4 + 8 + 16), and one
    // that can be set answers 31.
    const TW_INT32 flags =
        TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET | (readOnly ? 0 : TWQC_SET);
    TW_HANDLE handle = NewOneValue(TWTY_INT32, &flags, sizeof flags);
    if (!handle) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    GiveToHost(cap, TWON_ONEVALUE, handle);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::SetCapability(TW_IDENTITY*, TW_MEMREF data) {
    TW_UINT16 result = TWRC_SUCCESS;
    CCapability* capability = TripletCapability(data, mState == kOpen, result);
    if (!capability) return result;
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    TW_UINT16 handled = 0;
    // The handler sees the host's container before the capability has taken it. One built on
    // SetTaken does the acceptance itself and marks the message handled, so the container is not
    // taken a second time below.
    if (const TW_UINT16 code = CallHandler(CapID(cap->Cap), MSG_SET, cap, capability, &handled))
        return SetConditionCode(code, TWRC_FAILURE);
    if (handled) return TWRC_SUCCESS;
    const TW_UINT16 code = capability->AcceptsNativeContainer(cap->ConType, cap->hContainer);
    return code ? SetConditionCode(code, TWRC_FAILURE) : TWRC_SUCCESS;
}

// Plays the host's part: the current value is packed into a container and sent through the handler
// as a MSG_SET, so that the settings tied to it are brought into line. The id is used as a pool
// id, without CapID.
void CDataSource::SyncCapability(TW_UINT16 id) {
    CCapability* capability = mCapPool ? mCapPool->GetCapability(id) : nullptr;
    const CapHandler handler = GetCapHandler(id);
    if (!capability || !handler) return;
    TW_CAPABILITY cap{id, capability->GetContainerType(), capability->CreateNativeContainer()};
    if (!cap.hContainer) return;
    TW_UINT16 handled = 0;
    (this->*handler)(MSG_SET, &cap, capability, &handled);
    // This container was never handed to a host, so it is still the source's to free.
    TwainMemory::Free(cap.hContainer);
}

// --- handlers ---------------------------------------------------------------

bool CDataSource::ReadOneValue(const TW_CAPABILITY* cap, TW_UINT16 itemType, void* item, std::size_t bytes) {
    return TwainMemory::ReadOneValue(cap->ConType, cap->hContainer, itemType, item, bytes);
}

TW_HANDLE CDataSource::NewOneValue(TW_UINT16 itemType, const void* item, std::size_t bytes) {
    return TwainMemory::NewOneValue(itemType, item, bytes);
}

// The `wholePixels` choice matters only when the unit is pixels; for the other units the length
// goes in as an integer anyway. Any unit other than pixels or centimetres is answered in inches:
// 2550 pixels at 300 dpi are 8.5 inches.
TW_FIX32 CDataSource::PixelsInUnits(float pixels, float resolution, bool wholePixels) {
    const std::uint32_t dpi = FloatSteps::ToBits32(resolution);
    const std::uint32_t whole = FloatSteps::ToBits32(pixels);
    switch (GetCapUIntValue(mCapPool.get(), ICAP_UNITS)) {
    case TWUN_PIXELS:
        return FloatToFix32(wholePixels ? static_cast<float>(FloatSteps::ToInt32(pixels)) : pixels);
    case TWUN_CENTIMETERS:
        return PixelToCm(whole, dpi);
    default:
        return PixelToInch(whole, dpi);
    }
}

float CDataSource::FramePixels(TW_FIX32 value, float resolution) {
    // The nearest pixel: a frame the source answered, its edges whole
    // pixels turned into units, comes back as those pixels, where a
    // truncation would lose one to the Fix32's last bit.
    const double dpi = FloatSteps::ToBits32(resolution);
    double pixels = 0;
    switch (GetCapUIntValue(mCapPool.get(), ICAP_UNITS)) {
    case TWUN_PIXELS:
        // Pixels come back unrounded, so a fraction the host sends is kept for HandleCapFrames to
        // turn into 1/1200 inch.
        return Fix32ToFloat(value);
    case TWUN_CENTIMETERS:
        pixels = Fix32ToFloat(value) / 2.54 * dpi;
        break;
    default:
        pixels = Fix32ToFloat(value) * dpi;
        break;
    }
    // An edge of 8.4999 inches at 300 dpi is 2549.97 pixels and becomes 2550; truncation would
    // give 2549.
    return static_cast<float>(FloatSteps::ToInt32(std::floor(pixels + 0.5)));
}

TW_UINT16 CDataSource::HandlePhysicalSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                          TW_UINT16* handled) {
    // Other messages are left unhandled, so a MSG_SET goes on to the capability's own acceptance.
    if (msg != MSG_GET) return TWCC_SUCCESS;
    float value = 0;
    capability->ReadValue(value);
    const bool height = cap->Cap == ICAP_PHYSICALHEIGHT || cap->Cap == ICAP_MINIMUMHEIGHT;
    const float resolution = GetCapFloatValue(mCapPool.get(), height ? ICAP_YRESOLUTION : ICAP_XRESOLUTION);
    // The stored size is in 1/1200 inch and passes through pixels at the current resolution: 10200
    // at 300 dpi is 2550 pixels, which is 8.5 inches. In pixels the answer therefore changes with
    // the resolution.
    const TW_FIX32 size = PixelsInUnits(value * resolution / 1200.0f, resolution, true);
    TW_HANDLE handle = NewOneValue(TWTY_FIX32, &size, sizeof size);
    if (!handle) return TWCC_LOWMEMORY;
    GiveToHost(cap, TWON_ONEVALUE, handle);
    *handled = 1;
    return TWCC_SUCCESS;
}

// The frame lives in the four QZCAP values and not in the ICAP_FRAMES capability, so the
// capability passed in is not used.
TW_UINT16 CDataSource::HandleCapFrames(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability*, TW_UINT16* handled) {
    CCapPool* pool = mCapPool.get();
    const float xres = GetCapFloatValue(pool, ICAP_XRESOLUTION);
    const float yres = GetCapFloatValue(pool, ICAP_YRESOLUTION);
    if (msg == MSG_GET) {
        const float x = GetCapFloatValue(pool, QZCAP_FRAMELEFT) * xres / 1200.0f;
        const float y = GetCapFloatValue(pool, QZCAP_FRAMETOP) * yres / 1200.0f;
        const float w = GetCapFloatValue(pool, QZCAP_FRAMEWIDTH) * xres / 1200.0f;
        const float h = GetCapFloatValue(pool, QZCAP_FRAMELENGTH) * yres / 1200.0f;
        // A TW_FRAME holds edges, not sizes, so the width and length are added to the origin. At
        // 300 dpi a left of 600 and a width of 9600 give 150 and 2400 pixels, and the right edge
        // is 2550.
        const TW_FRAME frame{PixelsInUnits(x, xres, false), PixelsInUnits(y, yres, false),
                             PixelsInUnits(x + w, xres, false), PixelsInUnits(y + h, yres, false)};
        TW_HANDLE handle = NewOneValue(TWTY_FRAME, &frame, sizeof frame);
        if (!handle) return TWCC_LOWMEMORY;
        GiveToHost(cap, TWON_ONEVALUE, handle);
        *handled = 1;
        return TWCC_SUCCESS;
    }
    if (msg != MSG_SET) return TWCC_SUCCESS;

    // Only a one-value holding a frame is read, and only within its size.
    TW_FRAME frame;
    // The read has to come first, since `frame` holds nothing before it succeeds. No frame value
    // has been written yet, so a refused frame leaves the one in force as it was.
    if (!ReadOneValue(cap, TWTY_FRAME, &frame, sizeof frame) || !FrameFitsPaper(frame)) return TWCC_BADVALUE;
    const double left = FramePixels(frame.Left, xres);
    const double top = FramePixels(frame.Top, yres);
    const double right = FramePixels(frame.Right, xres);
    const double bottom = FramePixels(frame.Bottom, yres);
    // The frame holds whole 1/1200 inches: the nearest, so that pixels
    // answered with a fraction (1984.2 at 240 dpi) come back as they went.
    const auto units = [](double pixels, float resolution) {
        // 1984.2 pixels at 240 dpi are 9921 units, and the MSG_GET branch turns 9921 back into
        // 1984.2.
        return static_cast<float>(FloatSteps::ToInt32(std::floor(pixels * 1200 / resolution + 0.5)));
    };
    SetCapFloatValue(pool, QZCAP_FRAMELEFT, units(left, xres));
    SetCapFloatValue(pool, QZCAP_FRAMETOP, units(top, yres));
    // The size is the distance between the two converted edges, so the right edge that was asked
    // for is what decides the width.
    SetCapFloatValue(pool, QZCAP_FRAMEWIDTH, units(right - left, xres));
    SetCapFloatValue(pool, QZCAP_FRAMELENGTH, units(bottom - top, yres));
    *handled = 1;
    return TWCC_SUCCESS;
}

TW_UINT16 CDataSource::HandlePixelType(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                       TW_UINT16* handled) {
    TW_UINT16 code;
    std::uint32_t type = 0;
    // SetTaken always fills `code`: 0 for another message, which then goes its ordinary way, or
    // the reason the capability refused the value. The bit depth is changed only after the new
    // type has been taken.
    if (!SetTaken(msg, cap, capability, handled, code, type)) return code;
    // Grey (1) and colour (2) use 8 bits a sample, black and white (0) uses 1.
    if (type == 1 || type == 2)
        SetCapUIntValue(mCapPool.get(), ICAP_BITDEPTH, 8);
    else if (type == 0)
        SetCapUIntValue(mCapPool.get(), ICAP_BITDEPTH, 1);
    return TWCC_SUCCESS;
}

TW_UINT16 CDataSource::HandleBitDepth(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                      TW_UINT16* handled) {
    TW_UINT16 code;
    std::uint32_t depth = 0;
    if (!SetTaken(msg, cap, capability, handled, code, depth)) return code;
    // One bit leaves only black and white. Eight bits fit both grey and colour, so the type
    // changes to grey only if it was black and white; a host that chose colour and then sets 8
    // keeps colour.
    if (depth == 1)
        SetCapUIntValue(mCapPool.get(), ICAP_PIXELTYPE, 0);
    else if (depth == 8 && GetCapUIntValue(mCapPool.get(), ICAP_PIXELTYPE) == 0)
        SetCapUIntValue(mCapPool.get(), ICAP_PIXELTYPE, 1);
    return TWCC_SUCCESS;
}

// --- setup and saved settings ------------------------------------------------

bool CDataSource::SetupCapabilities() {
    try {
        // Replaces any earlier pool, so pointers to the old one or its capabilities are dead
        // afterwards, including the address SetupUserInterfaceParameters gave out.
        mCapPool = std::make_unique<CCapPool>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return mCapPool->MakeCapabilities(sGeneralCapDesc, _CAPDESC_COUNT);
}

bool CDataSource::SetupUserInterfaceParameters(const DictionaryRef& parameters) {
    // The key's spelling is part of the agreement with whoever reads it. The value is a bare
    // address that owns nothing, so the pool has to exist already and outlive its use by the
    // window.
    if (parameters) parameters->set("CapabiltyObject", Value(static_cast<const void*>(mCapPool.get())));
    return true;
}

DictionaryRef CDataSource::GetDataSourcePreference() {
    return Preferences::read(Preferences::pathFor(kDataSourceIdentifier));
}

void CDataSource::LoadCustomCapabilities() {
    const DictionaryRef preferences = GetDataSourcePreference();
    // Both entries are needed, because the data is unflattened with its version. If either is
    // missing, the pool keeps the values it was built with.
    if (!mCapPool || !preferences || !preferences->contains("CapDataVersion") || !preferences->contains("CapData"))
        return;
    mCapPool->Unflatten(preferences->get("CapData"), PreferenceInteger(preferences->get("CapDataVersion")));
}

void CDataSource::SaveCustomCapabilities() {
    // Without a pool there is nothing to flatten, and going on would remove the settings already
    // saved.
    if (!mCapPool) return;
    const std::string path = Preferences::pathFor(kDataSourceIdentifier);
    // The whole dictionary is read, two entries are changed and all of it is written back, so that
    // the file's other entries survive.
    DictionaryRef preferences = GetDataSourcePreference();
    if (!preferences) {
        // A file that is there but cannot be read (damaged, or holding what
        // this platform cannot read) keeps the user's papers and favourites:
        // it is never replaced by the settings alone.
        std::error_code error;
        // The link itself is examined, so a link to a missing file counts as present. A failed
        // check gives a type other than not_found and also leaves the file alone.
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) return;
        preferences = Dictionary::make();
    }
    int version = 0;
    const CapData data = mCapPool->Flatten(&version);
    if (data.bytes()) {
        preferences->set("CapDataVersion", Value(std::to_string(version)));
        preferences->set("CapData", data);
    } else {
        // Both entries go together, so that LoadCustomCapabilities never meets old data or a
        // version without its data.
        preferences->remove("CapDataVersion");
        preferences->remove("CapData");
    }
    Preferences::write(path, preferences);
}

// The second argument makes no difference here: the size is the frame's, in 1/1200 inch, whether
// or not it is wanted for the image information.
void CDataSource::GetScanSize(tagKSize* size, bool) {
    size->width = GetCapFloatValue(mCapPool.get(), QZCAP_FRAMEWIDTH);
    size->length = GetCapFloatValue(mCapPool.get(), QZCAP_FRAMELENGTH);
}

bool CDataSource::ShowsIndicators() const {
    // Without a pool the answer is false, so a source whose capabilities are not set up shows no
    // progress window.
    return mCapPool && GetCapUIntValue(mCapPool.get(), CAP_INDICATORS) != 0;
}
