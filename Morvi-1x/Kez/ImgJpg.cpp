#include "Kez/ImgJpg.h"

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Kez/KezJpeg.h"  // before jerror.h, which needs the codec types
#include <jerror.h>
#include "Kez/KezLogger.h"
#include "Kez/PageMemory.h"

namespace Kez::Morvi {
namespace {

// The codec's output goes into a buffer of the library's allocator, grown
// by doubling; the buffer stays this object's until taken, so a codec error
// at any point leaves nothing that is not freed.
struct PageDestination {
    jpeg_destination_mgr mgr{};
    void* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;  // stream bytes, set when the codec finishes

    explicit PageDestination(std::size_t first) : capacity(first < 4096 ? 4096 : first) {
        mgr.init_destination = init;
        mgr.empty_output_buffer = grow;
        mgr.term_destination = term;
    }
    ~PageDestination() { PageMemory::release(buffer); }
    PageDestination(const PageDestination&) = delete;
    PageDestination& operator=(const PageDestination&) = delete;

    static PageDestination& of(j_compress_ptr cinfo) { return *reinterpret_cast<PageDestination*>(cinfo->dest); }

    static void init(j_compress_ptr cinfo) {
        PageDestination& d = of(cinfo);
        // The stream is written from the start and only its bytes are kept.
        d.buffer = PageMemory::allocUninitialised(d.capacity);
        if (d.buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        d.mgr.next_output_byte = static_cast<JOCTET*>(d.buffer);
        d.mgr.free_in_buffer = d.capacity;
    }
    static boolean grow(j_compress_ptr cinfo) {
        PageDestination& d = of(cinfo);
        const std::size_t larger = d.capacity * 2;
        void* next = larger > d.capacity ? PageMemory::allocUninitialised(larger) : nullptr;
        if (next == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
        std::memcpy(next, d.buffer, d.capacity);
        PageMemory::release(d.buffer);
        d.buffer = next;
        d.mgr.next_output_byte = static_cast<JOCTET*>(next) + d.capacity;
        d.mgr.free_in_buffer = larger - d.capacity;
        d.capacity = larger;
        return TRUE;
    }
    static void term(j_compress_ptr cinfo) {
        PageDestination& d = of(cinfo);
        d.length = d.capacity - d.mgr.free_in_buffer;
    }
};
static_assert(std::is_standard_layout_v<PageDestination> && offsetof(PageDestination, mgr) == 0);

// Runs the three compression steps; a codec error ends the step that was
// running (the object is then already destroyed) and is logged.
bool encode(const tagIMAGEINFO& d, int quality, PageDestination& dest) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    createErrorMgr(&cinfo, &err, &returnPoint);
    if (initJpegCompress(&cinfo, &dest.mgr, quality, static_cast<int>(d.lWidth), static_cast<int>(d.lHeight),
                         static_cast<int>(d.lSpp), static_cast<int>(d.lXResolution),
                         static_cast<int>(d.lYResolution), true) != 0) {
        KezLogger::writeLog("%s initJpegCompress() '%s'", "Compress", getLastErrorMsg());
        return false;
    }
    if (compressToJpegFile(&cinfo, static_cast<long>(d.lSync), static_cast<long>(d.lHeight),
                           static_cast<const unsigned char*>(d.lpImage)) != 0) {
        KezLogger::writeLog("%s compressToJpegFile() '%s'", "Compress", getLastErrorMsg());
        return false;
    }
    if (termJpegCompress(&cinfo) != 0) {
        KezLogger::writeLog("%s termJpegCompress() '%s'", "Compress", getLastErrorMsg());
        return false;
    }
    return true;
}

struct Decoded {
    long width = 0, height = 0, components = 0, xres = 0, yres = 0;
};

// Reads the header and then every row into `out`, which is created here.
// Set when the codec reported data it had to make up (a stream that ended
// early, a damaged entropy-coded segment).
thread_local bool t_bDataMissing = false;
thread_local void (*t_pfnEmit)(j_common_ptr, int) = nullptr;

void noteMissingData(j_common_ptr cinfo, int level) {
    if (level < 0) {
        switch (cinfo->err->msg_code) {
            case JWRN_JPEG_EOF:
            case JWRN_HIT_MARKER:
            case JWRN_HUFF_BAD_CODE:
            case JWRN_MUST_RESYNC: t_bDataMissing = true; break;
            default: break;
        }
    }
    t_pfnEmit(cinfo, level);
}

bool decode(const unsigned char* data, unsigned long size, CImg& out, Decoded& info) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf returnPoint;
    createDecompErrorMgr(&cinfo, &err, &returnPoint);
    t_bDataMissing = false;
    t_pfnEmit = err.emit_message;
    err.emit_message = noteMissingData;
    if (initJpegDecompress(&cinfo, data, size, -1, true) != 0) return false;
    info.width = static_cast<long>(cinfo.output_width);
    info.height = static_cast<long>(cinfo.output_height);
    info.components = cinfo.output_components;
    if (cinfo.density_unit == 1) {
        info.xres = cinfo.X_density;
        info.yres = cinfo.Y_density;
    }
    if (info.components != 1 && info.components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The codec writes every byte of every row (the rows have no padding),
    // or the page is dropped: no clearing first.
    tagIMAGEINFO form = CImg::describe(0, 0, info.width, info.height, CImg::calcMinSync(info.width, 8, info.components, PIXEL_ORDER),
                                       8, info.components, PIXEL_ORDER, info.xres, info.yres);
    out.createImgForOverwrite(form);
    if (out.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const tagIMAGEINFO& o = out.info();
    if (decompressFromJpegFile(&cinfo, static_cast<long>(o.lSync), info.height,
                               static_cast<unsigned char*>(o.lpImage)) != 0)
        return false;
    // Rows the codec had to make up (gray after a stream that ran out early)
    // mean a corrupt stream, not a page.
    if (t_bDataMissing) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    return termJpegDecompress(&cinfo) == 0;
}

}  // namespace

bool CImgJpg::Compress(const CImg& img, int quality, CImg& stream) {
    const tagIMAGEINFO& d = img.info();
    if (d.ulRGBOrder == LINE_ORDER || d.ulRGBOrder > 2) return false;
    // Only 8-bit gray and colour rows are what the codec reads; anything
    // else would make it read past the rows.
    if (d.lBps != 8 || (d.lSpp != 1 && d.lSpp != 3) || d.lpImage == nullptr) return false;
    if (d.lWidth <= 0 || d.lHeight <= 0 || d.lWidth > INT_MAX || d.lHeight > INT_MAX || d.lSync < d.lWidth * d.lSpp ||
        d.lSync > LONG_MAX / d.lHeight || static_cast<std::uint64_t>(d.lSync * d.lHeight) > d.tImageSize)
        return false;

    // A first buffer of a quarter of the pixels holds most pages' streams.
    PageDestination dest(static_cast<std::size_t>(d.tImageSize / 4));
    if (!encode(d, quality < 0 ? 75 : quality, dest)) return false;
    // The stream's buffer moves into the container.
    CImg out;
    tagIMAGEINFO* s = out;
    *s = d;
    s->ulRGBOrder = JPEG_ORDER;
    s->lpImage = dest.buffer;
    s->tImageSize = dest.length;
    dest.buffer = nullptr;
    stream.attachImg(out);
    return true;
}

bool CImgJpg::Compress(CImg& img, int quality) {
    const tagIMAGEINFO& d = img.info();
    if (d.ulRGBOrder > 2) return true;
    return Compress(img, quality, img);
}

bool CImgJpg::Decompress(const void* data, std::uint64_t size, CImg& out) {
    if (data == nullptr || size == 0 || size > ULONG_MAX) return false;
    CImg decoded;
    Decoded info;
    if (!decode(static_cast<const unsigned char*>(data), static_cast<unsigned long>(size), decoded, info)) return false;
    out.attachImg(decoded);
    return true;
}

bool CImgJpg::Decompress(const CImg& jpeg, CImg& out) {
    const tagIMAGEINFO& d = jpeg.info();
    if (d.ulRGBOrder != JPEG_ORDER || d.lpImage == nullptr) return false;
    CImg decoded;
    if (!Decompress(d.lpImage, d.tImageSize, decoded)) return false;
    tagIMAGEINFO* info = decoded;
    info->lXResolution = d.lXResolution;
    info->lYResolution = d.lYResolution;
    out.attachImg(decoded);
    return true;
}

bool CImg::convertToJpg(int quality) { return CImgJpg::Compress(*this, quality); }

}  // namespace Kez::Morvi
