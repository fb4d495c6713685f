// What the single-side and two-side size detectors share inside the
// library: their codes and limits, the band check, the slant arithmetic on
// wide integers, and the slant taken from an edge profile's outline.
#pragma once

#include <cstdint>
#include <vector>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "Kez/KezTypes.h"
#include "KezIp/DetectSize.h"
#include "KezIp/Img.h"

namespace SizeDetector3 {

inline constexpr int kErrNoMem = static_cast<int>(Kez::IPERR_NOMEM);
inline constexpr int kErrParam = static_cast<int>(Kez::IPERR_PARAM);
inline constexpr long kUndefined = -1;
// The line window of an edge search: no page needs one of more lines.
inline constexpr long kMaxDistance = 1L << 16;

// Out of memory inside a detector is its own code; nothing else throws.
inline constexpr Kez::EntryFaults<int> kDetectorFaults{{kErrNoMem}, {kErrParam}, true};

// Products of slants and positions can pass 64 bits on a hostile page.
using Wide = __int128;
inline Wide absWide(Wide v) { return v < 0 ? -v : v; }
inline long clampLong(Wide v) {
    if (v > Wide{INT64_MAX}) return INT64_MAX;
    if (v < Wide{INT64_MIN}) return INT64_MIN;
    return static_cast<long>(v);
}

// Median windows are odd so that they stay centred.
inline long oddWindow(long range) { return range % 2 == 0 ? range + 1 : range; }

// True when every option field lies within any page.
template <class Option>
bool optionInRange(const Option& o) {
    using SizeDetector::inRange;
    return inRange(o.lPaperWidth) && inRange(o.lPaperLength) && inRange(o.lBottomMargin) && inRange(o.lTopMargin) &&
           inRange(o.lLeftMargin) && inRange(o.lRightMargin) && inRange(o.lCornerMargin) &&
           inRange(o.sensorPos[0].x) && inRange(o.sensorPos[0].y) && inRange(o.sensorPos[1].x) &&
           inRange(o.sensorPos[1].y);
}

// A band of the page `geo`: its width, depth and sample layout, with a
// line at least as long as its pixels and pixels when it has lines. Gives
// the sampled channel's offset and step and the line length.
bool bandFits(const CImg::tagIMGSET& band, const CImg::tagIMGSET& geo, long& offset, long& step, long& sync);

// Two sides or bands of one geometry: width, resolutions, depth and, for
// colour, sample layout.
inline bool sameGeometry(const CImg::tagIMGSET& a, const CImg::tagIMGSET& b) {
    return a.width == b.width && a.xdpi == b.xdpi && a.ydpi == b.ydpi && a.bpp == b.bpp &&
           (a.bpp != 24 || (a.pixelorder == 1) == (b.pixelorder == 1));
}
inline bool hasLines(const CImg::tagIMGSET& band) { return band.pImg != 0 && band.height > 0; }

// Sets to -1 every entry not above limit (too close to the first line).
void removeNearTop(long* v, long n, long limit);

// The smallest entry of an edge array, negative entries counting as
// 500000 (the first of equal minima; the entry itself is stored), and the
// largest (the first of equal maxima). An empty array leaves `out`.
void smallestEntry(const std::vector<long>& v, long& out);
void largestEntry(const std::vector<long>& v, long& out);

// The page fields that a result request brings replace the kept ones.
template <class Option>
void takePageFields(Option& kept, const Option& given) {
    kept.lPaperWidth = given.lPaperWidth;
    kept.lPaperLength = given.lPaperLength;
    kept.lBottomMargin = given.lBottomMargin;
    kept.lTopMargin = given.lTopMargin;
    kept.lLeftMargin = given.lLeftMargin;
    kept.lRightMargin = given.lRightMargin;
}

// An upright result from its rectangle: a negative left or top becomes 0,
// a negative right the width less the left; the corners (left, bottom),
// (right, bottom), (right, top), (left, top).
template <class Info>
void cornersFromRectangle(Info& info, long width) {
    if (info.lLeft < 0) info.lLeft = 0;
    if (info.lTop < 0) info.lTop = 0;
    if (info.lRight < 0) info.lRight = width - info.lLeft;
    info.ptCorner[0] = {info.lLeft, info.lBottom};
    info.ptCorner[1] = {info.lRight, info.lBottom};
    info.ptCorner[2] = {info.lRight, info.lTop};
    info.ptCorner[3] = {info.lLeft, info.lTop};
}

// The corners in upright order: with slant.x >= slant.y corner 0 lies
// below corner 3, corner 1 below corner 2, corner 1 right of corner 0 and
// corner 2 right of corner 3; with a tall slant the same one corner on.
template <class Info>
bool cornersInOrder(const Info& info) {
    const Kez::tagPOINT* p = info.ptCorner;
    const int o = info.slant.x >= info.slant.y ? 0 : 1;
    const Kez::tagPOINT &c0 = p[o], &c1 = p[(o + 1) % 4], &c2 = p[(o + 2) % 4], &c3 = p[(o + 3) % 4];
    return c0.y >= c3.y && c1.y >= c2.y && c1.x >= c0.x && c2.x >= c3.x;
}

// Segments shorter than minLength (in single precision) go.
void dropShortSegments(std::vector<Kez::tagPOINT>& segments, float minLength);
// Segments whose slope dy / dx lies more than 0.1 from the reference's go.
void dropOffSlope(std::vector<Kez::tagPOINT>& segments, const Kez::tagPOINT& ref);
// The ordering of a side's reference segment: by |dx|, on equal |dx| by
// |dy| (a "less than" for std::max_element, which keeps the first of
// equals).
struct CMaxLengthVec2 {
    bool operator()(const Kez::tagPOINT& a, const Kez::tagPOINT& b) const {
        const auto ax = a.x < 0 ? -a.x : a.x, bx = b.x < 0 ? -b.x : b.x;
        const auto ay = a.y < 0 ? -a.y : a.y, by = b.y < 0 ? -b.y : b.y;
        return ax < bx || (ax == bx && ay < by);
    }
};

// (x, y) with x < y turns to (y, -x); others stay.
inline Kez::tagPOINT normalisedSlant(Kez::tagPOINT s) { return s.x < s.y ? Kez::tagPOINT{s.y, -s.x} : s; }

enum class FlatPart { kFlatSlant, kNoSlant };

// The slant of the edge profile E over [first, last]: the convex outline
// (seen from above for a top edge, from below for a bottom one) is split at
// its extreme point; a flat extreme part at least as wide as both chains
// gives (flat, 0) or (1, 0) as `flat` says; else the longer chain's
// segments of at least `minLength`, less those whose slope lies more than
// 0.1 from the greatest segment's, are summed: (sum dx, sum dy) for the
// right chain, (sum dy, sum dx) for the left. False when no segment is
// left.
bool slantFromOutline(const long* E, long first, long last, bool top, long minLength, FlatPart flat,
                      Kez::tagPOINT& slant);

// The first-generation slant of a top edge E over [first, end): the convex
// outline seen from above is split at its first and last lowest points; a
// flat part at least as wide as both chains gives (1, 0); else the longer
// chain (the right one on a tie) gives its segments of at least
// `minLength`, less those whose slope lies more than 0.1 from the longest
// one's (the first of equals), summed: (sum dx, sum dy) for the right
// chain, (sum dy, sum dx) for the left; (0, 0) when no segment is left.
Kez::tagPOINT slantOfTopOutline(const long* E, long first, long end, long minLength);

}  // namespace SizeDetector3
