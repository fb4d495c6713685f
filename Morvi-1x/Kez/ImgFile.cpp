/*
 * Moves images between the container's descriptor and pixel buffer and files on disk, building and
 * reading BMP, raw and image-info headers byte by byte in little-endian form so that neither
 * struct layout nor host byte order matters. The image loaders empty the container first, hold the
 * header against the file's real length, and only then allocate, dropping the buffer again if a
 * later read fails. The savers that take a path judge the descriptor before opening it, because
 * opening with "wb" already destroys what the file held. JPEG and PDF output go through the codec
 * and the recognition library.
 */
#include "Kez/ImgFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/ImgJpg.h"
#include "Kez/Recognition.h"

namespace Kez::Morvi {
namespace {

constexpr std::uint16_t kBmpType = 19778;  // "BM"
constexpr std::uint32_t kBmpInfoSize = 40;
// Two leading words and eleven descriptor fields of 4 bytes each: 8 + 44 = 52.
constexpr std::size_t kKezHeader = 52;

// Closes the file on every early return. The result of fclose is dropped here, which is why the
// savers flush and test before they answer true.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const char* path, const char* mode) {
    // A null path gives the same empty File as a failed fopen, so callers need one test for both.
    return File(path != nullptr ? std::fopen(path, mode) : nullptr);
}

// The low byte comes first: 0x42, 0x4D gives 0x4D42, which is 19778, the value of kBmpType.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes from the current position to the end; -1 when it cannot be told.
long bytesLeft(std::FILE* f) {
    // The position is put back after the seek to the end, so loadKez can go on reading the buffer
    // right behind the header.
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, here, SEEK_SET) != 0) return -1;
    return end - here;
}

// The 52-byte header of the raw image file and of the image-info file.
void encodeHeader(std::uint8_t* h, std::uint32_t first, const tagIMAGEINFO& d) {
    // Only this word differs between the two formats: saveKez passes the header length, saveImgInf
    // the descriptor's ulSize.
    put32(h + 0, first);
    put32(h + 4, 0);
    const std::uint64_t fields[11] = {static_cast<std::uint64_t>(d.lXpos),        static_cast<std::uint64_t>(d.lYpos),
                                      static_cast<std::uint64_t>(d.lWidth),       static_cast<std::uint64_t>(d.lHeight),
                                      static_cast<std::uint64_t>(d.lSync),        d.tImageSize,
                                      static_cast<std::uint64_t>(d.lBps),         static_cast<std::uint64_t>(d.lSpp),
                                      d.ulRGBOrder,                               static_cast<std::uint64_t>(d.lXResolution),
                                      static_cast<std::uint64_t>(d.lYResolution)};
    // Only the low 32 bits of each field are stored: -1 becomes FF FF FF FF, which decodeHeader
    // turns back into -1.
    for (int i = 0; i < 11; ++i) put32(h + 8 + 4 * i, static_cast<std::uint32_t>(fields[i]));
}

// Signed fields are sign-extended, the size and the order zero-extended,
// so every value that was saved comes back as it was.
void decodeHeader(const std::uint8_t* h, tagIMAGEINFO& d) {
    // The step through int32 carries the sign: FF FF FF FF becomes -1, not 4294967295, and
    // acceptableKez depends on that when it looks for -1 in lHeight and lSync.
    auto s = [&](int at) { return static_cast<std::int64_t>(static_cast<std::int32_t>(get32(h + at))); };
    d.lXpos = s(8);
    d.lYpos = s(12);
    d.lWidth = s(16);
    d.lHeight = s(20);
    d.lSync = s(24);
    d.tImageSize = get32(h + 28);
    d.lBps = s(32);
    d.lSpp = s(36);
    d.ulRGBOrder = get32(h + 40);
    d.lXResolution = s(44);
    d.lYResolution = s(48);
}

// The descriptor is what the stored bytes must hold: a pixel image
// createImg accepts, or one of the two forms of a JPEG stream.
bool acceptableKez(const tagIMAGEINFO& d, long left) {
    // A negative `left` must be refused before the cast, which would turn -1 into a huge length
    // that any size fits.
    if (d.tImageSize == 0 || left < 0 || d.tImageSize > static_cast<std::uint64_t>(left)) return false;
    if (d.ulRGBOrder == PIXEL_ORDER || d.ulRGBOrder == LINE_ORDER) return CImg::checkInfo(d);
    if (d.ulRGBOrder != JPEG_ORDER || d.lWidth <= 0) return false;
    // With both fields at -1 the descriptor says nothing about rows, so there is no pixel layout
    // to check.
    if (d.lHeight == -1 && d.lSync == -1) return true;
    // Left by convertToJpg: the fields still describe the pixels.
    tagIMAGEINFO pixels = d;
    // For a stream tImageSize is the compressed length, so the copy gets the order and size its
    // decoded rows would have before checkInfo judges it.
    pixels.ulRGBOrder = PIXEL_ORDER;
    pixels.tImageSize = CImg::calcSize(d.lSync, d.lHeight, d.lSpp, PIXEL_ORDER);
    return CImg::checkInfo(pixels);
}

bool writeAll(std::FILE* f, const void* data, std::size_t n) { return std::fwrite(data, 1, n, f) == n; }

}  // namespace

std::int64_t CImgFile::calcSync(long width, unsigned short bitCount) {
    // Rounds bits up to bytes, then bytes up to a multiple of 4: 10 pixels of 1 bit take 2 bytes,
    // so 4; 5 pixels of 24 bits take 15, so 16. The cast comes before the product so that it is
    // formed in 64 bits even where long has 32.
    const std::int64_t bytes = (static_cast<std::int64_t>(width) * bitCount + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

// ---------------------------------------------------------------- BMP

bool CImgFile::loadBmp(const char* path) {
    // Emptying first means that each return below, up to the allocation, leaves an empty image
    // without further work.
    deleteImg();
    File f = openFile(path, "rb");
    if (!f) return false;
    std::uint8_t fh[14], ih[kBmpInfoSize];
    if (std::fread(fh, 1, sizeof fh, f.get()) != sizeof fh || get16(fh) != kBmpType) return false;
    // Only the 40-byte info header is accepted; the longer variants carry another size in this
    // word and are refused.
    if (std::fread(ih, 1, sizeof ih, f.get()) != sizeof ih || get32(ih) != kBmpInfoSize) return false;
    const auto width = static_cast<std::int32_t>(get32(ih + 4));
    // Read as signed because BMP marks top-down files with a negative height; those are refused
    // below, since the row loop assumes bottom-up order.
    const auto height = static_cast<std::int32_t>(get32(ih + 8));
    const std::uint16_t bitCount = get16(ih + 14);
    const std::uint32_t compression = get32(ih + 16);
    const std::uint32_t imageSize = get32(ih + 20);
    const auto xppm = static_cast<std::int32_t>(get32(ih + 24));
    const auto yppm = static_cast<std::int32_t>(get32(ih + 28));
    const std::uint32_t colorsUsed = get32(ih + 32);
    if (width <= 0 || height <= 0 || compression != 0) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    // The palette is never read; its length only serves to find the pixels when the header's
    // offset field is 0. A count of 0 stands for a full palette, so an 8-bit file has 256 entries
    // and its pixels start at 54 + 4 * 256 = 1078.
    std::uint64_t entries = colorsUsed;
    if (colorsUsed == 0) {
        if (bitCount > 24) return false;
        entries = bitCount <= 8 ? (std::uint64_t{1} << bitCount) : 0;
    }
    std::uint64_t offset = get32(fh + 10);
    if (offset == 0) offset = 54 + 4 * entries;

    tagIMAGEINFO d{};
    d.ulSize = kImageInfoSize;
    d.lWidth = width;
    d.lHeight = height;
    d.lSync = calcSync(width, bitCount);
    d.tImageSize = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(d.lSync);
    if (bitCount == 24) {
        d.lBps = 8;
        d.lSpp = 3;
    } else if (bitCount <= 8) {
        // The palette index itself becomes the sample, one per pixel. Depths of 16 and 32 bits
        // that got this far end in the branch below.
        d.lBps = bitCount;
        d.lSpp = 1;
    } else {
        return false;
    }
    d.ulRGBOrder = PIXEL_ORDER;
    // BMP stores pixels per metre, the descriptor pixels per inch: 2835 / 39.37 is 72.009 and is
    // cut to 72.
    d.lXResolution = static_cast<std::int64_t>(xppm / 39.37);
    d.lYResolution = static_cast<std::int64_t>(yppm / 39.37);
    if (!checkInfo(d)) return false;

    // A file row is the image-size field's share of one line, or the padded
    // line when the field is 0 (which the format allows). A row too short
    // for a line of pixels, or a file too short for its rows, is refused
    // before anything is allocated.
    const std::int64_t minRow = (static_cast<std::int64_t>(width) * bitCount + 7) / 8;
    // For 5 pixels of 24 bits and 2 rows, minRow is 15 and lSync 16. A size field of 30 gives rows
    // of 15 bytes, which are accepted and read whole; a field of 40 gives rows of 20, of which 16
    // are read and 4 skipped.
    const std::int64_t fileRow = imageSize != 0 ? imageSize / static_cast<std::uint32_t>(height) : d.lSync;
    if (fileRow < minRow) return false;
    const std::int64_t readBytes = std::min(fileRow, d.lSync);
    // bytesLeft counts from the current position, so the rewind makes its answer the length of the
    // whole file.
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
    const long fileSize = bytesLeft(f.get());
    // The offset is compared first so that the subtraction cannot wrap. The last row counts only
    // with the bytes that are read: two rows of 20 bytes with 16 read need 36, and the loop below
    // likewise makes no skip after the last row.
    if (fileSize < 0 || offset > static_cast<std::uint64_t>(fileSize) ||
        static_cast<std::uint64_t>(fileSize) - offset <
            static_cast<std::uint64_t>(fileRow) * static_cast<std::uint64_t>(height - 1) + readBytes)
        return false;
    if (std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;

    // The descriptor has to be in place before allocImgData, which takes no arguments and leaves
    // the buffer in m_info.lpImage.
    m_info = d;
    if (!allocImgData()) {
        deleteImg();
        return false;
    }
    auto* base = static_cast<std::uint8_t*>(m_info.lpImage);
    // The file's first row is the bottom of the picture, so lines are filled from the last one
    // upwards.
    for (std::int64_t y = height - 1; y >= 0; --y) {
        std::uint8_t* line = base + y * d.lSync;
        if (std::fread(line, 1, static_cast<std::size_t>(readBytes), f.get()) != static_cast<std::size_t>(readBytes) ||
            (fileRow > readBytes && y > 0 && std::fseek(f.get(), static_cast<long>(fileRow - readBytes), SEEK_CUR) != 0)) {
            deleteImg();
            return false;
        }
        // BMP keeps blue first; swapping the outer bytes gives red, green, blue. Only `width`
        // pixels are touched, not the padding.
        if (bitCount == 24)
            for (std::int64_t x = 0; x < width; ++x) std::swap(line[3 * x], line[3 * x + 2]);
    }
    return true;
}

bool CImgFile::saveBmp(const char* path) {
    const tagIMAGEINFO& d = m_info;
    if (d.ulSize == 0 || d.lpImage == nullptr) return false;
    const std::int64_t depth = d.lBps * d.lSpp;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) return false;
    if (d.lHeight <= 0 || d.lWidth <= 0 || d.lWidth > INT32_MAX || d.lHeight > INT32_MAX) return false;
    if (d.ulRGBOrder != PIXEL_ORDER && d.ulRGBOrder != LINE_ORDER) return false;
    // In line order each colour line is three runs of lSync bytes, one per channel. With a single
    // sample per pixel both orders lay the bytes out alike, so such images take the plain path.
    const bool planes = depth == 24 && d.ulRGBOrder == LINE_ORDER;
    if (depth == 24 && d.lSpp != 3) return false;
    // The rows must lie in the buffer as the descriptor says.
    const std::int64_t lineBytes = planes ? d.lWidth : (d.lWidth * depth + 7) / 8;
    // Each line, or each channel's run, must fit in lSync, and all lines together in tImageSize;
    // the copy loops below rely on this and test nothing themselves.
    if (d.lSync < lineBytes || CImg::calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder) > d.tImageSize) return false;

    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, rounded to 128,
    // so 16 bytes.
    const std::uint64_t row = static_cast<std::uint64_t>(((d.lWidth * depth + 31) & ~std::int64_t{31}) / 8);
    const std::uint64_t imageSize = row * static_cast<std::uint64_t>(d.lHeight);
    const std::uint32_t entries = depth == 24 ? 0 : (1u << depth);
    // The file-size field has 32 bits, so a larger file could not be described.
    if (imageSize + 54 + 4 * entries > UINT32_MAX) return false;

    File f = openFile(path, "wb");
    if (!f) return false;
    std::uint8_t fh[14] = {}, ih[kBmpInfoSize] = {};
    put16(fh, kBmpType);
    put32(fh + 2, static_cast<std::uint32_t>(imageSize + 54 + 4 * entries));
    put32(fh + 10, 54 + 4 * entries);
    put32(ih, kBmpInfoSize);
    put32(ih + 4, static_cast<std::uint32_t>(d.lWidth));
    put32(ih + 8, static_cast<std::uint32_t>(d.lHeight));
    put16(ih + 12, 1);
    put16(ih + 14, static_cast<std::uint32_t>(depth));
    put32(ih + 20, static_cast<std::uint32_t>(imageSize));
    // Dots per inch to pixels per metre in integers: 300 * 10000 / 254 = 11811.
    put32(ih + 24, static_cast<std::uint32_t>(d.lXResolution * 10000 / 254));
    put32(ih + 28, static_cast<std::uint32_t>(d.lYResolution * 10000 / 254));
    put32(ih + 32, entries);
    put32(ih + 36, entries);
    if (!writeAll(f.get(), fh, sizeof fh) || !writeAll(f.get(), ih, sizeof ih)) return false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Spreads the gray levels over the palette: 1 bit gives 0 and 255, 4 bits give 0, 17, 34
        // and so on. The last entry works out at 256, hence the cap at 255. The divisor cannot be
        // 0, as the loop runs only for 2 entries or more.
        const auto level = static_cast<std::uint8_t>(std::min<std::uint32_t>(i * 256 / (entries - 1), 255));
        const std::uint8_t entry[4] = {level, level, level, 0};
        if (!writeAll(f.get(), entry, 4)) return false;
    }

    std::vector<std::uint8_t> buffer(row, 0);
    const auto* base = static_cast<const std::uint8_t*>(d.lpImage);
    const std::int64_t stride = planes ? 3 * d.lSync : d.lSync;
    // lSync may be shorter or longer than the file's row. For 5 gray pixels with lSync 5 the row
    // is 8: 5 bytes are copied and the last 3 keep the zeros the buffer was created with.
    const std::size_t copy = static_cast<std::size_t>(std::min<std::uint64_t>(row, static_cast<std::uint64_t>(d.lSync)));
    for (std::int64_t y = d.lHeight - 1; y >= 0; --y) {
        const std::uint8_t* line = base + y * stride;
        if (depth != 24) {
            std::memcpy(buffer.data(), line, copy);
        } else if (planes) {
            for (std::int64_t x = 0; x < d.lWidth; ++x) {
                // The runs lie as red, green, blue, and BMP wants blue first, so the third run is
                // written first.
                buffer[3 * x] = line[2 * d.lSync + x];
                buffer[3 * x + 1] = line[d.lSync + x];
                buffer[3 * x + 2] = line[x];
            }
        } else {
            for (std::int64_t x = 0; x < d.lWidth; ++x) {
                buffer[3 * x] = line[3 * x + 2];
                buffer[3 * x + 1] = line[3 * x + 1];
                buffer[3 * x + 2] = line[3 * x];
            }
        }
        if (!writeAll(f.get(), buffer.data(), buffer.size())) return false;
    }
    return std::fflush(f.get()) == 0;
}

// ---------------------------------------------------------------- raw image file

bool CImgFile::saveKez(const char* path) {
    // The overload below makes the same tests, but they must also come before the open, or a
    // refused image would still truncate an existing file.
    if (m_info.ulSize == 0 || m_info.lpImage == nullptr || m_info.tImageSize > UINT32_MAX) return false;
    File f = openFile(path, "wb");
    return f && saveKez(f.get());
}

bool CImgFile::saveKez(std::FILE* file) {
    if (file == nullptr || m_info.ulSize == 0 || m_info.lpImage == nullptr) return false;
    // The header holds the size in 32 bits; a larger buffer would be cut.
    if (m_info.tImageSize > UINT32_MAX) return false;
    std::uint8_t h[kKezHeader];
    encodeHeader(h, kKezHeader, m_info);
    writeAll(file, h, sizeof h);
    writeAll(file, m_info.lpImage, static_cast<std::size_t>(m_info.tImageSize));
    // The error flag of a stream stays set, so a failure in either write above is caught here. A
    // flag the caller's stream already carried makes the answer false too.
    return std::fflush(file) == 0 && !std::ferror(file);
}

bool CImgFile::loadKez(const char* path) {
    deleteImg();
    File f = openFile(path, "rb");
    if (!f) return false;
    std::uint8_t h[kKezHeader];
    if (std::fread(h, 1, sizeof h, f.get()) != sizeof h) return false;
    tagIMAGEINFO d{};
    d.ulSize = kImageInfoSize;
    decodeHeader(h, d);
    // The position is just behind the header, so the size is held against the bytes that really
    // follow, before any memory is taken. Extra bytes at the end are tolerated.
    if (!acceptableKez(d, bytesLeft(f.get()))) return false;
    // The source is null because the bytes come from the fread below, straight into the new
    // buffer.
    if (!adoptCopy(d, nullptr, d.tImageSize)) {
        deleteImg();
        return false;
    }
    if (std::fread(m_info.lpImage, 1, static_cast<std::size_t>(d.tImageSize), f.get()) != d.tImageSize) {
        deleteImg();
        return false;
    }
    return true;
}

bool CImgFile::compKez(const char* path) {
    // The file is loaded into a local object, so this image is untouched and the loaded buffer
    // goes when the function returns.
    CImgFile file;
    if (!file.loadKez(path)) return false;
    const tagIMAGEINFO& a = m_info;
    const tagIMAGEINFO& b = file.m_info;
    if (a.lXpos != b.lXpos || a.lYpos != b.lYpos || a.lWidth != b.lWidth || a.lSync != b.lSync || a.lBps != b.lBps ||
        a.lSpp != b.lSpp || a.ulRGBOrder != b.ulRGBOrder || a.lXResolution != b.lXResolution ||
        a.lYResolution != b.lYResolution)
        return false;
    const std::uint64_t n = std::min(a.tImageSize, b.tImageSize);
    // A loaded file has a size above 0, so this is reached only when this image's own size is 0:
    // matching fields are then enough.
    if (n == 0) return true;
    if (a.lpImage == nullptr) return false;
    return std::memcmp(a.lpImage, b.lpImage, static_cast<std::size_t>(n)) == 0;
}

// ---------------------------------------------------------------- JPEG

bool CImgFile::saveJpg(const char* path, int quality) {
    if (isNull()) return false;
    // The pixels are compressed where they lie; a stream is written as it is.
    CImg stream;
    // Compression runs before the open, so an image that Compress refuses, such as one in line
    // order, leaves an existing file alone.
    if (m_info.ulRGBOrder <= 2 && !CImgJpg::Compress(*this, quality, stream)) return false;
    File f = openFile(path, "wb");
    if (!f) return false;
    const tagIMAGEINFO& d = m_info.ulRGBOrder > 2 ? m_info : stream.info();
    return writeAll(f.get(), d.lpImage, static_cast<std::size_t>(d.tImageSize)) && std::fflush(f.get()) == 0;
}

// ---------------------------------------------------------------- PDF

namespace {

// The recognition library's kind of a page it can read, or 0.
std::int32_t pdfKind(const tagIMAGEINFO& d) {
    // This must come first: a compressed gray page keeps lBps 8 and lSpp 1, and would otherwise be
    // passed on as raw gray pixels.
    if (d.ulRGBOrder == JPEG_ORDER) return 0;
    if (d.lSpp == 3) return d.lBps == 8 && d.ulRGBOrder == PIXEL_ORDER ? VEL_KIND_RGB : 0;
    if (d.lSpp != 1) return 0;
    return d.lBps == 8 ? VEL_KIND_GRAY : d.lBps == 1 ? VEL_KIND_BINARY : 0;
}

// The library's calls in their order; the first failure ends them. The
// session is closed whenever it was opened.
bool writePdf(const char* path, const VELIMAGE& page, bool compact, int quality, bool withText, unsigned language,
              unsigned codepage) {
    const RecognitionCalls& vel = recognition();
    if (!withText) language = codepage = 0;
    // No session exists until exopen succeeds, so these two failures return without exclose.
    if (vel.exmodeset(compact ? VEL_MODE_PDF_COMPACT : VEL_MODE_PDF, language, codepage) != 0) return false;
    if (vel.exopen(path, withText ? VEL_OPEN_TEXT : VEL_OPEN_IMAGE, 0) != 0) return false;
    const VELOPTIONS options{1, sizeof(VELOPTIONS), 0x1F1, {}};
    const VELQUALITY q{1, sizeof(VELQUALITY), quality};
    // The chain stops at the first nonzero answer, yet control still reaches exclose below, which
    // a direct return here would skip.
    const bool made = vel.submodeset(VEL_SUB_OPTIONS, &options) == 0 && vel.submodeset(VEL_SUB_QUALITY, &q) == 0 &&
                      vel.spmake(&page, 0) == 0;
    // The library finishes the document as it closes: a failure there is
    // no document, whatever the page calls answered (a warning is not).
    const int closed = vel.exclose(0);
    // A positive close result is a warning and passes, a negative one fails, and neither rescues a
    // page whose calls failed.
    return made && closed >= 0;
}

}  // namespace

bool CImgFile::savePdf(const char* path, bool compact, int quality, bool withText, unsigned language,
                       unsigned codepage) {
    const tagIMAGEINFO& d = m_info;
    if (d.ulSize == 0 || d.lpImage == nullptr || path == nullptr || std::strstr(path, ".pdf") == nullptr) return false;
    const auto width = static_cast<std::int32_t>(d.lWidth), height = static_cast<std::int32_t>(d.lHeight);
    if (width > VEL_MAX_PIXELS || height > VEL_MAX_PIXELS || width <= 0 || height <= 0) return false;
    const std::int32_t kind = pdfKind(d);
    // The library is told neither the buffer's size nor the sample order:
    // the rows must lie in this buffer, whose size is always given here.
    tagIMAGEINFO rows = d;
    // Comparing back catches values cut by the narrowing above: a width of 4294967396 becomes 100
    // and passes the limit, but no longer equals lWidth.
    if (kind == 0 || d.lWidth != width || d.lHeight != height || d.lSync > INT32_MAX || d.tImageSize == 0 ||
        !descriptorHoldsRows(asKezImageInfo(&rows)))
        return false;

    VELIMAGE page{};
    page.pImage = d.lpImage;
    page.lSync = static_cast<std::int32_t>(d.lSync);
    page.lWidth = width;
    page.lHeight = height;
    page.lXResolution = static_cast<std::int32_t>(d.lXResolution);
    page.lYResolution = static_cast<std::int32_t>(d.lYResolution);
    page.lKind = kind;

    // Written beside the target under a name of its own, renamed when whole.
    std::string temporary = std::string(path) + "-XXXXXX.pdf";
    // mkstemps replaces the X's in place and creates the file; 4 is the length of the ".pdf"
    // ending it must keep. The descriptor is closed at once, since the library is given the name.
    // Sharing the target's directory keeps the rename within one file system.
    const int fd = ::mkstemps(temporary.data(), 4);
    if (fd < 0) return false;
    ::close(fd);
    // The rename is tried only after a complete document, and a failure of either step removes the
    // temporary file.
    if (!writePdf(temporary.c_str(), page, compact, quality, withText, language, codepage) ||
        std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- image-info file

bool CImgFile::saveImgInf(const char* path, Kez::tagIMAGEINFO* info) {
    if (info == nullptr || info->ulSize == 0) return false;
    File f = openFile(path, "wb");
    if (!f) return false;
    std::uint8_t h[kKezHeader];
    // The buffer pointer is not stored, so a descriptor without pixels can be saved as well.
    encodeHeader(h, static_cast<std::uint32_t>(info->ulSize), *info);
    return writeAll(f.get(), h, sizeof h) && std::fflush(f.get()) == 0;
}

bool CImgFile::loadImgInf(const char* path, Kez::tagIMAGEINFO* info) {
    if (info == nullptr) return false;
    File f = openFile(path, "rb");
    if (!f) return false;
    std::uint8_t h[kKezHeader];
    if (std::fread(h, 1, sizeof h, f.get()) != sizeof h) return false;
    // The caller's descriptor is first changed here, after the whole header has been read, so a
    // false answer leaves it as it was.
    info->ulSize = get32(h);
    // The file has no pixels, so tImageSize may be nonzero while lpImage is null. A pointer held
    // before is overwritten, not freed; the caller must keep its own hold on that buffer.
    info->lpImage = nullptr;
    decodeHeader(h, *info);
    return true;
}

}  // namespace Kez::Morvi
