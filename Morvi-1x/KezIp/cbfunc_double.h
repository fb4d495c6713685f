// Binarisation to doubled resolution (types 11 to 13 of the handle
// interface): an 8-bit gray image becomes a 1-bit image of twice the width
// and height, each source pixel a 2 x 2 block. Type 11 repeats the pixel;
// types 12 and 13 interpolate the half positions (linear, or a 4-tap cubic
// whose weights sum to 64) and compare every value with the slice.
//
// Every type declines (destination and record untouched) unless the source
// is 8-bit one-sample and the destination 1-bit one-sample of at least twice
// the source's width and height. Types 12 and 13 work on each call's lines
// on their own; a call too small for their edge rules, or one whose work
// rows cannot be had, records IPERR_PARAM or IPERR_NOMEM as the last error
// and writes nothing.
//
// Strips: a page binarised in strips equals the whole page only with type
// 11. Types 12 and 13 apply their edge rules at every call's first and last
// lines without looking into the neighbouring strips, so the destination
// lines at a strip boundary differ from the whole page's: the last pair of
// every strip but the page's last one (type 12 extrapolates its odd line
// downwards), and with type 13 also the pairs next to the boundaries, where
// the cubic falls back to the linear sums. On real pages that is up to
// about a hundred pixels a boundary line.
//
// A set bit is black (most significant bit first), as with every binariser
// of the handle interface.
#pragma once

#include <cstdint>

#include "KezIp/cbfunc.h"

class CBFuncDouble : public CBFunc {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    using CBFunc::Start;
    // One source line into two equal destination lines (type 11).
    void Line() override;
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFUNCINFO* info) override;
    bool FitsImages(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src, std::int64_t lines) const override;

    // The format and size test of all three types.
    static bool Accepts(const tagKEZIMAGEINFO& dst, const tagKEZIMAGEINFO& src);
};

// Type 12: linear interpolation; all lines of a call at once.
class CBFuncDouble_Linear : public CBFuncDouble {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    void Line() override {}
    void Rect() override;
};

// Type 13: cubic interpolation; all lines of a call at once. It keeps its
// line pointers and does not count lines, so the record's counter stays as
// it was and a fresh record uses the first slice on every call.
class CBFuncDouble_Cubic : public CBFuncDouble {
public:
    using CBFunc::Line;
    using CBFunc::Rect;
    void Line() override {}
    void Rect() override;
};

// The steps of type 13, two destination lines each.
struct BinFunc_Cubic_Function {
    // The half-position row h of source line s (w >= 4).
    static void ChargeOneLine(const std::uint8_t* s, std::uint8_t* h, std::int64_t w);
    // Line 2k from (s_k, h_k); line 2k + 1 by the cubic of the four rows
    // around the vertical half position.
    static void OutputDstLine(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* const s[4],
                              const std::uint8_t* const h[4], std::int64_t w, std::int32_t slice);
    // Line 2k from (s_k, h_k); line 2k + 1 by the mean of lines k and k + 1.
    static void OutputDstLineLinear(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* s0, const std::uint8_t* s1,
                                    const std::uint8_t* h0, const std::uint8_t* h1, std::int64_t w, std::int32_t slice);
    // Line 2k from (s_k, h_k); line 2k + 1 extrapolated from lines k - 1 and k.
    static void OutputDstLineLast(std::uint8_t* d0, std::uint8_t* d1, const std::uint8_t* sPrev, const std::uint8_t* s,
                                  const std::uint8_t* hPrev, const std::uint8_t* h, std::int64_t w, std::int32_t slice);
};
