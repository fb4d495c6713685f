// The seeded hostile host's commands, shared by the hostile-host tests of
// every model: command blocks of every registered code with random fields
// (data types and scan-parameter pages chosen among the known ones half the
// time), random CDB lengths, and random data lengths over exact-size heap
// buffers (the sanitizer tree catches any byte written past one), sent
// through one of the four command entries. A call must answer 0 or 5
// (check condition). The random source is any callable giving unsigned
// numbers: a seeded generator in the tests, the fuzzer's input in the
// hostile-host harness.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>

#include "Core/KezVSLinux.h"

namespace KezTest {

// A heap buffer of exactly n bytes (the sanitizers catch any byte past it).
struct HeapBuffer {
    explicit HeapBuffer(std::size_t n, unsigned char fill = 0xEE) : size(n), bytes(new unsigned char[n]) {
        for (std::size_t i = 0; i < n; ++i) bytes[i] = fill;
    }
    unsigned char* get() { return bytes.get(); }
    std::size_t size;
    std::unique_ptr<unsigned char[]> bytes;
};

namespace HostileChoices {

inline constexpr unsigned char kCodes[] = {0x03, 0x12, 0x1B, 0x24, 0x25, 0x28, 0x2A, 0x31,
                                           0xC5, 0xD5, 0xD6, 0xD8, 0xE4, 0xE5};
inline constexpr unsigned char kDataTypes[] = {0x00, 0x03, 0x80, 0x84, 0x85, 0x8B, 0x8C, 0x90,
                                               0x9B, 0xA1, 0xA7, 0xA8, 0xB0, 0xB1};
inline constexpr unsigned char kPages[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x10, 0x11, 0x12, 0x30,
                                           0x32, 0x33, 0x34, 0x36, 0x37, 0x3A, 0xFE, 0xFF};
inline constexpr unsigned long kLengths[] = {0, 1, 2, 5, 6, 8, 13, 14, 15, 16, 19, 20, 23, 24, 36, 52, 64, 128, 256, 1000};

template <typename Random, typename T, std::size_t N>
T pick(Random& random, const T (&from)[N]) {
    return from[random() % N];
}

}  // namespace HostileChoices

// One random command through one of the four entries; the entry's result.
template <typename Random>
long hostileCall(Random& random) {
    using namespace HostileChoices;
    unsigned char cdbBytes[10];
    for (unsigned char& b : cdbBytes) b = static_cast<unsigned char>(random());
    cdbBytes[0] = pick(random, kCodes);
    if (random() % 2 == 0) cdbBytes[2] = random() % 2 == 0 ? pick(random, kDataTypes) : pick(random, kPages);
    if (random() % 2 == 0) cdbBytes[4] = 0, cdbBytes[5] = static_cast<unsigned char>(random() % 32);
    if (random() % 3 == 0) cdbBytes[1] = static_cast<unsigned char>(random() % 8);
    const std::size_t cdbLength = random() % 12;
    HeapBuffer cdb(std::max<std::size_t>(cdbLength, 1));
    std::memcpy(cdb.get(), cdbBytes, std::min<std::size_t>(cdbLength, 10));

    const unsigned long length = random() % 3 == 0 ? random() % 2048 : pick(random, kLengths);
    HeapBuffer data(length);
    for (std::size_t k = 0; k < length; ++k) data.get()[k] = static_cast<unsigned char>(random());
    if (length > 5 && random() % 2 == 0) data.get()[4] = pick(random, kPages);

    switch (random() % 4) {
    case 0: return VSCommand(cdb.get(), cdbLength, data.get(), length);
    case 1: return VSExecWrite(cdb.get(), cdbLength, data.get(), length);
    case 2: return VSExecRead(cdb.get(), cdbLength, data.get(), length);
    default: return VSExecNone(cdb.get(), cdbLength);
    }
}

}  // namespace KezTest
