// The protocol core of a simulated scanner, free of any model: command
// blocks and data in; data, status and sense out. Every command is logged
// with its bytes in order, faults are scripted per command, and nothing
// sleeps.
//
// A model is a personality: it says how many data bytes a command sends to
// the scanner and answers each command. The core itself answers REQUEST
// SENSE from the sense it keeps (the last check condition's, cleared once
// read), and applies the scripted faults a command meets: a check
// condition at the first or second response with a given sense, or a
// REQUEST SENSE reply without the valid bit. Faults of the transport
// (statuses from read and write, short reads, short responses) are the
// framing's (SimTransport.h); the core only finds them for it.
//
// A fault names a command by its operation code and occurrence (1 for the
// first command with that code since the core was made).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KezSim {

using ByteString = std::vector<std::uint8_t>;

enum class FaultKind {
    CommandWrite,    // writing the command container fails with `value`
    DataWrite,       // writing the data container fails with `value`
    DataRead,        // the data-phase read fails with `value`
    Response1Read,   // reading the first response fails with `value`
    Response2Read,   // reading the second response fails with `value`
    ShortData,       // the data phase delivers only `value` bytes
    ShortResponse1,  // the first response arrives with 4 bytes (on the data stream)
    ShortResponse2,
    OverReport,      // the data-phase read reports `value` bytes more than it delivered
    Check1,          // check condition at the first response; `sense` kept
    Check2,          // check condition at the second response; `sense` kept
    InvalidSense,    // this REQUEST SENSE answers without the valid bit
};

struct Fault {
    std::uint8_t opcode = 0;
    int occurrence = 1;
    FaultKind kind = FaultKind::CommandWrite;
    std::uint32_t value = 0;
    std::uint32_t sense = 0;  // key << 16 | ASC << 8 | ASCQ
};

// One event as the scanner saw it: a command with its bytes, or an open,
// close or clear of the connection.
struct LogEntry {
    std::string event;  // "command", "open", "close", "clear"
    ByteString cdb;
    ByteString dataOut;
    ByteString dataIn;
    bool check = false;  // answered with a check condition
};

// A personality's answer to one command.
struct Reply {
    bool check = false;       // check condition
    bool checkFirst = false;  // ... already at the first response (no data phase)
    ByteString data;          // data for the host
    std::uint32_t offer = 0;  // the first response's value (READ: bytes on offer)
    std::uint32_t sense = 0;  // key << 16 | ASC << 8 | ASCQ with a check condition
    bool ili = false;         // incorrect length: `information` is valid
    bool eom = false;         // end of medium
    std::int32_t information = 0;
};

class IPersonality {
public:
    virtual ~IPersonality() = default;
    // Data bytes the command sends to the scanner; 0 for none.
    virtual std::uint32_t dataOutLength(const std::uint8_t* cdb) const = 0;
    virtual Reply execute(const std::uint8_t* cdb, const ByteString& dataOut) = 0;
};

class SimCore {
public:
    static constexpr std::size_t kCdbBytes = 12;
    static constexpr std::size_t kSenseBytes = 14;

    SimCore(std::unique_ptr<IPersonality> personality, std::vector<Fault> faults);

    std::uint32_t dataOutLength(const std::uint8_t* cdb) const { return m_personality->dataOutLength(cdb); }
    // A command arrives (12 CDB bytes): it is counted and logged. Returns
    // the fault of the given kind scripted for it, or null.
    void begin(const std::uint8_t* cdb);
    const Fault* fault(FaultKind kind) const;
    // Runs the command begun last with its data.
    Reply execute(const ByteString& dataOut);
    void note(const char* event);

    IPersonality& personality() { return *m_personality; }
    const std::vector<LogEntry>& log() const { return m_log; }
    // The commands of the log, without the connection events.
    std::vector<LogEntry> commands() const;
    // The sense the next REQUEST SENSE answers (14 bytes).
    const ByteString& keptSense() const { return m_sense; }

private:
    Reply requestSense();
    void keep(const Reply& reply);

    std::unique_ptr<IPersonality> m_personality;
    std::vector<Fault> m_faults;
    std::vector<LogEntry> m_log;
    std::uint8_t m_cdb[kCdbBytes] = {};
    int m_occurrence = 0;
    int m_counts[256] = {};
    ByteString m_sense;
};

}  // namespace KezSim
