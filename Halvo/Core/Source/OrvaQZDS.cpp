/*
 * Builds the source's capability pool, answers the host's messages on single capabilities, and
 * prepares the scan before the host is told that pages are ready. The pool in mCapPool is the
 * shared state: a handler that takes one value also adjusts the settings tied to it, such as
 * paper, frame and automatic size. The host's value comes in through SetTaken, Accept or the base
 * class, whose refusal code is passed back. SetupCapabilities has to succeed first, since the
 * handlers use the pool without testing it.
 */
#include "Halvo/Core/Source/OrvaQZDS.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "Halvo/Core/Base/CapDataRecord.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/FloatSteps.h"
#include "Halvo/Core/Base/NameString.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Base/PaperSizes.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Platform/Bundle.h"
#include "Platform/Files.h"
#include "Platform/ProcessInfo.h"
#include "Platform/PropertyList.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

namespace {

// The TWSS code of paper ids 0 ... 9: the landscape papers (2, 4, 7) have
// none of their own, nor have the largest (-1) and a custom paper (-2).
constexpr TW_UINT16 kPaperToSize[10] = {TWSS_A4, 5, TWSS_NONE, 13, TWSS_NONE, 2, 39, TWSS_NONE, 4, 3};

// An id outside the table, such as -1 or -2, gives TWSS_NONE; the range is tested first because
// those ids would index before the array.
TW_UINT16 SizeOfPaper(std::int32_t id) {
    return id >= 0 && id < static_cast<std::int32_t>(std::size(kPaperToSize)) ? kPaperToSize[id] : TWSS_NONE;
}

// Reverse of SizeOfPaper for the sizes listed: size 2 gives paper 5, and paper 5 gives size 2. Any
// other size falls to paper 0, so HandleSupportedSize sorts out TWSS_NONE before it asks.
std::int32_t PaperOfSize(std::uint32_t size) {
    switch (size) {
    case 2: return 5;   // JIS B5
    case 3: return 9;   // US Letter
    case 4: return 8;   // US Legal
    case 5: return 1;   // A5
    case 13: return 3;  // A6
    case 39: return 6;  // JIS B6
    default: return 0;  // A4
    }
}

// Brightness of a black-and-white threshold: 2001/255 as a float, so that
// 255 gives 1001 (a double product would give 1000).
constexpr float kThresholdToBrightness = 7.8470588f;

// The model paper list of this source's bundle; empty when the bundle or
// the resource is missing or damaged.
ArrayRef ReadModelPapers() {
    const std::shared_ptr<Bundle> bundle = Bundle::withIdentifier(kDataSourceIdentifier);
    const std::string path = bundle ? bundle->resourcePath("QZPaperSize", "plist") : std::string();
    if (!path.empty()) {
        if (std::optional<Bytes> bytes = Files::readResource(path)) {
            if (std::optional<Value> list = PropertyList::read(*bytes)) {
                if (ArrayRef papers = list->array()) return papers;
            }
        }
    }
    return Array::make();
}

bool IsPartnerHost() {
    return CClientApp::sClientApp && CClientApp::sClientApp->GetHostCode() == CClientApp::kPartnerHost;
}

}  // namespace

COrvaQZDS::COrvaQZDS() : mSupportedPapers(Dictionary::make()), mUserGammaDatas(Array::make()) {}

// The base class is asked first, so an id that both know runs the base's handler; this source's
// table serves the rest.
CapHandler COrvaQZDS::GetCapHandler(TW_UINT16 id) {
    if (CapHandler handler = CDataSource::GetCapHandler(id)) return handler;
    return FindCapHandler(sQZDSCapHandlers, sQZDSCapHandlersCount, id);
}

// Turns an id into the one to use for the side in the window. QZCAP_WINDOW at -1 means the back:
// the id with kBackSide added is returned if the pool has such a capability, else the id itself,
// as for settings shared by both sides. For the partner host, text orientation becomes 0xFFFF
// instead of a real id.
TW_UINT16 COrvaQZDS::CapID(TW_UINT16 id) {
    if (id == QZCAP_TEXTORIENTATION && IsPartnerHost()) return 0xFFFF;
    CCapPool* pool = mCapPool.get();
    if (pool && GetCapSIntValue(pool, QZCAP_WINDOW) == -1 && pool->GetCapability(id | kBackSide))
        return id | kBackSide;
    return id;
}

// --- setup -------------------------------------------------------------------

bool COrvaQZDS::SetupCapabilities() {
    if (!CDataSource::SetupCapabilities()) return false;
    {
        CCapPool model;
        if (!model.MakeCapabilities(sQZDSCapDesc, _QZDSCAPDESC_COUNT) || !mCapPool->Merge(model)) return false;
    }
    mCapPool->SetFlatteningFunction(&COrvaQZDS::FlattenCapabilities);
    mCapPool->SetUnflatteningFunction(&COrvaQZDS::UnflattenCapabilities);

    CCapability* supported = mCapPool->GetCapability(CAP_SUPPORTEDCAPS);
    CCapability* paper = mCapPool->GetCapability(QZCAP_PAPERSIZE);
    if (!supported || !paper) return false;
    try {
        // Only ids below kFirstOwnCapability are added to CAP_SUPPORTEDCAPS here; the source's own
        // ones stay usable in the pool without being listed by this loop.
        for (std::uint32_t i = 0; i < _QZDSCAPDESC_COUNT; ++i) {
            const TW_UINT16 id = sQZDSCapDesc[i].id;
            if (id < kFirstOwnCapability) supported->SetValue(&id, kCapCurrent);  // appended when not listed
        }
        // Answered outside the pool (the device events an application asks for).
        const TW_UINT16 deviceEvent = CAP_DEVICEEVENT;
        supported->SetValue(&deviceEvent, kCapCurrent);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // Paper 0 is A4. It is written as the default as well as the current value, so that the later
    // reset in GetCurrentPaperSize also comes back to A4.
    if (ProcessInfo::measurementUnits() == "Centimeters") {
        paper->WriteValue(std::int32_t{0}, kCapDefault);
        paper->WriteValue(std::int32_t{0}, kCapCurrent);
    }
    std::uint8_t identity[256];
    MakeLinearTable(identity);
    // Four channels on two sides make up to eight curves, each started as a straight line. The
    // channel is added to the base id and the side's bit set on the sum; a curve the pool lacks is
    // passed over.
    for (TW_UINT16 side : {TW_UINT16{0}, kBackSide}) {
        for (TW_UINT16 channel = 0; channel < 4; ++channel) {
            if (CCapability* curve = mCapPool->GetCapability((QZCAP_GAMMACURVE + channel) | side)) {
                curve->SetValue(identity, kCapDefault);
                curve->SetValue(identity, kCapCurrent);
            }
        }
    }
    return LoadPaperLists();
}

// Reads the papers and gamma sets afresh and can be run again: the custom papers are replaced or
// removed and the gamma list is emptied before it is filled, so nothing from an earlier load
// remains. Missing preferences count as empty lists; only a lack of memory gives false.
bool COrvaQZDS::LoadPaperLists() {
    try {
        const DictionaryRef preferences = GetDataSourcePreference();
        mSupportedPapers->set("OriginalPapers", ReadModelPapers());
        const Value custom = preferences ? preferences->get("CustomPapers") : Value();
        if (custom.array())
            mSupportedPapers->set("CustomPapers", deepCopy(custom));
        else
            mSupportedPapers->remove("CustomPapers");
        mUserGammaDatas->clear();
        const Value gamma = preferences ? preferences->get("UserGammaDatas") : Value();
        if (ArrayRef sets = gamma.array())
            for (const Value& set : sets->items()) mUserGammaDatas->push(set);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool COrvaQZDS::SetupUserInterfaceParameters(const DictionaryRef& parameters) {
    if (!CDataSource::SetupUserInterfaceParameters(parameters)) return false;
    if (parameters) {
        // Passed as a bare pointer, so the parameters do not own the scanner object and must not
        // be used after it is gone.
        parameters->set("ScannerObject", Value(static_cast<const void*>(mScanner)));
        parameters->set("SupportedPapers", Value(mSupportedPapers));
        parameters->set("UserGammaDatas", Value(mUserGammaDatas));
        // The window keeps a colour the application chose in this session.
        parameters->set("ApplicationChoseColour", Value(mApplicationChoseColour));
    }
    return true;
}

CapData COrvaQZDS::FlattenCapabilities(CCapPool& pool, int* version) { return CapDataRecord::Flatten(pool, version); }

void COrvaQZDS::UnflattenCapabilities(CCapPool& pool, const CapData& data, int version) {
    CapDataRecord::Unflatten(pool, data, version);
}

// --- papers ------------------------------------------------------------------

void COrvaQZDS::SetFrame(float x, float y, float width, float length) {
    // Writes the four values as given, without checking them against the paper. The callers here
    // pass 0, 0 and a whole paper's size.
    CCapPool* pool = mCapPool.get();
    SetCapFloatValue(pool, QZCAP_FRAMELEFT, x);
    SetCapFloatValue(pool, QZCAP_FRAMETOP, y);
    SetCapFloatValue(pool, QZCAP_FRAMEWIDTH, width);
    SetCapFloatValue(pool, QZCAP_FRAMELENGTH, length);
}

// Starts from the physical scan size, which stays the answer for the largest paper (-1), for a
// model id that is not listed, and for a custom paper under automatic size. It is more than a
// getter: when a custom paper cannot be found it changes the paper and the frame in the pool.
void COrvaQZDS::GetCurrentPaperSize(tagKSize* size) {
    CCapPool* pool = mCapPool.get();
    const tagKSize physical{GetCapFloatValue(pool, ICAP_PHYSICALWIDTH), GetCapFloatValue(pool, ICAP_PHYSICALHEIGHT)};
    *size = physical;
    const std::int32_t id = GetCapSIntValue(pool, QZCAP_PAPERSIZE);
    if (id >= 0) {
        if (const std::optional<SPaperSize> paper = ModelPaperSize(mSupportedPapers->get("OriginalPapers").array(), id))
            *size = {paper->frameWidth, paper->frameLength};
        return;
    }
    if (id != -2 || GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0) return;

    std::uint8_t name[256] = {};
    GetCapStrValue(pool, QZCAP_CUSTOMPAPERNAME, name);
    if (ArrayRef papers = mSupportedPapers->get("CustomPapers").array()) {
        for (const Value& entry : papers->items()) {
            const DictionaryRef paper = entry.dictionary();
            // Names need not be unique: an entry that matches but is too large for the scanner is
            // passed over, and the search goes on to the next one.
            if (!paper || !NameString::Matches(name, paper->get("Name"))) continue;
            const std::optional<SPaperSize> custom = PaperSizeOf(entry);
            if (custom && custom->frameWidth <= physical.width && custom->frameLength <= physical.length) {
                *size = {custom->frameWidth, custom->frameLength};
                return;
            }
        }
    }
    // An unknown custom paper: back to the default paper and its full frame.
    ResetCapValue(pool, QZCAP_PAPERSIZE);
    // The test keeps the call from repeating without end should the default paper itself be a
    // custom one. After one reset the id is otherwise 0 or more, or -1, and the second call
    // returns without coming here.
    if (GetCapSIntValue(pool, QZCAP_PAPERSIZE) != -2) GetCurrentPaperSize(size);
    SetFrame(0, 0, size->width, size->length);
}

// --- handlers ------------------------------------------------------------------

TW_UINT16 COrvaQZDS::HandleCapFrames(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                     TW_UINT16* handled) {
    CCapPool* pool = mCapPool.get();
    tagKSize paper;
    // Written as a negation so that a value that is not a number also counts as no frame; a plain
    // test for <= 0 would let it through.
    const bool noFrame =
        !(GetCapFloatValue(pool, QZCAP_FRAMEWIDTH) > 0 && GetCapFloatValue(pool, QZCAP_FRAMELENGTH) > 0);
    if (msg == MSG_GET && noFrame) {
        // No frame yet (a fresh install, or reset): the source scans the
        // whole paper, and says so.
        GetCurrentPaperSize(&paper);
        SetFrame(0, 0, paper.width, paper.length);
    }
    // The base class answers after the frame has been filled in above, so a first MSG_GET already
    // reports the whole paper.
    const TW_UINT16 code = CDataSource::HandleCapFrames(msg, cap, capability, handled);
    if (code || msg != MSG_SET) return code;
    // A frame that reaches past the paper's right or bottom edge is
    // scanned on the largest paper: the scan keeps only frames that lie
    // inside their paper (GetScanSize), and would give the whole paper.
    GetCurrentPaperSize(&paper);
    // For a paper 8.5 wide, a frame at 1 with width 8 ends at 9 and moves the scan to the largest
    // paper, although its width alone would fit.
    const float right = GetCapFloatValue(pool, QZCAP_FRAMELEFT) + GetCapFloatValue(pool, QZCAP_FRAMEWIDTH);
    const float bottom = GetCapFloatValue(pool, QZCAP_FRAMETOP) + GetCapFloatValue(pool, QZCAP_FRAMELENGTH);
    if (!(right <= paper.width && bottom <= paper.length)) SetCapSIntValue(pool, QZCAP_PAPERSIZE, -1);
    // A scan area of 1 marks the frame as the user's; at 0 HandleScanArea would put the whole
    // paper back. Deskew is held in two capabilities, and both are cleared so that they agree.
    SetCapSIntValue(pool, QZCAP_SCANAREA, 1);
    SetCapSIntValue(pool, QZCAP_DESKEW, 0);
    SetCapUIntValue(pool, ICAP_AUTOMATICDESKEW, 0);
    // Under automatic size the paper becomes the largest one even when the frame fitted, because
    // the paper in the pool did not set the scan size until now.
    if (GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0) {
        SetCapSIntValue(pool, QZCAP_PAPERSIZE, -1);
        SetCapSIntValue(pool, QZCAP_AUTOSIZE, 0);
    }
    SetCapSIntValue(pool, QZCAP_TEXTORIENTATION, 0);
    SetCapSIntValue(pool, QZCAP_FOLIO, 0);
    return TWCC_SUCCESS;
}

// Takes the base handler's code and hands it back unchanged, so the two colour handlers can wrap
// their call in it. A refused value, another message or another state leaves the automatic mode
// on.
TW_UINT16 COrvaQZDS::EndAutomaticColour(TW_UINT16 msg, TW_UINT16 code) {
    // A colour mode the host chose while open ends the automatic one.
    if (code == TWCC_SUCCESS && msg == MSG_SET && mState == kOpen) {
        SetCapSIntValue(mCapPool.get(), QZCAP_AUTOCOLORMODE, 0);
        mApplicationChoseColour = true;
    }
    return code;
}

TW_UINT16 COrvaQZDS::HandlePixelType(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                     TW_UINT16* handled) {
    return EndAutomaticColour(msg, CDataSource::HandlePixelType(msg, cap, capability, handled));
}

TW_UINT16 COrvaQZDS::HandleBitDepth(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                    TW_UINT16* handled) {
    return EndAutomaticColour(msg, CDataSource::HandleBitDepth(msg, cap, capability, handled));
}

TW_UINT16 COrvaQZDS::HandleFeederEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                         TW_UINT16* handled) {
    TW_UINT16 code;
    std::uint32_t on = 0;
    // When SetTaken answers false, code already holds what to return: there is no new value to act
    // on. The other handlers that use it rely on the same rule.
    if (!SetTaken(msg, cap, capability, handled, code, on)) return code;
    // Automatic feeding and scanning make no sense without the feeder and go off with it.
    // Switching the feeder on leaves them as they are.
    if (on == 0) {
        SetCapUIntValue(mCapPool.get(), CAP_AUTOFEED, 0);
        SetCapUIntValue(mCapPool.get(), CAP_AUTOSCAN, 0);
    }
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleFeederLoaded(TW_UINT16 msg, TW_CAPABILITY*, CCapability* capability, TW_UINT16*) {
    if (msg != MSG_GET) return TWCC_SUCCESS;
    // During a batch the answer is yes without asking further: IsDocumentReady is called only in
    // the other states, as || stops at the first true.
    const bool batch = mState == kTransferReady || mState == kTransferring;
    capability->WriteValue(static_cast<std::uint16_t>(batch || IsDocumentReady(nullptr) ? 1 : 0));
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleResolution(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                      TW_UINT16* handled) {
    TW_UINT16 code;
    std::int32_t r = 0;
    if (!SetTaken(msg, cap, capability, handled, code, r)) return code;
    CCapPool* pool = mCapPool.get();
    // Both axes are kept at one resolution: setting either copies the value to the other, and the
    // test saves the write when they already agree.
    const TW_UINT16 other = cap->Cap == ICAP_XRESOLUTION ? ICAP_YRESOLUTION : ICAP_XRESOLUTION;
    if (GetCapSIntValue(pool, other) != r) SetCapFloatValue(pool, other, static_cast<float>(r));
    // Above 300 the moire setting becomes 1 whatever it was; at exactly 300 a 2 turns into 3 and
    // other values stay; below 300 nothing changes. So 600 gives 1, and 200 leaves a 2 alone.
    if (r > 300)
        SetCapSIntValue(pool, QZCAP_REDUCEMOIRE, 1);
    else if (r == 300 && GetCapSIntValue(pool, QZCAP_REDUCEMOIRE) == 2)
        SetCapSIntValue(pool, QZCAP_REDUCEMOIRE, 3);
    SetCapUIntValue(pool, QZCAP_AUTORESOLUTION, 0);
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleThreshold(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                     TW_UINT16* handled) {
    CCapPool* pool = mCapPool.get();
    // The threshold that the brightness in use stands for: the nearest one
    // whose brightness it is, so that what is set reads back as it was set.
    const auto thresholdInUse = [&] {
        // CapID picks the back's brightness when the window shows the back, so the threshold read
        // is that of the side in view.
        const float b = GetCapFloatValue(pool, CapID(ICAP_BRIGHTNESS));
        return FloatSteps::ToInt32(std::floor((b + 1000.0f) / kThresholdToBrightness + 0.5));
    };
    if (msg == MSG_GET) {
        capability->WriteValue(thresholdInUse());
        return TWCC_SUCCESS;
    }
    if (msg != MSG_SET) return TWCC_SUCCESS;
    *handled = 1;
    if (GetCapUIntValue(pool, ICAP_PIXELTYPE) != 0) return TWCC_SUCCESS;  // only black and white has one
    // Accept refuses the bridge host's item type, so its value is read by hand and written
    // straight in. For other hosts, or if that reading fails too, the refusal stands.
    if (const TW_UINT16 code = Accept(cap, capability)) {
        // The bridge host sends its threshold as a 16-bit integer.
        TW_UINT16 item = 0;
        const bool bridge = CClientApp::sClientApp && CClientApp::sClientApp->GetHostCode() == CClientApp::kBridgeHost;
        if (!bridge || !ReadOneValue(cap, TWTY_UINT16, &item, sizeof item)) return code;
        if (!capability->WriteValue(item)) return TWCC_BADVALUE;
    }
    float threshold = 0;
    capability->ReadValue(threshold);
    // The value MSG_GET answers, written back, is the brightness already in
    // use: mapped again it would drift a step each round.
    if (threshold == static_cast<float>(thresholdInUse())) return TWCC_SUCCESS;
    // Threshold 128 gives 1004.4 - 1000, so brightness 4; read back, 1004 / 7.847 + 0.5 is 128.4,
    // which is 128 again.
    const float product = threshold * kThresholdToBrightness;
    const float shifted = product - 1000.0f;
    // The top threshold's brightness lies a little beyond the range: it
    // takes the range's end, which reads back as that threshold.
    const auto level = std::clamp(static_cast<float>(FloatSteps::ToInt32(shifted)), -1000.0f, 1000.0f);
    // Both sides get the same brightness, even when the window shows only one of them.
    SetCapFloatValue(pool, ICAP_BRIGHTNESS, level);
    SetCapFloatValue(pool, QZCAP_BACKBRIGHTNESS, level);
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleXferCount(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                     TW_UINT16* handled) {
    if (msg != MSG_SET) return TWCC_SUCCESS;
    // Accept writes the new count into the capability before its range is tested, so the old bytes
    // are kept to put back. Refused are 0, anything below -1 and anything above 32768.
    std::uint8_t old[4] = {};
    capability->GetValue(old, kCapCurrent);
    if (const TW_UINT16 code = Accept(cap, capability)) return code;
    std::int32_t count = 0;
    capability->ReadValue(count);
    if (count == 0 || count < -1 || count > 32768) {
        capability->SetValue(old, kCapCurrent);
        return TWCC_BADVALUE;
    }
    *handled = 1;
    // All images (-1) leaves duplex as it is: applications commonly set the
    // count after CAP_DUPLEXENABLED, and would get half their pages.
    if (count != -1) {
        // A fixed count ends automatic feeding; HandleAutoFeed does the reverse and sets the count
        // to -1 when feeding goes on.
        CCapPool* pool = mCapPool.get();
        SetCapUIntValue(pool, CAP_AUTOFEED, 0);
        SetCapUIntValue(pool, CAP_AUTOSCAN, 0);
    }
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleDuplexEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                         TW_UINT16* handled) {
    TW_UINT16 code;
    std::uint32_t on = 0;
    if (!SetTaken(msg, cap, capability, handled, code, on)) return code;
    CCapPool* pool = mCapPool.get();
    if (on) {
        // A count of 1 would stop after the front of the first sheet, so it becomes all images.
        // Other counts are the host's choice and stay.
        if (GetCapSIntValue(pool, CAP_XFERCOUNT) == 1) SetCapSIntValue(pool, CAP_XFERCOUNT, -1);
        SetCapSIntValue(pool, QZCAP_FOLIO, 0);
    }
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleAutoFeed(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                    TW_UINT16* handled) {
    TW_UINT16 code;
    std::uint32_t on = 0;
    if (!SetTaken(msg, cap, capability, handled, code, on)) return code;
    CCapPool* pool = mCapPool.get();
    // Feeding sheet after sheet needs an open count. CAP_AUTOFEED and CAP_AUTOSCAN are then
    // written together, so the two cannot differ after this call.
    if (on) SetCapSIntValue(pool, CAP_XFERCOUNT, -1);
    SetCapUIntValue(pool, CAP_AUTOFEED, on);
    SetCapUIntValue(pool, CAP_AUTOSCAN, on);
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleAutomaticDeskew(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                           TW_UINT16* handled) {
    CCapPool* pool = mCapPool.get();
    if (msg == MSG_GET) {
        // The answer is copied from QZCAP_DESKEW, the setting in use, so a change made there shows
        // here too. A set goes the other way and is copied into it.
        capability->WriteValue(GetCapUIntValue(pool, QZCAP_DESKEW));
        return TWCC_SUCCESS;
    }
    TW_UINT16 code;
    std::uint32_t on = 0;
    if (!SetTaken(msg, cap, capability, handled, code, on)) return code;
    SetCapUIntValue(pool, QZCAP_DESKEW, on);
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleSupportedSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                         TW_UINT16* handled) {
    CCapPool* pool = mCapPool.get();
    if (msg == MSG_GET) {
        // Worked out from the paper in force rather than stored: paper 6 answers 39, while a
        // custom or landscape paper answers TWSS_NONE.
        capability->WriteValue(std::uint32_t{SizeOfPaper(GetCapSIntValue(pool, QZCAP_PAPERSIZE))});
        return TWCC_SUCCESS;
    }
    TW_UINT16 code;
    std::uint32_t size = 0;
    if (!SetTaken(msg, cap, capability, handled, code, size)) return code;
    // No size names no paper: the paper and frame in force stay.
    if (size == TWSS_NONE) return TWCC_SUCCESS;
    // The paper is set as QZCAP_PAPERSIZE sets it: another paper is
    // scanned whole, the paper in force keeps its frame.
    const std::int32_t paper = PaperOfSize(size);
    // The paper is wrapped in a container of its own because HandleDocumentSize reads its value as
    // a host would send it. The container belongs to this handler and is freed on both ways out.
    TW_HANDLE container = NewOneValue(TWTY_INT32, &paper, sizeof paper);
    CCapability* document = pool->GetCapability(QZCAP_PAPERSIZE);
    if (!container || !document) {
        TwainMemory::Free(container);
        return TWCC_LOWMEMORY;
    }
    TW_CAPABILITY set{QZCAP_PAPERSIZE, TWON_ONEVALUE, container};
    TW_UINT16 taken = 0;
    code = HandleDocumentSize(MSG_SET, &set, document, &taken);
    TwainMemory::Free(container);
    return code;
}

TW_UINT16 COrvaQZDS::HandleDocumentSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                        TW_UINT16* handled) {
    if (msg != MSG_SET) return TWCC_SUCCESS;
    std::int32_t old = 0;
    // The old id has to be read before Accept overwrites it; the tests below depend on telling a
    // new paper from the one already set.
    capability->ReadValue(old);
    if (const TW_UINT16 code = Accept(cap, capability)) return code;
    *handled = 1;
    std::int32_t id = 0;
    capability->ReadValue(id);
    tagKSize paper;
    GetCurrentPaperSize(&paper);
    // The same paper chosen again keeps the frame, so a host that repeats its settings does not
    // lose a scan area. Another paper starts with its whole area.
    if (id != old || paper.width == 0 || paper.length == 0) SetFrame(0, 0, paper.width, paper.length);
    CCapPool* pool = mCapPool.get();
    if (mState == kOpen && id != old && GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0)
        SetCapSIntValue(pool, QZCAP_AUTOSIZE, 0);
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleScanArea(TW_UINT16 msg, TW_CAPABILITY*, CCapability*, TW_UINT16* handled) {
    if (msg != MSG_SET || GetCapSIntValue(mCapPool.get(), QZCAP_SCANAREA) != 0) return TWCC_SUCCESS;
    // Without a user scan area the frame is the whole paper.
    tagKSize paper;
    GetCurrentPaperSize(&paper);
    SetFrame(0, 0, paper.width, paper.length);
    *handled = 1;
    return TWCC_SUCCESS;
}

TW_UINT16 COrvaQZDS::HandleToneSettings(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability*, TW_UINT16*) {
    if (msg != MSG_SET || GetCapSIntValue(mCapPool.get(), QZCAP_WINDOW) != 0) return TWCC_SUCCESS;
    // Both sides: the back takes the value first, then the front as usual.
    CCapability* twin = mCapPool->GetCapability(cap->Cap | kBackSide);
    // A window of 0 stands for both sides. handled is left alone, so the front still goes the
    // usual way after a success; a refusal by the back is returned instead.
    return twin ? twin->AcceptsNativeContainer(cap->ConType, cap->hContainer) : TWCC_SUCCESS;
}

// --- favourites ------------------------------------------------------------------

void COrvaQZDS::CheckCapabilities(bool showWindow) {
    CCapPool* pool = mCapPool.get();
    if (!pool) return;
    std::uint8_t name[256] = {};
    GetCapStrValue(pool, QZCAP_FAVORITENAME, name);
    const bool fullAutomatic = name[0] == kNameMarker;
    if (!showWindow && !fullAutomatic) return;

    const DictionaryRef preferences = name[0] != 0 ? GetDataSourcePreference() : nullptr;
    if (preferences) {
        CapData data;
        int version = 0;
        // The full automatic entry is compared with mSavedSettings, not with the list of
        // favourites, and so takes the current record version.
        if (fullAutomatic) {
            data = mSavedSettings;
            version = CapDataRecord::kVersion;
        } else if (ArrayRef favourites = preferences->get("FavoriteSettings").array()) {
            for (const Value& entry : favourites->items()) {
                const DictionaryRef favourite = entry.dictionary();
                if (!favourite || !NameString::Matches(name, favourite->get("Name"))) continue;
                const int dataVersion = PreferenceInteger(favourite->get("DataVersion"));
                // The version is tested as a bit mask. An entry without the bit is skipped, and a
                // later one of the same name may still serve.
                if (!(dataVersion & CapDataRecord::kVersion)) continue;
                data = favourite->get("Data");
                version = dataVersion;
                break;
            }
        }
        if (!data.isNull()) {
            // The comparison runs on a copy: it starts equal to the pool and the saved data is
            // laid over it. A capability the data does not hold therefore counts as unchanged, and
            // the live pool is not touched.
            CCapPool settings;
            if (settings.Merge(*pool)) {
                settings.SetFlatteningFunction(&COrvaQZDS::FlattenCapabilities);
                settings.SetUnflatteningFunction(&COrvaQZDS::UnflattenCapabilities);
                settings.Unflatten(data, version);
                // The name is left out of the comparison, since it is a label and not a setting of
                // the scan.
                const TW_UINT16 skip = QZCAP_FAVORITENAME;
                if (!pool->IsEqualToCapValues(settings, &skip, 1)) {
                    const std::uint8_t empty[NameString::kItemSize] = {};
                    SetCapStrValue(pool, QZCAP_FAVORITENAME, empty);
                }
            }
        }
    }
    if (showWindow && GetCapSIntValue(pool, QZCAP_PRESCAN) == -1) SetCapSIntValue(pool, QZCAP_PRESCAN, 0);
}

// --- transfer requests and the callback ------------------------------------------

DSMENTRYPROC COrvaQZDS::NetworkCallbackEntry() const {
    if (!mNetworkRecord) return nullptr;
    std::uint32_t tag = 0;
    DSMENTRYPROC entry = nullptr;
    // The fields are copied out byte by byte, as their place in the record need not suit a
    // pointer's alignment. The entry is used only if the tag matches; otherwise the callers fall
    // back to the base class.
    std::memcpy(&tag, mNetworkRecord->data() + kNetworkRecordTagAt, sizeof tag);
    std::memcpy(&entry, mNetworkRecord->data() + kNetworkRecordEntryAt, sizeof entry);
    static_assert(kNetworkRecordEntryAt + sizeof entry <= std::tuple_size_v<std::array<std::uint8_t, 64>>);
    return tag == kNetworkRecordTag ? entry : nullptr;
}

TW_UINT16 COrvaQZDS::InvokeCallback(TW_CALLBACK* callback, const Value& object) {
    // Only MSG_XFERREADY needs the preparation below; other messages go straight to the callback
    // at the end.
    if (callback->Message == MSG_XFERREADY) {
        mBatch.StartRequest();
        CCapPool* pool = mCapPool.get();
        const CClientApp* host = CClientApp::sClientApp;
        const bool backgroundOnly = host && host->IsBackgroundOnly();
        DictionaryRef request;
        // With the window shown the request may be null, and the scan mode then stays as it was.
        // Without it there is always a request: mode 2 when a prescan is set and can be shown,
        // else the caller's own, else mode 0.
        if (mShowUI)
            request = object.dictionary();  // none from the window's own timer
        else if (GetCapSIntValue(pool, QZCAP_PRESCAN) == 1 && !mUIController && !backgroundOnly)
            request = Dictionary::make({{kScanModeKey, Value(2)}});
        else
            request = object.dictionary() ? object.dictionary() : Dictionary::make({{kScanModeKey, Value(0)}});
        if (request) {
            mScanMode = request->get(kScanModeKey).asUInt();
            // Modes 3 and 4 bring the number of images still to come; modes 1 and 2 prescan and
            // return from inside this branch; other modes go on with the counts they have.
            if (mScanMode == 3 || mScanMode == 4) {
                mPendingImages = request->get(kPendingImageCountKey).asInt();
                mRequestedImages = mPendingImages;
            } else if (mScanMode == 1 || mScanMode == 2) {
                // A prescan shows its page in the window; the host hears nothing.
                mRequestedImages = 0;
                TW_UINT16 result;
                for (;;) {
                    result = Prescan();
                    // Only the no-page condition is worth another try. A success, a failure or any
                    // other condition leaves the loop with its result.
                    if (result != TWRC_CHECKSTATUS || mConditionCode != kNoPageCondition) break;
                    // No page: OK prescans again, Cancel ends the prescan.
                    if (ShowAlert(COrvaQZ::kNoPage) == 3) {
                        result = mShowUI ? TWRC_SUCCESS : TWRC_CANCEL;
                        break;
                    }
                    mConditionCode = kNoPageCondition;
                }
                if (result == TWRC_FAILURE) {
                    // Kept across the alert, so that the host still reads the prescan's own
                    // condition afterwards.
                    const TW_INT16 condition = mConditionCode;
                    ShowAlert(condition == TWCC_LOWMEMORY ? 2 : 1);
                    mConditionCode = condition;
                }
                if (mScanMode == 1) mPendingImages = 0;
                UI().setShield(false);
                UI().hideProgressWindow();
                UI().hideScanPanel();
                // Undoes the StartRequest made on entry, because a prescan leaves no image for the
                // host to fetch; the state goes back to enabled for the same reason.
                mBatch.NothingPending();
                mState = kEnabled;
                return result;
            }
            // Without a window the pages are scanned here until one is worth handing over.
            const bool continueMode = mScanMode != 3 && mScanMode != 4 &&
                                      GetCapUIntValue(pool, QZCAP_CONTINUEMODE) != 0 && !backgroundOnly;
            // The low byte of the blank setting says whether it is on. A nonzero result from the
            // skipping ends the request here, before the host is called.
            if ((GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) & 0xFF) != 0 || continueMode) {
                if (const TW_UINT16 result = SkipBlankBeforeCallback(continueMode)) return result;
            }
        }
        const std::int32_t code = host ? host->GetHostCode() : CClientApp::kUnknown;
        // For these two hosts on an AppKit version below 949 the windows are hidden outright; in
        // all other cases the progress window is only suspended.
        if (static_cast<long>(ProcessInfo::appKitVersion()) < 949 &&
            (code == CClientApp::kPartnerHost || code == CClientApp::kPhotoEditorHost)) {
            UI().hideProgressWindow();
            UI().hideScanPanel();
        } else {
            UI().suspendProgressWindow();
        }
    }
    if (const DSMENTRYPROC entry = NetworkCallbackEntry())
        return entry(&mIdentity, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, callback);
    return CDataSource::InvokeCallback(callback, object);
}
