// The line-to-gray filter: binary, gray or colour lines become 8-bit gray
// lines (binary 1 -> 0, 0 -> 255; gray copied; colour through the rounded
// 0.29 / 0.587 / 0.114 tables, so white becomes 253).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"
#include "KezIp/cbfunc.h"

// The filter's record: its size and a counter of the lines converted since
// the caller cleared it.
struct tagTOGRAYFUNCINFO {
    std::uint32_t cbSize;      // 16
    std::uint32_t dwReserved;  // 0
    std::int64_t lLineCount;   // lines converted; Rect adds each call's lines
};
inline constexpr std::uint32_t kToGrayFuncInfoSize = 16;
static_assert(std::is_standard_layout_v<tagTOGRAYFUNCINFO> && sizeof(tagTOGRAYFUNCINFO) == 16);
static_assert(offsetof(tagTOGRAYFUNCINFO, lLineCount) == 8);

class CGFunc : public CKezIP {
public:
    CGFunc() = default;

    // Forwards to the record form.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, void* info) override;
    // Takes the images and the record: 1, or 0 (nothing kept) unless the
    // record has 16 bytes or more, dst is 8-bit one-sample at least as wide
    // as src, src is 1, 8 or 24 bits a pixel and both buffers hold their rows.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagTOGRAYFUNCINFO* info);
    // One line by the source depth; both line pointers advance (colour in
    // an order other than 0 and 1 writes nothing and does not advance).
    void Line() override;
    // Adds the source's lines to the record's counter and converts them.
    void Rect() override;

    static void LineBinaryToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width);
    static void LineGrayToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width);
    // order 0: RGB pixel by pixel; order 1: red, green and blue lines `pitch` apart.
    static void LineColorToGray(std::uint8_t* dst, const std::uint8_t* src, std::int64_t width, std::uint32_t order,
                                std::int64_t pitch);

private:
    tagKEZIMAGEINFO m_dst{};
    tagKEZIMAGEINFO m_src{};
    tagTOGRAYFUNCINFO* m_pInfo = nullptr;
    std::uint8_t* m_pDstLine = nullptr;
    const std::uint8_t* m_pSrcLine = nullptr;
};
