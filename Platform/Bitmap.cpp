/*
 * Holds pixels in one byte buffer and converts them to and from TIFF and JPEG streams that live in
 * memory. Both decoders get their buffer from make, so its limits on kind, side and total size
 * also bound what a stream can ask for. TIFF passes through libtiff with callbacks over a
 * MemoryFile; JPEG passes through libjpeg, with the codec's state in a record owned by the calling
 * method. Failures come back as null or an empty optional, without a reason. A TIFF keeps 1-bit
 * and planar layouts, whereas a JPEG is written as 8-bit gray or interleaved RGB, so a 1-bit
 * bitmap returns from it as 8-bit gray.
 */
#include "Platform/Bitmap.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>  // after <cstdio>, whose FILE it uses
#include <jerror.h>
#include <tiffio.h>

namespace Kez::Platform {
namespace {

// A TIFF file in memory: reading from a buffer or writing into a vector.
struct MemoryFile {
    // Set for reading only. While it is null, memoryRead reports the end of the data.
    const std::uint8_t* in = nullptr;
    // Set for writing only. While it is null, memoryWrite fails and memorySeek refuses to pass the
    // end.
    Bytes* out = nullptr;
    std::size_t size = 0;
    // Shared by reads, writes and seeks, as in a file with one offset.
    std::size_t position = 0;
};

// Copies at most what is left, so a read across the end comes back short: with size 100 and
// position 90, a request for 20 returns 10. A read at or past the end returns 0.
tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (f->in == nullptr || count < 0 || f->position >= f->size) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(count), f->size - f->position);
    std::memcpy(buffer, f->in + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}

// Overwrites in place and grows the vector only when the write passes its end, since libtiff goes
// back to patch offsets it wrote earlier. A gap left by an earlier seek is filled with zeros by
// resize.
tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (f->out == nullptr || count < 0) return -1;
    std::size_t n = static_cast<std::size_t>(count);
    // An exception must not travel through libtiff's C frames, so a failed allocation becomes the
    // -1 that reports a write error.
    try {
        if (f->position + n > f->out->size()) f->out->resize(f->position + n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(f->out->data() + f->position, buffer, n);
    f->position += n;
    f->size = f->out->size();
    return count;
}

// The offset is unsigned, so a negative one arrives as a huge number; the sum then wraps below
// base and is refused. The cap of 2^40 bytes keeps a damaged offset from becoming a position that
// a later write would try to grow to.
toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
    std::uint64_t target = base + offset;
    if (target < base || target > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    // Reading may not seek past the end; writing grows the file when written.
    if (f->out == nullptr && target > f->size) return static_cast<toff_t>(-1);
    f->position = static_cast<std::size_t>(target);
    return target;
}

// Nothing to release: the MemoryFile and its buffers belong to the function that opened the TIFF.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
// Answering 0 tells libtiff that the data cannot be mapped, so it goes through memoryRead.
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its
// process-wide handlers that print it.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// The handlers and the limit of 2^30 bytes for a single allocation apply to this handle alone,
// leaving libtiff's global state untouched for other users in the process. The handle keeps a
// pointer to `file`, so `file` must outlive it.
TiffFile openMemory(MemoryFile& file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 30);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &file, memoryRead, memoryWrite, memorySeek, memoryClose,
                                  memorySize, noMap, noUnmap, options);
    TIFFOpenOptionsFree(options);
    return TiffFile(tif);
}

// Every byte, or every bit, turned over: white becomes black.
void invertRow(std::uint8_t* row, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
}

}  // namespace

// Rounds the bits of a row up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes, 10
// pixels of 8-bit RGB give 247 / 8 = 30. For a planar image callers pass 1 as the last argument,
// because each plane has rows of its own.
std::size_t Bitmap::minBytesPerRow(int width, int bitsPerSample, int samplesPerRow) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerSample) *
                static_cast<std::size_t>(samplesPerRow) +
            7) /
           8;
}

// Accepts 1-bit gray, 8-bit gray and 8-bit RGB, and returns null for another kind, a side outside
// 1 to kMaxSide, an unfit row length or a failed allocation. The pixels start as zeros, which is
// black.
std::unique_ptr<Bitmap> Bitmap::make(int width, int height, int bitsPerSample, int samplesPerPixel, bool planar,
                                     std::size_t bytesPerRow) {
    bool kindOk = (bitsPerSample == 1 && samplesPerPixel == 1) || (bitsPerSample == 8 && samplesPerPixel == 1) ||
                  (bitsPerSample == 8 && samplesPerPixel == 3);
    if (!kindOk || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    // The planar flag means nothing for a single sample and is dropped there, so planar bitmaps
    // have three planes.
    bool isPlanar = planar && samplesPerPixel == 3;
    std::size_t minimum = minBytesPerRow(width, bitsPerSample, isPlanar ? 1 : samplesPerPixel);
    if (bytesPerRow == 0) bytesPerRow = minimum;
    // A caller may pad its rows by up to 4096 bytes; 0 asks for the tightest row.
    if (bytesPerRow < minimum || bytesPerRow > minimum + 4096) return nullptr;
    std::size_t total = 0;
    // Planes are counted as extra rows: 100 by 50 planar RGB needs 100 bytes times 150 rows, the
    // same 15000 bytes as 300 times 50 interleaved.
    std::size_t rows = static_cast<std::size_t>(height) * (isPlanar ? 3u : 1u);
    if (__builtin_mul_overflow(bytesPerRow, rows, &total) || total > kMaxBytes) return nullptr;

    std::unique_ptr<Bitmap> bitmap(new (std::nothrow) Bitmap);
    if (!bitmap) return nullptr;
    bitmap->m_width = width;
    bitmap->m_height = height;
    bitmap->m_bitsPerSample = bitsPerSample;
    bitmap->m_samplesPerPixel = samplesPerPixel;
    bitmap->m_planar = isPlanar;
    bitmap->m_bytesPerRow = bytesPerRow;
    try {
        bitmap->m_pixels.assign(total, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return bitmap;
}

// Both values are taken or neither: a zero, negative or NaN value on one axis leaves the former
// pair in place.
void Bitmap::setResolution(double x, double y) {
    if (x > 0 && y > 0) {
        m_xResolution = x;
        m_yResolution = y;
    }
}

std::optional<Bytes> Bitmap::tiffRepresentation() const {
    Bytes out;
    MemoryFile file;
    file.out = &out;
    {
        // The handle lives in an inner block because closing it may still write through `file`
        // into `out`; it has to be gone before `out` is returned.
        TiffFile tif = openMemory(file, "w");
        if (!tif) return std::nullopt;
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(m_width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(m_height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(m_bitsPerSample));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(m_samplesPerPixel));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, m_samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, m_planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(m_xResolution));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(m_yResolution));
        // libtiff works the strip size out from the scanline size, so width, depth, samples and
        // planar layout must be set before this call.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

        // The file gets rows without the bitmap's padding, so this is the minimum length and not
        // bytesPerRow.
        const std::size_t rowBytes = minBytesPerRow(m_width, m_bitsPerSample, m_planar ? 1 : m_samplesPerPixel);
        std::vector<std::uint8_t> scratch(std::max<std::size_t>(rowBytes, static_cast<std::size_t>(TIFFScanlineSize(t))));
        for (int plane = 0; plane < planes(); ++plane) {
            for (int y = 0; y < m_height; ++y) {
                // The codec may work in the row it is given: hand it a copy.
                std::memcpy(scratch.data(), row(y, plane), rowBytes);
                if (TIFFWriteScanline(t, scratch.data(), static_cast<std::uint32_t>(y),
                                      static_cast<std::uint16_t>(plane)) != 1) {
                    return std::nullopt;
                }
            }
        }
        // Closing reports no result, so the flush here is what brings a failed final write to
        // light.
        if (TIFFFlush(t) != 1) return std::nullopt;
    }
    return out;
}

std::unique_ptr<Bitmap> Bitmap::fromTiff(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    MemoryFile file;
    file.in = static_cast<const std::uint8_t*>(data);
    file.size = size;
    // The "m" in the mode turns off memory mapping, in line with noMap.
    TiffFile tif = openMemory(file, "rm");
    if (!tif) return nullptr;
    TIFF* t = tif.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planarConfig = PLANARCONFIG_CONTIG;
    if (TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return nullptr;
    }
    // These three tags may be absent from a valid file; the defaulted getter then supplies the
    // standard's values, such as one bit and one sample.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planarConfig);
    // The depth of gray is not tested here: a 16-bit gray file passes this line and is turned down
    // by make, as is a width or height of 0.
    bool gray = samples == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    bool rgb = samples == 3 && bits == 8 && photometric == PHOTOMETRIC_RGB;
    if ((!gray && !rgb) || width > static_cast<std::uint32_t>(kMaxSide) || height > static_cast<std::uint32_t>(kMaxSide)) {
        return nullptr;
    }
    bool planar = rgb && planarConfig == PLANARCONFIG_SEPARATE;
    std::unique_ptr<Bitmap> bitmap =
        make(static_cast<int>(width), static_cast<int>(height), bits, samples, planar);
    if (!bitmap) return nullptr;

    float xres = 0, yres = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres)) {
        bitmap->setResolution(xres, yres);
    }
    const std::size_t rowBytes = bitmap->bytesPerRow();
    const tmsize_t scanline = TIFFScanlineSize(t);
    // Each row copies rowBytes out of a scratch line of `scanline` bytes, so a shorter scanline
    // would mean reading past its end.
    if (scanline <= 0 || static_cast<std::size_t>(scanline) < rowBytes) return nullptr;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(scanline));
    // Rows are asked for in file order, plane by plane, because compressed strips can only be
    // decoded forwards.
    for (int plane = 0; plane < bitmap->planes(); ++plane) {
        for (int y = 0; y < bitmap->height(); ++y) {
            if (TIFFReadScanline(t, scratch.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) != 1) {
                return nullptr;
            }
            std::memcpy(bitmap->row(y, plane), scratch.data(), rowBytes);
            // Bitmaps hold 0 as black, so a file that stores 0 as white is turned over: an 8-bit
            // 200 becomes 55.
            if (photometric == PHOTOMETRIC_MINISWHITE) invertRow(bitmap->row(y, plane), rowBytes);
        }
    }
    return bitmap;
}

namespace {

// JPEG through the codec (libjpeg) directly. A codec error leaves through
// longjmp to the setjmp of the one function below that runs the codec;
// everything that must outlive that jump lives in the caller's Codec
// record, so nothing is left unfreed. A warning that means data was made
// up (a stream that ended early, a damaged segment) fails the decoding.
struct CodecError {
    // codecExit and codecMessage cast the codec's err pointer back to CodecError, which holds only
    // while mgr is the first member.
    jpeg_error_mgr mgr{};  // first: the codec's error pointer is this record's
    std::jmp_buf jump;
    bool dataMissing = false;
};

// libjpeg requires that error_exit does not return. The jump buffer must have been set by a
// function that is still running.
[[noreturn]] void codecExit(j_common_ptr c) { std::longjmp(reinterpret_cast<CodecError*>(c->err)->jump, 1); }

// Warnings come with a negative level. The four listed mean missing or damaged data and are only
// noted here, so decoding runs on and decode rejects the result at its end.
void codecMessage(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace messages
    switch (c->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC: reinterpret_cast<CodecError*>(c->err)->dataMissing = true; break;
        default: break;
    }
}

// jpeg_std_error fills in the whole handler table, so the two replacements must come after it.
void quietCodec(CodecError& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = codecExit;
    e.mgr.emit_message = codecMessage;
}

unsigned short density(double dpi) { return static_cast<unsigned short>(std::clamp(dpi + 0.5, 1.0, 65535.0)); }

struct Encoding {
    CodecError error;
    jpeg_compress_struct codec{};
    unsigned char* stream = nullptr;  // the codec's own buffer (malloc)
    unsigned long length = 0;
    std::vector<std::uint8_t> line;  // one interleaved 8-bit row
};

// The bitmap's rows as 8-bit interleaved lines: 1-bit as gray (a set bit
// white), planes interleaved.
bool encode(const Bitmap& b, int quality, Encoding& e) {
    quietCodec(e.error);
    e.codec.err = &e.error.mgr;
    // Set before the codec is created, since creation itself can fail through codecExit. A codec
    // error comes back here with a non-zero value.
    if (setjmp(e.error.jump) != 0) return false;
    const int samples = b.bitsPerSample() == 1 ? 1 : b.samplesPerPixel();
    jpeg_create_compress(&e.codec);
    jpeg_mem_dest(&e.codec, &e.stream, &e.length);
    e.codec.image_width = static_cast<JDIMENSION>(b.width());
    e.codec.image_height = static_cast<JDIMENSION>(b.height());
    e.codec.input_components = samples;
    e.codec.in_color_space = samples == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&e.codec);
    // A negative quality selects 75, and values above 100 are cut to 100.
    jpeg_set_quality(&e.codec, quality < 0 ? 75 : std::min(quality, 100), TRUE);
    e.codec.density_unit = 1;  // dots per inch
    e.codec.X_density = density(b.xResolution());
    e.codec.Y_density = density(b.yResolution());
    jpeg_start_compress(&e.codec, TRUE);
    std::uint8_t* out = e.line.data();
    for (int y = 0; y < b.height(); ++y) {
        const std::uint8_t* in = b.row(y);
        if (b.bitsPerSample() == 1) {
            // The leftmost pixel is the highest bit: for x = 10 the byte is in[1] and the shift is
            // 7 - 2 = 5.
            for (int x = 0; x < b.width(); ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        } else if (b.isPlanar()) {
            for (int x = 0; x < b.width(); ++x) {
                for (int s = 0; s < 3; ++s) out[3 * x + s] = b.row(y, s)[x];
            }
        } else {
            out = const_cast<std::uint8_t*>(in);  // written as it is: the codec only reads it
        }
        JSAMPROW rows[1] = {out};
        jpeg_write_scanlines(&e.codec, rows, 1);
        // The interleaved branch pointed `out` at the bitmap's own row; this returns it to the
        // scratch line.
        out = e.line.data();
    }
    jpeg_finish_compress(&e.codec);
    return true;
}

struct Decoding {
    CodecError error;
    jpeg_decompress_struct codec{};
    std::unique_ptr<Bitmap> bitmap;
};

bool decode(const void* data, std::size_t size, Decoding& d) {
    quietCodec(d.error);
    d.codec.err = &d.error.mgr;
    if (setjmp(d.error.jump) != 0) return false;
    jpeg_create_decompress(&d.codec);
    jpeg_mem_src(&d.codec, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    // Header fields are valid only after this call, and the output colour space must be chosen
    // between it and jpeg_start_decompress.
    if (jpeg_read_header(&d.codec, TRUE) != JPEG_HEADER_OK) return false;
    if (d.codec.num_components == 1) {
        d.codec.out_color_space = JCS_GRAYSCALE;
    } else if (d.codec.num_components == 3) {
        d.codec.out_color_space = JCS_RGB;
    } else {
        return false;
    }
    // Refuses an oversized image from its header alone, before the codec allocates its working
    // buffers.
    if (d.codec.image_width > static_cast<JDIMENSION>(Bitmap::kMaxSide) ||
        d.codec.image_height > static_cast<JDIMENSION>(Bitmap::kMaxSide)) {
        return false;
    }
    jpeg_start_decompress(&d.codec);
    d.bitmap = Bitmap::make(static_cast<int>(d.codec.output_width), static_cast<int>(d.codec.output_height), 8,
                            d.codec.output_components, false);
    if (!d.bitmap) return false;
    // Unit 1 is dots per inch; with another unit the bitmap keeps its default resolution.
    if (d.codec.density_unit == 1 && d.codec.X_density > 0 && d.codec.Y_density > 0) {
        d.bitmap->setResolution(d.codec.X_density, d.codec.Y_density);
    }
    // jpeg_read_scanlines advances output_scanline, which serves as both the loop counter and the
    // row to fill.
    while (d.codec.output_scanline < d.codec.output_height) {
        JSAMPROW rows[1] = {d.bitmap->row(static_cast<int>(d.codec.output_scanline))};
        jpeg_read_scanlines(&d.codec, rows, 1);
    }
    jpeg_finish_decompress(&d.codec);
    return !d.error.dataMissing;
}

}  // namespace

std::optional<Bytes> Bitmap::jpegRepresentation(int quality) const {
    Encoding e;
    try {
        // Three bytes a pixel are enough for the widest case, interleaved RGB; gray uses the first
        // third.
        e.line.resize(static_cast<std::size_t>(m_width) * 3);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::optional<Bytes> result;
    if (encode(*this, quality, e)) {
        try {
            // The bytes are copied out of the codec's buffer before it is freed below; if the copy
            // cannot be allocated, the result stays empty.
            result.emplace(e.stream, e.stream + e.length);
        } catch (const std::bad_alloc&) {
        }
    }
    jpeg_destroy_compress(&e.codec);
    std::free(e.stream);
    return result;
}

std::unique_ptr<Bitmap> Bitmap::fromJpeg(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    Decoding d;
    const bool decoded = decode(data, size, d);
    jpeg_destroy_decompress(&d.codec);
    // After a late failure d.bitmap may hold a partly filled image, so the flag decides and not
    // the pointer.
    return decoded ? std::move(d.bitmap) : nullptr;
}

}  // namespace Kez::Platform
