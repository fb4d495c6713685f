// The Halvo command layer against the simulated scanner: the bytes of every
// operation, READ against the offer, sense decoding and recovery, and a
// transport or scanner that breaks the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using KezSim::ByteString;
using KezSim::FaultKind;

namespace {

// Fills a record of the given kind; bytes not listed stay 0. The list is copied without a length
// check, so it must fit in b. The same record type serves SET SCAN PARAMETER and DEFINE SCAN MODE.
SScanParameter parameter(std::uint32_t kind, std::initializer_list<std::uint8_t> bytes) {
    SScanParameter p{kind, {}};
    std::copy(bytes.begin(), bytes.end(), p.b);
    return p;
}

// Stores a 16-bit value in host order at b[first], as the record holds it.
SScanParameter withWord(SScanParameter p, int first, std::uint16_t value) {
    // Copied bytewise because b + first need not be aligned for a 16-bit access. The command layer
    // has to turn the value round for the wire: 0x1234 is expected there as 12 34, whatever the
    // host's order.
    std::memcpy(p.b + first, &value, 2);
    return p;
}

// Builds a block in which a swapped field or side shows up. The first eight bytes count up from
// base, and the high byte of RedLED is base again, so front (10h) and back (20h) differ in nine
// places. The remaining words have two different bytes each, which reveals a wrong byte order.
SAdjustInfo adjustBlock(std::uint8_t base) {
    SAdjustInfo block{};
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&block);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(base + i);
    block.RedLED = static_cast<std::uint16_t>(base << 8 | 0x11);
    block.GreenLED = 0x1FFF;
    block.BlueLED = 0x0102;
    block.Reserved3 = 0x0304;
    block.Reserved4 = 0x0506;
    block.Reserved5 = 0x0708;
    return block;
}

// One row of the operation table: run has to return 0, and the last command the simulator recorded
// has to match cdb and dataOut exactly. An empty dataOut states that the operation sends no data.
struct ExecCase {
    const char* name;
    std::function<std::uint32_t(COrvaQZ&)> run;
    ByteString cdb;      // the 12-byte CDB field
    ByteString dataOut;  // what the data container carried
};

// Trailing zeros are filled in, so a row lists a command block only up to its last byte that
// matters.
ByteString cdb(std::initializer_list<std::uint8_t> bytes) { return Padded(bytes, 12); }

}  // namespace

TEST(CommandSet, EveryOperationSendsItsCommandBlockAndData) {
    // Fields not set here stay 0 and must arrive as 0. The value 0x01020304 has four different
    // bytes, so its order on the wire can be read off directly.
    SScanWindow window{};
    window.bWindowID = 1;
    window.wXResolution = 300;
    window.wYResolution = 200;
    window.dwULX = 0x01020304;
    window.dwULY = 5;
    window.dwWidth = 0x2000;
    window.dwLength = 0x3000;
    window.bBrightness = 0x80;
    window.bContrast = 0x90;
    window.bImageComposition = 5;
    window.bBitsPerPixel = 24;
    window.bCompressionType = 0x80;
    window.bCompressionArgument = 0x50;
    ByteString windowData(52);
    // Position and value of each byte expected to be non-zero. Byte 7 is 2Ch = 44, the 52 bytes
    // less the 8-byte header. Multi-byte fields go high byte first: 300 is 01 2C at bytes 10 and
    // 11, and the width 0x2000 puts 20h at byte 24. The A0h at byte 37 comes from no field set
    // above; the command layer adds it.
    const std::pair<int, std::uint8_t> windowBytes[] = {
        {7, 0x2C},  {8, 1},     {10, 0x01}, {11, 0x2C}, {13, 0xC8}, {14, 1},    {15, 2},    {16, 3},
        {17, 4},    {21, 5},    {24, 0x20}, {28, 0x30}, {30, 0x80}, {32, 0x90}, {33, 5},    {34, 24},
        {37, 0xA0}, {40, 0x80}, {41, 0x50},
    };
    for (auto [at, value] : windowBytes) windowData[at] = value;

    const SAdjustInfo front = adjustBlock(0x10), back = adjustBlock(0x20);
    // The expected data, written out by hand instead of copied from the structs, because the words
    // change byte order on the way. Each side is 8 single bytes and 6 words, 20 bytes, and the
    // front comes first: 40 in all, the 28h in the command block.
    ByteString adjustData;
    for (std::uint8_t base : {0x10, 0x20}) {
        for (int i = 0; i < 8; ++i) adjustData.push_back(static_cast<std::uint8_t>(base + i));
        for (std::uint8_t b : {base, std::uint8_t{0x11}, std::uint8_t{0x1F}, std::uint8_t{0xFF}, std::uint8_t{1},
                               std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{6},
                               std::uint8_t{7}, std::uint8_t{8}})
            adjustData.push_back(b);
    }
    const std::uint8_t panel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only two ids exist. "SCAN one" passes the second to show that the pointer is followed, and
    // "SCAN three" asks for more than there are sides: the count is capped at 2, so nothing past
    // this array is read.
    const std::uint8_t ids[2] = {0, 1};

    // Arguments outside the known values show the fallbacks: SEND with a kind it has no code for
    // uses data type 0, and OBJECT POSITION 3 is sent as 0, while 2 becomes 04h. For SET SCAN
    // PARAMETER, byte 2 of the block is the kind and byte 5 the side.
    const ExecCase cases[] = {
        {"TEST UNIT READY", [](COrvaQZ& s) { return s.ExecTestUnitReady(); }, cdb({0x00}), {}},
        {"REQUEST SENSE", [](COrvaQZ& s) { unsigned sense; unsigned char eom; unsigned info;
                                            return s.ExecRequestSense(&sense, &eom, &info); },
         cdb({0x03, 0, 0, 0, 0x0E}), {}},
        {"INQUIRY", [](COrvaQZ& s) { return s.ExecInquiry(nullptr, nullptr, nullptr, nullptr); },
         cdb({0x12, 0, 0, 0, 0x40}), {}},
        {"INQUIRY F0h", [](COrvaQZ& s) { SDeviceCapabilty c; return s.ExecInquiryEx(&c); },
         cdb({0x12, 0x01, 0xF0, 0, 0x30}), {}},
        {"RESERVE UNIT", [](COrvaQZ& s) { return s.ExecReserveUnit(); }, cdb({0x16}), {}},
        {"RELEASE UNIT", [](COrvaQZ& s) { return s.ExecReleaseUnit(); }, cdb({0x17}), {}},
        {"SET WINDOW", [&](COrvaQZ& s) { return s.ExecSetWindow(&window); },
         cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 0x34}), windowData},
        {"GET WINDOW", [](COrvaQZ& s) { SScanWindow w; return s.ExecGetWindow(&w); },
         cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0x34}), {}},
        {"SCAN one", [&](COrvaQZ& s) { return s.ExecScan(1, ids + 1); }, cdb({0x1B, 0, 0, 0, 1}), {1}},
        {"SCAN two", [&](COrvaQZ& s) { return s.ExecScan(2, ids); }, cdb({0x1B, 0, 0, 0, 2}), {0, 1}},
        {"SCAN three", [&](COrvaQZ& s) { return s.ExecScan(3, ids); }, cdb({0x1B, 0, 0, 0, 2}), {0, 1}},
        {"SEND panel", [&](COrvaQZ& s) { return s.ExecSend(8, panel, COrvaQZ::kOperationPanel); },
         cdb({0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8}), ByteString(panel, panel + 8)},
        {"SEND service", [&](COrvaQZ& s) { return s.ExecSend(8, panel, COrvaQZ::kServiceBlock); },
         cdb({0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 8}), ByteString(panel, panel + 8)},
        {"SEND settings", [&](COrvaQZ& s) { return s.ExecSend(8, panel, COrvaQZ::kSettingsBlock); },
         cdb({0x2A, 0, 0x8C, 0, 0, 1, 0, 0, 8}), ByteString(panel, panel + 8)},
        {"SEND other kind", [&](COrvaQZ& s) { return s.ExecSend(2, panel, COrvaQZ::kDocumentReady); },
         cdb({0x2A, 0, 0, 0, 0, 0, 0, 0, 2}), {1, 2}},
        {"DEFINE SCAN MODE 0", [](COrvaQZ& s) { auto m = parameter(0, {1, 1, 1}); return s.ExecDefineScanMode(&m); },
         cdb({0xD6, 0x10, 0, 0, 0x14}), Padded({0, 0, 0, 0, 0x30, 0x0E, 0, 0x05, 0, 0x10}, 20)},
        {"DEFINE SCAN MODE 1",
         [](COrvaQZ& s) { auto m = withWord(parameter(1, {0x12, 1, 1, 0, 0, 0, 1}), 4, 0x1234);
                          // b[0] goes out as byte 6 and the word at b[4] as bytes 12 and 13, high
                          // byte first. The flags b[1], b[2] and b[6] get no bytes of their own
                          // but end up as bits.
                          return s.ExecDefineScanMode(&m); },
         cdb({0xD6, 0x10, 0, 0, 0x14}), Padded({0, 0, 0, 0, 0x32, 0x0E, 0x12, 0x01, 0, 0, 0x68, 0, 0x12, 0x34}, 20)},
        {"DEFINE SCAN MODE 2", [](COrvaQZ& s) { auto m = parameter(2, {1, 2, 3, 4}); return s.ExecDefineScanMode(&m); },
         cdb({0xD6, 0x10, 0, 0, 0x14}), Padded({0, 0, 0, 0, 0x36, 0x0E, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 20)},
        {"SET SCAN PARAMETER 0", [](COrvaQZ& s) { auto p = parameter(0, {1, 1, 1, 1, 1, 1, 1});
                                                  // All seven flags are set, yet the data has a single
                                                  // non-zero byte, 4Dh at position 3: this kind packs
                                                  // its record into bits. The second argument, 1,
                                                  // appears as byte 5 of the block.
                                                  return s.ExecSetScanParameter(&p, 1); },
         cdb({0xE5, 0, 0, 0, 0, 1, 0, 0, 0x10}), Padded({0, 0, 0, 0x4D}, 16)},
        {"SET SCAN PARAMETER 1",
         [](COrvaQZ& s) { auto p = withWord(withWord(parameter(1, {}), 0, 0x0102), 2, 0x0304);
                          // The words at b[0] and b[2] land side by side in bytes 7 to 10, each
                          // high byte first.
                          return s.ExecSetScanParameter(&p, 0); },
         cdb({0xE5, 0, 1, 0, 0, 0, 0, 0, 0x10}), Padded({0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 16)},
        {"SET SCAN PARAMETER 2",
         [](COrvaQZ& s) { auto p = withWord(parameter(2, {1, 0, 0, 0, 1, 1}), 2, 0x0A0B);
                          // The second withWord argument replaces b[2] and b[3], which become
                          // bytes 8 and 9. The flags b[0], b[4] and b[5] share byte 6.
                          return s.ExecSetScanParameter(&p, 0); },
         cdb({0xE5, 0, 2, 0, 0, 0, 0, 0, 0x10}), Padded({0, 0, 0, 0, 0, 0, 0xC4, 0, 0x0A, 0x0B}, 16)},
        {"SET SCAN PARAMETER 3", [](COrvaQZ& s) { auto p = parameter(3, {1, 1, 1}); return s.ExecSetScanParameter(&p, 0); },
         cdb({0xE5, 0, 3, 0, 0, 0, 0, 0, 0x10}), Padded({0, 0, 0, 0, 0, 0, 0x10}, 16)},
        {"SET SCAN PARAMETER 4", [](COrvaQZ& s) { auto p = parameter(4, {9, 9, 9, 9, 9, 9, 9});
                                                  // Kind 4 is accepted but its record is not passed
                                                  // on: the nines must not appear, and sixteen zeros
                                                  // are sent. Kind 6, further down, sends just the
                                                  // first four of its five bytes, at 9 to 12.
                                                  return s.ExecSetScanParameter(&p, 0); },
         cdb({0xE5, 0, 4, 0, 0, 0, 0, 0, 0x10}), ByteString(16)},
        {"SET SCAN PARAMETER 6", [](COrvaQZ& s) { auto p = parameter(6, {1, 2, 3, 4, 5}); return s.ExecSetScanParameter(&p, 1); },
         cdb({0xE5, 0, 6, 0, 0, 1, 0, 0, 0x10}), Padded({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 16)},
        {"OBJECT POSITION 0", [](COrvaQZ& s) { return s.ExecObjectPosition(0); }, cdb({0x31, 0x00}), {}},
        {"OBJECT POSITION 1", [](COrvaQZ& s) { return s.ExecObjectPosition(1); }, cdb({0x31, 0x01}), {}},
        {"OBJECT POSITION 2", [](COrvaQZ& s) { return s.ExecObjectPosition(2); }, cdb({0x31, 0x04}), {}},
        {"OBJECT POSITION 3", [](COrvaQZ& s) { return s.ExecObjectPosition(3); }, cdb({0x31, 0x00}), {}},
        {"STOP BATCH", [](COrvaQZ& s) { return s.ExecStopBatch(); }, cdb({0xD8}), {}},
        {"GET SCANNER STATUS", [](COrvaQZ& s) { unsigned char a, b; return s.ExecGetScannerStatus(&a, &b); },
         cdb({0xC5, 0, 0, 0, 0x08}), {}},
        {"SET ADJUST DATA", [&](COrvaQZ& s) { return s.ExecSetAdjustData(&front, &back); },
         cdb({0xE1, 0, 0, 0, 0, 0x03, 0, 0, 0x28}), adjustData},
        {"GET MEMORY", [](COrvaQZ& s) { unsigned char m[10]; return s.ExecGetMemory(0x01020304, 10, m); },
         cdb({0x3B, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x0A}), {}},
        {"ERROR CLEAR", [](COrvaQZ& s) { return s.ExecErrorClear(); }, cdb({0xC7}), {}},
    };
    // All rows share one connection and run in order, so an operation that left the stream out of
    // step would also break the rows after it. The checks at the end rely on the state the rows
    // build up.
    SimConnection connection;
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(connection.scanner()), 0u);
        const KezSim::CommandRecord entry = connection.last();
        EXPECT_EQ(entry.block(), c.cdb);
        EXPECT_EQ(entry.dataOut, c.dataOut);
    }
    // What was set or sent is kept per side.
    EXPECT_EQ(connection.halvo().windows().at(1), windowData);
    // The simulator's key is the kind in bits 16 and up and the side in the low bits: 0x060001 is
    // kind 6 for side 1.
    EXPECT_EQ(connection.halvo().scanParameters().at(0x000001), Padded({0, 0, 0, 0x4D}, 16));
    EXPECT_EQ(connection.halvo().scanParameters().at(0x060001).at(9), 1);
    // The four OBJECT POSITION rows in the order they were sent, including the fallback of 3 to 0.
    EXPECT_EQ(connection.halvo().objectPositions(), (ByteString{0, 1, 4, 0}));
}

TEST(CommandSet, ReadKindsSelectDataTypeAndQualifier) {
    // Indexed by the read kind; the three values are bytes 2, 4 and 5 of the command block. The
    // last row is a kind past the end of the list, which falls back to image data, the same as
    // kind 0.
    const std::array<std::uint8_t, 3> expected[] = {
        {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x80, 0x00, 0x04}, {0x80, 0x00, 0x01}, {0x84, 0x00, 0x00},
        {0x8B, 0x00, 0x00}, {0x8C, 0x00, 0x00}, {0x8C, 0x00, 0x01}, {0xA1, 0x00, 0x00}, {0x91, 0x07, 0x00},
        {0x91, 0x09, 0x00}, {0x91, 0x0A, 0x00}, {0x91, 0x0C, 0x00}, {0x91, 0x23, 0x00}, {0x91, 0x25, 0x00},
        {0x91, 0x26, 0x00}, {0x00, 0x00, 0x00},
    };
    KezSim::Scenario scenario;
    scenario.page = KezSim::CountingPattern(0x20000);
    SimConnection connection(scenario);
    for (unsigned kind = 0; kind < std::size(expected); ++kind) {
        SCOPED_TRACE(kind);
        // The size is chosen for its digits: 0x10203 gives the 24-bit length field the bytes 01 02
        // 03, so a dropped or swapped length byte is visible.
        unsigned char buffer[0x10203] = {};
        unsigned int length = sizeof buffer;
        connection.scanner().ExecRead(&length, buffer, kind);  // data type 91h is the scanner's to refuse
        const auto [type, byte4, byte5] = expected[kind];
        EXPECT_EQ(connection.last().block(), cdb({0x28, 0, type, 0, byte4, byte5, 0x01, 0x02, 0x03}));
    }
}

TEST(CommandSet, ReadTakesOnlyTheBytesOnOffer) {
    KezSim::Scenario scenario;
    scenario.page = KezSim::CountingPattern(100);
    scenario.records[5] = {0x08};
    scenario.records[2] = Padded({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x12, 0x34}, 16);
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();

    // The EEh fill marks what has not been written, which lets the check at index 100 catch a read
    // that stores more than was offered.
    std::vector<unsigned char> buffer(4096, 0xEE);
    unsigned int length = 60;
    EXPECT_EQ(scanner.ExecRead(&length, buffer.data(), COrvaQZ::kImageData), 0u);
    EXPECT_EQ(length, 60u);
    length = 4096;  // 40 bytes are left: the page's end comes with them
    EXPECT_EQ(scanner.ExecRead(&length, buffer.data() + 60, COrvaQZ::kImageData), COrvaQZ::kCheckCondition);
    EXPECT_EQ(length, 40u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, scenario.page.begin()));
    EXPECT_EQ(buffer[100], 0xEE);  // nothing past what was offered
    unsigned int sense = 0, info = 0;
    unsigned char eom = 0;
    EXPECT_EQ(scanner.ExecRequestSense(&sense, &eom, &info), 0u);
    // A page ends as a check condition without an error: the sense decodes to 0, the end flag is 1
    // and info holds the bytes that were asked for but not delivered, 4096 - 40 = 4056. A caller
    // therefore has to look at the sense before treating the READ as failed.
    EXPECT_EQ(COrvaQZ::DecodeSense(sense), 0u);
    EXPECT_EQ(eom, 1);
    EXPECT_EQ(info, 4096u - 40u);

    // A record shorter than the request is a plain success, unlike the end of a page: 4096 are
    // asked for, one byte comes, and length reports it.
    length = 4096;
    EXPECT_EQ(scanner.ExecRead(&length, buffer.data(), COrvaQZ::kDocumentReady), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0x08);
    length = 16;
    EXPECT_EQ(scanner.ExecRead(&length, buffer.data(), COrvaQZ::kPageInfo2), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(buffer[14], 0x12);
    EXPECT_EQ(scanner.ExecTestUnitReady(), 0u);  // still in step
}

TEST(CommandSet, InquiryAndVendorPageDecodeTheScannersAnswers) {
    // Two different answers for the optional fields, so that a constant in the decoder can't pass
    // for both.
    for (auto [ultrasonic, reserve] : {std::pair{true, 0}, std::pair{false, 9}}) {
        KezSim::Scenario scenario;
        scenario.ultrasonic = ultrasonic;
        scenario.reserve = static_cast<std::uint8_t>(reserve);
        SimConnection connection(scenario);
        // Each array is one longer than its INQUIRY field of 8, 16 or 4 characters, for the
        // terminating null. The padding blanks are kept, as the vendor comparison shows.
        char vendor[9], product[17], revision[5];
        unsigned char type = 0;
        ASSERT_EQ(connection.scanner().ExecInquiry(vendor, product, revision, &type), 0u);
        EXPECT_STREQ(vendor, "ORVAT   ");
        EXPECT_STREQ(revision, "0100");
        EXPECT_EQ(type, 6);
        SDeviceCapabilty page{};
        ASSERT_EQ(connection.scanner().ExecInquiryEx(&page), 0u);
        EXPECT_EQ(page.wBasicXResolution, 600);
        EXPECT_EQ(page.wBasicYResolution, 600);
        // The page gives its window in units of the basic resolution. Converted to 1/1200 inch, a
        // width of 5104 at 600 dpi is 5104 x 1200 / 600 = 10208, and 16800 is 14 inches of length.
        EXPECT_EQ(page.dwWindowWidth * 1200 / page.wBasicXResolution, 10208u);
        EXPECT_EQ(page.dwWindowLength * 1200 / page.wBasicYResolution, 16800u);
        EXPECT_EQ(page.bUltrasonic, ultrasonic ? 1 : 0);
        EXPECT_EQ(page.bReserveRequired, reserve);
    }
}

TEST(CommandSet, SenseWordsDecodeToDeviceErrors) {
    // A sense word is the key in bits 16 and up, then the additional code, then its qualifier. The
    // key decides first: 3Ah means 20000h under keys 3 and 5 but the general F0000h under 0Fh, and
    // key 0 is no error even with FFFFh behind it. Under 0381h the qualifier matters: 01 and 02
    // have their own errors, 00 has none and gets F0000h.
    const std::pair<unsigned, std::uint32_t> cases[] = {
        {0x000000, 0},       {0x00FFFF, 0},       {0x020401, 0x10000}, {0x033A00, 0x20000}, {0x036000, 0x60000},
        {0x038000, 0x30000}, {0x038001, 0x40000}, {0x038101, 0x50000}, {0x038102, 0xD0000}, {0x038100, 0xF0000},
        {0x040000, 0x70000}, {0x052C00, 0xB0000}, {0x053A00, 0x20000}, {0x055500, 0xC0000}, {0x052400, 0x80000},
        {0x062900, 0x10000}, {0x062800, 0xF0000}, {0x0B8000, 0xA0000}, {0x0B0000, 0xF0000}, {0x010000, 0xF0000},
        {0x078000, 0xF0000}, {0x0A0000, 0xF0000}, {0x0C8000, 0xF0000}, {0x0F3A00, 0xF0000}, {0xFF0000, 0xF0000},
    };
    for (auto [sense, error] : cases) {
        SCOPED_TRACE(sense);
        EXPECT_EQ(COrvaQZ::DecodeSense(sense), error);
    }
}

TEST(CommandSet, RecoveryClearsTheConnectionBeforeAskingForSense) {
    KezSim::Scenario scenario;
    // The number after the opcode says which occurrence is hit: the first TEST UNIT READY loses
    // its second response to a transport result of 1000h, and the next one ends in a check
    // condition.
    scenario.faults = {{0x00, 1, FaultKind::Response2Read, 0x1000, 0},
                       {0x00, 2, FaultKind::Check2, 0, 0x038000}};
    SimConnection connection(scenario);
    COrvaQZ& scanner = connection.scanner();

    const std::uint32_t result = scanner.ExecTestUnitReady();
    ASSERT_EQ(result, COrvaQZ::kNeedsClear);
    EXPECT_EQ(scanner.SenseRecovery(result), 0u);  // nothing kept: sense key 0
    // Taken from records(), not commands(), because the clear is not a command and its place in
    // the sequence is what matters here.
    std::vector<std::string> events;
    for (const KezSim::CommandRecord& e : connection.engine().records()) {
        events.push_back(e.event == KezSim::Event::Command ? "command " + std::to_string(e.cdb[0])
                         : e.event == KezSim::Event::Open  ? "open"
                         : e.event == KezSim::Event::Close ? "close"
                                                           : "clear");
    }
    // The clear has to come before REQUEST SENSE, since that command uses the same connection the
    // failed read left unusable.
    EXPECT_EQ(events, (std::vector<std::string>{"open", "command 0", "clear", "command 3"}));

    // A check condition goes straight to REQUEST SENSE, and the word 038000h it brings back is
    // decoded into the device error.
    EXPECT_EQ(scanner.SenseRecovery(scanner.ExecTestUnitReady()), COrvaQZ::kPaperJam);
    EXPECT_EQ(connection.engine().records().back().cdb[0], 0x03);
    EXPECT_EQ(scanner.SenseRecovery(0x1234), 0x1234u);  // a transport failure stays as it is
    EXPECT_EQ(scanner.SenseRecovery(0), 0u);
}

TEST(CommandSet, InvalidSenseLeavesTheStreamInStep) {
    // Responses can arrive in the data stream or through a separate call. Both ways must survive a
    // bad sense reply, although only in the stream can an unread response be mistaken for later
    // data.
    for (bool onStream : {true, false}) {
        SCOPED_TRACE(onStream ? "stream" : "call");
        KezSim::Scenario scenario;
        scenario.responsesOnStream = onStream;
        // Two pairs, one for each round below: a TEST UNIT READY that asks for sense, then a
        // REQUEST SENSE whose reply is unusable. The second reply has 13 bytes, one short of the
        // 14 (0Eh) the command requests.
        scenario.faults = {{0x00, 1, FaultKind::Check2, 0, 0x038101},
                           {0x03, 1, FaultKind::InvalidSense, 0, 0},
                           {0x00, 2, FaultKind::Check2, 0, 0x038101},
                           {0x03, 2, FaultKind::ShortData, 13, 0}};
        unsigned char info[16];
        SimConnection connection(scenario);
        COrvaQZ& scanner = connection.scanner();
        for (int round = 0; round < 2; ++round) {  // without the valid bit, then 13 bytes
            SCOPED_TRACE(round);
            // A marker value: an invalid reply must leave the caller's variable untouched, so that
            // nobody decodes half a sense word. The null pointers in the call show that the other
            // two outputs are optional.
            unsigned sense = 0xDEAD;
            EXPECT_EQ(scanner.ExecTestUnitReady(), COrvaQZ::kCheckCondition);
            EXPECT_EQ(scanner.ExecRequestSense(&sense, nullptr, nullptr), COrvaQZ::kInvalidSense);
            EXPECT_EQ(sense, 0xDEADu);
            // Out of step, the READ would take a stale response for its offer.
            unsigned length = sizeof info;
            EXPECT_EQ(scanner.ExecRead(&length, info, COrvaQZ::kPageInfo1), 0u);
            EXPECT_EQ(length, 16u);
        }
        // The faults name only the first and second occurrence of each command, so from here on
        // the scanner answers normally.
        EXPECT_EQ(scanner.ExecTestUnitReady(), 0u);
        unsigned sense = 0;
        EXPECT_EQ(scanner.ExecRequestSense(&sense, nullptr, nullptr), 0u);
        EXPECT_EQ(sense, 0u);
    }
}

TEST(CommandSet, AnUntrustworthyTransportOrScannerGivesAnErrorResult) {
    // One fault, the call that meets it and the result the caller must see. The buffer is handed
    // in by the loop, so that each run starts with fresh contents.
    struct Case {
        const char* name;
        KezSim::Fault fault;
        std::function<std::uint32_t(COrvaQZ&, std::vector<unsigned char>&)> run;
        std::uint32_t expected;
    };
    auto read16 = [](COrvaQZ& s, std::vector<unsigned char>& b) {
        unsigned length = 16;
        return s.ExecRead(&length, b.data(), COrvaQZ::kPageInfo1);
    };
    auto tur = [](COrvaQZ& s, std::vector<unsigned char>&) { return s.ExecTestUnitReady(); };
    auto memory = [](COrvaQZ& s, std::vector<unsigned char>& b) { return s.ExecGetMemory(0, 16, b.data()); };
    // The expected values fall into groups. Transport results (1000h, 5, 7) come back unchanged, a
    // check condition at either response gives 100000h, and a broken protocol gives F0000h. More
    // data than asked for belongs to the last group because it would overrun the caller's buffer,
    // and so does an empty memory chunk, which would never bring the read nearer its end. A short
    // READ is no error.
    const Case cases[] = {
        {"read reports more than asked", {0x28, 1, FaultKind::OverReport, 4, 0}, read16, 0xF0000},
        {"memory chunk of 0 bytes", {0x3B, 1, FaultKind::ShortData, 0, 0}, memory, 0xF0000},
        {"first response under 8 bytes", {0x00, 1, FaultKind::ShortResponse1, 0, 0}, tur, 0xF0000},
        {"second response under 8 bytes", {0x00, 1, FaultKind::ShortResponse2, 0, 0}, tur, 0xF0000},
        {"write needs clearing", {0x00, 1, FaultKind::CommandWrite, 0x1000, 0}, tur, 0x1000},
        {"write fails", {0x00, 1, FaultKind::CommandWrite, 0x5, 0}, tur, 0x5},
        {"data write fails", {0x1B, 1, FaultKind::DataWrite, 0x1000, 0},
         [](COrvaQZ& s, std::vector<unsigned char>& b) { return s.ExecScan(1, b.data()); }, 0x1000},
        {"data read needs clearing", {0x28, 1, FaultKind::DataRead, 0x1000, 0}, read16, 0x1000},
        {"short data read", {0x28, 1, FaultKind::ShortData, 5, 0}, read16, 0},
        {"first response read fails", {0x00, 1, FaultKind::Response1Read, 0x7, 0}, tur, 0x7},
        {"check condition at the first response", {0x28, 1, FaultKind::Check1, 0, 0x033A00}, read16, 0x100000},
        {"check condition at the second response", {0x28, 1, FaultKind::Check2, 0, 0x038000}, read16, 0x100000},
    };
    for (bool onStream : {true, false}) {
        for (const Case& c : cases) {
            // A response can only be cut short when it travels in the stream, so these two cases
            // are skipped when it comes through the call.
            const bool streamOnly = c.fault.kind == FaultKind::ShortResponse1 || c.fault.kind == FaultKind::ShortResponse2;
            if (streamOnly && !onStream) continue;
            SCOPED_TRACE(std::string(c.name) + (onStream ? " (stream)" : " (call)"));
            KezSim::Scenario scenario;
            scenario.responsesOnStream = onStream;
            scenario.faults = {c.fault};
            SimConnection connection(scenario);
            // Exactly the 16 bytes that the reads ask for, with no slack, so that one byte too
            // many is already out of bounds.
            std::vector<unsigned char> buffer(16, 0xEE);
            EXPECT_EQ(c.run(connection.scanner(), buffer), c.expected);
            // Never written past the buffer (ASan), and a recovery brings the stream back.
            connection.scanner().SenseRecovery(COrvaQZ::kNeedsClear);
            // Whatever the fault was, one clear must be enough for the next command to succeed.
            EXPECT_EQ(connection.scanner().ExecTestUnitReady(), 0u);
        }
    }
}

TEST(CommandSet, RequestsNoContainerOrCommandBlockCanCarryAreRefusedUnsent) {
    SimConnection connection;
    COrvaQZ& scanner = connection.scanner();
    // Larger than the 245 bytes tried below, so a refusal can only come from the size limit and
    // not from the buffer.
    std::vector<unsigned char> big(300);
    // One more than the READ block's three length bytes can hold: 0x1000000 needs 25 bits and
    // would be sent as 0 if cut to 24.
    unsigned length = 0x1000000;
    EXPECT_EQ(scanner.ExecSend(245, big.data(), COrvaQZ::kServiceBlock), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecSend(8, nullptr, COrvaQZ::kServiceBlock), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecRead(&length, big.data(), COrvaQZ::kImageData), COrvaQZ::kIllegalRequest);
    // A refused READ sets the length to 0, so a caller that goes by the length finds no data.
    EXPECT_EQ(length, 0u);
    length = 16;
    EXPECT_EQ(scanner.ExecRead(&length, nullptr, COrvaQZ::kPageInfo1), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecRead(nullptr, big.data(), COrvaQZ::kPageInfo1), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecScan(0, big.data()), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecScan(1, nullptr), COrvaQZ::kIllegalRequest);
    EXPECT_EQ(scanner.ExecGetMemory(0, 16, nullptr), COrvaQZ::kIllegalRequest);
    // Nothing to read is a success even with a null pointer, while 16 bytes into a null pointer,
    // just above, are refused.
    EXPECT_EQ(scanner.ExecGetMemory(0, 0, nullptr), 0u);
    // Kind 7 lies past the last kind that SET SCAN PARAMETER encodes, as mode 3 does for DEFINE
    // SCAN MODE.
    const SScanParameter page7 = parameter(7, {});
    EXPECT_EQ(scanner.ExecSetScanParameter(&page7, 0), COrvaQZ::kIllegalRequest);
    const SScanModeParam mode3 = parameter(3, {});
    EXPECT_EQ(scanner.ExecDefineScanMode(&mode3), COrvaQZ::kIllegalRequest);
    // Refusing has to happen before anything is sent, since a command block without its data would
    // leave the scanner waiting. The empty GET MEMORY sends nothing either.
    EXPECT_TRUE(connection.engine().commands().empty());
    // The largest block the data source sends goes through.
    EXPECT_EQ(scanner.ExecSend(128, big.data(), COrvaQZ::kSettingsBlock), 0u);
    // The exact limit: 244 bytes are still carried, while 245 were refused above.
    EXPECT_EQ(scanner.ExecSend(244, big.data(), COrvaQZ::kSettingsBlock), 0u);
}

TEST(CommandSet, MemoryIsReadInChunksOfAtMost8192Bytes) {
    SimConnection connection;
    // One byte more than is read, kept at EEh to show that the last chunk stops in time.
    std::vector<unsigned char> memory(20000 + 1, 0xEE);
    ASSERT_EQ(connection.scanner().ExecGetMemory(0x10000, 20000, memory.data()), 0u);
    // The simulated memory holds the low byte of each address. Chunks start at multiples of 256,
    // so their contents look alike; the addresses are therefore compared separately below.
    for (std::size_t i = 0; i < 20000; ++i) {
        ASSERT_EQ(memory[i], static_cast<unsigned char>(0x10000 + i)) << i;
    }
    EXPECT_EQ(memory[20000], 0xEE);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    for (const KezSim::CommandRecord& e : connection.engine().commands()) {
        // Bytes 2 to 5 of the block are the address and bytes 7 and 8 the length, both high byte
        // first.
        chunks.emplace_back(static_cast<std::uint32_t>(e.cdb[2] << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5]),
                            static_cast<std::uint32_t>(e.cdb[7] << 8 | e.cdb[8]));
    }
    // 20000 = 8192 + 8192 + 3616. Each address moves on by the length before it, 2000h, and the
    // last chunk asks for the remainder instead of a full 8192.
    EXPECT_EQ(chunks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                          {0x10000, 8192}, {0x12000, 8192}, {0x14000, 3616}}));
}

TEST(CommandSet, TimeoutTravelsWithEveryTransfer) {
    SimConnection connection;
    EXPECT_EQ(connection.scanner().GetTimeout(), 90000u);
    EXPECT_EQ(connection.scanner().ExecTestUnitReady(), 0u);
    EXPECT_EQ(connection.transport().lastTimeout(), 90000u);
    // A new timeout applies from the next command on, without reopening the connection.
    connection.scanner().SetTimeout(3000);
    EXPECT_EQ(connection.scanner().ExecTestUnitReady(), 0u);
    EXPECT_EQ(connection.transport().lastTimeout(), 3000u);
}
