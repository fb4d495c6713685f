// The byte-level helpers of the chip-family control: marker searches in a
// JPEG stream as a scanner sends it, the densities and frame size read
// from it, and the inversion of 1-bit data into the library's polarity.
//
// A scanner's stream is outside input: it may be cut anywhere. A marker
// counts only when the fields read behind it lie inside the stream, so a
// stream that ends within a marker's segment answers as one without that
// marker (null, or -1 for a value), and nothing is read past `length`.
//
//   APP0 (FF E0): x density at marker + 12, y density at + 14 (16-bit,
//                 big-endian), so the marker needs 16 bytes from its start.
//   SOF (FF C0 baseline, FF C2 progressive): height at marker + 5, width
//                 at + 7, so the marker needs 9 bytes.
#pragma once

#include "Kez/Img.h"

// The first FF E0 whose densities lie in the stream; null when there is
// none, for a null stream and for a length below 16.
const unsigned char* searchApp0(const unsigned char* data, long length);
// The first FF C0 or FF C2 whose height and width lie in the stream; null
// when there is none, for a null stream and for a length below 9.
const unsigned char* searchSOF(const unsigned char* data, long length);

// The JFIF densities and the frame's size of the stream an image holds
// (its buffer, tImageSize bytes); -1 when the marker is missing, the image
// is null or holds no buffer.
long get_xdpi_from_jpg(const Kez::Morvi::CImg* image);
long get_ydpi_from_jpg(const Kez::Morvi::CImg* image);
long get_width_from_jpg(const Kez::Morvi::CImg* image);
long get_height_from_jpg(const Kez::Morvi::CImg* image);

// Inverts every byte of the buffer (nothing for a null buffer or a length
// of 0 or less).
void memnegQZChip(char* data, long length);
