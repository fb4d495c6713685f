/*
 * Plays the scanner's side of the container exchange. Write takes a command or its data, hands the
 * CDB to the engine and queues what the scanner would send back; Read and Response later take one
 * queued entry per call. m_awaitingData ties two writes together, deciding whether the next one is
 * taken as a command or as the data of the last. Open has to succeed before Write, Read or Clear
 * do any work, and both Clear and Close drop a half-sent command with everything still queued.
 */
#include "HalvoScanner/SimTransport.h"

#include <algorithm>
#include <cstring>

#include "Command/CommandFields.h"
#include "SimScanner/Frames.h"

namespace KezSim {
namespace {

constexpr std::uint32_t kHeaderBytes = 12;
constexpr std::uint32_t kCommandContainer = 24;
constexpr std::uint32_t kResponseBytes = 8;
constexpr std::uint32_t kCheckCondition = 0x100000;

// The length is tested first, so the field reads are not reached for a buffer shorter than the
// 12-byte header.
bool header(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t declared, std::uint16_t type,
            std::uint16_t code) {
    return length >= kHeaderBytes && static_cast<std::uint32_t>(GetDWORD(bytes, 0)) == declared &&
           GetWORD(bytes, 4) == type && GetWORD(bytes, 6) == code;
}

}  // namespace

// The later initialisers read m_engine, which works because the class declares it first; the
// engine must not be null.
SimTransport::SimTransport(std::unique_ptr<Engine> engine)
    : m_engine(std::move(engine)),
      m_onStream(m_engine->scenario().responsesOnStream),
      m_openStatus(m_engine->scenario().openStatus) {
    // What the host sent stays with the records its tests read; the pages
    // read do not (a source kept open scans batch after batch).
    m_engine->keepDataOut();
}

std::uint32_t SimTransport::Open() {
    m_engine->note(Event::Open);
    // The attempt is noted even when the scenario refuses it, and a refusal leaves m_open as it
    // was.
    if (m_openStatus != 0) return m_openStatus;
    m_open = true;
    return 0;
}

std::uint32_t SimTransport::Close() {
    m_engine->note(Event::Close);
    m_open = m_awaitingData = false;
    m_stream.clear();
    m_answers.clear();
    return 0;
}

std::uint32_t SimTransport::Clear() {
    if (!m_open) return kNotOpen;
    m_engine->note(Event::Clear);
    m_awaitingData = false;
    m_stream.clear();
    m_answers.clear();
    return 0;
}

std::uint32_t SimTransport::Write(const void* buffer, std::uint32_t length, std::uint32_t, std::uint32_t timeout) {
    if (!m_open) return kNotOpen;
    m_lastTimeout = timeout;
    if (buffer == nullptr) return kBadContainer;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return m_awaitingData ? data(bytes, length) : command(bytes, length);
}

std::uint32_t SimTransport::command(const std::uint8_t* bytes, std::uint32_t length) {
    // The declared length leaves out its own four bytes: 24 bytes on the wire declare 20.
    if (length != kCommandContainer || !header(bytes, length, 20, 1, 0x9000)) return kBadContainer;
    const std::uint8_t* cdb = bytes + kHeaderBytes;
    const unsigned long n = m_engine->dataOutLength(cdb);
    // Faults are looked up for the command the engine counted last, so the arrival comes before
    // any fault query.
    m_engine->arrive(cdb, kMaxCdb, n > 0 ? Phase::Write : Phase::Read);
    if (const Fault* f = m_engine->fault(FaultKind::CommandWrite)) return f->value;
    // With a check fault, even a command that sends data runs at once without it, so the next
    // Write is taken as a new command.
    if (n == 0 || m_engine->fault(FaultKind::Check) != nullptr || m_engine->fault(FaultKind::Check1) != nullptr) {
        respond(nullptr, 0, false);
        return 0;
    }
    queueResponse(false, 0, 1);
    m_awaitingData = true;
    m_expectedData = static_cast<std::uint32_t>(n);
    return 0;
}

std::uint32_t SimTransport::data(const std::uint8_t* bytes, std::uint32_t length) {
    // Cleared before the checks, so a rejected data container also ends the wait and the host has
    // to start again with a command.
    m_awaitingData = false;
    // For 100 data bytes the container is 112 long and declares 108. A length under 12 fails in
    // header(), so the wrapped result of length - 4 does no harm and length - 12 is not computed.
    if (!header(bytes, length, length - 4, 2, 0xB000) || length - kHeaderBytes != m_expectedData)
        return kBadContainer;
    // The engine does not run the command here, so no second response is queued; the first one
    // still waits.
    if (const Fault* f = m_engine->fault(FaultKind::DataWrite)) return f->value;
    respond(bytes + kHeaderBytes, length - kHeaderBytes, true);
    return 0;
}

void SimTransport::respond(const std::uint8_t* dataOut, std::uint32_t length, bool afterData) {
    ByteString dataIn;
    const Engine::Outcome outcome = afterData ? m_engine->run(const_cast<std::uint8_t*>(dataOut), length)
                                              : m_engine->run(nullptr, kMaxFrameData, &dataIn);
    if (!afterData) {
        // Only an early failure shows in the first response; a later one leaves it good and
        // appears in the second, after any data.
        queueResponse(!outcome.good && outcome.early, static_cast<std::uint32_t>(outcome.offer), 1);
        if (!outcome.good && outcome.early) return;
        const Fault* shortData = m_engine->fault(FaultKind::ShortData);
        const Fault* readFault = m_engine->fault(FaultKind::DataRead);
        // A data fault queues a packet even when there is no data, so that a read meets the fault
        // instead of the second response.
        if (!dataIn.empty() || shortData != nullptr || readFault != nullptr) {
            Packet packet{std::move(dataIn)};
            if (shortData != nullptr && shortData->value < packet.bytes.size()) packet.bytes.resize(shortData->value);
            if (readFault != nullptr) packet.status = readFault->value;
            if (const Fault* over = m_engine->fault(FaultKind::OverReport)) packet.overReport = over->value;
            m_stream.push_back(std::move(packet));
        }
    }
    queueResponse(!outcome.good, 0, 2);
}

void SimTransport::queueResponse(bool check, std::uint32_t value, int which) {
    const Fault* readFault = m_engine->fault(which == 1 ? FaultKind::Response1Read : FaultKind::Response2Read);
    if (!m_onStream) {
        // A read fault takes the place of a check condition here, while on the stream it becomes
        // the packet's status and the read fails before delivering any bytes.
        m_answers.push_back({readFault != nullptr ? readFault->value : check ? kCheckCondition : 0, value});
        return;
    }
    Packet packet{ByteString(kResponseBytes)};
    SetDWORD(packet.bytes.data(), 0, check ? 1 : 0);
    SetDWORD(packet.bytes.data(), 4, static_cast<long>(value));
    if (readFault != nullptr) packet.status = readFault->value;
    // Four bytes keep the status word and lose the value.
    if (m_engine->fault(which == 1 ? FaultKind::ShortResponse1 : FaultKind::ShortResponse2) != nullptr)
        packet.bytes.resize(4);
    m_stream.push_back(std::move(packet));
}

std::uint32_t SimTransport::Read(void* buffer, std::uint32_t* length, std::uint32_t, std::uint32_t timeout) {
    if (!m_open) return kNotOpen;
    m_lastTimeout = timeout;
    const std::uint32_t wanted = *length;
    *length = 0;
    if (m_stream.empty()) return kNothingWaiting;
    // The packet leaves the queue before its status is looked at, so a failed read uses it up and
    // the next read gets the one behind it.
    Packet packet = std::move(m_stream.front());
    m_stream.pop_front();
    if (packet.status != 0) return packet.status;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, packet.bytes.size()));
    // Only n bytes are copied; an over-report raises just the count, which can then exceed what
    // the caller asked for.
    if (n > 0) std::memcpy(buffer, packet.bytes.data(), n);
    *length = n + packet.overReport;
    return 0;
}

// Returns true when responses travel on the stream and must be fetched with Read; value is then
// left untouched, as it is when no answer waits.
bool SimTransport::Response(std::uint32_t* status, std::uint32_t* value) {
    *status = 0;
    if (m_onStream) return true;
    if (m_answers.empty()) {
        *status = kNothingWaiting;
        return false;
    }
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    *status = answer.status;
    if (value != nullptr) *value = answer.value;
    return false;
}

}  // namespace KezSim
