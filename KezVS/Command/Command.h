// The command object of the command set: one command descriptor block (CDB)
// of 6 or 10 bytes and an optional data block.
//
// The data block is embedded in the command, allocated by it, or a buffer
// of the caller's (a host's data phase) that must outlive the command. A
// command built over a caller's buffer never reaches past the length the
// caller gave: the bytes behind the data pointer (the block) are the
// caller's length, every field accessor reads 0 and writes nothing outside
// the block, and the capacity (what `copy` may fill) is the smaller of the
// class's capacity and the block. A null buffer is an empty block.
//
// Invariants: CDB length 0-10, data length and capacity 0 to the block.
//
// A command is stored in files as one record: a presence byte (1 when a
// command follows, 0 when not), the CDB (CDB-length bytes) and the data
// block (data-length bytes), the lengths being those of the command as
// constructed. A record that cannot be read whole leaves the command as it
// was and answers false.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

class CCommand {
public:
    // The data direction of one execution.
    enum tagEXEC_TYPE { EXEC_NONE = 0, EXEC_WRITE = 1, EXEC_READ = 2 };

    static constexpr long kMaxCdbLength = 10;

    CCommand() = default;
    CCommand(const CCommand&) = delete;

    virtual ~CCommand() = default;
    // The class name; "CCommand" unless a class names itself.
    virtual const char* name() const { return "CCommand"; }
    // Writes a title line to the log; nothing unless a class has one.
    virtual void dump_title() const {}
    // Told the data direction just before an execution; a class whose
    // operation code follows the direction rebuilds its CDB here.
    virtual void I_am_in(tagEXEC_TYPE /*type*/) {}
    // A new heap copy, or null when the class makes none.
    virtual CCommand* clone() const { return nullptr; }
    // Writes the command as one record; false when the file refused it.
    virtual bool serialize(std::FILE* file) const;
    // Reads one record into this command; false when none could be read.
    virtual bool deserialize(std::FILE* file);

    // Copies the other command's CDB over this one's (this CDB length) and
    // min(other data length, this capacity) data bytes into this block;
    // this data length becomes that count. Pointers, capacity and
    // ownership stay. Subclasses take it in with `using CCommand::operator=`.
    CCommand& operator=(const CCommand& other);
    void copy(const CCommand& other);
    // Same operation code.
    bool operator==(const CCommand& other) const { return m_cdb[0] == other.m_cdb[0]; }

    // Loads a received command: CDB (at most 10 bytes) and the caller's
    // data buffer, whose length becomes the data length and the capacity.
    void input(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length);

    // CDB bytes 6-8.
    unsigned long transfer_length() const;
    unsigned char operation_code() const { return m_cdb[0]; }

    unsigned char* cdb() { return m_cdb; }
    const unsigned char* cdb() const { return m_cdb; }
    long cdb_length() const { return m_cdb_length; }
    unsigned char* data() { return m_data; }
    const unsigned char* data() const { return m_data; }
    long data_length() const { return m_data_length; }
    long capacity() const { return m_capacity; }

    // Log dumps, written only while command logging is on (CommandLog.h).
    void cdb_dump() const;  // the CDB under the class name
    void dump() const;      // the data block under the class name
    // "title:" and "0x%02x " for each of the first 64 bytes.
    static void cmd_dump(const unsigned char* bytes, long length, const char* title);
    // The CDB and the data, each under the title "CCommand".
    static void cmd_dump(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length);
    // The bracketed display name followed by the CDB bytes, then (when
    // data is given) a line of the first 128 data bytes: to the device
    // command log (exec_dump) or the raw command log (exec_dump2).
    static void exec_dump(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length);
    static void exec_dump2(const unsigned char* cdb, long cdb_length, const unsigned char* data, long data_length);

protected:
    // Zeroes the CDB and fills it from `bytes`; the CDB length is their count.
    void build_cdb(std::initializer_list<unsigned char> bytes);
    // Zeroes the CDB and copies a received one: at most 10 bytes; a null
    // pointer or a length below 1 leaves it zero with CDB length 0.
    void receive_cdb(const unsigned char* cdb, long length);
    // The data block is `size` bytes at `block` (owned by the subclass or
    // the caller).
    void use_block(unsigned char* block, long size, long data_length, long capacity);
    // Wraps a received command over the caller's buffer; `class_capacity`
    // is the class's own capacity, cut to the caller's length.
    void wrap(const unsigned char* cdb, long cdb_length, unsigned char* data, long data_length, long class_capacity);
    long block_size() const { return m_block_size; }
    void set_data_length(long n) { m_data_length = clampToBlock(n); }
    void set_capacity(long n) { m_capacity = clampToBlock(n); }

    // Bounded data access: outside the block reads give 0 and writes do
    // nothing, byte by byte.
    unsigned char data_byte(long pos) const;
    void set_data_byte(long pos, unsigned char value);
    // An unsigned big-endian field of `bytes` bytes (1-4).
    unsigned long data_field(long pos, int bytes) const;
    void set_data_field(long pos, int bytes, unsigned long value);
    // Signed readings of 1, 2 and 4-byte fields.
    long data_signed(long pos, int bytes) const;
    bool data_flag(long pos, unsigned char mask) const { return data_bits(pos, mask) != 0; }
    unsigned char data_bits(long pos, unsigned char mask) const;
    void set_data_bits(long pos, unsigned char mask, unsigned long value);
    // A fixed text field of n bytes: copied to `out` with a zero after it
    // (out holds n + 1 bytes); cleared and filled with at most n
    // characters of `text` (none for null).
    void data_text(long pos, long n, char* out) const;
    void set_data_text(long pos, long n, const char* text);

    // Reads the presence byte and, when it is set, the CDB of a record:
    // -1 failure, 0 no command, 1 CDB read into `cdb` (this command
    // unchanged so far).
    int read_record_head(std::FILE* file, unsigned char (&cdb)[kMaxCdbLength]) const;
    // Reads `length` data bytes and then takes `cdb` and the data as this
    // command's, with data length `length`; nothing changes on failure.
    bool read_record_data(std::FILE* file, const unsigned char (&cdb)[kMaxCdbLength], long length);

    unsigned char m_cdb[kMaxCdbLength] = {};
    long m_cdb_length = 0;
    unsigned char* m_data = nullptr;
    long m_data_length = 0;
    long m_capacity = 0;

private:
    long clampToBlock(long n) const { return n < 0 ? 0 : n > m_block_size ? m_block_size : n; }

    long m_block_size = 0;  // bytes behind m_data
};

// A data block embedded in a command. Assigning commands moves data only
// through CCommand::copy, so the block itself is never assigned.
template <std::size_t N>
struct InlineBlock {
    unsigned char bytes[N] = {};

    InlineBlock() = default;
    InlineBlock(const InlineBlock&) = delete;
    InlineBlock& operator=(const InlineBlock&) { return *this; }
    static constexpr long size() { return static_cast<long>(N); }
};
