// What the engine keeps for every personality besides commands and sense,
// each behind a small interface that a model's work fills in: the
// calibration light model, the scanner's counters and the operation panel's
// key. Deterministic: the same questions give the same answers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace KezSim {

// The codes a calibration run sets for one channel.
struct LightCodes {
    unsigned gain = 0;    // amplifier gain code
    unsigned offset = 0;  // amplifier offset code
    unsigned led = 0;     // LED on-time code
};

enum class Reference { White, Black };

// The level (0-255) a reference line reads at a channel and column for
// given codes. A model gives its own curve (the Brenik's is not linear in
// the gain code); every model's is a pure function of its arguments.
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

// The scanner's counters (pages fed, roller and pad wear, ...), by number.
class Counters {
public:
    std::uint32_t value(int counter) const {
        const auto it = m_values.find(counter);
        return it != m_values.end() ? it->second : 0;
    }
    void set(int counter, std::uint32_t value) { m_values[counter] = value; }
    void add(int counter, std::uint32_t n) { m_values[counter] += n; }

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
