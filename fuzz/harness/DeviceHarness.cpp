// The device-data harness: the shading table and the error history as a
// scanner may send them, READ and SEND commands over random CDBs, buffers
// and lengths, and scan-parameter pages over a host's buffer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Command/CalibrationCmds.h"
#include "Command/CommandLog.h"
#include "Command/ScanParam.h"
#include "Command/ShadingDataCmd.h"
#include "Command/StreamCmd.h"
#include "harness/CommandHarness.h"
#include "harness/GuardedBuffer.h"
#include "harness/HarnessTools.h"

namespace KezFuzz {
namespace {

// Every bound in the shading-table part is measured against this length, from filling the table to
// judging the pointers the command hands out.
constexpr long kTable = CShadingDataCmd::kTableLength;
// Caps the steps of one input in runStream and runScanParameters, so a long input cannot make a
// single run arbitrarily slow.
constexpr int kMaxOperations = 64;
// Used as a modulus, so runStream's buffer is 0 to 1199 bytes long.
constexpr long kMaxHostBuffer = 1200;

// Counts the lines logged while it is installed.
class CountingSink : public ICommandLogSink {
public:
    // Keeps the sink it replaces. Sinks therefore nest, and must be destroyed in the reverse order
    // of their creation for the right one to come back.
    CountingSink() : m_previous(SetCommandLogSink(this)) {}
    ~CountingSink() override { SetCommandLogSink(m_previous); }
    CountingSink(const CountingSink&) = delete;
    CountingSink& operator=(const CountingSink&) = delete;
    bool enabled() const override { return true; }
    void write(CommandLogStream, const char* line) override {
        ++lines;
        // Taking the length walks the line to its terminator, so a line without one is read past
        // its end here.
        g_sink = static_cast<long>(std::strlen(line));
    }
    long lines = 0;

private:
    ICommandLogSink* m_previous;
};

// The sign of n is tested before p + n is used. An empty block that starts exactly at the table's
// end counts as inside.
bool inside(const unsigned char* p, long n, const unsigned char* begin, long size) {
    return p != nullptr && n >= 0 && p >= begin && p + n <= begin + size;
}

// ---- The shading table ----

void putLittle(unsigned char* table, long pos, unsigned long v, int bytes) {
    // Low byte first: 0x1234 in two bytes is stored as 34 12. Bytes that fall outside the table
    // are dropped, so a header cut off by the table's end can be written without a check by the
    // caller.
    for (int i = 0; i < bytes; ++i)
        if (pos + i >= 0 && pos + i < kTable) table[pos + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Lays out records described by the input (key and four raw sizes each),
// with data where a size fits; a size that does not ends the layout.
void layOutRecords(unsigned char* table, Input& in) {
    long pos = CShadingDataCmd::kHeaderLength;
    while (!in.empty() && pos < kTable) {
        putLittle(table, pos, in.byte() | in.byte() << 8, 2);
        putLittle(table, pos + 2, in.byte() | in.byte() << 8, 2);
        // The first size field is at offset 40 of a record and its data at 44. Each of the four
        // blocks is a 4-byte size followed by that many bytes, so a record with four empty blocks
        // takes 40 + 4 * 4 = 56 bytes.
        pos += 40;
        for (int i = 0; i < 4; ++i) {
            const long size = in.wide();
            // The size is stored before it is judged, so a negative or oversized one stays in the
            // table for the command to meet.
            putLittle(table, pos, static_cast<unsigned long>(size), 4);
            pos += 4;
            // This also covers a position already past the end: kTable - pos is then negative and
            // even a size of 0 stops the layout. Without it the fill below could leave the table.
            if (size < 0 || size > kTable - pos) return;
            // Each block gets its own filler, 0xA0 to 0xA3 in the order of the blocks, which tells
            // them apart in a memory dump.
            std::fill_n(table + pos, size, static_cast<unsigned char>(0xA0 + i));
            pos += size;
        }
    }
}

// Places the input's bytes raw: at the records' start, at the table's
// end, or at an offset the input gives.
void placeRaw(unsigned char* table, Input& in, unsigned char where) {
    // The modulus keeps the offset below kTable. With 2 the bytes may also land on the table's
    // header, which the other placements reach only when the input is long enough.
    long at = where == 2 ? (in.byte() << 8 | in.byte()) % kTable : CShadingDataCmd::kHeaderLength;
    const long n = static_cast<long>(std::min<std::size_t>(in.left(), static_cast<std::size_t>(kTable)));
    // Ends the bytes flush with the table's last byte, so a record cut short there has nothing
    // after it to run into.
    if (where == 1) at = kTable - n;
    // Cuts what would pass the end. With an offset of kTable - 10 and 50 bytes left in the input,
    // 10 are copied and skipped, and the other 40 stay for later reads.
    const long count = std::min(n, kTable - at);
    if (count > 0) std::memcpy(table + at, in.rest(), static_cast<std::size_t>(count));
    in.skip(static_cast<std::size_t>(count));
}

// A handed-out record lies in the table with all four of its data blocks.
const char* checkRecord(unsigned char* record, const unsigned char* table) {
    // 44 bytes are the fixed part and the first size field. They must be proven inside before the
    // accessors below read sizes from the record.
    if (!inside(record, 44, table, kTable)) return "a record outside the table";
    // The pointers here and the sizes below are paired by index, so both lists must keep the same
    // order.
    unsigned char* (*parts[])(unsigned char*) = {front_black, front_white, back_black, back_white};
    long (*sizes[])(const unsigned char*) = {front_black_size, front_white_size, back_black_size, back_white_size};
    for (int i = 0; i < 4; ++i)
        if (!inside(parts[i](record), sizes[i](record), table, kTable)) return "record data outside the table";
    return nullptr;
}

// Fills the command's own table, walks it, then looks up and reads keys that the walk found and
// keys that the input made up. The log dump comes last because its line count is checked against
// the number of records walked.
const char* runShadingTable(Input& in) {
    CShadingDataCmd shading;
    // The table is filled in place through this pointer, and later record pointers are checked
    // against it, so the command must stay alive and keep its table throughout.
    unsigned char* table = shading.data();
    const unsigned char where = in.byte() % 4;
    std::vector<CShadingDataCmd::KEYINFO> keys;
    // Up to three keys come from the input. They need not be in the table, which exercises the
    // lookups that find nothing.
    for (int i = in.byte() % 4; i > 0; --i) {
        const unsigned dpi = in.byte() | in.byte() << 8;
        const unsigned mode = in.byte() | in.byte() << 8;
        keys.push_back({static_cast<unsigned short>(dpi), static_cast<unsigned short>(mode), 0, 0});
    }
    // The remainder keeps the sign, so this is -69999 to 69999. The sign is dropped before the
    // output buffer is made.
    const long readLength = in.wide() % 70000;
    if (where == 3)
        layOutRecords(table, in);
    else
        placeRaw(table, in, where);

    shading.first();
    long walked = 0;
    while (!shading.eof()) {
        unsigned char* record = shading.next();
        if (record == nullptr) return "next gave no record before the end";
        if (const char* fault = checkRecord(record, table)) return fault;
        // A record needs at least 44 bytes, so more steps than this mean that next() is not moving
        // forward. Without the limit such a walk would hang the run.
        if (++walked > kTable / 44) return "the walk did not end";
        // The walk adds keys only up to twelve in all. Each key costs four reads of up to 69999
        // bytes, so a table full of records would otherwise be slow.
        if (keys.size() < 12)
            keys.push_back({static_cast<unsigned short>(record[0] | record[1] << 8),
                            static_cast<unsigned short>(record[2] | record[3] << 8), 0, 0});
    }
    // At the end, another next() must answer null rather than hand out a record.
    if (shading.next() != nullptr) return "next moved past the end";

    const long n = readLength < 0 ? -readLength : readLength;
    // Exactly as long as the length given to read(), so one byte too many changes the guard. A
    // length of 0 leaves only the guard.
    GuardedBuffer out(static_cast<std::size_t>(n));
    for (CShadingDataCmd::KEYINFO key : keys) {
        unsigned char* found = shading.search(key);
        if (found != nullptr) {
            if (const char* fault = checkRecord(found, table)) return fault;
            // Only the key is compared, not which record was found, so a table holding the same
            // key twice passes with either of them.
            if ((found[0] | found[1] << 8) != key.dpi || (found[2] | found[3] << 8) != key.mode)
                return "search found another key";
        }
        // adjust_data must agree with search: it answers the address 8 bytes into the same record,
        // or null when the key is missing.
        if (shading.adjust_data(key) != (found != nullptr ? found + 8 : nullptr))
            return "adjust_data is not the record";
        for (int part = 0; part < 4; ++part) {
            // The two bits of part give the four combinations: part 2 is side 1 with white 0, and
            // part 3 is side 1 with white 1.
            key.side = static_cast<unsigned char>(part >> 1);
            key.white = static_cast<unsigned char>(part & 1);
            const long copied = shading.read(key, reinterpret_cast<char*>(out.data()), n);
            // A count below n is accepted, since a block may be shorter than the buffer. A key
            // that was not found must copy nothing.
            if (copied < 0 || copied > n || (found == nullptr && copied != 0)) return "read copied a wrong count";
            if (!out.intact()) return "read wrote past the caller's buffer";
        }
    }
    // Installed only now, so lines logged by the walk and the lookups are not counted.
    CountingSink lines;
    shading.dump_data();
    // Two lines for the table and six for each record: a walk of 3 records must give 20 lines.
    if (lines.lines != 2 + 6 * walked) return "dump_data did not log the records walked";
    return nullptr;
}

// ---- The error history ----

const char* runErrorHistory(Input& in) {
    const unsigned char sizing = in.byte();
    // An odd byte gives the full history length. An even one gives an even length from 0 to 190,
    // as 200 does with 200 % 192 = 8, so short buffers are tried as well.
    const std::size_t length = (sizing & 1) != 0 ? CErrorHistoryCmd::kHistoryLength : sizing % 192;
    GuardedBuffer buffer(length, in.rest(), in.left());
    in.skip(length);
    // Works on the guarded buffer itself, so whatever the rounds below write to the history can be
    // checked against the guard.
    CErrorHistoryCmd history(reinterpret_cast<char*>(buffer.data()), static_cast<long>(length));
    CErrorHistoryCmd embedded;
    embedded.copy(history);  // capacity 0: nothing copied
    // Each round takes one byte of input, and an input that ends early ends the rounds.
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        history.I_am_in(static_cast<CCommand::tagEXEC_TYPE>(in.byte() % 3));
        // Made anew in each round, so the count starts from 0 and the limit below applies to one
        // round.
        CountingSink lines;
        history.dump_data();
        embedded.dump_data();
        // The limit covers both dumps together, the one over the buffer and the one of the
        // embedded command.
        if (lines.lines > 16) return "more than sixteen history lines";
        if (const char* fault = roundTrip(history)) return fault;
    }
    // One check is enough for all rounds, because a changed guard byte stays changed unless it is
    // overwritten with its old value.
    if (!buffer.intact()) return "write past the history buffer";
    return nullptr;
}

// ---- READ and SEND ----

std::wstring wideText(Input& in) {
    std::wstring text;
    // Asks for up to 765 characters, so long texts can be built from a small count byte; the end
    // of the input cuts them short.
    for (long n = in.byte() * 3; n > 0 && !in.empty(); --n) {
        // An odd byte takes the next four bytes as one value, which need not be a valid character.
        // An even one takes a single byte.
        const long c = (in.byte() & 1) != 0 ? in.wide() : in.byte();
        // Zeros are left out because the text is passed on through c_str(), where the first zero
        // would end it.
        if (c != 0) text.push_back(static_cast<wchar_t>(c));
    }
    return text;
}

std::string narrowText(Input& in) {
    std::string text;
    for (long n = in.byte(); n > 0 && !in.empty(); --n) {
        const char c = static_cast<char>(in.byte());
        if (c != '\0') text.push_back(c);
    }
    return text;
}

void setStream(CStreamCmd& c, unsigned k, long v) {
    // The switches take the lowest bit of the value that the number setters take whole.
    const bool on = (v & 1) != 0;
    // Groups 0 to 15 set fields; 16 to 23 fall to the default and change nothing.
    switch (k % 24) {
    case 0: c.areainfo_upperleftx(v), c.areainfo_upperlefty(v), c.areainfo_width(v), c.areainfo_length(v); break;
    case 1: c.autosize_upperleftx(v), c.autosize_upperlefty(v), c.autosize_width(v), c.autosize_length(v); break;
    case 2: c.margin_left(v), c.margin_top(v), c.margin_right(v), c.margin_bottom(v), c.paper_length(v); break;
    case 3: c.p4_upperleftx(v), c.p4_upperlefty(v), c.p4_upperrightx(v), c.p4_upperrighty(v); break;
    case 4: c.p4_lowerleftx(v), c.p4_lowerlefty(v), c.p4_lowerrightx(v), c.p4_lowerrighty(v); break;
    case 5: c.set_or_clear(on), c.mode(static_cast<char>(v)), c.enable_stop_key(on); break;
    case 6: c.patchcode(on), c.patchcode_type(v); break;
    case 7: c.paper_counter(v), c.part1_counter(v), c.maximum_paper_length(v), c.vertical_scaling(v); break;
    case 8:
        // The shift lets the two sides differ: a value of 1 gives 1 for the front and 0 for the
        // back.
        c.image_is_blankpage_front(v), c.image_is_blankpage_back(v >> 1), c.image_is(v), c.angle_of_rotation_is(v);
        break;
    case 9: c.skipped_paper_counter(v), c.paper_counter2(v), c.status_is(v), c.is_scan_done(on); break;
    case 10: c.side(on), c.rgb(static_cast<CStreamCmd::enumRGB_TYPE>(v)), c.black_or_white(on); break;
    case 11: c.number_of_change_points_x_front(v), c.number_of_change_points_y_front(v); break;
    case 12: c.number_of_change_points_x_back(v), c.number_of_change_points_y_back(v); break;
    case 13: c.eject(on), c.doublefeed(on), c.paper_is(on), c.complete_image_info(on); break;
    case 14: c.transfer_data_type(static_cast<CStreamCmd::enumTransferDataType>(v & 0xFF)); break;
    // The mask keeps a negative value within 16 bits, so -1 arrives as 0xFFFF.
    case 15: c.transfer_identification(static_cast<CStreamCmd::enumTransferIdentification>(v & 0xFFFF)); break;
    default: break;
    }
}

long getStream(const CStreamCmd& c) {
    char serial[CStreamCmd::kSerialNumberSize];
    // The sum has no meaning of its own. It makes one result depend on every getter called here,
    // and the caller stores it in a volatile so the calls are not dropped.
    return c.transfer_data_type() + c.transfer_identification() + c.gamma_download() + c.gamma_back() +
           c.gamma_colortype() + c.areainfo_upperleftx() + c.areainfo_upperlefty() + c.areainfo_width() +
           c.areainfo_length() + c.autosize_upperleftx() + c.autosize_upperlefty() + c.autosize_width() +
           c.autosize_length() + c.margin_left() + c.margin_top() + c.margin_right() + c.margin_bottom() +
           c.paper_length() + c.p4_upperleftx() + c.p4_upperlefty() + c.p4_upperrightx() + c.p4_upperrighty() +
           c.p4_lowerleftx() + c.p4_lowerlefty() + c.p4_lowerrightx() + c.p4_lowerrighty() + c.start_key() +
           c.stop_key() + c.up_key() + c.down_key() + c.left_key() + c.right_key() + c.set_or_clear() + c.mode() +
           c.enalbe_stop_key() + c.patchcode() + c.patchcode_type() + c.paper_counter() + c.part1_counter() +
           static_cast<long>(std::strlen(c.serial_number(serial))) + c.maximum_paper_length() + c.vertical_scaling() +
           c.image_is_blankpage_front() + c.image_is_blankpage_back() + c.image_is() + c.angle_of_rotation_is() +
           c.skipped_paper_counter() + c.paper_counter2() + c.status_is() + c.is_scan_done() + c.side() + c.rgb() +
           c.black() + c.white() + c.number_of_change_points_x_front() + c.number_of_change_points_y_front() +
           c.number_of_change_points_x_back() + c.number_of_change_points_y_back() + c.eject() + c.doublefeed() +
           c.complete_image_info();
}

std::unique_ptr<CStreamCmd> makeStream(unsigned char how, unsigned char* cdb, GuardedBuffer& buffer, long length) {
    const long type = cdb[2];
    // Byte 4 is the high half: 0x12 and 0x34 give 0x1234. These are the fields that the
    // constructors without a CDB are given directly.
    const long qualifier = cdb[4] << 8 | cdb[5];
    // One byte picks the constructor and also supplies its flags. For 0x50, which is 80, 80 % 5
    // picks the first, bit 0x10 passes a null block, and 80 >> 5 gives a CDB length of 2.
    switch (how % 5) {
    case 0: {
        unsigned char* data = (how & 0x10) != 0 ? nullptr : buffer.data();
        // The top three bits make the stated CDB length 0 to 7, shorter than the array. Bit 0x08
        // turns the data length negative.
        return std::make_unique<CStreamCmd>(cdb, (how >> 5) % 12, data, (how & 0x08) != 0 ? -length : length);
    }
    case 1: return std::make_unique<CStreamCmd>(type, qualifier);
    case 2: return std::make_unique<CStreamCmd>(type, qualifier, (how & 0x10) != 0 ? nullptr : buffer.data(), length);
    case 3: return std::make_unique<CStreamCmd>(buffer.data(), length);
    default:
        // This changes the caller's array too, so commands that runStream later builds from the
        // same CDB carry the zero as well.
        cdb[6] = 0;  // a capture file's CDB: at most 64 KiB here
        return std::make_unique<CStreamCmd>(cdb);
    }
}

// The lengths stay within the block the command may touch.
const char* checkStream(const CStreamCmd& c, const GuardedBuffer& buffer) {
    // Holds however the command was made, even when the constructor was told a shorter CDB.
    if (c.cdb_length() != CCommand::kMaxCdbLength) return "a READ or SEND CDB not of 10 bytes";
    if (c.data_length() < 0 || c.capacity() < 0) return "negative data length or capacity";
    if (c.data() == nullptr && c.data_length() != 0) return "data length without a block";
    // The caller's size binds only while the command still uses the caller's block. After it has
    // taken another one, only the general checks above apply.
    if (c.data() == buffer.data() &&
        (c.data_length() > static_cast<long>(buffer.size()) || c.capacity() > static_cast<long>(buffer.size())))
        return "data length or capacity past the caller's buffer";
    if (!buffer.intact()) return "write past the caller's buffer";
    return nullptr;
}

const char* compareAndClone(const CStreamCmd& c, const CCommand& other) {
    // The operator is asked first, even for null or empty blocks, so that it is exercised on those
    // too.
    const bool differs = c != other;
    // Only two present blocks of the same positive length have bytes to compare.
    const bool comparable =
        c.data() != nullptr && other.data() != nullptr && c.data_length() > 0 && c.data_length() == other.data_length();
    if (comparable && differs != (std::memcmp(c.data(), other.data(), static_cast<std::size_t>(c.data_length())) != 0))
        return "!= disagrees with the bytes";
    // Blocks that are missing, empty or of unequal length must count as different, so an empty
    // command differs even from its own clone.
    if (!comparable && !differs) return "!= called missing or unequal data equal";
    const std::unique_ptr<CCommand> copy(c.clone());
    // A command may answer null instead of a clone, which is not a fault.
    if (copy == nullptr) return nullptr;
    // A clone may hold fewer bytes than its source, but what it holds must match the source's
    // beginning.
    if (copy->data_length() < 0 || copy->data_length() > c.data_length())
        return "a clone with more data than its source";
    if (copy->data_length() > 0 &&
        std::memcmp(copy->data(), c.data(), static_cast<std::size_t>(copy->data_length())) != 0)
        return "a clone with other bytes";
    if (std::memcmp(copy->cdb(), c.cdb(), CCommand::kMaxCdbLength) != 0) return "a clone with another CDB";
    return nullptr;
}

const char* runStream(Input& in) {
    unsigned char cdb[CCommand::kMaxCdbLength];
    for (unsigned char& b : cdb) b = in.byte();
    const unsigned char how = in.byte();
    const long length = (in.byte() << 8 | in.byte()) % kMaxHostBuffer;
    // Made before the command, which may point into it, so it is destroyed after the command.
    GuardedBuffer buffer(static_cast<std::size_t>(length), in.rest(), in.left());
    in.skip(static_cast<std::size_t>(length));
    const std::unique_ptr<CStreamCmd> command = makeStream(how, cdb, buffer, length);
    CStreamCmd& c = *command;
    // The constructor's result is checked before any step, so a fault here cannot come from an
    // operation.
    if (const char* fault = checkStream(c, buffer)) return fault;

    for (int i = 0; i < kMaxOperations && !in.empty(); ++i) {
        const unsigned char op = in.byte();
        const unsigned char arg = in.byte();
        // The high bit of op chooses a four-byte value over the sign-extended arg, and does not
        // change the operation: 0x0C and 0x8C both reach setStream. With 0x0C, an arg of 0xFF
        // gives -1.
        const long wide = (op & 0x80) != 0 ? in.wide() : static_cast<signed char>(arg);
        switch (op % 16) {
        case 0: {
            // The low six bits are the length and bit 0x40 drops the block: 0x45 makes a command
            // with a null block and a stated length of 5.
            const long n = arg % 64;
            GuardedBuffer other(static_cast<std::size_t>(n), in.rest(), in.left());
            in.skip(static_cast<std::size_t>(n));
            CStreamCmd wrapped(cdb, 10, (arg & 0x40) != 0 ? nullptr : other.data(), n);
            if (const char* fault = compareAndClone(c, wrapped)) return fault;
            if (!other.intact()) return "write past the other buffer";
            break;
        }
        case 1: {
            const std::unique_ptr<CCommand> copy(c.clone());
            if (copy != nullptr)
                if (const char* fault = compareAndClone(c, *copy)) return fault;
            break;
        }
        case 2: c.I_am_in(static_cast<CCommand::tagEXEC_TYPE>(arg % 3)); break;
        case 3:
            // The round trip reads records back into the command, so it can change its state. The
            // check after the switch then looks at the result.
            if (const char* fault = roundTrip(c)) return fault;
            break;
        case 4: c.userdata_init(); break;
        case 5:
            c.gamma_init(static_cast<CStreamCmd::enumSIDE_TYPE>(arg & 1),
                         static_cast<CStreamCmd::enumTransferIdentification>(arg >> 1));
            break;
        case 6: {
            const long n = arg * 5L;
            // Nothing here deletes this block, so it is handed over to the command. Its size is 0
            // to 1275 bytes, and for 0 the pointer is null.
            c.attach_buffer(n > 0 ? new unsigned char[static_cast<std::size_t>(n)]() : nullptr, n);
            break;
        }
        // The text is a temporary that is gone after this statement, so the command cannot go on
        // using the pointer itself.
        case 7: c.micr_text(narrowText(in).c_str()); break;
        case 8: c.title(wideText(in).c_str()); break;
        case 9: c.panel_json(wideText(in).c_str()); break;
        case 10: {
            // As many values as the length says; a negative length copies none.
            const long n = (wide < 0 ? -wide : wide) % 30000;
            // Sized by the absolute value, so a wide of -5 passes five values along with a length
            // of -5.
            const std::vector<unsigned char> values(static_cast<std::size_t>(n), arg);
            c.shading(values.data(), wide < 0 ? wide : n);
            break;
        }
        case 11: {
            CStreamCmd other(arg, wide & 0xFFFF);
            // Copies in both directions, so each command is once the source and once the target,
            // with different types and block sizes.
            c.copy(other);
            other.copy(c);
            break;
        }
        case 12: setStream(c, arg, wide); break;
        default:
            g_sink = getStream(c);
            c.dump();
            c.cdb_dump();
        }
        // Checked after each operation, so a fault is reported at the step that caused it and not
        // at a later one.
        if (const char* fault = checkStream(c, buffer)) return fault;
    }
    return nullptr;
}

// ---- Scan-parameter pages over a host's buffer ----

void setPage(CScanParam& p, unsigned k, long v) {
    const bool on = (v & 1) != 0;
    const auto ch = static_cast<char>(v);
    // Each of the twelve remainders sets a group of fields; the default is group 11.
    switch (k % 12) {
    case 0:
        p.imprinter(on), p.double_feed_detection_length(on), p.double_feed_detection_ultrasonic(on), p.dfd_retry(v);
        break;
    case 1:
        p.patch(on), p.patch_orientation(v), p.continue_scan(on), p.error_recovery(on), p.error_recovery_ex(on);
        break;
    case 2:
        p.skip_blank_page(on), p.blank_page_param(v), p.detect_blank_page(on), p.disable_dfd_starty(v),
            p.disable_dfd_endy(v);
        break;
    case 3: p.thickpaper(on), p.thinpaper(on), p.platen(on), p.batch(on), p.nsf(on), p.folio(on); break;
    case 4:
        p.maximum_number_of_documents_in_batch_mode(v), p.maximum_paper_length(v), p.deskew(on),
            p.autosize(static_cast<unsigned char>(v));
        break;
    case 5: p.deskew_option(ch), p.carrier_sheet(v), p.auto_rotation(on), p.auto_resolution(ch), p.autocolor(ch); break;
    case 6:
        p.sensitivity_of_colorbinary(ch), p.intensity_of_colorbinary(ch), p.autocolor_type(ch),
            p.autocolor_binary_type(ch), p.sensitivity_of_colorgray(ch), p.intensity_of_colorgray(ch);
        break;
    case 7:
        p.erase_bleedthrough(ch), p.intensity_of_bleed_through(v), p.edgeemphasis(on), p.intensity_of_edgeemphasis(v),
            p.moire_reduction(on), p.drop_out(ch), p.emphasis(ch);
        break;
    case 8:
        p.gamma_mode(ch), p.color_gamma_mode(ch), p.black_dot_erasure(on), p.white_dot_erasure(on), p.notch_erasure(on),
            p.background_color_equalization(on), p.shadow_erasure(on);
        break;
    case 9:
        p.year(v), p.month(v), p.day(v), p.hour(v), p.minutes(v), p.second(v), p.max_ahead_pages(v), p.micr(on),
            p.ocr(on), p.ftf(v);
        break;
    case 10:
        p.imp_enable(on), p.xdpi(v), p.ydpi(v), p.print_timing(ch), p.format(ch), p.fontsize(ch), p.countup_timing1(ch),
            p.countup_amount1(v), p.reset_timing1(ch), p.reset_value1(v), p.reset_timing2(ch);
        break;
    default:
        p.ulx_of_paper(v), p.uly_of_paper(v), p.width_of_paper(v), p.length_of_paper(v), p.duplex(on),
            p.bothscanmode(static_cast<unsigned char>(v)), p.detect_blank_paper(on), p.autosize_option(ch),
            p.detect_slant_option(ch), p.feeding_direction(on);
    }
}

long getPage(const CScanParam& p) {
    // As in getStream, the sum only serves to call the getters and keep their results in use.
    return p.page_code() + p.identification() + p.side() + p.headid() + p.imprinter() +
           p.double_feed_detection_length() + p.double_feed_detection_ultrasonic() + p.dfd_retry() + p.patch() +
           p.patch_orientation() + p.continue_scan() + p.error_recovery() + p.error_recovery_ex() +
           p.skip_blank_page() + p.blank_page_param() + p.detect_blank_page() + p.disable_dfd_starty() +
           p.disable_dfd_endy() + p.thickpaper() + p.thinpaper() + p.platen() + p.batch() + p.nsf() + p.folio() +
           p.maximum_number_of_documents_in_batch_mode() + p.maximum_paper_length() + p.deskew() + p.autosize() +
           p.deskew_option() + p.carrier_sheet() + p.auto_rotation() + p.auto_resolution() + p.autocolor() +
           p.sensitivity_of_colorbinary() + p.intensity_of_colorbinary() + p.autocolor_type() +
           p.autocolor_binary_type() + p.sensitivity_of_colorgray() + p.intensity_of_colorgray() +
           p.erase_bleedthrough() + p.erase_bleedthrough_level() + p.intensity_of_bleed_through() + p.edgeemphasis() +
           p.intensity_of_edgeemphasis() + p.moire_reduction() + p.drop_out() + p.emphasis() + p.gamma_mode() +
           p.color_gamma_mode() + p.black_dot_erasure() + p.white_dot_erasure() + p.notch_erasure() +
           p.background_color_equalization() + p.shadow_erasure() + p.year() + p.month() + p.day() + p.hour() +
           p.minutes() + p.second() + p.max_ahead_pages() + p.micr() + p.ocr() + p.ftf() + p.imp_enable() + p.xdpi() +
           p.ydpi() + p.print_timing() + p.format() + p.fontsize() + p.countup_timing1() + p.countup_amount1() +
           p.reset_timing1() + p.reset_value1() + p.reset_timing2() + p.ulx_of_paper() + p.uly_of_paper() +
           p.width_of_paper() + p.length_of_paper() + p.duplex() + p.bothscanmode() + p.detect_blank_paper() +
           p.autosize_option() + p.detect_slant_option() + p.feeding_direction();
}

const char* runScanParameters(Input& in) {
    unsigned char cdb[CCommand::kMaxCdbLength];
    for (unsigned char& b : cdb) b = in.byte();
    // Gives pages of 0 to 159 bytes, so fields can lie past the end of a short page.
    const std::size_t length = in.byte() % 160;
    GuardedBuffer buffer(length, in.rest(), in.left());
    in.skip(length);
    // The tenth CDB byte also sets the stated CDB length, 0 to 11, so it need not match the array.
    CScanParam page(cdb, cdb[9] % 12, buffer.data(), static_cast<long>(length));
    CImprintParam imprint;
    for (int i = 0; i < kMaxOperations && !in.empty(); ++i) {
        const unsigned char op = in.byte();
        const unsigned char arg = in.byte();
        const long wide = (op & 0x80) != 0 ? in.wide() : static_cast<signed char>(arg);
        switch (op % 8) {
        case 0: page.strings(narrowText(in).c_str()); break;
        case 1: {
            // The output buffer has exactly the size passed to strings(), 0 to 255, so a
            // terminator written past it shows in the guard.
            GuardedBuffer out(arg);
            page.strings(reinterpret_cast<char*>(out.data()), arg);
            if (!out.intact()) return "strings wrote past the caller's buffer";
            break;
        }
        case 2: {
            // Up to 255 characters, longer than the imprinter fields take, so the setters have to
            // cut it.
            const std::string text = narrowText(in);
            imprint.string(text.c_str()), imprint.countup_amount1(text.c_str()), imprint.reset_value1(text.c_str());
            // A text may fill its field of 96 or 32 characters but not exceed it, and strlen needs
            // a terminator to stop at.
            if (std::strlen(imprint.string()) > 96 || std::strlen(imprint.countup_amount1()) > 32 ||
                std::strlen(imprint.reset_value1()) > 32)
                return "an imprinter text longer than its field";
            break;
        }
        case 3:
            imprint.layer_enable(wide & 1), imprint.xdpi(wide), imprint.ydpi(wide), imprint.xoffset(wide);
            imprint.yoffset(wide), imprint.startpoint(wide), imprint.fontsize(static_cast<char>(wide));
            imprint.countup_timing1(static_cast<char>(wide)), imprint.reset_timing1(static_cast<char>(wide));
            imprint.headid(static_cast<char>(arg)), imprint.I_am_in(static_cast<CCommand::tagEXEC_TYPE>(arg % 3));
            break;
        case 4:
            page.identification(static_cast<unsigned short>(wide)), page.side(arg & 1),
                page.headid(static_cast<char>(arg));
            page.page_code(arg), page.I_am_in(static_cast<CCommand::tagEXEC_TYPE>(arg % 3));
            break;
        case 5:
            if (const char* fault = roundTrip(page)) return fault;
            break;
        case 6: setPage(page, arg, wide); break;
        default:
            g_sink = getPage(page) + imprint.layer_enable() + imprint.xdpi() + imprint.startpoint();
            page.dump_title();
        }
        // Tested without asking which block the page uses, unlike checkStream, since no step here
        // attaches another one.
        if (page.data_length() > static_cast<long>(length) || page.capacity() > static_cast<long>(length))
            return "data length or capacity past the host's page";
        if (!buffer.intact()) return "write past the host's page";
    }
    return nullptr;
}

}  // namespace

// Answers null when no rule was broken, else a text naming the fault. The first byte picks the
// part and the rest feeds it; an empty input reads as 0 and runs the shading table.
const char* runDeviceData(const std::uint8_t* data, std::size_t size) {
    // Installed before any command exists. The counting sinks used later put this one back when
    // they end.
    installSink();
    Input in(data, size);
    switch (in.byte() % 4) {
    case 0: return runShadingTable(in);
    case 1: return runErrorHistory(in);
    case 2: return runStream(in);
    default: return runScanParameters(in);
    }
}

}  // namespace KezFuzz
