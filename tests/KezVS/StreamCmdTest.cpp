// READ and SEND: the buffers the constructors give each data type, the
// initialisers, clone and the comparison, and the data layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Command/StreamCmd.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"
#include "harness/GuardedBuffer.h"

using KezFuzz::GuardedBuffer;
using KezTest::bytesOf;
using KezTest::cdbOf;
using KezTest::MemoryFile;
using KezTest::RecordingLog;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes dataOf(const CCommand& c) { return bytesOf(c.data(), c.data_length()); }

// Builds the CDB that the constructors are expected to make: type in byte 2, qualifier in bytes
// 4-5 and length in bytes 6-8, both high byte first. The operation code is READ's 0x28.
Bytes readCdb(unsigned char type, long qualifier, long length) {
    Bytes cdb{0x28, 0, type, 0, 0, 0, 0, 0, 0, 0};
    cdb[4] = static_cast<unsigned char>(qualifier >> 8), cdb[5] = static_cast<unsigned char>(qualifier);
    // Writes from the low byte backwards: for a length of 10244 (0x2804), byte 8 gets 0x04, byte 7
    // gets 0x28 and byte 6 gets 0.
    for (int i = 0; i < 3; ++i) cdb[static_cast<std::size_t>(8 - i)] = static_cast<unsigned char>(length >> (8 * i));
    return cdb;
}

// An answer of `length` bytes counting up from 1.
Bytes counting(long length) {
    Bytes b(static_cast<std::size_t>(length));
    // The value wraps after 255, so index 255 holds 0 and index 256 holds 1 again; the 300 and
    // 1024 byte answers below contain such zeros.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i + 1);
    return b;
}

// Type 0x84 with qualifier 0x66 (102) and a stated length of 0x80 (128). PanelTexts puts it over a
// 9-byte buffer, so the stated length and the real one disagree on purpose.
const unsigned char kPanelCdb[10] = {0x2A, 0, 0x84, 0, 0, 0x66, 0, 0, 0x80, 0};

}  // namespace

// For each type and qualifier one size must show up in three places: the CDB's transfer length,
// data_length() and capacity(). A size of 0 means a null buffer, not an empty allocation.
TEST(StreamCmd, AnswerBuffersByDataType) {
    struct Case {
        long type, qualifier, size;
    };
    // Types 0x80 and 0x84 take their size from the qualifier too. With 0x80 the rows for 5, 7, 21
    // and 23 give 32 bytes and the others 16; with 0x84 a qualifier without a size of its own,
    // such as 107, falls back to 8.
    const Case cases[] = {
        {0x80, 5, 32},     {0x80, 7, 32},     {0x80, 21, 32},    {0x80, 23, 32},   {0x80, 4, 16}, {0x80, 0x41, 16},
        {0x84, 104, 1024}, {0x84, 105, 1024}, {0x84, 106, 1024}, {0x84, 102, 128}, {0x84, 0, 8},  {0x84, 107, 8},
        {0x85, 0, 2},      {0xA1, 0, 2},      {0x8C, 0x99, 128}, {0x90, 0, 10244}, {0x9B, 0, 16}, {0x03, 0, 0},
        {0x86, 0x80, 0},   {0x00, 0, 0},      {0xA8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.qualifier));
        CStreamCmd cmd(c.type, c.qualifier);
        EXPECT_EQ(cdbOf(cmd), readCdb(static_cast<unsigned char>(c.type), c.qualifier, c.size));
        EXPECT_EQ(cmd.data_length(), c.size);
        EXPECT_EQ(cmd.capacity(), c.size);
        EXPECT_EQ(dataOf(cmd), Bytes(static_cast<std::size_t>(c.size), 0));
        EXPECT_EQ(cmd.data() == nullptr, c.size == 0);
    }
    CStreamCmd fourPoints(0x80, 5);
    // Spelled out byte by byte, so that a mistake in readCdb cannot hide the same mistake in the
    // constructor. Byte 8 is 0x20, the 32 bytes of four points.
    EXPECT_EQ(cdbOf(fourPoints), (Bytes{0x28, 0x00, 0x80, 0x00, 0x00, 0x05, 0x00, 0x00, 0x20, 0x00}));
    // 0x2804 is 10244: 4 leading bytes and 10240 shading values. It needs two bytes of the length
    // field, unlike the smaller answers.
    EXPECT_EQ(CStreamCmd(0x90, 0).transfer_length(), 0x2804u);
    EXPECT_STREQ(fourPoints.name(), "CStreamCmd");
}

TEST(StreamCmd, OtherConstructors) {
    CStreamCmd plain;
    EXPECT_EQ(cdbOf(plain), readCdb(0, 0, 0));
    EXPECT_EQ(plain.data(), nullptr);

    Bytes page(5000, 7);
    // The command works directly on the caller's page, as the equal pointers below show. The
    // vector still owns that memory, so the command must not free it.
    CStreamCmd image(page.data(), 5000);
    EXPECT_EQ(cdbOf(image), readCdb(0, 0, 5000));
    EXPECT_EQ(image.data(), page.data());
    EXPECT_EQ(image.capacity(), 5000);

    // From a capture file's CDB: an owned zeroed buffer of its transfer length.
    const unsigned char captured[10] = {0x2A, 0, 0x8C, 0, 0, 0x01, 0, 0, 0x80, 0};
    CStreamCmd fromCdb(captured);
    // The CDB is kept byte for byte, including the 0x2A operation code; the constructor does not
    // turn it into a READ.
    EXPECT_EQ(cdbOf(fromCdb), Bytes(captured, captured + 10));
    EXPECT_EQ(dataOf(fromCdb), Bytes(128, 0));

    // A received command: the host's buffer, whatever its CDB says.
    GuardedBuffer host(20);
    const unsigned char received[6] = {0x28, 0, 0x80, 0, 0, 0x05};
    CStreamCmd wrapped(received, 6, host.data(), 20);
    EXPECT_EQ(wrapped.cdb_length(), 10);
    // The 6 bytes received are padded with zeros to 10, so the transfer length reads 0 while the
    // capacity stays the 20 bytes passed in.
    EXPECT_EQ(cdbOf(wrapped), (Bytes{0x28, 0, 0x80, 0, 0, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(wrapped.data(), host.data());
    EXPECT_EQ(wrapped.capacity(), 20);
    wrapped.p4_lowerrighty(-1);  // bytes 28-31: past the host's 20
    // The setter dropped the value and the getter answers 0 for a field outside the buffer. The
    // field at bytes 12-15 still fits, so the next write goes through.
    EXPECT_EQ(wrapped.p4_lowerrighty(), 0);
    wrapped.p4_upperrighty(0x01020304);
    EXPECT_EQ(bytesOf(host.data() + 12, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(host.intact());
}

TEST(StreamCmd, Initialisers) {
    CStreamCmd user(0x80, 5);
    // Starts from a four-points command to show that the old CDB and the 32-byte buffer are both
    // replaced, not merged with the new ones.
    user.userdata_init();
    EXPECT_EQ(cdbOf(user), (Bytes{0x28, 0, 0x8C, 0, 0, 0x01, 0, 0, 0x80, 0}));
    EXPECT_EQ(dataOf(user), Bytes(128, 0));

    CStreamCmd gamma;
    EXPECT_EQ(gamma.gamma_init(CStreamCmd::SIDE_BACK, CStreamCmd::GAMMA_GREEN), 0);
    // Byte 4 is 0xC8: 0x80, plus 0x40 for the back, plus colour 8. The length 00 01 00 is the 256
    // entries of the table.
    EXPECT_EQ(cdbOf(gamma), (Bytes{0x28, 0, 0x03, 0, 0xC8, 0, 0, 0x01, 0, 0}));
    EXPECT_TRUE(gamma.gamma_back());
    EXPECT_TRUE(gamma.gamma_download());
    EXPECT_EQ(gamma.gamma_colortype(), 8);
    ASSERT_EQ(gamma.data_length(), 256);
    // The fresh table is the identity: each entry holds its own index, so it changes no value
    // until someone edits it.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(gamma.data()[i], i);
    // A second call on the same command must clear the old side and colour. 0x7C keeps 0x3C after
    // the mask, and with 0x80 that gives 0xBC; the 0x40 of the back is gone.
    gamma.gamma_init(CStreamCmd::SIDE_FRONT, static_cast<CStreamCmd::enumTransferIdentification>(0x7C));
    EXPECT_EQ(gamma.cdb()[4], 0xBC);  // colour bits 0-5 only
    EXPECT_FALSE(gamma.gamma_back());

    // attach_buffer takes the buffer over (the leak check sees it freed).
    CStreamCmd attached(0x84, 0);
    auto* buffer = new unsigned char[300]();
    attached.attach_buffer(buffer, 300);
    EXPECT_EQ(attached.data(), buffer);
    EXPECT_EQ(attached.transfer_length(), 300u);
    EXPECT_EQ(attached.capacity(), 300);
    // The second buffer replaces the first, which the command has to release here. Both come from
    // new[], the form a buffer handed over must have.
    attached.attach_buffer(new unsigned char[2](), 2);
    EXPECT_EQ(attached.data_length(), 2);

    // micr_text: an owned copy with its terminator and a spare zero; the CDB stays.
    CStreamCmd micr(0x8C, 0x97);
    micr.attach_buffer(new unsigned char[1024](), 1024);
    // Taken after attach_buffer, which has already set the transfer length to 1024. After
    // micr_text the data is 5 bytes long, so from then on data_length() and the CDB's length
    // differ.
    const Bytes cdb = cdbOf(micr);
    micr.micr_text("A12");
    EXPECT_EQ(cdbOf(micr), cdb);
    EXPECT_STREQ(micr.micr_text(), "A12");
    EXPECT_EQ(dataOf(micr), (Bytes{'A', '1', '2', 0, 0}));
}

TEST(StreamCmd, DirectionChangesOnlyTheOperationCode) {
    CStreamCmd cmd(0x84, 105);
    const Bytes before = cdbOf(cmd);
    // The first pair names its type so that the list's element type can be deduced; the bare
    // braces after it could not supply one.
    for (auto [type, code] :
         {std::pair{CCommand::EXEC_NONE, 0x2A}, {CCommand::EXEC_WRITE, 0x2A}, {CCommand::EXEC_READ, 0x28}}) {
        cmd.I_am_in(type);
        // Each round compares with the CDB from before the loop, so a change to any byte other
        // than byte 0 fails, even one that builds up over the calls.
        Bytes expected = before;
        expected[0] = static_cast<unsigned char>(code);
        EXPECT_EQ(cdbOf(cmd), expected);
    }
}

TEST(StreamCmd, Clone) {
    // Edge information has no entry in the clone table: no clone.
    CStreamCmd edge(0x9B, 0);
    edge.number_of_change_points_x_front(12);
    EXPECT_EQ(edge.clone(), nullptr);
    CStreamCmd image;
    EXPECT_EQ(image.clone(), nullptr);

    // Four points: 32 bytes with the CDB.
    CStreamCmd points(0x80, 7);
    const Bytes answer = counting(32);
    std::copy(answer.begin(), answer.end(), points.data());
    // Switches the source to 0x2A first, so the comparison of CDBs below also shows that the clone
    // keeps the direction and does not go back to READ.
    points.I_am_in(CCommand::EXEC_WRITE);
    std::unique_ptr<CCommand> copy(points.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(cdbOf(*copy), cdbOf(points));
    EXPECT_EQ(dataOf(*copy), answer);
    EXPECT_NE(copy->data(), points.data());

    // A panel text answer: at most 8 bytes, under the source's CDB as it stands.
    CStreamCmd panel(0x84, 105);
    std::copy_n(counting(1024).begin(), 1024, panel.data());
    copy.reset(panel.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dataOf(*copy), counting(8));
    // The clone's CDB still says 1024 although it holds 8 bytes. Code that walks a clone's data
    // must go by data_length(), not by transfer_length().
    EXPECT_EQ(copy->transfer_length(), 1024u);

    // A host's short area answer: only the bytes it has.
    Bytes host = counting(10);
    const unsigned char areaCdb[10] = {0x28, 0, 0x80, 0, 0, 0x05, 0, 0, 0x20, 0};
    CStreamCmd wrapped(areaCdb, 10, host.data(), 10);
    copy.reset(wrapped.clone());
    ASSERT_NE(copy, nullptr);
    // The clone's buffer has the full 32 bytes of a four-points answer, but its data length stays
    // at the 10 bytes that were copied.
    EXPECT_EQ(copy->capacity(), 32);
    EXPECT_EQ(dataOf(*copy), host);

    // MICR information: as many bytes as it holds, owned by the clone.
    Bytes micrData = counting(300);
    const unsigned char micrCdb[10] = {0x28, 0, 0x86, 0, 0, 0x81, 0, 0x01, 0x2C, 0};
    // The source command is a temporary that is gone by the next line, so the clone cannot depend
    // on it. The stated length 0x012C is the 300 bytes of micrData.
    copy.reset(CStreamCmd(micrCdb, 10, micrData.data(), 300).clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dataOf(*copy), micrData);
    EXPECT_NE(copy->data(), micrData.data());

    // A gamma table: the clone shares the source's buffer.
    CStreamCmd gamma;
    gamma.gamma_init(CStreamCmd::SIDE_FRONT, CStreamCmd::GAMMA_GRAY);
    copy.reset(gamma.clone());
    ASSERT_NE(copy, nullptr);
    // Unlike the other clones this one is no deep copy: a change to either table shows in both. At
    // the end of the test gamma is destroyed before copy, and the shared buffer must still be
    // freed just once.
    EXPECT_EQ(copy->data(), gamma.data());
    EXPECT_EQ(copy->data_length(), 256);
    EXPECT_EQ(cdbOf(*copy), cdbOf(gamma));
}

TEST(StreamCmd, GammaWithoutBufferIsLogged) {
    RecordingLog log;
    // A length of 256 without a buffer must not reach the CDB: the command ends up empty with
    // transfer length 0. The log is created first because the constructor itself writes the line.
    CStreamCmd cmd(0x03, 0x82, nullptr, 256);
    EXPECT_EQ(cmd.data(), nullptr);
    EXPECT_EQ(cmd.data_length(), 0);
    EXPECT_EQ(cmd.transfer_length(), 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "unknown arg.");
}

TEST(StreamCmd, DifferentData) {
    RecordingLog log;
    Bytes a = counting(8), b = counting(8), shorter = counting(7), changed = counting(8);
    // The difference is in the last byte, so a comparison that stopped early would call the two
    // equal.
    changed[7] = 0;
    const unsigned char cdb[10] = {0x2A, 0, 0x8C, 0, 0, 0x01, 0, 0, 0x08, 0};
    CStreamCmd left(cdb, 10, a.data(), 8);
    struct Case {
        const char* what;
        unsigned char* data;
        long length;
        bool differs;
        bool logged;
    };
    const Case cases[] = {
        {"equal", b.data(), 8, false, false},
        {"bytes differ", changed.data(), 8, true, false},
        {"no data", nullptr, 8, true, true},
        {"empty", b.data(), 0, true, true},
        {"lengths differ", shorter.data(), 7, true, true},
    };
    // Bytes that differ are an ordinary result and log nothing. Missing data, an empty buffer or
    // unequal lengths also count as different, but are logged.
    for (const Case& c : cases) {
        log.lines.clear();
        // Built after the log is cleared, so a line written by this constructor would upset the
        // count below.
        CStreamCmd right(cdb, 10, c.data, c.length);
        EXPECT_EQ(left != right, c.differs) << c.what;
        EXPECT_EQ(right != left, c.differs) << c.what;
        // Two lines, one for each of the two comparisons above.
        ASSERT_EQ(log.lines.size(), c.logged ? 2u : 0u) << c.what;
        if (c.logged) {
            EXPECT_EQ(log.lines[0].second.rfind("L:", 0), 0u) << log.lines[0].second;
            EXPECT_NE(log.lines[0].second.find(",F:./Command"), std::string::npos) << log.lines[0].second;
        }
    }
}

TEST(StreamCmd, AreaInformation) {
    CStreamCmd area(0x80, 0);
    area.areainfo_upperleftx(-2);
    area.areainfo_width(10200);
    area.autosize_length(0x01020304);
    // Fields are 32 bits, high byte first: -2 is FF FF FF FE, bytes 4-7 were never set, and 10200
    // is 0x27D8 in bytes 8-11. The length set through autosize_length lands in bytes 12-15, where
    // areainfo_length reads it.
    EXPECT_EQ(dataOf(area), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0x27, 0xD8, 1, 2, 3, 4}));
    EXPECT_EQ(area.autosize_upperleftx(), -2);
    EXPECT_EQ(area.autosize_width(), 10200);
    EXPECT_EQ(area.margin_right(), 10200);  // the margin answer reads the same bytes
    EXPECT_EQ(area.areainfo_length(), 0x01020304);

    CStreamCmd paper(0x80, 4);
    std::fill_n(paper.data() + 12, 4, 0xFF);
    EXPECT_EQ(paper.paper_length(), -1);  // not known yet

    CStreamCmd points(0x80, 5);
    points.p4_upperleftx(1), points.p4_upperlefty(2), points.p4_upperrightx(3), points.p4_upperrighty(4);
    points.p4_lowerleftx(5), points.p4_lowerlefty(6), points.p4_lowerrightx(7), points.p4_lowerrighty(-8);
    // The values 1 to 7 are small, so each shows in the last byte of its 4-byte field. This pins
    // the order of the corners, x before y; the eighth field holds -8 to check the sign.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(points.data()[i * 4 + 3], i + 1) << i;
    EXPECT_EQ(bytesOf(points.data() + 28, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xF8}));
    EXPECT_EQ(points.p4_lowerrighty(), -8);
}

TEST(StreamCmd, OperationPanel) {
    Bytes keys{0xCF, 0x03, 0x02, 0, 0, 0, 0, 0};
    const unsigned char cdb[10] = {0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0};
    CStreamCmd panel(cdb, 10, keys.data(), 8);
    EXPECT_TRUE(panel.start_key() && panel.stop_key() && panel.up_key() && panel.down_key());
    EXPECT_TRUE(panel.left_key() && panel.right_key() && panel.set_or_clear());
    EXPECT_EQ(panel.mode(), 3);
    EXPECT_TRUE(panel.enalbe_stop_key());
    panel.set_or_clear(false);
    panel.enable_stop_key(false);
    panel.mode(static_cast<char>(0x80));
    // The command writes straight into keys. Clearing the set flag takes bit 0 off 0xCF, mode
    // fills byte 1, and disabling the stop key takes 0x02 out of byte 2; the other key bits stay.
    EXPECT_EQ(keys, (Bytes{0xCE, 0x80, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(panel.mode(), -128);
}

TEST(StreamCmd, PanelTexts) {
    CStreamCmd title(0x84, 102);
    title.title(L"");
    EXPECT_EQ(dataOf(title), Bytes(128, 0));
    title.title(L"AB");
    // A title starts at byte 4 and goes out as 16-bit units, low byte first. panel_json below
    // starts at byte 2 instead.
    EXPECT_EQ(bytesOf(title.data(), 9), (Bytes{0, 0, 0, 0, 0x41, 0x00, 0x42, 0x00, 0}));
    title.panel_json(L"\x1F600{");  // the low 16 bits of each character
    // 0x1F600 is cut to 0xF600, stored as 00 F6; no surrogate pair is made. The brace ends the hex
    // escape because it is not a hex digit.
    EXPECT_EQ(bytesOf(title.data(), 6), (Bytes{0, 0, 0x00, 0xF6, 0x7B, 0x00}));

    // A text longer than the block stops at its end, in whole units.
    const std::wstring longText(700, L'x');
    CStreamCmd text(0x84, 104);
    text.panel_json(longText.c_str());
    EXPECT_EQ(text.data()[1], 0);
    // From byte 2 there is room for 511 units of the 700, so the last one fills bytes 1022-1023
    // and no terminator follows.
    for (long i = 2; i < 1024; ++i) ASSERT_EQ(text.data()[i], i % 2 == 0 ? 'x' : 0) << i;
    title.title(longText.c_str());  // 62 units from byte 4 fill the 128 bytes
    EXPECT_EQ(title.data()[127], 0);
    EXPECT_EQ(title.data()[126], 'x');

    // Over a host's odd-sized buffer: whole units only, nothing beyond.
    GuardedBuffer host(9);
    CStreamCmd wrapped(kPanelCdb, 10, host.data(), 9);
    // The buffer's 9 bytes count, not the 128 in the CDB: 5 bytes remain after the first 4, which
    // is two units. C and D are dropped, and the odd last byte is not given half a unit.
    wrapped.title(L"ABCD");
    EXPECT_EQ(bytesOf(host.data(), 9), (Bytes{0, 0, 0, 0, 0x41, 0, 0x42, 0, 0}));
    EXPECT_TRUE(host.intact());
}

TEST(StreamCmd, PatchCodeAndEject) {
    CStreamCmd patch(0x85, 0);
    patch.patchcode(true);
    patch.patchcode_type(0x13);  // bits 0-3 only
    // 0x80 is the patch code flag, and 0x13 masked to its low four bits leaves 3.
    EXPECT_EQ(patch.data()[0], 0x83);
    EXPECT_TRUE(patch.patchcode());
    EXPECT_EQ(patch.patchcode_type(), 3);

    CStreamCmd eject(0xA1, 0);
    eject.doublefeed(true);
    eject.paper_is(true);
    EXPECT_EQ(eject.data()[0], 0x81);
    // eject and paper_is use the same bit 0, so this also undoes paper_is(true) above; the double
    // feed flag in bit 7 must survive.
    eject.eject(false);
    EXPECT_FALSE(eject.eject());
    EXPECT_TRUE(eject.doublefeed());

    // A scanner that answers one byte: the flags are in it, nothing is beyond.
    GuardedBuffer oneByte(1);
    oneByte.data()[0] = 0x01;
    const unsigned char cdb[10] = {0x28, 0, 0xA1, 0, 0, 0, 0, 0, 1, 0};
    CStreamCmd short1(cdb, 10, oneByte.data(), 1);
    EXPECT_TRUE(short1.eject());
    short1.doublefeed(true);
    EXPECT_EQ(oneByte.data()[0], 0x81);
    EXPECT_TRUE(oneByte.intact());

    CStreamCmd complete(cdb, 10, oneByte.data(), 1);
    // This reads bit 7, the one doublefeed(true) has just set through the other command on the
    // same byte. The meaning of the bit depends on which accessor is used.
    EXPECT_TRUE(complete.complete_image_info());
    complete.complete_image_info(false);
    EXPECT_EQ(oneByte.data()[0], 0x01);
}

TEST(StreamCmd, CountersAndUserData) {
    CStreamCmd counters(0x8C, 0);
    counters.paper_counter(123456);
    counters.part1_counter(100000);
    const char serial[] = "SN-0123456789ABCDEF";
    // Copies 16 characters without a terminator, as the field has no room for one. serial_number
    // must therefore add the end itself, and out has to be kSerialNumberSize long.
    std::copy_n(serial, 16, counters.data() + 108);
    EXPECT_EQ(bytesOf(counters.data() + 4, 4), (Bytes{0x00, 0x01, 0xE2, 0x40}));
    EXPECT_EQ(counters.paper_counter() - counters.part1_counter(), 23456);
    char out[CStreamCmd::kSerialNumberSize];
    EXPECT_STREQ(counters.serial_number(out), "SN-0123456789ABC");

    CStreamCmd user;
    user.userdata_init();
    user.maximum_paper_length(5588000);
    user.vertical_scaling(0x8000);
    EXPECT_EQ(bytesOf(user.data() + 16, 4), (Bytes{0x00, 0x55, 0x44, 0x20}));
    EXPECT_EQ(bytesOf(user.data() + 44, 2), (Bytes{0x80, 0x00}));
    // 0x8000 has to come back as 32768, which makes 100 percent. Read as a signed 16-bit value it
    // would be negative.
    EXPECT_EQ(user.vertical_scaling() * 100 / 32768, 100);

    CStreamCmd info(0x8C, 0x98);
    info.image_is_blankpage_back(7);  // any non-zero value sets the bit
    info.image_is(1);
    info.angle_of_rotation_is(3);
    // Three setters share this byte, so each must leave the others' bits alone. The 7 passed for
    // the back must not spill into the front's flag, checked next.
    EXPECT_EQ(info.data()[0], 0x36);
    EXPECT_FALSE(info.image_is_blankpage_front());
    EXPECT_TRUE(info.image_is_blankpage_back());
    EXPECT_EQ(info.angle_of_rotation_is(), 3);

    CStreamCmd batch(0x8C, 0x99);
    batch.skipped_paper_counter(2);
    batch.paper_counter2(0x0105);
    batch.status_is(6);
    batch.is_scan_done(true);
    // Two 32-bit counters, high byte first, then one byte each for the status and the done flag.
    EXPECT_EQ(bytesOf(batch.data(), 10), (Bytes{0, 0, 0, 2, 0, 0, 1, 5, 6, 1}));
    EXPECT_EQ(batch.status_is(), 6);
}

TEST(StreamCmd, ShadingData) {
    CStreamCmd shading(0x90, 0);
    shading.side(false);  // back
    shading.rgb(CStreamCmd::RGB_PLANE3);
    shading.black_or_white(true);
    EXPECT_EQ(shading.data()[0], 0x49);
    EXPECT_TRUE(shading.black());
    EXPECT_FALSE(shading.side());
    shading.side(true);
    shading.black_or_white(false);
    // Side and colour each clear their own bit, and the 0x08 left over is the plane set earlier.
    EXPECT_EQ(shading.data()[0], 0x08);
    EXPECT_TRUE(shading.white());

    const Bytes values(20000, 0x5A);
    // Offers more than fits: 10244 bytes less the 4 leading ones leave 10240, and the rest of the
    // 20000 is ignored.
    shading.shading(values.data(), 20000);  // 10240 values fill the block
    EXPECT_EQ(shading.data_length(), 10244);
    EXPECT_EQ(bytesOf(shading.data() + 1, 3), Bytes(3, 0));
    EXPECT_EQ(bytesOf(shading.data() + 4, 10240), Bytes(10240, 0x5A));

    // A host's short block takes no more than it holds.
    GuardedBuffer host(100);
    const unsigned char cdb[10] = {0x2A, 0, 0x90, 0, 0, 0, 0, 0x28, 0x04, 0};
    CStreamCmd wrapped(cdb, 10, host.data(), 100);
    wrapped.shading(values.data(), 20000);
    // The CDB claims 10244 bytes but the buffer has 100, so 96 values are copied after the first 4
    // bytes.
    EXPECT_EQ(bytesOf(host.data() + 4, 96), Bytes(96, 0x5A));
    EXPECT_TRUE(host.intact());
}

TEST(StreamCmd, EdgeInformation) {
    CStreamCmd edge(0x9B, 0);
    const Bytes answer{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(answer.begin(), answer.end(), edge.data());
    // The four counts lie in the order x front, y front, x back, y back. They are signed, so four
    // 0xFF bytes read as -1.
    EXPECT_EQ(edge.number_of_change_points_x_front(), 1);
    EXPECT_EQ(edge.number_of_change_points_y_front(), 2);
    EXPECT_EQ(edge.number_of_change_points_x_back(), 256);
    EXPECT_EQ(edge.number_of_change_points_y_back(), -1);
}

TEST(StreamCmd, Records) {
    CStreamCmd user;
    user.userdata_init();
    user.maximum_paper_length(3000000);
    MemoryFile file;
    ASSERT_TRUE(user.serialize(file.write()));

    // Read into a command of another type: the buffer follows the record's CDB.
    CStreamCmd read(0x80, 5);
    ASSERT_TRUE(read.deserialize(file.read()));
    EXPECT_EQ(cdbOf(read), cdbOf(user));
    EXPECT_EQ(dataOf(read), dataOf(user));
    // The 32-byte buffer of the four-points command has been replaced by one of the record's 128
    // bytes.
    EXPECT_EQ(read.capacity(), 128);

    // A record shorter than its CDB says leaves the command as it was.
    Bytes shortRecord = file.bytes();
    shortRecord.resize(shortRecord.size() - 1);
    MemoryFile truncated(shortRecord);
    CStreamCmd untouched(0x85, 0);
    // deserialize has to have the whole record before it changes anything; otherwise the failure
    // would leave the new CDB over the old 2-byte buffer.
    EXPECT_FALSE(untouched.deserialize(truncated.read()));
    EXPECT_EQ(cdbOf(untouched), readCdb(0x85, 0, 2));
    EXPECT_EQ(untouched.data_length(), 2);
}
