// A colour JPEG stream made by the codec alone, from rows of RGB pixels, for
// tests that check the library against what the codec itself writes or reads.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace KezTest {

struct CodecStreamForm {
    int lumaH = 2, lumaV = 2;  // the luma's sampling factors; chroma at 1x1
    bool progressive = false;
    int restartRows = 0;  // a restart marker after every this many MCU rows (0: none)
    int quality = 85;
};

// `rgb` holds `height` rows of `width` pixels, without padding.
inline std::vector<unsigned char> codecColourStream(const unsigned char* rgb, long width, long height,
                                                    const CodecStreamForm& form = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, form.quality, TRUE);
    c.comp_info[0].h_samp_factor = form.lumaH;
    c.comp_info[0].v_samp_factor = form.lumaV;
    c.restart_in_rows = form.restartRows;
    if (form.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgb) + static_cast<std::size_t>(c.next_scanline) * width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<unsigned char> out(buffer, buffer + length);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

// A CMYK stream (4 components, as print workflows leave them) of `width` x
// `height` flat pixels, made by the codec: a JPEG the tools refuse by name.
inline std::vector<unsigned char> codecCmykStream(long width, long height) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> line(static_cast<std::size_t>(width) * 4, 40);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<unsigned char> out(buffer, buffer + length);
    std::free(buffer);
    jpeg_destroy_compress(&c);
    return out;
}

}  // namespace KezTest
