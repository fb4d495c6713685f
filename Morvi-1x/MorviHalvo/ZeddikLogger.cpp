/*
 * Holds two separate debug outputs. One copies a calibration record into the family's neutral
 * field structure and lets the family's writer print it. The other, save_bmp, writes a pixel
 * buffer as a bitmap: it checks the sizes, builds header and palette in memory, and only then
 * opens the file and writes the rows from last to first. Arguments it refuses therefore never
 * truncate an existing file.
 */
#include "MorviHalvo/ZeddikLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Kez/KezPaths.h"

namespace Kez::Morvi::Halvo {

namespace {

// The values are matched to AdjustBlock by position, so their order must follow that structure's
// members.
Brenik::ZeddikLogger::AdjustBlock block(const tagADJUSTDATA& d) {
    return {d.Gain1, d.Reserved1, d.Offset1, d.Reserved2, d.RedLED, d.GreenLED, d.BlueLED,
            d.Reserved3, d.Reserved4, d.Reserved5};
}

}  // namespace

void ZeddikLogger::writeADJUSTINFO(const tagADJUSTINFO& info) {
    AdjustFields f{};
    f.bDuplex = info.bDuplex;
    f.lXResolution = static_cast<std::uint32_t>(info.lXResolution);
    f.ScanMode = static_cast<std::uint32_t>(info.ScanMode);
    f.FrontLightSorce = static_cast<std::uint32_t>(info.FrontLightSorce);
    f.BackLightSorce = static_cast<std::uint32_t>(info.BackLightSorce);
    f.front = block(info.FrontAdjustInfo);
    f.back = block(info.BackAdjustInfo);
    // The first byte is the low one: bytes 34h and 12h give 1234h.
    f.ScanInfo = static_cast<std::uint32_t>(info.ScanInfo[0] | info.ScanInfo[1] << 8);
    writeAdjustFields(f);
}

}  // namespace Kez::Morvi::Halvo

namespace {

// Writes the low byte first whatever the host's byte order, as the bitmap format requires. Higher
// bits of v are dropped, which put32 relies on for its lower half.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

}  // namespace

extern "C" int save_bmp(const char* path, const unsigned char* pixels, long width, long height, long xResolution,
                        long yResolution, long bitsPerPixel, long lineLength) {
    if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0 || lineLength < 0) return -1;
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return -1;
    // Every size the header states must fit its field (signed 32 bits).
    constexpr long long kMax = 0x7FFFFFFF;
    // Rows are padded to a multiple of four bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) /
    // 32 = 8 words, so 32 bytes.
    const long long rowBytes = (static_cast<long long>(width) * bitsPerPixel + 31) / 32 * 4;
    // Dividing the limit by the height tests the product without forming it, so the multiplication
    // below cannot overflow.
    if (width > kMax || height > kMax || rowBytes > kMax / height) return -1;
    const long long palette = bitsPerPixel == 24 ? 0 : bitsPerPixel == 8 ? 256 : 2;
    const long long offset = 14 + 40 + 4 * palette;
    const long long imageBytes = rowBytes * height;
    if (imageBytes > kMax - offset) return -1;

    // Sized for the largest palette, 256 entries of four bytes. Only the first `offset` bytes are
    // written: 54 at 24 bits, 62 at 1 bit, 1078 at 8 bits.
    std::uint8_t header[54 + 4 * 256] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<std::uint32_t>(imageBytes + offset));
    put32(header + 10, static_cast<std::uint32_t>(offset));
    put32(header + 14, 40);
    put32(header + 18, static_cast<std::uint32_t>(width));
    // A positive height declares the rows bottom-up, which the row loop must match by starting at
    // the last line.
    put32(header + 22, static_cast<std::uint32_t>(height));
    put16(header + 26, 1);
    put16(header + 28, static_cast<std::uint32_t>(bitsPerPixel));
    put32(header + 34, static_cast<std::uint32_t>(imageBytes));
    // Dots per inch become dots per metre: 300 x 10000 / 254 = 11811.
    put32(header + 38, static_cast<std::uint32_t>(static_cast<long long>(xResolution) * 10000 / 254));
    put32(header + 42, static_cast<std::uint32_t>(static_cast<long long>(yResolution) * 10000 / 254));
    put32(header + 46, static_cast<std::uint32_t>(palette));
    put32(header + 50, static_cast<std::uint32_t>(palette));
    for (long long i = 0; i < palette; ++i) {
        const auto v = static_cast<std::uint8_t>(bitsPerPixel == 8 ? i : (i == 0 ? 255 : 0));
        std::uint8_t* e = header + 54 + 4 * i;
        e[0] = e[1] = e[2] = v;
    }

    std::FILE* f = Kez::KezPaths::openForWriting(path, Kez::KezPaths::OpenMode::Truncate);
    if (f == nullptr) return -1;
    bool good = std::fwrite(header, 1, static_cast<std::size_t>(offset), f) == static_cast<std::size_t>(offset);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    // The smaller of the two lengths, so the copy neither overruns the row buffer nor reads past
    // the source line.
    const std::size_t take = static_cast<std::size_t>(std::min<long long>(rowBytes, lineLength));
    for (long y = height - 1; good && y >= 0; --y) {
        const unsigned char* src = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(lineLength);
        // Must be repeated for every row, because the red and blue swap can move a byte beyond
        // `take`, where the next copy would not overwrite it.
        std::fill(row.begin(), row.end(), 0);
        std::memcpy(row.data(), src, take);
        // The padded row holds every pixel (a byte past the line is 0).
        if (bitsPerPixel == 24)
            for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); i += 3) std::swap(row[i], row[i + 2]);
        good = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose comes first in the expression so that it runs even after a failed write. Its own
    // result counts too, as buffered data may only reach the disk here.
    good = std::fclose(f) == 0 && good;
    return good ? 0 : -1;
}
