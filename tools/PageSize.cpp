/*
 * Judges a page's dimensions and finds those a file claims from its first bytes alone. claimedSize
 * tells the format by its signature and hands the numbers back unjudged, so a caller has to put
 * them to pageSizeOk. The text header goes through pnmNumber, the binary ones through two
 * byte-order readers that check no bounds and depend on the length tests before them.
 */
#include "PageSize.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace KezTools {

namespace {

std::uint32_t little32(const std::vector<unsigned char>& b, std::size_t at) {
    // The top byte is widened before its shift, as 128 or more moved up 24 bits would not fit an
    // int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint32_t big32(const std::vector<unsigned char>& b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

}  // namespace

bool pageSizeOk(long long width, long long height) {
    // The sides are tested first, so the product is at most 72000 x 72000 and cannot overflow.
    // 32768 x 32768 is exactly 2^30 and passes; 40000 x 30000 fails on its pixels alone.
    return width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide &&
           width * height <= kMaxPagePixels;
}

std::string beyondAnyPage(long long width, long long height) {
    return "its size " + std::to_string(width) + " x " + std::to_string(height) + " is beyond any page (at most " +
           std::to_string(kMaxPageSide) + " pixels a side and " + std::to_string(kMaxPagePixels) + " pixels)";
}

bool pnmNumber(const std::vector<unsigned char>& b, std::size_t& at, long long& value) {
    for (;;) {
        while (at < b.size() && std::isspace(b[at])) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
            continue;
        }
        break;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    value = 0;
    while (at < b.size() && std::isdigit(b[at])) {
        value = value * 10 + (b[at++] - '0');
        // Tested after each digit, so a long run of digits cannot overflow the value.
        if (value > 1000000000) return false;
    }
    return true;
}

bool claimedSize(const std::vector<unsigned char>& b, long long& width, long long& height) {
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
        std::size_t at = 2;
        return pnmNumber(b, at, width) && pnmNumber(b, at, height);
    }
    // BMP: the information header's width and height (every header but the
    // 12-byte core one, whose fields are 16-bit).
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        const std::uint32_t header = little32(b, 14);
        if (header == 12) {
            width = b[18] | (b[19] << 8);
            height = b[20] | (b[21] << 8);
            return true;
        }
        if (header < 40) return false;
        width = static_cast<std::int32_t>(little32(b, 18));
        // llabs works in 64 bits, so even -2^31 has a positive counterpart; a stored -480 gives
        // 480.
        height = std::llabs(static_cast<std::int32_t>(little32(b, 22)));
        return true;
    }
    // PNG: the image header chunk comes first.
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= 24 && std::equal(kPng, kPng + 8, b.begin()) && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' &&
        b[15] == 'R') {
        width = big32(b, 16);
        height = big32(b, 20);
        return true;
    }
    return false;
}

}  // namespace KezTools
