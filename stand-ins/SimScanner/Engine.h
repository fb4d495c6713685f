// The simulated scanner's protocol engine, the same for every model: it
// takes command blocks of up to 12 bytes with their data phase, keeps the
// sense of the last failure for the next REQUEST SENSE, applies the
// scenario's command faults, records every command (order, thread, CDB,
// lengths, outcome; with its data when asked) and the connection's events,
// and leaves the answers to a model personality. It also keeps what every
// personality shares: the sheet feeder with its sheet faults (Feeder.h),
// the page source (Sides.h), the light model, the counters and the panel
// key (Seams.h). Deterministic: no clock, no
// sleeping; the same commands give the same answers and pages.
//
// A transport drives it in one call per command (execute), or, when its
// framing needs the command's faults before the data arrives, in two:
// arrive (the command is counted and recorded) and run.
//
// Sense rules, one for every model: a failed command's sense goes to the
// next REQUEST SENSE; any other command clears it; a REQUEST SENSE without
// a failure before it gets the scenario's stand-alone sense once, else the
// empty sense (F0h, additional length 6); it answers at most its
// allocation length (byte 4, when not 0). A command no personality knows
// fails with 5/20h/00h.
//
// Command faults, by operation code (READ and SEND also by data type) and
// occurrence, counted from the engine's start for every command that
// arrives: Check (the `fail` lines) and Check1 fail the command before the
// personality sees it, with the check condition at the first response;
// Check2 fails it at the second response, with no data; InvalidSense
// clears the valid bit of a REQUEST SENSE's answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SimScanner/Feeder.h"
#include "SimScanner/Scenario.h"
#include "SimScanner/Seams.h"

namespace KezSim {

enum class Phase { None, Write, Read };
enum class Event { Command, Open, Close, Clear };

inline constexpr int kMaxCdb = 12;

struct CommandRecord {
    long order = 0;  // from 1
    std::uint64_t thread = 0;
    Event event = Event::Command;
    Phase phase = Phase::None;
    unsigned char cdb[kMaxCdb] = {};
    int cdbLength = 0;
    unsigned long length = 0;     // data out, or the buffer's length
    unsigned long delivered = 0;  // bytes answered into the buffer
    bool good = true;
    ByteString dataOut, dataIn;   // when the engine keeps data

    ByteString block() const { return ByteString(cdb, cdb + cdbLength); }
};

// One command as a personality sees it.
struct Exchange {
    const unsigned char* cdb = nullptr;  // kMaxCdb bytes, zero past the command's
    int cdbLength = 0;
    Phase phase = Phase::None;
    unsigned char* data = nullptr;  // data out, or the buffer to fill
    unsigned long length = 0;
    ByteString* out = nullptr;      // answers go here (at most `length`) when set
    unsigned long delivered = 0;    // set by answer()
    long offer = -1;                // bytes on offer, when more than delivered (-1: delivered)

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
    // Data bytes the command sends to the scanner (for framings that
    // carry them in a container of their own); none by default.
    virtual unsigned long dataOutLength(const unsigned char* cdb) const { return 0; }
    // A descriptor of the device; none by default.
    virtual std::vector<unsigned char> descriptor(unsigned char type, unsigned char index) { return {}; }
    // The model's calibration light model; null for the stand-in curve.
    virtual std::unique_ptr<LightModel> lightModel() const { return nullptr; }
    // The counters the scanner comes with, before the scenario's lines
    // (none unless the model says).
    virtual void seedCounters(Counters& counters) const {}
};

// The personality a scenario names (Brenik when it names none), or null
// for an unknown model.
std::unique_ptr<Personality> makePersonality(const Scenario& scenario);

class Engine {
public:
    static constexpr unsigned long kSenseLength = 14;

    // How a command ended, for a framing with responses of its own.
    struct Outcome {
        bool good = true;
        bool early = false;           // failed before its data phase: no data
        unsigned long delivered = 0;  // bytes answered
        unsigned long offer = 0;      // bytes on offer
    };

    // With the scenario's personality (see valid()).
    explicit Engine(Scenario scenario);
    Engine(Scenario scenario, std::unique_ptr<Personality> personality);
    bool valid() const { return m_personality != nullptr; }

    // The transport's init answer.
    long init(const char* device_name) const { return m_scenario.initResult; }
    // One command: true good, false check condition. `delivered` is the
    // count of bytes put at the start of a read buffer.
    bool execute(const unsigned char* cdb, int cdb_length, Phase phase, unsigned char* data, unsigned long length,
                 std::uint64_t thread, unsigned long& delivered);

    // A command in two steps: arrive counts and records it; fault then
    // finds the scenario's faults for it; run answers it, into `data` or,
    // when `out` is given, into `out` (at most `length` bytes).
    void arrive(const unsigned char* cdb, int cdb_length, Phase phase, std::uint64_t thread = 0);
    const Fault* fault(FaultKind kind) const;
    Outcome run(unsigned char* data, unsigned long length, ByteString* out = nullptr);
    unsigned long dataOutLength(const unsigned char* cdb) const;

    // A connection event in the records.
    void note(Event event);
    // Keep each command's data with its record: out and in (true), or
    // none (false). keepDataOut keeps only what the host sent (windows,
    // parameters, blocks): the answers, pages among them, are handed over
    // and forgotten, so a session kept open holds no page it has read.
    void keepData(bool on) { m_keepOut = m_keepIn = on; }
    void keepDataOut() {
        m_keepOut = true;
        m_keepIn = false;
    }

    // Descriptor and control requests: bytes answered, or -1.
    long descriptor(unsigned char type, unsigned char index, unsigned char* buffer, unsigned long length);
    long control(unsigned char* buffer, unsigned long length);

    // The records kept, the latest kKeptRecords at most (fewer with the
    // scenario's `records` line): a session kept open for days lets the
    // oldest half go each time it reaches them (their order numbers go on
    // from every record made). A test's session stays far below it.
    static constexpr std::size_t kKeptRecords = std::size_t{1} << 16;
    std::vector<CommandRecord> records() const;
    // The records of commands only, without the connection's events.
    std::vector<CommandRecord> commands() const;
    // The records as text, one line a command: order, thread, phase, CDB
    // in hex, length, delivered, good or failed.
    static std::string recordText(const std::vector<CommandRecord>& records);

    const Scenario& scenario() const { return m_scenario; }
    Personality* personality() { return m_personality.get(); }

    // For personalities: file a failure and return Answer::Failed.
    Answer fail(unsigned char key, unsigned char asc, unsigned char ascq);
    // The end-of-page failure: ILI with the residue in the information
    // field, and end of medium when asked (the scenario may give another
    // residue or an empty sense for the sheet). The check condition comes
    // after the data, or at once when there is none.
    Answer endOfPage(long residue, long sheet, bool endOfMedium = false);
    // A failure reported after the command's data (a double-fed sheet's
    // page that was read to its end).
    Answer failAfterData(unsigned char key, unsigned char asc, unsigned char ascq);
    // A READ that finds no sheet in progress feeds the next one: nothing
    // when it lies ready, else the check condition the host sees (out of
    // paper 3/3Ah/00h; a jam 3/80h/00h, a double feed 3/81h/01h or an open
    // cover 3/80h/01h, which also end the scan: `scanning` false).
    std::optional<Answer> feedForRead(bool& scanning);
    // Feeds the SCAN's next sheet (Feeder::feed) and presses the panel key
    // the scenario gives for it; `key` is that key (0 none).
    bool feed(Feeder::SheetFault& fault, std::uint8_t* key = nullptr);

    // What every personality shares.
    Feeder& feeder() { return m_feeder; }
    const LightModel& light() const { return *m_light; }
    void setLight(std::unique_ptr<LightModel> light) { m_light = std::move(light); }
    Counters& counters() { return m_counters; }
    PanelKey& panel() { return m_panel; }

private:
    enum class Stage { Early, AfterData, Late };

    void arriveLocked(const unsigned char* cdb, int cdb_length, Phase phase, std::uint64_t thread);
    // Appends `record`, numbered, within kKeptRecords; its index.
    std::size_t keep(CommandRecord record);
    Outcome runLocked(unsigned char* data, unsigned long length, ByteString* out);
    Answer requestSense(Exchange& x);
    void setSense(unsigned char key_byte, long information, unsigned char asc, unsigned char ascq);
    void setup();

    Scenario m_scenario;
    std::unique_ptr<Personality> m_personality;
    mutable std::mutex m_lock;
    std::vector<CommandRecord> m_records;
    long m_made = 0;  // records made, those let go included
    std::map<std::pair<int, int>, long> m_seen;  // (op, type) -> commands so far
    // The command that arrived last.
    std::size_t m_current = 0;  // its record
    unsigned char m_block[kMaxCdb] = {};
    int m_op = -1, m_type = -1;
    long m_anyCount = 0, m_typeCount = 0;
    unsigned char m_sense[kSenseLength] = {};
    bool m_pending = false;
    bool m_standAloneUsed = false;
    bool m_keepOut = false, m_keepIn = false;
    Stage m_stage = Stage::Early;
    Feeder m_feeder;
    std::unique_ptr<LightModel> m_light;
    Counters m_counters;
    PanelKey m_panel;
};

}  // namespace KezSim
