// Hostile-input harness of netlocator's multicast DNS answer parser. One
// input is one received message: it is copied into a heap buffer of exactly
// its size (the sanitizers see any read past it), every name in its first
// bytes is read, and the message is parsed as an answer from one sender
// for a fixed list of wanted models. Answers null, or a short description
// of the fault: a name read past the message or longer than a name can be,
// a tuple of the wrong shape, from another sender or for a model not asked
// for, a value with a zero byte or a byte of 0x80 or more, or a value that
// is not in the message.
//
// The fuzz target fuzz_MdnsAnswers and the seeded robustness tests of
// tests/netlocator run the same harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KezFuzz {

// The sender and the wanted models (product name, empty text) the harness
// parses with.
inline const std::string kMdnsSender = "192.0.2.40";
const std::vector<std::pair<std::string, std::string>>& mdnsWanted();

const char* runMdnsAnswers(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
