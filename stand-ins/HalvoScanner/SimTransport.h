// The transport of a simulated scanner: the framing of the data source's
// containers over the simulator's engine (SimScanner/Engine.h), behind the
// bundles' transport interface (Halvo/Core/Connection/ScannerBundle.h). The engine
// answers the commands and applies the command faults; the framing applies
// the scenario's framing faults (statuses of write and read, short data,
// short responses, over-reported lengths) to the command the engine counted
// last.
//
// The host writes a 24-byte command container (length 20, type 1, code
// 9000h, the CDB in bytes 12-23). A command that sends data gets a good
// first response and waits for the data container (length n + 8, type 2,
// code B000h); then the engine runs it and the second response follows. Any
// other command runs at once: the first response (with the offer as its
// value), the data, the second response. A check condition at the first
// response ends the command there.
//
// What the scanner sends waits in order, as the packets of a byte stream:
// each read takes the next packet (no more than asked; what the read
// leaves of a packet is lost, as with a short bulk transfer). Responses go
// on that stream as 8-byte containers (a status word, non-zero for a check
// condition, and the big-endian value), or, in call mode, into a queue of
// their own that the response call empties. Nothing is flushed when the
// next command arrives, so a host that skips a response falls out of step.
// Clear empties both.
//
// Writes that are not a well-formed container of the expected kind answer
// kBadContainer; a read with nothing waiting answers kNothingWaiting.
#pragma once

#include <deque>
#include <memory>

#include "Halvo/Core/Connection/ScannerBundle.h"
#include "SimScanner/Engine.h"

namespace KezSim {

class SimTransport : public CScannerTransport {
public:
    static constexpr std::uint32_t kBadContainer = 0x2000;
    static constexpr std::uint32_t kNothingWaiting = 0x4000;
    static constexpr std::uint32_t kNotOpen = 0x8000;

    // Over an engine whose scenario gives the response mode and the open answer.
    explicit SimTransport(std::unique_ptr<Engine> engine);

    std::uint32_t Open() override;
    std::uint32_t Close() override;
    std::uint32_t Unused() override { return 0; }
    std::uint32_t Read(void* buffer, std::uint32_t* length, std::uint32_t limit, std::uint32_t timeout) override;
    std::uint32_t Write(const void* buffer, std::uint32_t length, std::uint32_t limit, std::uint32_t timeout) override;
    std::uint32_t Clear() override;
    bool Response(std::uint32_t* status, std::uint32_t* value) override;

    Engine& engine() { return *m_engine; }
    bool isOpen() const { return m_open; }
    // The time-out of the last read or write.
    std::uint32_t lastTimeout() const { return m_lastTimeout; }

private:
    struct Packet {
        ByteString bytes;
        std::uint32_t status = 0;     // a read of it fails with this
        std::uint32_t overReport = 0; // a read of it reports this many bytes more
    };
    struct Answer {
        std::uint32_t status;
        std::uint32_t value;
    };

    std::uint32_t command(const std::uint8_t* bytes, std::uint32_t length);
    std::uint32_t data(const std::uint8_t* bytes, std::uint32_t length);
    // Runs the command and queues its first response and data (unless they
    // went before the data container) and its second response; a check
    // condition at the first response ends the command there.
    void respond(const std::uint8_t* dataOut, std::uint32_t length, bool afterData);
    void queueResponse(bool check, std::uint32_t value, int which);

    std::unique_ptr<Engine> m_engine;
    bool m_onStream;
    std::uint32_t m_openStatus;
    bool m_open = false;
    bool m_awaitingData = false;
    std::uint32_t m_expectedData = 0;
    std::deque<Packet> m_stream;
    std::deque<Answer> m_answers;
    std::uint32_t m_lastTimeout = 0;
};

}  // namespace KezSim
