// An image container that loads itself from and saves itself to files:
// uncompressed BMP, the library's raw image file (".kez" by convention),
// JPEG, PDF through the recognition library, and the header-only
// image-info file. Mostly debug dumps. Every
// operation answers a boolean; a load that fails leaves the image empty.
//
// Raw image file, little-endian, each descriptor field as 32 bits:
//   0 header size 52, 4 zero, 8 lXpos, 12 lYpos, 16 lWidth, 20 lHeight,
//   24 lSync, 28 tImageSize, 32 lBps, 36 lSpp, 40 ulRGBOrder,
//   44 lXResolution, 48 lYResolution, 52 the buffer's tImageSize bytes.
// The image-info file is the same 52 bytes with ulSize in the first word
// and no pixels.
#pragma once

#include <cstdint>

#include <cstdio>

#include "Kez/Img.h"

namespace Kez::Morvi {

class CImgFile : public CImg {
public:
    CImgFile() = default;
    ~CImgFile() override = default;

    // Bottom-up, uncompressed 1, 4, 8 or 24-bit files (1, 4 and 8-bit
    // pixels stay palette indices, whatever the palette; 24-bit pixels
    // become red, green, blue).
    bool loadBmp(const char* path);
    // Depth (lBps x lSpp) 1, 4, 8 or 24 in pixel or line order, with a gray
    // palette for the first three: for 1 bit, 0 black and 1 white (the
    // editing conversions' convention; a binariser's page, whose set bits
    // are black, shows as a negative unless inverted first).
    bool saveBmp(const char* path);
    // ceil(width x bitCount / 8) rounded up to a multiple of 4.
    static std::int64_t calcSync(long width, unsigned short bitCount);

    bool saveKez(const char* path);
    // The same into a file the caller opened (and closes).
    bool saveKez(std::FILE* file);
    // Accepts a pixel image that createImg would accept, or a JPEG stream
    // (order 3, lWidth > 0) whose lHeight and lSync are both -1 or describe
    // its pixels; every size is bounded by the file's length.
    bool loadKez(const char* path);
    // True when the file loads and matches this image in position, width,
    // line length, format and resolutions, and the first
    // min(tImageSize, file's tImageSize) bytes are equal: heights are not
    // compared, so a file holding the image's top part (or more) matches.
    bool compKez(const char* path);

    // Writes the JPEG stream of a compressed copy; the image is unchanged.
    bool saveJpg(const char* path, int quality);

    // Writes the image as a one-page PDF through the recognition library
    // (Kez/Recognition.h): `compact` asks for JPEG gray and colour page
    // images at `quality` (0 the library's default), `withText` for a
    // searchable text layer in the language `language`/`codepage` (both
    // taken as 0 without it). The path must contain ".pdf"; width and
    // height at most 10200; 1-bit (a set bit black), 8-bit gray, or 8-bit
    // colour in pixel order, its rows within the buffer; else false before
    // any call of the library. The document is written under a temporary
    // name beside `path` and renamed to it only when complete: a failure
    // leaves no file behind (and `path` as it was).
    bool savePdf(const char* path, bool compact, int quality, bool withText, unsigned language, unsigned codepage);

    static bool loadImgInf(const char* path, Kez::tagIMAGEINFO* info);
    static bool saveImgInf(const char* path, Kez::tagIMAGEINFO* info);
};

static_assert(sizeof(CImgFile) == sizeof(CImg), "CImgFile adds no fields");

}  // namespace Kez::Morvi
