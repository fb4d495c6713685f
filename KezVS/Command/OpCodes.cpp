/*
 * Answers two questions about an operation code: how long its CDB is and what name the logs show
 * for it. The lengths come from a 256-entry table indexed by the code, the names from a search of
 * a short list.
 */
#include "Command/OpCodes.h"

#include <array>
#include <cstdio>

namespace {

// Filled at compile time. The second loop must follow the first, because it overwrites the 6
// already stored for the listed codes below E0h with 10.
constexpr std::array<signed char, 256> kCdbSizes = [] {
    std::array<signed char, 256> sizes{};
    for (int code = 0; code < 256; ++code) sizes[code] = code >= 0xE0 ? 10 : 6;
    for (int code : {0x24, 0x25, 0x28, 0x2A, 0x31, 0x3B}) sizes[code] = 10;
    return sizes;
}();

struct DisplayName {
    unsigned char code;
    const char* name;
};

// Codes not listed (3Bh, C3h, C4h, E2h, E3h, E9h, FDh-FFh among the built
// ones) have no display name.
constexpr DisplayName kDisplayNames[] = {
    {0x00, "TestUnitReady"},    {0x03, "RequestSense"},   {0x12, "Inquiry"},
    {0x15, "ModeSelect"},       {0x16, "ReserveUnit"},    {0x17, "ReleaseUnit"},
    {0x1A, "ModeSense"},        {0x1B, "Scan"},           {0x24, "SetWindow"},
    {0x25, "GetWindow"},        {0x28, "Read"},           {0x2A, "Send"},
    {0x31, "ObjectPosition"},   {0xC5, "GetScannerStatus"}, {0xD5, "GetScanMode"},
    {0xD6, "DefineScanMode"},   {0xD8, "StopBatch"},      {0xE0, "GetAdjustData"},
    {0xE1, "SetAdjustData"},    {0xE4, "GetScanParameter"}, {0xE5, "SetScanParameter"},
};

}  // namespace

int cdb_size(unsigned char code) { return kCdbSizes[code]; }

char* cdb_name(char* buffer, unsigned char code) {
    const char* name = "uk";
    for (const DisplayName& d : kDisplayNames)
        if (d.code == code) name = d.name;
    // The longest names have 16 characters, so brackets and terminator bring them to exactly 19
    // bytes. A longer name would be cut here unless the constant grows.
    std::snprintf(buffer, kCdbNameBufferSize, "[%s]", name);
    return buffer;
}
