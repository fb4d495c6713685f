// The largest page the tools take, and the words they refuse a larger one
// in: one bound and one sentence for every reader (the page files'
// readers, halvo-window's page), asked before the page's memory is taken.
// With them, the size a file's header claims, read before anything is
// decoded, so that a reader with a smaller bound of its own (halvo-window's
// Qt reader, which takes a PNM's or BMP's claim beyond it for no image at
// all) refuses such a page in the same words whatever its format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KezTools {

// Pages wider or taller than this many pixels, or of more pixels than
// kMaxPagePixels, are refused as beyond any page (a metre and a half at
// 1200 dpi; a metre by a quarter).
constexpr std::int64_t kMaxPageSide = 72000;
constexpr std::int64_t kMaxPagePixels = std::int64_t{1} << 30;

// Whether a page of that size is one the tools take (at least 1 x 1).
bool pageSizeOk(long long width, long long height);

// "its size W x H is beyond any page (at most ...)".
std::string beyondAnyPage(long long width, long long height);

// A PNM header's number at `at`, the white space and comments before it
// skipped, `at` left after it; false when none is there or it passes 10^9.
bool pnmNumber(const std::vector<unsigned char>& b, std::size_t& at, long long& value);

// The width and height the header of a PNM (P1 to P6), BMP or PNG file
// claims (a top-down BMP's height as a positive one); false for other bytes
// and for a header cut short.
bool claimedSize(const std::vector<unsigned char>& b, long long& width, long long& height);

}  // namespace KezTools
