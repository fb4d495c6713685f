// The simulated scanner's protocol engine, the same for every model: it
// takes command blocks with their data phase, keeps the sense of the last
// failure for the next REQUEST SENSE, applies the scenario's scripted
// failures, records every command (order, thread, CDB, lengths, outcome)
// and leaves the answers to a model personality. Deterministic: no clock,
// no sleeping; the same commands give the same answers and pages.
//
// Sense rules: a failed command's sense goes to the next REQUEST SENSE;
// any other command clears it; a REQUEST SENSE without a failure before it
// gets the scenario's stand-alone sense once, else the empty sense (F0h,
// additional length 6). A command no personality knows fails with
// 5/20h/00h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SimScanner/Scenario.h"

namespace KezSim {

enum class Phase { None, Write, Read };

struct CommandRecord {
    long order = 0;  // from 1
    std::uint64_t thread = 0;
    Phase phase = Phase::None;
    unsigned char cdb[10] = {};
    int cdbLength = 0;
    unsigned long length = 0;     // data out, or the buffer's length
    unsigned long delivered = 0;  // bytes answered into the buffer
    bool good = true;
};

// One command as a personality sees it.
struct Exchange {
    const unsigned char* cdb = nullptr;
    int cdbLength = 0;
    Phase phase = Phase::None;
    unsigned char* data = nullptr;  // data out, or the buffer to fill
    unsigned long length = 0;
    unsigned long delivered = 0;  // set by the personality for reads

    unsigned char op() const { return cdb[0]; }
    // Fills the buffer from `bytes` (at most its length) and sets delivered.
    void answer(const unsigned char* bytes, unsigned long n);
    void answer(const std::vector<unsigned char>& bytes) { answer(bytes.data(), bytes.size()); }
};

enum class Answer { Good, Failed, Unknown };

class Engine;

class Personality {
public:
    virtual ~Personality() = default;
    virtual const char* name() const = 0;
    // Answers one command (never REQUEST SENSE, which the engine answers).
    virtual Answer answer(Engine& engine, Exchange& x) = 0;
    // A descriptor of the device; none by default.
    virtual std::vector<unsigned char> descriptor(unsigned char type, unsigned char index) { return {}; }
};

// The personality a scenario names, or null for an unknown model.
std::unique_ptr<Personality> makePersonality(const Scenario& scenario);

class Engine {
public:
    static constexpr unsigned long kSenseLength = 14;

    // With the scenario's personality (Brenik when it names none it knows:
    // see valid()).
    explicit Engine(Scenario scenario);
    Engine(Scenario scenario, std::unique_ptr<Personality> personality);
    bool valid() const { return m_personality != nullptr; }

    // The transport's init answer.
    long init(const char* device_name) const { return m_scenario.initResult; }
    // One command: true good, false check condition. `delivered` is the
    // count of bytes put at the start of a read buffer.
    bool execute(const unsigned char* cdb, int cdb_length, Phase phase, unsigned char* data, unsigned long length,
                 std::uint64_t thread, unsigned long& delivered);
    // Descriptor and control requests: bytes answered, or -1.
    long descriptor(unsigned char type, unsigned char index, unsigned char* buffer, unsigned long length);
    long control(unsigned char* buffer, unsigned long length);

    std::vector<CommandRecord> records() const;
    // The records as text, one line a command: order, thread, phase, CDB
    // in hex, length, delivered, good or failed.
    static std::string recordText(const std::vector<CommandRecord>& records);

    const Scenario& scenario() const { return m_scenario; }

    // For personalities: file a failure and return Answer::Failed.
    Answer fail(unsigned char key, unsigned char asc, unsigned char ascq);
    // The end-of-page failure: ILI with the residue in the information
    // field (the scenario may give another residue or an empty sense for
    // the sheet).
    Answer endOfPage(long residue, long sheet);

private:
    bool scriptedFailure(const unsigned char* cdb);
    void setSense(unsigned char key_byte, long information, unsigned char asc, unsigned char ascq);

    Scenario m_scenario;
    std::unique_ptr<Personality> m_personality;
    mutable std::mutex m_lock;
    std::vector<CommandRecord> m_records;
    std::map<std::pair<int, int>, long> m_seen;  // (op, type) -> commands so far
    unsigned char m_sense[kSenseLength] = {};
    bool m_pending = false;
    bool m_standAloneUsed = false;
};

}  // namespace KezSim
