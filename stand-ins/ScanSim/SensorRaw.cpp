/*
 * Builds a raw sensor line from finished side samples. sensorRawLine fills a line with the dummy
 * value, has place scatter one or two sides over it, then writes it as bytes or packed 12-bit
 * pairs; sensorLineBytes gives the buffer size for the same geometry.
 */
#include "ScanSim/SensorRaw.h"

#include <vector>

namespace KezSim {

SensorGeometry sensorGeometry(long dpi) {
    if (dpi == 600) return {1728, 5104};
    if (dpi == 300) return {864, 2552};
    return {0, 0};
}

long sensorLineBytes(long dpi, bool duplex, int bits) {
    const long samples = 3L * sensorGeometry(dpi).groups * (duplex ? 2 : 1);
    // Two samples take three bytes, an odd last one a full three: one side at 600 dpi has 5184
    // samples, or 7776 bytes.
    return bits == 12 ? (samples + 1) / 2 * 3 : samples;
}

namespace {

// The sample number (within a raw line) that carries image position p of a
// side whose segments sit at a, b, c of groups of `step` samples.
struct SideMap {
    int step, a, b, c;
};

void place(std::vector<std::uint16_t>& samples, const std::uint16_t* side, SensorGeometry g, int mode, SideMap m,
           bool mirrored) {
    const int firstB = mode == 0 ? g.groups * 26 / 1728 : 0;
    int p = 0;
    // p runs on through the three loops, so their order is the image order. In mode 0 at 600 dpi B
    // takes 1702 samples and A 1728, leaving 1674 for C; slots not reached keep the dummy.
    auto put = [&](int group, int segment) {
        const int x = mirrored ? g.width - 1 - p : p;
        samples[static_cast<std::size_t>(group * m.step + segment)] = side[x];
        ++p;
    };
    for (int k = firstB; k < g.groups; ++k) put(k, m.b);
    for (int k = 0; k < g.groups; ++k) put(k, m.a);
    for (int k = 0; p < g.width; ++k) put(k, m.c);
}

}  // namespace

void sensorRawLine(std::uint8_t* raw, const std::uint16_t* front, const std::uint16_t* back, long dpi, int mode,
                   int bits, std::uint16_t dummy) {
    const SensorGeometry g = sensorGeometry(dpi);
    if (g.groups == 0) return;
    const bool duplex = back != nullptr;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(3 * g.groups * (duplex ? 2 : 1)), dummy);
    if (duplex) {
        place(samples, front, g, mode, {6, 2, 4, 5}, false);
        place(samples, back, g, mode, {6, 3, 0, 1}, true);
    } else {
        place(samples, front, g, mode, {3, 0, 1, 2}, false);
    }
    if (bits != 12) {
        for (std::size_t k = 0; k < samples.size(); ++k) raw[k] = static_cast<std::uint8_t>(samples[k]);
        return;
    }
    for (std::size_t k = 0; k < samples.size(); k += 2, raw += 3) {
        const unsigned s0 = samples[k] & 0xFFF;
        // Low bits go first: 0xABC and 0x123 become the bytes BC, 3A, 12.
        const unsigned s1 = k + 1 < samples.size() ? samples[k + 1] & 0xFFF : 0;
        raw[0] = static_cast<std::uint8_t>(s0);
        raw[1] = static_cast<std::uint8_t>(s0 >> 8 | (s1 & 0x0F) << 4);
        raw[2] = static_cast<std::uint8_t>(s1 >> 4);
    }
}

}  // namespace KezSim
