// A stand-in for the text-slant measurement: reports a chosen angle (or a
// chosen failure) and records the page it was shown. Installed for the
// lifetime of the object.
#pragma once

#include <cstdint>
#include <vector>

#include "KezIp/DetectTextSlant.h"

namespace KezTest {

class ScopedTextSlant {
public:
    explicit ScopedTextSlant(double angle, int result = 0) {
        s_angle = angle;
        s_result = result;
        s_calls = 0;
        s_seen = tagKEZIMAGEINFO{};
        s_slice = -1;
        m_previous = SetTextSlantDetector(&detect);
    }
    ~ScopedTextSlant() { SetTextSlantDetector(m_previous); }
    ScopedTextSlant(const ScopedTextSlant&) = delete;
    ScopedTextSlant& operator=(const ScopedTextSlant&) = delete;

    int calls() const { return s_calls; }
    // The descriptor of the last page measured (its buffer is gone by now).
    const tagKEZIMAGEINFO& seen() const { return s_seen; }
    // The pixels of that page, copied while it was alive.
    const std::vector<std::uint8_t>& pixels() const { return s_pixels; }
    // lSlice1 of the binarisation record the measurement was given.
    int slice() const { return s_slice; }

private:
    static int detect(tagKEZIMAGEINFO* image, tagDETECTTEXTSLANTINFO* info) {
        ++s_calls;
        s_seen = *image;
        s_pixels.clear();
        const auto* p = static_cast<const std::uint8_t*>(image->lpImage);
        if (p != nullptr) s_pixels.assign(p, p + image->lSync * image->lHeight);
        s_slice = info->pBinFuncInfo != nullptr ? info->pBinFuncInfo->lSlice1 : -1;
        if (s_result == 0) info->dAngle = s_angle;
        return s_result;
    }

    static inline double s_angle = 0.0;
    static inline int s_result = 0;
    static inline int s_calls = 0;
    static inline int s_slice = -1;
    static inline tagKEZIMAGEINFO s_seen{};
    static inline std::vector<std::uint8_t> s_pixels;
    PFN_DETECTTEXTSLANT m_previous;
};

}  // namespace KezTest
