// The Brenik scanner's raw sensor lines, made from finished side lines: the
// inverse of the model layer's collection.
//
// A side is read by three sensor segments A, B, C read out in parallel; a
// raw line of one colour plane holds 1728 sample groups at 600 dpi (864 at
// 300), a sample per segment (A, B, C at 0, 1, 2), or in a two-sided line
// a sample per segment and side (front A, B, C at 2, 4, 5, back at 3, 0,
// 1). The segments cover the line as B from group 26 (13 at 300 dpi) in
// sensor mode 0, from group 0 in mode 1, then A, then C up to where the
// line's 5104 (2552) image samples are complete; the samples outside that
// are the sensor's dummies. The back of a two-sided line is read mirrored.
// Samples are 8-bit, or 12-bit packed two in three bytes.
#pragma once

#include <cstdint>

namespace KezSim {

struct SensorGeometry {
    int groups;  // sample groups per raw line
    int width;   // image samples per side
};

// 600 dpi's sensor at 600, 300 dpi's at 300; any other resolution has none
// (groups 0).
SensorGeometry sensorGeometry(long dpi);

// Bytes of one raw line of one plane: groups x 3 (x 2 two-sided) samples.
long sensorLineBytes(long dpi, bool duplex, int bits);

// Writes one raw line into `raw` (sensorLineBytes bytes) from `width`
// samples of the front and, two-sided, of the back (null: one-sided).
// Samples are 0 to 255 for 8 bits, 0 to 4095 for 12. Dummy samples carry
// `dummy`.
void sensorRawLine(std::uint8_t* raw, const std::uint16_t* front, const std::uint16_t* back, long dpi, int mode,
                   int bits, std::uint16_t dummy);

}  // namespace KezSim
