// The calibration and maintenance commands: adjust data, the block-wise
// buffer transfer, the service command, the error history and the walk
// over the scanner's shading table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Command/CalibrationCmds.h"
#include "Command/ShadingDataCmd.h"
#include "KezVS/CommandBytes.h"
#include "KezVS/RecordingLog.h"

using KezTest::bytesOf;
using KezTest::cdbOf;
using KezTest::RecordingLog;
using Bytes = std::vector<unsigned char>;

namespace {

// Keeps the second member of each recorded pair, so that a whole log can be compared as plain
// strings.
std::vector<std::string> texts(const RecordingLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines) out.push_back(line.second);
    return out;
}

}  // namespace

TEST(AdjustCmd, FortyByteForm) {
    // The second argument lands in CDB byte 5 and the length, 40 = 0x28, in byte 8.
    CAdjustCmd adjust(40, 3);
    EXPECT_EQ(cdbOf(adjust), (Bytes{0xE0, 0, 0, 0, 0x00, 0x03, 0, 0, 0x28, 0}));
    EXPECT_EQ(adjust.data_length(), 40);
    EXPECT_EQ(adjust.capacity(), 40);
    EXPECT_STREQ(adjust.name(), "CCommand");
    // Changing direction swaps the opcode from E0 to E1 and keeps identification and length.
    adjust.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(adjust), (Bytes{0xE1, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x28, 0x00}));

    // Gains and offsets take one byte, LED values two bytes with the high byte first. The back
    // side repeats the front layout 20 bytes later: led_f3 is at 18, led_b3 at 38.
    adjust.red_led_f(0x1234);
    adjust.gain1_f(-1), adjust.offset4_f(7), adjust.led_f3(-2);
    adjust.gain1_b(1), adjust.offset1_b(-3), adjust.blue_led_b(0x0A0B), adjust.led_b3(0x7FFF);
    EXPECT_EQ(bytesOf(adjust.data() + 8, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(adjust.data()[0], 0xFF);
    EXPECT_EQ(adjust.data()[7], 7);
    EXPECT_EQ(bytesOf(adjust.data() + 18, 2), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(adjust.data()[20], 1);
    EXPECT_EQ(adjust.data()[24], 0xFD);
    EXPECT_EQ(bytesOf(adjust.data() + 32, 2), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(bytesOf(adjust.data() + 38, 2), (Bytes{0x7F, 0xFF}));
    // The getters must extend the sign: the stored byte 0xFF reads back as -1, not 255.
    EXPECT_EQ(adjust.gain1_f(), -1);
    EXPECT_EQ(adjust.led_f3(), -2);
    EXPECT_EQ(adjust.offset1_b(), -3);
    EXPECT_EQ(adjust.red_led_f(), 0x1234);
}

TEST(AdjustCmd, LengthsAndIdentification) {
    CAdjustCmd adjust(200, 3);  // at most the 96-byte block
    EXPECT_EQ(adjust.data_length(), 96);
    EXPECT_EQ(adjust.transfer_length(), 96u);

    // transfer_identification writes bytes 4-5 only; an execution writes
    // the constructed identification again.
    adjust.transfer_identification(0x0107);
    EXPECT_EQ(adjust.cdb()[4], 0x01);
    EXPECT_EQ(adjust.cdb()[5], 0x07);
    // The shortened length survives the next execution, unlike the identification: byte 8 shows
    // 0x28 while byte 5 returns to 3.
    adjust.parameter_list_length(40);
    adjust.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(cdbOf(adjust), (Bytes{0xE0, 0, 0, 0, 0, 0x03, 0, 0, 0x28, 0}));

    // The block keeps its 96 bytes after the cut to 40, so the length can grow again, up to that
    // limit.
    adjust.parameter_list_length(500);
    EXPECT_EQ(adjust.data_length(), 96);
    EXPECT_EQ(adjust.capacity(), 96);
    // These setters address the 96-byte layout, where the back side follows 48 bytes after the
    // front: current_led_f is at 38, current_led_b at 86. The LED names ending in 2 differ from
    // the 40-byte ones in position: red_led_f writes at 8, red_led_f2 at 32.
    adjust.offset6_f2(6), adjust.current_led_f(0x0102), adjust.offset1_b2(-1), adjust.current_led_b(0x0304);
    adjust.red_led_f2(0x1111), adjust.blue_led_b2(0x2222);
    EXPECT_EQ(adjust.data()[21], 6);
    EXPECT_EQ(bytesOf(adjust.data() + 32, 2), (Bytes{0x11, 0x11}));
    EXPECT_EQ(bytesOf(adjust.data() + 38, 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(adjust.data()[64], 0xFF);
    EXPECT_EQ(bytesOf(adjust.data() + 84, 4), (Bytes{0x22, 0x22, 0x03, 0x04}));

    // A negative length is held at zero, since in the unsigned CDB field it would otherwise read
    // as a huge transfer.
    CAdjustCmd negative(-5, 3);
    EXPECT_EQ(negative.data_length(), 0);
    EXPECT_EQ(negative.transfer_length(), 0u);
}

TEST(BufferCmd, SingleTransfer) {
    // Without data the CDB carries nothing but the opcode; bytes 2 and 3 are filled once a buffer
    // is given.
    CBufferCmd none;
    EXPECT_EQ(cdbOf(none), (Bytes{0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(none.data(), nullptr);

    // Must come from new[] and must not be deleted here, because the command takes it over. Its
    // length shows in data_length, while capacity stays 0 for a buffer handed in.
    auto* data = new unsigned char[100]();
    CBufferCmd buffer(data, 100);  // owned from here on
    EXPECT_EQ(cdbOf(buffer), (Bytes{0x3B, 0, 0x10, 0x08, 0, 0, 0, 0, 0x64, 0}));
    EXPECT_EQ(buffer.data(), data);
    EXPECT_EQ(buffer.data_length(), 100);
    EXPECT_EQ(buffer.capacity(), 0);
}

namespace {

// Both lengths are kept so that a test can see whether the length announced in the CDB agrees with
// the bytes the block really offers.
struct Block {
    Bytes where;  // CDB bytes 2-5
    long length;  // CDB bytes 6-8
    long dataLength;
};

// Runs the transfer loop over `total` bytes, "transferring" each block by
// filling it with its number; answers the blocks and the filled buffer.
std::pair<std::vector<Block>, Bytes> transfer(long total) {
    // The command owns this array, so the raw pointer is good only while cmd lives.
    auto* data = new unsigned char[static_cast<std::size_t>(total)]();
    CBufferCmd2 cmd(data, total);
    std::vector<Block> blocks;
    // end() is true while a block is still waiting and turns false once next() has moved past the
    // last one.
    while (cmd.end()) {
        blocks.push_back({bytesOf(cmd.cdb() + 2, 4), static_cast<long>(cmd.transfer_length()), cmd.data_length()});
        // data() points at the current block, not at the start of the buffer. Numbering starts at
        // 1, so a block that was skipped would show up as 0.
        std::fill_n(cmd.data(), cmd.data_length(), static_cast<unsigned char>(blocks.size()));
        cmd.next();
    }
    // The copy is built before cmd is destroyed and its array with it.
    return {blocks, Bytes(data, data + total)};
}

}  // namespace

TEST(BufferCmd, BlockwiseTransferOfTheLightCurve) {
    // 524288 / 8192 = 64 blocks. Bytes 2-5 advance by 0x2000 per block; the last is 63 * 0x2000 =
    // 0x7E000 past 0x10080000, which gives 10 0F E0 00 and shows the carry into byte 3.
    const auto [blocks, data] = transfer(524288);
    ASSERT_EQ(blocks.size(), 64u);
    EXPECT_EQ(blocks.front().where, (Bytes{0x10, 0x08, 0x00, 0x00}));
    EXPECT_EQ(blocks[1].where, (Bytes{0x10, 0x08, 0x20, 0x00}));
    EXPECT_EQ(blocks.back().where, (Bytes{0x10, 0x0F, 0xE0, 0x00}));
    for (const Block& b : blocks) {
        EXPECT_EQ(b.length, 8192);
        EXPECT_EQ(b.dataLength, 8192);
    }
    // The first byte of block n must hold n, which proves that blocks neither overlap nor leave
    // gaps.
    for (std::size_t i = 0; i < data.size(); i += 8192) ASSERT_EQ(data[i], i / 8192 + 1) << i;
    EXPECT_EQ(data.back(), 64);
}

TEST(BufferCmd, ShortLastBlockCarriesItsLength) {
    // One full block leaves 10000 - 8192 = 1808 bytes. The second block must announce that and not
    // 8192, or the transfer would run past the buffer.
    const auto [blocks, data] = transfer(10000);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].where, (Bytes{0x10, 0x08, 0x00, 0x00}));
    EXPECT_EQ(blocks[0].length, 8192);
    EXPECT_EQ(blocks[1].where, (Bytes{0x10, 0x08, 0x20, 0x00}));
    EXPECT_EQ(blocks[1].length, 1808);  // CDB bytes 6-8: 00 07 10
    EXPECT_EQ(blocks[1].dataLength, 1808);
    EXPECT_EQ(data[8191], 1);
    EXPECT_EQ(data[8192], 2);
    EXPECT_EQ(data[9999], 2);

    const auto [single, small] = transfer(100);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].length, 100);

    // With length 0, or with no buffer whatever the length, the loop body must not run at all.
    CBufferCmd2 empty(new unsigned char[1](), 0);
    EXPECT_FALSE(empty.end());
    CBufferCmd2 nothing(nullptr, 8192);
    EXPECT_FALSE(nothing.end());
}

TEST(ServiceCmd, FirmwareIdentification) {
    // Sixteen name bytes and eight version bytes with no terminator between or after them. The
    // getters copy into the caller's arrays and terminate there, which the string comparisons rely
    // on.
    char answer[24];
    std::copy_n("ScanFirmware0001", 16, answer);
    std::copy_n("1.02    ", 8, answer + 16);
    CServiceCmd service(CServiceCmd::kFirmwareIdentification, 1, answer, 24);
    EXPECT_EQ(cdbOf(service), (Bytes{0xFF, 0, 0xCF, 0, 0, 0x01, 0, 0, 0x18, 0}));
    EXPECT_EQ(service.data_length(), 24);
    char name[CServiceCmd::kFirmNameSize];
    char version[CServiceCmd::kFirmVersionSize];
    EXPECT_STREQ(service.firm_name(name), "ScanFirmware0001");
    EXPECT_STREQ(service.firm_version(version), "1.02    ");  // all eight characters

    // An answer shorter than the layout: what is missing reads as zero.
    CServiceCmd shortAnswer(CServiceCmd::kFirmwareIdentification, 0, answer, 18);
    EXPECT_STREQ(shortAnswer.firm_version(version), "1.");
}

TEST(ErrorHistoryCmd, CdbAndDirection) {
    // The answer is 192 bytes (0xC0), which is sixteen entries of twelve bytes.
    CErrorHistoryCmd history;
    EXPECT_EQ(cdbOf(history), (Bytes{0xFD, 0, 0x80, 0x22, 0, 0, 0, 0, 0xC0, 0}));
    EXPECT_EQ(history.data_length(), 192);
    EXPECT_EQ(history.capacity(), 0);
    // Writing changes the opcode to FE and sets the length byte to 0, so no data goes with it.
    history.I_am_in(CCommand::EXEC_WRITE);
    EXPECT_EQ(cdbOf(history), (Bytes{0xFE, 0, 0x80, 0x22, 0, 0, 0, 0, 0x00, 0}));
    history.I_am_in(CCommand::EXEC_READ);
    EXPECT_EQ(history.cdb()[0], 0xFD);
}

TEST(ErrorHistoryCmd, DumpStopsAtTheFirstEmptyCode) {
    RecordingLog log;
    CErrorHistoryCmd empty;
    empty.dump_data();
    EXPECT_TRUE(log.lines.empty());

    // Bytes 0-1 are the year, high byte first (0x07E8 = 2024), then month 5, day 31, 12 hours, 0
    // minutes, 30 seconds. Byte 7 does not show in the output, and bytes 8-11 are the code as
    // ASCII, "E012". Numbers are printed without padding, hence 12:0:30.
    const Bytes entry{0x07, 0xE8, 0x05, 0x1F, 0x0C, 0x00, 0x1E, 0x00, 0x45, 0x30, 0x31, 0x32};
    const Bytes second{0x07, 0xE7, 0x0C, 0x01, 0x17, 0x3B, 0x3B, 0x00, 0x4A, 0x41, 0x4D, 0x21};
    std::vector<char> buffer(192, 0);
    std::copy(entry.begin(), entry.end(), buffer.begin());
    std::copy(second.begin(), second.end(), buffer.begin() + 12);
    // Offset 36 is the fourth entry. The third, at 24, is all zero, so the dump must stop before
    // reaching this one.
    std::copy(entry.begin(), entry.end(), buffer.begin() + 36);  // after the empty third entry
    // The command works on the caller's buffer and keeps no copy: the later refill shows up
    // without a new command. The vector must therefore outlive it.
    CErrorHistoryCmd history(buffer.data());
    history.dump_data();
    EXPECT_EQ(texts(log),
              (std::vector<std::string>{"2024/5/31 12:0:30:ERROR[E012]", "2023/12/1 23:59:59:ERROR[JAM!]"}));

    // A full history: sixteen lines, none read past the block.
    log.lines.clear();
    // 16 * 12 = 192 leaves no room for an empty entry, so the dump has to stop by count.
    for (int i = 0; i < 16; ++i) std::copy(entry.begin(), entry.end(), buffer.begin() + i * 12);
    history.dump_data();
    EXPECT_EQ(log.lines.size(), 16u);

    // A code with only some bytes zero is not empty.
    log.lines.clear();
    std::vector<char> partial(192, 0);
    // Byte 11 is the last of the first entry's four code bytes. The other three and the whole date
    // are zero, yet the entry still counts.
    partial[11] = 'X';
    CErrorHistoryCmd(partial.data()).dump_data();
    EXPECT_EQ(log.lines.size(), 1u);
}

namespace {

constexpr long kTable = CShadingDataCmd::kTableLength;

// Writes a shading record at `at` of the table: dpi, mode and the four
// sizes, little-endian, each data block filled with `fill` plus its index.
// Only bytes inside the table are written, and nothing after a size whose
// data does not fit; answers where the next record starts.
long putRecord(unsigned char* table, long at, unsigned dpi, unsigned mode, std::array<std::int32_t, 4> sizes,
               unsigned char fill) {
    // The limit is tested for each byte, so a field lying across the end of the table is written
    // in part.
    auto put = [&](long pos, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            if (pos + i < kTable) table[pos + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(at, dpi, 2);
    put(at + 2, mode, 2);
    // The first size field stands 40 bytes into the record. Header bytes 4-39 are left as they
    // are.
    long pos = at + 40;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t size = sizes[static_cast<std::size_t>(i)];
        // The size is stored before it is checked, so that a bad value really gets into the table
        // for the reader to meet.
        put(pos, static_cast<std::uint32_t>(size), 4);
        pos += 4;
        // Comparing with the space left avoids adding a huge size to pos, which could overflow.
        // The space can also be negative: with a header starting 20 bytes before the end, even
        // size 0 stops here.
        if (size < 0 || size > kTable - pos) return kTable;
        std::fill_n(table + pos, size, static_cast<unsigned char>(fill + i));
        pos += size;
    }
    return pos;
}

}  // namespace

TEST(ShadingDataCmd, EmptyTable) {
    // A new table is all zero, and a zero record at offset 8, where the list starts, means there
    // are none.
    CShadingDataCmd shading;
    EXPECT_EQ(cdbOf(shading), (Bytes{0x3B, 0, 0x00, 0x08, 0, 0, 0x01, 0, 0, 0}));
    EXPECT_EQ(shading.data_length(), 65536);
    EXPECT_EQ(shading.first(), shading.data() + 8);
    EXPECT_TRUE(shading.eof());
    EXPECT_EQ(shading.next(), nullptr);
    EXPECT_EQ(shading.search({300, 1, 0, 0}), nullptr);
    EXPECT_EQ(shading.adjust_data({300, 1, 0, 0}), nullptr);
    char out[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(shading.read({300, 1, 0, 0}, out, 4), 0);
    // With no matching record, read answers 0 and leaves the caller's buffer untouched.
    EXPECT_EQ(out[0], 'a');
}

TEST(ShadingDataCmd, WalkSearchAndRead) {
    CShadingDataCmd shading;
    unsigned char* table = shading.data();
    // A record takes 40 header bytes, four 4-byte sizes and its data: 56 + 100 = 156 here, so the
    // second starts at 164 and the third at 164 + 56 + 26 = 246.
    long at = putRecord(table, 8, 300, 1, {10, 20, 30, 40}, 0x10);
    const long second = at;
    at = putRecord(table, at, 600, 1, {5, 6, 7, 8}, 0x20);
    putRecord(table, at, 600, 2, {0, 0, 0, 3}, 0x30);

    // The walk uses one cursor inside the command, so it has to be put back to the first record
    // before the loop.
    shading.first();
    std::vector<unsigned char*> records;
    while (!shading.eof()) records.push_back(shading.next());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1], table + second);
    EXPECT_EQ(front_black_size(records[0]), 10);
    EXPECT_EQ(back_white_size(records[0]), 40);
    // Past the 40-byte header and the first size (44) come 5 bytes of front black data, then the
    // front white size (4).
    EXPECT_EQ(front_white(records[1]), table + second + 44 + 5 + 4);
    EXPECT_EQ(back_black(records[1])[0], 0x22);
    EXPECT_EQ(front_black_size(records[2]), 0);

    // The walk above left the cursor at the end, so search has to start again from the first
    // record. It needs both dpi and mode to match: 600/1 is found, 600/3 is not.
    EXPECT_EQ(shading.search({600, 1, 0, 0}), table + second);
    EXPECT_EQ(shading.adjust_data({600, 1, 0, 0}), table + second + 8);
    EXPECT_EQ(shading.search({600, 3, 0, 0}), nullptr);

    struct Case {
        CShadingDataCmd::KEYINFO key;
        long n;
        long copied;
        unsigned char fill;
    };
    // The third key value picks front (0) or back (1), the fourth black (0) or white (1), as the
    // fills 0x10 to 0x13 show. The count is the smaller of n and the block size: 100 asked of a
    // 10-byte block gives 10, 4 asked of an 8-byte block gives 4.
    const Case cases[] = {
        {{300, 1, 0, 0}, 100, 10, 0x10}, {{300, 1, 0, 1}, 100, 20, 0x11}, {{300, 1, 1, 0}, 100, 30, 0x12},
        {{300, 1, 1, 1}, 100, 40, 0x13}, {{600, 1, 1, 1}, 4, 4, 0x23},    {{600, 2, 1, 1}, 100, 3, 0x33},
        {{600, 2, 0, 0}, 100, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> out(100, 0);
        EXPECT_EQ(shading.read(c.key, out.data(), c.n), c.copied) << c.key.dpi << "/" << c.key.mode;
        // Bytes beyond the copied count must keep their zero, so read does not pad.
        for (long i = 0; i < 100; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], i < c.copied ? static_cast<char>(c.fill) : 0) << i;
    }

    RecordingLog log;
    shading.dump_data();
    const auto lines = texts(log);
    // A start line, an end line and six lines per record. The second record's lines are therefore
    // at indexes 7 to 12.
    ASSERT_EQ(lines.size(), 2u + 3u * 6u);
    EXPECT_EQ(lines.front(), "CShadingDataCmd::dump_data() start");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 13),
              (std::vector<std::string>{"dpi 600", "mode 1", "front black data size 5", "front white data size 6",
                                        "back black data size 7", "back white data size 8"}));
    EXPECT_EQ(lines.back(), "CShadingDataCmd::dump_data() end");
}

// Records from the device whose sizes are negative or run past the table
// end the list there; what comes before is still found.
TEST(ShadingDataCmd, BadRecordsEndTheList) {
    struct Case {
        const char* what;
        std::array<std::int32_t, 4> sizes;
        long at;  // where the bad record starts; 0: right after the first
    };
    // The last three rows place the record by its distance from the end. At 42 bytes, the header
    // and half of the first size fit; at 120, header and three sizes take 52, leaving 68 bytes for
    // a block of 100.
    const Case cases[] = {
        {"negative front black", {-1, 0, 0, 0}, 0},
        {"negative back white", {1, 1, 1, -44}, 0},
        {"back white past the end", {0, 0, 0, 70000}, 0},
        {"largest size", {0, 0x7FFFFFFF, 0, 0}, 0},
        {"header across the end", {0, 0, 0, 0}, kTable - 20},
        {"size field across the end", {0, 0, 0, 0}, kTable - 42},
        {"data across the end", {0, 0, 100, 0}, kTable - 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CShadingDataCmd shading;
        // A good first record (one front white byte) reaching up to the bad one.
        const std::int32_t front = c.at != 0 ? static_cast<std::int32_t>(c.at - 8 - 57) : 3;
        const long end = putRecord(shading.data(), 8, 300, 1, {front, 1, 0, 0}, 0x40);
        ASSERT_TRUE(c.at == 0 || end == c.at);
        putRecord(shading.data(), end, 600, 1, c.sizes, 0x50);

        // This failed search walks the whole list and leaves the cursor at its end, which the next
        // two checks depend on.
        EXPECT_EQ(shading.search({600, 1, 0, 0}), nullptr);
        EXPECT_TRUE(shading.eof());
        EXPECT_EQ(shading.next(), nullptr);
        EXPECT_EQ(shading.search({300, 1, 0, 0}), shading.data() + 8);
        std::vector<char> out(8, 0);
        EXPECT_EQ(shading.read({600, 1, 0, 0}, out.data(), 8), 0);
        // The good record's one front white byte is 0x40 + 1, and asking for 8 bytes still yields
        // 1.
        EXPECT_EQ(shading.read({300, 1, 0, 1}, out.data(), 8), 1);
        EXPECT_EQ(out[0], 0x41);
        RecordingLog log;
        shading.dump_data();
        // Six lines besides start and end: the dump lists the good record and stops at the bad
        // one.
        EXPECT_EQ(log.lines.size(), 2u + 6u);
    }
}

TEST(ShadingDataCmd, RecordFillingTheTableExactly) {
    CShadingDataCmd shading;
    // 8 bytes before the first record and 56 of header and sizes leave the rest for front black
    // data. The boundary itself is valid: data ending exactly at the table's end must not be taken
    // for an overrun.
    const long front = kTable - 8 - 56;
    EXPECT_EQ(putRecord(shading.data(), 8, 150, 4, {static_cast<std::int32_t>(front), 0, 0, 0}, 0x01), kTable);
    ASSERT_NE(shading.search({150, 4, 0, 0}), nullptr);
    EXPECT_TRUE(shading.eof());  // the cursor stands at the end of the table
    // Ten bytes more than the block holds, so a read running past the record would change the zero
    // checked last.
    std::vector<char> out(static_cast<std::size_t>(front) + 10, 0);
    EXPECT_EQ(shading.read({150, 4, 0, 0}, out.data(), front + 10), front);
    EXPECT_EQ(out[static_cast<std::size_t>(front) - 1], 0x01);
    EXPECT_EQ(out[static_cast<std::size_t>(front)], 0);
}
