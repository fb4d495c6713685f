// Level tables of the edge filters.
//
// Every edge filter writes clamp(p + L[r], 0, 255) for a pixel p whose
// kernel response is r. L is odd (L[-r] = -L[r], L[0] = 0) and given on
// a = |r| by at most three bands: the band in force is the last whose
// `lAbove` is below a, and it gives
//   g(a) = clamp(min(nCap, a * lNum / lDen), -255, 255)     (division truncated toward zero)
// with L[r] = sign(r) * g(a); below the first band g is 0. Every member's
// rule is a row of kEdgeLevelRules; the coefficient filters build theirs
// from the caller's six coefficients.
//
// Besides the table, a rule whose bands all have lNum >= 0 and lDen > 0 may
// have a vector form: per band g(a) = min(cap, ((a << 4) * m >> 16) >> q)
// on 16-bit lanes. It is kept only when it gives the table's value for
// every response the kernel can produce, so both paths write the same bytes.
#pragma once

#include <cstdint>
#include <memory>

namespace EdgeLevels {

struct tagBAND {
    std::int64_t lAbove;  // the band applies for a > lAbove
    std::int64_t lNum;
    std::int64_t lDen;    // never 0
    std::int32_t nCap;    // at most 255 for the fixed members
};

struct tagRULE {
    int nBands;  // 0: the table is 0 everywhere
    tagBAND band[3];
};

// The fixed members' rules, by the name of the class they serve.
enum tagRULEID : int {
    RULE_ON,          // L[r] = clamp(r): the 4-neighbour base, used by no created class
    RULE_GRAY2, RULE_GRAY3, RULE_GRAY4, RULE_GRAY5,
    RULE_GRAY6, RULE_GRAY7, RULE_GRAY8, RULE_GRAY9, RULE_GRAYA,
    RULE_PLANE1,      // planar colour type 1: r/16
    RULE_ZERO,        // 0 everywhere (delay only)
    RULE_MS2, RULE_MS3, RULE_MS4, RULE_MS5,
    RULE_MSGRAY2, RULE_MSGRAY3, RULE_MSGRAY4, RULE_MSGRAY5,
    RULE_AVE,         // softening base: 0 up to 192, s/8 above; used by no created class
    RULE_AVE_DIV8, RULE_AVE_192DIV8_DIV16, RULE_AVE_DIV16,
    RULE_COUNT
};

const tagRULE& FixedRule(tagRULEID id);

// The coefficient rule (upper band tested first, so an upper threshold
// below the lower one leaves the lower band empty).
tagRULE CoefficientRule(std::int64_t upperThreshold, std::int64_t upperNum, std::int64_t upperDen,
                        std::int64_t lowerThreshold, std::int64_t lowerNum, std::int64_t lowerDen);

// g(a) of a rule, exactly as the table holds it.
std::int32_t LevelOf(const tagRULE& rule, std::int64_t a);

// The vector form of a rule: up to three bands on 16-bit lanes.
struct tagVECBANDS {
    int nBands = 0;
    std::int16_t above[3] = {};
    std::uint16_t mul[3] = {};
    std::int32_t shift[3] = {};
    std::int16_t cap[3] = {};
};

// An owned level table of `half` * 2 entries indexed -half .. half - 1,
// with the vector form when the rule has one that matches the table for
// every a up to `maxResponse`.
class CLevelTable {
public:
    // Throws std::bad_alloc when the table cannot be had.
    CLevelTable(const tagRULE& rule, std::int32_t half, std::int32_t maxResponse);

    const std::int32_t* Level() const { return m_pLevel; }  // entry 0
    std::int32_t operator[](std::int32_t r) const { return m_pLevel[r]; }
    std::int32_t Half() const { return m_nHalf; }
    // Null when the rule has no exact vector form.
    const tagVECBANDS* Vector() const { return m_bVector ? &m_vec : nullptr; }

private:
    std::unique_ptr<std::int32_t[]> m_pLevelBase;
    std::int32_t* m_pLevel = nullptr;
    std::int32_t m_nHalf = 0;
    tagVECBANDS m_vec;
    bool m_bVector = false;
};

}  // namespace EdgeLevels
