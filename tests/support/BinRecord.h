// The 32-byte binarisation record of the handle interface, for tests.
#pragma once

#include <cstdint>

#include "KezIp/BinInfo.h"

namespace KezTest {

// A record that will own its binariser, with its type and slices.
inline tagBINFUNCINFO binRecord(std::uint32_t type, std::int32_t slice1, std::int32_t slice2) {
    tagBINFUNCINFO r{};
    r.cbSize = kBinFuncInfoSize;
    r.dwType = type;
    r.lSlice1 = slice1;
    r.lSlice2 = slice2;
    return r;
}

}  // namespace KezTest
