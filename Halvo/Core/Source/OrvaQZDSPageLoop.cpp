// The page loop of the Halvo data source: what MSG_ENDXFER does after the
// host has taken an image (hand over the sheet's next image, scan the next
// sheet, drop blank pages, ask in continue mode, wait at the scan panel in
// manual feed, or end the batch), the other pending-transfer triplets, the
// one-shot transfer-ready timer of the hosts that want a fresh request for
// each part of a batch, the device event and the device events an
// application asks to hear of (CAP_DEVICEEVENT: none unless it asks; the
// maker's own application hears of all), and the skip-blank loop of a
// transfer-ready request before the host is called back.
//
// Count is what ENDXFER tells the host: the images still to come, -1 when
// unknown, 0 at the batch's end (state 2). A wait for the next sheet that
// nobody can end (no manual feed, no panel, no paper) ends the batch rather
// than spin. All of it runs on the host's main thread; the connection's
// threads keep reading and processing meanwhile.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/Capability.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/ResolutionUnits.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

namespace {

constexpr std::uint32_t kNoPaper = COrvaQZ::kNoPaper;
constexpr std::uint32_t kCancelled = COrvaQZ::kCancelled;
constexpr std::uint32_t kNoPage = COrvaQZ::kNoPage;
constexpr std::uint32_t kBatchEnded = COrvaQZ::kBatchEnded;
constexpr std::uint32_t kKeptDoubleFeed = COrvaQZ::kKeptDoubleFeed;

constexpr std::uint32_t kPanelWaiting = 3;
constexpr std::uint32_t kPanelScanning = 0x10002;

const Clock::Duration kXferReadyDelay = Clock::seconds(0.2);

// The errors of the feeder that continue mode answers.
bool FeedingError(std::uint32_t code) {
    return code == kNoPaper || code == COrvaQZ::kPaperJam || code == COrvaQZ::kCoverOpen ||
           code == COrvaQZ::kDoubleFeed || code == COrvaQZ::kSkew;
}

// The errors continue mode asks about after a request's images were taken.
bool ContinueAfterRequestError(std::uint32_t code) {
    return code == COrvaQZ::kPaperJam || code == COrvaQZ::kSkew || code == COrvaQZ::kCoverOpen;
}

const CClientApp* Host() { return CClientApp::sClientApp; }
bool BackgroundOnly() { return Host() && Host()->IsBackgroundOnly(); }
std::int32_t HostCode() { return Host() ? Host()->GetHostCode() : CClientApp::kUnknown; }

void WriteCount(TW_MEMREF data, TW_INT16 count) {
    const TW_UINT16 value = static_cast<TW_UINT16>(count);
    std::memcpy(data, &value, sizeof value);  // Count, the record's first field
}

}  // namespace

void (*COrvaQZDS::sServeTimersInHostLoop)() = nullptr;

// --- the base part -----------------------------------------------------------------------

TW_UINT16 CDataSource::PendingEndXfers(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    mBatch.Clear();
    const auto count = static_cast<TW_INT16>(GetPendingDocumentCount());
    if (count != 0) {
        mState = kTransferReady;
        mBatch.Ready();
    } else {
        mState = kEnabled;
    }
    WriteCount(data, count);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::GetPendingXfers(TW_IDENTITY*, TW_MEMREF data) {
    if (mState == kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    WriteCount(data, mBatch.Pending() ? static_cast<TW_INT16>(GetPendingDocumentCount()) : TW_INT16{0});
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::ResetPendingXfers(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (mBatch.Pending()) mState = kEnabled;
    mBatch.Clear();
    WriteCount(data, 0);
    return TWRC_SUCCESS;
}

// --- the model's ---------------------------------------------------------------------------

bool COrvaQZDS::AnswerEndAfterRefusedImageInfo(TW_MEMREF data) {
    if (!mBatch.EndedAtImageInfo() || mState != kEnabled) return false;
    mBatch.AnsweredEndAtImageInfo();
    WriteCount(data, 0);
    return true;
}

TW_UINT16 COrvaQZDS::ResetPendingXfers(TW_IDENTITY* origin, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (AnswerEndAfterRefusedImageInfo(data)) return TWRC_SUCCESS;
    if (mState == kTransferring && mXferReadyTimer && mXferReadyTimer->isValid()) mState = kTransferReady;
    StopXferReadyTimer();
    const TW_UINT16 result = CDataSource::ResetPendingXfers(origin, data);
    if (result != TWRC_SUCCESS) return result;
    mBatch.Reset();  // the application ends the batch itself
    if (mScanner && mScanner->GetState() >= 2) {
        mScanner->AbortScan();
        RecoverScan();
    }
    mBatch.NothingPending();
    mState = kEnabled;
    mDeviceEvent = kDeviceEventIdle;
    return TWRC_SUCCESS;
}

void COrvaQZDS::EndBatchUI() {
    UI().setShield(false);
    UI().hideMainWindow();
    UI().hideProgressWindow();
    UI().hideScanPanel();
    UI().closeRequest(false);
    UI().updateScanPanel(0);
    mState = kEnabled;
    mBatch.NothingPending();
}

void COrvaQZDS::PerformXferReadyNotification(Timer&, void*) {
    NotificationCenter::defaultCenter().post("XferReadyNotification");
}

TW_UINT16 COrvaQZDS::GetDeviceEvent(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kOpen && mState != kEnabled && mState != kTransferReady && mState != kTransferring)
        return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::memset(bytes + sizeof(TW_UINT32), 0, sizeof(TW_DEVICEEVENT) - sizeof(TW_UINT32));
    const TW_UINT32 event = mDeviceEvent;
    std::memcpy(bytes, &event, sizeof event);
    return TWRC_SUCCESS;
}

// --- the device events an application asks for ------------------------------------------------

namespace {

// The source's own events: a scan starting, started, and a wait for the user.
constexpr TW_UINT16 kOwnDeviceEvents[] = {0x8002, 0x8003, 0x8004};

bool OwnDeviceEvent(TW_UINT16 event) {
    return std::find(std::begin(kOwnDeviceEvents), std::end(kOwnDeviceEvents), event) != std::end(kOwnDeviceEvents);
}

bool IsDeviceEventCapability(TW_MEMREF data) {
    TW_UINT16 id = 0;
    if (data) std::memcpy(&id, data, sizeof id);  // Cap, the record's first field
    return id == CAP_DEVICEEVENT;
}

}  // namespace

bool COrvaQZDS::DeviceEventWanted(std::uint32_t event) const {
    return HostCode() == CClientApp::kOwnApplication ||
           std::find(mWantedDeviceEvents.begin(), mWantedDeviceEvents.end(), event) != mWantedDeviceEvents.end();
}

TW_UINT16 COrvaQZDS::DeviceEventCapability(TW_UINT16 msg, TW_MEMREF data) {
    if (mState == kClosed || ((msg == MSG_SET || msg == MSG_RESET) && mState != kOpen))
        return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (msg == MSG_SET) {
        // An array of the events wanted, each one this source sends.
        std::optional<std::vector<TW_UINT16>> wanted;
        if (cap->ConType == TWON_ARRAY)
            wanted = CCapability::ReadUInt16Array(cap->hContainer, std::size(kOwnDeviceEvents));
        if (!wanted || !std::all_of(wanted->begin(), wanted->end(), OwnDeviceEvent))
            return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
        mWantedDeviceEvents = std::move(*wanted);
        return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) mWantedDeviceEvents.clear();
    // GET lists what may be asked for; the others what is asked for (none by default).
    const bool all = msg == MSG_GET;
    const std::size_t count = all                     ? std::size(kOwnDeviceEvents)
                              : msg == MSG_GETDEFAULT ? 0
                                                      : mWantedDeviceEvents.size();
    const TW_UINT16* items = all ? kOwnDeviceEvents : mWantedDeviceEvents.data();
    TW_HANDLE handle =
        CCapArray(TWTY_UINT16, static_cast<std::uint32_t>(count), items, true).CreateNativeContainer();
    if (!handle) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    GiveToHost(cap, TWON_ARRAY, handle);
    return TWRC_SUCCESS;
}

// --- resolutions in the application's unit ---------------------------------------------------

TW_UINT16 COrvaQZDS::ResolutionUnit() const {
    return static_cast<TW_UINT16>(GetCapUIntValue(mCapPool.get(), ICAP_UNITS));
}

void COrvaQZDS::InApplicationUnits(TW_UINT16 id, TW_UINT16 conType, TW_HANDLE handle) {
    ResolutionUnits::ToUnit(id, ResolutionUnit(), conType, handle);
}

TW_UINT16 COrvaQZDS::SetInDotsPerInch(TW_IDENTITY* origin, TW_CAPABILITY* cap) {
    // Only a capability the host may set is converted: a read-only one is
    // refused as such, whatever it holds.
    const auto* list = dynamic_cast<const CCapArray*>(mCapPool ? mCapPool->GetCapability(cap->Cap) : nullptr);
    if (mState != kOpen || !list || list->IsReadOnly()) return CDataSource::SetCapability(origin, cap);
    std::vector<float> listed;
    for (std::uint32_t i = 0; i < list->Count(); ++i) {
        float r = 0;
        std::memcpy(&r, list->Item(i), sizeof r);
        listed.push_back(r);
    }
    TW_UINT16 condition = TWCC_SUCCESS;
    TW_HANDLE inDots =
        ResolutionUnits::ToDotsPerInch(cap->Cap, ResolutionUnit(), cap->ConType, cap->hContainer, listed, &condition);
    if (condition != TWCC_SUCCESS) return SetConditionCode(condition, TWRC_FAILURE);
    if (!inDots) return CDataSource::SetCapability(origin, cap);
    TW_CAPABILITY converted{cap->Cap, TWON_ONEVALUE, inDots};
    const TW_UINT16 result = CDataSource::SetCapability(origin, &converted);
    TwainMemory::Free(inDots);
    return result;
}

TW_UINT16 COrvaQZDS::GetCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    return IsDeviceEventCapability(data) ? DeviceEventCapability(MSG_GET, data)
                                         : CDataSource::GetCapability(origin, data);
}
TW_UINT16 COrvaQZDS::GetCurrentCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    return IsDeviceEventCapability(data) ? DeviceEventCapability(MSG_GETCURRENT, data)
                                         : CDataSource::GetCurrentCapability(origin, data);
}
TW_UINT16 COrvaQZDS::GetDefaultCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    return IsDeviceEventCapability(data) ? DeviceEventCapability(MSG_GETDEFAULT, data)
                                         : CDataSource::GetDefaultCapability(origin, data);
}
TW_UINT16 COrvaQZDS::ResetCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    return IsDeviceEventCapability(data) ? DeviceEventCapability(MSG_RESET, data)
                                         : CDataSource::ResetCapability(origin, data);
}
TW_UINT16 COrvaQZDS::QuerySupportCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    if (!IsDeviceEventCapability(data)) return CDataSource::QuerySupportCapability(origin, data);
    if (mState == kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    return AnswerQuerySupport(static_cast<TW_CAPABILITY*>(data), false);
}
TW_UINT16 COrvaQZDS::SetCapability(TW_IDENTITY* origin, TW_MEMREF data) {
    if (IsDeviceEventCapability(data)) return DeviceEventCapability(MSG_SET, data);
    if (auto* cap = static_cast<TW_CAPABILITY*>(data); cap && ResolutionUnits::IsResolution(cap->Cap))
        return SetInDotsPerInch(origin, cap);
    return CDataSource::SetCapability(origin, data);
}

std::uint32_t COrvaQZDS::AnswerContinueMode(std::uint32_t& code, bool* goOn) {
    const TW_UINT16 answer = ShowContinueModeAlert(code);
    *goOn = answer == 2;
    if (answer == 3) {
        if (code == kKeptDoubleFeed) code = COrvaQZ::kDoubleFeed;
    } else if (answer == 2 && mScanner) {
        tagScanParam page = mScanner->ScanParam();
        mScanner->StartScan(&page);
    }
    return answer;
}

// What one MSG_ENDXFER knows as it goes: the settings read once, the route's
// findings, and what it tells the host.
struct COrvaQZDS::EndXferRun {
    std::int32_t manualFeed = 0;
    bool continueMode = false;
    bool skipBlank = false;
    bool duplex = false;
    std::int32_t remaining = 0;  // the images CAP_XFERCOUNT still wants; -1 all
    bool feeding = false;  // the feeder goes on by itself
    bool continueAfterRequest = false;  // continue mode, the request's images all taken
    TW_INT16 count = 0;  // the Count told
    std::uint32_t error = 0;
    bool batchEndedNormally = false;
    bool waiting = false;  // manual feed with no image left: wait for the next sheet
};

namespace {

bool ScannerContinues(COrvaQZ* scanner) {
    return scanner && scanner->ScanParam().bContinuous != 0 && !scanner->DoubleFeedKept();
}

}  // namespace

TW_UINT16 COrvaQZDS::PendingEndXfers(TW_IDENTITY* origin, TW_MEMREF data) {
    if (data && AnswerEndAfterRefusedImageInfo(data)) return TWRC_SUCCESS;
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    // After a failed or cancelled transfer the scan is over: nothing more is
    // read, and the batch ends as MSG_RESET ends it (a window stays up for
    // the user).
    if (mBatch.ImageFailed()) return ResetPendingXfers(origin, data);
    // The host gave up on the image part-way: the rest of it goes, so the
    // next image is whole and its own.
    if (!mBatch.Ends()) {
        if (const TW_UINT16 discarded = DiscardRestOfImage(origin)) {
            if (discarded == TWRC_FAILURE) return discarded;
            mBatch.End();  // the scan failed or was cancelled: the batch ends below
        }
    }
    CCapPool* pool = mCapPool.get();
    EndXferRun run;
    const bool backgroundOnly = BackgroundOnly();
    run.manualFeed = backgroundOnly ? 0 : GetCapSIntValue(pool, QZCAP_MANUALFEED);
    run.continueMode = GetCapUIntValue(pool, QZCAP_CONTINUEMODE) != 0 && !backgroundOnly;
    run.skipBlank = GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) != 0;
    run.duplex = GetCapUIntValue(pool, CAP_DUPLEXENABLED) != 0;
    const std::int32_t xferCount = GetCapSIntValue(pool, CAP_XFERCOUNT);
    run.remaining = xferCount > 0 ? xferCount - mImagesTransferred : xferCount;
    // The transfer is over; what follows says again whether more is pending.
    mBatch.Clear();

    if (mBatch.Ends()) {
        mConditionCode = TWCC_SUCCESS;
    } else {
        if (mPendingImages > 0) --mPendingImages;
        if (mRequestedImages > 0) --mRequestedImages;
        run.feeding = (mScanMode == 0 &&
                       (GetCapUIntValue(pool, CAP_AUTOFEED) != 0 || GetCapUIntValue(pool, CAP_AUTOSCAN) != 0) &&
                       run.remaining == -1) ||
                      ScannerContinues(mScanner);
        run.continueAfterRequest = run.continueMode && mRequestedImages == 0;
        if ((mScanMode == 4 || mScanMode == 6) && mRequestedImages == 0) mScanMode = 0;
        if (!run.skipBlank && !run.duplex && !run.continueAfterRequest && !run.feeding) {
            if (const TW_UINT16 base = SimpleRoute(run, origin, data)) return base;
        } else {
            LookAheadRoute(run);
        }
    }
    ReleaseScan(run);
    return MoreImages(run) ? HandOverNextImage(run, data) : EndTheBatch(run, data);
}

// The simple route: the base decides, the connection's error is shown. A
// failure of the base's is the answer.
TW_UINT16 COrvaQZDS::SimpleRoute(EndXferRun& run, TW_IDENTITY* origin, TW_MEMREF data) {
    if (mScanMode == 3 && mRequestedImages == 0) {
        mPendingImages = 0;
        return TWRC_SUCCESS;
    }
    if (run.remaining == 0) return TWRC_SUCCESS;
    if (const TW_UINT16 base = CDataSource::PendingEndXfers(origin, data)) return base;
    std::memcpy(&run.count, data, sizeof run.count);
    run.error = mScanner ? mScanner->GetScannerError() : 0;
    if (run.error == 0) return TWRC_SUCCESS;
    if (mBatch.Ends()) {
        run.count = 0;
        return TWRC_SUCCESS;
    }
    if (ShowAlert(run.error) == 3) {
        mBatch.End();
        run.error = kCancelled;
    }
    return TWRC_SUCCESS;
}

// The look-ahead route: the next image is found before the host is told,
// and what was found counts the images to come.
void COrvaQZDS::LookAheadRoute(EndXferRun& run) {
    run.count = -1;
    bool bookkeeping = true;
    if (const std::uint32_t failure = LookAhead(run)) {
        run.error = failure;
        if (run.manualFeed != 0 && run.error == kNoPaper) {
            // Manual feed waits for the next sheet below.
            mPendingImages = 0;
            run.error = 0;
            bookkeeping = false;
        } else if (!mBatch.Ends()) {
            run.batchEndedNormally = run.error == kBatchEnded;
            if (ShowAlert(run.error) == 3) {
                mBatch.End();
                run.error = kCancelled;
            } else {
                run.error = 0;
            }
            run.count = 0;
            mPendingImages = 0;
            bookkeeping = false;
        }
    }
    if (bookkeeping && ScannerContinues(mScanner)) mPendingImages = run.duplex ? 2 : 1;
    if (mPendingImages == 0 && run.error == 0) {
        run.count = mScanMode == 3 || mScanMode == 5 ? TW_INT16{0} : static_cast<TW_INT16>(GetPendingDocumentCount());
        const std::uint32_t pending = mScanner ? mScanner->GetScannerError() : 0;
        if (pending != 0 && !mBatch.Ends()) {
            if (run.continueAfterRequest && FeedingError(pending)) {
                mBatch.End();
            } else if (ShowAlert(pending) == 3) {
                mBatch.End();
                run.error = kCancelled;
            }
        }
    }
}

std::uint32_t COrvaQZDS::LookAhead(EndXferRun& run) {
    if (run.skipBlank) {
        if (run.feeding || mPendingImages != 0) {
            std::uint8_t blank = 0;
            do {
                if (mRequestedImages != 0 && mScanMode != 6) {
                    if (const std::uint32_t filtered = ApplyFinalImageFilter()) return filtered;
                }
                blank = 0;
                std::uint32_t code = IsBlankPage(&blank, nullptr);
                while (code == kKeptDoubleFeed || (run.continueAfterRequest && ContinueAfterRequestError(code))) {
                    bool again = false;
                    const std::uint32_t answer = AnswerContinueMode(code, &again);
                    if (again) {
                        code = IsBlankPage(&blank, nullptr);
                        continue;
                    }
                    if (answer != 3) {
                        if (blank && mScanner) mScanner->ScanComplete();
                        code = 0;
                    }
                    break;
                }
                if (code != 0) return code;
                if (blank) {
                    // A blank page is never handed over.
                    if (mPendingImages > 0) --mPendingImages;
                    if (mRequestedImages > 0 && --mRequestedImages == 0 && mScanMode == 6) mScanMode = 0;
                    if (mPendingImages == 0 && ScannerContinues(mScanner)) mPendingImages = 1;
                }
            } while (blank && mPendingImages != 0);
        }
        return RequestNextImage(run);
    }
    if (run.continueAfterRequest && !run.feeding) return RequestNextImage(run);
    if (run.feeding || mPendingImages != 0) {
        std::uint32_t code = 0;
        for (;;) {
            tagScanParam page{};
            code = ScanPage(&page);
            if (code == kKeptDoubleFeed || (run.continueAfterRequest && ContinueAfterRequestError(code))) {
                bool again = false;
                if (AnswerContinueMode(code, &again) != 3) {
                    if (again) continue;
                    code = 0;
                }
            }
            break;
        }
        if (code != 0) {
            if (mScanner) mScanner->ScanComplete();
            return code;
        }
    }
    return 0;
}

// A request's next image, when none is pending yet.
std::uint32_t COrvaQZDS::RequestNextImage(EndXferRun& run) {
    if (mScanMode != 3 && mScanMode != 5 && mPendingImages == 0) {
        if (GetPendingDocumentCount() == 0) return mScanner ? mScanner->GetScannerError() : 0;
        for (;;) {
            std::uint8_t blank = 0;
            std::uint32_t code = PerformSkipBlankPages(&blank);
            if (run.continueAfterRequest && code == kCancelled && mScanner && mScanner->GetScannerError() != 0)
                code = mScanner->GetScannerError();
            if (code == kKeptDoubleFeed || (run.continueAfterRequest && ContinueAfterRequestError(code))) {
                bool again = false;
                if (AnswerContinueMode(code, &again) != 3) continue;
            }
            if (code != 0) return code;
            if (mPendingImages != 0) break;
        }
    } else if (run.continueAfterRequest && mPendingImages != 0) {
        tagScanParam page{};
        if (const std::uint32_t code = ScanPage(&page)) {
            if (mScanner) mScanner->ScanComplete();
            return code;
        }
    }
    return 0;
}

// No image left: the connection's scan is finished (an abort asked for
// ends the batch).
void COrvaQZDS::ReleaseScan(EndXferRun& run) {
    if (mBatch.Ends()) run.count = 0;
    if (mPendingImages == 0) {
        if (mScanner && mScanner->AbortState() == 1) {
            mBatch.End();
            run.count = 0;
            run.error = kCancelled;
        }
        if (mScanner) mScanner->FinishScan();
        mPendingImages = 0;
    }
    run.waiting = run.manualFeed != 0 && run.count == 0;
}

bool COrvaQZDS::MoreImages(EndXferRun& run) {
    if (mBatch.Ends()) return false;
    if (run.remaining == 0 || mScanMode == 3 || mScanMode == 5 || mPendingImages != 0) return run.count != 0;
    if (!run.waiting && !run.batchEndedNormally) return run.count != 0;
    if (!run.waiting && run.count == 0) return false;
    return WaitForNextSheet(run);
}

// Waits for the next sheet at the scan panel in manual feed, or looks once
// whether one is there after the batch ended normally.
bool COrvaQZDS::WaitForNextSheet(EndXferRun& run) {
    for (;;) {
        run.count = 0;
        if (run.waiting) {
            mPendingImages = 0;
            UI().updateScanPanel(kPanelWaiting);
            if (WaitForUserAction(run.manualFeed == 3) == 1) {
                UI().updateScanPanel(kPanelScanning);
            } else {
                mBatch.End();
                UI().updateScanPanel(0);
            }
        }
        if (mBatch.Ends()) return false;
        if (!IsDocumentReady(nullptr)) {
            if (!run.waiting) return false;  // nobody could ever bring the next sheet
            continue;
        }
        if (!run.skipBlank && !run.continueAfterRequest) {
            run.count = -1;
            return true;
        }
        for (;;) {
            std::uint8_t blank = 0;
            std::uint32_t code = PerformSkipBlankPages(&blank);
            if (code == 0) {
                run.count = -1;
                if (mPendingImages != 0) return true;
                continue;
            }
            if (code == kNoPaper || code == kNoPage || code == kBatchEnded) break;  // wait again
            if (code == kKeptDoubleFeed || (run.continueAfterRequest && FeedingError(code))) {
                bool again = false;
                if (AnswerContinueMode(code, &again) != 3) continue;
            }
            if (ShowAlert(code) == 3) {
                mBatch.End();
                run.error = kCancelled;
                return false;
            }
        }
        if (!run.waiting) return false;
    }
}

TW_UINT16 COrvaQZDS::HandOverNextImage(EndXferRun& run, TW_MEMREF data) {
    if (run.remaining > 0) run.count = static_cast<TW_INT16>(run.remaining);
    if (Host() && Host()->RequireNextTransferRequest()) {
        // The host wants a request of its own: the state stays until the timer's.
        StopXferReadyTimer();
        if (sServeTimersInHostLoop) sServeTimersInHostLoop();
        mXferReadyTimer = RunLoop::current().schedule(kXferReadyDelay, Clock::Duration::zero(), kCommonModes,
                                                      [](Timer& timer) { PerformXferReadyNotification(timer, nullptr); });
    } else {
        mState = kTransferReady;
        mBatch.Ready();
    }
    WriteCount(data, run.count);
    return TWRC_SUCCESS;
}

TW_UINT16 COrvaQZDS::EndTheBatch(EndXferRun& run, TW_MEMREF data) {
    if (mBatch.UntoldFault() != TWCC_SUCCESS) {
        // A fault nobody answered: the application hears of it from the
        // next image triplet, which fails with its condition; its
        // MSG_ENDXFER or MSG_RESET after that ends the batch.
        mBatch.End();
        mState = kTransferReady;
        mBatch.Ready();
        WriteCount(data, -1);
        return TWRC_SUCCESS;
    }
    EndBatchUI();
    mDeviceEvent = kDeviceEventIdle;
    if (GetCapFloatValue(mCapPool.get(), QZCAP_AUTORESOLUTION) != 0) {
        SetCapFloatValue(mCapPool.get(), ICAP_XRESOLUTION, 300.0f);
        SetCapFloatValue(mCapPool.get(), ICAP_YRESOLUTION, 300.0f);
    }
    WriteCount(data, 0);
    if (run.error == kCancelled && mBatch.Ends() && HostCode() == CClientApp::kOwnApplication) return TWRC_CANCEL;
    return TWRC_SUCCESS;
}

// --- the transfer-ready request before the callback ---------------------------------------

TW_UINT16 COrvaQZDS::SkipBlankBeforeCallback(bool continueMode) {
    TW_UINT16 result = TWRC_SUCCESS;
    for (;;) {
        std::uint8_t blank = 0;
        std::uint32_t code = PerformSkipBlankPages(&blank);
        if (code != 0 && code != kNoPaper && code != kNoPage && code != kBatchEnded && code != kKeptDoubleFeed) {
            if (mScanner) mScanner->FinishScan();
            mPendingImages = 0;
        }
        if (code == kKeptDoubleFeed || (continueMode && (FeedingError(code)))) {
            if (ShowContinueModeAlert(code) == 3) {
                result = TWRC_CANCEL;
                if (code == kKeptDoubleFeed) code = COrvaQZ::kDoubleFeed;
            } else {
                continue;
            }
        } else if (code == kNoPage) {
            const bool ok = ShowAlert(kNoPage) != 3;
            // Without a window nobody loads the feeder between two answers.
            code = ok && (mShowUI || IsDocumentReady(nullptr)) ? 0 : kCancelled;
        } else {
            result = TWRC_SUCCESS;
        }
        if (code != 0) {
            if (code != kNoPaper && code != kNoPage && code != kBatchEnded) ShowAlert(code);
            RecoverScan();
            UI().closeRequest(false);
            mBatch.NothingPending();
            mState = kEnabled;
            // The bridge host hears of the end through the callback all the same.
            return HostCode() == CClientApp::kBridgeHost ? TWRC_SUCCESS : TWRC_CANCEL;
        }
        if ((result == TWRC_SUCCESS || result == TWRC_CHECKSTATUS) && mPendingImages == 0) continue;
        return result;
    }
}
