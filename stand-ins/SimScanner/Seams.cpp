/*
 * Turns calibration codes into sensor levels along two curves and lays the counters out as a byte
 * record. Both curves build a dark level first; a White reference adds light scaled by LED and
 * gain before the result is held to full scale.
 */
#include "SimScanner/Seams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace KezSim {

Counters::Counters()
    : errorHistory({0x07, 0xE8, 0x05, 0x1F, 0x0C, 0x00, 0x1E, 0x00, 0x45, 0x30, 0x31, 0x32}) {}

std::vector<unsigned char> Counters::serviceRecord() const {
    std::vector<unsigned char> d(128, 0);
    // Most significant byte first: 300 becomes 00 00 01 2C. A counter that was never set goes out
    // as 0.
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put(4, value(kPaper));
    put(68, value(kPart1));
    for (std::size_t i = 0; i < 16; ++i) d[108 + i] = i < serial.size() ? static_cast<unsigned char>(serial[i]) : ' ';
    return d;
}

unsigned StandInLight::level(int channel, long column, Reference reference, const LightCodes& codes) const {
    const unsigned long black = std::min<unsigned long>(255, codes.offset / 4 + 4);
    if (reference == Reference::Black) return static_cast<unsigned>(black);
    // A fixed ripple across the sensor, different for each channel.
    const auto c = static_cast<unsigned long>(channel & 3), x = static_cast<unsigned long>(column < 0 ? 0 : column);
    const unsigned long response = 150 + (x * 7 + c * 11) % 32;
    // The steps run left to right in 64 bits, each division truncating: response 150, LED 0x800
    // and gain 0x200 give 75, then 150.
    const unsigned long long signal =
        static_cast<unsigned long long>(response) * std::min(codes.led, 0xFFFFu) / 0x1000 * std::min(codes.gain, 0xFFFFu) / 0x100;
    return static_cast<unsigned>(std::min<unsigned long long>(255, black + signal));
}

unsigned SensorLight::level(int channel, long column, Reference reference, const LightCodes& codes) const {
    const double a = m_p.amplification(codes.gain);
    const long x = std::max(column, 0L);
    const double offset = m_p.signedOffset ? static_cast<double>(static_cast<std::int8_t>(codes.offset & 0xFF))
                                           : static_cast<double>(codes.offset);
    const double ripple = m_p.ripple * static_cast<double>((x * 13 + channel * 5) % 7);
    // With amplification 2, dark0 10, an offset share of 5 and no ripple, the amplified form gives
    // 30 and the other 20.
    double v = m_p.darkAmplified ? a * (m_p.dark0 + m_p.darkSlope * (offset - m_p.offsetZero)) + ripple
                                 : m_p.dark0 + m_p.darkSlope * a * (offset - m_p.offsetZero) + ripple;
    if (reference == Reference::White && codes.led > 0) {
        // An unknown resolution (0) takes the factor for above 300 dpi.
        const double k = codes.dpi > 0 && codes.dpi <= 300 ? m_p.lit300 : m_p.litAbove;
        const double response = 0.985 + 0.015 * std::sin(static_cast<double>(x) * 0.0123 + channel);
        v += a * static_cast<double>(codes.led) * k * m_p.colour[channel % 3] * response;
    }
    return static_cast<unsigned>(std::clamp(std::lround(v), 0L, m_p.full));
}

}  // namespace KezSim
