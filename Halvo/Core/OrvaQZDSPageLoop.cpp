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

#include "Halvo/Core/CapHelpers.h"
#include "Halvo/Core/Capability.h"
#include "Halvo/Core/ClientApp.h"
#include "Halvo/Core/OrvaQZ.h"
#include "Halvo/Core/OrvaQZDS.h"
#include "Halvo/Core/QZCapIds.h"
#include "Halvo/Core/ResolutionUnits.h"
#include "Halvo/Core/TwainMemory.h"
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
    mXferPending = 0;
    mImageInfoValid = 0;
    const auto count = static_cast<TW_INT16>(GetPendingDocumentCount());
    if (count != 0) {
        mState = kTransferReady;
        mXferPending = 1;
    } else {
        mState = kEnabled;
    }
    WriteCount(data, count);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::GetPendingXfers(TW_IDENTITY*, TW_MEMREF data) {
    if (mState == kClosed) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    WriteCount(data, mXferPending ? static_cast<TW_INT16>(GetPendingDocumentCount()) : TW_INT16{0});
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::ResetPendingXfers(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (mXferPending) mState = kEnabled;
    mXferPending = 0;
    mImageInfoValid = 0;
    WriteCount(data, 0);
    return TWRC_SUCCESS;
}

// --- the model's ---------------------------------------------------------------------------

bool COrvaQZDS::AnswerEndAfterRefusedImageInfo(TW_MEMREF data) {
    if (!mBatchEndedAtImageInfo || mState != kEnabled) return false;
    mBatchEndedAtImageInfo = false;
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
    mUntoldFault = TWCC_SUCCESS;  // the application ends the batch itself
    mTransferFailed = false;
    if (mScanner && mScanner->GetState() >= 2) {
        mScanner->AbortScan();
        RecoverScan();
    }
    mXferPending = 0;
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
    mXferPending = 0;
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

TW_UINT16 COrvaQZDS::PendingEndXfers(TW_IDENTITY* origin, TW_MEMREF data) {
    if (data && AnswerEndAfterRefusedImageInfo(data)) return TWRC_SUCCESS;
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    // After a failed or cancelled transfer the scan is over: nothing more is
    // read, and the batch ends as MSG_RESET ends it (a window stays up for
    // the user).
    if (mTransferFailed) return ResetPendingXfers(origin, data);
    // The host gave up on the image part-way: the rest of it goes, so the
    // next image is whole and its own.
    if (!mEndBatch) {
        if (const TW_UINT16 discarded = DiscardRestOfImage(origin)) {
            if (discarded == TWRC_FAILURE) return discarded;
            mEndBatch = 1;  // the scan failed or was cancelled: the batch ends below
        }
    }
    CCapPool* pool = mCapPool.get();
    TW_UINT16 result = TWRC_SUCCESS;
    TW_INT16 count = 0;
    std::uint32_t error = 0;
    bool batchEndedNormally = false;

    const bool backgroundOnly = BackgroundOnly();
    const std::int32_t manualFeed = backgroundOnly ? 0 : GetCapSIntValue(pool, QZCAP_MANUALFEED);
    const bool continueMode = GetCapUIntValue(pool, QZCAP_CONTINUEMODE) != 0 && !backgroundOnly;
    const bool skipBlank = GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) != 0;
    const bool duplex = GetCapUIntValue(pool, CAP_DUPLEXENABLED) != 0;
    const std::int32_t xferCount = GetCapSIntValue(pool, CAP_XFERCOUNT);
    const std::int32_t remaining = xferCount > 0 ? xferCount - mImagesTransferred : xferCount;
    const auto scannerContinues = [this] {
        return mScanner && mScanner->ScanParam().bContinuous != 0 && !mScanner->DoubleFeedKept();
    };
    // The transfer is over; step 12 says again whether more is pending.
    mXferPending = 0;
    mImageInfoValid = 0;

    bool waiting = false;
    bool continueAfterRequest = false;
    bool feeding = false;
    if (mEndBatch) {
        mConditionCode = TWCC_SUCCESS;
        goto release;
    }
    if (mPendingImages > 0) --mPendingImages;
    if (mRequestedImages > 0) --mRequestedImages;
    feeding = (mScanMode == 0 && (GetCapUIntValue(pool, CAP_AUTOFEED) != 0 || GetCapUIntValue(pool, CAP_AUTOSCAN) != 0) &&
               remaining == -1) ||
              scannerContinues();
    continueAfterRequest = continueMode && mRequestedImages == 0;
    if ((mScanMode == 4 || mScanMode == 6) && mRequestedImages == 0) mScanMode = 0;

    if (!skipBlank && !duplex && !continueAfterRequest && !feeding) {
        // The simple route: the base decides, the connection's error is shown.
        if (mScanMode == 3 && mRequestedImages == 0) {
            mPendingImages = 0;
            goto release;
        }
        if (remaining == 0) goto release;
        if (const TW_UINT16 base = CDataSource::PendingEndXfers(origin, data)) return base;
        std::memcpy(&count, data, sizeof count);
        error = mScanner ? mScanner->GetScannerError() : 0;
        if (error == 0) goto release;
        if (mEndBatch) {
            count = 0;
            goto release;
        }
        if (continueAfterRequest && FeedingError(error)) {
            mEndBatch = 1;
            error = 0;
        }
        if (error != 0 && ShowAlert(error) == 3) {
            mEndBatch = 1;
            error = kCancelled;
        }
        goto release;
    }

    // The look-ahead route.
    count = -1;
    if (skipBlank) {
        if (feeding || mPendingImages != 0) {
            std::uint8_t blank = 0;
            do {
                if (mRequestedImages != 0 && mScanMode != 6) {
                    if (const std::uint32_t filtered = ApplyFinalImageFilter()) {
                        error = filtered;
                        goto failed;
                    }
                }
                blank = 0;
                std::uint32_t code = IsBlankPage(&blank, nullptr);
                while (code == kKeptDoubleFeed || (continueAfterRequest && ContinueAfterRequestError(code))) {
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
                if (code != 0) {
                    error = code;
                    goto failed;
                }
                if (blank) {
                    // A blank page is never handed over.
                    if (mPendingImages > 0) --mPendingImages;
                    if (mRequestedImages > 0 && --mRequestedImages == 0 && mScanMode == 6) mScanMode = 0;
                    if (mPendingImages == 0 && scannerContinues()) mPendingImages = 1;
                }
            } while (blank && mPendingImages != 0);
        }
    } else {
        if (continueAfterRequest && !feeding) goto request;
        if (feeding || mPendingImages != 0) {
            std::uint32_t code = 0;
            for (;;) {
                tagScanParam page{};
                code = ScanPage(&page);
                if (code == kKeptDoubleFeed || (continueAfterRequest && ContinueAfterRequestError(code))) {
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
                error = code;
                goto failed;
            }
        }
        goto bookkeeping;
    }

request:
    if (mScanMode != 3 && mScanMode != 5 && mPendingImages == 0) {
        if (GetPendingDocumentCount() == 0) {
            error = mScanner ? mScanner->GetScannerError() : 0;
            if (error == 0) goto bookkeeping;
            goto failed;
        }
        for (;;) {
            std::uint8_t blank = 0;
            std::uint32_t code = PerformSkipBlankPages(&blank);
            if (continueAfterRequest && code == kCancelled && mScanner && mScanner->GetScannerError() != 0)
                code = mScanner->GetScannerError();
            if (code == kKeptDoubleFeed || (continueAfterRequest && ContinueAfterRequestError(code))) {
                bool again = false;
                if (AnswerContinueMode(code, &again) != 3) continue;
            }
            if (code != 0) {
                error = code;
                goto failed;
            }
            if (mPendingImages != 0) break;
        }
    } else if (continueAfterRequest && mPendingImages != 0) {
        tagScanParam page{};
        if (const std::uint32_t code = ScanPage(&page)) {
            if (mScanner) mScanner->ScanComplete();
            error = code;
            goto failed;
        }
    }
    goto bookkeeping;

failed:
    if (manualFeed != 0 && error == kNoPaper) {
        mPendingImages = 0;
        error = 0;
        goto check;
    }
    if (mEndBatch) goto bookkeeping;
    batchEndedNormally = error == kBatchEnded;
    if (ShowAlert(error) == 3) {
        mEndBatch = 1;
        error = kCancelled;
    } else {
        error = 0;
    }
    count = 0;
    mPendingImages = 0;
    goto check;

bookkeeping:
    if (scannerContinues()) mPendingImages = duplex ? 2 : 1;
check:
    if (mPendingImages == 0 && error == 0) {
        count = mScanMode == 3 || mScanMode == 5 ? TW_INT16{0} : static_cast<TW_INT16>(GetPendingDocumentCount());
        const std::uint32_t pending = mScanner ? mScanner->GetScannerError() : 0;
        if (pending != 0 && !mEndBatch) {
            if (continueAfterRequest && FeedingError(pending)) {
                mEndBatch = 1;
            } else if (ShowAlert(pending) == 3) {
                mEndBatch = 1;
                error = kCancelled;
            }
        }
    }

release:
    if (mEndBatch) count = 0;
    if (mPendingImages == 0) {
        if (mScanner && mScanner->AbortState() == 1) {
            mEndBatch = 1;
            count = 0;
            error = kCancelled;
        }
        if (mScanner) mScanner->FinishScan();
        mPendingImages = 0;
    }
    waiting = manualFeed != 0 && count == 0;

    // Decide.
    if (mEndBatch) goto endBatch;
    if (remaining == 0 || mScanMode == 3 || mScanMode == 5 || mPendingImages != 0) {
        if (count == 0) goto endBatch;
        goto more;
    }
    if (!waiting && !batchEndedNormally) {
        if (count != 0) goto more;
        goto endBatch;
    }
    if (!waiting && count == 0) goto endBatch;

    // Wait for the next sheet.
    for (;;) {
        count = 0;
        if (waiting) {
            mPendingImages = 0;
            UI().updateScanPanel(kPanelWaiting);
            if (WaitForUserAction(manualFeed == 3) == 1) {
                UI().updateScanPanel(kPanelScanning);
            } else {
                mEndBatch = 1;
                UI().updateScanPanel(0);
            }
        }
        if (mEndBatch) goto endBatch;
        if (!IsDocumentReady(nullptr)) {
            if (!waiting) goto endBatch;  // nobody could ever bring the next sheet
            continue;
        }
        if (!skipBlank && !continueAfterRequest) {
            count = -1;
            goto more;
        }
        for (;;) {
            std::uint8_t blank = 0;
            std::uint32_t code = PerformSkipBlankPages(&blank);
            if (code == 0) {
                count = -1;
                if (mPendingImages != 0) goto more;
                continue;
            }
            if (code == kNoPaper || code == kNoPage || code == kBatchEnded) break;  // wait again
            if (code == kKeptDoubleFeed || (continueAfterRequest && FeedingError(code))) {
                bool again = false;
                if (AnswerContinueMode(code, &again) != 3) continue;
            }
            if (ShowAlert(code) == 3) {
                mEndBatch = 1;
                error = kCancelled;
                goto endBatch;
            }
        }
        if (!waiting) goto endBatch;
    }

more:
    if (remaining > 0) count = static_cast<TW_INT16>(remaining);
    if (Host() && Host()->RequireNextTransferRequest()) {
        // The host wants a request of its own: the state stays until the timer's.
        StopXferReadyTimer();
        if (sServeTimersInHostLoop) sServeTimersInHostLoop();
        mXferReadyTimer = RunLoop::current().schedule(kXferReadyDelay, Clock::Duration::zero(), kCommonModes,
                                                      [](Timer& timer) { PerformXferReadyNotification(timer, nullptr); });
    } else {
        mState = kTransferReady;
        mXferPending = 1;
    }
    WriteCount(data, count);
    return result;

endBatch:
    if (mUntoldFault != TWCC_SUCCESS) {
        // A fault nobody answered: the application hears of it from the
        // next image triplet, which fails with its condition; its
        // MSG_ENDXFER or MSG_RESET after that ends the batch.
        mEndBatch = 1;
        mState = kTransferReady;
        mXferPending = 1;
        WriteCount(data, -1);
        return result;
    }
    EndBatchUI();
    mDeviceEvent = kDeviceEventIdle;
    if (GetCapFloatValue(pool, QZCAP_AUTORESOLUTION) != 0) {
        SetCapFloatValue(pool, ICAP_XRESOLUTION, 300.0f);
        SetCapFloatValue(pool, ICAP_YRESOLUTION, 300.0f);
    }
    WriteCount(data, 0);
    if (error == kCancelled && mEndBatch && HostCode() == CClientApp::kOwnApplication) return TWRC_CANCEL;
    return result;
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
            mXferPending = 0;
            mState = kEnabled;
            // The bridge host hears of the end through the callback all the same.
            return HostCode() == CClientApp::kBridgeHost ? TWRC_SUCCESS : TWRC_CANCEL;
        }
        if ((result == TWRC_SUCCESS || result == TWRC_CHECKSTATUS) && mPendingImages == 0) continue;
        return result;
    }
}
