// The messages of the locator's multicast DNS question: the PTR query it
// sends, and the answers it reads back.
//
// A query names one service type in the domain "local":
//   ID 0, flags 0, QDCOUNT 1, ANCOUNT 0, NSCOUNT 0, ARCOUNT 0 (6 x 16 bits),
//   the name as length-prefixed labels ending with a zero byte,
//   QTYPE 12 (PTR), QCLASS 1 (IN), or 0 for the unicast form.
// All fields are big-endian.
//
// An answer message is trusted for nothing: whatever a peer on the network
// sends is read only inside its received length, and a scanner is taken
// only from a TXT record made of well-formed, length-prefixed strings whose
// "mdl=" string names a wanted model (see getSrvReply). Only the strings the
// locator reads must be ASCII; the other strings of the record may be of
// any length (up to 255 bytes) and hold bytes of 0x80 or more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace netlocator {

// The name of a service as its labels, e.g. "_scanner", "_tcp", "local".
using Labels = std::vector<std::string>;

// One wanted model: (product name, empty text).
using WantedModel = std::pair<std::string, std::string>;
using WantedModels = std::vector<WantedModel>;

// One accepted scanner for one wanted model: sender address, wanted model
// name, then the values of "SERIAL=", "device=" and "ethaddr=" present in
// its TXT record, in that order (a missing key moves the later ones up).
using Answer = std::vector<std::string>;
using Answers = std::vector<Answer>;

inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxLabel = 63;
// Longest domain name on the wire, length bytes and the final zero included.
inline constexpr std::size_t kMaxName = 255;

// The labels of `serviceType` in the domain "local" ("_scanner._tcp" gives
// "_scanner", "_tcp", "local"); empty for an empty service type.
Labels getSrvDomainName(const std::string& serviceType);

// The query for `labels`: QCLASS 1 for the multicast form, 0 when
// `unicast`. Empty when there are no labels, a label is empty or longer than
// 63 bytes, or the name is longer than 255 bytes.
std::vector<std::uint8_t> createServiceRequest(const Labels& labels, bool unicast);

// Reads the domain name at `offset` of a message of `length` bytes into
// `name` (labels joined with "."), following compression pointers, and
// returns the offset after it; -1 when the name is malformed: a label or
// pointer past the end, a length byte of 0x40 to 0xBF, a pointer that does
// not point before the name it continues, more than 127 pointers, or a name
// longer than 255 bytes.
long getRecDomainName(const std::uint8_t* message, std::size_t length, std::size_t offset, std::string& name);

// Parses one received message of `length` bytes from `sender` and appends
// a tuple to `answers` for every TXT record and every wanted model it
// accepts. A TXT record with TTL 0 is a goodbye (the scanner is leaving)
// and gives no tuple. A malformed record ends the message; the tuples of the records
// before it stay.
void getSrvReply(const WantedModels& wanted, const std::uint8_t* message, std::size_t length, Answers& answers,
                 const std::string& sender);

}  // namespace netlocator
