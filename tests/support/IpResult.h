// The image-processing stages return their result as an int: the
// parameter error as those calls give it, for the tests to compare with.
#pragma once

#include "Kez/KezResult.h"

namespace KezTest {

inline constexpr int kParam = static_cast<int>(Kez::IPERR_PARAM);

}  // namespace KezTest
