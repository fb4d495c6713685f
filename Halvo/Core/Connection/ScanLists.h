// The lists a Halvo batch's threads share.
//
// The reader files each page of the scanner's stream as a list of 2 MiB
// chunks (SScanData) in an SPageData on the page list; the processing
// thread takes pages off the front, cuts them into bands for the filter and
// files the finished images (SImageData) on the finished-page list, which
// the host's thread reads from the front. Every page carries its own mutex
// for its entries or chunks; the lists have theirs in the connection. A
// thread holds one of these mutexes at a time, except that the page-list
// walks take a page's mutex under the page-list mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Kez/Img.h"

// One entry of a page: a chunk of the stream, or the page's end.
struct SScanData {
    enum : std::uint32_t { kData = 0, kAbortEnd = 1, kErrorEnd = 2 };
    static constexpr std::uint32_t kLastChunk = 0x80000000;
    static constexpr std::uint32_t kLastDoubleFed = 0x90000000;

    std::uint32_t byteCount = 0;   // bytes in the buffer (0 for an end entry)
    std::uint32_t readOffset = 0;  // bytes already taken by the processing thread
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t state = kData;
    std::uint32_t code = 0;  // data: 0 or a last-chunk code; error end: the error

    std::uint32_t unread() const { return byteCount - readOffset; }
};

// One page on the reader's page list.
struct SPageData {
    std::mutex mutex;
    std::deque<SScanData> entries;
    // In 1/1200 inch: scanned length (-1 not measured, 0 not read), document
    // length, unused, top margin, unused, bottom margin.
    std::int32_t info[6] = {};
    double timeStamp = 0;  // seconds on the platform's clock
};

struct SImageChunk {
    std::unique_ptr<Kez::Morvi::CImg> image;
    std::uint32_t readOffset = 0;  // bytes already copied out
    std::uint32_t carried = 0;
};

// One finished page; an error page has no chunks and a result code.
struct SImageData {
    std::mutex mutex;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t colorMode = 0;  // 0 black-and-white, 1 gray, 2 colour
    std::uint32_t width = 0, height = 0;
    std::uint32_t resolution = 0;
    std::uint8_t blank = 0;
    std::uint8_t filtered = 0;  // the final filter has run
    std::deque<SImageChunk> chunks;
    double timeStamp = 0;
    std::uint8_t back = 0;  // the back side of a two-sided sheet
    std::uint32_t result = 0;
};
