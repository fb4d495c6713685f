// Property lists: the bridge between Values and the XML and binary
// property-list formats (through libplist).
//
// Dictionaries, arrays, strings, data, booleans, integers, reals, dates and
// UIDs travel; a pointer or a null anywhere in the value makes writing
// fail, and so does nesting deeper than kMaxDepth (which also catches a
// collection that holds itself), a date the formats cannot hold (2^31
// seconds or more from the reference date, or not a number), or a UID above
// 2^32 - 1. Reading
// answers nothing for anything that is not a whole, well-formed property
// list of those kinds, so a caller treats a damaged file like a missing
// one.
//
// Dates: the binary format keeps microseconds, the XML format whole seconds
// (a fraction is dropped, towards the reference date). A date read from
// either format is written back to the same format unchanged; only a date
// less than a second before the reference date, with a fraction, reads
// back from the binary format as the same distance after it (the
// library's reading loses that sign). UIDs: the binary format has a kind
// of its own, XML writes a dictionary of the one key "CF$UID" holding the
// number, and either reads back as a UID; a UID above 2^32 - 1 is refused
// (the library writes 32 bits of it).
//
// Integers: the file keeps no width, so everything reads back as a signed
// 64-bit integer. The library stores every integer as unsigned 64 bits and
// gives -1 back as 2^64-1; values above INT64_MAX therefore read back as the
// negative numbers they were written as.
#pragma once

#include <optional>

#include "Platform/Value.h"

namespace Kez::Platform::PropertyList {

enum class Format { Xml, Binary };

inline constexpr int kMaxDepth = 256;

// Either format, told apart by its first bytes.
std::optional<Value> read(const void* bytes, std::size_t size);
inline std::optional<Value> read(const Bytes& bytes) { return read(bytes.data(), bytes.size()); }

std::optional<Bytes> write(const Value& value, Format format);

}  // namespace Kez::Platform::PropertyList
