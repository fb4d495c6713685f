// What the engine keeps for every personality besides commands and sense,
// each behind a small interface that a model's work fills in: the
// calibration light model, the scanner's counters and the operation panel's
// key. Deterministic: the same questions give the same answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KezSim {

// The codes a calibration run sets for one channel.
struct LightCodes {
    unsigned gain = 0;    // amplifier gain code
    unsigned offset = 0;  // amplifier offset code
    unsigned led = 0;     // LED on-time code
    long dpi = 0;         // the x resolution the line is read at (0: not known)
};

enum class Reference { White, Black };

// The level a reference line reads at a channel and column for given
// codes, lit (White) or dark (Black), in the model's own depth (0-255 for
// the stand-in curve, 12 bits for the Brenik's). A model gives its own
// curve (the Brenik's is not linear in the gain code); every model's is a
// pure function of its arguments.
class LightModel {
public:
    virtual ~LightModel() = default;
    virtual unsigned level(int channel, long column, Reference reference, const LightCodes& codes) const = 0;
};

// The stand-in curve until a model brings its own: a sensor whose white
// response varies a little by channel and column, scaled by the LED code
// (full at 0x1000) and the gain code (unity at 0x100), on a dark level
// that the offset code raises:
//   black = min(255, offset / 4 + 4)
//   white = min(255, black + response(channel, column) * led / 0x1000 * gain / 0x100)
// with response between 150 and 181.
class StandInLight final : public LightModel {
public:
    unsigned level(int channel, long column, Reference reference, const LightCodes& codes) const override;
};

// The one calibration light model of the simulated scanners, shaped by
// each model's sensor (its personality's lightModel): with A the
// amplification of the gain code (1 at code 0),
//   dark  = dark0 + darkSlope x A x (offset - offsetZero) + ripple x ((13 column + 5 channel) mod 7)
//           (a sensor that amplifies its dark level too: A x (dark0 + darkSlope x (offset - offsetZero)) + ripple ...)
//   white = dark + A x LED x k x colour[channel] x (0.985 + 0.015 sin(0.0123 column + channel))
// where k is `lit300` at up to 300 dpi (the sensor's binned cells) and
// `litAbove` above and for an unknown resolution; an LED of 0 gives no
// light. Levels are rounded and held to 0 ... `full`.
struct SensorParameters {
    double (*amplification)(unsigned gain);
    double dark0, darkSlope, offsetZero;
    bool darkAmplified;  // the gain amplifies the dark level as well as the offset's share
    bool signedOffset;   // the offset code is a signed byte (else a plain number)
    double ripple;
    double lit300, litAbove;
    double colour[3];
    long full;
};

class SensorLight final : public LightModel {
public:
    explicit SensorLight(const SensorParameters& p) : m_p(p) {}
    unsigned level(int channel, long column, Reference reference, const LightCodes& codes) const override;

private:
    SensorParameters m_p;
};

// The scanner's counters (pages fed, roller and pad wear, ...), by number,
// and the service data reported with them: the serial number, the
// firmware versions and the error history. Fixed unless a test or the
// scenario changes them: no sheet counts.
class Counters {
public:
    // The counters of the Brenik's service record (READ 8Ch/00h): the paper
    // counter (bytes 4-7; the Brenik comes with 300) and the part-1 counter,
    // the paper counter when the feed roller was last replaced (bytes 68-71;
    // 100).
    static constexpr int kPaper = 1;
    static constexpr int kPart1 = 2;

    Counters();

    std::uint32_t value(int counter) const {
        const auto it = m_values.find(counter);
        return it != m_values.end() ? it->second : 0;
    }
    void set(int counter, std::uint32_t value) { m_values[counter] = value; }
    void add(int counter, std::uint32_t n) { m_values[counter] += n; }

    // 16 characters, all used (bytes 108-123 of the service record).
    std::string serial = "SIM-0000-0000-01";
    // SERVICE CFh's 8-character version (bytes 16-23) by argument: 0 the
    // main firmware, 1 the sub firmware.
    std::string firmware[2] = {"V107    ", "S021    "};
    // The error history (FDh): 16 entries of 12 bytes, year (2 bytes),
    // month, day, hour, minute, second, a spare byte and a 4-character code.
    std::vector<unsigned char> errorHistory;

    // The 128-byte service record.
    std::vector<unsigned char> serviceRecord() const;

private:
    std::map<int, std::uint32_t> m_values;
};

// The operation panel's key: the one reported pressed (0 none) until it is
// taken.
class PanelKey {
public:
    std::uint8_t pressed() const { return m_key; }
    void press(std::uint8_t key) { m_key = key; }
    void release() { m_key = 0; }

private:
    std::uint8_t m_key = 0;
};

}  // namespace KezSim
