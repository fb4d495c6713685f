#include "PageSize.h"

namespace KezTools {

bool pageSizeOk(long long width, long long height) {
    return width >= 1 && height >= 1 && width <= kMaxPageSide && height <= kMaxPageSide &&
           width * height <= kMaxPagePixels;
}

std::string beyondAnyPage(long long width, long long height) {
    return "its size " + std::to_string(width) + " x " + std::to_string(height) + " is beyond any page (at most " +
           std::to_string(kMaxPageSide) + " pixels a side and " + std::to_string(kMaxPagePixels) + " pixels)";
}

}  // namespace KezTools
