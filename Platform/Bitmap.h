// Bitmap images for handing pages over as files: 1-bit black-and-white,
// 8-bit gray or 8-bit RGB, the colour planes interleaved or one after the
// other, each row bytesPerRow() long. A one-bit sample of 1 is white, as in
// an 8-bit sample 255 is.
//
// Representations: TIFF (uncompressed, one strip per row group, the
// resolution in dots per inch) through libtiff, and JPEG through the image
// library's encoder (1-bit pages become gray, planar colour is interleaved
// first). Both are read back: TIFF of these kinds (compressed or not,
// min-is-black or min-is-white, strips), JPEG gray or RGB as 8-bit
// interleaved. Damaged or unsupported data reads as nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Value.h"

namespace Kez::Platform {

class Bitmap {
public:
    // Each side at most this many pixels, the pixels at most this many
    // bytes (a damaged file's header allocates nothing beyond it).
    static constexpr int kMaxSide = 1 << 17;
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

    // Null for anything but 1x1-bit, 1x8-bit or 3x8-bit samples, sides out
    // of 1..kMaxSide, a row length below the minimum (0 asks for the
    // minimum) or more than 4096 bytes above it, more than kMaxBytes, or
    // when memory runs out.
    static std::unique_ptr<Bitmap> make(int width, int height, int bitsPerSample, int samplesPerPixel, bool planar,
                                        std::size_t bytesPerRow = 0);
    static std::unique_ptr<Bitmap> fromTiff(const void* data, std::size_t size);
    static std::unique_ptr<Bitmap> fromJpeg(const void* data, std::size_t size);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bitsPerSample() const { return m_bitsPerSample; }
    int samplesPerPixel() const { return m_samplesPerPixel; }
    int bitsPerPixel() const { return m_bitsPerSample * m_samplesPerPixel; }
    bool isPlanar() const { return m_planar; }
    int planes() const { return m_planar ? m_samplesPerPixel : 1; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    // Row `y` of plane `plane` (0 for interleaved data).
    std::uint8_t* row(int y, int plane = 0) { return m_pixels.data() + offset(y, plane); }
    const std::uint8_t* row(int y, int plane = 0) const { return m_pixels.data() + offset(y, plane); }
    // All planes, one after the other.
    std::uint8_t* data() { return m_pixels.data(); }
    std::size_t size() const { return m_pixels.size(); }

    double xResolution() const { return m_xResolution; }
    double yResolution() const { return m_yResolution; }
    void setResolution(double x, double y);

    std::optional<Bytes> tiffRepresentation() const;
    std::optional<Bytes> jpegRepresentation(int quality = 90) const;

    // Minimum bytes per row of one plane.
    static std::size_t minBytesPerRow(int width, int bitsPerSample, int samplesPerRow);

private:
    Bitmap() = default;
    std::size_t offset(int y, int plane) const {
        return (static_cast<std::size_t>(plane) * static_cast<std::size_t>(m_height) + static_cast<std::size_t>(y)) *
               m_bytesPerRow;
    }

    int m_width = 0;
    int m_height = 0;
    int m_bitsPerSample = 8;
    int m_samplesPerPixel = 1;
    bool m_planar = false;
    std::size_t m_bytesPerRow = 0;
    double m_xResolution = 72.0;
    double m_yResolution = 72.0;
    std::vector<std::uint8_t> m_pixels;
};

}  // namespace Kez::Platform
