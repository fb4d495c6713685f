// The model's image information: the base's record, then the sizes the
// settings change (folio, a quarter turn) or the page itself gives; and the
// prescan, which reads a page whole for the window's preview.
#include <cstring>
#include <memory>
#include <optional>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/ResolutionUnits.h"
#include "Platform/Bitmap.h"
#include "Platform/Value.h"

namespace {

std::int32_t HostCode() { return CClientApp::sClientApp ? CClientApp::sClientApp->GetHostCode() : 0; }

// Hosts that ask again after a refused image information, and are refused
// until the next transfer-ready.
bool AsksAgain(std::int32_t host) {
    return host == CClientApp::kOfficeHost || host == CClientApp::kReaderHost || host == CClientApp::kPartnerHost;
}

}  // namespace

// Fills the caller's record and keeps a copy in mImageInfo, with the row length in mBytesPerRow.
// Failures inside the lambda pass through the common ending, which may end the batch; the early
// returns above it do not.
TW_UINT16 COrvaQZDS::GetImageInfo(TW_IDENTITY* origin, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    CCapPool* pool = mCapPool.get();
    TW_IMAGEINFO info{};
    info.XResolution = FloatToFix32(GetCapFloatValue(pool, ICAP_XRESOLUTION));
    info.YResolution = FloatToFix32(GetCapFloatValue(pool, ICAP_YRESOLUTION));
    // A call refused for its state still leaves this record with the caller: the set resolution,
    // one bit per pixel and -1 for both sizes, meaning not known.
    info.ImageWidth = info.ImageLength = -1;
    info.SamplesPerPixel = 1;
    info.BitsPerSample[0] = 1;
    info.BitsPerPixel = 1;
    std::memcpy(data, &info, sizeof info);

    // Prescan calls with a null origin. The host then counts as 0, so its call is neither turned
    // away by an earlier refusal nor recorded as one.
    const std::int32_t host = origin ? HostCode() : 0;
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (AsksAgain(host) && mBatch.InfoRefused()) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    // A fault met while MSG_ENDXFER prepared this image: told here; the
    // application's MSG_ENDXFER or MSG_RESET then ends the batch.
    if (mBatch.UntoldFault() != TWCC_SUCCESS) return FailImage(TWRC_FAILURE);

    const TW_UINT16 result = [&]() -> TW_UINT16 {
        // Text orientation overrides the rotation setting and counts as 1, a value that swaps no
        // sides below.
        const std::int32_t rotation =
            GetCapSIntValue(pool, QZCAP_TEXTORIENTATION) != 0 ? 1 : GetCapSIntValue(pool, QZCAP_ROTATION);
        const bool folio = GetCapUIntValue(pool, QZCAP_FOLIO) != 0;
        const bool autoSize = GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0;
        const bool textOrientation = GetCapSIntValue(pool, QZCAP_TEXTORIENTATION) != 0;
        const bool autoColour = GetCapSIntValue(pool, QZCAP_AUTOCOLORMODE) != 0;
        const bool autoResolution = GetCapFloatValue(pool, QZCAP_AUTORESOLUTION) != 0;
        // With an unlimited transfer count and blank pages skipped, an ordinary scan does not read
        // the page ahead for its size. Modes 3 and 4 read ahead regardless.
        const bool skipAll = GetCapSIntValue(pool, CAP_XFERCOUNT) == -1 &&
                             GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) != 0 && mScanMode != 1 && mScanMode != 2;
        const bool scannedBefore = mScanMode == 3 || mScanMode == 4;
        // Size, orientation, colour or resolution taken from the page itself are known only once
        // it is scanned, so the scan is prepared before the base is asked. An image already
        // pending needs no second preparation.
        if (scannedBefore ||
            (mPendingImages == 0 && !skipAll && (autoSize || textOrientation || autoColour || autoResolution))) {
            TW_UINT16 prepared;
            // TWRC_CHECKSTATUS with a clean condition code means try again; with any other
            // condition code it leaves the loop and is returned as a failure.
            while ((prepared = PrepareScan()) == TWRC_CHECKSTATUS && GetConditionCode() == TWCC_SUCCESS) {
            }
            if (prepared != TWRC_SUCCESS) return prepared;
        }
        const TW_UINT16 base = CDataSource::GetImageInfo(origin, data);
        if (base != TWRC_SUCCESS) return base;
        std::memcpy(&info, data, sizeof info);

        if (scannedBefore) {
            tagScanParam page{};
            if (!mScanner || mScanner->ScanPage(&page) != 0)
                return SetConditionCode(TWCC_CHECKDEVICEONLINE, TWRC_FAILURE);
            // The page's own measurements replace the base's, so the row length has to be worked
            // out again from the new width.
            info.ImageWidth = page.nPageWidth;
            info.ImageLength = page.nPageLength;
            mBytesPerRow = RowBytes(info);
        } else if (!autoSize && !textOrientation && !autoResolution) {
            bool changed = false;
            // Doubling comes before the turn, since the order changes the result: 2480 by 3508
            // becomes 4960 by 3508, then 3508 by 4960. Turning first would give 7016 by 2480.
            if (folio) {
                info.ImageWidth *= 2;
                changed = true;
            }
            // A protected buffer, as in a mode 2 prescan, keeps its sides unswapped.
            if ((rotation == 2 || rotation == 4) && !(mScanner && mScanner->ImageBufferProtected())) {
                std::swap(info.ImageWidth, info.ImageLength);
                changed = true;
            }
            if (changed) mBytesPerRow = RowBytes(info);
        }
        // This host wants one-sample rows of an even number of bytes.
        if (HostCode() == CClientApp::kOfficeHost && info.SamplesPerPixel == 1) {
            if (info.PixelType == 1) {
                // In gray a byte is a pixel, so a row of 2479 bytes becomes 2478 bytes and 2478
                // pixels.
                mBytesPerRow &= ~1u;
                info.ImageWidth = static_cast<TW_INT32>(mBytesPerRow);
            } else if (info.PixelType == 0 && (mBytesPerRow & 1) && mBytesPerRow != 1) {
                // Eight pixels share a byte here: 311 bytes become 310, and the width 2480. A row
                // of one byte is left alone, as rounding down would leave nothing.
                mBytesPerRow &= ~1u;
                info.ImageWidth = static_cast<TW_INT32>(mBytesPerRow * 8);
            }
        }
        mImageInfo = info;  // in dots per inch, as the files have it
        // Only the caller's copy is converted to the unit in use; mImageInfo is stored before
        // this.
        info.XResolution = ResolutionUnits::ToUnit(info.XResolution, ResolutionUnit());
        info.YResolution = ResolutionUnits::ToUnit(info.YResolution, ResolutionUnit());
        std::memcpy(data, &info, sizeof info);
        return TWRC_SUCCESS;
    }();
    if (result == TWRC_SUCCESS) return result;
    if (mBatch.UntoldFault() != TWCC_SUCCESS) {
        // The state stays: the application's MSG_ENDXFER or MSG_RESET ends the batch.
        return FailImage(result);
    }

    if (AsksAgain(host)) mBatch.Refused();
    // TWRC_XFERDONE leaves the window and batch as they are. Any other failure ends the batch
    // here, and DisableDS later reports to mBatch that this end was answered.
    if (result != TWRC_XFERDONE) {
        EndBatchUI();
        mDeviceEvent = 0x8001;
        mBatch.EndAtImageInfo();
    }
    return result;
}

// Scans one page through GetImageInfo and TransferTiffImage and shows it in the window. Settings
// changed for the preview are put back on success and failure alike.
TW_UINT16 COrvaQZDS::Prescan() {
    if (mScanMode != 1 && mScanMode != 2) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    CCapPool* pool = mCapPool.get();
    const std::uint32_t pixelType = GetCapUIntValue(pool, ICAP_PIXELTYPE);
    const std::int32_t edge = GetCapSIntValue(pool, QZCAP_EDGEEMPHASIS);
    const std::int32_t bleed = GetCapSIntValue(pool, QZCAP_BLEEDTHROUGH);
    // Writes back the values read above, so running it a second time, when a step after the
    // transfer fails, does no harm.
    const auto restore = [&] {
        SetCapUIntValue(pool, ICAP_PIXELTYPE, pixelType);
        SetCapSIntValue(pool, QZCAP_EDGEEMPHASIS, edge);
        SetCapSIntValue(pool, QZCAP_BLEEDTHROUGH, bleed);
    };
    // A positioning prescan (mode 2) keeps the page for the scan that follows
    // and shows a black-and-white setting as gray; in Pramix mode that gray
    // page gets the strongest edge emphasis and no bleed-through erasure.
    if (mScanMode == 2) {
        if (mScanner) mScanner->ProtectImageBuffer(1);
        if (pixelType == 0) {
            SetCapUIntValue(pool, ICAP_PIXELTYPE, 1);
            if (GetCapUIntValue(pool, QZCAP_PRAMIX) != 0) {
                SetCapSIntValue(pool, QZCAP_EDGEEMPHASIS, 3);
                SetCapSIntValue(pool, QZCAP_BLEEDTHROUGH, 0);
            }
        }
    }

    TW_UINT16 result = [&]() -> TW_UINT16 {
        TW_IMAGEINFO info{};
        // This also sets mImageInfo and mBytesPerRow for the page about to be transferred.
        TW_UINT16 r = GetImageInfo(nullptr, &info);
        if (r != TWRC_SUCCESS) return r;
        std::unique_ptr<Kez::Platform::Bitmap> image;
        r = TransferTiffImage(nullptr, &image, 0);
        if (r != TWRC_SUCCESS) return r;
        // The settings go back before the window is updated or created, so its controls do not
        // pick up the borrowed gray mode.
        restore();
        if (mUIController) {
            if (mShowUI == 0) UI().updateColorModeControls();
        } else if ((r = CreateUserInterface()) != TWRC_SUCCESS) {
            return r;
        }
        const std::optional<Kez::Platform::Bytes> tiff = image->tiffRepresentation();
        if (!tiff) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
        const std::int32_t resolution = static_cast<std::int32_t>(GetCapFloatValue(pool, ICAP_XRESOLUTION));
        UI().setScanImage(Kez::Platform::Value(*tiff),
                          Kez::Platform::Array::make({Kez::Platform::Value(resolution),
                                                      Kez::Platform::Value(mScanMode == 1)}));
        UI().showMainWindow();
        return TWRC_SUCCESS;
    }();
    // Placed after the lambda so that each of its early returns also lifts the protection.
    if (mScanMode == 2 && mScanner) mScanner->ProtectImageBuffer(0);
    if (result != TWRC_SUCCESS) restore();
    return result;
}
