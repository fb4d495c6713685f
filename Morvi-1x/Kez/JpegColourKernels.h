// The decoder's last step for colour (YCbCr) streams, done by the library
// instead of the codec where the library's vector path is faster: the two
// chroma components brought up to the luma's resolution by the codec's
// smooth upsampling, and each pixel turned into RGB by the codec's
// fixed-point formulas, bit for bit as the codec gives them.
//
// Upsampling (c: the chroma row at its own resolution; a row's first and
// last sample repeat past its ends):
//   2:1 across and down (h2v2): s[j] = 3*near[j] + far[j], where near is the
//   chroma row of the output row and far the one above it for an even
//   output row, below it for an odd one (the image's first and last chroma
//   rows repeat as well), then
//     out[2j]   = (3*s[j] + s[j-1] + 8) >> 4
//     out[2j+1] = (3*s[j] + s[j+1] + 7) >> 4
//   2:1 across only (h2v1): s[j] = c[j], then
//     out[2j]   = (3*s[j] + s[j-1] + 1) >> 2
//     out[2j+1] = (3*s[j] + s[j+1] + 2) >> 2
// Colour, with b = Cb - 128 and r = Cr - 128, arithmetic shifts, each
// result clamped to 0..255:
//   R = Y + ((91881*r + 32768) >> 16)
//   G = Y + ((-22554*b - 46802*r + 32768) >> 16)
//   B = Y + ((116130*b + 32768) >> 16)
// The vector path splits each product into a whole multiple of 65536 and a
// 16-bit high multiply of 2x whose rounding halves exactly: for any F,
//   (F*x + 32768) >> 16 == (mulhi16(2x, F) + 1) >> 1.
// The encoder's first step, the other way, for 2x2 chroma:
//   Y  = (19595*R + 38470*G + 7471*B + 32768) >> 16
//   Cb = (-11059*R - 21709*G + 32768*B + (128 << 16) + 32767) >> 16
//   Cr = (32768*R - 27439*G - 5329*B + (128 << 16) + 32767) >> 16
//   chroma sample j of a row pair a, b:
//     (a[2j] + a[2j+1] + b[2j] + b[2j+1] + (j even ? 1 : 2)) >> 2
// (every result lies within 0..255). The vector path sums the products of
// sample pairs; a weight of 32768, which 16 bits cannot hold, is a shift.
//
// Only an AVX-512 path is written: at AVX2 the codec's own step is as fast,
// so below AVX-512 the decoder leaves the step to the codec
// (VectorPathRuns()).
#pragma once

#include <cstdint>

namespace JpegColourKernels {

// The chroma components' resolution against the luma's.
enum class Chroma { Full, HalfAcross, HalfAcrossAndDown };

// Chroma samples of a component row of `width` output pixels: (width + 1) / 2
// when halved across, else width.
inline long chromaSamples(long width, Chroma chroma) { return chroma == Chroma::Full ? width : (width + 1) / 2; }

// Scratch an upsampled row needs: the column sums of `chromaSamples` samples
// and one more at each end.
inline long sumScratch(long width) { return (width + 1) / 2 + 2; }

// One output row of a chroma component: `width` samples (one more when the
// width is odd) from the component's `near` row and, for h2v2, its `far`
// row (ignored otherwise). `sums` holds sumScratch(width) values. Not for
// Chroma::Full, whose rows are used as they are.
void UpsampleRow(unsigned char* out, const unsigned char* near, const unsigned char* far, long width, Chroma chroma,
                 std::int16_t* sums);

// One RGB row of `width` pixels from the luma row and the two full-width
// chroma rows.
void ConvertRow(unsigned char* rgb, const unsigned char* y, const unsigned char* cb, const unsigned char* cr,
                long width);

// The Y, Cb and Cr samples of `width` RGB pixels, each at full resolution.
void ToYCbCrRow(unsigned char* y, unsigned char* cb, unsigned char* cr, const unsigned char* rgb, long width);

// `n` chroma samples from two full-resolution rows of 2n samples each.
void DownsampleRow(unsigned char* out, const unsigned char* a, const unsigned char* b, long n);

// Whether the vector path runs now (the processor has AVX-512, the library's
// switch is on and its cap allows it, Kez/VectorPaths.h).
bool VectorPathRuns();

}  // namespace JpegColourKernels
