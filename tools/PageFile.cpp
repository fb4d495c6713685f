/*
 * Loads page files into the library's image and stores images back to files, saying in `why` what
 * stopped it. On reading, the leading bytes choose the decoder, except that raw images go by their
 * extension; on writing, the extension alone chooses the format. In memory a set bit of a 1-bit
 * page is white, so bits are flipped wherever a format or codec has them black, both on the way in
 * and on the way out. Headers and sizes are checked before pixel buffers are made from them.
 * Writers hand a callback to `writeWhole` and work on the temporary path it gives them.
 */
#include "PageFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Kez/ImgJpg.h"
#include "Kez/JpegMarkers.h"
#include "JpegClaim.h"
#include "PageCodecs.h"
#include "PageSize.h"
#include "WholeFile.h"

using Kez::tagIMAGEINFO;
using Kez::Morvi::CImg;
using Kez::Morvi::CImgFile;

namespace KezTools {

namespace {

constexpr std::size_t kKezHeader = 52;
// A 14-byte file header and a 40-byte information header; a palette, where there is one, starts
// right after them at offset 54.
constexpr std::size_t kBmpHeaders = 14 + 40;

// Little-endian, with no bounds check: the caller must know that `at + 3` lies inside the buffer.
// The top byte is widened to unsigned before its shift, as a value of 128 or more shifted by 24
// would not fit a signed int.
std::uint32_t get32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t get16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint8_t* pixels(const CImg& img) { return static_cast<std::uint8_t*>(img.info().lpImage); }

// Its constant false lets a caller set the reason and return, or end an `||` chain, in one
// expression.
bool fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

// Expects at least two bytes, the second a digit from 1 to 7, as `readPage` checks. The plain-text
// kinds and P7 come here too, so that the refusal can name the kind.
bool readPnm(const std::vector<unsigned char>& b, CImg& img, std::string& why) {
    const char kind = static_cast<char>(b[1]);
    if (kind != '4' && kind != '5' && kind != '6')
        return fail(why, std::string("unsupported PNM kind P") + kind + " (binary P4, P5 and P6 are read)");
    std::size_t at = 2;
    // P4 headers carry no sample range, so `maxval` is neither read nor tested for them. `at`
    // moves through the header and ends behind its last number.
    long long width = 0, height = 0, maxval = 1;
    if (!pnmNumber(b, at, width) || !pnmNumber(b, at, height) || (kind != '4' && !pnmNumber(b, at, maxval)))
        return fail(why, at >= b.size() ? "truncated PNM header" : "damaged PNM header");
    if (kind != '4' && maxval != 255)
        return fail(why, "unsupported PNM sample range (maxval " + std::to_string(maxval) + "; 255 is read)");
    if (!pageSizeOk(width, height)) return fail(why, beyondAnyPage(width, height));
    // Just one separator is skipped, not a run of white space: the first sample may itself have
    // the value of a blank or a line feed.
    if (at >= b.size() || !std::isspace(b[at])) return fail(why, "damaged PNM header");
    ++at;  // the single white-space byte before the samples
    const long bps = kind == '4' ? 1 : 8, spp = kind == '6' ? 3 : 1;
    // Rows are rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes in P4 and (240 +
    // 7) / 8 = 30 in P6.
    const std::size_t row = static_cast<std::size_t>((width * bps * spp + 7) / 8);
    const std::size_t need = row * static_cast<std::size_t>(height);
    // `at` is at most `b.size()` here, because it was below it before the separator was skipped,
    // so the unsigned difference cannot wrap. Bytes after the last row are ignored.
    if (b.size() - at < need)
        return fail(why, "truncated PNM: " + std::to_string(b.size() - at) + " of " + std::to_string(need) +
                             " bytes of pixels");
    // The PNM header holds no resolution, so the page gets 0 x 0, which `writePage` treats as
    // unknown.
    if (!img.createImg(width, height, bps, spp, Kez::PIXEL_ORDER, 0, 0) || img.isNull())
        return fail(why, "out of memory");
    const std::size_t sync = static_cast<std::size_t>(img.info().lSync);
    // Copied row by row because the image's row step `lSync` may be longer than the packed row of
    // the file.
    for (long long y = 0; y < height; ++y) std::memcpy(pixels(img) + y * sync, b.data() + at + y * row, row);
    if (kind == '4') invertBits(img);  // 1 = black in the file
    return true;
}

bool readBmp(const std::string& path, const std::vector<unsigned char>& b, CImgFile& img, std::string& why) {
    // 18 bytes reach just past the size field of the information header, so a file with another
    // kind of header is refused for that size and not as truncated.
    if (b.size() < 18) return fail(why, "truncated BMP header");
    const std::uint32_t headerSize = get32(b, 14);
    if (headerSize != 40)
        return fail(why, "unsupported BMP header of " + std::to_string(headerSize) + " bytes (the 40-byte one is read)");
    if (b.size() < kBmpHeaders) return fail(why, "truncated BMP header");
    // Read as signed, since a top-down file stores its height as a negative number; unsigned it
    // would look like an enormous page.
    const auto width = static_cast<std::int32_t>(get32(b, 18));
    const auto height = static_cast<std::int32_t>(get32(b, 22));
    const std::uint16_t bitCount = get16(b, 28);
    const std::uint32_t compression = get32(b, 30);
    if (compression != 0)
        return fail(why, "unsupported BMP compression " + std::to_string(compression) + " (uncompressed files are read)");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        return fail(why, "unsupported BMP depth of " + std::to_string(bitCount) + " bits (1, 4, 8 and 24 are read)");
    if (height < 0) return fail(why, "unsupported top-down BMP (bottom-up files are read)");
    if (!pageSizeOk(width, height)) return fail(why, beyondAnyPage(width, height));
    if (!img.loadBmp(path.c_str())) return fail(why, "truncated BMP: its pixel rows pass the end of the file");
    // A palette that puts black at index 1 (and white at 0) is turned
    // round, so that a set bit is white as everywhere in the tools.
    if (bitCount == 1 && b.size() >= kBmpHeaders + 8) {
        // Palette entries are four bytes, of which the three colour bytes are summed. White at 0
        // and black at 1 give 765 > 0 and the bits are flipped; equal sums leave them as they are.
        const int first = b[kBmpHeaders] + b[kBmpHeaders + 1] + b[kBmpHeaders + 2];
        const int second = b[kBmpHeaders + 4] + b[kBmpHeaders + 5] + b[kBmpHeaders + 6];
        if (first > second) invertBits(img);
    }
    return true;
}

// A TIFF or PNG page, read by the codecs, as the tools' page: 1-bit pages
// with a set bit white.
bool readCodecPage(const std::vector<unsigned char>& b, bool tiff, CImgFile& img, std::string& why) {
    PlainPage page;
    const PageBound bound = [](long long width, long long height, int, std::string& reason) {
        // True for an allowed size; otherwise `fail` fills `reason` and makes the whole expression
        // false.
        return pageSizeOk(width, height) || fail(reason, beyondAnyPage(width, height));
    };
    if (!(tiff ? readTiff(b, bound, page, why) : readPng(b, bound, page, why))) return false;
    // Rounds to the nearest whole number: 299.9994, as 11811 pixels per metre work out, becomes
    // 300 where plain truncation would give 299. An absent resolution of 0 stays 0.
    const auto dpi = [](double d) { return static_cast<long>(d + 0.5); };
    if (!img.createImg(page.width, page.height, page.bits, page.samples, Kez::PIXEL_ORDER, dpi(page.xdpi),
                       dpi(page.ydpi)) ||
        img.isNull())
        return fail(why, "out of memory");
    const std::size_t row = page.rowBytes(), sync = static_cast<std::size_t>(img.info().lSync);
    for (long y = 0; y < page.height; ++y) std::memcpy(pixels(img) + y * sync, page.rows.data() + y * row, row);
    if (page.bits == 1) invertBits(img);
    return true;
}

// A 1-bit, 8-bit gray or 24-bit colour page (pixel or line order) as the
// codecs write it; false for other pages.
bool plainPage(const CImg& img, PlainPage& page) {
    const tagIMAGEINFO& d = img.info();
    const long depth = d.lBps * d.lSpp;
    const bool lineOrder = d.ulRGBOrder == Kez::LINE_ORDER;
    // The product alone would let through a page of 4 bits by 2 samples as depth 8, so the bits
    // per sample are tested as well.
    if (img.isNull() || (d.ulRGBOrder != Kez::PIXEL_ORDER && !lineOrder) || (depth != 1 && depth != 8 && depth != 24) ||
        (d.lBps != 1 && d.lBps != 8))
        return false;
    page.width = d.lWidth;
    page.height = d.lHeight;
    page.bits = static_cast<int>(d.lBps);
    page.samples = static_cast<int>(d.lSpp);
    page.xdpi = static_cast<double>(d.lXResolution);
    page.ydpi = static_cast<double>(d.lYResolution);
    const std::size_t row = page.rowBytes();
    // In line order each scan line is a run of `lSync` bytes per sample, one after another. With
    // `lSync` 100 and three samples the next line starts 300 bytes on, and the second sample of
    // pixel x lies at 100 + x.
    const std::int64_t stride = lineOrder ? d.lSync * d.lSpp : d.lSync;
    page.rows.resize(row * static_cast<std::size_t>(page.height));
    for (long y = 0; y < page.height; ++y) {
        const std::uint8_t* line = pixels(img) + y * stride;
        std::uint8_t* to = page.rows.data() + y * row;
        if (lineOrder && depth == 24) {
            for (long x = 0; x < page.width; ++x)
                for (int s = 0; s < 3; ++s) to[3 * x + s] = line[s * d.lSync + x];
        } else if (depth == 1) {
            for (std::size_t i = 0; i < row; ++i) to[i] = static_cast<std::uint8_t>(~line[i]);  // a set bit black
        } else {
            std::memcpy(to, line, row);
        }
    }
    return true;
}

}  // namespace

// Gives the lower-case text after the last dot, without the dot: "scan.TIF" gives "tif". A dot
// before the last slash belongs to a directory, so "a.b/page" has no extension.
std::string extension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because `tolower` is undefined for negative values,
    // which plain char can hold for bytes above 127.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Accepts a decimal number only if it ends the text and lies in `lo` to `hi`, both included. "12x"
// fails at the x, and "abc" fails because `end` stays at its start. `value` is written on success
// only.
bool parseNumber(const char* text, long long lo, long long hi, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    // `strtoll` sets errno on overflow but does not clear it, so an earlier error would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

// Flips whole rows with their padding bytes, in place; a second call restores the page. Pages
// other than 1-bit, one-sample ones are left untouched and answer false.
bool invertBits(CImg& img) {
    const tagIMAGEINFO& d = img.info();
    if (img.isNull() || d.lBps != 1 || d.lSpp != 1) return false;
    std::uint8_t* p = pixels(img);
    const std::size_t bytes = static_cast<std::size_t>(d.lSync) * static_cast<std::size_t>(d.lHeight);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
    return true;
}

bool readPage(const std::string& path, CImgFile& img, std::string& why) {
    // Dropped before anything can fail, so that a failed read does not leave the previous page in
    // `img`.
    img.deleteImg();
    std::vector<unsigned char> b;
    if (!readWhole(path, b, why)) return false;
    // Tested ahead of the signatures: a file with this extension is never tried as another format,
    // whatever its first bytes are.
    if (extension(path) == "kez") {
        if (b.size() < kKezHeader) return fail(why, "truncated raw image file (its header is 52 bytes)");
        if (!img.loadKez(path.c_str()))
            return fail(why, "not a raw image file the library takes (a damaged header, or pixels past the end)");
        return true;
    }
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return readBmp(path, b, img, why);
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
        // The headers are walked first so that an excessive size or an unsuitable component count
        // is refused before the decoder runs.
        Kez::JpegHeaders headers;
        if (!Kez::walkJpegHeaders(b.data(), b.size(), headers) || !headers.hasSize())
            return fail(why, "truncated or damaged JPEG stream (no frame header)");
        const auto width = static_cast<long long>(headers.width), height = static_cast<long long>(headers.height);
        if (!pageSizeOk(width, height)) return fail(why, beyondAnyPage(width, height));
        if (const std::string refused = jpegComponentsRefused(headers.components); !refused.empty())
            return fail(why, refused);
        std::string cut;
        if (!jpegCanHoldItsPage(b.data(), b.size(), cut))
            return fail(why, "the JPEG stream does not decode (damaged or truncated: " + cut + ")");
        if (!Kez::Morvi::CImgJpg::Decompress(b.data(), b.size(), img))
            return fail(why, "the JPEG stream does not decode (damaged or truncated)");
        // The codec's page takes a density in dots per inch only; one in
        // dots per centimetre is the same resolution in other units.
        if (headers.jfif && headers.densityUnit == 2) {
            Kez::tagIMAGEINFO* d = img;
            d->lXResolution = Kez::jfifDotsPerInch(headers.densityUnit, headers.xDensity);
            d->lYResolution = Kez::jfifDotsPerInch(headers.densityUnit, headers.yDensity);
        }
        return true;
    }
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return readPnm(b, img, why);
    if (isTiff(b)) return readCodecPage(b, true, img, why);
    if (isPng(b)) return readCodecPage(b, false, img, why);
    return fail(why, "not an image: no BMP, PNM, JPEG, TIFF or PNG signature (raw image files need the .kez extension)");
}

bool writePnm(const std::string& path, const CImg& img, std::string& why) {
    const tagIMAGEINFO& d = img.info();
    const std::string ext = extension(path);
    const long depth = d.lBps * d.lSpp;
    const bool lineOrder = d.ulRGBOrder == Kez::LINE_ORDER;
    if (img.isNull() || (d.ulRGBOrder != Kez::PIXEL_ORDER && !lineOrder) || (depth != 1 && depth != 8 && depth != 24) ||
        (d.lBps != 1 && d.lBps != 8))
        return fail(why, "PNM files take 1-bit, 8-bit gray and 24-bit colour pages");
    // The page's depth picks the kind, and .pbm and .pgm only confirm it. With .ppm a gray page is
    // widened to P6; .pnm takes whatever kind the depth gives.
    char kind = depth == 1 ? '4' : depth == 8 ? '5' : '6';
    if (ext == "pbm" && kind != '4') return fail(why, ".pbm takes a 1-bit page");
    if (ext == "pgm" && kind != '5') return fail(why, ".pgm takes an 8-bit gray page");
    if (ext == "ppm") {
        if (kind == '4') return fail(why, ".ppm takes a colour or gray page");
        kind = '6';
    }
    const std::size_t out = static_cast<std::size_t>(kind == '4' ? (d.lWidth + 7) / 8 : d.lWidth * (kind == '6' ? 3 : 1));
    const std::int64_t stride = lineOrder ? d.lSync * d.lSpp : d.lSync;
    return writeWhole(
        path,
        [&](const std::string& temporary, std::string&) {
            std::FILE* f = std::fopen(temporary.c_str(), "wb");
            if (f == nullptr) return false;
            bool ok = std::fprintf(f, "P%c\n%lld %lld\n", kind, static_cast<long long>(d.lWidth),
                                   static_cast<long long>(d.lHeight)) > 0;
            if (kind != '4') ok = ok && std::fprintf(f, "255\n") > 0;
            std::vector<std::uint8_t> row(out);
            for (std::int64_t y = 0; y < d.lHeight && ok; ++y) {
                const std::uint8_t* line = pixels(img) + y * stride;
                if (kind == '4') {
                    for (std::size_t i = 0; i < out; ++i) row[i] = static_cast<std::uint8_t>(~line[i]);  // 1 = black in the file
                } else if (depth == 8 && kind == '6') {
                    // Gray becomes colour by repeating the sample: 90 is written as 90, 90, 90.
                    for (std::int64_t x = 0; x < d.lWidth; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = line[x];
                } else if (lineOrder && depth == 24) {
                    for (std::int64_t x = 0; x < d.lWidth; ++x)
                        for (int s = 0; s < 3; ++s) row[3 * x + s] = line[s * d.lSync + x];
                } else {
                    std::memcpy(row.data(), line, out);
                }
                ok = std::fwrite(row.data(), 1, out, f) == out;
            }
            // Saved because `fclose` may change it. The close comes first in the next expression
            // so that it runs even after a failed write, and its own result counts because
            // buffered bytes may reach the disk only then.
            const int error = errno;
            ok = std::fclose(f) == 0 && ok;
            if (!ok && errno == 0) errno = error;
            return ok;
        },
        why);
}

namespace {

// A JFIF header without a resolution: units 0 (none, only an aspect
// ratio) and density 1 x 1, where the codec wrote units 1 and 0 x 0.
bool clearJfifDensity(const std::string& path) {
    // Opened for update, which keeps the contents; "wb" would empty the file.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) return false;
    unsigned char head[18] = {};
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
    // The APP0 marker follows the two-byte start marker, and the five compared bytes include the
    // name's closing zero. A file without this header is left unchanged and counts as a success.
    if (ok && head[2] == 0xFF && head[3] == 0xE0 && std::memcmp(head + 6, "JFIF", 5) == 0) {
        const unsigned char none[5] = {0, 0, 1, 0, 1};
        // Units lie at offset 13 and the two 16-bit densities at 14 and 16, so five bytes end at
        // 17, the last of the 18 read. The seek is also what C requires between reading and
        // writing on one stream.
        ok = std::fseek(f, 13, SEEK_SET) == 0 && std::fwrite(none, 1, sizeof none, f) == sizeof none;
    }
    const int error = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok && errno == 0) errno = error;
    return ok;
}

}  // namespace

bool writePage(const std::string& path, CImgFile& img, int quality, std::string& why) {
    const std::string ext = extension(path);
    const tagIMAGEINFO& d = img.info();
    const long depth = d.lBps * d.lSpp;
    // A page in this order passes the checks below only for the JPEG and .kez extensions.
    const bool stream = d.ulRGBOrder == Kez::JPEG_ORDER;
    if (ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pnm") return writePnm(path, img, why);
    if (img.isNull()) return fail(why, "no page to write");
    if (ext == "tif" || ext == "tiff" || ext == "png") {
        PlainPage page;
        if (stream || !plainPage(img, page))
            return fail(why, (ext == "png" ? std::string("PNG") : std::string("TIFF")) +
                                 " files take 1-bit, 8-bit gray and 24-bit colour pages");
        return ext == "png" ? writePng(path, page, why) : writeTiff(path, page, why);
    }
    if (ext == "bmp" && (stream || (depth != 1 && depth != 4 && depth != 8 && depth != 24)))
        return fail(why, "BMP files take 1, 4, 8 and 24-bit pages");
    const bool jpeg = ext == "jpg" || ext == "jpeg";
    if (jpeg && !stream && (d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3)))
        return fail(why, "JPEG files take 8-bit gray and colour pages");
    // Unknown extensions stop here, before `writeWhole` is called, so the callback's last line is
    // reached for JPEG alone.
    if (!jpeg && ext != "bmp" && ext != "kez") return fail(why, "no format for the extension ." + ext);
    // One missing direction is enough to treat the resolution as unknown.
    const bool noResolution = d.lXResolution <= 0 || d.lYResolution <= 0;
    return writeWhole(
        path,
        [&](const std::string& temporary, std::string&) {
            if (ext == "kez") return img.saveKez(temporary.c_str());
            if (ext == "bmp") return img.saveBmp(temporary.c_str());
            // The density is cleared only after a successful save, and still on the temporary
            // file. A page already in JPEG order skips this step.
            return img.saveJpg(temporary.c_str(), quality) && (stream || !noResolution || clearJfifDensity(temporary));
        },
        why);
}

}  // namespace KezTools
