/*
 * Feeds one message to the name reader and then to the answer parser, and checks what comes back
 * against the message and the wanted list. The name pass starts at successive offsets, most of
 * which need not be the start of a name, so a refusal there is no fault.
 */
#include "harness/MdnsHarness.h"

#include "MdnsMessage.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace KezFuzz {

namespace {

// Names are read from every offset up to this one: enough for the records
// of a scanner's answer, bounded for long inputs.
constexpr std::size_t kNameOffsets = 512;
// Longest name text: 255 bytes on the wire less the first length byte and
// the final zero.
constexpr std::size_t kMaxNameText = 253;

}  // namespace

const std::vector<std::pair<std::string, std::string>>& mdnsWanted() {
    static const std::vector<std::pair<std::string, std::string>> wanted = {
        {"Orvat AB-X10", ""}, {"AB-X", ""}, {"Series", ""}};
    return wanted;
}

const char* runMdnsAnswers(const std::uint8_t* data, std::size_t size) {
    auto message = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0)
        std::memcpy(message.get(), data, size);
    // An empty message reaches the parser as a null pointer with size 0.
    const std::uint8_t* m = size == 0 ? nullptr : message.get();

    std::string name;
    for (std::size_t at = 0; at < std::min(size, kNameOffsets); ++at) {
        const long next = netlocator::getRecDomainName(m, size, at, name);
        if (next == -1)
            continue;
        // `next` is the offset behind the name. It must move forward, and may equal the size when
        // the name ends the message.
        if (next <= static_cast<long>(at) || static_cast<std::size_t>(next) > size)
            return "a name that ends outside the message";
        if (name.size() > kMaxNameText)
            return "a name longer than 255 bytes";
    }

    netlocator::Answers answers;
    netlocator::getSrvReply(mdnsWanted(), m, size, answers, kMdnsSender);
    const auto& wanted = mdnsWanted();
    for (const netlocator::Answer& a : answers) {
        // Sender and model come first, followed by up to three values.
        if (a.size() < 2 || a.size() > 5)
            return "a tuple of the wrong number of elements";
        if (a[0] != kMdnsSender)
            return "a tuple from another sender";
        if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == a[1]; }))
            return "a tuple for a model not asked for";
        for (std::size_t i = 2; i < a.size(); ++i) {
            const std::string& v = a[i];
            if (std::any_of(v.begin(), v.end(), [](char c) { return c == 0 || static_cast<unsigned char>(c) >= 0x80; }))
                return "a value with a zero or non-ASCII byte";
            // A value must appear as one unbroken run of bytes. A dotted name would fail, since
            // the wire has length bytes where the dots stand.
            if (std::search(data, data + size, v.begin(), v.end()) == data + size)
                return "a value that is not in the message";
        }
    }
    return nullptr;
}

}  // namespace KezFuzz
