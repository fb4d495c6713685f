/*
 * Plays the scanner model behind the protocol core: each command block selects an answer built
 * from the scenario, from data earlier commands sent, or from a fixed default. Windows, scan
 * modes, parameters and adjustments are stored as raw bytes without being interpreted. The state
 * that shapes later answers is small: window 0 feeds GET WINDOW, and a page position, reset by
 * SCAN and advanced by each image READ, decides how much of the page is left.
 */
#include "HalvoScanner/HalvoPersonality.h"

#include <algorithm>
#include <cstdio>

#include "Command/CommandFields.h"

namespace KezSim {
namespace {

constexpr std::uint32_t kInvalidOpcode = 0x52000;  // 5/2000
constexpr std::uint32_t kInvalidField = 0x52400;   // 5/2400
constexpr std::size_t kInquiryBytes = 64;
constexpr std::size_t kVendorPageBytes = 48;
constexpr std::size_t kWindowBytes = 52;

// Setting `checkFirst` as well as `check` refuses the command at the first response, so no data
// phase follows. The core keeps `sense` for the next REQUEST SENSE.
Reply illegal(std::uint32_t sense) {
    Reply reply;
    reply.check = reply.checkFirst = true;
    reply.sense = sense;
    return reply;
}

// Cuts the data to what the host allowed and offers the size after the cut: a 48-byte page with an
// allocation of 36 gives 36 bytes and an offer of 36.
Reply answer(ByteString data, std::size_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    Reply reply;
    reply.offer = static_cast<std::uint32_t>(data.size());
    reply.data = std::move(data);
    return reply;
}

// READ data types and qualifiers of kinds 1-8, with the answer sizes.
struct RecordKind {
    unsigned kind;
    std::uint8_t type;
    std::uint16_t qualifier;
    std::size_t size;
};
// The qualifier is part of the match, since type 0x80 serves kinds 1, 2 and 3 with qualifiers 0, 4
// and 1. The size is used only for a kind the scenario has no record for.
constexpr RecordKind kRecordKinds[] = {
    {1, 0x80, 0x0000, 16}, {2, 0x80, 0x0004, 16}, {3, 0x80, 0x0001, 16}, {4, 0x84, 0x0000, 8},
    {5, 0x8B, 0x0000, 1},  {6, 0x8C, 0x0000, 128}, {7, 0x8C, 0x0001, 128}, {8, 0xA1, 0x0000, 1},
};

}  // namespace

HalvoPersonality::HalvoPersonality(const Scenario& scenario, int index) : m_scenario(scenario), m_index(index) {}

// Keep this in step with `execute`: an opcode that carries data to the scanner must be listed here
// too, or it is announced as sending none.
std::uint32_t HalvoPersonality::dataOutLength(const std::uint8_t* cdb) const {
    switch (cdb[0]) {
    case 0x1B:  // SCAN
    case 0xD6:  // DEFINE SCAN MODE
        return cdb[4];
    case 0x24:  // SET WINDOW
    case 0x2A:  // SEND
    case 0xE1:  // SET ADJUST DATA
    case 0xE5:  // SET SCAN PARAMETER
        return static_cast<std::uint32_t>(GetTriBYTE(cdb, 6));
    default: return 0;
    }
}

Reply HalvoPersonality::execute(const std::uint8_t* cdb, const ByteString& dataOut) {
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0xC7:  // ERROR CLEAR
    case 0xD8:  // STOP BATCH
        return Reply{};
    case 0x12: return inquiry(cdb);
    case 0x16:
    case 0x17: m_reserved = cdb[0] == 0x16; return Reply{};
    case 0x24:
        // The size check also guards the read of byte 8, the window identifier the data is filed
        // under. A second window with the same identifier replaces the first.
        if (dataOut.size() < kWindowBytes) return illegal(kInvalidField);
        m_windows[dataOut[8]] = dataOut;
        return Reply{};
    case 0x25: {
        // Answers window 0 whichever windows were set, or zeros when there is none.
        auto it = m_windows.find(0);
        return answer(it != m_windows.end() ? it->second : ByteString(kWindowBytes), GetTriBYTE(cdb, 6));
    }
    case 0x1B:
        m_scanIds = dataOut;
        // Starts the page again from its first byte; without this, a READ after the end of a page
        // would only meet the end again.
        m_pagePos = 0;
        return Reply{};
    case 0x28: return read(cdb);
    // The type sits above the 16-bit qualifier, so type 0x84 with qualifier 1 is filed under
    // 0x840001, and only the latest data of a pair is kept.
    case 0x2A: m_sent[static_cast<std::uint32_t>(cdb[2]) << 16 | GetWORD(cdb, 4)] = dataOut; return Reply{};
    case 0xD6: m_scanModes.push_back(dataOut); return Reply{};
    case 0xE5: m_scanParameters[static_cast<std::uint32_t>(cdb[2]) << 16 | GetWORD(cdb, 4)] = dataOut; return Reply{};
    case 0xE1: m_adjust = dataOut; return Reply{};
    case 0x31: m_positions.push_back(cdb[1]); return Reply{};
    case 0xC5: return answer(ByteString(8), cdb[4]);
    case 0x3B: {
        const auto address = static_cast<std::uint32_t>(GetDWORD(cdb, 2));
        const std::size_t chunk = GetWORD(cdb, 7);
        ByteString bytes(chunk);
        // Each byte is the low byte of its own address, so adjoining reads fit together: address
        // 0x1FE with 4 bytes gives FE FF 00 01.
        for (std::size_t i = 0; i < chunk; ++i) bytes[i] = static_cast<std::uint8_t>(address + i);
        return answer(std::move(bytes), chunk);
    }
    default: return illegal(kInvalidOpcode);
    }
}

Reply HalvoPersonality::inquiry(const std::uint8_t* cdb) const {
    if ((cdb[1] & 1) != 0) {
        if (cdb[2] != 0xF0) return illegal(kInvalidField);
        ByteString page(kVendorPageBytes);
        page[0] = m_scenario.deviceType;
        page[1] = 0xF0;
        SetWORD(page.data(), 5, m_scenario.basicX);
        SetWORD(page.data(), 7, m_scenario.basicY);
        SetDWORD(page.data(), 20, m_scenario.windowWidth);
        SetDWORD(page.data(), 24, m_scenario.windowLength);
        page[31] = m_scenario.ultrasonic ? 0x40 : 0x00;
        // The nibble goes in the upper half of the byte: a reserve of 5 becomes 0x50.
        page[32] = static_cast<std::uint8_t>(m_scenario.reserve << 4);
        return answer(std::move(page), cdb[4]);
    }
    ByteString data(kInquiryBytes);
    data[0] = m_scenario.deviceType;
    // Counts the bytes after this one: 64 - 5 = 59.
    data[4] = kInquiryBytes - 5;
    char product[17];
    // Ten characters of text and a six-wide, left-aligned number fill the 16-byte product field
    // exactly; the 17th byte of the buffer is for the terminator.
    std::snprintf(product, sizeof product, "HALVO SIM %-6d", m_index);
    SetNString(data.data(), 8, 8, m_scenario.vendor.c_str());
    SetNString(data.data(), 16, 16, product);
    SetNString(data.data(), 32, 4, "0100");
    return answer(std::move(data), cdb[4]);
}

Reply HalvoPersonality::read(const std::uint8_t* cdb) {
    const auto length = static_cast<std::uint32_t>(GetTriBYTE(cdb, 6));
    if (cdb[2] == 0x00) return readImage(length);
    const std::uint16_t qualifier = GetWORD(cdb, 4);
    for (const RecordKind& k : kRecordKinds) {
        if (k.type != cdb[2] || k.qualifier != qualifier) continue;
        auto it = m_scenario.records.find(k.kind);
        // A scenario record replaces the default whole, length included. Kind 8 defaults to 1
        // instead of zero, and only the default is patched, because a scripted record may be
        // empty.
        ByteString record = it != m_scenario.records.end() ? it->second : ByteString(k.size);
        if (it == m_scenario.records.end() && k.kind == 8) record[0] = 1;
        return answer(std::move(record), length);
    }
    return illegal(kInvalidField);
}

// Serves the next part of the page and reports its end along with the last bytes. With a 100-byte
// page and reads of 60, the first gives 60 bytes; the second gives 40 with a check at the second
// response and 20 bytes missing; a third gives none and checks at the first response. A read that
// ends exactly on the page's last byte also checks, with 0 missing.
Reply HalvoPersonality::readImage(std::uint32_t length) {
    const ByteString& page = m_scenario.page;
    const std::size_t left = page.size() - m_pagePos;
    Reply reply;
    // The offer is everything left on the page, which may be more than this read asks for.
    reply.offer = static_cast<std::uint32_t>(left);
    const std::size_t n = std::min<std::size_t>(length, left);
    reply.data.assign(page.begin() + static_cast<long>(m_pagePos), page.begin() + static_cast<long>(m_pagePos + n));
    m_pagePos += n;
    if (m_pagePos == page.size()) {  // the end of the page: sense key 0
        reply.check = true;
        reply.checkFirst = n == 0;
        reply.eom = reply.ili = true;
        reply.information = static_cast<std::int32_t>(length - n);
    }
    return reply;
}

}  // namespace KezSim
