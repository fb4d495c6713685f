// Colour-gap correction: removes thin coloured bands (at most 12 lines
// tall) that lie between achromatic pixels in a pixel column, such as the
// coloured seams along the upper and lower edges of dark strokes, by
// turning the marked pixels and their vertical neighbours gray,
// g = (R + 2G + B) >> 2.
//
// Per column the corrector follows the class of the pixel above (class map
// and judge table, KezIp/ColorGapTables.h). A suspicious change into a
// chromatic class opens a run at the achromatic pixel above; a suspicious
// change back into an achromatic class marks the run in a ring of 16 flag
// rows. A run still open after 12 lines is marked in blocks of 13 rows
// while every change stays suspicious. Each flag row is then cleaned once
// (isolated marks dropped, one-pixel gaps filled) and a line is corrected
// from its own flag row and its two neighbours'. So line k - 13 is final
// once line k has been searched: a page in strips comes out 13 lines late,
// and the last call flushes the 13 held lines.
//
// ColorGapCorrect answers 0, 8 (out of memory; a whole page whose
// destination has another size) or 13 (refused). Every refusal leaves the
// record's corrector and the destination as they were, except the last
// call's own lack of room for the flushed lines: the strip is taken in, what
// fits is emitted and 13 answered; an empty last call with room then
// flushes the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "Kez/KezTypes.h"
#include "KezIp/ColorGapTables.h"


inline constexpr std::uint32_t kColorGapInfoSize = 160;
inline constexpr std::uint32_t kColorGapInfoMinSize = 24;
inline constexpr std::int64_t kColorGapDelay = 13;
inline constexpr int COLORGAP_OK = 0;
inline constexpr int COLORGAP_NOMEM = 8;
inline constexpr int COLORGAP_REFUSED = 13;

struct COLORGAPINFO {
    std::uint32_t ulSize;            // at least 24; only the first 160 bytes are read
    std::uint8_t bLast;              // non-zero: this call carries the page's last lines
    std::uint8_t bReserved[3];
    std::int64_t lDelayLines;        // written at the first call: 13
    void* hColorGap;                 // the corrector between strips; null outside a page
    const tagGAPPARAM* pGapParam;    // optional thresholds; null: the resolution's band
    const std::uint8_t* pByteTable;  // optional class map of the caller
    std::uint32_t ulByteTableSize;   // 32768 for pByteTable to be used
    std::uint32_t ulReserved1;
    const std::uint8_t* pJudgeTable; // optional judge table of the caller
    std::uint32_t ulJudgeTableSize;  // 1024 for pJudgeTable to be used
    std::uint32_t ulLightOrder;      // channel order 0-5 of a built map; read when ulSize > 152
    std::uint8_t bReserved2[96];
};
static_assert(std::is_standard_layout_v<COLORGAPINFO> && std::is_trivial_v<COLORGAPINFO>);
static_assert(sizeof(COLORGAPINFO) == kColorGapInfoSize);
static_assert(offsetof(COLORGAPINFO, bLast) == 4);
static_assert(offsetof(COLORGAPINFO, lDelayLines) == 8);
static_assert(offsetof(COLORGAPINFO, hColorGap) == 16);
static_assert(offsetof(COLORGAPINFO, pGapParam) == 24);
static_assert(offsetof(COLORGAPINFO, pByteTable) == 32);
static_assert(offsetof(COLORGAPINFO, ulByteTableSize) == 40);
static_assert(offsetof(COLORGAPINFO, pJudgeTable) == 48);
static_assert(offsetof(COLORGAPINFO, ulJudgeTableSize) == 56);
static_assert(offsetof(COLORGAPINFO, ulLightOrder) == 60);

// The corrector of one page. Rows of the two rings: line y lives in row
// y mod 16. The entry checks every descriptor before it reaches here.
class CKezColorGap {
public:
    static constexpr std::int64_t kRing = 16;

    CKezColorGap();
    CKezColorGap(const CKezColorGap&) = delete;
    CKezColorGap& operator=(const CKezColorGap&) = delete;
    ~CKezColorGap();

    // Tables, rings and column state for the source's width and line
    // pitch; false (nothing kept) when memory runs out.
    bool Initialize(const tagKEZIMAGEINFO* src, const COLORGAPINFO* info);
    void InitFromReg() {}
    // Seeds the columns from source line 0 and keeps it in the ring.
    void FirstProcess(const tagKEZIMAGEINFO* src);
    // Takes in the strip's lines (from line 1 on the first call) and
    // writes the lines that become final into the destination; its lHeight
    // becomes their number.
    void Process(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src, bool first);
    // Emits the held lines after the destination's lHeight lines.
    void ProcessLast(tagKEZIMAGEINFO* dst);
    // A whole page of 16 lines or more; false when the sizes differ.
    bool PageProcess(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src);
    void Destroy();

    // Lines taken in so far, and the lines a call taking in `lines` more
    // emits before the flush.
    std::int64_t lines() const { return numLine; }
    static std::int64_t emitted(std::int64_t before, std::int64_t taken) {
        auto done = [](std::int64_t n) { return n > kColorGapDelay ? n - kColorGapDelay : 0; };
        return done(before + taken) - done(before);
    }
    std::int64_t width() const { return m_width; }
    std::int64_t pitch() const { return m_pitch; }

    // The line steps, on ring rows.
    void Search(std::int64_t row, const std::uint8_t* line);
    // Search's step for one column whose pixel has class `cur`.
    void SearchColumn(std::int64_t x, std::uint8_t cur, std::int64_t row);
    void SideCheck(std::int64_t row);
    void Correct(std::int64_t row, std::uint8_t* line);
    void SideCheckLast();
    void CheckDoubt(std::int64_t x, std::int64_t start, std::int64_t row);
    void LoadTable(const tagKEZIMAGEINFO* src, const COLORGAPINFO& info);
    void BuildColorGapTable(std::int32_t resolution, const tagGAPPARAM* param);
    static bool CorrectTableinLightOrder(std::uint8_t* map, std::uint32_t size, std::uint32_t code) {
        return CorrectColorGapTableInLightOrder(map, size, code);
    }

    const std::uint8_t* classMap() const { return pByteTable.get(); }

private:
    // The columns of a flag row that may hold a flag (none when lo > hi):
    // set where runs are marked, so rows and stretches without flags are
    // neither cleaned, corrected nor cleared.
    struct FlagSpan {
        std::int64_t lo;
        std::int64_t hi;
    };
    static std::int64_t ring(std::int64_t y) { return ((y % kRing) + kRing) % kRing; }
    std::uint8_t* flags(std::int64_t row) const;
    std::uint8_t* pixels(std::int64_t row) const;
    // Clears the flags of a ring row.
    void ClearFlags(std::int64_t row);
    // Seeds the column state from line 0.
    void Seed(const std::uint8_t* line);
    // The end of a page of N lines: side checks, the row below cleared;
    // then `emit` for the last min(N, 13) lines in order.
    template <class Emit>
    void Finish(Emit&& emit);

    std::unique_ptr<std::uint8_t[]> pByteTable;
    std::unique_ptr<std::uint8_t[]> pJudgeTable;
    // The pixel ring m_BuffImg and the flag ring m_ColorGapMap, images of
    // the detectors' family (KezIp/Img.h).
    struct Rings;
    std::unique_ptr<Rings> m_rings;
    std::uint8_t* m_pixelRing = nullptr;
    std::uint8_t* m_flagRing = nullptr;
    // Per column the class of the pixel above and the ring row where its
    // open run starts (-1: none), a byte each in two rows, so that a line's
    // state stays in the first-level cache and eight columns can be passed
    // over at once.
    std::vector<std::uint8_t> m_btColorDat;
    std::vector<std::int8_t> m_StartY;
    // One line's class-map indexes and classes.
    std::vector<std::uint16_t> m_classIndex;
    std::vector<std::uint8_t> m_lineClass;
    // The judge table marks no change between two achromatic classes.
    bool m_quietAchromatic = false;
    FlagSpan m_flagSpan[kRing] = {};
    std::int64_t numLine = 0;
    std::int64_t m_width = 0;
    std::int64_t m_pitch = 0;
};

extern "C" {
int ColorGapCorrect(tagKEZIMAGEINFO* lpVDst, tagKEZIMAGEINFO* lpVSrc, COLORGAPINFO* info) noexcept;
void ReleaseColorGapHandle(COLORGAPINFO* info) noexcept;
}
