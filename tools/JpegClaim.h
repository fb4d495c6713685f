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
// which a stream cut short lacks. Needs no image library (the markers are
// walked by the library's header-only Kez/JpegMarkers.h): the tool over the
// shared library's exports alone takes it too.
#pragma once

#include <cstddef>
#include <string>

namespace KezTools {

// False with `why` (a phrase: "cut short: ...", "no scan after its frame
// header", ...) when the stream `data` of `size` bytes cannot hold the
// page its frame header claims (for arithmetic coding: without its end of
// image). True for one without a frame header, which the caller's codec
// refuses on its own.
bool jpegCanHoldItsPage(const unsigned char* data, std::size_t size, std::string& why);

// The words every reader refuses a JPEG stream in whose frame holds
// neither 1 component (gray) nor 3 (colour), as a CMYK stream's 4: "a JPEG
// stream of 4 components (gray and colour are read)". Empty for 1 and 3.
std::string jpegComponentsRefused(int components);

}  // namespace KezTools
