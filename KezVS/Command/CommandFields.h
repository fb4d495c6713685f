// Big-endian field functions over a byte buffer, for code that reads and
// writes command blocks and data blocks by position.
//
// Every multi-byte field of the command set is big-endian (most significant
// byte first) and bits are numbered 0 (least significant) to 7. These
// functions trust the caller with the buffer and the position: they check
// nothing. The command classes keep their own bounded accessors (Command.h),
// because their data blocks may be a host's buffer shorter than the layout.
#pragma once

// One unsigned byte.
unsigned char GetBYTE(const unsigned char* buf, long pos);
void SetBYTE(unsigned char* buf, long pos, unsigned char value);
// Unsigned 16-bit.
unsigned short GetWORD(const unsigned char* buf, long pos);
void SetWORD(unsigned char* buf, long pos, unsigned short value);
// Unsigned 24-bit.
unsigned long GetTriBYTE(const unsigned char* buf, long pos);
void SetTriBYTE(unsigned char* buf, long pos, unsigned long value);
// 32-bit; the getter returns it sign-extended.
long GetDWORD(const unsigned char* buf, long pos);
void SetDWORD(unsigned char* buf, long pos, long value);

// Index of the lowest set bit of the mask (0-7); 8 for an empty mask.
int firstBitForAccess(unsigned char mask);
// (buf[pos] AND mask) shifted down to bit 0; 0 for an empty mask.
unsigned char GetBit(const unsigned char* buf, long pos, unsigned char mask);
// Replaces the masked bits of buf[pos] by `value` shifted up to the mask;
// an empty mask changes nothing.
void SetBit(unsigned char* buf, long pos, unsigned char value, unsigned char mask);
// The same two on a byte value, for code that holds the byte itself.
unsigned char bitsOf(unsigned char byte, unsigned char mask);
unsigned char withBits(unsigned char byte, unsigned char value, unsigned char mask);

// Copies the characters of src, without its terminator, to dst from pos on.
void SetString(unsigned char* dst, long pos, const char* src);
// As SetString, but at most n characters.
void SetNString(unsigned char* dst, long pos, long n, const char* src);
// Copies exactly n bytes from src + pos to dst and writes a zero at dst[n].
void GetNString(const unsigned char* src, long pos, long n, char* dst);
