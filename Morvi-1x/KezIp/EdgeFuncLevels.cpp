/*
 * Turns a banded rule into a table of signed level changes and, where possible, into
 * multiply-and-shift constants for 16-bit lanes. A rule comes from the static rows or is built
 * from six coefficients; the CLevelTable constructor evaluates it with LevelOf for each magnitude,
 * mirrors the result to the negative side, then passes the rule to buildVector. LevelOf is the
 * reference: constants are accepted only after they agree with it up to the largest response. Both
 * evaluators let the last matching band win, so bands must stand in ascending order of threshold.
 */
#include "KezIp/EdgeFuncLevels.h"

#include <algorithm>

namespace EdgeLevels {

namespace {

// A threshold of -1 makes a band hold from a = 0. The default cap of 255 is already the widest
// change a byte can take.
constexpr tagBAND band(std::int64_t above, std::int64_t num, std::int64_t den, std::int32_t cap = 255) {
    return tagBAND{above, num, den, cap};
}

// One row per tagRULEID, in its order.
const tagRULE kRules[RULE_COUNT] = {
    {1, {band(-1, 1, 1)}},                        // RULE_ON
    {2, {band(192, 1, 16), band(255, 1, 8)}},     // RULE_GRAY2
    {2, {band(128, 1, 16), band(255, 1, 8)}},     // RULE_GRAY3
    {2, {band(128, 1, 4), band(255, 1, 2)}},      // RULE_GRAY4
    {2, {band(64, 1, 2), band(192, 1, 1)}},       // RULE_GRAY5
    {1, {band(-1, 1, 16, 15)}},                   // RULE_GRAY6: r/16 up to 255, then 15
    {1, {band(-1, 1, 8, 31)}},                    // RULE_GRAY7
    {1, {band(-1, 1, 4, 63)}},                    // RULE_GRAY8
    {1, {band(-1, 1, 2, 127)}},                   // RULE_GRAY9
    {1, {band(-1, 1, 1, 255)}},                   // RULE_GRAYA
    {1, {band(-1, 1, 16)}},                       // RULE_PLANE1
    {0, {}},                                      // RULE_ZERO
    {1, {band(61, 1, 2)}},                        // RULE_MS2
    {1, {band(30, 1, 1)}},                        // RULE_MS3
    {1, {band(20, 3, 2)}},                        // RULE_MS4
    {1, {band(15, 2, 1)}},                        // RULE_MS5
    {1, {band(123, 1, 4)}},                       // RULE_MSGRAY2
    {1, {band(82, 3, 8)}},                        // RULE_MSGRAY3
    {1, {band(49, 5, 8)}},                        // RULE_MSGRAY4
    {1, {band(41, 3, 4)}},                        // RULE_MSGRAY5
    {1, {band(192, 1, 8)}},                       // RULE_AVE
    {1, {band(-1, 1, 8)}},                        // RULE_AVE_DIV8
    {2, {band(-1, 1, 16), band(192, 1, 8)}},      // RULE_AVE_192DIV8_DIV16
    {1, {band(-1, 1, 16)}},                       // RULE_AVE_DIV16
};

// The band of `a`, or null below the first.
const tagBAND* bandOf(const tagRULE& rule, std::int64_t a) {
    // No early exit, since a later match must replace an earlier one: under RULE_GRAY2, 192 gives
    // null, 255 the 1/16 band and 256 the 1/8 band.
    const tagBAND* in = nullptr;
    for (int i = 0; i < rule.nBands; ++i)
        if (a > rule.band[i].lAbove) in = &rule.band[i];
    return in;
}

std::int32_t vectorLevel(const tagVECBANDS& v, std::int32_t a) {
    std::int32_t g = 0;
    for (int i = 0; i < v.nBands; ++i) {
        if (a <= v.above[i]) continue;
        // With a below 4096 the shifted value is at most 65520, so its product with a 16-bit
        // multiplier fits 32 unsigned bits.
        const std::uint32_t hi = (static_cast<std::uint32_t>(a << 4) * v.mul[i]) >> 16;
        g = std::min<std::int32_t>(v.cap[i], static_cast<std::int32_t>(hi >> v.shift[i]));
    }
    return g;
}

// The vector form of `rule`, or false when it has none that gives g(a)
// for every a up to maxResponse.
bool buildVector(const tagRULE& rule, std::int32_t maxResponse, tagVECBANDS& v) {
    if (maxResponse >= 4096) return false;  // a << 4 must fit 16 bits
    v = tagVECBANDS{};
    v.nBands = rule.nBands;
    for (int i = 0; i < rule.nBands; ++i) {
        const tagBAND& b = rule.band[i];
        if (b.lNum < 0 || b.lDen <= 0 || b.nCap < 0) return false;
        // Responses stay below 4096, so clamping keeps every comparison's outcome: -1 is passed by
        // all of them, 32767 by none.
        v.above[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(b.lAbove, -1, 32767));
        v.cap[i] = static_cast<std::int16_t>(std::min(b.nCap, 255));
        // The first multiplier and shift whose band values are exact.
        bool found = false;
        // The multiplier is lNum / lDen scaled by 2^(12 + q), rounded up. For 3/8 and q = 0 it is
        // 1536: a = 100 gives 1600 * 1536 >> 16 = 37, as does 300 / 8. Slopes of 16 or more
        // overflow 16 bits at once and have no vector form.
        for (int q = 0; q < 16 && !found; ++q) {
            const __int128 scaled = static_cast<__int128>(b.lNum) << (12 + q);
            const __int128 m = (scaled + b.lDen - 1) / b.lDen;
            if (m > 65535) break;
            v.mul[i] = static_cast<std::uint16_t>(m);
            v.shift[i] = q;
            found = true;
            const std::int64_t hiA = i + 1 < rule.nBands ? std::min<std::int64_t>(rule.band[i + 1].lAbove, maxResponse)
                                                         : maxResponse;
            // A band that starts beyond hiA gets an empty range and passes untested; comparing
            // first also avoids adding 1 to a huge threshold.
            const std::int64_t loA = b.lAbove < 0 ? 0 : b.lAbove < hiA ? b.lAbove + 1 : hiA + 1;
            for (std::int64_t a = loA; a <= hiA && found; ++a) {
                const std::uint32_t hi = (static_cast<std::uint32_t>(a << 4) * v.mul[i]) >> 16;
                const __int128 want = std::min<__int128>(v.cap[i], static_cast<__int128>(a) * b.lNum / b.lDen);
                found = std::min<__int128>(v.cap[i], hi >> q) == want;
            }
        }
        if (!found) return false;
    }
    // The search tested each band alone; this also proves that the choice between bands agrees.
    for (std::int32_t a = 0; a <= maxResponse; ++a)
        if (vectorLevel(v, a) != LevelOf(rule, a)) return false;
    return true;
}

}  // namespace

const tagRULE& FixedRule(tagRULEID id) { return kRules[id]; }

tagRULE CoefficientRule(std::int64_t upperThreshold, std::int64_t upperNum, std::int64_t upperDen,
                        std::int64_t lowerThreshold, std::int64_t lowerNum, std::int64_t lowerDen) {
    tagRULE r{};
    if (upperThreshold >= lowerThreshold) {
        r.nBands = 2;
        // The lower band goes first so that the upper one overrides it; with equal thresholds the
        // lower never applies.
        r.band[0] = band(lowerThreshold, lowerNum, lowerDen);
        r.band[1] = band(upperThreshold, upperNum, upperDen);
    } else {
        r.nBands = 1;
        r.band[0] = band(upperThreshold, upperNum, upperDen);
    }
    return r;
}

std::int32_t LevelOf(const tagRULE& rule, std::int64_t a) {
    const tagBAND* b = bandOf(rule, a);
    if (b == nullptr) return 0;
    // 128-bit: coefficients are the caller's and may be anything.
    __int128 v = static_cast<__int128>(a) * b->lNum / b->lDen;
    if (v > b->nCap) v = b->nCap;
    // The lower bound matters only for negative coefficients.
    return static_cast<std::int32_t>(std::clamp<__int128>(v, -255, 255));
}

CLevelTable::CLevelTable(const tagRULE& rule, std::int32_t half, std::int32_t maxResponse)
    : m_pLevelBase(new std::int32_t[static_cast<std::size_t>(half) * 2]), m_nHalf(half) {
    m_pLevel = m_pLevelBase.get() + half;
    // The loop runs to `half` inclusive because entry -half exists while +half does not.
    for (std::int32_t a = 0; a <= half; ++a) {
        const std::int32_t g = LevelOf(rule, a);
        if (a < half) m_pLevel[a] = g;
        m_pLevel[-a] = -g;
    }
    // A failed build may leave m_vec partly filled; the flag keeps Vector() from handing it out.
    m_bVector = buildVector(rule, maxResponse, m_vec);
}

}  // namespace EdgeLevels
