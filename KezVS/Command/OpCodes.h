// The operation codes of the command set: CDB lengths and display names.
//
// CDB length: 10 bytes for 24h, 25h, 28h, 2Ah, 31h, 3Bh and every code
// from E0h to FFh; 6 bytes for every other code.
#pragma once

// The CDB length of an operation code (6 or 10).
int cdb_size(unsigned char code);

// Bytes a buffer for cdb_name needs: the longest name, bracketed, with its
// terminator.
inline constexpr int kCdbNameBufferSize = 19;

// Writes the display name of `code` in square brackets into `buffer` (at
// least kCdbNameBufferSize bytes), or "[uk]" for a code without one, and
// returns the buffer.
char* cdb_name(char* buffer, unsigned char code);
