// Each model's matrices from the sensor's red, green and blue to sRGB, in
// units of 1/1024: row i is output channel i (red, green, blue) as the
// weighted sum of the input red, green and blue. A model's sRGB stage
// fetches the one for its light path; the three accessors of a model give
// the same matrices (the light path only names the accessor), and only
// selector 1 picks a model's alternative matrix (Pavik has one matrix).
// Each model's accessors live in that model's unit (Models/), so a
// deliverable carries only its own model's matrices.
#pragma once

#include <cstdint>

namespace Kez::Morvi {

using SRGBMatrix = std::int64_t[3][3];

namespace Brenik {
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t selector);
}  // namespace Brenik

namespace Pavik {
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t selector);
}  // namespace Pavik

namespace Halvo {
void getSRGBMatrixFeeder(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFeederPhoto(SRGBMatrix& matrix, std::int64_t selector);
void getSRGBMatrixFlatbed(SRGBMatrix& matrix, std::int64_t selector);
}  // namespace Halvo

// Copies one matrix into the caller's array.
inline void copySRGBMatrix(SRGBMatrix& out, const SRGBMatrix& from) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = from[i][j];
}

}  // namespace Kez::Morvi
