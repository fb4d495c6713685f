// The query bytes, names with compression, and which TXT records make
// which answer tuples.
#include "MdnsBuilder.h"
#include "MdnsClient.h"
#include "MdnsMessage.h"

#include <gtest/gtest.h>

using namespace netlocator;
using namespace NetlocatorTest;

namespace {

// The sender address is handed to getSrvReply beside the message, not read out of it, and comes
// back as the first field of every expected tuple, even where a message carries no A record.
const std::string kSender = "192.0.2.20";

Answers parse(const Bytes& message, const WantedModels& wanted) {
    Answers answers;
    getSrvReply(wanted, message.data(), message.size(), answers, kSender);
    return answers;
}

// One message with one TXT record holding `strings`.
Bytes txtMessage(const std::vector<std::string>& strings) {
    // The -1 means that no pointer follows the labels, so the name is written out in full. The
    // count of 1 lands in byte 7 of the header; later tests clear that byte to hide the record.
    return MdnsBuilder(1).record({"Scanner", "_scanner", "_tcp", "local"}, -1, kTypeTxt, txtData(strings)).bytes();
}

}  // namespace

// The 37 bytes are a 12-byte header, 21 bytes of name (1+8, 1+4, 1+5 and the final zero), then 2
// bytes each of type (12, PTR) and class. The whole message is compared, so a change to any header
// field shows here too.
TEST(MdnsQuery, ScannerQueryIsExactly37Bytes) {
    const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                            0x5F, 0x73, 0x63, 0x61, 0x6E, 0x6E, 0x65, 0x72, 0x04, 0x5F, 0x74, 0x63, 0x70,
                            0x05, 0x6C, 0x6F, 0x63, 0x61, 0x6C, 0x00, 0x00, 0x0C, 0x00, 0x01};
    // The caller gives the service type alone; "local" is appended as the last label.
    const Labels labels = getSrvDomainName("_scanner._tcp");
    EXPECT_EQ(labels, (Labels{"_scanner", "_tcp", "local"}));
    EXPECT_EQ(createServiceRequest(labels, false), expected);

    // The second argument changes nothing but the last byte, the low byte of the class, from 1 to
    // 0.
    Bytes unicast = expected;
    unicast.back() = 0x00;
    EXPECT_EQ(createServiceRequest(labels, true), unicast);
}

TEST(MdnsQuery, BadServiceTypesAreRefused) {
    EXPECT_TRUE(getSrvDomainName("").empty());
    // The list starts with an old entry to show that a refused call still empties it, so a caller
    // who overlooks the -1 does not take old answers for new ones.
    Answers answers{{"stale"}};
    EXPECT_EQ(mdns_serviceMultiRqstIPv4("", {{"AB-X10", ""}}, answers, 10), -1);
    EXPECT_TRUE(answers.empty());

    // A length byte has 6 bits for the length, as its top two mark a pointer, so 63 is the longest
    // label and 64 must be refused rather than written.
    EXPECT_FALSE(createServiceRequest({std::string(63, 'a'), "local"}, false).empty());
    EXPECT_TRUE(createServiceRequest({std::string(64, 'a'), "local"}, false).empty());
    // Two dots in a row leave an empty label between them. On the wire that would be a zero length
    // byte, which ends the name early.
    EXPECT_TRUE(createServiceRequest(getSrvDomainName("_scanner.._tcp"), false).empty());
    EXPECT_TRUE(createServiceRequest({}, false).empty());
    // 4 labels of 63 bytes are a 257-byte name.
    EXPECT_TRUE(createServiceRequest(Labels(4, std::string(63, 'a')), false).empty());
    // A label too long to encode makes the whole call fail with -1, the same result as an empty
    // service type.
    EXPECT_EQ(mdns_serviceMultiRqstIPv4(std::string(64, 'a'), {{"AB-X10", ""}}, answers, 10), -1);
}

TEST(MdnsNames, ReadWithAndWithoutPointers) {
    // "_scanner._tcp.local" at 12, "Scanner" + pointer to it at 33.
    MdnsBuilder m;
    // Builder names start at offset 12, right after the header. This one takes 21 bytes, so the
    // next starts at 33; that one takes 8 bytes for "Scanner" and 2 for its pointer, which puts
    // the bare pointer at 43.
    m.name({"_scanner", "_tcp", "local"});
    m.name({"Scanner"}, 12);
    m.name({}, 33);  // a bare pointer at 43
    std::string name;
    // The result is the offset just past the name where it stands, not where a pointer led. The
    // name at 43 therefore ends at 45 although its text comes from 33 and then 12; record parsing
    // goes on from that offset.
    EXPECT_EQ(getRecDomainName(m.bytes().data(), m.size(), 12, name), 33);
    EXPECT_EQ(name, "_scanner._tcp.local");
    EXPECT_EQ(getRecDomainName(m.bytes().data(), m.size(), 33, name), 43);
    EXPECT_EQ(name, "Scanner._scanner._tcp.local");
    EXPECT_EQ(getRecDomainName(m.bytes().data(), m.size(), 43, name), 45);
    EXPECT_EQ(name, "Scanner._scanner._tcp.local");
}

TEST(MdnsNames, MalformedNamesAreRefused) {
    struct Case {
        const char* what;
        Bytes name;  // placed at offset 12
    };
    // Pointers may only lead backwards, which rules out loops: the forward one is refused although
    // a readable name "a" stands at its target, 14. The pointer 0xFF 0xFF means offset 16383.
    // Length bytes 0x40 and 0x80 have just one of the two top bits set, so they are neither a
    // length nor a pointer.
    const Case cases[] = {
        {"pointer to itself", {0xC0, 12}},
        {"pointer forward", {0xC0, 14, 0x01, 'a', 0x00}},
        {"pointer past the end", {0xFF, 0xFF}},
        {"pointer cut by the end", {0x01, 'a', 0xC0}},
        {"length byte 0x40", {0x40, 'a', 0x00}},
        {"length byte 0x80", {0x80, 0x0C}},
        {"label past the end", {0x05, 'a', 'b'}},
        {"no end", {0x01, 'a'}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        // The name goes straight after a bare header, so the message ends where the name's bytes
        // end and a cut name has nothing behind it to be read by mistake.
        Bytes message = MdnsBuilder().bytes();
        message.insert(message.end(), c.name.begin(), c.name.end());
        std::string name;
        EXPECT_EQ(getRecDomainName(message.data(), message.size(), 12, name), -1) << c.what;
    }
}

TEST(MdnsNames, LengthAndPointerBounds) {
    std::string name;
    // 255 bytes on the wire: 3 labels of 63, one of 61, the final zero.
    MdnsBuilder longest;
    // On the wire this is 3 * 64 + 62 + 1 = 255 bytes. The text has 250 letters and 3 dots, hence
    // 253, with no dot at the end.
    longest.name({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(61, 'd')});
    EXPECT_EQ(getRecDomainName(longest.bytes().data(), longest.size(), 12, name), 12 + 255);
    EXPECT_EQ(name.size(), 253u);
    MdnsBuilder tooLong;
    // One letter more gives 256 bytes on the wire, the first length that is refused.
    tooLong.name({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(62, 'd')});
    EXPECT_EQ(getRecDomainName(tooLong.bytes().data(), tooLong.size(), 12, name), -1);
    // The same limit across a pointer.
    MdnsBuilder split;
    split.name({std::string(63, 'a'), std::string(63, 'b')});
    // The first name takes 64 + 64 + 1 = 129 bytes, so this one starts at 141. Neither is long by
    // itself, but joined they make 64 + 63 + 128 + 1 = 256 bytes: the limit holds for the
    // assembled name, not for the bytes in one place.
    split.name({std::string(63, 'c'), std::string(62, 'd')}, 12);
    EXPECT_EQ(getRecDomainName(split.bytes().data(), split.size(), 12 + 129, name), -1);

    // A chain of pointers, each to the one before: 127 are followed, 128 not.
    MdnsBuilder chain;
    chain.name({"a"});
    std::vector<long> at;
    int previous = 12;
    for (int i = 0; i < 128; ++i) {
        // Entry i of this list is the offset of a pointer that needs i + 1 jumps to reach "a":
        // at[0] leads straight to 12, at[126] takes 127 jumps and at[127] takes 128.
        at.push_back(static_cast<long>(chain.size()));
        chain.name({}, previous);
        previous = static_cast<int>(at.back());
    }
    // However long the chain, the name occupies just its own 2-byte pointer here, so reading goes
    // on at at[126] + 2.
    EXPECT_EQ(getRecDomainName(chain.bytes().data(), chain.size(), static_cast<std::size_t>(at[126]), name), at[126] + 2);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(getRecDomainName(chain.bytes().data(), chain.size(), static_cast<std::size_t>(at[127]), name), -1);
}

TEST(MdnsReply, ModelMatching) {
    const std::vector<std::string> abc = {"txtvers=1", "mdl=ABC-100 Series", "SERIAL=S1", "device=d", "ethaddr=e"};
    struct Case {
        const char* what;
        std::vector<std::string> txt;
        WantedModels wanted;
        Answers expected;
    };
    // An expected tuple holds the sender, the wanted name as the caller spelled it, then the
    // values found for SERIAL, device and ethaddr. A missing key leaves no gap, so a position does
    // not tell which key a value came from, while an empty value keeps its place. One record gives
    // a tuple for each wanted name it matches. The explicit length 14 keeps the zero byte and
    // "tail" in the string; without it the string would end at "S9".
    const Case cases[] = {
        {"ABC-100 Series: ABC-100 and ABC-10, in the order of the wanted list, not ABC-200",
         abc,
         {{"ABC-100", ""}, {"ABC-200", ""}, {"ABC-10", ""}},
         {{kSender, "ABC-100", "S1", "d", "e"}, {kSender, "ABC-10", "S1", "d", "e"}}},
        {"the other order of the wanted list",
         abc,
         {{"ABC-10", ""}, {"ABC-100", ""}},
         {{kSender, "ABC-10", "S1", "d", "e"}, {kSender, "ABC-100", "S1", "d", "e"}}},
        {"keys in capitals, models in other case",
         {"MDL=Orvat AB-X10", "serial=S2", "DEVICE=scanner", "EthAddr=02"},
         {{"orvat ab-x10", ""}},
         {{kSender, "orvat ab-x10", "S2", "scanner", "02"}}},
        {"without SERIAL= the later values move up",
         {"mdl=AB-X10", "device=scanner", "ethaddr=02"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10", "scanner", "02"}}},
        {"only the model", {"mdl=AB-X10"}, {{"AB-X10", ""}}, {{kSender, "AB-X10"}}},
        {"mdl= inside another value is not a key",
         {"note=mdl=AB-X10", "SERIAL=S3"},
         {{"AB-X10", ""}},
         {}},
        {"a key inside another value does not hide the real one",
         {"note=SERIAL=bad", "mdl=AB-X10 mdl=", "SERIAL=S4=x"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10", "S4=x"}}},
        {"the first string with a key wins",
         {"mdl=AB-X10", "SERIAL=S5", "SERIAL=S6"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10", "S5"}}},
        {"an empty value is a value", {"mdl=AB-X10", "SERIAL="}, {{"AB-X10", ""}}, {{kSender, "AB-X10", ""}}},
        {"no model key", {"SERIAL=S7", "model=AB-X10"}, {{"AB-X10", ""}}, {}},
        {"an empty wanted name matches nothing", {"mdl=AB-X10"}, {{"", ""}}, {}},
        {"no wanted model", {"mdl=AB-X10"}, {}, {}},
        {"strings after an empty one are not read",
         {"mdl=AB-X10", "", "SERIAL=S8"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10"}}},
        {"a zero byte ends the value it is in",
         {"mdl=AB-X10", std::string("SERIAL=S9\0tail", 14), "device=d"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10", "S9"}}},
        {"a non-ASCII byte skips the record", {"mdl=AB-X10", "device=sc\xC3\xA4nner"}, {{"AB-X10", ""}}, {}},
        {"a non-ASCII byte after the first zero does not count",
         {"mdl=AB-X10", "", "device=sc\xC3\xA4nner"},
         {{"AB-X10", ""}},
         {{kSender, "AB-X10"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(txtMessage(c.txt), c.wanted), c.expected) << c.what;
}

// Strings a real scanner may send besides the ones the locator reads: a
// length byte of 128 or more is a length, and only the strings read must be
// ASCII.
TEST(MdnsReply, LongAndNonAsciiStringsBesideTheReadOnes) {
    const WantedModels wanted = {{"Orvat AB-X10", ""}};
    const Answer full = {kSender, "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"};
    // The extra strings go between the model and the serial number, so the parser has to step over
    // them by their exact length to find the last three values.
    const auto txt = [](std::vector<std::string> extra) {
        std::vector<std::string> strings = {"txtvers=1", "mdl=Orvat AB-X10"};
        strings.insert(strings.end(), extra.begin(), extra.end());
        for (const char* s : {"SERIAL=SN0001", "device=scanner", "ethaddr=02:00:00:00:00:01"})
            strings.emplace_back(s);
        return strings;
    };
    struct Case {
        const char* what;
        std::vector<std::string> txt;
        Answers expected;
    };
    // The notes sit on both sides of 128, where a length byte held in a signed char turns
    // negative, and the URL fills the largest length, 16 + 239 = 255. The UTF-8 model name loses
    // its record because that string is read, although the wanted name stands in it whole.
    const Case cases[] = {
        {"a 127-byte note", txt({"note=" + std::string(122, 'n')}), {full}},
        {"a 128-byte note", txt({"note=" + std::string(123, 'n')}), {full}},
        {"a 200-byte note", txt({"note=" + std::string(195, 'n')}), {full}},
        {"a 255-byte admin URL", txt({"adminurl=http://" + std::string(239, 'u')}), {full}},
        {"a UTF-8 location", txt({"note=Salle \xC3\xA9t\xC3\xA9 2"}), {full}},
        {"bytes that are no UTF-8 in another string", txt({"x=\xFF\x80\xC0"}), {full}},
        {"a UTF-8 model name", {"mdl=Orvat AB-X10 \xC3\xA9", "SERIAL=SN0001"}, {}},
        {"only the first string of a key is read",
         {"mdl=Orvat AB-X10", "SERIAL=SN0001", "SERIAL=\xC3\xA9"},
         {{kSender, "Orvat AB-X10", "SN0001"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(txtMessage(c.txt), wanted), c.expected) << c.what;
}

TEST(MdnsReply, WholeResponses) {
    const WantedModels wanted = {{"Orvat AB-X10", ""}};
    const Answer sn1 = {kSender, "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"};
    const Bytes response = scannerResponse(
        "Scanner SN0001", {"mdl=Orvat AB-X10", "SERIAL=SN0001", "device=scanner", "ethaddr=02:00:00:00:00:01"}, kSender);
    EXPECT_EQ(parse(response, wanted), Answers{sn1});

    // Records without a TXT record give no answer.
    MdnsBuilder noTxt(3);
    noTxt.record({"_scanner", "_tcp", "local"}, -1, kTypePtr, ptrData("Scanner", 12));
    // The 12 points back to the first record's name, so this owner name reads
    // "Scanner._scanner._tcp.local".
    noTxt.record({"Scanner"}, 12, kTypeSrv, srvData(9100, {"scanner", "local"}));
    noTxt.record({"scanner", "local"}, -1, kTypeA, aData(kSender));
    EXPECT_TRUE(parse(noTxt.bytes(), wanted).empty());

    // A TXT record of the additional section is not read.
    Bytes additional = txtMessage({"mdl=Orvat AB-X10"});
    // Bytes 7 and 11 are the low bytes of the answer and additional counts. Swapping them moves
    // the same record to the other section without touching its bytes.
    additional[7] = 0;
    additional[11] = 1;
    EXPECT_TRUE(parse(additional, wanted).empty());

    // Two TXT records in one message: two scanners behind one address.
    MdnsBuilder two(2);
    two.record({"a", "local"}, -1, kTypeTxt, txtData({"mdl=Orvat AB-X10", "SERIAL=A"}));
    two.record({"b", "local"}, -1, kTypeTxt, txtData({"mdl=Orvat AB-X10", "SERIAL=B"}));
    EXPECT_EQ(parse(two.bytes(), wanted),
              (Answers{{kSender, "Orvat AB-X10", "A"}, {kSender, "Orvat AB-X10", "B"}}));

    // A response that repeats the question is read past it.
    MdnsBuilder echoed(1, kFlagsResponse, 1);
    // A question is a name, a type and a class, with no TTL or data. If it were not skipped by
    // that shape, the record after it would be read from the wrong offset. Its name at 12 also
    // serves as the record's pointer target.
    echoed.name({"_scanner", "_tcp", "local"}).u16(kTypePtr).u16(kClassIn);
    echoed.record({"Scanner"}, 12, kTypeTxt, txtData({"mdl=Orvat AB-X10", "SERIAL=E"}));
    EXPECT_EQ(parse(echoed.bytes(), wanted), (Answers{{kSender, "Orvat AB-X10", "E"}}));
}

// A goodbye, the scanner's records with TTL 0, is no answer; a TTL of 1 s
// still is.
TEST(MdnsReply, GoodbyeGivesNoTuple) {
    const WantedModels wanted = {{"Orvat AB-X10", ""}};
    const std::vector<std::string> txt = {"mdl=Orvat AB-X10", "SERIAL=SN0001", "device=scanner", "ethaddr=02:00:00:00:00:01"};
    EXPECT_TRUE(parse(scannerResponse("Scanner SN0001", txt, kSender, 0), wanted).empty());
    EXPECT_EQ(parse(scannerResponse("Scanner SN0001", txt, kSender, 1), wanted),
              (Answers{{kSender, "Orvat AB-X10", "SN0001", "scanner", "02:00:00:00:00:01"}}));
    // 0x10000 has zeros in its low 16 bits, so this fails if just half of the 32-bit TTL is looked
    // at and a long-lived record is taken for a goodbye.
    EXPECT_EQ(parse(scannerResponse("Scanner SN0001", txt, kSender, 0x10000), wanted).size(), 1u);
}

TEST(MdnsReply, MalformedRecordEndsTheMessageButKeepsEarlierTuples) {
    const WantedModels wanted = {{"AB-X10", ""}};
    MdnsBuilder m(3);
    m.record({"a", "local"}, -1, kTypeTxt, txtData({"mdl=AB-X10", "SERIAL=first"}));
    // The name is a pointer to offset 0x3000, far past the end. Where a name cannot be read, the
    // start of the next record is unknown, so the third record is lost as well.
    m.record({}, 0x3000, kTypeTxt, txtData({"mdl=AB-X10", "SERIAL=bad name"}));
    m.record({"c", "local"}, -1, kTypeTxt, txtData({"mdl=AB-X10", "SERIAL=after"}));
    EXPECT_EQ(parse(m.bytes(), wanted), (Answers{{kSender, "AB-X10", "first"}}));

    // A TXT string that runs past its record skips that record only.
    MdnsBuilder s(2);
    Bytes data = txtData({"mdl=AB-X10", "SERIAL=long"});
    // The first string takes bytes 0 to 10, so byte 11 is the length of the second. It now claims
    // 40 bytes where 11 are left. The record's own data length is still right, which is how the
    // next record is found; the intact model string does not save this one.
    data[11] = 40;
    s.record({"a", "local"}, -1, kTypeTxt, data);
    s.record({"b", "local"}, -1, kTypeTxt, txtData({"mdl=AB-X10", "SERIAL=next"}));
    EXPECT_EQ(parse(s.bytes(), wanted), (Answers{{kSender, "AB-X10", "next"}}));

    // Short messages and ANCOUNT 0 give nothing.
    const Bytes good = txtMessage({"mdl=AB-X10"});
    Answers answers;
    // With a length of 12 just the header is visible: it announces one answer, but no byte of it
    // follows.
    getSrvReply(wanted, good.data(), 12, answers, kSender);
    Bytes none = good;
    none[7] = 0;
    getSrvReply(wanted, none.data(), none.size(), answers, kSender);
    // A null buffer is accepted together with length 0.
    getSrvReply(wanted, nullptr, 0, answers, kSender);
    EXPECT_TRUE(answers.empty());
}
