// The Brenik calibration's results and the bytes of its file: six images
// (the white and black references of front and back, the raw white and
// black reference scans), each a presence byte and, when present, its
// 104-byte descriptor and pixels; the 80-byte calibration record; the
// light-curve block's length (64 bits) and the block; all as they lie in
// memory, but for the descriptors' buffer addresses, written as 0. The reader takes nothing on trust: every descriptor must pass
// createImg's checks and every size fit the bytes left, else it stops
// there and keeps nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/Img.h"
#include "MorviZeddik/AdjustLight.h"

// What a calibration leaves.
struct BrenikAdjustResults {
    Kez::Morvi::CImg white[2];  // front, back
    Kez::Morvi::CImg black[2];
    Kez::Morvi::CImg srcWhite;
    Kez::Morvi::CImg srcBlack;
    Kez::Morvi::Brenik::tagADJUSTINFO info{};
    std::vector<unsigned char> curve;  // the light-curve block
};

// Where the calibration file's bytes come from.
class AdjustByteSource {
public:
    virtual ~AdjustByteSource() = default;
    // Bytes not read yet.
    virtual std::uint64_t left() const = 0;
    // Exactly `n` bytes into `out`: false when they are not there.
    virtual bool read(void* out, std::uint64_t n) = 0;
};

// A source over bytes in memory.
class AdjustMemorySource final : public AdjustByteSource {
public:
    AdjustMemorySource(const unsigned char* data, std::uint64_t size) : m_data(data), m_size(size) {}
    std::uint64_t left() const override { return m_size - m_at; }
    bool read(void* out, std::uint64_t n) override;

private:
    const unsigned char* m_data;
    std::uint64_t m_size;
    std::uint64_t m_at = 0;
};

// Calls f(image, name) for the six images in file order.
template <typename Results, typename F>
void for_each_adjust_image(Results& r, F f) {
    f(r.white[0], "m_white[0]");
    f(r.white[1], "m_white[1]");
    f(r.black[0], "m_black[0]");
    f(r.black[1], "m_black[1]");
    f(r.srcWhite, "m_srcWhite");
    f(r.srcBlack, "m_srcBlack");
}

// Reads the records of a calibration file: true with all of them in `out`;
// false (out left empty) at the first record that is short, a descriptor
// createImg refuses, or a size beyond the bytes left.
bool read_adjust_results(AdjustByteSource& source, BrenikAdjustResults& out);
// The file's bytes of the results.
std::vector<unsigned char> adjust_results_bytes(const BrenikAdjustResults& results);

