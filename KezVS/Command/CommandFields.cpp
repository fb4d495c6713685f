/*
 * Converts between big-endian bytes in a buffer and integer, bit-field and text values. The
 * multi-byte getters and setters share load and store, and the bit functions share bitsOf and
 * withBits, which place a value by the lowest set bit of its mask.
 */
#include "Command/CommandFields.h"

#include <cstdint>
#include <cstring>

namespace {

unsigned long load(const unsigned char* p, int bytes) {
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

void store(unsigned char* p, int bytes, unsigned long v) {
    // Fills from the last byte back, so the lowest eight bits land at the highest address; higher
    // bits that do not fit are dropped.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

}  // namespace

unsigned char GetBYTE(const unsigned char* buf, long pos) { return buf[pos]; }
void SetBYTE(unsigned char* buf, long pos, unsigned char value) { buf[pos] = value; }
unsigned short GetWORD(const unsigned char* buf, long pos) { return static_cast<unsigned short>(load(buf + pos, 2)); }
void SetWORD(unsigned char* buf, long pos, unsigned short value) { store(buf + pos, 2, value); }
unsigned long GetTriBYTE(const unsigned char* buf, long pos) { return load(buf + pos, 3); }
void SetTriBYTE(unsigned char* buf, long pos, unsigned long value) { store(buf + pos, 3, value); }
// The cast to 32 bits supplies the sign even where long is 64 bits wide: four FFh bytes give -1.
long GetDWORD(const unsigned char* buf, long pos) { return static_cast<std::int32_t>(load(buf + pos, 4)); }
void SetDWORD(unsigned char* buf, long pos, long value) { store(buf + pos, 4, static_cast<unsigned long>(value)); }

int firstBitForAccess(unsigned char mask) {
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1u << bit)) return bit;
    return 8;
}

unsigned char bitsOf(unsigned char byte, unsigned char mask) {
    return mask == 0 ? 0 : static_cast<unsigned char>((byte & mask) >> firstBitForAccess(mask));
}

unsigned char withBits(unsigned char byte, unsigned char value, unsigned char mask) {
    if (mask == 0) return byte;
    // With byte FFh, value 2 and mask 30h, the shift is 4: FFh becomes CFh, 2 becomes 20h, and the
    // result is EFh. The final AND cuts a value too wide for the mask, so it cannot spill into
    // neighbouring bits.
    return static_cast<unsigned char>((byte & ~mask) | ((value << firstBitForAccess(mask)) & mask));
}

unsigned char GetBit(const unsigned char* buf, long pos, unsigned char mask) { return bitsOf(buf[pos], mask); }
void SetBit(unsigned char* buf, long pos, unsigned char value, unsigned char mask) {
    buf[pos] = withBits(buf[pos], value, mask);
}

void SetString(unsigned char* dst, long pos, const char* src) { std::memcpy(dst + pos, src, std::strlen(src)); }

void SetNString(unsigned char* dst, long pos, long n, const char* src) {
    const std::size_t limit = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Shorter text leaves the rest of the field as it was, unlike CCommand::set_data_text, which
    // zeroes it.
    std::memcpy(dst + pos, src, strnlen(src, limit));
}

void GetNString(const unsigned char* src, long pos, long n, char* dst) {
    if (n > 0) std::memcpy(dst, src + pos, static_cast<std::size_t>(n));
    dst[n > 0 ? n : 0] = '\0';
}
