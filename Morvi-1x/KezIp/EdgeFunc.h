// The edge-emphasis interface: the C entries through which the page stages
// sharpen (or, for some colour types, soften) 8-bit gray and 24-bit colour
// images, whole or strip by strip, and the caller's record tagEDGEINFO.
//
// A page in strips: EdgeFuncStartEx on the first, EdgeFuncContEx on every
// middle one, EdgeFuncFinishEx on the last (its source may be null). The
// filters that look at the lines above and below hold one line back: the
// first strip comes out one line shorter, middle strips as long as they
// went in (each line being the one before), and the last call writes the
// held line after the strip's lines, so its destination needs room for
// one line more. Destination and source may be the same pixels.
//
// The filter lives in the record's hEdgeFunc from its creation to
// EdgeFuncFinishEx, an EdgeFuncEx that flushed a held line, or
// ReleaseEdgeFuncHandle. Before it exists the word holds a sample-layout
// code (EDGE_CODE_*), from which the start entries create it.
//
// Every entry except CreateEdgeFuncHandle clears the last error first.
// Refused calls answer -1 and touch nothing; where the images are at fault
// the last error is 0x80000003. No exception leaves an entry: a working
// buffer that cannot be had answers -1 with last error 0x80000002.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

// Sample-layout codes of tagEDGEINFO::hEdgeFunc before the filter exists.
enum : std::uintptr_t {
    EDGE_CODE_NONE = 0,    // gray, or: take it from the source image
    EDGE_CODE_GRAY = 1,
    EDGE_CODE_PLANAR = 3,  // colour, one plane a sample (line order)
    EDGE_CODE_PIXEL = 5,   // colour in pixel order
};

inline constexpr std::uint32_t kEdgeInfoShortSize = 24;  // no coefficients
inline constexpr std::uint32_t kEdgeInfoSize = 80;       // with coefficients

struct tagEDGEINFO {
    std::uint32_t cbSize;          // 24 or 80; below 24 refused
    std::uint32_t ulType;          // emphasis type (EdgeFuncEntry.cpp has the table)
    std::uint32_t ulLines;         // 0 before a page's first strip; written by the filter
    std::uint32_t dwReserved;
    void* hEdgeFunc;               // the filter, or an EDGE_CODE_*
    // The 80-byte record only.
    std::uint8_t bUseParameter;    // non-zero: the level table comes from the six coefficients
    std::uint8_t bReserved[7];
    std::int64_t lUpperThreshold;  // |r| above it: r * lUpperNumerator / lUpperDivisor
    std::int64_t lUpperNumerator;
    std::int64_t lUpperDivisor;
    std::int64_t lLowerThreshold;  // else |r| above it: r * lLowerNumerator / lLowerDivisor
    std::int64_t lLowerNumerator;
    std::int64_t lLowerDivisor;
};
static_assert(std::is_standard_layout_v<tagEDGEINFO> && std::is_trivial_v<tagEDGEINFO>);
static_assert(sizeof(tagEDGEINFO) == kEdgeInfoSize);
static_assert(offsetof(tagEDGEINFO, ulType) == 4);
static_assert(offsetof(tagEDGEINFO, ulLines) == 8);
static_assert(offsetof(tagEDGEINFO, hEdgeFunc) == 16);
static_assert(offsetof(tagEDGEINFO, bUseParameter) == kEdgeInfoShortSize);
static_assert(offsetof(tagEDGEINFO, lUpperThreshold) == 32);
static_assert(offsetof(tagEDGEINFO, lLowerThreshold) == 56);
static_assert(offsetof(tagEDGEINFO, lLowerDivisor) == 72);

// Whether the record asks for the coefficient filters: an 80-byte record
// (or longer) with bUseParameter set; false for a null record.
bool UseParameter(const tagEDGEINFO* info);

extern "C" {

// The record's filter: the one already in hEdgeFunc, or a new one chosen
// by the layout code and type (stored in hEdgeFunc too). Null for a type
// without a filter, a record under 24 bytes or memory that is short.
void* CreateEdgeFuncHandle(tagEDGEINFO* info) noexcept;
// Deletes the filter in hEdgeFunc (if any) and clears the word; nothing
// for a record under 24 bytes.
void ReleaseEdgeFuncHandle(tagEDGEINFO* info) noexcept;

// A whole image: dst's lHeight becomes src's. A held line is flushed and
// the filter deleted; a filter that holds nothing stays for the caller to
// release. 0 (also for a type without a filter: the image is left as it
// is), or -1.
int EdgeFuncEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept;
// The first strip: creates the filter when hEdgeFunc holds none, filters
// the strip and lowers dst's lHeight by the lines held back. 0 or -1.
int EdgeFuncStartEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept;
// A middle strip: dst's lHeight becomes src's. 0, or -1 (also when
// hEdgeFunc holds no filter).
int EdgeFuncContEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept;
// The last strip (src may be null): its lines and then the held line are
// written to dst, whose lHeight is left alone; the filter is deleted. 0,
// or -1 (also when hEdgeFunc holds no filter).
int EdgeFuncFinishEx(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) noexcept;

}  // extern "C"
