/*
 * Makes 8-bit pixel-order colour pages gray in place by writing one channel over all three.
 * setInfo stores the record, and DropOutColor reads the channel from it on every call; until a
 * record is taken, the zeroed member means colour 0 and pages stay unchanged.
 */
#include "MorviZeddik/DropOutColor.h"

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

tagRTN CDropOutColor::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    const auto* rec = static_cast<const tagDROPOUTCOLORINFO*>(info);
    if (rec->ulSize != sizeof(tagDROPOUTCOLORINFO)) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

void CDropOutColor::DropOutColorLine(std::uint8_t* line, std::int64_t width, int channel) {
    for (std::int64_t x = 0; x < width; ++x, line += 3) {
        // Held in a local because line[channel] is one of the bytes overwritten: with channel 1,
        // (10, 200, 30) becomes (200, 200, 200).
        const std::uint8_t v = line[channel];
        line[0] = v;
        line[1] = v;
        line[2] = v;
    }
}

tagRTN CDropOutColor::DropOutColor(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    const auto color = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_info.lpColor));
    if (color == 4) return RTN_NOSPT;
    if (color < 0 || color > 4) return RTN_PAR;
    // A page whose rows pass its buffer is refused even when nothing is to be done.
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    if (color == 0) return RTN_OK;
    for (std::int64_t y = 0; y < d.lHeight; ++y) DropOutColorLine(rowAt(d, y), d.lWidth, color - 1);
    return RTN_OK;
}

}  // namespace Kez::Morvi
