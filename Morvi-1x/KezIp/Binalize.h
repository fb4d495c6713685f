// The binarisation handle interface: the C entries through which the page
// stages, the geometry detection and the model layers turn gray or colour
// images into 1-bit images, and the table of binariser types behind them.
// In every 1-bit image they make a set bit is black.
//
// A 20-byte tagBINFUNCINFO uses the process-wide binariser of its type
// (types 0-6); those objects keep per-call state and are not locked, so two
// threads must not use 20-byte records of the same type at once. A 32-byte
// record owns its binariser from the first BinalizeRectEx to
// ReleaseBinalizeHandle.
//
// Every entry clears the last error first. A binariser that declines the
// images leaves the destination and record untouched and the entry still
// answers 0; a reason it records (bad image geometry, out of memory) is
// left as the last error.
#pragma once

#include <cstdint>

#include "Kez/KezTypes.h"
#include "KezIp/BinInfo.h"
#include "KezIp/cbfunc.h"

// One binariser type of the table in Binalize.cpp.
struct tagBFUNCTYPE {
    std::uint32_t dwType;
    // A new binariser owned by a 32-byte record; null when memory is short.
    CBFunc* (*pfnCreate)();
    // The process-wide binariser of 20-byte records (built on first use,
    // destroyed at unload); null for types that have none.
    CBFunc* (*pfnShared)();
};

// The table entry of a type; null for a type without a binariser.
const tagBFUNCTYPE* FindBFuncType(std::uint32_t type);

// Table helpers: a new T, or null when it (or its buffers) cannot be had;
// and the one process-wide T.
template <class T>
CBFunc* NewBFunc() noexcept {
    try {
        return new T();
    } catch (...) {
        return nullptr;
    }
}
template <class T>
CBFunc* SharedBFunc() noexcept {
    try {
        static T object;
        return &object;
    } catch (...) {
        return nullptr;
    }
}

// The process-wide binariser behind 20-byte records of a type; null for
// types 7 and above and for types not built into the library.
CBFunc* SharedBinalizeHandle(std::uint32_t type);

extern "C" {

// Binarises all lines of src into dst. A 20-byte record with both images
// null is reset (type 0, slices 128, counter 0). 0, or -1 for a record of
// another size, a refused type, a binariser that cannot be created or a
// missing image (record and destination untouched then). A page too small
// for a doubling binariser (types 12 and 13 need 2 and 4 lines and pixels)
// answers 0 with IPERR_PARAM as the last error, and nothing is written.
int BinalizeRectEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) noexcept;

// Binarises one line through the process-wide binariser of the record's
// type (which keeps its slice and counter from earlier calls). 0, or -1
// for a record under 32 bytes, a type above 6, a missing image or a line
// the binariser cannot take (its reason left as the last error).
int BinalizeLineEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) noexcept;

// The record's binariser, created for its type when the slot is empty; null
// for a type without one or when memory is short. The record must be of the
// 32-byte form.
CBFunc* CreateBinalizeHandle(tagBINFUNCINFO* info) noexcept;

// Deletes the binariser of a record of 32 bytes or more and clears its slot.
void ReleaseBinalizeHandle(tagBINFUNCINFO* info) noexcept;

// The slice level of a brightness 0-254; -1 for any other value.
int BrightnessToSlicelevel(int brightness) noexcept;

}  // extern "C"
