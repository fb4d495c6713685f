// The saved-settings record: the capabilities the source keeps from one use
// to the next, as one fixed block of 2568 bytes.
//
// The same record is the pool's flattened form: it is what the preference
// file keeps under "CapData", what a favourite keeps, and the snapshot the
// source takes when it is opened and disabled. One table of {offset,
// encoding, capability} drives both directions. Integers are little-endian
// and a 16-bit field holds the low 16 bits; signed fields go through the
// signed accessors, so a stored 0xFFFF of CAP_XFERCOUNT reads back as -1;
// floats are stored as the four bytes of the float in big-endian order;
// strings and tone curves are copied whole in their item size, length byte
// first. The resolution field restores both resolution capabilities. Bytes no
// field covers carry nothing.
//
// Values go back through the window's accessors (CapHelpers.h): no
// negotiation rule runs, so linked settings take exactly the stored values,
// and a value a capability refuses (a brightness beyond its range) leaves it
// as it was. A record is read only when bit 0 of its version is set and it
// is exactly 2568 bytes long; anything else is ignored whole.
#pragma once

#include <cstddef>

#include "Halvo/Core/Base/CapPool.h"

namespace CapDataRecord {

inline constexpr std::size_t kSize = 2568;
// The version written; a reader takes any version with this bit.
inline constexpr int kVersion = 1;

// The pool's current values as a record; *version := kVersion.
CapData Flatten(CCapPool& pool, int* version);
// Writes a record's values back into the pool's current values.
void Unflatten(CCapPool& pool, const CapData& data, int version);

}  // namespace CapDataRecord
