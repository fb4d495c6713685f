#include "HalvoScanner/SimTransport.h"

#include <algorithm>
#include <cstring>

#include "Command/CommandFields.h"

namespace KezSim {
namespace {

constexpr std::uint32_t kHeaderBytes = 12;
constexpr std::uint32_t kCommandContainer = 24;
constexpr std::uint32_t kResponseBytes = 8;
constexpr std::uint32_t kCheckCondition = 0x100000;

bool header(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t declared, std::uint16_t type,
            std::uint16_t code) {
    return length >= kHeaderBytes && static_cast<std::uint32_t>(GetDWORD(bytes, 0)) == declared &&
           GetWORD(bytes, 4) == type && GetWORD(bytes, 6) == code;
}

}  // namespace

SimTransport::SimTransport(std::unique_ptr<SimCore> core, bool responsesOnStream, std::uint32_t openStatus)
    : m_core(std::move(core)), m_onStream(responsesOnStream), m_openStatus(openStatus) {}

std::uint32_t SimTransport::Open() {
    m_core->note("open");
    if (m_openStatus != 0) return m_openStatus;
    m_open = true;
    return 0;
}

std::uint32_t SimTransport::Close() {
    m_core->note("close");
    m_open = m_awaitingData = false;
    m_stream.clear();
    m_answers.clear();
    return 0;
}

std::uint32_t SimTransport::Clear() {
    if (!m_open) return kNotOpen;
    m_core->note("clear");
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
    if (length != kCommandContainer || !header(bytes, length, 20, 1, 0x9000)) return kBadContainer;
    const std::uint8_t* cdb = bytes + kHeaderBytes;
    m_core->begin(cdb);
    if (const Fault* f = m_core->fault(FaultKind::CommandWrite)) return f->value;
    const std::uint32_t n = m_core->dataOutLength(cdb);
    if (n == 0 || m_core->fault(FaultKind::Check1) != nullptr) {
        respond(m_core->execute({}), false);
        return 0;
    }
    queueResponse(false, 0, 1);
    m_awaitingData = true;
    m_expectedData = n;
    return 0;
}

std::uint32_t SimTransport::data(const std::uint8_t* bytes, std::uint32_t length) {
    m_awaitingData = false;
    if (!header(bytes, length, length - 4, 2, 0xB000) || length - kHeaderBytes != m_expectedData)
        return kBadContainer;
    if (const Fault* f = m_core->fault(FaultKind::DataWrite)) return f->value;
    respond(m_core->execute(ByteString(bytes + kHeaderBytes, bytes + length)), true);
    return 0;
}

void SimTransport::respond(const Reply& reply, bool afterData) {
    if (!afterData) {
        queueResponse(reply.checkFirst, reply.offer, 1);
        if (reply.checkFirst) return;
        const Fault* shortData = m_core->fault(FaultKind::ShortData);
        const Fault* readFault = m_core->fault(FaultKind::DataRead);
        if (!reply.data.empty() || shortData != nullptr || readFault != nullptr) {
            Packet packet{reply.data};
            if (shortData != nullptr && shortData->value < packet.bytes.size()) packet.bytes.resize(shortData->value);
            if (readFault != nullptr) packet.status = readFault->value;
            if (const Fault* over = m_core->fault(FaultKind::OverReport)) packet.overReport = over->value;
            m_stream.push_back(std::move(packet));
        }
    }
    queueResponse(reply.check, 0, 2);
}

void SimTransport::queueResponse(bool check, std::uint32_t value, int which) {
    const Fault* readFault = m_core->fault(which == 1 ? FaultKind::Response1Read : FaultKind::Response2Read);
    if (!m_onStream) {
        m_answers.push_back({readFault != nullptr ? readFault->value : check ? kCheckCondition : 0, value});
        return;
    }
    Packet packet{ByteString(kResponseBytes)};
    SetDWORD(packet.bytes.data(), 0, check ? 1 : 0);
    SetDWORD(packet.bytes.data(), 4, static_cast<long>(value));
    if (readFault != nullptr) packet.status = readFault->value;
    if (m_core->fault(which == 1 ? FaultKind::ShortResponse1 : FaultKind::ShortResponse2) != nullptr)
        packet.bytes.resize(4);
    m_stream.push_back(std::move(packet));
}

std::uint32_t SimTransport::Read(void* buffer, std::uint32_t* length, std::uint32_t, std::uint32_t timeout) {
    if (!m_open) return kNotOpen;
    m_lastTimeout = timeout;
    const std::uint32_t wanted = *length;
    *length = 0;
    if (m_stream.empty()) return kNothingWaiting;
    Packet packet = std::move(m_stream.front());
    m_stream.pop_front();
    if (packet.status != 0) return packet.status;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, packet.bytes.size()));
    if (n > 0) std::memcpy(buffer, packet.bytes.data(), n);
    *length = n + packet.overReport;
    return 0;
}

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
