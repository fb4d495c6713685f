// Seeded generator of hostile descriptors and records for the robustness
// tests. Every buffer is a heap block of exactly tImageSize bytes, so an
// address checker sees any read or write past what the descriptor says.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Kez/DescriptorCheck.h"
#include "Kez/KezTypes.h"

namespace KezTest {

inline constexpr std::int64_t kHugeValue = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMinValue = std::numeric_limits<std::int64_t>::min();

// One sample format a routine is meant to take.
struct PixelFormat {
    std::int64_t bps;
    std::int64_t spp;
    std::uint32_t order;
};

inline constexpr PixelFormat kBit1{1, 1, 0};
inline constexpr PixelFormat kGray8{8, 1, 0};
inline constexpr PixelFormat kRgb24{8, 3, 0};
inline constexpr PixelFormat kRgbLine{8, 3, 1};

// The bytes one stored row needs, and the rows stored for `height` lines.
inline std::int64_t minLineBytes(std::int64_t width, const PixelFormat& f) {
    const std::int64_t samples = f.order == Kez::LINE_ORDER ? 1 : f.spp;
    return (width * f.bps * samples + 7) / 8;
}
inline std::int64_t storedRowsOf(std::int64_t height, const PixelFormat& f) {
    return f.order == Kez::LINE_ORDER ? height * f.spp : height;
}

// The fields of a descriptor, for failure messages.
inline std::string describe(const tagKEZIMAGEINFO& in) {
    std::ostringstream o;
    o << "{ulSize " << in.ulSize << " lpImage " << (in.lpImage ? "set" : "null") << " w " << in.lWidth << " h "
      << in.lHeight << " sync " << in.lSync << " size " << in.tImageSize << " bps " << in.lBps << " spp " << in.lSpp
      << " order " << in.dwRGBOrder << "/" << in.dwRGBOrderHigh << " res " << in.lXResolution << "x"
      << in.lYResolution << " pos " << in.lXpos << "," << in.lYpos << "}";
    return o.str();
}

// A descriptor over its own heap buffer.
struct HostileImage {
    std::unique_ptr<std::uint8_t[]> buf;
    tagKEZIMAGEINFO info{};
    // Set when a mutation left a descriptor no routine can use safely
    // (missing buffer, rows beyond the buffer, a line longer than lSync, a
    // negative or absurd size).
    bool broken = false;

    tagKEZIMAGEINFO* desc() { return &info; }
    Kez::tagIMAGEINFO* plain() { return Kez::asImageInfo(&info); }

    // Replaces the buffer with one of exactly `bytes` bytes of `fill`.
    void resize(std::uint64_t bytes, std::uint8_t fill = 0) {
        buf.reset(new std::uint8_t[bytes]);
        if (bytes != 0) std::memset(buf.get(), fill, bytes);
        info.lpImage = buf.get();
        info.tImageSize = bytes;
    }
};

class HostileGen {
public:
    explicit HostileGen(std::uint32_t seed) : m_rng(seed) {}

    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(m_rng);
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <class T>
    T pick(std::initializer_list<T> values) {
        return *(values.begin() + range(0, static_cast<std::int64_t>(values.size()) - 1));
    }
    const PixelFormat& pick(const std::vector<PixelFormat>& formats) {
        return formats[static_cast<std::size_t>(range(0, static_cast<std::int64_t>(formats.size()) - 1))];
    }
    std::uint32_t word() { return static_cast<std::uint32_t>(m_rng()); }

    // A well-formed image of the format with random pixels.
    HostileImage valid(std::int64_t width, std::int64_t height, const PixelFormat& f, bool padded = true) {
        HostileImage img;
        std::int64_t sync = minLineBytes(width, f);
        if (padded && chance(30)) sync += range(1, 5);
        const std::int64_t rows = storedRowsOf(height, f);
        img.resize(static_cast<std::uint64_t>(sync * rows));
        for (std::uint64_t i = 0; i < img.info.tImageSize; ++i) img.buf[i] = static_cast<std::uint8_t>(m_rng());
        img.info.ulSize = Kez::kImageInfoSize;
        img.info.lWidth = width;
        img.info.lHeight = height;
        img.info.lSync = sync;
        img.info.lBps = f.bps;
        img.info.lSpp = f.spp;
        img.info.dwRGBOrder = f.order;
        img.info.lXResolution = pick<std::int64_t>({300, 300, 200, 600, 150});
        img.info.lYResolution = img.info.lXResolution;
        return img;
    }

    // A small image of one of the formats, then (`percent` of the time) one
    // to three hostile changes.
    HostileImage image(const std::vector<PixelFormat>& formats, int percent = 70, std::int64_t maxWidth = 300,
                       std::int64_t maxHeight = 40) {
        HostileImage img = valid(range(1, maxWidth), range(1, maxHeight), pick(formats));
        if (chance(percent)) {
            const std::int64_t n = range(1, 3);
            for (std::int64_t i = 0; i < n; ++i) mutate(img);
        }
        return img;
    }

    // One hostile change of a descriptor field.
    void mutate(HostileImage& img) {
        tagKEZIMAGEINFO& in = img.info;
        // Fields derived from the current ones only while those are sane.
        auto sane = [](std::int64_t v) { return v > 0 && v < (std::int64_t{1} << 30); };
        const std::int64_t w = sane(in.lWidth) ? in.lWidth : 1;
        const std::int64_t h = sane(in.lHeight) ? in.lHeight : 1;
        const std::int64_t sync = sane(in.lSync) ? in.lSync : 1;
        // An image of no rows has a buffer of no bytes, and a tImageSize of 0
        // reads as "size not given": a changed height or width would then be
        // rows that no routine can check. A one-byte buffer keeps the size a
        // size.
        if (in.tImageSize == 0 && in.lpImage != nullptr) img.resize(1, 0x5A);
        switch (range(0, 11)) {
            case 0:
                in.lWidth = pick<std::int64_t>({0, -1, -300, kHugeValue, kMinValue, std::int64_t{1} << 31,
                                                std::int64_t{1} << 40, std::int64_t{1} << 61, w + 1,
                                                w * 8 + 7});
                break;
            case 1:
                in.lHeight = pick<std::int64_t>({0, -1, -40, kHugeValue, kMinValue, std::int64_t{1} << 31,
                                                 std::int64_t{1} << 40, h + 1, h * 2});
                break;
            case 2:
                in.lSync = pick<std::int64_t>({0, -1, sync - 1, -sync, kHugeValue, kMinValue,
                                               std::int64_t{1} << 40, std::int64_t{1} << 62});
                break;
            case 3: {
                // A buffer smaller than the rows. (tImageSize 0 is the hosts' "size not
                // given": the routines then go by the rows, so it is not offered here.)
                const std::uint64_t size = in.tImageSize;
                img.resize(pick<std::uint64_t>({1, size / 2 + 1, size > 1 ? size - 1 : 1}), 0x5A);
                break;
            }
            case 4:
                in.lpImage = nullptr;
                img.broken = true;
                break;
            case 5:
                in.lBps = pick<std::int64_t>({0, 2, 3, 4, 7, 9, 12, 16, 24, 32, -8, 64, kHugeValue});
                break;
            case 6:
                in.lSpp = pick<std::int64_t>({0, 2, 4, -1, -3, std::int64_t{1} << 40, kHugeValue});
                break;
            case 7:
                in.dwRGBOrder = pick<std::uint32_t>({0, 1, 2, 3, 7, 0xFFFFFFFFu});
                in.dwRGBOrderHigh = chance(50) ? 0 : word();
                break;
            case 8:
                in.ulSize = pick<std::uint64_t>({0, 103, 105, ~std::uint64_t{0}});
                break;
            case 9:
                in.lXResolution = pick<std::int64_t>({0, -1, 1, 25, 72, kHugeValue, kMinValue, std::int64_t{1} << 31});
                if (chance(50)) in.lYResolution = pick<std::int64_t>({0, -1, 1, 72, kHugeValue, kMinValue});
                break;
            case 10:
                in.lXpos = pick<std::int64_t>({-1, kHugeValue, kMinValue, std::int64_t{1} << 40});
                in.lYpos = pick<std::int64_t>({-1, kHugeValue, 0, std::int64_t{1} << 40});
                break;
            default:
                // A line that does not fit the stored rows: more pixels than lSync holds.
                in.lWidth = sync * 8 + range(1, 64);
                break;
        }
        img.broken = in.lpImage == nullptr || !holdsItsRows(in);
    }

    // Whether the descriptor's buffer holds the rows its own sizes describe
    // (judged only for the sample formats a routine could take).
    static bool holdsItsRows(const tagKEZIMAGEINFO& in) { return Kez::descriptorHoldsRows(&in); }

private:
    std::mt19937 m_rng;
};

// A parameter record on the heap holding exactly `bytes` bytes of a T (at
// least its leading size field), so reads past a short record are seen.
template <class T>
class HostileRecord {
public:
    explicit HostileRecord(std::size_t bytes, const T& value = T{})
        : m_bytes(bytes < sizeof(T) ? bytes : sizeof(T)), m_buf(new std::uint8_t[m_bytes]) {
        std::memcpy(m_buf.get(), &value, m_bytes);
    }
    T* get() { return reinterpret_cast<T*>(m_buf.get()); }
    std::size_t bytes() const { return m_bytes; }

private:
    std::size_t m_bytes;
    std::unique_ptr<std::uint8_t[]> m_buf;
};

}  // namespace KezTest
