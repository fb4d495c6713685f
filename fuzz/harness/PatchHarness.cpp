// The patch-code harness: the input picks a descriptor, a record and the
// image's pixels (raw, or stripes across or along the lines, so that runs
// of bars can form), then the search runs on a buffer of exactly the size
// the descriptor's rows need, or a little less.
#include "harness/PatchHarness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "MorviPavik/PatchSearch.h"
#include "harness/GuardedBuffer.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {

namespace {

constexpr std::int64_t kMaxSide = 96;

// One input byte chooses the entry, so repeating a value raises its odds: in {8, 8, 1, 16, 4} the
// remainders 0 and 1 both give 8, about two draws in five.
template <class T, std::size_t N>
T pick(Input& in, const T (&values)[N]) {
    return values[in.byte() % N];
}

// Of the 256 values of k, 200 choose from the table, 20 for each entry, and the other 56 take a
// value straight from the input. The table holds the edges, one step past either side and the
// integer limits; 7 << 32 has only zeros in its low 32 bits, so it would pass for 0 if it were
// narrowed.
std::int64_t coordinate(Input& in, std::int64_t extent) {
    const std::int64_t values[] = {0, extent, extent / 2, -1, extent + 1, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX,
                                   std::int64_t{7} << 32};
    const std::uint8_t k = in.byte();
    return k < 200 ? values[k % 10] : in.wide();
}

// Fills the buffer: raw input bytes, or stripes of dark and light from the
// input, across rows (horizontal bars) or along them.
void fill(Input& in, unsigned char* bytes, std::size_t size, std::int64_t sync) {
    const std::uint8_t mode = in.byte() % 3;
    if (mode == 0) {
        const std::size_t n = std::min(size, in.left());
        if (n > 0) std::memcpy(bytes, in.rest(), n);
        in.skip(n);
        return;
    }
    std::size_t pos = 0;
    // The caller passes a sync of at least 1, so width is at least one byte and the loop moves on
    // each time.
    while (pos < size) {
        const std::uint8_t b = in.byte();
        // Mode 1 counts in whole rows, mode 2 in bytes. With b = 0x83 and a sync of 12, mode 1
        // writes (3 + 1) * 12 = 48 bytes of 0x10, four dark rows; mode 2 writes 4 bytes.
        const std::size_t width = static_cast<std::size_t>((b & 31) + 1) * (mode == 1 ? static_cast<std::size_t>(sync) : 1);
        const unsigned char value = (b & 0x80) != 0 ? 0x10 : 0xF0;
        const std::size_t end = std::min(size, pos + width);
        std::memset(bytes + pos, value, end - pos);
        pos = end;
        if (in.empty()) break;
    }
}

// The limits are tested before the cast because converting a double outside int's range is
// undefined. The cast drops the fraction toward zero: 3.75 * 3 = 11.25 gives 11, and -3 gives -11.
int clampedProduct(double factor, long v) {
    const double p = factor * static_cast<double>(v);
    if (p <= INT_MIN) return INT_MIN;
    if (p >= INT_MAX) return INT_MAX;
    return static_cast<int>(p);
}

const char* checkSearchArea(Input& in) {
    const std::uint64_t high = static_cast<std::uint32_t>(in.wide());
    const long a = static_cast<long>(high << 32 | static_cast<std::uint32_t>(in.wide()));
    const long b = in.byte() < 128 ? static_cast<long>(in.wide()) : (in.byte() < 128 ? LONG_MAX : LONG_MIN);
    // The middle place is passed as null, so out[1] must still be 2 afterwards; another value
    // means a write strayed between its neighbours. Both expected results come from b alone, so a
    // must not affect them.
    int out[3] = {1, 2, 3};
    if (GetPatchSearchArea(a, b, &out[0], nullptr, &out[2]) != 0) return "search area answered non-zero";
    if (out[0] != clampedProduct(3.75, b) || out[2] != clampedProduct(0.22, b) || out[1] != 2)
        return "search area not its clamped product";
    return nullptr;
}

}  // namespace

const char* runPatchCode(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    if (const char* fault = checkSearchArea(in)) return fault;

    tagKEZIMAGEINFO d{};
    d.ulSize = Kez::kImageInfoSize;
    // The modulus is 97, so sides of 0 and of 96 both occur.
    d.lWidth = in.byte() % (kMaxSide + 1);
    d.lHeight = in.byte() % (kMaxSide + 1);
    d.lBps = pick(in, {8L, 8L, 1L, 16L, 4L});
    d.lSpp = pick(in, {1L, 1L, 3L, 2L});
    d.dwRGBOrder = pick(in, {0u, 0u, 1u, 2u, 3u});
    d.lXpos = pick(in, {0L, 0L, 50L, -50L, LONG_MAX});
    d.lYpos = pick(in, {0L, 0L, 50L, -50L, LONG_MIN});
    d.lXResolution = pick(in, {50L, 100L, 300L, 34L, 4L, 5L, 0L, -300L, 1L << 40, LONG_MAX});
    d.lYResolution = in.byte() < 128 ? d.lXResolution : pick(in, {50L, 200L, 600L, 0L, -1L, LONG_MIN});
    const bool planes = d.dwRGBOrder == Kez::LINE_ORDER;
    // In line order each sample has rows of its own, so a row counts one sample per pixel and the
    // row count is multiplied instead. A width of 10 at 8 bits and 3 samples needs 30 bytes a row
    // interleaved, or 10 bytes in three times as many rows.
    const std::int64_t bits = d.lWidth * d.lBps * (planes ? 1 : d.lSpp);
    const std::int64_t padding = in.byte() % 4;
    const std::int64_t short1 = in.byte() < 16 ? 1 : 0;
    // Bits round up to whole bytes, so 10 pixels of 1 bit take 2. One draw in 16 states a row a
    // byte shorter than that plus the padding; at width 0 without padding this gives -1, which is
    // why the byte count below is held at 0 or more.
    d.lSync = (bits + 7) / 8 + padding - short1;
    const std::int64_t rows = d.lHeight * (planes ? d.lSpp : 1);
    std::int64_t bytes = std::max<std::int64_t>(0, rows * d.lSync);
    // Values below 24 shorten the buffer by 1 to 8 bytes: with 100 bytes and a cut of 10, 1 + 10 %
    // 8 = 3 go and 97 stay. Values from 240 keep the full buffer but leave its size unstated.
    const std::uint8_t cut = in.byte();
    // A cut buffer keeps a byte: a size of 0 would say no size was given.
    if (cut < 24 && bytes > 1) bytes -= 1 + cut % std::min<std::int64_t>(bytes - 1, 8);
    GuardedBuffer buffer(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 1)));
    d.lpImage = in.byte() < 4 ? nullptr : buffer.data();
    // A buffer whose size is not given is the whole of its rows.
    d.tImageSize = static_cast<std::uint64_t>(bytes);
    if (cut >= 240 && bytes == rows * d.lSync) d.tImageSize = 0;

    tagDETECTPATCHINFO info{};
    info.ulSize = 56;
    info.lThreshold = pick(in, {128, 128, 0, 255, 256, -1, INT32_MIN});
    info.lLeft = coordinate(in, d.lWidth);
    info.lTop = coordinate(in, d.lHeight);
    info.lRight = coordinate(in, d.lWidth);
    info.lBottom = coordinate(in, d.lHeight);
    info.nOrientation = in.byte() < 230 ? in.byte() % 4 : in.wide();
    info.uiEnabled = static_cast<std::uint32_t>(in.wide());
    // Starts outside 0 to 6, so a success that never wrote its answer fails the range check below.
    info.nDetected = -5;
    // A recognisable pattern, so that the whole-record comparisons also notice a write to this
    // field.
    info.uiPadding = 0x5A5A5A5A;
    fill(in, buffer.data(), static_cast<std::size_t>(bytes), std::max<std::int64_t>(d.lSync, 1));

    const tagDETECTPATCHINFO before = info;
    const int result = DetectPatchCode(&d, &info);
    if (!buffer.intact()) return "guard changed";
    if (result == 87) return std::memcmp(&before, &info, sizeof info) == 0 ? nullptr : "a refusal changed the record";
    if (result != 0) return "result neither 0 nor 87";
    if (before.nOrientation < 0 || before.nOrientation > 3) return "an orientation outside 0 to 3 accepted";
    if (info.nDetected < 0 || info.nDetected > 6) return "a code outside 0 to 6";
    // Putting the old code back into a copy lets one comparison cover all the other fields at
    // once.
    tagDETECTPATCHINFO rest = info;
    rest.nDetected = before.nDetected;
    if (std::memcmp(&before, &rest, sizeof info) != 0) return "the answer changed more than its code";
    // Code n belongs to bit n - 1 of uiEnabled, so code 3 needs the mask 4. Code 0 needs no bit
    // and is tested first, which also keeps the shift from being negative.
    if (info.nDetected != 0 && (before.uiEnabled >> (info.nDetected - 1) & 1) == 0) return "a code not enabled";
    return nullptr;
}

}  // namespace KezFuzz
