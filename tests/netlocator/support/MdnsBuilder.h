// Builds multicast DNS messages for the tests and the test responder:
// a header, names as labels with or without a compression pointer, and
// PTR, TXT, SRV and A records. Nothing is checked: hostile messages are
// built with the same calls.
#pragma once

#include "MdnsMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NetlocatorTest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kFlagsResponse = 0x8400;  // QR and AA
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kTypeA = 1;
using netlocator::kTypePtr;
using netlocator::kTypeTxt;
inline constexpr std::uint16_t kTypeSrv = 33;

class MdnsBuilder {
public:
    // Starts a message with the given header counts.
    explicit MdnsBuilder(std::uint16_t answers = 0, std::uint16_t flags = kFlagsResponse,
                         std::uint16_t questions = 0);

    MdnsBuilder& u8(std::uint8_t v);
    MdnsBuilder& u16(std::uint16_t v);
    MdnsBuilder& u32(std::uint32_t v);
    MdnsBuilder& raw(const Bytes& bytes);
    MdnsBuilder& raw(const std::string& bytes);

    // A name: its labels, then a pointer to `pointer` when it is not
    // negative, else the zero byte.
    MdnsBuilder& name(const std::vector<std::string>& labels, int pointer = -1);
    // A whole record: owner name, TYPE, CLASS IN, TTL (120 s by default; 0
    // is a goodbye), RDLENGTH, data.
    MdnsBuilder& record(const std::vector<std::string>& labels, int pointer, std::uint16_t type, const Bytes& data,
                        std::uint32_t ttl = 120);
    // Overwrites ANCOUNT.
    MdnsBuilder& answerCount(std::uint16_t count);

    std::size_t size() const { return m_bytes.size(); }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// Data of a TXT record: each string with its length byte.
Bytes txtData(const std::vector<std::string>& strings);
// Data of an SRV record: priority 0, weight 0, port, then the target name.
Bytes srvData(std::uint16_t port, const std::vector<std::string>& target);
// Data of an A record from dotted text.
Bytes aData(const std::string& dotted);
// Data of a PTR record: `instance`, then a pointer to `pointer`.
Bytes ptrData(const std::string& instance, int pointer);

// A response as a scanner's responder sends it: the PTR record of
// "_scanner._tcp.local" naming "`instance`._scanner._tcp.local", its TXT
// record with `txt`, its SRV record on port 9100 and the A record of
// `address`, each with `ttl`: 0 makes it the goodbye of a scanner that
// leaves.
Bytes scannerResponse(const std::string& instance, const std::vector<std::string>& txt,
                      const std::string& address, std::uint32_t ttl = 120);

}  // namespace NetlocatorTest
