// A REQUEST SENSE over a host buffer of 0 to 20 bytes that the input
// fills, with a guard past its end: where the sense harnesses start.
#pragma once

#include <cstddef>

#include "Command/SenseCmd.h"
#include "harness/GuardedBuffer.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {

struct GuardedSense {
    // The buffer's length and its bytes come from `in`.
    explicit GuardedSense(Input& in)
        : length(in.byte() % 21),
          buffer(length, in.rest(), in.left()),
          sense(kCdb, sizeof kCdb, buffer.data(), static_cast<long>(length)),
          whole(length >= static_cast<std::size_t>(CSenseCmd::kSenseLength)) {
        in.skip(length);
    }

    static constexpr unsigned char kCdb[] = {0x03, 0, 0, 0, CSenseCmd::kSenseLength, 0};
    const std::size_t length;
    GuardedBuffer buffer;
    CSenseCmd sense;
    const bool whole;  // the buffer holds a whole record
};

}  // namespace KezFuzz
