// The gray-to-binary stage: an 8-bit gray page or band becomes the 1-bit
// image that replaces it. The method picks a binariser of the handle
// interface (or, for the active threshold, the threshold-image
// binarisation); the slice comes from the model's threshold table at the
// caller's brightness. The binariser lives from the first band to the
// last, so error rows and line windows carry across bands. In the 1-bit
// image a set bit is black (KezIp/cbfunc.h).
//
// The active threshold (method 129) takes the fixed threshold for now, whose
// slice is 384 - brightness: see KezIp/BinFunc_iThreshold.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "KezIp/BinInfo.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

class CGrayToBinary : public CIPBase {
public:
    // The stage's parameter record, built by the filter driver.
    struct tagINFO {
        std::uint64_t ulSize;        // 40
        std::uint64_t Method;        // binariser type (low 32 bits); METHOD_ACTIVE_THRESHOLD
        std::uint64_t ulBrightness;  // the low 8 bits index the threshold tables
        std::uint64_t ulContrast;    // later-line slice of method 8; edge setting of method 129
        std::int32_t nCurveSet;      // 1: the model's second threshold table
        std::uint32_t dwReserved;
    };
    static_assert(std::is_standard_layout_v<tagINFO> && sizeof(tagINFO) == 40);
    static_assert(offsetof(tagINFO, Method) == 8 && offsetof(tagINFO, ulBrightness) == 16);
    static_assert(offsetof(tagINFO, ulContrast) == 24 && offsetof(tagINFO, nCurveSet) == 32);

    enum : std::uint32_t {
        METHOD_ADAPTREGION = 8,          // the Pramix table and the contrast as slices
        METHOD_ACTIVE_THRESHOLD = 129,   // threshold-image binarisation
    };

    CGrayToBinary();
    ~CGrayToBinary() override;
    CGrayToBinary(const CGrayToBinary&) = delete;
    CGrayToBinary& operator=(const CGrayToBinary&) = delete;

    const char* getName() const override { return "GrayToBinary"; }
    // A whole page with a fresh binariser, released afterwards.
    tagRTN IP(CImg& img) override;
    // The first band starts a fresh binariser; middle bands keep it; the
    // last band releases it.
    tagRTN IPFirst(CImg& img) override;
    tagRTN IPMiddle(CImg& img) override;
    tagRTN IPLast(CImg& img) override;
    // Takes a 40-byte tagINFO for an 8-bit gray image; RTN_PAR otherwise.
    tagRTN setInfo(CImg& img, void* info) override;

    // Releases the binariser held in the working record and zeroes the
    // working block.
    void releaseBinalizeHandle();

    // Converts the image or band and replaces it with the 1-bit result,
    // also when the binarisation failed (RTN_PAR then).
    tagRTN GrayToBinary(CImg& img);
    tagRTN GrayToBinActiveThreshold(CImg& img);

    // Whether a method's output has twice the source's size and resolution.
    static bool doublesOutput(std::uint32_t method) {
        return method == BFUNC_DOUBLE || method == BFUNC_DOUBLE_LINEAR || method == BFUNC_DOUBLE_CUBIC;
    }

    const tagINFO& info() const { return m_info; }
    const tagBINFUNCINFO& binFuncInfo() const { return m_work.bin; }
    const tagBINFUNC_ITHRESHOLD_INFO& iThresholdInfo() const { return m_work.ith; }

private:
    // The working block: the binarisation record, then the threshold-image record.
    struct tagWORK {
        tagBINFUNCINFO bin;
        tagBINFUNC_ITHRESHOLD_INFO ith;
    };
    static_assert(sizeof(tagWORK) == 144);

    tagINFO m_info{};
    tagWORK m_work{};
};

}  // namespace Kez::Morvi
