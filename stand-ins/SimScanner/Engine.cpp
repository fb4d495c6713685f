#include "SimScanner/Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SimScanner/Personalities.h"

namespace KezSim {
namespace {

constexpr unsigned char kRequestSense = 0x03;
constexpr unsigned char kRead = 0x28;
constexpr unsigned char kSend = 0x2A;

}  // namespace

void Exchange::answer(const unsigned char* bytes, unsigned long n) {
    const unsigned long count = std::min(n, length);
    if (count > 0 && data != nullptr) std::memcpy(data, bytes, count);
    delivered = data != nullptr ? count : 0;
}

std::unique_ptr<Personality> makePersonality(const Scenario& scenario) {
    if (scenario.model == "brenik") return makeBrenikPersonality(scenario);
    return nullptr;
}

Engine::Engine(Scenario scenario) : m_scenario(std::move(scenario)), m_personality(makePersonality(m_scenario)) {
    setSense(0, 0, 0, 0);
}

Engine::Engine(Scenario scenario, std::unique_ptr<Personality> personality)
    : m_scenario(std::move(scenario)), m_personality(std::move(personality)) {
    setSense(0, 0, 0, 0);
}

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

Answer Engine::fail(unsigned char key, unsigned char asc, unsigned char ascq) {
    setSense(key & 0x0F, 0, asc, ascq);
    m_pending = true;
    return Answer::Failed;
}

Answer Engine::endOfPage(long residue, long sheet) {
    if (const auto it = m_scenario.residue.find(sheet); it != m_scenario.residue.end()) residue = it->second;
    setSense(0x20, residue, 0, 0);
    if (m_scenario.emptySense.count(sheet) != 0) std::memset(m_sense, 0, sizeof m_sense);
    m_pending = true;
    return Answer::Failed;
}

bool Engine::scriptedFailure(const unsigned char* cdb) {
    const int op = cdb[0];
    const int type = op == kRead || op == kSend ? cdb[2] : -1;
    const long anyType = ++m_seen[{op, -1}];
    const long ofType = type >= 0 ? ++m_seen[{op, type}] : anyType;
    for (const ScriptedFailure& f : m_scenario.failures) {
        if (f.op != op || (f.type >= 0 && f.type != type)) continue;
        const long n = f.type >= 0 ? ofType : anyType;
        if (n >= f.first && n < f.first + f.count) {
            fail(f.key, f.asc, f.ascq);
            return true;
        }
    }
    return false;
}

bool Engine::execute(const unsigned char* cdb, int cdb_length, Phase phase, unsigned char* data, unsigned long length,
                     std::uint64_t thread, unsigned long& delivered) {
    std::lock_guard<std::mutex> lock(m_lock);
    CommandRecord record;
    record.order = static_cast<long>(m_records.size()) + 1;
    record.thread = thread;
    record.phase = phase;
    record.cdbLength = std::clamp(cdb_length, 0, 10);
    if (cdb != nullptr) std::memcpy(record.cdb, cdb, static_cast<std::size_t>(record.cdbLength));
    record.length = length;
    delivered = 0;

    unsigned char block[10] = {};
    std::memcpy(block, record.cdb, sizeof block);
    Exchange x;
    x.cdb = block;
    x.cdbLength = record.cdbLength;
    x.phase = phase;
    x.data = data;
    x.length = data != nullptr ? length : 0;

    Answer answer;
    if (record.cdbLength == 0) {
        answer = fail(5, 0x20, 0);
    } else if (block[0] == kRequestSense) {
        if (!m_pending && m_scenario.standAloneSense && !m_standAloneUsed) {
            m_standAloneUsed = true;
            setSense(m_scenario.senseKey & 0x0F, 0, m_scenario.senseAsc, m_scenario.senseAscq);
        }
        x.answer(m_sense, kSenseLength);
        setSense(0, 0, 0, 0);
        m_pending = false;
        answer = Answer::Good;
    } else {
        m_pending = false;
        setSense(0, 0, 0, 0);
        if (scriptedFailure(block)) {
            answer = Answer::Failed;
        } else {
            answer = m_personality != nullptr ? m_personality->answer(*this, x) : Answer::Unknown;
            if (answer == Answer::Unknown) answer = fail(5, 0x20, 0);
        }
    }
    delivered = phase == Phase::Read ? x.delivered : 0;
    record.delivered = delivered;
    record.good = answer == Answer::Good;
    m_records.push_back(record);
    return record.good;
}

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

std::vector<CommandRecord> Engine::records() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

std::string Engine::recordText(const std::vector<CommandRecord>& records) {
    std::string text;
    for (const CommandRecord& r : records) {
        char line[160];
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
