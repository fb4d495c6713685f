// The simulated scanner's page-sized byte buffers.
//
// A scanner process draws its sheets afresh (a colour A4 sheet at 300 dpi,
// both sides and the sensor's lines, is some hundred megabytes), and in
// 4 KiB pages the first touch of that memory cost the simulator more than
// the drawing itself, time a batch's pipeline then waited for. A buffer
// sized here has its new memory asked for huge pages before anything
// touches it; its bytes are those of a plain assign.
#pragma once

#include <cstddef>
#include <vector>

#include "Kez/PageMemory.h"

namespace KezSim {

// `bytes` made `n` bytes of `fill`; memory it must take anew for them is
// advised as huge pages first.
template <class Byte>
void fillPage(std::vector<Byte>& bytes, std::size_t n, Byte fill = 0) {
    if (bytes.capacity() < n) {
        std::vector<Byte>().swap(bytes);
        bytes.reserve(n);
        Kez::PageMemory::adviseHugePages(bytes.data(), n * sizeof(Byte));
    }
    bytes.assign(n, fill);
}

// A new buffer of `n` bytes of `fill`, as fillPage makes it.
template <class Byte = unsigned char>
std::vector<Byte> pageOf(std::size_t n, Byte fill = 0) {
    std::vector<Byte> bytes;
    fillPage(bytes, n, fill);
    return bytes;
}

}  // namespace KezSim
