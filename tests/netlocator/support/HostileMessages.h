// Hostile answers for the multicast DNS parser, and the check every parsed
// message must pass: the harness of the fuzz target fuzz_MdnsAnswers
// (fuzz/harness/MdnsHarness.h), which the seeded mutation tests call.
#pragma once

#include "MdnsBuilder.h"
#include "MdnsMessage.h"
#include "harness/MdnsHarness.h"

#include <random>
#include <string>
#include <vector>

namespace NetlocatorTest {

// The sender and wanted models the harness parses with.
inline const std::string& kHarnessSender = KezFuzz::kMdnsSender;
inline const netlocator::WantedModels& harnessWanted() { return KezFuzz::mdnsWanted(); }

struct HostileCase {
    std::string name;
    Bytes message;
};

// Named malformed messages: a pointer to itself, mutual pointers, pointers
// past the end, a length byte of 0x40, a 300-byte name, RDLENGTH past the
// end, ANCOUNT 65535, TXT strings past their record, a length byte of 0x80
// or more before the key, "mdl=" inside another value. Each places a TXT
// record for "Orvat AB-X10" where a parser that misses the fault would
// read it: none may give a tuple.
std::vector<HostileCase> hostileCases();

// Good responses of the kinds the mutations start from.
std::vector<Bytes> goodResponses();

// A copy of `seed` with one to four random edits: bits flipped, bytes set
// to values that matter to the parser (0, 0x3F, 0x40, 0x80, 0xC0, 0xFF...),
// pointers written, bytes inserted or removed, the end cut off.
Bytes mutate(const Bytes& seed, std::mt19937& rng);

// Runs the harness on `size` bytes: what is wrong (see MdnsHarness.h), or
// an empty text.
std::string checkReply(const std::uint8_t* data, std::size_t size);

}  // namespace NetlocatorTest
