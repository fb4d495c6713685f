// Bytes mapped through a 256-entry table in place: p[i] = T[p[i]].
//
// The vector path looks a byte up in sixteen rows of 16 entries with byte
// shuffles. With R_k = T[16k .. 16k + 15] and, in each half of the table,
// D_k = R_k XOR R_(k-1) (D_0 = R_0, D_8 = R_8), a byte v, h = v >> 7 and
// x = v & 127, is
//   T[v] = XOR over k = 0 .. 7 of shuffle(D_(8h + k), x - 16k),
// because x - 16k keeps the low four bits of x, lies in 0 .. 127 for rows
// k up to x's own (x >> 4), and below that wraps to a byte with its top bit
// set, which the shuffle turns into 0: the XOR telescopes to
// R_(8h + (x >> 4))[x & 15]. Both halves are summed from the same indices
// and the top bit of v picks one. The AVX2 path (32 bytes a step) gives the
// same bytes as the plain loop. A 16-byte path is left out: with sixteen
// shuffles a step it is no faster than the plain loop's look-ups.
#pragma once

#include <cstdint>

namespace Kez::Morvi::ByteTables {

class ByteTable {
public:
    // `table` holds 256 entries; they are copied.
    explicit ByteTable(const std::uint8_t* table);

    // Maps n bytes from p on.
    void mapRow(std::uint8_t* p, std::int64_t n) const;
    // The plain loop, the reference of the vector paths.
    void mapRowPlain(std::uint8_t* p, std::int64_t n) const;

    // Every entry maps to itself: mapping changes nothing.
    bool identity() const { return m_identity; }

private:
    std::uint8_t m_table[256];
    alignas(32) std::uint8_t m_rows[16][16];  // D_0 .. D_15
    bool m_identity;
};

// Whether this processor has the vector paths (they run unless the library's
// switch, Kez/VectorPaths.h, selects the plain ones; tests compare both).
bool VectorPathAvailable();

}  // namespace Kez::Morvi::ByteTables
