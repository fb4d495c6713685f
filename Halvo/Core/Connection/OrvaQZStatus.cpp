// The Halvo connection's named status queries.
//
// Every name but "BatchTransferCount" would first wait for a running reader
// (it owns the command channel) and keeps a non-zero result as the
// scanner error; a query that succeeds leaves the kept error alone. The
// queries of three attempts stop at the first good one; an attempt whose
// check condition decodes to 0 ends the query with 0 and writes nothing.
#include <cstring>

#include "Command/CommandFields.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "MorviHalvo/HalvoFilter.h"

namespace {

// Every offset read from these blocks must stay below this size; the highest used here is 76.
constexpr unsigned int kBlockBytes = 128;
constexpr unsigned int kPanelBytes = 8;

// The panel key's bit: keys 1 to 32, any other number none.
std::uint32_t keyBit(std::uint8_t key) { return key >= 1 && key <= 32 ? std::uint32_t{1} << (key - 1) : 0; }

}  // namespace

// The value handed back is what SenseRecovery makes of the last attempt, not the raw command
// status. The query runs anew each time, so its lambda should start from fresh buffers and write
// its output only after success.
template <class Query>
std::uint32_t COrvaQZ::ThreeAttempts(Query query) {
    std::uint32_t result = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint32_t raw = query();
        result = SenseRecovery(raw);
        if (result == 0) return 0;
    }
    return result;
}

std::uint32_t COrvaQZ::GetStatus(const char* name, void* out) {
    if (name == nullptr) return 0;
    // Answered before the wait, so it can be asked while the reader runs: it walks the shared
    // lists under their mutexes and sends no command. The count is written even with a non-zero
    // result, which is not kept as the scanner error.
    if (std::strcmp(name, "BatchTransferCount") == 0) {
        std::uint32_t count = 0;
        const std::uint32_t result = BatchTransferCount(&count);
        if (out != nullptr) std::memcpy(out, &count, sizeof count);
        return result;
    }
    // The reader owns the command channel while it runs.
    if (tReaderOf != this) {
        while (mReaderRunning) {
            // The count is taken before the flag is checked again, so a signal raised between that
            // check and the wait differs from `seen`. The 100 ms limit brings the loop back to the
            // flag in any case.
            const std::uint64_t seen = SignalCount();
            if (!mReaderRunning) break;
            WaitSignal(seen, std::chrono::milliseconds(100));
        }
    }
    const std::uint32_t result = Status(name, out);
    if (result != 0) SetScannerError(result);
    return result;
}

std::uint32_t COrvaQZ::Status(const char* name, void* out) {
    auto write32 = [out](std::uint32_t value) {
        if (out != nullptr) std::memcpy(out, &value, sizeof value);
    };

    if (std::strcmp(name, "OperationpanelEZKeyStatus") == 0) {
        std::uint8_t panel[kPanelBytes] = {};
        if (std::uint32_t result = ReadBlock(kOperationPanel, panel, kPanelBytes)) return result;
        std::uint32_t value = 0;
        // `out` is input as well: without bit 0x80 in byte 0 the caller's old value is kept and
        // the flags below are added to it, so the caller must initialise it. With that bit, key 3
        // gives 4, and 0x8004 if bit 0x40 is set too.
        if (out != nullptr) std::memcpy(&value, out, sizeof value);
        if ((panel[0] & 0x80) != 0) value = keyBit(panel[3]);
        if ((panel[0] & 0x40) != 0) value |= 0x8000;
        if ((panel[1] & 0x10) != 0) value |= 0x4000;
        write32(value);
        return 0;
    }
    if (std::strcmp(name, "DocumentReadyStatus") == 0) {
        std::uint8_t ready = 0;
        const std::uint32_t raw = ReadBlock(kDocumentReady, &ready, 1);
        if (raw == 0) write32(ready);
        return SenseRecovery(raw);
    }
    if (std::strcmp(name, "DocumentBatchStatus") == 0) {
        const std::uint32_t result = SenseRecovery(ExecObjectPosition(1));
        std::uint32_t batch = result == 0 ? 1 : 0;
        // During a scan the pages already read still make a batch.
        if (batch == 0 && mState == kScanning && mPageListMutex) {
            std::lock_guard<std::mutex> hold(*mPageListMutex);
            batch = mPages.empty() ? 0 : 1;
        }
        // Written on failure too: during a scan with pages listed the caller gets 1 together with
        // the non-zero result.
        write32(batch);
        return result;
    }
    if (std::strcmp(name, "ScannerInfo") == 0) {
        // A non-empty product name marks mInfo as filled; from then on the scanner is not asked
        // again.
        if (mInfo.product[0] == '\0') {
            const std::uint32_t result = ThreeAttempts([&] {
                char vendor[9] = {}, product[17] = {}, revision[5] = {};
                unsigned char type = 0;
                SDeviceCapabilty page{};
                std::uint32_t r = ExecInquiry(vendor, product, revision, &type);
                if (r == 0) r = ExecInquiryEx(&page);
                // Both inquiries must succeed before mInfo is touched, so a failed attempt cannot
                // leave it half filled.
                if (r != 0) return r;
                std::memcpy(mInfo.product, product, sizeof product);
                std::memcpy(mInfo.vendor, vendor, sizeof vendor);
                std::memcpy(mInfo.revision, revision, sizeof revision);
                mInfo.bUltrasonic = page.bUltrasonic;
                return r;
            });
            // ThreeAttempts can answer 0 with nothing stored; the product is therefore tested
            // again, and `out` stays untouched in that case.
            if (result != 0 || mInfo.product[0] == '\0') return result;
        }
        if (out != nullptr) std::memcpy(out, &mInfo, sizeof mInfo);
        return 0;
    }
    if (std::strcmp(name, "ServiceData") == 0) {
        return ThreeAttempts([&] {
            std::uint8_t block[kBlockBytes] = {};
            const std::uint32_t r = ReadBlock(kServiceBlock, block, kBlockBytes);
            if (r != 0) return r;
            const auto total = static_cast<std::uint32_t>(GetDWORD(block, 4));
            // `out` must hold three 32-bit values. A total of 1000 with 900 at offset 68 gives 100
            // as the second; the subtraction is unsigned.
            const std::uint32_t counts[3] = {total, total - static_cast<std::uint32_t>(GetDWORD(block, 68)),
                                             total - static_cast<std::uint32_t>(GetDWORD(block, 76))};
            if (out != nullptr) std::memcpy(out, counts, sizeof counts);
            return r;
        });
    }
    if (std::strcmp(name, "MaxScanLength") == 0 || std::strcmp(name, "VerticalScalingControlValue") == 0) {
        // Only these two names get here, so the first letter tells them apart.
        const bool length = name[0] == 'M';
        return ThreeAttempts([&] {
            std::uint8_t block[kBlockBytes] = {};
            const std::uint32_t r = ReadBlock(kSettingsBlock, block, kBlockBytes);
            if (r != 0 || out == nullptr) return r;
            if (length) {
                write32(static_cast<std::uint32_t>(GetDWORD(block, 16)));
            } else {
                // Fixed point with 32768 as 1.0, so 16384 gives 0.5. This branch writes a double,
                // so `out` needs 8 bytes rather than 4.
                const double scaling = GetWORD(block, 44) / 32768.0;
                std::memcpy(out, &scaling, sizeof scaling);
            }
            return r;
        });
    }
    if (std::strcmp(name, "MaxScanWidth") == 0) {
        const long dummy = Kez::Morvi::Halvo::getDummyPixelCount(600, mSensorMode);
        write32(static_cast<std::uint32_t>(static_cast<long>(mMaxWidth) - 2 * dummy));
        return 0;
    }
    if (std::strcmp(name, "ScannerErrorStatus") == 0) {
        // Read once, so the value tested is the value returned. The answer is the return value and
        // `out` is not written; GetStatus then keeps a page error as the scanner error.
        const std::uint32_t error = mScannerError;
        return error != 0 ? error : GetPageError();
    }
    if (std::strcmp(name, "AbortState") == 0) {
        write32(mAbortState);
        return 0;
    }
    // An unknown name also answers 0, with `out` untouched.
    return 0;
}

std::uint32_t COrvaQZ::BatchTransferCount(std::uint32_t* count) {
    *count = 0;
    if (!mPageListMutex || !mImageMutex || !mCurrentPageMutex) return mAbortState == 2 ? kCancelled : 0;
    std::uint32_t result = 0;
    {
        std::lock_guard<std::mutex> list(*mPageListMutex);
        if (mPages.empty()) result = mAbortState == 2 ? kCancelled : 0;
        for (const auto& page : mPages) {
            std::lock_guard<std::mutex> hold(page->mutex);
            if (page->entries.empty()) continue;
            bool stop = false;
            bool counts = true;
            for (const SScanData& entry : page->entries) {
                // An abort end counts only while at most one page precedes it: as the second page
                // it gives kCancelled with count 1, but as the third it is ignored and that page
                // is counted, giving 3.
                if (entry.state == SScanData::kAbortEnd && *count <= 1) {
                    result = kCancelled;
                    stop = true;
                } else if (entry.state == SScanData::kErrorEnd) {
                    // An error end with code 0 is passed over and its page still counts; any other
                    // code ends the walk without counting the page.
                    if (entry.code != 0) {
                        result = entry.code;
                        stop = true;
                        counts = false;
                    }
                }
            }
            if (counts && !stop) ++*count;
            if (stop) break;
        }
    }
    {
        std::lock_guard<std::mutex> hold(*mCurrentPageMutex);
        if (mCurrentPage != nullptr) ++*count;
    }
    // With an error and nothing counted so far, the good finished pages are counted instead: two
    // good pages and one error page give 2, and the error is still returned.
    if (result != 0 && *count == 0) {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        for (const auto& page : mImages) {
            if (page->result == 0) ++*count;
        }
    }
    return result;
}
