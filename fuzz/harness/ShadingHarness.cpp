// The calibration-data harness: a connection without a scanner (no command
// is sent) takes a known calibration, then the input whole and cut short.
#include "harness/ShadingHarness.h"

#include <algorithm>
#include <cstring>

#include "Halvo/Core/Connection/OrvaQZ.h"

namespace KezFuzz {
namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr std::size_t kPointerWord = 8;  // within a descriptor

// A calibration of four one-line 8-bit gray images.
Kez::Platform::Bytes knownCalibration() {
    Kez::Platform::Bytes data(COrvaQZ::kCalibrationKeyBytes, 0x5A);
    for (int image = 0; image < COrvaQZ::kCalibrationImages; ++image) {
        // The first word, 104, is the size of these 13 words themselves. Word 7, at byte 56, is
        // the 3 that withoutPointers reads as the length of the image bytes behind the descriptor.
        const std::int64_t words[13] = {104, 0, 0, 0, 3, 1, 3, 3, 8, 1, 0, 300, 300};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
        data.insert(data.end(), bytes, bytes + sizeof words);
        // Each image gets its own values, such as 32, 33, 34 for image 2, so images that were
        // swapped or mixed up would show.
        for (int i = 0; i < 3; ++i) data.push_back(static_cast<std::uint8_t>(image * 16 + i));
    }
    return data;
}

// The data with every descriptor's pointer word cleared; false when its
// descriptors do not walk to its end.
bool withoutPointers(Kez::Platform::Bytes& data) {
    std::size_t at = COrvaQZ::kCalibrationKeyBytes;
    for (int image = 0; image < COrvaQZ::kCalibrationImages; ++image) {
        if (data.size() < at + COrvaQZ::kShadingDescriptorBytes) return false;
        std::memset(data.data() + at + kPointerWord, 0, 8);
        std::uint64_t size;
        std::memcpy(&size, data.data() + at + 56, 8);
        at += COrvaQZ::kShadingDescriptorBytes;
        // Compared by subtraction because at + size could wrap round for a huge size; at is never
        // past the end here, so the difference cannot wrap. The step below therefore keeps at
        // within the data.
        if (size > data.size() - at) return false;
        at += size;
    }
    // Bytes left over behind the last image also make the data unsound.
    return at == data.size();
}

// Expects held with its pointer words already cleared, since out is compared only after its own
// are. Empty input must leave held in place whether or not it is taken.
const char* check(COrvaQZ& connection, const Kez::Platform::Bytes& input, const Kez::Platform::Bytes& held) {
    const bool taken = connection.SetShadingData(&input);
    Kez::Platform::Bytes out;
    connection.GetShadingData(&out);
    if (!withoutPointers(out)) return "calibration data that does not describe itself";
    if (!taken) return out == held ? nullptr : "a refusal that lost the earlier calibration";
    if (input.empty()) return out == held ? nullptr : "empty data that changed the calibration";
    Kez::Platform::Bytes expected = input;
    if (!withoutPointers(expected) || out != expected) return "data taken that does not come back";
    return nullptr;
}

}  // namespace

const char* runShadingData(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) size = 0;
    const Kez::Platform::Bytes input(data, data + std::min(size, kMaxInput));
    Kez::Platform::Bytes held = knownCalibration();
    // An input of 1000 bytes is tried at 1000, 500 and 999; the last cut lacks just the final
    // byte.
    for (const std::size_t cut : {input.size(), input.size() / 2, input.size() > 0 ? input.size() - 1 : 0}) {
        // A new connection for each cut, so that data taken in one round does not become the
        // earlier calibration of the next.
        COrvaQZ connection(nullptr);
        if (!connection.SetShadingData(&held)) return "the known calibration refused";
        Kez::Platform::Bytes expected = held;
        withoutPointers(expected);
        const Kez::Platform::Bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cut));
        if (const char* fault = check(connection, part, expected)) return fault;
    }
    return nullptr;
}

}  // namespace KezFuzz
