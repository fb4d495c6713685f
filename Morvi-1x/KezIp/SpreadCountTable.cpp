#include "KezIp/SpreadCountTable.h"

#include <algorithm>
#include <limits>

namespace Kez::Morvi {

template <class T>
SpreadResult BuildSpreadCountTable(T* table, std::int64_t out, std::int64_t in) noexcept {
    if (in < 1) return SpreadResult::EmptyInput;
    if (out < 1) return SpreadResult::BadOutput;
    std::fill(table, table + in, T(0));

    if (in > out) {
        // Reduction: a Bresenham walk over the input that marks the last
        // sample of every run. It marks out - 1 samples when the output is at
        // most half the input; the last sample then gets the final mark.
        std::int64_t acc = 0;
        std::int64_t sub = 0;
        for (std::int64_t i = 0; i < in; ++i) {
            acc += out - 1;
            if (acc - sub >= in - out) {
                table[i] += 1;
                sub += in - 1;
            }
        }
        if (2 * out <= in) table[in - 1] += 1;
    } else if (out > in) {
        // Enlargement: the same walk over the output, counting how many
        // output samples each input sample makes.
        std::int64_t k = 0;
        std::int64_t acc = 0;
        std::int64_t sub = 0;
        for (std::int64_t n = 0; n < out; ++n) {
            if (table[k] == std::numeric_limits<T>::max()) return SpreadResult::BadOutput;
            table[k] += 1;
            acc += in - 1;
            if (acc - sub >= out - in) {
                sub += out - 1;
                // The walk never steps past the last sample; stay there if a
                // rounding case would.
                if (k + 1 < in) ++k;
            }
        }
    } else {
        std::fill(table, table + in, T(1));
    }
    return SpreadResult::Ok;
}

template SpreadResult BuildSpreadCountTable<std::uint64_t>(std::uint64_t*, std::int64_t, std::int64_t) noexcept;
template SpreadResult BuildSpreadCountTable<std::uint16_t>(std::uint16_t*, std::int64_t, std::int64_t) noexcept;

int MakeSpreadCountTable(std::vector<std::uint16_t>& table, std::int64_t out, std::int64_t in) {
    table.clear();
    // An axis longer than any page is treated as a table that cannot be had.
    if (in < 1 || in > std::numeric_limits<std::int32_t>::max()) return -2;
    table.assign(static_cast<std::size_t>(in), 0);
    switch (BuildSpreadCountTable(table.data(), out, in)) {
        case SpreadResult::Ok: return 0;
        case SpreadResult::EmptyInput: table.clear(); return -2;
        case SpreadResult::BadOutput: break;
    }
    return -4;
}

}  // namespace Kez::Morvi
