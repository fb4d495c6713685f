// Page files for the developer tools: reads a page from a raw image file
// (.kez), a BMP, a PNM (P4, P5, P6, comments allowed), a JPEG, a TIFF or
// a PNG (PageCodecs.h), telling why when it cannot, and writes them.
//
// 1-bit pages in the tools: a set bit is white, as the editing conversions
// (CImgEdit) make them and as saveBmp's palette (0 black, 1 white) shows
// them. A PBM (1 = black) is inverted on reading and writing, and a 1-bit
// BMP whose palette puts black at index 1 is inverted on reading, so that
// every 1-bit page a tool writes shows black ink on white paper. The
// library's binarisers set a bit for black: their pages go through
// invertBits before a tool writes them. Raw image files are taken and
// written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kez/Img.h"
#include "Kez/ImgFile.h"
#include "PageSize.h"  // the largest page read

namespace KezTools {

// Reads `path` by its content (the .kez extension picks the raw image
// file). False with `img` empty and `why` set to a sentence saying what is
// wrong: missing, not a regular file, empty, not an image, truncated,
// an unsupported BMP header, depth or compression, sizes beyond any page,
// or a JPEG stream that does not decode.
bool readPage(const std::string& path, Kez::Morvi::CImgFile& img, std::string& why);

// Writes a pixel-order or line-order page as PNM, the kind chosen by the
// extension: .pbm takes a 1-bit page (P4), .pgm an 8-bit gray page (P5),
// .ppm a colour page or a gray one (P6, the gray repeated in the three
// samples), .pnm any of them in its own kind; whole or not at all
// (writeWhole). False with `why` for a page the extension does not take,
// other depths or the system's reason for a write error.
bool writePnm(const std::string& path, const Kez::Morvi::CImg& img, std::string& why);

// Writes a page in the format its extension names: .kez, .bmp, .jpg or
// .jpeg (compressed at `quality`; a JPEG stream as it is; without a
// resolution the JFIF header says none: units 0, density 1 x 1), .tif,
// .tiff or .png (1-bit, 8-bit gray and 24-bit colour pages, as
// PageCodecs.h writes them), or a PNM kind as writePnm. Every output whole or not at all (writeWhole). False
// with `why`: a page the format does not take, or the system's reason.
bool writePage(const std::string& path, Kez::Morvi::CImgFile& img, int quality, std::string& why);

// Inverts every pixel of a 1-bit page (the line padding too); false for
// other depths.
bool invertBits(Kez::Morvi::CImg& img);

// The lower-case extension of a path, without the dot.
std::string extension(const std::string& path);

// A whole decimal number in [lo, hi]; false for anything else.
bool parseNumber(const char* text, long long lo, long long hi, long long& value);

}  // namespace KezTools
