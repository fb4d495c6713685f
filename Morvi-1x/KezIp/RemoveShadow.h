// Shadow removal: the dark band a scan shows along the document's leading
// edge (front: near the top of the image) or trailing edge (back: near the
// bottom), next to a document edge row the caller already knows.
//
// The band is traced per pixel column as three rows (RemoveShadowTrace.cpp):
// the shadow line, where the band begins as seen from the image border;
// the shadow end, where its dark part ends; and the document line, where
// the undisturbed document begins. When the traced band lies near the
// caller's edge row, the background just outside the band is measured and
// the band and the transition into the document are repainted, per column,
// with copies of the rows outside it or with that colour. The page (8-bit
// gray or 24-bit colour, pixel order) changes only when the answer is 0
// after painting.
//
// Answers: 0 done or nothing to do (edge row within 0.5 mm of the top or
// bottom); 0x80000003 a null record or page, a record too short to hold
// bFront and lEdgeLine (under 28 bytes) or a descriptor that does not
// describe such a page; 0x80000002 out of memory; 0x80000008 no band, or
// one too far from the edge row (0 in the builds whose profile says so).
// Nothing past the record's ulSize is read: lSearchRange only from 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/KezTypes.h"

struct tagREMOVE_SHADOW_INFO {
    std::uint32_t ulSize;        // at least 28
    std::uint32_t ulReserved;    // not read
    std::int32_t lShadowLength;  // longest dark band, micrometres; <= 0: 850
    std::int32_t lMarginLength;  // longest transition band end to document, micrometres; <= 0: 500
    std::int32_t lLevel;         // brightness step a sample that counts as an edge; <= 0: 15
    std::uint32_t bFront;        // non-zero: band along the top; zero: along the bottom
    std::int32_t lEdgeLine;      // row of the document edge as the caller knows it
    std::int32_t lSearchRange;   // micrometres the band may lie from lEdgeLine (ulSize >= 32); 0: 2000
};
static_assert(std::is_standard_layout_v<tagREMOVE_SHADOW_INFO> && sizeof(tagREMOVE_SHADOW_INFO) == 32);
static_assert(offsetof(tagREMOVE_SHADOW_INFO, lShadowLength) == 8 && offsetof(tagREMOVE_SHADOW_INFO, lMarginLength) == 12 &&
              offsetof(tagREMOVE_SHADOW_INFO, lLevel) == 16 && offsetof(tagREMOVE_SHADOW_INFO, bFront) == 20 &&
              offsetof(tagREMOVE_SHADOW_INFO, lEdgeLine) == 24 && offsetof(tagREMOVE_SHADOW_INFO, lSearchRange) == 28);
// The shortest record the entry takes: every field up to lEdgeLine.
inline constexpr std::uint32_t kRemoveShadowNeededSize = offsetof(tagREMOVE_SHADOW_INFO, lSearchRange);

// Row markers of the per-column arrays.
inline constexpr std::int64_t kShadowNone = -1;      // none or dropped
inline constexpr std::int64_t kShadowRejected = -2;  // document line: a step the wrong way before any shadow
inline constexpr std::int64_t kShadowGap = -3;       // document line: too far from the shadow end, bridged later

// The working record of one call; the entry builds it and frees its arrays
// on every path.
struct REMOVE_SHADOW_PROCESS_INFO {
    std::uint32_t ulSize;
    std::uint32_t bFront;
    std::int64_t* plDocumentLine;
    std::int64_t* plShadowEndLine;
    std::int64_t* plShadowLine;
    std::int64_t lShadowLength;  // rows
    std::int64_t lMarginLength;  // rows
    std::int64_t lStep;          // r / 300 + 1
    std::int64_t lLevel;
    tagKEZIMAGEINFO* pImage;
    std::int64_t lEdgeLine;
    std::int64_t lSearchRange;  // rows
};
static_assert(sizeof(REMOVE_SHADOW_PROCESS_INFO) == 88 && offsetof(REMOVE_SHADOW_PROCESS_INFO, pImage) == 64);

extern "C" std::uint32_t RemoveShadow(tagKEZIMAGEINFO* image, tagREMOVE_SHADOW_INFO* info) noexcept;

namespace RemoveShadowSpace {

bool CanRemoveShadow(const tagKEZIMAGEINFO* image, const tagREMOVE_SHADOW_INFO* info);
// 0, 0x80000003 (null image or work record, or arrays already present) or
// 0x80000002 (no array stays allocated then).
std::uint32_t InitRemoveShadowInfo(tagKEZIMAGEINFO* image, const tagREMOVE_SHADOW_INFO* info,
                                   REMOVE_SHADOW_PROCESS_INFO* work);
std::uint32_t UnInitRemoveShadowInfo(REMOVE_SHADOW_PROCESS_INFO* work);

// Tracing, called in this order until one answers non-zero.
// GetShadowEdge searches from the top border (GetShadowEdgeFront) or, for
// a back side, from the bottom one (GetShadowEdgeBack).
void GetShadowEdge(REMOVE_SHADOW_PROCESS_INFO* info);
void GetShadowEdgeFront(REMOVE_SHADOW_PROCESS_INFO* info);
void GetShadowEdgeBack(REMOVE_SHADOW_PROCESS_INFO* info);
std::uint32_t MedianFilter(REMOVE_SHADOW_PROCESS_INFO* info);
std::uint32_t CorrectShadowLine(REMOVE_SHADOW_PROCESS_INFO* info);
std::uint32_t CorrectDocumentLine(REMOVE_SHADOW_PROCESS_INFO* info);
std::uint32_t ExtendDocumentLine(REMOVE_SHADOW_PROCESS_INFO* info);

// The tracing's pieces.
void MedeianFilterCore(const std::int64_t* source, std::int64_t* destination, std::int64_t count, std::int64_t* work,
                       std::int64_t window);
bool GetLineTop_Front(const std::int64_t* values, std::int64_t count, std::int64_t limit, std::int64_t yres,
                      std::int64_t* row, std::int64_t* column);
bool GetLineTop_Back(const std::int64_t* values, std::int64_t count, std::int64_t limit, std::int64_t yres,
                     std::int64_t* row, std::int64_t* column);
int DecideLine(std::int64_t* values, std::int64_t count, std::int64_t anchor, std::int64_t step);
int CorrectLine(std::int64_t* values, const std::int64_t* reference, std::int64_t count, std::int64_t anchor,
                std::int64_t step, std::int64_t margin);
void CorrectDocumentLineFromShadow(REMOVE_SHADOW_PROCESS_INFO* info);

std::uint32_t CheckShadowLine(const REMOVE_SHADOW_PROCESS_INFO* info);
// Sample 0 | sample 1 << 8 | sample 2 << 16 (a gray page's mean in all three).
std::uint32_t GetBackGroundColor(const REMOVE_SHADOW_PROCESS_INFO* info);
void PaintShadow_Front(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy);
void PaintShadow_Back(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy);
void PaintShadow(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour1, std::uint32_t colour2, bool copy);
void PaintShadow(REMOVE_SHADOW_PROCESS_INFO* info, std::uint32_t colour, bool copy);

}  // namespace RemoveShadowSpace
