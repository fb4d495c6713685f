// Runs of the rotation engine: the pixels of an output row (bilinear) or
// those that share one source row (nearest). Every bilinear output sample is
//   ((P[ix]*(4096-fx) + P[ix+1]*fx)*(4096-fy) + (Q[ix]*(4096-fx) + Q[ix+1]*fx)*fy) >> 24
// with ix, fx and fy taken from 12-bit fixed-point positions; the vector
// paths give the same bytes as the plain loop.
#pragma once

#include <cstdint>

namespace RotateKernels {

// One bilinear pixel of `Inc` samples from rows P and Q at (x, y); the
// weights add up to 2^24, so every sum fits 32 bits.
template <int Inc>
inline void BilinearPixel(unsigned char* d, const unsigned char* P, const unsigned char* Q, long x, long y) {
    const std::uint32_t fx = static_cast<std::uint32_t>(x & 4095);
    const std::uint32_t fy = static_cast<std::uint32_t>(y & 4095);
    const std::uint32_t gx = 4096 - fx;
    const std::uint32_t gy = 4096 - fy;
    const long o = (x >> 12) * Inc;
    const unsigned char* p = P + o;
    const unsigned char* q = Q + o;
    for (int c = 0; c < Inc; ++c) {
        const std::uint32_t top = p[c] * gx + p[c + Inc] * fx;
        const std::uint32_t bottom = q[c] * gx + q[c + Inc] * fx;
        d[c] = static_cast<unsigned char>((top * gy + bottom * fy) >> 24);
    }
}

// n gray or colour pixels from (x, y), stepping (vx, vy), each from its
// own row pair rows[iy], rows[iy + 1] (iy = y >> 12): the run may cross
// row pairs, so a slanted output row goes through in one call. vx > 0; every pixel's
// rows are in `rows`, y >= 0, and its ix + 1 lies inside the `rowBytes`.
void BilinearSpanGray(unsigned char* dst, const unsigned char* const* rows, long x, long y, long vx, long vy, long n,
                      std::int64_t rowBytes);
void BilinearSpanColor(unsigned char* dst, const unsigned char* const* rows, long x, long y, long vx, long vy, long n,
                       std::int64_t rowBytes);

// Nearest pixels of `inc` samples (1 or 3) from row P: pixel i is the
// source pixel (x + i vx) >> 12. Draws as many of the n pixels from the
// start as the vector path takes safely (0 < vx <= 4096, every load inside
// the row's `rowBytes`) and returns how many; the caller draws the rest.
// 0 when the vector paths are off or missing.
long NearestRunVector(unsigned char* dst, const unsigned char* P, long x, long vx, long n, std::int64_t rowBytes,
                      int inc);

// Whether this processor has the vector paths (they run unless the library's
// switch, Kez/VectorPaths.h, selects the plain ones; tests compare both).
bool VectorPathAvailable();

}  // namespace RotateKernels
