#include "MorviZeddik/EmphasisColor.h"

#include "MorviZeddik/StageImage.h"

namespace Kez::Morvi {

tagRTN CEmphasisColor::setInfo(CImg& img, void* info) {
    if (info == nullptr) return RTN_PAR;
    const auto* rec = static_cast<const tagEMPHASISCOLORINFO*>(info);
    if (rec->ulSize != sizeof(tagEMPHASISCOLORINFO)) return RTN_PAR;
    if (img.info().lBps != 8 || img.info().lSpp != 3) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

void CEmphasisColor::EmphasisColorLine(std::uint8_t* line, std::int64_t width, int channel) {
    // The two channels averaged, by emphasised channel.
    static constexpr int kOther[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    const int a = kOther[channel][0];
    const int b = kOther[channel][1];
    for (std::int64_t x = 0; x < width; ++x, line += 3) {
        const auto v = static_cast<std::uint8_t>((line[a] + line[b]) >> 1);
        line[0] = v;
        line[1] = v;
        line[2] = v;
    }
}

tagRTN CEmphasisColor::EmphasisColor(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    // setInfo checked the format of the image it saw; a later band is
    // checked again before three bytes a pixel are written into it.
    if (d.lBps != 8 || d.lSpp != 3) return RTN_PAR;
    if (d.ulRGBOrder != Kez::PIXEL_ORDER) return RTN_NOSPT;
    const auto color = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_info.lpColor));
    if (color == 4) return RTN_NOSPT;
    if (color < 0 || color > 4) return RTN_PAR;
    // A page whose rows pass its buffer is refused even when nothing is to be done.
    if (!holdsRows(d, packedBytes(d.lWidth, 24), 1)) return RTN_PAR;
    if (color == 0) return RTN_OK;
    for (std::int64_t y = 0; y < d.lHeight; ++y) EmphasisColorLine(rowAt(d, y), d.lWidth, color - 1);
    return RTN_OK;
}

}  // namespace Kez::Morvi
