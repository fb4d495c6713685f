#include "Kez/KezJpeg.h"

#include <cstring>

#include <jerror.h>

#include "Kez/JpegColourKernels.h"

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

// The chroma layout of a stream whose colour step the library can do
// (JpegColourKernels.h), read from its header: YCbCr to RGB at full scale,
// the codec's smooth upsampling, the luma at 1x1, 2x1 or 2x2 against two
// chroma components at 1x1, and rows wide enough for that upsampling (the
// codec replicates samples instead for chroma rows of two samples or less).
bool ownColourStep(j_decompress_ptr cinfo, JpegColourKernels::Chroma* chroma) {
    if (cinfo->num_components != 3 || cinfo->jpeg_color_space != JCS_YCbCr || cinfo->out_color_space != JCS_RGB ||
        cinfo->scale_num != cinfo->scale_denom || !cinfo->do_fancy_upsampling || cinfo->CCIR601_sampling ||
        cinfo->quantize_colors || cinfo->image_width < 8)
        return false;
    const jpeg_component_info* c = cinfo->comp_info;
    if (c[1].h_samp_factor != 1 || c[1].v_samp_factor != 1 || c[2].h_samp_factor != 1 || c[2].v_samp_factor != 1)
        return false;
    if (c[0].h_samp_factor == 1 && c[0].v_samp_factor == 1)
        *chroma = JpegColourKernels::Chroma::Full;
    else if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1)
        *chroma = JpegColourKernels::Chroma::HalfAcross;
    else if (c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2)
        *chroma = JpegColourKernels::Chroma::HalfAcrossAndDown;
    else
        return false;
    return true;
}

// A whole page through the library's colour step: the codec hands over its
// components a block row at a time (16 luma rows and 8 chroma rows at 2x2,
// else 8 and 8), kept in two slots, so that an output row's chroma row
// above or below is at hand. At 2x2 the last row of a block row waits for
// the next block row's first chroma row. Buffers come from the codec's
// image pool, freed with the codec object on every return.
void decodeThroughOwnColourStep(j_decompress_ptr cinfo, long stride, unsigned char* first) {
    using JpegColourKernels::Chroma;
    Chroma chroma = Chroma::Full;
    ownColourStep(cinfo, &chroma);
    const long width = static_cast<long>(cinfo->output_width);
    const long height = static_cast<long>(cinfo->output_height);
    const int lumaRows = cinfo->comp_info[0].v_samp_factor * DCTSIZE;
    const long chromaHeight = static_cast<long>(cinfo->comp_info[1].downsampled_height);
    JSAMPARRAY slots[3];
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        slots[c] = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               comp.width_in_blocks * DCTSIZE,
                                               static_cast<JDIMENSION>(2 * comp.v_samp_factor * DCTSIZE));
    }
    const JDIMENSION upsampledBytes = static_cast<JDIMENSION>(width + 1);
    JSAMPARRAY upsampled = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                        upsampledBytes, 2);
    auto* sums = static_cast<std::int16_t*>((*cinfo->mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
        static_cast<std::size_t>(JpegColourKernels::sumScratch(width)) * sizeof(std::int16_t)));

    // Row `row` of component c (its own resolution) in its slot.
    auto rowOf = [&](int c, long row) {
        const long perBlockRow = c == 0 ? lumaRows : DCTSIZE;
        return slots[c][((row / perBlockRow) & 1) * perBlockRow + row % perBlockRow];
    };
    auto emit = [&](long row) {
        unsigned char* out = first + row * stride;
        const unsigned char* y = rowOf(0, row);
        if (chroma == Chroma::Full) {
            JpegColourKernels::ConvertRow(out, y, rowOf(1, row), rowOf(2, row), width);
            return;
        }
        long nearRow = row, farRow = row;
        if (chroma == Chroma::HalfAcrossAndDown) {
            nearRow = row / 2;
            farRow = row % 2 == 0 ? nearRow - 1 : nearRow + 1;
            farRow = farRow < 0 ? 0 : farRow >= chromaHeight ? chromaHeight - 1 : farRow;
        }
        for (int c = 1; c < 3; ++c)
            JpegColourKernels::UpsampleRow(upsampled[c - 1], rowOf(c, nearRow), rowOf(c, farRow), width, chroma, sums);
        JpegColourKernels::ConvertRow(out, y, upsampled[0], upsampled[1], width);
    };

    const long blockRows = static_cast<long>(cinfo->total_iMCU_rows);
    for (long m = 0; m < blockRows; ++m) {
        JSAMPARRAY planes[3];
        for (int c = 0; c < 3; ++c) planes[c] = slots[c] + (m & 1) * cinfo->comp_info[c].v_samp_factor * DCTSIZE;
        if (jpeg_read_raw_data(cinfo, planes, static_cast<JDIMENSION>(lumaRows)) == 0) ERREXIT(cinfo, JERR_CANT_SUSPEND);
        const long top = m * lumaRows;
        long last = top + lumaRows - 1;
        if (chroma == Chroma::HalfAcrossAndDown) {
            if (m > 0 && top - 1 < height) emit(top - 1);
            --last;  // waits for the next block row
        }
        for (long row = top; row <= last && row < height; ++row) emit(row);
    }
    if (chroma == Chroma::HalfAcrossAndDown && blockRows > 0 && blockRows * lumaRows - 1 < height)
        emit(blockRows * lumaRows - 1);
    cinfo->output_scanline = cinfo->output_height;
}

// Whether a compression the caller started whole can take the library's
// colour step (JpegColourKernels.h): RGB to YCbCr at 2x2, no smoothing.
bool ownColourStep(j_compress_ptr cinfo) {
    const jpeg_component_info* c = cinfo->comp_info;
    return cinfo->input_components == 3 && cinfo->in_color_space == JCS_RGB && cinfo->jpeg_color_space == JCS_YCbCr &&
           cinfo->num_components == 3 && cinfo->smoothing_factor == 0 && !cinfo->CCIR601_sampling &&
           c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1 && JpegColourKernels::VectorPathRuns();
}

// A whole page through the library's colour step, a block row (16 rows) at
// a time, the codec's edges kept: past the right edge each row repeats its
// last Y, Cb and Cr sample up to the components' whole blocks; an odd last
// row is paired with itself; and the rows of the last block row past the
// page repeat the last Y and chroma rows. Buffers come from the codec's
// image pool.
void encodeThroughOwnColourStep(j_compress_ptr cinfo, long stride, const unsigned char* first) {
    const long width = static_cast<long>(cinfo->image_width);
    const long height = static_cast<long>(cinfo->image_height);
    const long lumaCols = static_cast<long>(cinfo->comp_info[0].width_in_blocks) * DCTSIZE;
    const long chromaCols = static_cast<long>(cinfo->comp_info[1].width_in_blocks) * DCTSIZE;
    auto pool = [&](long bytes, int rows) {
        return (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                           static_cast<JDIMENSION>(bytes), static_cast<JDIMENSION>(rows));
    };
    JSAMPARRAY planes[3] = {pool(lumaCols, 2 * DCTSIZE), pool(chromaCols, DCTSIZE), pool(chromaCols, DCTSIZE)};
    // Full-resolution chroma of a row pair: Cb of both rows, then Cr.
    JSAMPARRAY full = pool(2 * chromaCols, 4);
    auto repeatPast = [](unsigned char* row, long from, long to) {
        if (to > from) std::memset(row + from, row[from - 1], static_cast<std::size_t>(to - from));
    };

    const long blockRows = static_cast<long>(cinfo->total_iMCU_rows);
    for (long m = 0; m < blockRows; ++m) {
        for (long pair = 0; pair < DCTSIZE; ++pair) {
            const long row = m * 2 * DCTSIZE + 2 * pair;
            unsigned char* y0 = planes[0][2 * pair];
            unsigned char* y1 = planes[0][2 * pair + 1];
            if (row >= height) {
                // Past the page (never a block row's first pair): the last rows again.
                std::memcpy(y0, planes[0][2 * pair - 1], static_cast<std::size_t>(lumaCols));
                std::memcpy(y1, planes[0][2 * pair - 1], static_cast<std::size_t>(lumaCols));
                for (int c = 1; c < 3; ++c)
                    std::memcpy(planes[c][pair], planes[c][pair - 1], static_cast<std::size_t>(chromaCols));
                continue;
            }
            const unsigned char* rgb0 = first + row * stride;
            const unsigned char* rgb1 = row + 1 < height ? rgb0 + stride : rgb0;
            JpegColourKernels::ToYCbCrRow(y0, full[0], full[2], rgb0, width);
            JpegColourKernels::ToYCbCrRow(y1, full[1], full[3], rgb1, width);
            repeatPast(y0, width, lumaCols);
            repeatPast(y1, width, lumaCols);
            for (int r = 0; r < 4; ++r) repeatPast(full[r], width, 2 * chromaCols);
            JpegColourKernels::DownsampleRow(planes[1][pair], full[0], full[1], chromaCols);
            JpegColourKernels::DownsampleRow(planes[2][pair], full[2], full[3], chromaCols);
        }
        jpeg_write_raw_data(cinfo, planes, static_cast<JDIMENSION>(2 * DCTSIZE));
    }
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
                     int components, int xres, int yres, bool wholePage) {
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
    // The codec then takes the components instead of RGB rows.
    if (wholePage && ownColourStep(cinfo)) cinfo->raw_data_in = TRUE;
    jpeg_start_compress(cinfo, TRUE);
    return 0;
}

int compressToJpegFile(j_compress_ptr cinfo, long stride, long rows, const unsigned char* first) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_compress(cinfo);
        return -1;
    }
    if (cinfo->raw_data_in) {
        if (rows != static_cast<long>(cinfo->image_height) || cinfo->next_scanline != 0) {
            setMessage(g_compressMessage, "a page started whole is written in one call");
            jpeg_destroy_compress(cinfo);
            return -1;
        }
        encodeThroughOwnColourStep(cinfo, stride, first);
        return 0;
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

int initJpegDecompress(j_decompress_ptr cinfo, const unsigned char* data, unsigned long size, int height,
                       bool wholePage) {
    if (setjmp(*static_cast<std::jmp_buf*>(cinfo->client_data))) {
        jpeg_destroy_decompress(cinfo);
        return -1;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    JpegColourKernels::Chroma chroma;
    const bool headerHeight = height < 0 || static_cast<JDIMENSION>(height) == cinfo->image_height;
    if (height >= 0) cinfo->image_height = static_cast<JDIMENSION>(height);
    // The codec then hands over its components instead of RGB rows.
    if (wholePage && headerHeight && JpegColourKernels::VectorPathRuns() && ownColourStep(cinfo, &chroma))
        cinfo->raw_data_out = TRUE;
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
    if (cinfo->raw_data_out) {
        if (rows != left) {
            setMessage(g_decompressMessage, "a page started whole is read in one call");
            jpeg_destroy_decompress(cinfo);
            return -1;
        }
        decodeThroughOwnColourStep(cinfo, stride, first);
        return 0;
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
