// The scanner's table of shading data (buffer 00h, offset 080000h, 64 KiB,
// read with the buffer command 3Bh), and the walk over its records.
//
// Unlike every other layout of the command set its numbers are
// little-endian. After an 8-byte header come records, each:
//   0-1 dpi, 2-3 mode (the key), 4-39 not interpreted,
//   40-43 front black size FB (signed 32-bit), FB bytes of data,
//   then front white, back black and back white the same way;
// the next record follows directly, and a record whose first four bytes
// are zero ends the list.
//
// The table comes from the device, so every step of the walk is bounded by
// the buffer: a record whose header, a size field or its data does not fit,
// or whose size is negative, ends the list like the zero record does, and
// search, read and dump_data stop there. Records handed out (by next,
// search and through adjust_data) always fit the buffer; read a record's
// data with the free functions below only from those.
#pragma once

#include <memory>

#include "Command/Command.h"

class CShadingDataCmd : public CCommand {
public:
    using CCommand::operator=;
    static constexpr long kTableLength = 65536;
    static constexpr long kHeaderLength = 8;

    // What to look for: the record's dpi and mode, and which of its four
    // data: side 0 front, else back; white non-zero white, 0 black.
    struct KEYINFO {
        unsigned short dpi;
        unsigned short mode;
        unsigned char side;
        unsigned char white;
    };

    // The buffer command for the table, over an owned zeroed buffer.
    CShadingDataCmd();

    // Puts the cursor on the first record and returns it.
    unsigned char* first();
    // True when the cursor's record ends the list (a zero record, or one
    // that does not fit the buffer).
    bool eof() const;
    // Moves the cursor to the following record and returns the one it
    // left; null, and no move, at the end of the list.
    unsigned char* next();
    // The first record with the key's dpi and mode, or null; the cursor
    // then stands after the last record examined.
    unsigned char* search(const KEYINFO& key);
    // The matching record from its byte 8 on, or null.
    unsigned char* adjust_data(const KEYINFO& key);
    // Copies min(n, its size) bytes of the data the key selects from the
    // matching record into `out` and returns the count; 0 when none matches.
    long read(const KEYINFO& key, char* out, long n);
    // Logs the dpi, mode and four sizes of every record.
    void dump_data();

private:
    std::unique_ptr<unsigned char[]> m_buffer;
    long m_cursor = kHeaderLength;
};

// A record's four data blocks and their sizes (null and 0 for a record
// with a negative size).
unsigned char* front_black(unsigned char* record);
unsigned char* front_white(unsigned char* record);
unsigned char* back_black(unsigned char* record);
unsigned char* back_white(unsigned char* record);
long front_black_size(const unsigned char* record);
long front_white_size(const unsigned char* record);
long back_black_size(const unsigned char* record);
long back_white_size(const unsigned char* record);
