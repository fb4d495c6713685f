// Two-sided JPEG sheets as a scanner that reads both sides at once sends
// them: one stream whose frame header states one side, and whose restart
// intervals alternate between the sides, front, back, front, back, ...
//
// Both sides are encoded as baseline streams with the same quality, the
// same standard Huffman tables and the same restart interval (a marker
// after every `restartRows` rows of blocks), so their headers are equal
// byte for byte; the sheet is that header, then each side's intervals in
// turn, each but the last followed by a restart marker, then the end of
// the image. Gray or colour sides. For the receiving end's tests the writer
// can also put the last interval on the front (the back's last is left
// out), number the markers out of order, or cut the stream short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KezSim {

struct TwoSidedJpegSpec {
    long width = 0;   // one side's pixels
    long lines = 0;
    int samples = 3;  // 1 gray, 3 colour in pixel order
    long xdpi = 300, ydpi = 300;
    int quality = 80;
    int restartRows = 1;           // rows of blocks an interval holds, 1 or more
    bool lastOnFront = false;      // the back's last interval left out
    bool scrambledMarkers = false; // restart numbers drawn from `seed`, not D0, D1, ...
    std::uint32_t seed = 1;
    std::size_t cutAt = 0;         // above 0: only this many first bytes
};

struct TwoSidedJpeg {
    std::vector<std::uint8_t> sheet;        // the two-sided stream; empty when the description above is not valid
    std::vector<std::uint8_t> front, back;  // each side's own stream, as encoded
    std::size_t intervals = 0;              // intervals of a side's own stream
};

// Encodes the two sides (width x lines x samples bytes each, rows top
// down) and interleaves them.
TwoSidedJpeg makeTwoSidedJpeg(const TwoSidedJpegSpec& spec, const std::vector<std::uint8_t>& front,
                              const std::vector<std::uint8_t>& back);

// A side's rows on request, so that no side need be held whole: writes rows
// `y0` to `y0 + lines - 1` into `out`, width x samples bytes each.
using SideRows = std::function<void(long y0, long lines, std::uint8_t* out)>;

// The same from rows drawn a band at a time: the sheet and the sides'
// streams byte for byte as from whole sides of those rows.
TwoSidedJpeg makeTwoSidedJpeg(const TwoSidedJpegSpec& spec, const SideRows& front, const SideRows& back);

// One side's own stream as makeTwoSidedJpeg encodes it (empty when the
// spec is not valid or the codec fails).
std::vector<std::uint8_t> encodeSide(const TwoSidedJpegSpec& spec, const SideRows& rows);

}  // namespace KezSim
