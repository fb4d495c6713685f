// Inversion of single-sample pages of any depth: every used byte of a line
// becomes its complement; padding bytes past the line's pixels keep theirs.
#pragma once

#include <cstdint>

#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CInverse : public CIPBase {
public:
    const char* getName() const override { return "Inverse"; }
    tagRTN IP(CImg& img) override { return Inverse(img); }
    tagRTN IPFirst(CImg& img) override { return Inverse(img); }
    tagRTN IPMiddle(CImg& img) override { return Inverse(img); }
    tagRTN IPLast(CImg& img) override { return Inverse(img); }
    // Takes no record.
    tagRTN setInfo(CImg& img, void* info) override;

    tagRTN Inverse(CImg& img);
    // Complements n bytes from src into dst (which may be src); n <= 0 does nothing.
    static void Reverse(std::uint8_t* dst, const std::uint8_t* src, std::int64_t n);
};

}  // namespace Kez::Morvi
