#include "SimScanner/Seams.h"

#include <algorithm>

namespace KezSim {

unsigned StandInLight::level(int channel, long column, Reference reference, const LightCodes& codes) const {
    const unsigned long black = std::min<unsigned long>(255, codes.offset / 4 + 4);
    if (reference == Reference::Black) return static_cast<unsigned>(black);
    // A fixed ripple across the sensor, different for each channel.
    const auto c = static_cast<unsigned long>(channel & 3), x = static_cast<unsigned long>(column < 0 ? 0 : column);
    const unsigned long response = 150 + (x * 7 + c * 11) % 32;
    const unsigned long long signal =
        static_cast<unsigned long long>(response) * std::min(codes.led, 0xFFFFu) / 0x1000 * std::min(codes.gain, 0xFFFFu) / 0x100;
    return static_cast<unsigned>(std::min<unsigned long long>(255, black + signal));
}

}  // namespace KezSim
