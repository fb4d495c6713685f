// The Halvo connection's batch: the reader thread and the host's page
// operations.
//
// The reader fetches the scanner's stream with READ in 2 MiB chunks and
// files them on the page list, a page at a time (ScanLists.h); the
// processing thread (OrvaQZProcessing.cpp) turns them into finished pages.
// The host's thread asks for a page with ScanPage, copies it with ReadLines
// and discards it with ScanComplete.
//
// Every way out of the reader files an end on its page (an error end, 2 for
// memory, when anything fails), so the processing thread always finishes a
// page and ScanPage always gets one; a failure between pages (no page could
// be made, or the scanner failed while the reader paused) is left for the
// processing thread, which files it as an error page when the reader has
// gone. Waiting
// threads sleep on one signal ("something changed") in steps of at most
// 100 ms; the host's thread turns its run loop between them. Where the
// window's toolkit serves that loop (a window was shown), the host's thread
// waits in the loop itself, so the toolkit's events are handled while it
// waits (the progress window paints, its Cancel is heard). Counters and
// flags the threads share are atomics. One generation of threads runs at a
// time: starting one joins the one before.
//
// The reader alone issues commands while it runs; GetStatus from another
// thread waits for it to end.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Command/CommandFields.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Kez/QuietThread.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

namespace {

constexpr std::uint32_t kPageInfoBytes = 16;
constexpr auto kStep = std::chrono::milliseconds(100);

using Kez::Platform::Clock;

const Clock::Duration kToolkitWaitStep = std::chrono::milliseconds(5);

double secondsNow() {
    return std::chrono::duration<double>(Clock::shared()->now()).count();
}

// The host's thread between two looks: its run loop's due work.
void turnRunLoop() { Kez::Platform::RunLoop::current().runDue(Kez::Platform::RunLoopMode::Default); }

// The settings that measure each page: the scanner's page information is
// read at the page's end, and the page is filed once it is.
bool wantsPageInfo(const tagScanParam& p) {
    return p.bDeskew != 0 || p.bAutoSize != 0 || p.bRotateFeedingDirection != 0 || p.bFeedOption != 0;
}

}  // namespace

std::uint64_t COrvaQZ::SignalCount() {
    std::lock_guard<std::mutex> hold(mSignalMutex);
    return mSignalCount;
}

void COrvaQZ::Signal() {
    {
        std::lock_guard<std::mutex> hold(mSignalMutex);
        ++mSignalCount;
    }
    mSignal.notify_all();
    Clock::shared()->wake();
}

void COrvaQZ::WaitSignal(std::uint64_t seen, std::chrono::milliseconds limit) {
    Kez::Platform::RunLoop& loop = Kez::Platform::RunLoop::current();
    if (&loop == &Kez::Platform::RunLoop::main() && loop.hasWaitHook()) {
        // The toolkit's wait in short steps: the signal is seen that soon.
        const Clock::TimePoint deadline = Clock::shared()->now() + limit;
        while (SignalCount() == seen && Clock::shared()->now() < deadline)
            loop.runFor(kToolkitWaitStep, Kez::Platform::RunLoopMode::Default);
        return;
    }
    std::unique_lock<std::mutex> hold(mSignalMutex);
    mSignal.wait_for(hold, limit, [&] { return mSignalCount != seen; });
}

std::size_t COrvaQZ::FinishedPages() {
    if (!mImageMutex) return 0;
    std::lock_guard<std::mutex> hold(*mImageMutex);
    return mImages.size();
}

void COrvaQZ::JoinThreads() {
    if (mReader.joinable()) mReader.join();
    if (mProcessor.joinable()) mProcessor.join();
}

std::uint32_t COrvaQZ::StartThreads() {
    JoinThreads();
    for (int i = 0; i < kCalibrationImages; ++i) {
        mBatchCalibration[i] = mCalibration[i] ? *mCalibration[i] : Kez::Morvi::CImg();
    }
    mReaderRunning = true;
    mProcessing = true;
    mReaderError = 0;
    mStopReading = false;
    try {
        mReader = Kez::quietThread([this] {
            ::pthread_setname_np(::pthread_self(), kReaderThreadName);
            ScanImage();
        });
    } catch (const std::system_error&) {
        mReaderRunning = false;
        mProcessing = false;
        JoinThreads();
        return kOutOfMemory;
    }
    try {
        mProcessor = Kez::quietThread([this] {
            ::pthread_setname_np(::pthread_self(), kProcessingThreadName);
            ProcessingThread();
        });
    } catch (const std::system_error&) {
        mProcessing = false;
        return kOutOfMemory;
    }
    return 0;
}

void COrvaQZ::DropBatch() {
    // A batch still running is stopped: the reader discharges its sheet,
    // and the pages still coming are consumed.
    if (mReader.joinable() || mProcessor.joinable()) {
        std::uint32_t none = 0;
        mAbortState.compare_exchange_strong(none, 1);
        while (mReaderRunning || mProcessing) {
            const std::uint64_t seen = SignalCount();
            CleanupImageBuffer();
            WaitSignal(seen, kStep);
        }
        JoinThreads();
        // The stop was this drop's own: the next batch starts without it.
        mAbortState = 0;
    }
    if (mPageListMutex) CleanupPageBuffer();
    if (mImageMutex) CleanupImageBuffer();
    mBufferedBytes = 0;
    mReaderRunning = mProcessing = false;
}

void COrvaQZ::CleanupPageBuffer() {
    std::lock_guard<std::mutex> list(*mPageListMutex);
    for (auto& page : mPages) {
        std::lock_guard<std::mutex> hold(page->mutex);
        page->entries.clear();
    }
    mPages.clear();
}

void COrvaQZ::CleanupImageBuffer() {
    std::deque<std::unique_ptr<SImageData>> gone;
    {
        std::lock_guard<std::mutex> list(*mImageMutex);
        gone.swap(mImages);
    }
    for (auto& page : gone) {
        std::lock_guard<std::mutex> hold(page->mutex);
        page->chunks.clear();
    }
    Signal();
}

std::uint32_t COrvaQZ::AbortScan() {
    std::uint32_t none = 0;
    if (mState > kSessionOpen) mAbortState.compare_exchange_strong(none, 1);
    return 0;
}

// ---------------------------------------------------------------- reader

std::uint32_t COrvaQZ::Throttle() {
    if (mBufferedBytes <= mPacing.high) return 0;
    const auto clock = Clock::shared();
    const auto keepAlive = std::chrono::duration_cast<Clock::Duration>(mPacing.keepAlive);
    Clock::TimePoint lastTest = clock->now();
    auto released = [this] {
        return mBufferedBytes < mPacing.low || mAbortState != 0 || mScannerError != 0 || mStopReading;
    };
    while (!released()) {
        clock->waitUntil(clock->after(std::chrono::duration_cast<Clock::Duration>(mPacing.step)), released);
        if (released()) break;
        if (clock->now() - lastTest >= keepAlive) {
            lastTest = clock->now();
            if (std::uint32_t result = SenseRecovery(ExecTestUnitReady())) {
                mScannerError = result;
                return result;
            }
        }
    }
    return 0;
}

std::uint32_t COrvaQZ::EndOfPage(SPageData& page, const tagScanParam& p) {
    if (wantsPageInfo(p)) {
        std::uint8_t info[3][kPageInfoBytes] = {};
        const unsigned int kinds[3] = {kPageInfo2, kPageInfo1, kPageInfo3};
        for (int i = 0; i < 3; ++i) {
            if (std::uint32_t result = SenseRecovery(ReadBlock(kinds[i], info[i], kPageInfoBytes))) return result;
        }
        page.info[1] = static_cast<std::int32_t>(GetDWORD(info[0], 12));
        page.info[0] = static_cast<std::int32_t>(GetDWORD(info[1], 12));
        for (int i = 0; i < 4; ++i) page.info[2 + i] = static_cast<std::int32_t>(GetDWORD(info[2], 4 * i));
    }
    // The sheet leaves: the eject status turns non-zero.
    const auto clock = Clock::shared();
    const Clock::TimePoint deadline = clock->after(std::chrono::duration_cast<Clock::Duration>(mPacing.ejectLimit));
    for (;;) {
        std::uint8_t gone = 0;
        unsigned int length = 1;
        const std::uint32_t raw = ExecRead(&length, &gone, kEjectStatus);
        if (raw == 0 && length == 1 && gone != 0) return 0;
        if (std::uint32_t result = raw == 0 ? 0 : SenseRecovery(raw)) return result;
        if (clock->now() >= deadline) return kTimeoutError;
        clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(mPacing.ejectStep));
    }
}

std::uint32_t COrvaQZ::ReadPage(SPageData& page, const tagScanParam& p, int pageNumber, bool* batchEnded,
                                std::uint64_t* lastPanelLook) {
    const bool continuous = p.bContinuous != 0;
    auto append = [&](SScanData entry) {
        {
            std::lock_guard<std::mutex> hold(page.mutex);
            page.entries.push_back(std::move(entry));
        }
        Signal();
    };
    auto end = [&](std::uint32_t state, std::uint32_t code) {
        SScanData entry;
        entry.state = state;
        entry.code = code;
        append(std::move(entry));
    };

    const std::uint32_t chunkBytes = std::max<std::uint32_t>(mPacing.chunkBytes, 1);
    std::uint32_t result = 0;
    for (;;) {
        std::unique_ptr<std::uint8_t[]> chunk;
        if (!Fails(Allocation::Chunk)) chunk.reset(new (std::nothrow) std::uint8_t[chunkBytes]);
        if (!chunk) {
            result = kOutOfMemory;
            break;
        }
        // The panel's abort key, looked at every two seconds.
        const auto clock = Clock::shared();
        const auto now = static_cast<std::uint64_t>(clock->now().count());
        const auto look = static_cast<std::uint64_t>(std::chrono::nanoseconds(mPacing.panelLook).count());
        if (mEzKeyAbort != 0 && mAbortState == 0 && (*lastPanelLook == 0 || now - *lastPanelLook >= look)) {
            *lastPanelLook = now == 0 ? 1 : now;
            std::uint32_t keys = 0;
            if (GetStatus("OperationpanelEZKeyStatus", &keys) == 0 && (keys & mEzKeyAbort) != 0) {
                std::uint32_t none = 0;
                mAbortState.compare_exchange_strong(none, 1);
            }
            mScannerError = 0;  // a failing look is ignored
        }
        // A stop asked for, or a page that failed in processing: the sheet
        // is discharged and the feeding stopped.
        if (mAbortState == 1 || mStopReading) {
            const bool asked = mAbortState == 1;
            std::uint32_t code = SenseRecovery(ExecObjectPosition(0));
            if (continuous) {
                const std::uint32_t stop = SenseRecovery(ExecStopBatch());
                if (code == 0) code = stop;
            }
            *batchEnded = true;
            if (asked)
                end(code == 0 ? SScanData::kAbortEnd : SScanData::kErrorEnd, code);
            else
                end(SScanData::kErrorEnd, code == 0 ? kCancelled : code);
            return kCancelled;
        }
        unsigned int length = chunkBytes;
        const std::uint32_t raw = ExecRead(&length, chunk.get(), kImageData);
        length = std::min(length, chunkBytes);
        auto data = [&](std::uint32_t code) {
            SScanData entry;
            entry.byteCount = length;
            entry.buffer = std::move(chunk);
            entry.code = code;
            mBufferedBytes += length;
            append(std::move(entry));
        };
        if (raw == 0) {
            data(0);
            continue;
        }
        if (raw != kCheckCondition && raw != kNeedsClear) {
            result = raw;
            break;
        }
        const std::uint32_t decoded = SenseRecovery(raw);
        if (decoded == 0) {
            if (std::uint32_t r = EndOfPage(page, p)) {
                result = r;
                break;
            }
            if (!continuous) *batchEnded = true;
            data(SScanData::kLastChunk);
            break;
        }
        if (decoded == kDoubleFeed && p.bContinueMode != 0) {
            // The page came whole, but the scanner reports no page
            // information after a double feed: the page is not measured,
            // so its length comes from its own frame, as for a scanner
            // that does not measure. Not yet filed: nobody reads it yet.
            if (wantsPageInfo(p)) page.info[0] = -1;
            data(SScanData::kLastDoubleFed);
            *batchEnded = true;
            break;
        }
        result = decoded;
        break;
    }
    if (result == 0) {
        end(SScanData::kData, 0);
    } else {
        end(SScanData::kErrorEnd, result == kNoPaper && continuous && pageNumber > 0 ? kBatchEnded : result);
    }
    return result;
}

thread_local const COrvaQZ* COrvaQZ::tReaderOf = nullptr;

void COrvaQZ::ScanImage() {
    tReaderOf = this;
    const tagScanParam p = mParam;
    const bool pageInfo = wantsPageInfo(p);
    std::uint64_t lastPanelLook = 0;
    try {
        for (int pageNumber = 0;; ++pageNumber) {
            if (std::uint32_t paused = Throttle()) {
                mReaderError = paused;
                break;
            }
            std::unique_ptr<SPageData> made;
            if (!Fails(Allocation::Page)) made.reset(new (std::nothrow) SPageData);
            if (!made) {
                mScannerError = kOutOfMemory;
                mReaderError = kOutOfMemory;
                break;
            }
            made->timeStamp = secondsNow();
            SPageData* page = made.get();
            auto publish = [&] {
                {
                    std::lock_guard<std::mutex> hold(*mPageListMutex);
                    mPages.push_back(std::move(made));
                }
                Signal();
            };
            if (!pageInfo) publish();
            bool batchEnded = false;
            const std::uint32_t result = ReadPage(*page, p, pageNumber, &batchEnded, &lastPanelLook);
            if (pageInfo) publish();
            if (batchEnded || result != 0) break;
        }
    } catch (const std::bad_alloc&) {
        mScannerError = kOutOfMemory;
        mReaderError = kOutOfMemory;
    }
    mReaderRunning = false;
    Signal();
}

// ------------------------------------------------------------ host side

std::uint32_t COrvaQZ::ScanPage(tagScanParam* param) {
    mScannerError = 0;
    if (param == nullptr || !mImageMutex) return kBadArgument;
    *param = mParam;
    // Sheet by sheet, the last sheet's pages (both sides of a duplex sheet)
    // are all filed before an empty list may start the next sheet.
    if (mParam.bContinuous == 0 && mState != kScanning) {
        while (mReaderRunning || mProcessing) {
            const std::uint64_t seen = SignalCount();
            {
                std::lock_guard<std::mutex> hold(*mImageMutex);
                if (!mImages.empty()) break;
            }
            WaitSignal(seen, kStep);
            turnRunLoop();
        }
    }
    bool empty;
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        empty = mImages.empty();
    }
    if (empty) {
        mDoubleFeedKept = false;
        const bool first = mState == kScanning;
        if (mParam.bContinuous == 0 || first) {
            // A new page of a sheet-by-sheet batch: the last reader has
            // filed its page and is leaving.
            if (mParam.bContinuous == 0 && mReader.joinable()) mReader.join();
            unsigned char ids[2] = {0, 1};
            unsigned int count = 2;
            if (mParam.nDuplex != 2 && mParam.bFolio == 0) {
                count = 1;
                ids[0] = mParam.nDuplex == 1 ? 1 : 0;
            }
            if (std::uint32_t result = SenseRecovery(ExecScan(count, ids))) return result;
        }
        if (first || (mParam.bContinuous == 0 && !mReaderRunning)) {
            if (std::uint32_t result = StartThreads()) return result;
        }
    }

    SImageData* page = nullptr;
    for (;;) {
        const std::uint64_t seen = SignalCount();
        const bool running = mReaderRunning || mProcessing;
        {
            std::lock_guard<std::mutex> hold(*mImageMutex);
            if (!mImages.empty()) {
                page = mImages.front().get();
                break;
            }
        }
        // Nothing more will come: the batch ended without a page.
        if (!running) {
            const std::uint32_t error = mScannerError;
            return error != 0 ? error : kBatchEnded;
        }
        WaitSignal(seen, kStep);
        turnRunLoop();
    }

    std::uint32_t code;
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        code = page->result;
        if (code != 0 && code != kKeptDoubleFeed) {
            mImages.pop_front();
        } else {
            if (code == kKeptDoubleFeed && mParam.bContinueMode != 0) {
                mDoubleFeedKept = true;
                page->result = 0;
            }
            param->nPageColorMode = static_cast<std::int32_t>(page->colorMode);
            param->nPageWidth = static_cast<std::int32_t>(page->width);
            param->nPageLength = static_cast<std::int32_t>(page->height);
            param->bBlankPage = page->blank;
            param->nPageResolution = static_cast<std::int32_t>(page->resolution);
        }
    }
    if (code != 0 && code != kKeptDoubleFeed) {
        Signal();
        mScannerError = code;
        DropCalibration();  // the next scan calibrates again
        return code;
    }
    if (code == kKeptDoubleFeed) mScannerError = code;
    return code;
}

std::uint32_t COrvaQZ::ReadLines(unsigned char* buffer, unsigned int lineBytes, unsigned int* lines) {
    if (!mImageMutex) return 1;
    SImageData* page = nullptr;
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        if (!mImages.empty()) page = mImages.front().get();
    }
    if (page == nullptr) return 1;
    // A kept double feed's page is delivered like any other.
    auto outcome = [this]() -> std::uint32_t {
        const std::uint32_t error = mScannerError;
        if (error != 0 && error != kKeptDoubleFeed) return error;
        return mAbortState == 2 ? kCancelled : 0;
    };
    const unsigned int wanted = lines == nullptr ? 1 : *lines;
    if (lines != nullptr) *lines = 0;
    if (buffer == nullptr && wanted > 0) return kBadArgument;

    std::unique_lock<std::mutex> hold(page->mutex);
    const std::uint64_t lineLength = page->bytesPerLine;
    std::uint64_t left = 0;
    for (;;) {
        left = 0;
        for (const SImageChunk& chunk : page->chunks) {
            if (chunk.image) left += chunk.image->info().tImageSize - std::min<std::uint64_t>(chunk.readOffset, chunk.image->info().tImageSize);
        }
        if (lineLength != 0 && left >= lineLength) break;
        hold.unlock();
        if (std::uint32_t result = outcome()) {
            ProtectImageBuffer(0);
            return result;
        }
        // A finished page holds all its lines; an empty one has none to come.
        if (lineLength == 0 || left < lineLength) return 0;
        hold.lock();
    }

    const unsigned int n = static_cast<unsigned int>(std::min<std::uint64_t>(wanted, left / lineLength));
    if (lines != nullptr) *lines = n;
    const std::size_t copy = static_cast<std::size_t>(std::min<std::uint64_t>(lineBytes, lineLength));
    unsigned char* out = buffer;
    unsigned int done = 0;
    std::size_t index = 0;
    while (done < n && index < page->chunks.size()) {
        SImageChunk& chunk = page->chunks[index];
        const std::uint64_t size = chunk.image ? chunk.image->info().tImageSize : 0;
        const auto* bytes = chunk.image ? static_cast<const std::uint8_t*>(chunk.image->info().lpImage) : nullptr;
        while (done < n && chunk.readOffset + lineLength <= size) {
            std::memcpy(out, bytes + chunk.readOffset, copy);
            out += lineBytes;
            chunk.readOffset += static_cast<std::uint32_t>(lineLength);
            ++done;
        }
        if (chunk.readOffset + lineLength > size) {
            // Used up: kept for a second reading while protected.
            if (mProtect) {
                ++index;
            } else {
                page->chunks.erase(page->chunks.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
    }
    hold.unlock();
    const std::uint32_t result = outcome();
    if (result != 0) ProtectImageBuffer(0);
    return result;
}

std::uint32_t COrvaQZ::ProtectImageBuffer(unsigned char protect) {
    mProtect = protect != 0;
    if (protect != 0 || !mImageMutex) return 0;
    std::lock_guard<std::mutex> list(*mImageMutex);
    for (auto& page : mImages) {
        std::lock_guard<std::mutex> hold(page->mutex);
        for (SImageChunk& chunk : page->chunks) chunk.readOffset = 0;
    }
    return 0;
}

std::uint32_t COrvaQZ::ScanComplete() {
    CDocScanner::ScanComplete();
    if (mProtect || !mImageMutex) return 0;
    std::unique_ptr<SImageData> page;
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        if (mImages.empty()) return 0;
        page = std::move(mImages.front());
        mImages.pop_front();
    }
    {
        std::lock_guard<std::mutex> hold(page->mutex);
        page->chunks.clear();
    }
    Signal();
    return 0;
}

std::uint32_t COrvaQZ::FinishScan() {
    if (mState >= kScanning) {
        while (mReaderRunning || mProcessing) {
            const std::uint64_t seen = SignalCount();
            ScanComplete();
            WaitSignal(seen, kStep);
            turnRunLoop();
        }
        JoinThreads();
        mAbortState = 0;
        mBufferedBytes = 0;
    }
    CDocScanner::FinishScan();
    return 0;
}
