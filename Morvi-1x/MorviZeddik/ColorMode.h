// The colour mode of a page as the stages see it.
#pragma once

namespace Kez::Morvi {

enum ColorMode : int {
    COLORMODE_BINARY = 0,
    COLORMODE_GRAY = 1,
    COLORMODE_COLOR = 2,
};

}  // namespace Kez::Morvi
