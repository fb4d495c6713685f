/*
 * Appends DNS wire format to a growing byte vector and assembles complete scanner answers from it.
 * Every multi-byte number goes through the single-byte append, high byte first, and each append
 * returns the builder so calls can be chained in wire order. Compression pointers are offsets from
 * the start of the message, so callers read size() before appending the part they want to point
 * at. The data helpers return loose bytes, which record() measures and appends.
 */
#include "MdnsBuilder.h"

#include <arpa/inet.h>

#include <algorithm>

namespace NetlocatorTest {

MdnsBuilder::MdnsBuilder(std::uint16_t answers, std::uint16_t flags, std::uint16_t questions) {
    // Six 16-bit fields make the 12-byte header: id, flags, then the question, answer, authority
    // and additional counts.
    u16(0).u16(flags).u16(questions).u16(answers).u16(0).u16(0);
}

MdnsBuilder& MdnsBuilder::u8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
}

MdnsBuilder& MdnsBuilder::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }

MdnsBuilder& MdnsBuilder::u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v)); }

MdnsBuilder& MdnsBuilder::raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

MdnsBuilder& MdnsBuilder::raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

MdnsBuilder& MdnsBuilder::name(const std::vector<std::string>& labels, int pointer) {
    // The length is cut to one byte: a label of 64 or more letters gets a length byte that is not
    // valid, and one of 256 letters gets 0.
    for (const std::string& label : labels)
        u8(static_cast<std::uint8_t>(label.size())).raw(label);
    // The top two bits mark a pointer, so offset 12 becomes C0 0C. Offsets must stay at or below
    // 0x3FFF to survive.
    return pointer >= 0 ? u16(static_cast<std::uint16_t>(0xC000 | pointer)) : u8(0);
}

MdnsBuilder& MdnsBuilder::record(const std::vector<std::string>& labels, int pointer, std::uint16_t type,
                                 const Bytes& data, std::uint32_t ttl) {
    return name(labels, pointer).u16(type).u16(kClassIn).u32(ttl).u16(static_cast<std::uint16_t>(data.size())).raw(data);
}

MdnsBuilder& MdnsBuilder::answerCount(std::uint16_t count) {
    // The answer count sits at bytes 6 and 7, after the id, flags and question count.
    m_bytes[6] = static_cast<std::uint8_t>(count >> 8);
    m_bytes[7] = static_cast<std::uint8_t>(count);
    return *this;
}

Bytes txtData(const std::vector<std::string>& strings) {
    Bytes data;
    for (const std::string& s : strings) {
        data.push_back(static_cast<std::uint8_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
    }
    return data;
}

Bytes srvData(std::uint16_t port, const std::vector<std::string>& target) {
    // The port is written high byte first: 9100 becomes 23 8C.
    Bytes data{0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    for (const std::string& label : target) {
        data.push_back(static_cast<std::uint8_t>(label.size()));
        data.insert(data.end(), label.begin(), label.end());
    }
    data.push_back(0);
    return data;
}

Bytes aData(const std::string& dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted.c_str(), &a);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    return Bytes(p, p + 4);
}

Bytes ptrData(const std::string& instance, int pointer) {
    // The three extra bytes are the length byte and the two pointer bytes: "Scanner" with pointer
    // 12 takes 10 bytes.
    Bytes data(instance.size() + 3);
    data[0] = static_cast<std::uint8_t>(instance.size());
    std::copy(instance.begin(), instance.end(), data.begin() + 1);
    data[instance.size() + 1] = static_cast<std::uint8_t>(0xC0 | pointer >> 8);
    data[instance.size() + 2] = static_cast<std::uint8_t>(pointer);
    return data;
}

Bytes scannerResponse(const std::string& instance, const std::vector<std::string>& txt,
                      const std::string& address, std::uint32_t ttl) {
    MdnsBuilder m(4);
    const int service = static_cast<int>(m.size());  // "_scanner._tcp.local" at 12
    m.record({"_scanner", "_tcp", "local"}, -1, kTypePtr, ptrData(instance, service), ttl);
    // Steps back over the pointer, the text and the length byte to the start of the PTR data. For
    // "Short" the size is 51, and 51 - 2 - 5 - 1 = 43.
    const int instanceName = static_cast<int>(m.size()) - 2 - static_cast<int>(instance.size()) - 1;
    m.record({}, instanceName, kTypeTxt, txtData(txt), ttl);
    // Must be computed before the SRV record is appended. It skips that record's 2-byte owner
    // pointer, 10 bytes of fixed fields and 6 bytes of priority, weight and port, to land on the
    // target name.
    const int hostName = static_cast<int>(m.size()) + 2 + 10 + 6;
    m.record({}, instanceName, kTypeSrv, srvData(9100, {"scanner", "local"}), ttl);
    m.record({}, hostName, kTypeA, aData(address), ttl);
    return m.bytes();
}

}  // namespace NetlocatorTest
