// Allocator of the library's pixel buffers.
//
// Every buffer a Kez::Morvi::CImg owns comes from here and goes back here,
// so a container can hand its buffer to another container, and a buffer
// made elsewhere (an encoder's output, a caller's memory) is copied in
// rather than adopted.
//
// A fresh page-sized buffer costs a page fault per 4 KiB on first touch,
// which for a 300 dpi colour page is more than most stages take. Large
// buffers are therefore mapped with transparent huge pages advised, and
// freed ones are kept in a small recycling pool and handed out again,
// zero-filled, to the next page of a similar size; a caller that writes
// every byte of the buffer itself asks for one without the clearing.
//
// Under the address checker the pool works as well, on blocks of the heap
// the checker watches (so a leaked page is reported like any leak), with
// everything a caller may not touch poisoned: the rest of a block past the
// requested size, and a whole block while it lies in the pool. The tests
// thus run the pool itself under the checker, and a page no longer costs
// its first-touch faults afresh each time, which made up much of the
// checked tests' time.
#pragma once

#include <cstddef>

namespace Kez::PageMemory {

// A zero-filled buffer of `size` bytes (at least one byte is reserved for
// size 0), aligned to 64 bytes; null when memory runs out. Never throws.
void* allocZeroed(std::size_t size) noexcept;

// The same without clearing: a recycled buffer keeps whatever it held. Only
// for callers that write every byte of it before anyone reads it. (Under
// the sanitizers the bytes are set to 0xA5, so a byte left unwritten shows
// in the tests.)
void* allocUninitialised(std::size_t size) noexcept;

// Releases a buffer from allocZeroed or allocUninitialised; null is allowed.
void release(void* buffer) noexcept;

// Bytes usable in a buffer from either (at least its requested size).
std::size_t capacity(const void* buffer) noexcept;

// Asks for transparent huge pages over the whole memory pages of
// [p, p + n), for a large buffer allocated elsewhere (a program's own
// page-sized vectors) before its first touch: that touch then costs a fault
// a huge page instead of one a 4 KiB page. Only advice: nothing is
// touched, and a kernel without them ignores it.
void adviseHugePages(void* p, std::size_t n) noexcept;

// Returns the recycled buffers to the system.
void trimPool() noexcept;

// Bytes currently held in the recycling pool.
std::size_t pooledBytes() noexcept;

// Buffers handed out and not yet released (tests check that a pipeline
// gives every page back).
long liveBuffers() noexcept;

// The seam of the allocation-failure tests: a check every request passes
// first (with the size asked for); when it answers false the request fails
// as if memory had run out. Null, the default, lets every request through.
// Set it while no other thread allocates.
using RequestCheck = bool (*)(std::size_t size) noexcept;
void setRequestCheck(RequestCheck check) noexcept;

}  // namespace Kez::PageMemory
