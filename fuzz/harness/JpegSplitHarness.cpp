/*
 * Deals a JPEG stream out to two side buffers and compares the result with the stream. A refusal
 * for bad parameters ends a run as a pass; after a success the header is separated once more, on
 * its own buffers, to learn its length for the comparisons.
 */
#include "harness/JpegSplitHarness.h"

#include <cstring>

#include "MorviZeddik/CollectArrayForJpeg.h"
#include "harness/GuardedBuffer.h"

namespace KezFuzz {

namespace {

using Kez::Morvi::Brenik::CCollectArrayForJpeg;

const char* splitOnce(const std::uint8_t* data, std::size_t size) {
    GuardedBuffer stream(size, data, size);
    // The stage's side buffers are as long as the whole stream.
    const std::size_t capacity = size;
    GuardedBuffer front(capacity), back(capacity);
    Kez::tagIMAGEINFO f{}, b{};
    f.lpImage = front.data();
    // The size goes in as the buffer's capacity and is read after a successful split as the side's
    // length.
    f.tImageSize = capacity;
    b.lpImage = back.data();
    b.tImageSize = capacity;
    const Kez::Morvi::tagRTN r = CCollectArrayForJpeg::SplitIntervals(stream.data(), size, f, b);
    if (!stream.intact() || !front.intact() || !back.intact()) return "guard changed";
    if (r != Kez::Morvi::RTN_OK) return r == Kez::Morvi::RTN_PAR ? nullptr : "a result other than RTN_OK or RTN_PAR";
    if (f.tImageSize > capacity || b.tImageSize > capacity) return "a side longer than its buffer";

    Kez::tagIMAGEINFO hf{}, hb{};
    GuardedBuffer headerFront(capacity), headerBack(capacity);
    hf.lpImage = headerFront.data();
    hf.tImageSize = capacity;
    hb.lpImage = headerBack.data();
    hb.tImageSize = capacity;
    // Both sides carry the header, so it counts twice in the final sum: a 1000-byte stream with a
    // 200-byte header allows 1000 + 200 + 2 = 1202 bytes in total.
    const std::uint64_t header = CCollectArrayForJpeg::SeparateHeader(stream.data(), size, hf, hb);
    // The upper bound also keeps the two comparisons below inside their buffers.
    if (header == 0 || header > size) return "a split without a header";
    if (std::memcmp(front.data(), data, header) != 0 || std::memcmp(back.data(), data, header) != 0)
        return "a side's header is not the stream's";
    // Each data byte goes to one side; only the appended end-of-image
    // marker is new.
    if (f.tImageSize + b.tImageSize > size + header + 2) return "the sides hold more than the stream";
    return nullptr;
}

}  // namespace

const char* runJpegSplit(const std::uint8_t* data, std::size_t size) {
    if (const char* fault = splitOnce(data, size)) return fault;
    // The stream cut right behind each marker.
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] != 0xFF)
            if (const char* fault = splitOnce(data, i + 2)) return fault;
    return nullptr;
}

}  // namespace KezFuzz
