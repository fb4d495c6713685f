/*
 * Walks a little-endian table of variable-length records with one cursor that all the walking
 * methods share. layOut does the measuring: eof uses it to decide whether the record under the
 * cursor is usable, and next uses it to step over that record. search and dump_data loop over
 * next, and adjust_data and read build on search. These four start again at the first record, so
 * calling one in the middle of a walk loses the walk's place. A walk finds nothing until the table
 * is filled, since the constructor's buffer is all zeros.
 */
#include "Command/ShadingDataCmd.h"

#include <cstdint>
#include <limits>

#include "Command/CommandLog.h"

namespace {

constexpr long kFirstSize = 40;  // the front black size in a record
constexpr int kParts = 4;        // front black, front white, back black, back white
// Room the free functions grant a record: it was handed out, so it fits.
constexpr long kTrustedRoom = std::numeric_limits<long>::max() / 2;

// Starts from the highest byte, so the bytes 2C 01 give 012Ch, which is 300.
unsigned long littleEndian(const unsigned char* p, int bytes) {
    unsigned long v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Where a record's four data blocks lie, from its start.
struct Layout {
    long offset[kParts];
    long size[kParts];
    long end;
};

// Lays out the record at `record` within `room` bytes; false when a size
// field or its data does not fit, or a size is negative.
bool layOut(const unsigned char* record, long room, Layout& out) {
    // Each block follows its own 4-byte size, so sizes 100, 100, 0 and 0 give the offsets 44, 148,
    // 252 and 256, and the end 256.
    long pos = kFirstSize;
    for (int i = 0; i < kParts; ++i) {
        if (pos > room - 4) return false;
        // The signed 32-bit cast turns FFFFFFFFh into -1 even where long is wider, so the test
        // below refuses it.
        const long size = static_cast<std::int32_t>(littleEndian(record + pos, 4));
        pos += 4;
        if (size < 0 || size > room - pos) return false;
        out.offset[i] = pos;
        out.size[i] = size;
        pos += size;
    }
    out.end = pos;
    return true;
}

// Follows the order of the blocks in a record: back white is 2 + 1 = 3.
int partOf(const CShadingDataCmd::KEYINFO& key) { return (key.side != 0 ? 2 : 0) + (key.white != 0 ? 1 : 0); }

unsigned char* part(unsigned char* record, int i) {
    Layout layout{};
    return record != nullptr && layOut(record, kTrustedRoom, layout) ? record + layout.offset[i] : nullptr;
}

long partSize(const unsigned char* record, int i) {
    Layout layout{};
    return record != nullptr && layOut(record, kTrustedRoom, layout) ? layout.size[i] : 0;
}

}  // namespace

CShadingDataCmd::CShadingDataCmd() : m_buffer(new unsigned char[kTableLength]()) {
    build_cdb({0x3B, 0, 0x00, 0x08, 0, 0, 0x01, 0, 0, 0});
    use_block(m_buffer.get(), kTableLength, kTableLength, kTableLength);
}

unsigned char* CShadingDataCmd::first() {
    m_cursor = kHeaderLength;
    // The pointer comes back even for an empty table, so ask eof before using it as a record.
    return m_data + m_cursor;
}

bool CShadingDataCmd::eof() const {
    const long room = block_size() - m_cursor;
    // The room test must come first, as it guards the four-byte read beside it.
    if (room < 4 || littleEndian(m_data + m_cursor, 4) == 0) return true;
    Layout layout{};
    return !layOut(m_data + m_cursor, room, layout);
}

unsigned char* CShadingDataCmd::next() {
    if (eof()) return nullptr;
    unsigned char* record = m_data + m_cursor;
    Layout layout{};
    // The result needs no test, because eof has just accepted this record with the same room. The
    // end is at least 56 (40 bytes and four size fields), so the cursor moves forward and the
    // loops over next finish.
    layOut(record, block_size() - m_cursor, layout);
    m_cursor += layout.end;
    return record;
}

unsigned char* CShadingDataCmd::search(const KEYINFO& key) {
    first();
    while (unsigned char* record = next())
        if (littleEndian(record, 2) == key.dpi && littleEndian(record + 2, 2) == key.mode) return record;
    return nullptr;
}

unsigned char* CShadingDataCmd::adjust_data(const KEYINFO& key) {
    unsigned char* record = search(key);
    return record != nullptr ? record + 8 : nullptr;
}

long CShadingDataCmd::read(const KEYINFO& key, char* out, long n) {
    unsigned char* record = search(key);
    if (record == nullptr || out == nullptr || n <= 0) return 0;
    const int i = partOf(key);
    const long size = partSize(record, i);
    const long count = n < size ? n : size;
    if (count > 0) std::memcpy(out, part(record, i), static_cast<std::size_t>(count));
    return count;
}

void CShadingDataCmd::dump_data() {
    CommandLog(CommandLogStream::General, "CShadingDataCmd::dump_data() start");
    first();
    while (const unsigned char* record = next()) {
        CommandLog(CommandLogStream::General, "dpi %d", static_cast<int>(littleEndian(record, 2)));
        CommandLog(CommandLogStream::General, "mode %d", static_cast<int>(littleEndian(record + 2, 2)));
        CommandLog(CommandLogStream::General, "front black data size %ld", front_black_size(record));
        CommandLog(CommandLogStream::General, "front white data size %ld", front_white_size(record));
        CommandLog(CommandLogStream::General, "back black data size %ld", back_black_size(record));
        CommandLog(CommandLogStream::General, "back white data size %ld", back_white_size(record));
    }
    CommandLog(CommandLogStream::General, "CShadingDataCmd::dump_data() end");
}

unsigned char* front_black(unsigned char* record) { return part(record, 0); }
unsigned char* front_white(unsigned char* record) { return part(record, 1); }
unsigned char* back_black(unsigned char* record) { return part(record, 2); }
unsigned char* back_white(unsigned char* record) { return part(record, 3); }
long front_black_size(const unsigned char* record) { return partSize(record, 0); }
long front_white_size(const unsigned char* record) { return partSize(record, 1); }
long back_black_size(const unsigned char* record) { return partSize(record, 2); }
long back_white_size(const unsigned char* record) { return partSize(record, 3); }
