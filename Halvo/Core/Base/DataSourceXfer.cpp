// Image information and transfers: what the next image will be, the buffer
// sizes, the rows handed over in memory, the image handed over natively or
// written as a file, and the image layout, which is the frames capability
// in another form.
//
// A memory transfer hands out whole rows only: a buffer shorter than one row
// is refused (a host given 0 rows with success asks again for ever), and a
// success always carries rows: when none is left the image is done. The
// first buffer of an image prepares the page, the last one finishes it; an
// image the host gives up part-way has its remaining rows dropped, so the
// next one starts at its own first row. A native transfer hands the image
// over as a device-independent bitmap in a handle the host frees, the form
// TWAIN applications on Linux read. A file transfer reads the whole image
// into a bitmap and writes its TIFF or JPEG form through a temporary file
// renamed over the target, so a failure leaves no part of a file; only a
// plain name in the process's current folder is written. Both answer
// TWRC_XFERDONE once the image is handed over.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Platform/Bitmap.h"
#include "Platform/Files.h"

using Kez::Platform::Bitmap;

namespace {

constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;

std::int32_t HostCode() { return CClientApp::sClientApp ? CClientApp::sClientApp->GetHostCode() : 0; }

TW_FIX32 Fix32Of(float value) { return FloatToFix32(value); }

// Mac Roman's upper half in Unicode.
constexpr char16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// A length-byte string in Mac Roman as UTF-8.
std::string MacRomanToUtf8(const unsigned char* pascal) {
    std::string out;
    for (unsigned i = 1; i <= pascal[0]; ++i) {
        const unsigned char c = pascal[i];
        const char16_t u = c < 0x80 ? c : kMacRoman[c - 0x80];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// A name that stays in its folder: not empty, ".", "..", nor holding a
// slash or a NUL.
bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

// --- image information --------------------------------------------------------

void CDataSource::SetSampleLayout(TW_IMAGEINFO& info) {
    std::int16_t samples = 0, bits = 0;
    switch (info.PixelType) {
        case 0: samples = 1, bits = 1; break;
        case 1: samples = 1, bits = 8; break;
        case 2: samples = 3, bits = 8; break;
        default: break;
    }
    info.SamplesPerPixel = samples;
    for (int i = 0; i < 8; ++i) info.BitsPerSample[i] = i < samples ? bits : 0;
    info.BitsPerPixel = static_cast<TW_INT16>(samples * bits);
}

std::uint32_t CDataSource::RowBytes(const TW_IMAGEINFO& info) {
    // No samples, no rows: a pixel type outside 0 to 2 transfers nothing.
    if (info.SamplesPerPixel <= 0 || info.ImageWidth <= 0) return 0;
    const std::uint64_t width = static_cast<std::uint32_t>(info.ImageWidth);
    const std::uint64_t bytes = info.BitsPerPixel / info.SamplesPerPixel == 1 ? (width + 7) / 8
                                                                             : width * info.SamplesPerPixel;
    return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

TW_UINT16 CDataSource::GetImageInfo(TW_IDENTITY*, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    CCapPool* pool = mCapPool.get();
    TW_IMAGEINFO info;
    std::memcpy(&info, data, sizeof info);
    const float xres = GetCapFloatValue(pool, ICAP_XRESOLUTION);
    const float yres = GetCapFloatValue(pool, ICAP_YRESOLUTION);
    tagKSize size{};
    GetScanSize(&size, true);
    info.XResolution = Fix32Of(xres);
    info.YResolution = Fix32Of(yres);
    info.ImageWidth = static_cast<TW_INT32>(static_cast<double>(size.width) * xres / 1200.0);
    info.ImageLength = static_cast<TW_INT32>(static_cast<double>(size.length) * yres / 1200.0);
    info.PixelType = static_cast<TW_INT16>(GetCapUIntValue(pool, ICAP_PIXELTYPE));
    SetSampleLayout(info);
    info.Planar = static_cast<TW_BOOL>(GetCapUIntValue(pool, ICAP_PLANARCHUNKY));
    info.Compression = static_cast<TW_UINT16>(GetCapUIntValue(pool, ICAP_COMPRESSION));
    mBytesPerRow = RowBytes(info);
    std::memcpy(data, &info, sizeof info);
    mImageInfo = info;
    mRowsTransferred = 0;
    mBatch.Told();
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::FailImage(TW_UINT16 result) {
    const TW_INT16 condition = mBatch.Fail();
    return condition == TWCC_SUCCESS ? result : SetConditionCode(condition, TWRC_FAILURE);
}

// --- memory transfers ----------------------------------------------------------

TW_UINT16 CDataSource::SetupMemXfer(TW_IDENTITY*, TW_MEMREF data) {
    // Open, enabled (the window shown, before any image) or transfer ready.
    if (mState != kOpen && mState != kEnabled && mState != kTransferReady)
        return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_SETUPMEMXFER setup{0x8000, 0xFFFFFFFF, 0x200000};
    if (mBatch.InfoTold() && mBytesPerRow > 0 && mImageInfo.ImageLength > 0) {
        const double yres = Fix32ToFloat(mImageInfo.YResolution);
        // Pages longer than 14 inches come in several buffers, so the reader
        // goes on scanning while the host takes the first ones.
        const std::uint32_t budget = yres > 0 && mImageInfo.ImageLength / yres > 14.0 ? 0x400000 : 0xE00000;
        const std::uint32_t rows =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(mImageInfo.ImageLength), budget / mBytesPerRow);
        setup.Preferred = rows * mBytesPerRow;  // at most the budget
        setup.MinBufSize = std::min<TW_UINT32>(0x8000, setup.Preferred);
        setup.MaxBufSize = std::max<TW_UINT32>(setup.Preferred, 0x200000);
    }
    std::memcpy(data, &setup, sizeof setup);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::ImageMemXfer(TW_IDENTITY* origin, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (!mBatch.InfoTold()) return TWRC_CANCEL;
    TW_IMAGEMEMXFER xfer;
    std::memcpy(&xfer, data, sizeof xfer);
    // The destination and its length first: nothing is scanned for a buffer
    // that cannot take one whole row.
    const bool handle = (xfer.Memory.Flags & TWMF_HANDLE) != 0;
    if (!xfer.Memory.TheMem || mBytesPerRow == 0 || xfer.Memory.Length < mBytesPerRow)
        return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (handle) {
        const std::size_t known = TwainMemory::KnownSize(xfer.Memory.TheMem);
        if (known != 0 && known < xfer.Memory.Length) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    }
    const TwainMemory::Locked locked(handle ? xfer.Memory.TheMem : nullptr);
    void* destination = handle ? locked.data() : xfer.Memory.TheMem;
    if (!destination) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);

    mState = kTransferring;
    xfer.Compression = 0;
    xfer.BytesPerRow = mBytesPerRow;
    xfer.Columns = static_cast<TW_UINT32>(std::max<TW_INT32>(mImageInfo.ImageWidth, 0));
    xfer.Rows = xfer.XOffset = xfer.YOffset = xfer.BytesWritten = 0;

    // A failure recovers the scan; the host's MSG_ENDXFER then reads no more.
    const auto failed = [this](TW_UINT16 result) {
        RecoverScan();
        return FailImage(result);
    };
    if (mRowsTransferred == 0) {
        TW_UINT16 result;
        while ((result = PrepareScan()) == TWRC_CHECKSTATUS && GetConditionCode() == TWCC_SUCCESS) {
        }
        if (result == TWRC_XFERDONE) return result;
        if (result != TWRC_SUCCESS) return failed(result);
    }

    const std::uint32_t length = static_cast<std::uint32_t>(std::max<TW_INT32>(mImageInfo.ImageLength, 0));
    const std::uint32_t left = length > mRowsTransferred ? length - mRowsTransferred : 0;
    TW_UINT32 rows = std::min(xfer.Memory.Length / mBytesPerRow, left);
    // This host takes a one-buffer image badly: it gets two.
    if (HostCode() == CClientApp::kOfficeHost && mRowsTransferred == 0 && rows == length && length > 1)
        rows = length / 2;
    if (rows > 0) {
        const TW_UINT16 read = ReadImage(destination, mBytesPerRow, &rows);
        if (read != TWRC_SUCCESS && read != TWRC_XFERDONE) return failed(read);
        rows = std::min(rows, left);
    }
    // No row left to give (the page ended short of its information): the
    // image is done, never a success with nothing in it.
    if (rows == 0) mRowsTransferred = length;
    xfer.Rows = rows;
    xfer.YOffset = mRowsTransferred;
    xfer.BytesWritten = rows * mBytesPerRow;
    mRowsTransferred += rows;
    if (mRowsTransferred < length) {
        std::memcpy(data, &xfer, sizeof xfer);
        return TWRC_SUCCESS;
    }

    const TW_UINT16 finished = FinishScan();
    if (finished != TWRC_SUCCESS && finished != TWRC_XFERDONE) return failed(finished);
    std::memcpy(data, &xfer, sizeof xfer);
    mRowsTransferred = 0;
    if (origin) ++mImagesTransferred;
    mBatch.NothingPending();
    mState = kTransferring;
    mConditionCode = TWCC_SUCCESS;
    return TWRC_XFERDONE;
}

TW_UINT16 CDataSource::DiscardRestOfImage(TW_IDENTITY* origin) {
    if (mState != kTransferring || !mBatch.InfoTold() || mRowsTransferred == 0 || mBytesPerRow == 0 ||
        mBatch.ImageFailed())
        return TWRC_SUCCESS;
    const TW_UINT16 result = DrainRows(origin);
    return result == TWRC_XFERDONE ? TWRC_SUCCESS : result;
}

TW_UINT16 CDataSource::TakeRows(TW_IDENTITY* origin, void* memory, TW_UINT32 bytes, TW_UINT32* rows) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory.Flags = TWMF_DSOWNS | TWMF_POINTER;
    xfer.Memory.TheMem = memory;
    xfer.Memory.Length = bytes;
    const TW_UINT16 result = ImageMemXfer(origin, &xfer);
    *rows = result == TWRC_SUCCESS || result == TWRC_XFERDONE ? xfer.Rows : 0;
    // A success that moved nothing would be asked again for ever.
    if (result == TWRC_SUCCESS && xfer.Rows == 0) return SetConditionCode(TWCC_OPERATIONERROR, TWRC_FAILURE);
    return result;
}

TW_UINT16 CDataSource::DrainRows(TW_IDENTITY* origin) {
    constexpr std::size_t kRowsPerCall = 100;
    std::vector<std::uint8_t> scratch;
    try {
        scratch.resize(static_cast<std::size_t>(mBytesPerRow) * kRowsPerCall);
    } catch (const std::bad_alloc&) {
        return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }
    TW_UINT16 result;
    TW_UINT32 rows = 0;
    do {
        result = TakeRows(origin, scratch.data(), static_cast<TW_UINT32>(scratch.size()), &rows);
    } while (result == TWRC_SUCCESS);
    return result;
}

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, sizeof v); }
void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

// A page as a device-independent bitmap in a new handle: the 40-byte
// header, a palette for 1-bit (black, white) and 8-bit (the grays) pages,
// then the rows bottom-up, each padded to 4 bytes, colour as BGR. Null when
// memory runs out or the page is too large for the header's fields.
TW_HANDLE DibOf(const Bitmap& image) {
    const int bits = image.bitsPerPixel();
    const std::uint32_t colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const std::uint64_t stride = (static_cast<std::uint64_t>(image.width()) * bits + 31) / 32 * 4;
    const std::uint64_t pixels = stride * static_cast<std::uint64_t>(image.height());
    const std::uint64_t total = 40 + 4 * colours + pixels;
    if ((bits != 1 && bits != 8 && bits != 24) || image.isPlanar() || total > 0x7FFFFFFF) return nullptr;
    TW_HANDLE handle = TwainMemory::Allocate(static_cast<std::size_t>(total));  // zero-filled: the padding
    if (!handle) return nullptr;
    const TwainMemory::Locked locked(handle);
    std::uint8_t* out = locked.data();
    const auto perMetre = [](double dpi) { return static_cast<std::uint32_t>(dpi / 0.0254 + 0.5); };
    Put32(out, 40);
    Put32(out + 4, static_cast<std::uint32_t>(image.width()));
    Put32(out + 8, static_cast<std::uint32_t>(image.height()));  // positive: bottom-up
    Put16(out + 12, 1);
    Put16(out + 14, static_cast<std::uint16_t>(bits));
    Put32(out + 20, static_cast<std::uint32_t>(pixels));
    Put32(out + 24, perMetre(image.xResolution()));
    Put32(out + 28, perMetre(image.yResolution()));
    Put32(out + 32, colours);
    std::uint8_t* palette = out + 40;
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t level = static_cast<std::uint8_t>(colours == 2 ? i * 255 : i);  // a set bit is white
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
    }
    std::uint8_t* rows = palette + 4 * colours;
    const std::size_t used = Bitmap::minBytesPerRow(image.width(), image.bitsPerSample(), image.samplesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* row = rows + stride * static_cast<std::uint64_t>(image.height() - 1 - y);
        if (bits != 24) {
            std::memcpy(row, in, used);
            continue;
        }
        for (int x = 0; x < image.width(); ++x) {
            row[3 * x] = in[3 * x + 2];
            row[3 * x + 1] = in[3 * x + 1];
            row[3 * x + 2] = in[3 * x];
        }
    }
    return handle;
}

}  // namespace

TW_UINT16 CDataSource::ImageNativeXfer(TW_IDENTITY* origin, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (!mBatch.InfoTold()) {
        // The image's information first, as an application that skipped it
        // would have been told.
        TW_IMAGEINFO info{};
        if (const TW_UINT16 result = GetImageInfo(origin, &info)) return result;
    }
    std::unique_ptr<Bitmap> image;
    if (const TW_UINT16 result = TransferTiffImage(origin, &image, 0)) return result;
    TW_HANDLE handle = DibOf(*image);
    if (!handle) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    TwainMemory::HandOver(handle);
    std::memcpy(data, &handle, sizeof handle);  // the application frees it
    return TWRC_XFERDONE;
}

// --- file transfers -----------------------------------------------------------------

TW_UINT16 CDataSource::TransferTiffImage(TW_IDENTITY* origin, std::unique_ptr<Bitmap>* bitmap, TW_UINT32 rowLimit) {
    bitmap->reset();
    const std::uint32_t length = static_cast<std::uint32_t>(std::max<TW_INT32>(mImageInfo.ImageLength, 0));
    const std::uint32_t height = rowLimit != 0 && rowLimit < length ? rowLimit : length;
    std::unique_ptr<Bitmap> image;
    try {
        if (mImageInfo.SamplesPerPixel > 0 && mBytesPerRow > 0)
            image = Bitmap::make(mImageInfo.ImageWidth, static_cast<int>(height),
                                 mImageInfo.BitsPerPixel / mImageInfo.SamplesPerPixel, mImageInfo.SamplesPerPixel,
                                 false, mBytesPerRow);
    } catch (const std::bad_alloc&) {
        image.reset();
    }
    if (!image || image->bytesPerRow() != mBytesPerRow) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    image->setResolution(Fix32ToFloat(mImageInfo.XResolution), Fix32ToFloat(mImageInfo.YResolution));

    std::uint32_t read = 0;
    TW_UINT16 result = TWRC_SUCCESS;
    while (result == TWRC_SUCCESS && read < height) {
        TW_UINT32 rows = 0;
        result = TakeRows(origin, image->row(static_cast<int>(read)), (height - read) * mBytesPerRow, &rows);
        read += rows;
    }
    // Rows beyond the limit are read and dropped.
    if (result == TWRC_SUCCESS) result = DrainRows(origin);
    if (result != TWRC_XFERDONE) return result;
    *bitmap = std::move(image);
    return TWRC_SUCCESS;
}

TW_UINT16 CDataSource::ImageFileXfer(TW_IDENTITY* origin, TW_MEMREF data) {
    if (mState != kTransferReady && mState != kTransferring) return SetConditionCode(TWCC_SEQERROR, TWRC_FAILURE);
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    SImageFileXferRequest request;
    std::memcpy(&request, data, sizeof request);
    // Only TIFF and JFIF have a form here; anything else writes nothing and
    // says so rather than reporting a file that is not there.
    if ((request.Format != TWFF_TIFF && request.Format != TWFF_JFIF) || !request.FileName)
        return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    const std::string name = MacRomanToUtf8(static_cast<const unsigned char*>(request.FileName));
    if (!PlainFileName(name)) return SetConditionCode(TWCC_FILEWRITEERROR, TWRC_FAILURE);
    if (request.VRefNum != 0 || request.parID != 0) return SetConditionCode(TWCC_FILENOTFOUND, TWRC_FAILURE);
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return SetConditionCode(TWCC_FILENOTFOUND, TWRC_FAILURE);

    std::unique_ptr<Bitmap> image;
    const TW_UINT16 result = TransferTiffImage(origin, &image, 0);
    if (result != TWRC_SUCCESS) return result;
    const std::optional<Kez::Platform::Bytes> bytes =
        request.Format == TWFF_TIFF ? image->tiffRepresentation() : image->jpegRepresentation();
    if (!bytes) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    // The file is the user's document (the usual mode); where it cannot be
    // written the condition code alone would not say why, so the system's
    // reason goes to the error stream, one line as for an alert.
    const std::string path = (folder / name).string();
    if (!Kez::Platform::Files::writeAtomically(path, *bytes, Kez::Platform::Files::Mode::Document)) {
        const int reason = errno;
        std::fprintf(stderr, "[file transfer] cannot write %s: %s\n", path.c_str(), std::strerror(reason));
        return SetConditionCode(TWCC_FILEWRITEERROR, TWRC_FAILURE);
    }
    return TWRC_XFERDONE;  // the image is in the file: the host ends the transfer
}

// --- image layout --------------------------------------------------------------------

TW_UINT16 CDataSource::ReadFrame(TW_FRAME* frame) {
    CCapability* capability = mCapPool ? mCapPool->GetCapability(ICAP_FRAMES) : nullptr;
    const CapHandler handler = GetCapHandler(ICAP_FRAMES);
    if (!capability || !handler) return TWCC_LOWMEMORY;
    TW_CAPABILITY cap{ICAP_FRAMES, TWON_DONTCARE16, nullptr};
    TW_UINT16 handled = 0;
    const TW_UINT16 code = (this->*handler)(MSG_GET, &cap, capability, &handled);
    bool read = false;
    if (cap.hContainer) {
        read = ReadOneValue(&cap, TWTY_FRAME, frame, sizeof *frame);
        TwainMemory::Free(cap.hContainer);
    }
    if (code != TWCC_SUCCESS) return code;
    return handled && read ? TWCC_SUCCESS : TWCC_LOWMEMORY;
}

TW_UINT16 CDataSource::GetImageLayout(TW_IDENTITY*, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_IMAGELAYOUT layout;
    std::memcpy(&layout, data, sizeof layout);
    const TW_UINT16 code = ReadFrame(&layout.Frame);
    if (code != TWCC_SUCCESS) return SetConditionCode(static_cast<TW_INT16>(code), TWRC_FAILURE);
    layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
    std::memcpy(data, &layout, sizeof layout);
    return TWRC_SUCCESS;
}

namespace {

constexpr TW_UINT16 kFrameIds[] = {QZCAP_FRAMELEFT, QZCAP_FRAMETOP, QZCAP_FRAMEWIDTH, QZCAP_FRAMELENGTH};

}  // namespace

CDataSource::FrameValues CDataSource::KeepFrame() {
    FrameValues kept{};
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = GetCapFloatValue(mCapPool.get(), kFrameIds[i]);
    return kept;
}

void CDataSource::PutFrame(const FrameValues& kept) {
    for (std::size_t i = 0; i < kept.size(); ++i) SetCapFloatValue(mCapPool.get(), kFrameIds[i], kept[i]);
}

bool CDataSource::ResetFrame() {
    for (const TW_UINT16 id : kFrameIds) {
        CCapability* capability = mCapPool ? mCapPool->GetCapability(id) : nullptr;
        if (!capability) return false;
        capability->Reset();
    }
    return true;
}

TW_UINT16 CDataSource::ResetImageLayout(TW_IDENTITY* origin, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    if (!ResetFrame()) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    return GetImageLayout(origin, data);
}

TW_UINT16 CDataSource::GetDefaultImageLayout(TW_IDENTITY* origin, TW_MEMREF data) {
    const FrameValues kept = KeepFrame();
    const TW_UINT16 result = ResetImageLayout(origin, data);
    PutFrame(kept);
    return result;
}

bool CDataSource::FrameFitsPaper(const TW_FRAME& frame) {
    const float left = Fix32ToFloat(frame.Left), top = Fix32ToFloat(frame.Top);
    if (left < 0 || top < 0 || Fix32ToFloat(frame.Right) <= left || Fix32ToFloat(frame.Bottom) <= top) return false;
    CCapPool* pool = mCapPool.get();
    if (!pool || !pool->GetCapability(ICAP_PHYSICALWIDTH) || !pool->GetCapability(ICAP_PHYSICALHEIGHT))
        return true;  // a source that names no largest paper
    const float xres = GetCapFloatValue(pool, ICAP_XRESOLUTION);
    const float yres = GetCapFloatValue(pool, ICAP_YRESOLUTION);
    if (!(xres > 0) || !(yres > 0)) return false;
    // The far edges in 1/1200 inch, through the whole pixels the frames
    // capability stores; half a unit of slack for the float round trip.
    const double right = FramePixels(frame.Right, xres) * 1200.0 / xres;
    const double bottom = FramePixels(frame.Bottom, yres) * 1200.0 / yres;
    return right <= GetCapFloatValue(pool, ICAP_PHYSICALWIDTH) + 0.5 &&
           bottom <= GetCapFloatValue(pool, ICAP_PHYSICALHEIGHT) + 0.5;
}

TW_UINT16 CDataSource::SetImageLayout(TW_IDENTITY*, TW_MEMREF data) {
    if (!data) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    TW_IMAGELAYOUT layout;
    std::memcpy(&layout, data, sizeof layout);
    // A frame that is empty, starts before the paper or reaches beyond the
    // largest paper the scanner takes is refused, and nothing changes (the
    // frames capability refuses the same).
    if (!FrameFitsPaper(layout.Frame)) return SetConditionCode(TWCC_BADVALUE, TWRC_FAILURE);
    CCapability* capability = mCapPool ? mCapPool->GetCapability(ICAP_FRAMES) : nullptr;
    const CapHandler handler = GetCapHandler(ICAP_FRAMES);
    TW_HANDLE container = NewOneValue(TWTY_FRAME, &layout.Frame, sizeof layout.Frame);
    if (!capability || !handler || !container) {
        TwainMemory::Free(container);
        return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }
    TW_CAPABILITY cap{ICAP_FRAMES, TWON_ONEVALUE, container};
    TW_UINT16 handled = 0;
    const TW_UINT16 code = (this->*handler)(MSG_SET, &cap, capability, &handled);
    TwainMemory::Free(container);
    if (code != TWCC_SUCCESS) return SetConditionCode(static_cast<TW_INT16>(code), TWRC_FAILURE);
    if (!handled) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    return TWRC_SUCCESS;
}
