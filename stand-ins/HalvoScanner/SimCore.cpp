/*
 * Runs commands against a personality, with scripted faults and a log. `begin` must come first: it
 * sets the command and occurrence that `fault` and `execute` rely on, and adds the log entry that
 * `execute` completes. Sense passes from one command to a later one through a single kept record,
 * which each check condition overwrites.
 */
#include "HalvoScanner/SimCore.h"

#include <algorithm>

#include "Command/CommandFields.h"
#include "Command/SenseCmd.h"

namespace KezSim {
namespace {

constexpr std::uint8_t kRequestSense = 0x03;

// The sense record of a reply: key, ASC and ASCQ, the ILI and EOM bits and
// the information field.
ByteString senseRecord(const Reply& reply) {
    CSenseCmd sense;
    // Splits the packed sense: 0x52400 becomes key 5, ASC 0x24, ASCQ 0. The ILI and EOM bits share
    // byte 2 with the key, so they are added with OR.
    sense.set_error(static_cast<char>(reply.sense >> 16 & 0x0F), static_cast<char>(reply.sense >> 8 & 0xFF),
                    static_cast<char>(reply.sense & 0xFF));
    std::uint8_t* bytes = sense.data();
    if (reply.ili) {
        bytes[2] |= 0x20;
        SetDWORD(bytes, 3, reply.information);
    }
    if (reply.eom) bytes[2] |= 0x40;
    return ByteString(bytes, bytes + SimCore::kSenseBytes);
}

ByteString emptySense() { return senseRecord(Reply{}); }

}  // namespace

SimCore::SimCore(std::unique_ptr<IPersonality> personality, std::vector<Fault> faults)
    : m_personality(std::move(personality)), m_faults(std::move(faults)), m_sense(emptySense()) {}

void SimCore::begin(const std::uint8_t* cdb) {
    std::copy(cdb, cdb + kCdbBytes, m_cdb);
    // Counted per opcode: in the sequence 0x28, 0x00, 0x28 the last command is occurrence 2.
    m_occurrence = ++m_counts[m_cdb[0]];
    m_log.push_back(LogEntry{"command", ByteString(cdb, cdb + kCdbBytes), {}, {}, false});
}

const Fault* SimCore::fault(FaultKind kind) const {
    for (const Fault& f : m_faults) {
        if (f.kind == kind && f.opcode == m_cdb[0] && f.occurrence == m_occurrence) return &f;
    }
    return nullptr;
}

Reply SimCore::execute(const ByteString& dataOut) {
    // The personality runs even when a check is scripted, so its state still moves on, for example
    // the page position; only its reply is replaced.
    Reply reply = m_cdb[0] == kRequestSense ? requestSense() : m_personality->execute(m_cdb, dataOut);
    for (FaultKind kind : {FaultKind::Check1, FaultKind::Check2}) {
        if (const Fault* f = fault(kind)) {
            reply = Reply{};
            reply.check = true;
            reply.checkFirst = kind == FaultKind::Check1;
            reply.sense = f->sense;
        }
    }
    if (reply.check) keep(reply);
    if (reply.checkFirst) reply.data.clear();
    // Fills in the newest log entry, so no `note` may come between `begin` and `execute`.
    LogEntry& entry = m_log.back();
    entry.dataOut = dataOut;
    entry.dataIn = reply.data;
    entry.check = reply.check;
    return reply;
}

void SimCore::note(const char* event) { m_log.push_back(LogEntry{event, {}, {}, {}, false}); }

std::vector<LogEntry> SimCore::commands() const {
    std::vector<LogEntry> out;
    std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(out),
                 [](const LogEntry& e) { return e.event == "command"; });
    return out;
}

Reply SimCore::requestSense() {
    Reply reply;
    reply.data = m_sense;
    m_sense = emptySense();
    // Clears the valid bit while the record is still 14 bytes long; after the cut below, an
    // allocation of 0 would leave no byte to change.
    if (fault(FaultKind::InvalidSense) != nullptr) reply.data[0] &= 0x7F;
    const std::size_t allocation = m_cdb[4];
    if (reply.data.size() > allocation) reply.data.resize(allocation);
    reply.offer = static_cast<std::uint32_t>(reply.data.size());
    return reply;
}

void SimCore::keep(const Reply& reply) { m_sense = senseRecord(reply); }

}  // namespace KezSim
