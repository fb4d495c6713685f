/*
 * Builds malformed DNS answers byte by byte, a few good ones, and random variants of a given
 * message, and runs a message through the parser harness. Each hostile case assembles its bytes in
 * its own builder, so an offset computed in one block means nothing in another. Several cases
 * carry the same complete TXT strings, so a parser that gets past the broken part finds a model to
 * report. The mutations draw only on the caller's random engine: the same engine state and seed
 * message give the same result.
 */
#include "HostileMessages.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace NetlocatorTest {

namespace {

const std::vector<std::string> kOrvatTxt = {"mdl=Orvat AB-X10", "SERIAL=SN0040", "device=scanner",
                                            "ethaddr=02:00:00:00:00:40"};

// A record owned by a name that begins at `nameAt` (a pointer), holding the
// TXT strings for the wanted model.
MdnsBuilder& orvatTxt(MdnsBuilder& m, int nameAt = -1) {
    return m.record(nameAt < 0 ? std::vector<std::string>{"x", "local"} : std::vector<std::string>{}, nameAt, kTypeTxt,
                    txtData(kOrvatTxt));
}

}  // namespace

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    {
        MdnsBuilder m(2);
        // The header takes 12 bytes, so this owner name starts at offset 12 and its two bytes are
        // C0 0C, which lead back to themselves.
        orvatTxt(m, 12);  // its name is a pointer to itself
        orvatTxt(m);
        cases.push_back({"pointer to itself", m.bytes()});
    }
    {
        // The first record's data points at the second record's name, which
        // points back into that data.
        MdnsBuilder m(2);
        m.name({"a", "local"}).u16(kTypePtr).u16(kClassIn).u32(120).u16(2);
        const int data = static_cast<int>(m.size());
        // The name a.local takes 9 bytes and the fixed fields 10, so data is 12 + 19 = 31. The two
        // bytes written there put the second owner name at 33: offset 31 points to 33, and 33
        // points to 31.
        const int second = data + 2;
        m.u16(static_cast<std::uint16_t>(0xC000 | second));
        orvatTxt(m, data);
        cases.push_back({"mutual pointers", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        // 0x3FFF is the largest offset a 14-bit pointer can hold; the message is 96 bytes long.
        orvatTxt(m, 0x3FFF);
        cases.push_back({"pointer past the end", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        // The explicit length 6 covers the length byte and five letters. The message then ends on
        // the first byte of a pointer, whose second byte would lie outside the buffer.
        m.raw(std::string("\x05local", 6)).u8(0xC0);
        cases.push_back({"pointer cut by the end", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        // A label length has its top two bits clear, so 0x40 is not one. Read as 64, it would
        // swallow exactly the 64 letters, and the name and TXT data of the next record would then
        // look intact.
        m.u8(0x40).raw(std::string(64, 'a'));
        orvatTxt(m);
        cases.push_back({"length byte 0x40", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        // Five labels of 59 letters take 5 * 60 = 300 bytes before the closing zero. Each label is
        // within the 63-byte limit, so only the 255-byte limit on the whole name is broken.
        m.record(std::vector<std::string>(5, std::string(59, 'n')), -1, kTypeTxt, txtData(kOrvatTxt));
        cases.push_back({"300-byte name", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        m.raw(std::string("\x3Flabel", 6));
        cases.push_back({"label past the end", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        const Bytes data = txtData(kOrvatTxt);
        // Written field by field because record() derives RDLENGTH from the data. Here it says 172
        // while 72 bytes follow.
        m.name({"x", "local"}).u16(kTypeTxt).u16(kClassIn).u32(120).u16(static_cast<std::uint16_t>(data.size() + 100));
        m.raw(data);
        cases.push_back({"RDLENGTH past the end", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        m.name({"x", "local"}).u16(kTypeTxt).u16(kClassIn);
        cases.push_back({"record header past the end", m.bytes()});
    }
    {
        MdnsBuilder m(0xFFFF);
        m.record({"_scanner", "_tcp", "local"}, -1, kTypePtr, ptrData("Scanner", 12));
        cases.push_back({"ANCOUNT 65535", m.bytes()});
    }
    {
        // The first string claims more bytes than its record holds; the
        // record that follows has the model text.
        MdnsBuilder m(2);
        Bytes data = txtData({"mdl=Orvat AB-X10"});
        // The true length is 16, in a record with 17 bytes of data.
        data[0] = 200;
        m.record({"x", "local"}, -1, kTypeTxt, data);
        m.record({"y", "local"}, -1, kTypeTxt, txtData({"ethaddr=1", "mdl=Other"}));
        cases.push_back({"TXT string past its record", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        Bytes data = txtData(kOrvatTxt);
        data[0] = 0x90;  // before the key: a negative value length when taken as signed
        m.record({"x", "local"}, -1, kTypeTxt, data);
        cases.push_back({"length byte 0x90 before the key", m.bytes()});
    }
    {
        MdnsBuilder m(1);
        m.record({"x", "local"}, -1, kTypeTxt, txtData({"note=mdl=Orvat AB-X10", "SERIAL=SN0040"}));
        cases.push_back({"mdl= inside another value", m.bytes()});
    }
    return cases;
}

std::vector<Bytes> goodResponses() {
    return {
        scannerResponse("Scanner SN0001", kOrvatTxt, "192.0.2.40"),
        scannerResponse("ABC", {"txtvers=1", "MDL=ABC-100 Series", "serial=7", "DEVICE=d", "EthAddr=e"}, "192.0.2.41"),
        scannerResponse("Short", {"mdl=AB-X"}, "192.0.2.42"),
    };
}

Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    static constexpr std::uint8_t kValues[] = {0x00, 0x01, 0x0C, 0x10, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
    Bytes m = seed;
    // An empty range gives 0 instead of a division by zero, which matters once a cut has emptied
    // the message.
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // Drawn anew for each edit, because an earlier edit may have changed the length.
        const std::size_t at = below(m.size());
        switch (rng() % 7) {
            case 0:
                if (!m.empty())
                    m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
            case 2:
                if (!m.empty())
                    m[at] = kValues[below(sizeof kValues)];
                break;
            case 3:
                // The new length runs from 0 to the current size, so a cut can empty the message
                // or leave it whole.
                m.resize(below(m.size() + 1));
                break;
            case 4:
                m.insert(m.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
                break;
            case 5:
                // Removes one to eight bytes, clamped at the end. On an empty message both
                // iterators are the beginning and nothing is erased.
                m.erase(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(std::min(m.size(), at + 1 + below(8))));
                break;
            default:
                if (m.size() >= 2) {
                    const std::size_t p = below(m.size() - 1);
                    // The target can be as high as the size plus 15, so pointers past the end
                    // occur as well as valid ones. Target 12 gives the bytes C0 0C.
                    const std::size_t target = below(m.size() + 16);
                    m[p] = static_cast<std::uint8_t>(0xC0 | (target >> 8));
                    m[p + 1] = static_cast<std::uint8_t>(target);
                }
                break;
        }
    }
    return m;
}

std::string checkReply(const std::uint8_t* data, std::size_t size) {
    const char* fault = KezFuzz::runMdnsAnswers(data, size);
    return fault != nullptr ? fault : "";
}

}  // namespace NetlocatorTest
