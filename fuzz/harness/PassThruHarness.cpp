// The pass-through harness: a source over a connection without a scanner
// (every command at the scanner fails at once), each record's buffers
// guarded.
#include "harness/PassThruHarness.h"

#include <cstring>
#include <memory>

#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "harness/GuardedBuffer.h"

namespace KezFuzz {
namespace {

constexpr std::uint32_t kCodes[] = {0x41625271, 0x47744253, 0x47744449, 0x47745364, 0x4774584C, 0x52745043,
                                    0x52745243, 0x53745343, 0x5374534E, 0x53745364, 0x5374584C};
constexpr std::uint32_t kStates[] = {0, 1, 2, 4, 5};
constexpr std::size_t kHeader = 8;

}  // namespace

const char* runPassThru(const std::uint8_t* data, std::size_t size) {
    // An input of exactly 8 bytes still runs, with an empty payload.
    if (data == nullptr || size < kHeader) return nullptr;
    std::uint32_t code = 0;
    // Copied rather than read through a pointer, since data + 1 need not be aligned for a 32-bit
    // value.
    std::memcpy(&code, data + 1, sizeof code);
    if (data[0] < std::size(kCodes)) code = kCodes[data[0]];
    const std::size_t commandBytes = data[5] % 9;
    const std::uint32_t state = kStates[data[6] % std::size(kStates)];
    const bool noData = (data[7] & 1) != 0;

    COrvaQZDS source;
    source.mScanner = new COrvaQZ(nullptr);
    source.mState = state;
    source.mDeviceEvent = (data[7] & 2) != 0 ? kDeviceEventWaiting : kDeviceEventIdle;
    std::uint8_t codeBytes[4];
    std::memcpy(codeBytes, &code, sizeof codeBytes);
    // Only four code bytes exist to copy from, so a command of 6 bytes passes 4 here; shorter
    // commands pass just the start of the code.
    GuardedBuffer command(commandBytes, codeBytes, std::min<std::size_t>(commandBytes, 4));
    GuardedBuffer payload(size - kHeader, data + kHeader, size - kHeader);
    // With noData the pointer is null while DataBytes still states the payload's size, so a record
    // that promises room it does not have is among the cases.
    TW_PASSTHRU record{commandBytes ? command.data() : nullptr, static_cast<TW_UINT32>(commandBytes), 0,
                       noData ? nullptr : payload.data(), static_cast<TW_UINT32>(payload.size()), 0};
    const TW_UINT16 result = source.PassThru(nullptr, &record);
    source.mState = CDataSource::kClosed;  // nothing to end at destruction
    if (!command.intact() || !payload.intact()) return "a write past the record's buffers";
    if (result != TWRC_SUCCESS && result != TWRC_FAILURE && result != TWRC_CHECKSTATUS) return "an unknown result";
    // The code 0x47745364, row 3 of kCodes, is exempt: its success may report more in
    // DataBytesXfered than DataBytes. The test looks at the full code, even when commandBytes
    // passed fewer than four of its bytes.
    if (result == TWRC_SUCCESS && code != 0x47745364 && record.DataBytesXfered > record.DataBytes)
        return "more bytes reported than there was room for";
    return nullptr;
}

}  // namespace KezFuzz
