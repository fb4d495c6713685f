#include "MorviZeddik/DropOutColor.h"

#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi {

tagRTN CDropOutColor::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagDROPOUTCOLORINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

void CDropOutColor::DropOutColorLine(std::uint8_t* line, std::int64_t width, int channel) {
    for (std::int64_t x = 0; x < width; ++x, line += 3) {
        const std::uint8_t v = line[channel];
        line[0] = v;
        line[1] = v;
        line[2] = v;
    }
}

tagRTN CDropOutColor::DropOutColor(CImg& img) {
    const Kez::tagIMAGEINFO& d = img.info();
    const auto color = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_info.lpColor));
    int channel = -1;
    if (const tagRTN r = colourChannelPage(d, color, channel); r != RTN_OK || channel < 0) return r;
    for (std::int64_t y = 0; y < d.lHeight; ++y) DropOutColorLine(rowAt(d, y), d.lWidth, channel);
    return RTN_OK;
}

}  // namespace Kez::Morvi
