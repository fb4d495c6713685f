// The scanner's light curves: per-column correction curves of one side, one
// LED combination and one resolution, read from the scanner as one block of
// 524288 bytes (little-endian):
//
//   0   time stamp, signed 32-bit; -1: the scanner holds no curves
//   4   not interpreted
//   8   entries, unsigned 32-bit
//   12  the entries, each a header of usHeaderSize bytes (bytes 0 to 31
//       always read) followed by ulDataSize bytes of raw samples
//
// A white reference sample w over its black sample b is rescaled by the
// curve value v of its column and colour:
//
//   w' = b + (max(w - b, 0) v + divisor / 2) / divisor,  at most 65535
//
// so a curve value equal to the divisor leaves the sample as it is.
//
// Every entry, its raw samples and every channel read at its stride lie
// inside the block and inside the entry's ulDataSize before anything is
// read; the entry count is refused before anything is allocated for it when
// the block cannot hold that many entries, and a curve keeps at most three
// channels. Every refusal comes before the first sample of the white
// reference changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Kez/KezTypes.h"
#include "KezIp/ImgInf.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi::Brenik {

struct tagLCAINFOHEADER {
    std::uint16_t usHeaderSize;     // 0 is invalid; the raw samples start this far into the entry
    std::uint16_t usSide;           // 0 front, 1 back
    std::uint16_t usChannels;       // 3 for a colour curve
    std::uint16_t usBitsPerSample;  // 8, 16 or 32
    std::uint32_t ulDivisor;        // the curve value that leaves a sample unchanged; 0: no change at all
    std::uint32_t ulSamples;        // per channel, one per sensor column
    std::uint32_t ulPlaneStride;    // bytes from one channel's first raw sample to the next's
    std::uint32_t ulDataSize;       // raw sample bytes after the header
    std::uint16_t usResolution;     // x resolution the curve is for
    std::uint16_t usLayout;         // 1: value c ulSamples + j; else 3 j + c
    std::int32_t lFlags;            // bit 0: the entry may be used
    std::uint8_t bDropout;          // not for white light (read only past byte 32)
    std::uint8_t bEmphasis;         // for two-LED light sources (read only past byte 32)
};
static_assert(offsetof(tagLCAINFOHEADER, ulDivisor) == 8 && offsetof(tagLCAINFOHEADER, ulDataSize) == 20);
static_assert(offsetof(tagLCAINFOHEADER, usResolution) == 24 && offsetof(tagLCAINFOHEADER, lFlags) == 28);
static_assert(offsetof(tagLCAINFOHEADER, bDropout) == 32 && offsetof(tagLCAINFOHEADER, bEmphasis) == 33);

// One loaded entry: its values as unsigned 32-bit words, channel after
// channel, and its header as loaded (32-bit samples, ulPlaneStride
// ulSamples x 4, ulDataSize the values' bytes).
class CLightCurve : public CKezRaster, public tagLCAINFOHEADER {
public:
    CLightCurve() : tagLCAINFOHEADER{} {}
    ~CLightCurve() override = default;

    // Curve value of channel c, column j as usLayout says.
    std::uint32_t value(std::uint32_t c, std::uint32_t j) const;
    std::uint64_t values() const { return GetSize() / 4; }
};

class CLightCurveAdjustData {
public:
    static constexpr unsigned long kBlockSize = 0x80000;
    static constexpr std::size_t kFirstEntry = 12;
    static constexpr std::size_t kHeaderRead = 32;

    CLightCurveAdjustData() = default;
    CLightCurveAdjustData(const CLightCurveAdjustData&) = delete;
    CLightCurveAdjustData& operator=(const CLightCurveAdjustData&) = delete;

    // RTN_PAR for a null block, one of another length, a time stamp of -1,
    // more entries than the block can hold, or an entry that is invalid or
    // reaches outside the block or its own data; RTN_NOMEM without memory.
    tagRTN LoadData(unsigned char* block, unsigned long length);
    // Frees every entry and makes `count` empty ones (RTN_NOMEM: none then).
    tagRTN SetSize(unsigned int count);
    // Rescales the white reference by the first fitting curve: RTN_PAR for
    // no entries, no fitting or an empty fitting entry, dropout and
    // emphasis outside 0 to 3 or both set, or references that do not hold
    // the samples the curve covers.
    tagRTN AdjustData(Kez::tagIMAGEINFO& black, Kez::tagIMAGEINFO& white, tagSIDE side, int nDropout, int nEmphasis);
    // Loads `block` and corrects a side's white reference by it, with the
    // drop-out (light source 1 to 3) or emphasis (4 to 6) colour of the
    // side's light source; the first failure.
    static tagRTN AdjustWhite(CImg& white, CImg& black, tagSIDE side, std::int32_t lightSource, unsigned char* block,
                              unsigned long length);
    static std::uint16_t LightCurveAdjPixel(std::uint16_t white, std::uint16_t black, std::uint32_t curve,
                                            std::uint32_t divisor);
    // RTN_PAR for a missing block or one of another length; else 1 when
    // its time stamp differs from `stamp`, 0 when equal.
    static int CheckTimeStamp(unsigned char* block, unsigned long length, unsigned int stamp);

    unsigned int count() const { return m_nCount; }
    const CLightCurve& entry(unsigned int i) const { return m_pCurves[i]; }

private:
    unsigned int m_nCount = 0;
    std::unique_ptr<CLightCurve[]> m_pCurves;
};

}  // namespace Kez::Morvi::Brenik
