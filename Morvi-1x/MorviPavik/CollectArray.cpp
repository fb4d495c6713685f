/*
 * Packs one raw sensor line into collected order, following a layout table.
 */
#include "MorviPavik/CollectArray.h"

#include "MorviZeddik/CollectArray.h"

namespace Kez::Morvi::Pavik {

tagRTN CCollectArray::ArrayCollection(const std::uint8_t* src, std::uint8_t* dst, std::int64_t resolution) {
    const Brenik::CollectLayout* l = Brenik::collectLayout8(resolution, 0);
    if (l == nullptr || src == nullptr || dst == nullptr) return RTN_PAR;
    for (const Brenik::CollectLayout::Run& run : l->simplexRuns) {
        // A run with start 10, step 3 and count 4 reads 19, 16, 13, 10.
        for (std::int64_t k = run.count - 1; k >= 0; --k) *dst++ = src[run.start + k * run.step];
    }
    return RTN_OK;
}

}  // namespace Kez::Morvi::Pavik
