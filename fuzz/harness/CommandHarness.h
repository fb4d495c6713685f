// Hostile-input harnesses of the command set. Each takes one input of any
// bytes, builds commands from it (classes, CDBs, lengths, data and a
// sequence of operations are all read from the input) and answers null
// when nothing went wrong, or a short description of the fault: a guard
// byte behind a caller's buffer changed, a length left its bounds, or a
// stored record did not read back as written.
//
// The fuzz targets of fuzz/ and the seeded robustness tests of tests/KezVS
// run the same harnesses, so the sanitizer build covers them too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

// Every command class over random CDB bytes, data, lengths and operations
// (accessors, copy, clone, direction changes, dumps, records).
const char* runCommandBlocks(const std::uint8_t* data, std::size_t size);
// Stored records of random bytes read into every command class.
const char* runCommandRecords(const std::uint8_t* data, std::size_t size);
// Sense data over host buffers of 0 to 20 bytes.
const char* runSenseData(const std::uint8_t* data, std::size_t size);
// Data from the device and the host: the shading table and the error
// history (raw bytes, or records with sizes of any value), READ and SEND
// over random CDBs, buffers and lengths (every accessor, clone and the
// comparison), and scan-parameter pages over a host's buffer.
const char* runDeviceData(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
