// Spread-count tables: one count per input sample that says how the samples
// of one axis map onto the samples of a resized axis.
//
// For a reduction a count is 1 on the last input sample of each run that
// makes one output sample and 0 elsewhere: exactly `out` entries are 1 and
// the last entry always is. For an enlargement each count (at least 1) says
// how many output samples the input sample makes; the counts add up to
// `out`. Equal sizes give all 1.
//
// One routine builds the tables of every user (the resolution stage with
// 64-bit entries, the moire filter and the colour-detection reducers with
// 16-bit entries); each caller maps the failure to its own code. The running
// values are 64-bit, so very long axes cannot overflow them.
#pragma once

#include <cstdint>
#include <vector>

namespace Kez::Morvi {

enum class SpreadResult {
    Ok,
    EmptyInput,  // the input size is below 1: the table would be empty
    BadOutput,   // the output size is below 1, or a count does not fit an entry
};

// Fills table[0 .. in-1]. The table must hold `in` entries.
template <class T>
SpreadResult BuildSpreadCountTable(T* table, std::int64_t out, std::int64_t in) noexcept;

extern template SpreadResult BuildSpreadCountTable<std::uint64_t>(std::uint64_t*, std::int64_t, std::int64_t) noexcept;
extern template SpreadResult BuildSpreadCountTable<std::uint16_t>(std::uint16_t*, std::int64_t, std::int64_t) noexcept;

// The moire filter's and the reducers' form: the table becomes `in` 16-bit
// entries. 0 on success; -2 for an empty input or one above 2^31 - 1
// samples (the table is left empty);
// -4 for an output size below 1 or an enlargement whose counts would not
// fit 16 bits. Throws std::bad_alloc when the vector cannot grow.
int MakeSpreadCountTable(std::vector<std::uint16_t>& table, std::int64_t out, std::int64_t in);

}  // namespace Kez::Morvi
