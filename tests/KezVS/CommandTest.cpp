// The command object, the commands without a layout of their own, the
// field functions, the operation-code table, the log dumps and the
// records commands are stored in.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Command/BasicCommands.h"
#include "Command/CommandFields.h"
#include "Command/OpCodes.h"
#include "Command/Window.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"

using KezTest::bytesOf;
using KezTest::cdbOf;
using KezTest::MemoryFile;
using KezTest::RecordingLog;
using Bytes = std::vector<unsigned char>;

// The steps share one buffer and build on each other's bytes, so their order matters: a value must
// be read back before a later setter overlaps it.
TEST(CommandFields, BigEndianFieldsAndBits) {
    unsigned char buf[8] = {};
    SetWORD(buf, 1, 0x1234);
    // The 24-bit field takes bytes 3 to 5, right after the 16-bit one at 1 and 2; byte 0 stays
    // zero, which shows the offsets count from 0.
    SetTriBYTE(buf, 3, 0xABCDEF);
    EXPECT_EQ(bytesOf(buf, 6), (Bytes{0x00, 0x12, 0x34, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(GetWORD(buf, 1), 0x1234);
    EXPECT_EQ(GetTriBYTE(buf, 3), 0xABCDEFu);
    // Bytes 4 to 7 overlap the end of the 24-bit field, so this has to come after its check.
    SetDWORD(buf, 4, -2);
    EXPECT_EQ(bytesOf(buf + 4, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(GetDWORD(buf, 4), -2);  // sign-extended
    SetBYTE(buf, 0, 0x9C);
    EXPECT_EQ(GetBYTE(buf, 0), 0x9C);

    // The result is the position of the mask's lowest set bit: 30h is 0011 0000, so 4. With no bit
    // set it is 8, one past the top bit of a byte.
    EXPECT_EQ(firstBitForAccess(0x30), 4);
    EXPECT_EQ(firstBitForAccess(0), 8);
    EXPECT_EQ(GetBit(buf, 0, 0x30), 1);  // 9Ch: bits 4-5 = 01
    EXPECT_EQ(GetBit(buf, 0, 0), 0);
    // The value is shifted up to the mask's lowest bit and replaces just the masked bits: 9Ch
    // without 30h is 8Ch, and 2 shifted by 4 is 20h, giving ACh.
    SetBit(buf, 0, 2, 0x30);
    EXPECT_EQ(buf[0], 0xAC);
    // 7 shifted by 4 is 70h, of which the mask keeps 30h; with 8Ch that makes BCh.
    SetBit(buf, 0, 7, 0x30);  // value bits beyond the mask are dropped
    EXPECT_EQ(buf[0], 0xBC);
    SetBit(buf, 0, 0xFF, 0);  // an empty mask changes nothing
    EXPECT_EQ(buf[0], 0xBC);
}

TEST(CommandFields, Strings) {
    unsigned char buf[8];
    // A filler other than zero makes a stray terminator visible in the comparison below.
    std::fill(buf, buf + 8, '.');
    SetString(buf, 1, "ab");
    SetNString(buf, 4, 2, "xyz");
    EXPECT_EQ(std::string(buf, buf + 8), ".ab.xy..");  // no terminators written

    char out[4] = {'?', '?', '?', '?'};
    // The arguments are offset, count and target. The target needs one byte more than the count,
    // so three characters fill the four bytes of out further down.
    GetNString(buf, 1, 0, out);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '?');  // only the terminator
    // The count alone ends the copy: the filler dot after "ab" comes along as the third character.
    GetNString(buf, 1, 3, out);
    EXPECT_STREQ(out, "ab.");
}

// The sizes don't follow ranges of codes alone: 3Bh takes 10 bytes while its neighbours 3Ah and
// 3Ch take 6.
TEST(OpCodes, CdbSizes) {
    for (int code : {0xE0, 0xE5, 0xFF, 0x24, 0x25, 0x28, 0x2A, 0x31, 0x3B}) EXPECT_EQ(cdb_size(code), 10) << code;
    for (int code : {0x00, 0x03, 0x12, 0x1B, 0xC3, 0xC5, 0xD5, 0xD8, 0xDF, 0x3A, 0x3C}) EXPECT_EQ(cdb_size(code), 6) << code;
}

// A code without a display name gives "[uk]", even where a command class exists for it, as with
// C3h and E9h. The caller supplies the buffer, and the returned pointer is that same buffer.
TEST(OpCodes, DisplayNames) {
    char buf[kCdbNameBufferSize];
    for (int code : {0x3B, 0xC3, 0xE9, 0xFD, 0x01}) EXPECT_STREQ(cdb_name(buf, code), "[uk]") << code;
    EXPECT_STREQ(cdb_name(buf, 0xD6), "[DefineScanMode]");
    EXPECT_STREQ(cdb_name(buf, 0x28), "[Read]");
    EXPECT_STREQ(cdb_name(buf, 0xC5), "[GetScannerStatus]");  // the longest: fills the buffer exactly
    EXPECT_EQ(cdb_name(buf, 0x00), buf);
}

// Data length and capacity are separate: the scanner status command holds 8 bytes of data with
// capacity 0. A class that reports no name of its own shows as "CCommand". Object position 9 ends
// up as 1 in the CDB, its low three bits.
TEST(BasicCommands, AsConstructed) {
    struct Case {
        std::unique_ptr<CCommand> command;
        Bytes cdb;
        Bytes data;
        long capacity;
        const char* name;
    };
    // A plain array, because a vector filled from a braced list would have to copy the unique_ptr
    // members.
    Case cases[] = {
        {std::make_unique<CTestUnitReadyCmd>(), {0x00, 0, 0, 0, 0, 0}, {}, 0, "CTestUnitReadyCmd"},
        {std::make_unique<CReserveUnitCmd>(), {0x16, 0, 0, 0, 0, 0}, {}, 0, "CReserveUnitCmd"},
        {std::make_unique<CReleaseUnitCmd>(), {0x17, 0, 0, 0, 0, 0}, {}, 0, "CReleaseUnitCmd"},
        {std::make_unique<CObjectPositionCmd>(4), {0x31, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, "CCommand"},
        {std::make_unique<CObjectPositionCmd>(9), {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, "CCommand"},
        {std::make_unique<CAbortCmd>(), {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, "CCommand"},
        {std::make_unique<CScanCmd>(), {0x1B, 0, 0, 0, 2, 0}, {0, 0}, 2, "CScanCmd"},
        {std::make_unique<CStopBatchCmd>(), {0xD8, 0, 0, 0, 0, 0}, {}, 0, "CCommand"},
        {std::make_unique<CRescanCmd>(), {0xC3, 0, 0, 0, 1, 0}, {0}, 1, "CRescanCmd"},
        {std::make_unique<CDiscardCmd>(), {0xC4, 0, 0, 0, 1, 0}, {0}, 1, "CCommand"},
        {std::make_unique<CGetScannerStatusCmd>(), {0xC5, 0, 0, 0, 8, 0}, Bytes(8, 0), 0, "CCommand"},
        {std::make_unique<CRunSubsidiaryCmd>(), {0xE9, 0, 0, 0, 0, 3, 0, 0, 4, 0}, Bytes(4, 0), 0, "CCommand"},
        {std::make_unique<CLockOperationPanel>(), {0xE2, 0, 0, 0, 0, 0, 0, 0, 8, 0}, Bytes(8, 0), 8, "CCommand"},
        {std::make_unique<CUnlockOperationPanel>(), {0xE3, 0, 0, 0, 0, 0, 0, 0, 8, 0},
         {0x80, 0x40, 0x80, 0, 0, 0, 0, 0}, 0, "CCommand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cdb[0]));
        EXPECT_EQ(cdbOf(*c.command), c.cdb);
        EXPECT_EQ(bytesOf(c.command->data(), c.command->data_length()), c.data);
        EXPECT_EQ(c.command->capacity(), c.capacity);
        EXPECT_STREQ(c.command->name(), c.name);
        EXPECT_EQ(c.command->clone(), nullptr);
    }
}

TEST(BasicCommands, ObjectPositionFromReceivedCdb) {
    const unsigned char cdb[12] = {0x31, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CObjectPositionCmd received(cdb, 12);
    EXPECT_EQ(received.cdb_length(), 10);
    EXPECT_EQ(cdbOf(received), Bytes(cdb, cdb + 10));
    // The type is the low three bits of byte 1: FCh is 1111 1100, which leaves 100, or 4.
    EXPECT_EQ(received.position_type(), 4);
    // Just two bytes are announced, so the rest of the CDB is zero although the array goes on.
    CObjectPositionCmd shortCdb(cdb, 2);
    EXPECT_EQ(shortCdb.cdb_length(), 10);  // always a 10-byte command
    EXPECT_EQ(cdbOf(shortCdb), (Bytes{0x31, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BasicCommands, ScanSimplexAndDuplex) {
    CScanCmd scan;
    scan.main_window(0);
    scan.duplex(false);
    // CDB byte 4 carries the number of window identifiers, and the data length follows it.
    EXPECT_EQ(scan.cdb()[4], 1);
    EXPECT_EQ(scan.data_length(), 1);
    EXPECT_EQ(scan.sub_window(), 0);
    EXPECT_FALSE(scan.duplex());
    scan.sub_window(5);  // kept in the block, but not a duplex scan
    EXPECT_EQ(scan.sub_window(), 0);
    // Switching to duplex writes 1 as the second identifier, over the 5 stored before.
    scan.duplex(true);
    EXPECT_EQ(scan.cdb()[4], 2);
    EXPECT_EQ(scan.data_length(), 2);
    EXPECT_EQ(scan.data()[1], 1);
    EXPECT_EQ(scan.sub_window(), 1);
}

TEST(BasicCommands, ScanWindowKinds) {
    struct Case {
        unsigned char id;
        bool scan, white, black;
    };
    // The table pairs the special identifiers with their neighbours: F3h, FDh and FEh mean a white
    // scan, FFh a black one, and the others listed an ordinary scan.
    const Case cases[] = {
        {0x00, true, false, false}, {0x01, true, false, false}, {0xF2, true, false, false},
        {0xF3, false, true, false}, {0xF4, true, false, false}, {0xFC, true, false, false},
        {0xFD, false, true, false}, {0xFE, false, true, false}, {0xFF, false, false, true},
    };
    CScanCmd scan;
    for (const Case& c : cases) {
        scan.main_window(static_cast<char>(c.id));
        EXPECT_EQ(scan.IsScan(), c.scan) << int(c.id);
        EXPECT_EQ(scan.IsWhiteScan(), c.white) << int(c.id);
        EXPECT_EQ(scan.IsBlackScan(), c.black) << int(c.id);
    }
    scan.main_window(static_cast<char>(0xFF));
    EXPECT_EQ(scan.main_window(), -1);  // identifiers read as signed bytes
}

TEST(BasicCommands, ScannerStatusFields) {
    CGetScannerStatusCmd status;
    status.error(true);
    status.bufferred_image_count(7);
    // The error flag is bit 6 of byte 0, the image count is byte 1.
    EXPECT_EQ(bytesOf(status.data(), 2), (Bytes{0x40, 0x07}));
    EXPECT_TRUE(status.error());
    EXPECT_EQ(status.bufferred_image_count(), 7);
    status.error(false);
    EXPECT_EQ(status.data()[0], 0);
}

TEST(Command, CopyHonoursTheCapacity) {
    Bytes big(100);
    // The values run from 1 to 100, so no byte is zero and a shifted or missing copy shows.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i + 1);
    const unsigned char cdb[10] = {0x28, 0, 0x80, 0, 0, 0, 0, 0, 100, 0};
    CCommand source;
    source.input(cdb, 10, big.data(), 100);

    CGetScannerStatusCmd status;  // capacity 0
    status.copy(source);
    EXPECT_EQ(cdbOf(status), (Bytes{0x28, 0, 0x80, 0, 0, 0}));  // this command's CDB length
    EXPECT_EQ(status.data_length(), 0);
    EXPECT_EQ(status.data()[0], 0);

    CLockOperationPanel lock;  // capacity 8
    // Assignment keeps the target's capacity too. The CDB is copied whole, so its transfer length
    // still says 100 while 8 bytes are held; the two lengths may differ after a copy.
    lock = source;
    EXPECT_EQ(lock.cdb_length(), 10);
    EXPECT_EQ(lock.transfer_length(), 100u);
    EXPECT_EQ(bytesOf(lock.data(), lock.data_length()), Bytes(big.begin(), big.begin() + 8));
    EXPECT_EQ(lock.capacity(), 8);

    EXPECT_TRUE(lock == source);  // only the operation code is compared
    EXPECT_FALSE(lock == CTestUnitReadyCmd());
}

TEST(CommandRecords, NoDataIsOneZeroByte) {
    // The log has to exist before the command is stored, as it collects the line written
    // meanwhile.
    RecordingLog log;
    MemoryFile file;
    EXPECT_TRUE(CTestUnitReadyCmd().serialize(file.write()));
    EXPECT_EQ(file.bytes(), Bytes{0x00});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "no data");

    CTestUnitReadyCmd reader;
    EXPECT_TRUE(reader.deserialize(file.read()));
    // read() hands out the same open stream, which now stands behind the single flag byte. A
    // missing flag is a failure, whereas a zero flag is a valid record without data.
    EXPECT_FALSE(reader.deserialize(file.read()));  // the file has ended
}

TEST(CommandRecords, WindowRoundTrip) {
    CWindow written;
    // This direction gives the window operation code 24h; a newly built one has 25h.
    written.I_am_in(CCommand::EXEC_WRITE);
    written.window_identifier(1);
    written.xdpi(300);
    written.yoffset(-472);
    MemoryFile file;
    ASSERT_TRUE(written.serialize(file.write()));
    const Bytes bytes = file.bytes();
    // One flag byte, the 10-byte CDB and the 52-byte window block: 63 in all.
    ASSERT_EQ(bytes.size(), 1u + 10 + 52);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0x24);

    CWindow read;
    ASSERT_TRUE(read.deserialize(file.read()));
    EXPECT_EQ(cdbOf(read), cdbOf(written));
    EXPECT_EQ(bytesOf(read.data(), 52), bytesOf(written.data(), 52));
    EXPECT_EQ(read.yoffset(), -472);
}

TEST(CommandRecords, ShortRecordLeavesTheCommandAsItWas) {
    MemoryFile file;
    CWindow written;
    written.xdpi(600);
    written.serialize(file.write());
    Bytes cut = file.bytes();
    // Of the 63 bytes 30 remain, so 19 of the window's 52 are there when the read runs out.
    cut.resize(30);  // flag, CDB and part of the window
    MemoryFile shortFile(cut);

    CWindow read;
    // A resolution unlike the stored 600 reveals a partial load.
    read.xdpi(200);
    EXPECT_FALSE(read.deserialize(shortFile.read()));
    EXPECT_EQ(read.xdpi(), 200);
    EXPECT_EQ(read.operation_code(), 0x25);
}

TEST(CommandRecords, ScanTakesTheIdentifierCountOfItsCdb) {
    // A simplex SCAN record: CDB byte 4 = 1 and one identifier.
    MemoryFile simplex(Bytes{1, 0x1B, 0, 0, 0, 1, 0, 0x00, 0xEE});
    // The command is built for two identifiers; reading a record with one lowers both its data
    // length and its capacity.
    CScanCmd scan;
    ASSERT_TRUE(scan.deserialize(simplex.read()));
    EXPECT_EQ(scan.data_length(), 1);
    EXPECT_EQ(scan.capacity(), 1);
    EXPECT_FALSE(scan.duplex());
    EXPECT_EQ(std::fgetc(simplex.read()), 0xEE);  // the next record is untouched

    // More identifiers than a SCAN holds: refused after the CDB, nothing changed.
    MemoryFile tooMany(Bytes{1, 0x1B, 0, 0, 0, 3, 0, 0xF3, 0xF3, 0xF3});
    CScanCmd refused;
    refused.main_window(1);
    EXPECT_FALSE(refused.deserialize(tooMany.read()));
    // The flag and the six CDB bytes were consumed, the identifiers were not, so after a refusal
    // the stream doesn't stand at the next record.
    EXPECT_EQ(std::ftell(tooMany.read()), 7);
    EXPECT_EQ(refused.cdb()[4], 2);
    EXPECT_EQ(refused.data_length(), 2);
    EXPECT_EQ(refused.main_window(), 1);
}

TEST(CommandDumps, ExecDumpOfRead) {
    RecordingLog log;
    const unsigned char read[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
    CCommand::exec_dump(read, 10, nullptr, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, CommandLogStream::Device);
    EXPECT_EQ(log.lines[0].second, "[Read]0x28 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x10 0x00 ");

    const unsigned char data[3] = {0xAB, 0x01, 0xFF};
    // Unlike the call above, this adds two lines: the command, then its data on the raw stream,
    // without a name in front.
    CCommand::exec_dump2(read, 10, data, 3);
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[2].first, CommandLogStream::Raw);
    EXPECT_EQ(log.lines[2].second, "0xab 0x01 0xff ");
}

TEST(CommandDumps, DumpsUnderTheClassNameAndOnlyWhenOn) {
    RecordingLog log;
    CScanCmd scan;
    scan.cdb_dump();
    CWindow window;
    window.dump();
    window.dump_title();
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0].second, "CScanCmd:0x1b 0x00 0x00 0x00 0x02 0x00 ");
    // A dumped byte takes five characters, "0x", two digits and a space, so the 52-byte block adds
    // 260 to the prefix.
    EXPECT_EQ(log.lines[1].second.size(), std::string("CWindow:").size() + 5 * 52);
    EXPECT_EQ(log.lines[2].second, "Window");

    Bytes big(100, 0x11);
    CCommand::cmd_dump(big.data(), 100, "T");
    // The prefix "T:" makes 2 characters and 64 bytes make 320; the other 36 bytes are left out.
    EXPECT_EQ(log.lines.back().second.size(), 2u + 5 * 64);  // the first 64 bytes

    log.on = false;
    scan.cdb_dump();
    CCommand::exec_dump(scan.cdb(), 6, nullptr, 0);
    // Three lines from the first dumps and one from the capped dump; the two calls made with the
    // log off add none.
    EXPECT_EQ(log.lines.size(), 4u);
}
