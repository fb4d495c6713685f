/*
 * Plays the device side of a SCSI-style scanner: takes command blocks, answers or fails them as a
 * scenario dictates, and keeps a log. A command is first logged and counted by arrive, then
 * carried out by run, which acts on the block and record that arrive left behind; execute does
 * both under one lock. Scenario faults are looked up before the personality gets a say. Failures
 * leave sense data for a following request sense, and the stage stored with them decides whether
 * bytes already delivered still count.
 */
#include "SimScanner/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "SimScanner/Personalities.h"

namespace KezSim {
namespace {

constexpr unsigned char kRequestSense = 0x03;
// For these two opcodes byte 2 of the block is taken as a data type, so faults can be counted per
// type.
constexpr unsigned char kRead = 0x28;
constexpr unsigned char kSend = 0x2A;

}  // namespace

// Copies no more than the caller asked for: a 96-byte reply to a length of 18 delivers 18. The
// string wins over the raw buffer when both are set, and with neither nothing counts as delivered.
void Exchange::answer(const unsigned char* bytes, unsigned long n) {
    const unsigned long count = std::min(n, length);
    if (out != nullptr) {
        out->assign(bytes, bytes + count);
        delivered = count;
        return;
    }
    if (count > 0 && data != nullptr) std::memcpy(data, bytes, count);
    delivered = data != nullptr ? count : 0;
}

// An empty model means the same as "brenik". An unknown one gives null, which the engine accepts:
// ordinary commands then fail as unsupported.
std::unique_ptr<Personality> makePersonality(const Scenario& scenario) {
    if (scenario.model.empty() || scenario.model == "brenik") return makeBrenikPersonality(scenario);
    if (scenario.model == "halvo") return makeHalvoPersonality(scenario, 0);
    if (scenario.model == "pavik") return makePavikPersonality(scenario);
    return nullptr;
}

// The personality and feeder are built from m_scenario, not from the moved-from argument, so
// m_scenario must stay declared ahead of them.
Engine::Engine(Scenario scenario)
    : m_scenario(std::move(scenario)), m_personality(makePersonality(m_scenario)), m_feeder(m_scenario) {
    setup();
}

Engine::Engine(Scenario scenario, std::unique_ptr<Personality> personality)
    : m_scenario(std::move(scenario)), m_personality(std::move(personality)), m_feeder(m_scenario) {
    setup();
}

void Engine::setup() {
    setSense(0, 0, 0, 0);
    if (m_personality != nullptr) m_light = m_personality->lightModel();
    if (m_light == nullptr) m_light = std::make_unique<StandInLight>();
    // The personality's counters go in first so that the scenario's values, serial, firmware and
    // error history can override them.
    if (m_personality != nullptr) m_personality->seedCounters(m_counters);
    for (const auto& [counter, value] : m_scenario.counters) m_counters.set(counter, value);
    if (!m_scenario.serial.empty()) m_counters.serial = m_scenario.serial;
    for (int n = 0; n < 2; ++n)
        if (!m_scenario.firmware[n].empty()) m_counters.firmware[n] = m_scenario.firmware[n];
    if (m_scenario.errorHistorySet) m_counters.errorHistory = m_scenario.errorHistory;
    m_panel.press(m_scenario.panelKey);
}

// Builds fixed-format sense. 0xF0 marks a current error with a valid information field, and the 6
// in byte 7 counts the bytes that follow it, 8 to 13. The information is big-endian: 300 becomes
// 00 00 01 2C, and -1 becomes four FF bytes.
void Engine::setSense(unsigned char key_byte, long information, unsigned char asc, unsigned char ascq) {
    std::memset(m_sense, 0, sizeof m_sense);
    m_sense[0] = 0xF0;
    m_sense[2] = key_byte;
    const auto info = static_cast<std::uint32_t>(information);
    for (int i = 0; i < 4; ++i) m_sense[3 + i] = static_cast<unsigned char>(info >> (24 - 8 * i));
    m_sense[7] = 6;
    m_sense[12] = asc;
    m_sense[13] = ascq;
}

// Fails with the Early stage, so runLocked reports no delivered bytes even if some were already
// copied.
Answer Engine::fail(unsigned char key, unsigned char asc, unsigned char ascq) {
    setSense(key & 0x0F, 0, asc, ascq);
    m_pending = true;
    m_stage = Stage::Early;
    return Answer::Failed;
}

// Like fail, but the AfterData stage lets the bytes already answered stand.
Answer Engine::failAfterData(unsigned char key, unsigned char asc, unsigned char ascq) {
    setSense(key & 0x0F, 0, asc, ascq);
    m_pending = true;
    m_stage = Stage::AfterData;
    return Answer::Failed;
}

bool Engine::feed(Feeder::SheetFault& fault, std::uint8_t* key) {
    if (key) *key = 0;
    if (!m_feeder.feed(fault)) return false;
    const auto slow = m_scenario.sheetFeedMs.find(m_feeder.sheet());
    // A time given for this sheet replaces the general one rather than adding to it, so 0 there
    // removes the wait.
    const long feedMs = slow != m_scenario.sheetFeedMs.end() ? slow->second : m_scenario.feedMs;
    if (feedMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(feedMs));
    if (const auto it = m_scenario.sheetPanelKey.find(m_feeder.sheet()); it != m_scenario.sheetPanelKey.end()) {
        m_panel.press(it->second);
        if (key) *key = it->second;
    }
    return true;
}

// An empty result means the sheet is in place and the caller goes on; otherwise the answer is to
// be returned as it is. Running out of sheets leaves scanning alone, while a sheet fault ends it.
std::optional<Answer> Engine::feedForRead(bool& scanning) {
    Feeder::SheetFault fault;
    if (!feed(fault)) return fail(3, 0x3A, 0);
    switch (fault) {
    case Feeder::SheetFault::None: return std::nullopt;
    case Feeder::SheetFault::Jam: scanning = false; return fail(3, 0x80, 0);
    case Feeder::SheetFault::DoubleFeed: scanning = false; return fail(3, 0x81, 0x01);
    case Feeder::SheetFault::CoverOpen: break;
    }
    scanning = false;
    return fail(3, 0x80, 0x01);
}

// Reports the end of a page as a failure that keeps its data. 0x20 flags an incorrect length and
// 0x40 the end of medium, hence 0x60 for both, with sense key 0. A scenario residue for the sheet
// replaces the caller's.
Answer Engine::endOfPage(long residue, long sheet, bool endOfMedium) {
    if (const auto it = m_scenario.residue.find(sheet); it != m_scenario.residue.end()) residue = it->second;
    setSense(endOfMedium ? 0x60 : 0x20, residue, 0, 0);
    // Wipes even the 0xF0 that setSense always writes, yet the sense still counts as pending.
    if (m_scenario.emptySense.count(sheet) != 0) std::memset(m_sense, 0, sizeof m_sense);
    m_pending = true;
    m_stage = Stage::AfterData;
    return Answer::Failed;
}

void Engine::arrive(const unsigned char* cdb, int cdb_length, Phase phase, std::uint64_t thread) {
    std::lock_guard<std::mutex> lock(m_lock);
    arriveLocked(cdb, cdb_length, phase, thread);
}

void Engine::arriveLocked(const unsigned char* cdb, int cdb_length, Phase phase, std::uint64_t thread) {
    CommandRecord record;
    record.thread = thread;
    record.phase = phase;
    record.cdbLength = cdb != nullptr ? std::clamp(cdb_length, 0, kMaxCdb) : 0;
    if (record.cdbLength > 0) std::memcpy(record.cdb, cdb, static_cast<std::size_t>(record.cdbLength));
    std::memcpy(m_block, record.cdb, sizeof m_block);
    m_current = keep(record);
    // An empty block is logged too, but with opcode -1 it matches no fault and raises no count.
    m_op = m_type = -1;
    if (record.cdbLength == 0) return;
    m_op = m_block[0];
    m_type = m_op == kRead || m_op == kSend ? m_block[2] : -1;
    // Counts rise on arrival, before the outcome is known. If the third read is the first of its
    // type, m_anyCount is 3 and m_typeCount is 1.
    m_anyCount = ++m_seen[{m_op, -1}];
    m_typeCount = m_type >= 0 ? ++m_seen[{m_op, m_type}] : m_anyCount;
}

// The first match in scenario order wins. A negative type in the fault covers all types and is
// tested against the opcode's total count; otherwise the count for that type is used.
const Fault* Engine::fault(FaultKind kind) const {
    if (m_op < 0) return nullptr;
    for (const Fault& f : m_scenario.faults) {
        if (f.kind != kind || f.opcode != m_op || (f.type >= 0 && f.type != m_type)) continue;
        if (f.meets(f.type >= 0 ? m_typeCount : m_anyCount)) return &f;
    }
    return nullptr;
}

unsigned long Engine::dataOutLength(const unsigned char* cdb) const {
    return m_personality != nullptr && cdb != nullptr ? m_personality->dataOutLength(cdb) : 0;
}

// Needs an earlier arrive, and works on the latest one. The lock is free between the two calls, so
// callers must keep another arrival from slipping in.
Engine::Outcome Engine::run(unsigned char* data, unsigned long length, ByteString* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    return runLocked(data, length, out);
}

Answer Engine::requestSense(Exchange& x) {
    // The scenario's stand-alone sense is given out once, and only when no failure is waiting to
    // be reported.
    if (!m_pending && m_scenario.standAloneSense && !m_standAloneUsed) {
        m_standAloneUsed = true;
        setSense(m_scenario.senseKey & 0x0F, 0, m_scenario.senseAsc, m_scenario.senseAscq);
    }
    unsigned char sense[kSenseLength];
    std::memcpy(sense, m_sense, sizeof sense);
    // Clears the valid bit in the copy only, turning 0xF0 into 0x70.
    if (fault(FaultKind::InvalidSense) != nullptr) sense[0] &= 0x7F;
    const unsigned long allocation = x.cdb[4] != 0 ? x.cdb[4] : kSenseLength;
    x.answer(sense, std::min(kSenseLength, allocation));
    // Sense can be read once; a second request gets the cleared state.
    setSense(0, 0, 0, 0);
    m_pending = false;
    return Answer::Good;
}

Engine::Outcome Engine::runLocked(unsigned char* data, unsigned long length, ByteString* out) {
    // keep() can erase or reallocate the records, so nothing may be logged while this reference is
    // in use.
    CommandRecord& record = m_records[m_current];
    Exchange x;
    x.cdb = m_block;
    x.cdbLength = record.cdbLength;
    x.phase = record.phase;
    x.data = data;
    x.length = data != nullptr || out != nullptr ? length : 0;
    x.out = out;
    record.length = length;
    if (m_keepOut && record.phase == Phase::Write && data != nullptr) record.dataOut.assign(data, data + length);
    m_stage = Stage::Early;

    Answer answer;
    if (record.cdbLength == 0) {
        answer = fail(5, 0x20, 0);
    } else if (m_block[0] == kRequestSense) {
        answer = requestSense(x);
    } else {
        // Any command but request sense discards the old sense, so a caller must fetch it straight
        // after the failure.
        m_pending = false;
        setSense(0, 0, 0, 0);
        if (const Fault* f = fault(FaultKind::Check) ? fault(FaultKind::Check) : fault(FaultKind::Check1)) {
            // The fault packs key, code and qualifier into one number: 0x033A00 gives 3, 0x3A and
            // 0.
            answer = fail(static_cast<unsigned char>(f->sense >> 16), static_cast<unsigned char>(f->sense >> 8),
                          static_cast<unsigned char>(f->sense));
        } else if (const Fault* late = fault(FaultKind::Check2)) {
            answer = fail(static_cast<unsigned char>(late->sense >> 16), static_cast<unsigned char>(late->sense >> 8),
                          static_cast<unsigned char>(late->sense));
            // Must follow fail, which sets the stage to Early.
            m_stage = Stage::Late;
        } else {
            answer = m_personality != nullptr ? m_personality->answer(*this, x) : Answer::Unknown;
            if (answer == Answer::Unknown) answer = fail(5, 0x20, 0);
        }
    }

    Outcome outcome;
    outcome.good = answer == Answer::Good;
    outcome.delivered = record.phase == Phase::Read || out != nullptr ? x.delivered : 0;
    // A negative offer means none was set, so the delivered count stands in.
    outcome.offer = x.offer >= 0 ? static_cast<unsigned long>(x.offer) : outcome.delivered;
    if (!outcome.good) {
        // A failure after data that delivered nothing is reported as early as well.
        outcome.early = m_stage == Stage::Early || (m_stage == Stage::AfterData && outcome.delivered == 0);
        if (m_stage != Stage::AfterData) {
            outcome.delivered = 0;
            if (out != nullptr) out->clear();
            // An explicit offer survives an early failure but not a late one: with 512 offered,
            // fail() leaves 0 delivered and 512 offered.
            if (x.offer < 0 || m_stage == Stage::Late) outcome.offer = 0;
        }
    }
    record.delivered = outcome.delivered;
    record.good = outcome.good;
    if (m_keepIn) {
        if (out != nullptr) record.dataIn = *out;
        else if (data != nullptr && record.phase == Phase::Read) record.dataIn.assign(data, data + outcome.delivered);
    }
    return outcome;
}

bool Engine::execute(const unsigned char* cdb, int cdb_length, Phase phase, unsigned char* data, unsigned long length,
                     std::uint64_t thread, unsigned long& delivered) {
    std::lock_guard<std::mutex> lock(m_lock);
    arriveLocked(cdb, cdb_length, phase, thread);
    const Outcome outcome = runLocked(data, length, nullptr);
    delivered = outcome.delivered;
    return outcome.good;
}

void Engine::note(Event event) {
    std::lock_guard<std::mutex> lock(m_lock);
    CommandRecord record;
    record.event = event;
    keep(record);
}

// At the limit the older half goes at once, and m_current shifts to keep pointing at its record:
// with a limit of 100, index 99 becomes 49. Order numbers run on, so the gap stays visible.
std::size_t Engine::keep(CommandRecord record) {
    const std::size_t kept = std::min(m_scenario.keptRecords, kKeptRecords);
    if (m_records.size() >= kept) {
        const std::size_t dropped = kept / 2;
        m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_current = m_current >= dropped ? m_current - dropped : 0;
    }
    record.order = ++m_made;
    m_records.push_back(std::move(record));
    return m_records.size() - 1;
}

// Returns the number of bytes copied, cut to the buffer, or -1 when there is no such descriptor. A
// null buffer gives 0.
long Engine::descriptor(unsigned char type, unsigned char index, unsigned char* buffer, unsigned long length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_personality == nullptr) return -1;
    const std::vector<unsigned char> bytes = m_personality->descriptor(type, index);
    if (bytes.empty()) return -1;
    const unsigned long n = std::min<unsigned long>(bytes.size(), buffer != nullptr ? length : 0);
    if (n > 0) std::memcpy(buffer, bytes.data(), n);
    return static_cast<long>(n);
}

long Engine::control(unsigned char* buffer, unsigned long length) {
    if (buffer != nullptr && length > 0) std::memset(buffer, 0, length);
    return 0;
}

// Hands out a copy, so the caller can walk it without the lock while commands go on.
std::vector<CommandRecord> Engine::records() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

std::vector<CommandRecord> Engine::commands() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CommandRecord> out;
    std::copy_if(m_records.begin(), m_records.end(), std::back_inserter(out),
                 [](const CommandRecord& r) { return r.event == Event::Command; });
    return out;
}

// Writes one line per record: order, thread, phase letter, block bytes in hex, length asked,
// length delivered and result, as in "7 1 r 28:00:80 256 256 good". Other events show only their
// order and name.
std::string Engine::recordText(const std::vector<CommandRecord>& records) {
    std::string text;
    for (const CommandRecord& r : records) {
        char line[160];
        if (r.event != Event::Command) {
            std::snprintf(line, sizeof line, "%ld %s\n", r.order,
                          r.event == Event::Open ? "open" : r.event == Event::Close ? "close" : "clear");
            text += line;
            continue;
        }
        int n = std::snprintf(line, sizeof line, "%ld %llu %c", r.order, static_cast<unsigned long long>(r.thread),
                              r.phase == Phase::Read ? 'r' : r.phase == Phase::Write ? 'w' : 'n');
        for (int i = 0; i < r.cdbLength && n > 0 && n < static_cast<int>(sizeof line); ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%c%02x", i == 0 ? ' ' : ':', r.cdb[i]);
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %lu %lu %s\n", r.length, r.delivered,
                      r.good ? "good" : "failed");
        text += line;
    }
    return text;
}

}  // namespace KezSim
