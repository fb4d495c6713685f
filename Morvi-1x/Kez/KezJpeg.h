// Thin wrappers around the JPEG codec for compressing and decompressing in
// memory.
//
// The caller owns the codec object and a return point (a jmp_buf that stays
// valid while the object is in use). It installs the error manager with
// createErrorMgr / createDecompErrorMgr; after that every wrapper answers 0,
// or -1 when the codec reported an error, in which case the object has
// already been destroyed and the codec's message is kept for
// getLastErrorMsg / getDcmpLastErrorMsg. Those two message buffers are kept
// per thread: a caller reads its own failure, whatever other threads' codecs
// do meanwhile.
//
// Keep objects with destructors out of any frame between the wrapper call
// and the codec: an error returns through the wrapper non-locally.
//
// The wrappers are plain C functions, exported under these names by the
// libraries that carry the image library. The codec's error callbacks
// (my_error_exit and the others) are the library's own: a host's codec code
// may well define the same names.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Message buffers hold this many characters with the terminator.
inline constexpr int kJpegMessageLength = 200;

// The codec's error exits and message routines the error managers install.
void my_error_exit(j_common_ptr cinfo);
void my_output_message(j_common_ptr cinfo);
void my_dcmp_error_exit(j_common_ptr cinfo);
void my_dcmp_output_message(j_common_ptr cinfo);

extern "C" {

jpeg_error_mgr* createErrorMgr(j_compress_ptr cinfo, jpeg_error_mgr* err, std::jmp_buf* returnPoint);
const char* getLastErrorMsg();

// Starts a compression into the caller's destination manager, which owns
// whatever buffers it makes (the codec never allocates output of its own,
// so an error leaves nothing behind that the caller cannot free). Fast
// integer DCT, baseline quantisation tables, density in dots per inch, RGB
// input for 3 components and gray otherwise.
// A caller that writes every row in one compressToJpegFile call says so
// with `wholePage`: a colour page may then go through the library's own
// colour step (Kez/JpegColourKernels.h, the same stream).
int initJpegCompress(j_compress_ptr cinfo, jpeg_destination_mgr* dest, int quality, int width, int height,
                     int components, int xres, int yres, bool wholePage = false);
// Writes `rows` rows, `stride` bytes apart, from `first`; a part of a page
// started with `wholePage` fails with -1.
int compressToJpegFile(j_compress_ptr cinfo, long stride, long rows, const unsigned char* first);
int termJpegCompress(j_compress_ptr cinfo);

jpeg_error_mgr* createDecompErrorMgr(j_decompress_ptr cinfo, jpeg_error_mgr* err, std::jmp_buf* returnPoint);
const char* getDcmpLastErrorMsg();

// Reads the header of a stream in memory and starts decompression. A height
// of 0 or more replaces the header's height (for streams whose header does
// not know it). A caller that reads every row in one decompressFromJpegFile
// call says so with `wholePage`: a colour stream may then go through the
// library's own colour step (Kez/JpegColourKernels.h, the same bytes).
int initJpegDecompress(j_decompress_ptr cinfo, const unsigned char* data, unsigned long size, int height,
                       bool wholePage = false);
// Reads `rows` rows into rows `stride` bytes apart from `first`. A stride
// shorter than a decoded row, or more rows than are left, fails with -1, as
// does a part of a page started with `wholePage`.
int decompressFromJpegFile(j_decompress_ptr cinfo, long stride, long rows, unsigned char* first);
int termJpegDecompress(j_decompress_ptr cinfo);

}  // extern "C"
