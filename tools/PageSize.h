// The largest page the tools take, and the words they refuse a larger one
// in: one bound and one sentence for every reader (the page files'
// readers, halvo-window's page), asked before the page's memory is taken.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace KezTools
