/*
 * Turns TIFF and PNG bytes held in memory into plain rows of pixels, and plain rows back into
 * files. Each reader goes from header to layout check, then asks the caller's bound, then weighs
 * the coded bytes against the page claimed, and only after that reserves the page and decodes. The
 * codecs reach memory through callbacks that share a small record holding the buffer and a
 * position. libtiff reports failure by return value with its words left in a per-thread string,
 * while libpng jumps back to a point that must be set first. The writers encode the whole page
 * into a buffer and hand it to writeWhole last, so a failed encode never reaches the path.
 */
#include "PageCodecs.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Kez/InvertBytes.h"
#include "WholeFile.h"

namespace KezTools {

namespace {

// Sets the reason and gives false, so that a refusal is a single return statement at the place
// where it is found.
bool fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

// ---- TIFF ------------------------------------------------------------

// libtiff's last error text, kept instead of printed; its warnings (an
// unknown tag, an odd field type) leave a whole page whole and are dropped.
thread_local std::string tiffError;

// libtiff calls this before the failing call returns. Each call replaces the text, so the last
// error is what tiffReason quotes, cut to 511 characters.
void tiffErrorHandler(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffError = text;
    (void)module;
}
void tiffWarningHandler(const char*, const char*, va_list) {}

// The handlers are global to libtiff, not tied to one open file. Only the text they keep is
// separate for each thread.
void quietTiff() {
    TIFFSetErrorHandler(tiffErrorHandler);
    TIFFSetWarningHandler(tiffWarningHandler);
}

// A file in memory as libtiff reads it, or a growing one it writes.
struct TiffMemory {
    // One of `in` and `out` must be set before the record is used: readTiff sets `in`, writeTiff
    // sets `out`. size() follows `out` whenever `in` is null.
    const std::vector<unsigned char>* in = nullptr;
    std::vector<unsigned char>* out = nullptr;
    // The position shared by the read, write and seek callbacks. It may lie beyond the end: a read
    // there gives 0 bytes and a write fills the gap.
    toff_t at = 0;

    std::size_t size() const { return in != nullptr ? in->size() : out->size(); }
};

// Gives fewer bytes than asked at the end of the data, which libtiff takes as a short read. The
// position is compared with the size before the subtraction, which could otherwise wrap.
tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t count) {
    auto* m = static_cast<TiffMemory*>(h);
    if (m->in == nullptr || count < 0 || m->at >= m->in->size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), m->in->size() - m->at);
    std::memcpy(buffer, m->in->data() + m->at, n);
    m->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t tiffWrite(thandle_t h, void* buffer, tmsize_t count) {
    auto* m = static_cast<TiffMemory*>(h);
    if (m->out == nullptr || count < 0) return -1;
    const std::size_t n = static_cast<std::size_t>(count);
    // Grows the buffer only when the write passes its end, because libtiff also seeks back to
    // patch offsets it wrote earlier. A gap left by a seek past the end is filled with zeros by
    // resize.
    if (m->out->size() < m->at + n) m->out->resize(m->at + n);
    std::memcpy(m->out->data() + m->at, buffer, n);
    m->at += n;
    return count;
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size();
    // Offsets are unsigned, so a step back arrives as a huge value and the sum wraps to the right
    // place: at 100, an offset of -20 gives 80.
    m->at = base + offset;
    return m->at;
}
// Nothing is released here: the buffers belong to the callers of openTiff, and writeTiff still
// needs its bytes after the close.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size(); }
// 0 tells libtiff that the data cannot be mapped, so it goes through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of `m` and uses it until it is closed, so `m` must be declared
// before the handle and outlive it. The error text is cleared so that a reason never quotes an
// earlier file.
TiffHandle openTiff(TiffMemory& m, const char* mode) {
    quietTiff();
    tiffError.clear();
    return TiffHandle(TIFFClientOpen("page", mode, &m, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                     tiffUnmap));
}

std::string tiffReason(const char* what) {
    return std::string(what) + (tiffError.empty() ? "" : " (" + tiffError + ")");
}

// The fewest coded bytes a compression can give `raw` bytes of samples in
// `rows` rows; 0 for a compression the reader does not take.
std::uint64_t leastCoded(std::uint16_t compression, std::uint64_t raw, std::uint64_t rows) {
    // Each division rounds up, so that a page is never let through on a fraction of a byte. For
    // 30000 x 30000 gray pixels in Deflate, 900000000 raw bytes need at least 872094 coded ones.
    // The CCITT bound depends on the rows alone: 1000 rows need 125 bytes.
    switch (compression) {
        case COMPRESSION_NONE: return raw;
        case COMPRESSION_PACKBITS: return (raw + 63) / 64;
        case COMPRESSION_LZW: return (raw + 4095) / 4096;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return (raw + 1031) / 1032;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: return (rows + 7) / 8;
        default: return 0;
    }
}

void invertRows(std::vector<unsigned char>& rows) {
    Kez::invertBytes(rows.data(), static_cast<std::int64_t>(rows.size()));
}

}  // namespace

// The byte order mark and the number 42 in that order. BigTIFF carries 43 there and is not
// matched.
bool isTiff(const std::vector<unsigned char>& b) {
    return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                             (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

bool isPng(const std::vector<unsigned char>& b) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), signature, 8) == 0;
}

bool readTiff(const std::vector<unsigned char>& file, const PageBound& bound, PlainPage& page, std::string& why) {
    page = PlainPage();
    TiffMemory m;
    m.in = &file;
    // The "m" asks libtiff not to map the file, in line with tiffMap.
    TiffHandle tif = openTiff(m, "rm");
    if (!tif) return fail(why, tiffReason("a damaged TIFF header"));
    TIFF* t = tif.get();
    // A file of several pages is refused whole: a tool that took its first
    // page alone would end as if the file were done.
    if (const auto pages = static_cast<unsigned long>(TIFFNumberOfDirectories(t)); pages > 1)
        return fail(why, "a TIFF of " + std::to_string(pages) + " pages, and one page a file is read (split it into " +
                             "files of one page)");
    // The starting values stand for tags without a value. Size and photometric have no default to
    // fall back on, so a file lacking either is refused, while the other tags are read with
    // libtiff's defaults.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height))
        return fail(why, "a damaged TIFF header (no image size)");
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return fail(why, "a damaged TIFF header (no photometric)");
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // At most one of the three layouts can hold, since each needs its own photometric. The code
    // below relies on this: 1 bit occurs only with gray, and three planes only with RGB.
    const bool gray = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      (bits == 1 || bits == 8);
    const bool palette = samples == 1 && photometric == PHOTOMETRIC_PALETTE && bits == 8;
    const bool rgb = samples == 3 && photometric == PHOTOMETRIC_RGB && bits == 8;
    if (!gray && !palette && !rgb)
        return fail(why, "unsupported TIFF page of " + std::to_string(samples) + " x " + std::to_string(bits) +
                             "-bit samples, photometric " + std::to_string(photometric) +
                             " (1-bit, 8-bit gray, 8-bit palette and 24-bit RGB are read)");
    const int outSamples = rgb || palette ? 3 : 1;
    // Asked with the samples of the page handed on, not those stored: a palette page has 1 sample
    // in the file and 3 in memory.
    if (!bound(width, height, outSamples, why)) return false;
    const std::uint64_t rows = height;
    // Rows are padded to whole bytes before they are multiplied: 1001 pixels of 1 bit take 126
    // bytes a row. For separate planes of 8 bits the sum over the planes is the same.
    const std::uint64_t raw = (static_cast<std::uint64_t>(width) * bits * samples + 7) / 8 * rows;
    const std::uint64_t least = leastCoded(compression, raw, rows);
    if (least == 0)
        return fail(why, "unsupported TIFF compression " + std::to_string(compression) +
                             " (uncompressed, PackBits, LZW, Deflate and CCITT are read)");

    // Every strip or tile inside the file, and the coded bytes enough for
    // the page claimed, before its memory is taken.
    const bool tiled = TIFFIsTiled(t) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    // With separate planes each strip or tile holds one sample only, and the pieces of the first
    // plane come before those of the second.
    const std::uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // The two arrays belong to libtiff and last as long as the open handle, so they are not freed
    // here.
    if (pieces == 0 || !TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr ||
        counts == nullptr)
        return fail(why, "a damaged TIFF header (no strips or tiles)");
    std::uint64_t coded = 0;
    for (std::uint32_t i = 0; i < pieces; ++i) {
        // The offset is tested first, so the subtraction cannot wrap. Adding offset and count
        // instead could overflow for large values and pass a piece that lies outside the file.
        if (offsets[i] > file.size() || counts[i] > file.size() - offsets[i])
            return fail(why, std::string("truncated TIFF: its ") + (tiled ? "tile " : "strip ") + std::to_string(i + 1) +
                                 " of " + std::to_string(pieces) + " ends past the file's " + std::to_string(file.size()) +
                                 " bytes");
        coded += counts[i];
    }
    if (coded < least)
        return fail(why, "truncated TIFF: " + std::to_string(coded) + " bytes of image data cannot hold its " +
                             std::to_string(width) + " x " + std::to_string(height) + " pixels");

    page.width = static_cast<long>(width);
    page.height = static_cast<long>(height);
    page.bits = bits == 1 ? 1 : 8;
    page.samples = outSamples;
    // The bytes of one row as the pieces hold it, for one plane when planes are separate: 100 RGB
    // pixels take 300 bytes in pixel order and 100 in each separate plane.
    const std::size_t fileRow = (static_cast<std::size_t>(width) * bits * (planes == 1 ? samples : 1) + 7) / 8;
    // The samples as stored (a plane after another for separate planes),
    // then put into pixel order.
    std::vector<unsigned char> stored(fileRow * height * planes);
    // The decoded size of a full strip or tile. One buffer of this size serves every piece in
    // turn, so each piece must be copied out before the next is decoded.
    const tmsize_t pieceSize = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    if (pieceSize <= 0) return fail(why, tiffReason("a damaged TIFF header"));
    std::vector<unsigned char> piece(static_cast<std::size_t>(pieceSize));
    if (!tiled) {
        std::uint32_t perStrip = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &perStrip);
        // A file without this tag gets libtiff's default, the largest 32-bit number, meaning one
        // strip for the page. Cutting it to the height keeps the rounding sum below from wrapping,
        // and raising 0 to 1 avoids a division by zero.
        perStrip = std::min(std::max<std::uint32_t>(perStrip, 1), height);
        const std::uint32_t stripsPerPlane = (height + perStrip - 1) / perStrip;
        for (std::uint32_t s = 0; s < stripsPerPlane * planes; ++s) {
            // Strips are numbered through plane after plane. With 1000 rows at 300 a strip there
            // are 4 strips a plane, so strip 5 is in plane 1 and starts at row 300, and strip 3
            // holds the last 100 rows.
            const std::uint32_t plane = s / stripsPerPlane, first = s % stripsPerPlane * perStrip;
            const std::uint32_t count = std::min(perStrip, height - first);
            const tmsize_t got = TIFFReadEncodedStrip(t, s, piece.data(), pieceSize);
            // A strip that decodes without an error but gives fewer rows than its place needs is
            // refused too; otherwise bytes left from the strip before would be copied as pixels.
            if (got < 0 || static_cast<std::size_t>(got) < fileRow * count)
                return fail(why, tiffReason(("damaged or truncated TIFF: strip " + std::to_string(s + 1) +
                                             " does not decode").c_str()));
            std::memcpy(stored.data() + (plane * height + first) * fileRow, piece.data(), fileRow * count);
        }
    } else {
        std::uint32_t tw = 0, tl = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        // A tile is copied by whole bytes, so a 1-bit tile must start on a byte boundary. With a
        // width that is a multiple of 8 each x below is one too.
        if (tw == 0 || tl == 0 || (bits == 1 && tw % 8 != 0)) return fail(why, "a damaged TIFF header (tile size)");
        const std::size_t pixelBits = static_cast<std::size_t>(bits) * (planes == 1 ? samples : 1);
        const std::size_t tileRow = tw * pixelBits / 8;
        for (std::uint32_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < height; y += tl)
                for (std::uint32_t x = 0; x < width; x += tw) {
                    const ttile_t index = TIFFComputeTile(t, x, y, 0, static_cast<tsample_t>(plane));
                    if (TIFFReadEncodedTile(t, index, piece.data(), pieceSize) < 0)
                        return fail(why, tiffReason(("damaged or truncated TIFF: tile " + std::to_string(index + 1) +
                                                     " does not decode").c_str()));
                    const std::size_t from = x * pixelBits / 8;
                    // Tiles at the right and bottom edges are stored full size, and what passes
                    // the page is left out. For a gray page 100 wide with tiles of 64, the second
                    // tile starts at byte 64 and gives 36 bytes; the row loop stops at the height
                    // likewise.
                    const std::size_t bytes = std::min(tileRow, fileRow - from);
                    for (std::uint32_t r = 0; r < tl && y + r < height; ++r)
                        std::memcpy(stored.data() + ((plane * height) + y + r) * fileRow + from,
                                    piece.data() + r * tileRow, bytes);
                }
    }

    if (palette) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) return fail(why, "a TIFF palette page without its palette");
        // A palette page is 8 bits with one sample, so `stored` holds one index per pixel and an
        // index cannot pass the 256 entries of the colour map.
        page.rows.resize(stored.size() * 3);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            // Colour map entries have 16 bits and the high byte is kept: 65535 becomes 255.
            page.rows[3 * i] = static_cast<unsigned char>(red[stored[i]] >> 8);
            page.rows[3 * i + 1] = static_cast<unsigned char>(green[stored[i]] >> 8);
            page.rows[3 * i + 2] = static_cast<unsigned char>(blue[stored[i]] >> 8);
        }
    } else if (planes == 3) {
        // The bytes of one plane, which is also the number of pixels at 8 bits. Sample s of pixel
        // i lies at s * plane + i.
        const std::size_t plane = static_cast<std::size_t>(width) * height;
        page.rows.resize(plane * 3);
        for (std::size_t i = 0; i < plane; ++i)
            for (std::size_t s = 0; s < 3; ++s) page.rows[3 * i + s] = stored[s * plane + i];
    } else {
        // The rows are already in page order and are moved, not copied. The test below inverts two
        // cases of four: 1-bit "min is black" and 8-bit "min is white". The other two already
        // match PlainPage.
        page.rows = std::move(stored);
        // 1-bit rows keep a set bit black; a gray page has black at 0.
        if (gray && (bits == 1) == (photometric == PHOTOMETRIC_MINISBLACK)) invertRows(page.rows);
    }

    float xres = 0, yres = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 &&
        yres > 0 && unit != RESUNIT_NONE) {
        // Dots per centimetre become dots per inch: 100 per centimetre gives 254 dpi. A file with
        // no usable pair of values leaves both at 0.
        const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        page.xdpi = xres * scale;
        page.ydpi = yres * scale;
    }
    return true;
}

bool writeTiff(const std::string& path, const PlainPage& page, std::string& why) {
    std::vector<unsigned char> bytes;
    {
        // The inner block closes the handle before `bytes` is written out. TIFFClose may still
        // write through `m`, so `m` is declared first and destroyed last.
        TiffMemory m;
        m.out = &bytes;
        TiffHandle tif = openTiff(m, "w");
        if (!tif) return fail(why, tiffReason("the TIFF writer did not start"));
        TIFF* t = tif.get();
        const bool bitonal = page.bits == 1;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(page.bits));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(page.samples));
        // A 1-bit page already has a set bit black, which is what "min is white" means, so its
        // rows go to the codec without inversion.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     page.samples == 3 ? PHOTOMETRIC_RGB : bitonal ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, bitonal ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
        // A G4 page is one strip of all its rows; for Deflate libtiff chooses the strip height.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, bitonal ? static_cast<std::uint32_t>(page.height) : TIFFDefaultStripSize(t, 0));
        if (page.xdpi > 0 && page.ydpi > 0) {
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.xdpi));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.ydpi));
        }
        const std::size_t row = page.rowBytes();
        // Takes the larger of the page's row and libtiff's scanline, so that the encoder never
        // reads past the buffer if the two differ.
        std::vector<unsigned char> scratch(std::max<std::size_t>(row, static_cast<std::size_t>(TIFFScanlineSize(t))));
        for (long y = 0; y < page.height; ++y) {
            std::memcpy(scratch.data(), page.rows.data() + y * row, row);  // the codec may work in its row
            if (TIFFWriteScanline(t, scratch.data(), static_cast<std::uint32_t>(y), 0) != 1)
                return fail(why, tiffReason("the TIFF writer failed"));
        }
        // Flushed here because TIFFClose returns nothing: a failure in writing the last data or
        // the directory would otherwise go unnoticed.
        if (TIFFFlush(t) != 1) return fail(why, tiffReason("the TIFF writer failed"));
    }
    return writeWhole(path, bytes.data(), bytes.size(), why);
}

// ---- PNG -------------------------------------------------------------

namespace {

// libpng's errors leave through longjmp to the one function that runs the
// codec, with the codec's words kept; what that function reaches after its
// jump point lives in the records below, where a jump back finds it as it
// was.
struct PngErrors {
    // Set by setjmp in readPng and encodePng. It may be jumped to only while the function that set
    // it is still running.
    std::jmp_buf jump;
    char text[256] = {};
};

struct PngRead : PngErrors {
    const std::vector<unsigned char>* file = nullptr;
    // Starts behind the signature, which isPng has checked. This must agree with the 8 given to
    // png_set_sig_bytes, or libpng would look for the first chunk in the wrong place.
    std::size_t at = 8;
    std::vector<png_bytep> rows;
};

void pngFailed(png_structp p, png_const_charp message) {
    // The pointer passes through void*, so it must be cast back to the very type it was given as:
    // PngErrors here, but the derived record in the read and write callbacks.
    auto* e = static_cast<PngErrors*>(png_get_error_ptr(p));
    std::snprintf(e->text, sizeof e->text, "%s", message);
    // libpng requires that its error function does not return. The jump runs no destructors on its
    // way.
    std::longjmp(e->jump, 1);
}
void pngWarned(png_structp, png_const_charp) {}

void pngSource(png_structp p, png_bytep to, png_size_t count) {
    auto* r = static_cast<PngRead*>(png_get_io_ptr(p));
    // The position starts at 8 in a file of at least 8 bytes and moves only after this test, so
    // the subtraction cannot wrap.
    if (r->file->size() - r->at < count) png_error(p, "the file ends inside its data");
    std::memcpy(to, r->file->data() + r->at, count);
    r->at += count;
}

// The bytes of the IDAT chunks that lie inside the file.
std::uint64_t pngImageBytes(const std::vector<unsigned char>& b) {
    std::uint64_t sum = 0;
    // Walks the chunks after the signature: 4 bytes of length, 4 of type, the data and 4 of
    // checksum. An IHDR of 13 data bytes takes 25, so the next chunk starts at 33.
    std::size_t at = 8;
    while (at + 8 <= b.size()) {
        const std::uint64_t length = std::uint64_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
        const bool image = std::memcmp(b.data() + at + 4, "IDAT", 4) == 0;
        // A chunk cut by the end of the file counts with the bytes present: for a claimed length
        // of 5000 with 300 bytes left, 300 are added and the walk ends at the test below. The
        // length is held in 64 bits, so adding 12 cannot wrap.
        const std::uint64_t inside = std::min<std::uint64_t>(length, b.size() - at - 8);
        if (image) sum += inside;
        if (length + 12 > b.size() - at) break;
        at += static_cast<std::size_t>(length) + 12;
    }
    return sum;
}

}  // namespace

bool readPng(const std::vector<unsigned char>& file, const PageBound& bound, PlainPage& page, std::string& why) {
    page = PlainPage();
    if (!isPng(file)) return fail(why, "not a PNG file");
    PngRead source;
    source.file = &file;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngErrors*>(&source), pngFailed, pngWarned);
    png_infop info = p != nullptr ? png_create_info_struct(p) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return fail(why, "out of memory");
    }
    // Every libpng error from here on comes back to this line with a value other than 0. `p` and
    // `info` are not changed after it, so they are still valid for the release.
    if (setjmp(source.jump) != 0) {
        png_destroy_read_struct(&p, &info, nullptr);
        page = PlainPage();
        return fail(why, std::string("damaged or truncated PNG (") + source.text + ")");
    }
    png_set_read_fn(p, &source, pngSource);
    png_set_sig_bytes(p, 8);
    // Raises libpng's own limits to the largest size the format allows, leaving the decision to
    // `bound`.
    png_set_user_limits(p, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(p, info);
    const png_uint_32 width = png_get_image_width(p, info), height = png_get_image_height(p, info);
    const int depth = png_get_bit_depth(p, info), type = png_get_color_type(p, info);
    const int channels = png_get_channels(p, info);
    // The palette type carries the colour bit too, so a palette page is put to the bound with 3
    // samples.
    const bool colour = (type & PNG_COLOR_MASK_COLOR) != 0;
    // Transparency, an alpha channel or a transparency chunk (tRNS, a
    // palette's transparent entries among them), is laid over white paper:
    // a transparent pixel is the paper, not its stored colour.
    const bool transparent = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(p, info, PNG_INFO_tRNS) != 0;
    // A 1-bit page with a transparency chunk is not kept as bits, because it is blended with the
    // paper as 8-bit samples.
    const bool bitonal = type == PNG_COLOR_TYPE_GRAY && depth == 1 && !transparent;
    if (!bound(width, height, colour ? 3 : 1, why)) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    // Deflate makes at most 1032 bytes of 1; the rows' filter bytes count.
    const std::uint64_t raw = ((std::uint64_t{width} * depth * channels + 7) / 8 + 1) * height;
    const std::uint64_t coded = pngImageBytes(file);
    // For 1000 x 1000 RGB pixels of 8 bits, each row has 3001 bytes with its filter byte, so
    // 3001000 in all, and at least 2908 coded bytes are needed.
    if (coded * 1032 < raw) {
        png_destroy_read_struct(&p, &info, nullptr);
        return fail(why, "truncated PNG: " + std::to_string(coded) + " bytes of image data cannot hold its " +
                             std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    if (depth == 16) png_set_strip_16(p);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
    if (type == PNG_COLOR_TYPE_GRAY && depth > 1 && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
    // A transparency chunk becomes an alpha channel (a palette's through
    // its expansion above; gray of fewer than 8 bits is expanded to 8).
    if (transparent) png_set_tRNS_to_alpha(p);
    png_set_interlace_handling(p);
    // Must follow all the conversions set above: only then does libpng report the row size after
    // them, which is checked below.
    png_read_update_info(p, info);

    page.width = static_cast<long>(width);
    page.height = static_cast<long>(height);
    page.bits = bitonal ? 1 : 8;
    page.samples = colour || type == PNG_COLOR_TYPE_PALETTE ? 3 : 1;
    const std::size_t row = page.rowBytes();
    const auto samples = static_cast<std::size_t>(page.samples);
    // With transparency each pixel comes with its alpha after its samples.
    const std::size_t readRow = transparent ? row / samples * (samples + 1) : row;
    // libpng writes rows of its own size into memory laid out by `readRow`, so the two must be
    // equal. For 100 RGB pixels that is 300 bytes, or 400 with alpha.
    if (png_get_rowbytes(p, info) != readRow) {
        png_destroy_read_struct(&p, &info, nullptr);
        page = PlainPage();
        return fail(why, "unsupported PNG layout");
    }
    std::vector<unsigned char> withAlpha;
    // An opaque page is decoded straight into its own rows; one with transparency goes through a
    // second buffer, since its rows are longer than the page's.
    std::vector<unsigned char>& read = transparent ? withAlpha : page.rows;
    read.resize(readRow * height);
    source.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) source.rows[y] = read.data() + y * readRow;
    png_read_image(p, source.rows.data());
    // Reads on to the end chunk, so a file cut after its last pixels is still refused.
    png_read_end(p, nullptr);
    if (transparent) {
        page.rows.resize(row * height);
        const unsigned char* from = withAlpha.data();
        unsigned char* to = page.rows.data();
        for (std::size_t pixel = 0, pixels = std::size_t{width} * height; pixel < pixels; ++pixel) {
            // Adding 127 rounds the division to the nearest level. A gray of 100 with alpha 128
            // gives 45312 / 255 = 177; alpha 0 gives 255 and alpha 255 keeps the sample.
            const unsigned alpha = from[samples];
            for (std::size_t c = 0; c < samples; ++c)
                *to++ = static_cast<unsigned char>((from[c] * alpha + 255u * (255u - alpha) + 127u) / 255u);
            from += samples + 1;
        }
    }
    if (bitonal) invertRows(page.rows);  // PNG's 1-bit gray has black at 0
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    // Without the metre unit the two numbers state only the shape of a pixel, so the resolution
    // stays 0. A value of 11811 per metre reads as 299.9994 dpi.
    if (png_get_pHYs(p, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm > 0 && yppm > 0) {
        page.xdpi = xppm * 0.0254;
        page.ydpi = yppm * 0.0254;
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

namespace {

struct PngWrite : PngErrors {
    std::vector<unsigned char>* out = nullptr;
    const PlainPage* page = nullptr;
    // One row, sized by writePng before encodePng runs. Its size also serves as the step from one
    // row of the page to the next.
    std::vector<unsigned char> scratch;
};
void pngSink(png_structp p, png_bytep data, png_size_t count) {
    auto* w = static_cast<PngWrite*>(png_get_io_ptr(p));
    w->out->insert(w->out->end(), data, data + count);
}
// Does nothing, as memory needs no flush, but it must be given: in its absence libpng would use
// its default, which takes the io pointer for a FILE.
void pngFlush(png_structp) {}

// Holds the jump point in a function of its own that owns nothing to release. After a failure it
// returns false, and writePng frees the libpng records in either case.
bool encodePng(png_structp p, png_infop info, PngWrite& sink) {
    if (setjmp(sink.jump) != 0) return false;
    const PlainPage& page = *sink.page;
    png_set_write_fn(p, &sink, pngSink, pngFlush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), page.bits,
                 page.samples == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (page.xdpi > 0 && page.ydpi > 0)
        png_set_pHYs(p, info, static_cast<png_uint_32>(page.xdpi / 0.0254 + 0.5),
                     static_cast<png_uint_32>(page.ydpi / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    // Writes the chunks before the image data, so the header and resolution must be set by now.
    png_write_info(p, info);
    for (long y = 0; y < page.height; ++y) {
        // The page is const, so the row is copied and any inversion is done on the copy.
        std::memcpy(sink.scratch.data(), page.rows.data() + y * sink.scratch.size(), sink.scratch.size());
        if (page.bits == 1)  // PNG's 1-bit gray has black at 0
            Kez::invertBytes(sink.scratch.data(), static_cast<std::int64_t>(sink.scratch.size()));
        png_write_row(p, sink.scratch.data());
    }
    png_write_end(p, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const PlainPage& page, std::string& why) {
    std::vector<unsigned char> bytes;
    PngWrite sink;
    sink.out = &bytes;
    sink.page = &page;
    sink.scratch.resize(page.rowBytes());
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<PngErrors*>(&sink), pngFailed, pngWarned);
    png_infop info = p != nullptr ? png_create_info_struct(p) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&p, nullptr);
        return fail(why, "out of memory");
    }
    const bool encoded = encodePng(p, info, sink);
    // Released before the result is looked at, so both outcomes share it. The error text lives in
    // `sink` and outlasts the libpng records.
    png_destroy_write_struct(&p, &info);
    if (!encoded) return fail(why, std::string("the PNG writer failed (") + sink.text + ")");
    return writeWhole(path, bytes.data(), bytes.size(), why);
}

}  // namespace KezTools
