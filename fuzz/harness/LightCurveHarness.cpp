/*
 * Loads a block of light curves and, if it is accepted, applies them to small synthetic
 * references. Each combination gets fresh references, because an adjustment works on the white one
 * in place. The guards are checked before the result, so an overrun is reported even when the call
 * refuses.
 */
#include "harness/LightCurveHarness.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "MorviZeddik/AdjustLightCurve.h"
#include "harness/GuardedBuffer.h"

namespace KezFuzz {

namespace {

using Kez::Morvi::tagRTN;
using Kez::Morvi::Brenik::CLightCurveAdjustData;

bool documented(tagRTN r) { return r == Kez::Morvi::RTN_OK || r == Kez::Morvi::RTN_PAR || r == Kez::Morvi::RTN_NOMEM; }

// A one-line 16-bit reference in a guarded buffer of exactly its size.
struct Reference {
    GuardedBuffer bytes;
    Kez::tagIMAGEINFO info{};

    Reference(std::int64_t width, std::int64_t spp, std::uint64_t order, std::int64_t dpi, std::uint8_t fill)
        : bytes(static_cast<std::size_t>(2 * width * spp)) {
        // Both bytes of a sample get the fill, so white samples are 0xC3C3 and black ones 0x2121,
        // with white well above black.
        std::memset(bytes.data(), fill, bytes.size());
        info.ulSize = Kez::kImageInfoSize;
        info.lpImage = bytes.data();
        info.lWidth = width;
        info.lHeight = 1;
        info.lSpp = spp;
        info.lBps = 16;
        info.ulRGBOrder = order;
        // In plane order a line covers one channel, in pixel order all of them: 9 pixels in colour
        // give 18 or 54 bytes.
        info.lSync = order == Kez::LINE_ORDER ? 2 * width : 2 * width * spp;
        info.tImageSize = bytes.size();
        info.lXResolution = info.lYResolution = dpi;
    }
};

}  // namespace

const char* runLightCurve(const std::uint8_t* data, std::size_t size) {
    GuardedBuffer block(CLightCurveAdjustData::kBlockSize, data, std::min<std::size_t>(size, CLightCurveAdjustData::kBlockSize));
    CLightCurveAdjustData curves;
    const tagRTN loaded = curves.LoadData(block.data(), CLightCurveAdjustData::kBlockSize);
    if (!block.intact()) return "block guard changed";
    if (!documented(loaded)) return "a load result other than RTN_OK, RTN_PAR or RTN_NOMEM";
    if (loaded != Kez::Morvi::RTN_OK) return nullptr;

    // 300 is tried even if the block holds no curve. At most three curve resolutions join it,
    // which caps the work at 4 x 2 x 2 x 2 x 7 = 224 adjustments, while the entry checks still
    // cover each curve.
    std::vector<std::int64_t> resolutions = {300};
    for (unsigned int i = 0; i < curves.count(); ++i) {
        const auto& e = curves.entry(i);
        if (e.values() > 3ull * e.ulSamples) return "a curve with more than three channels' values";
        if (e.values() != 0 && e.ulDataSize != 4 * e.values()) return "a curve whose values its header does not count";
        if (resolutions.size() < 4) resolutions.push_back(e.usResolution);
    }
    for (const std::int64_t dpi : resolutions)
        for (const std::int64_t spp : {1, 3})
            for (const std::uint64_t order : {Kez::PIXEL_ORDER, Kez::LINE_ORDER})
                for (const auto side : {Kez::Morvi::SIDE_FRONT, Kez::Morvi::SIDE_BACK})
                    for (int kind = 0; kind < 7; ++kind) {
                        // Even kinds get a black reference of 7 pixels against 9 white ones, odd
                        // kinds one of equal width.
                        Reference white(9, spp, order, dpi, 0xC3), black(7 + 2 * (kind & 1), spp, order, dpi, 0x21);
                        // Kind 0 sets neither option, 1 to 3 set dropout 1 to 3, and 4 to 6 set
                        // emphasis 1 to 3, so the two are never combined.
                        const int dropout = kind >= 1 && kind <= 3 ? kind : 0;
                        const int emphasis = kind >= 4 ? kind - 3 : 0;
                        const std::vector<std::uint8_t> before(white.bytes.data(),
                                                               white.bytes.data() + white.bytes.size());
                        const tagRTN r = curves.AdjustData(black.info, white.info, side, dropout, emphasis);
                        if (!white.bytes.intact() || !black.bytes.intact()) return "reference guard changed";
                        if (!documented(r)) return "an adjust result other than RTN_OK, RTN_PAR or RTN_NOMEM";
                        if (r != Kez::Morvi::RTN_OK &&
                            std::memcmp(before.data(), white.bytes.data(), before.size()) != 0)
                            return "a refused adjustment changed the white reference";
                    }
    return nullptr;
}

}  // namespace KezFuzz
