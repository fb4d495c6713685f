#include "Kez/KezJpeg.h"

#include <cstring>

static_assert(JMSG_LENGTH_MAX <= kJpegMessageLength, "the message buffers must hold a whole codec message");

namespace {

// One pair per thread: codecs run on several pipeline threads at once, and
// each caller reads its own failure right after the call that failed.
thread_local char g_compressMessage[kJpegMessageLength];
thread_local char g_decompressMessage[kJpegMessageLength];

void setMessage(char* buffer, const char* text) {
    std::strncpy(buffer, text, kJpegMessageLength - 1);
    buffer[kJpegMessageLength - 1] = '\0';
}

}  // namespace

// ---------------------------------------------------------------- compression

jpeg_error_mgr* createErrorMgr(j_compress_ptr cinfo, jpeg_error_mgr* err, std::jmp_buf* returnPoint) {
    jpeg_std_error(err);
    err->error_exit = my_error_exit;
    err->output_message = my_output_message;
    cinfo->err = err;
    cinfo->client_data = returnPoint;
    return err;
}

void my_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(*static_cast<std::jmp_buf*>(cinfo->client_data), 1);
}

void my_output_message(j_common_ptr cinfo) { (*cinfo->err->format_message)(cinfo, g_compressMessage); }

const char* getLastErrorMsg() { return g_compressMessage; }

int initJpegCompress(j_compress_ptr cinfo, jpeg_destination_mgr* dest, int quality, int width, int height,
                     int components, int xres, int yres) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_compress(cinfo);
        return -1;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = dest;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = components;
    cinfo->in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_IFAST;
    cinfo->density_unit = 1;
    cinfo->X_density = static_cast<UINT16>(xres);
    cinfo->Y_density = static_cast<UINT16>(yres);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    return 0;
}

int compressToJpegFile(j_compress_ptr cinfo, long stride, long rows, const unsigned char* first) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_compress(cinfo);
        return -1;
    }
    // The rows go to the codec a few dozen at a time: it takes them in
    // groups of its own (16 lines for 2x2 sampling), and a call per row
    // costs more than the row's colour conversion.
    constexpr long kRowsPerCall = 32;
    JSAMPROW batch[kRowsPerCall];
    for (long i = 0; i < rows;) {
        const long n = rows - i < kRowsPerCall ? rows - i : kRowsPerCall;
        for (long k = 0; k < n; ++k) batch[k] = const_cast<JSAMPROW>(first + (i + k) * stride);
        // The destination never suspends, so the codec takes every row.
        jpeg_write_scanlines(cinfo, batch, static_cast<JDIMENSION>(n));
        i += n;
    }
    return 0;
}

int termJpegCompress(j_compress_ptr cinfo) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_compress(cinfo);
        return -1;
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return 0;
}

// ---------------------------------------------------------------- decompression

jpeg_error_mgr* createDecompErrorMgr(j_decompress_ptr cinfo, jpeg_error_mgr* err, std::jmp_buf* returnPoint) {
    jpeg_std_error(err);
    err->error_exit = my_dcmp_error_exit;
    err->output_message = my_dcmp_output_message;
    cinfo->err = err;
    cinfo->client_data = returnPoint;
    return err;
}

void my_dcmp_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(*static_cast<std::jmp_buf*>(cinfo->client_data), 1);
}

void my_dcmp_output_message(j_common_ptr cinfo) { (*cinfo->err->format_message)(cinfo, g_decompressMessage); }

const char* getDcmpLastErrorMsg() { return g_decompressMessage; }

int initJpegDecompress(j_decompress_ptr cinfo, const unsigned char* data, unsigned long size, int height) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_decompress(cinfo);
        return -1;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    if (height >= 0) cinfo->image_height = static_cast<JDIMENSION>(height);
    jpeg_start_decompress(cinfo);
    return 0;
}

int decompressFromJpegFile(j_decompress_ptr cinfo, long stride, long rows, unsigned char* first) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_decompress(cinfo);
        return -1;
    }
    const long rowBytes = static_cast<long>(cinfo->output_width) * cinfo->output_components;
    const long left = static_cast<long>(cinfo->output_height) - static_cast<long>(cinfo->output_scanline);
    if (stride < rowBytes || rows > left) {
        setMessage(g_decompressMessage, stride < rowBytes ? "row buffer shorter than a decoded row"
                                                          : "more rows requested than the image has");
        jpeg_destroy_decompress(cinfo);
        return -1;
    }
    // Rows are asked for a few dozen at a time, like the encoder's; the
    // codec may hand back fewer per call (a group of its own at most).
    constexpr long kRowsPerCall = 32;
    JSAMPROW batch[kRowsPerCall];
    for (long i = 0; i < rows;) {
        const long n = rows - i < kRowsPerCall ? rows - i : kRowsPerCall;
        for (long k = 0; k < n; ++k) batch[k] = first + (i + k) * stride;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, batch, static_cast<JDIMENSION>(n));
        if (got == 0) {
            setMessage(g_decompressMessage, "the decoder delivered no row");
            jpeg_destroy_decompress(cinfo);
            return -1;
        }
        i += static_cast<long>(got);
    }
    return 0;
}

int termJpegDecompress(j_decompress_ptr cinfo) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_decompress(cinfo);
        return -1;
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return 0;
}
