// Whether a JPEG stream can hold the page its frame header claims, told
// from the markers alone before a page's memory is reserved. The codec
// makes up the rows a stream cut short lacks (gray) and is told of the
// loss only at the end: a few kilobytes whose header claims 30000 x 30000
// pixels would have every byte of the page written first. A Huffman-coded
// stream's first scan (every valid one starts with one carrying the DC
// coefficients) spends at least one bit on each 8 x 8 block of its
// components, so its coded bytes are at least an eighth of its blocks:
// fewer than that is a stream cut short or damaged, and no whole page is
// refused. An arithmetic-coded stream has no such least size (a flat page
// codes in a few bytes): one is taken only with its end-of-image marker,
// which a stream cut short lacks. Needs no image library:
// the tool over the shared library's exports alone takes it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KezTools {

// A JPEG stream's headers up to its first scan, as the markers lay them
// out: the one walk over them that the tools' readers share.
struct JpegHeaders {
    // The first frame header (SOFn): its marker and its fields (what
    // follows its length), with the size and component count they give
    // (0 where the fields are too short to hold them).
    bool frame = false;
    unsigned char frameMarker = 0;
    const unsigned char* frameFields = nullptr;
    std::size_t frameFieldsLength = 0;
    std::uint64_t width = 0, height = 0;
    int components = 0;
    // The first scan's header (SOS): its fields and the offset of its coded
    // data; null and 0 when the walk met none.
    const unsigned char* scanFields = nullptr;
    std::size_t scanFieldsLength = 0;
    std::size_t scanData = 0;
};

// Walks the markers of the stream `data` of `size` bytes (its start of
// image first) up to its first scan: fill bytes skipped, markers without a
// length stepped over. The walk ends without a scan at the end of the
// image, at a segment that runs past the bytes (a frame header cut there
// given as far as it goes), or at their end. False with `why` only for a
// byte where a marker must be.
bool jpegHeaders(const unsigned char* data, std::size_t size, JpegHeaders& headers, std::string& why);

// False with `why` (a phrase: "cut short: ...", "no scan after its frame
// header", ...) when the stream `data` of `size` bytes cannot hold the
// page its frame header claims (for arithmetic coding: without its end of
// image). True for one without a frame header, which the caller's codec
// refuses on its own.
bool jpegCanHoldItsPage(const unsigned char* data, std::size_t size, std::string& why);

}  // namespace KezTools
