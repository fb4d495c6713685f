// TIFF and PNG pages for the tools, read and written without the image
// library: the tools' page reader takes them into its pages, and the tool
// over the shared library's exports alone (which must not link a second
// copy of the library) reads them into its own rows. TIFF goes through
// libtiff, PNG through libpng, both from the file's bytes in memory.
//
// What is read: TIFF pages of 1 bit (either photometric), 8-bit gray,
// 8-bit palette and 24-bit RGB (pixel order or separate planes),
// uncompressed, PackBits, LZW, Deflate or CCITT G3/G4, in strips or tiles,
// a file of one page (one of several is refused); PNG pages of any gray depth (1-bit kept as
// bits, 2 and 4 widened to 8), RGB, palette (as RGB), with alpha dropped
// and 16-bit samples reduced to 8. The stored resolution is the page's.
//
// A file whose header claims more than its bytes can hold is refused
// before the page's memory is taken, as the JPEG reader does: every TIFF
// strip or tile must lie inside the file, and the coded bytes of either
// format must be at least what its compression's largest ratio needs for
// the page claimed (PackBits 64:1, LZW 4096:1, Deflate 1032:1; CCITT one
// bit a row). A cut file that passes that is refused by the decoder, with
// its words, before the page is handed on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KezTools {

// A page as the codecs read and write it: rows top down, unpadded; 1-bit
// rows packed from the high bit, a set bit black (as PBM and a TIFF
// "min is white" page store it); 8-bit gray or RGB samples.
struct PlainPage {
    long width = 0, height = 0;
    int samples = 1;  // 1 or 3
    int bits = 8;     // 1 (gray only) or 8
    double xdpi = 0, ydpi = 0;  // 0: the file states none
    std::vector<unsigned char> rows;

    std::size_t rowBytes() const {
        return bits == 1 ? (static_cast<std::size_t>(width) + 7) / 8
                         : static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    }
};

// The caller's bound on a page, asked before its memory is taken: false
// with `why` set for a size the caller will not read.
using PageBound = std::function<bool(long long width, long long height, int samples, std::string& why)>;

bool isTiff(const std::vector<unsigned char>& file);
bool isPng(const std::vector<unsigned char>& file);

// Read a whole file's bytes into `page`. False with `why` (a phrase in
// words: "truncated TIFF: ...", "unsupported PNG ...", the decoder's own
// reason) and `page` empty.
bool readTiff(const std::vector<unsigned char>& file, const PageBound& bound, PlainPage& page, std::string& why);
bool readPng(const std::vector<unsigned char>& file, const PageBound& bound, PlainPage& page, std::string& why);

// Write `page` whole or not at all (writeWhole): TIFF with 1-bit pages
// CCITT G4 coded ("min is white"), others Deflate; PNG with its
// resolution, when it has one, in dots per metre. False with `why`.
bool writeTiff(const std::string& path, const PlainPage& page, std::string& why);
bool writePng(const std::string& path, const PlainPage& page, std::string& why);

}  // namespace KezTools
