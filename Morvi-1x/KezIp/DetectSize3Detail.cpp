// The size detectors' shared pieces (DetectSize3Detail.h).
#include "KezIp/DetectSize3Detail.h"

#include <algorithm>
#include <cmath>

#include "KezIp/slant_fnc.h"

namespace SizeDetector3 {

// Holds the steps the size detectors share: checking a band against its page, cleaning and
// searching edge arrays, and estimating a slant from an edge profile. Both slant functions follow
// one path: build an outline, split it into two chains at its extreme, choose the wider chain,
// filter its segments and sum the rest. They differ in how they pick the reference segment and in
// how they report that nothing is left.
bool bandFits(const CImg::tagIMGSET& band, const CImg::tagIMGSET& geo, long& offset, long& step, long& sync) {
    using SizeDetector::kMaxLength;
    using SizeDetector::kMaxWidth;
    if (band.width != geo.width || band.height < 0 || band.height >= kMaxLength || band.bpp != geo.bpp) return false;
    if (band.bpp == 24 && (band.pixelorder == 1) != (geo.pixelorder == 1)) return false;
    // The shortest valid line in bytes: 1000 pixels need 3000 at 24 bits, else 1000. A sync of 0
    // stands for exactly this length.
    const long minSync = band.bpp == 24 ? band.width * 3 : band.width;
    sync = band.sync != 0 ? band.sync : minSync;
    if (sync < minSync || sync > 4 * kMaxWidth) return false;
    // A band without lines may come without pixels.
    if (band.height > 0 && band.pImg == 0) return false;
    return SizeDetector::sampledChannel(band, sync, offset, step);
}

void removeNearTop(long* v, long n, long limit) {
    for (long i = 0; i < n; ++i)
        if (v[i] <= limit) v[i] = kUndefined;
}

void smallestEntry(const std::vector<long>& v, long& out) {
    long bestKey = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Undefined entries rank behind ordinary ones, so {-1, 700, 300} gives 300, while an array
        // of -1 alone still gives -1.
        const long key = v[i] < 0 ? 500000 : v[i];
        if (i == 0 || key < bestKey) {
            bestKey = key;
            out = v[i];
        }
    }
}

void largestEntry(const std::vector<long>& v, long& out) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (i == 0 || v[i] > out) out = v[i];
}

void dropShortSegments(std::vector<Kez::tagPOINT>& segments, float minLength) {
    std::erase_if(segments, [minLength](const Kez::tagPOINT& s) {
        return std::sqrt(static_cast<float>(s.x * s.x + s.y * s.y)) < minLength;
    });
}

void dropOffSlope(std::vector<Kez::tagPOINT>& segments, const Kez::tagPOINT& ref) {
    // With reference (200, 10) q is 0.05, and slopes from about -0.05 to 0.15 stay. A reference
    // taken from the list always survives, so the callers' lists do not become empty here.
    const double q = static_cast<double>(ref.y) / static_cast<double>(ref.x);
    std::erase_if(segments, [q](const Kez::tagPOINT& s) {
        const double slope = static_cast<double>(s.y) / static_cast<double>(s.x);
        return slope > q + 0.1 || slope < q - 0.1;
    });
}

bool slantFromOutline(const long* E, long first, long last, bool top, long minLength, FlatPart flat,
                      Kez::tagPOINT& slant) {
    Outline outline;
    long extreme = 0;
    get_outline_ex(E, first, last, outline, &extreme, top);
    Outline parts[2];
    get_sep_xvec_ex(E, outline, parts, top);
    if (parts[0].empty() || parts[1].empty()) return false;
    // Both chains end at the extreme, so a and b bound its flat part. With a = 300, b = 340 on one
    // line and outer ends 0 and 1000, the widths are 40, 300 and 660, and the right chain is used.
    const long a = parts[0].back(), b = parts[1].back();
    const long flatWidth = E[a] == E[b] ? b - a : 0;
    const long widthLeft = a - parts[0].front();
    const long widthRight = parts[1].front() - b;
    if (flatWidth >= widthLeft && flatWidth >= widthRight) {
        slant = flat == FlatPart::kFlatSlant ? Kez::tagPOINT{flatWidth, 0} : Kez::tagPOINT{1, 0};
        return true;
    }
    const bool left = widthLeft > widthRight;
    std::vector<Kez::tagPOINT> segments;
    get_pvec(E, parts[left ? 0 : 1], segments);
    dropShortSegments(segments, static_cast<float>(minLength));
    // On a false return slant is not written, so the caller must test the result before using it.
    if (segments.empty()) return false;
    if (segments.size() >= 2) {
        // The greatest segment by its column span, then its line span; the
        // first of equals.
        const Kez::tagPOINT ref = *std::max_element(segments.begin(), segments.end(), CMaxLengthVec2{});
        dropOffSlope(segments, ref);
    }
    long sumX = 0, sumY = 0;
    for (const auto& s : segments) {
        sumX += s.x;
        sumY += s.y;
    }
    // The left chain's sums are swapped, so that a steep left side gives a slant with a large x:
    // spans of 30 columns and 600 lines become (600, 30).
    slant = left ? Kez::tagPOINT{sumY, sumX} : Kez::tagPOINT{sumX, sumY};
    return true;
}

Kez::tagPOINT slantOfTopOutline(const long* E, long first, long end, long minLength) {
    Outline outline;
    long extreme = 0;
    get_outline(E, first, end, outline, &extreme);
    Outline parts[2];
    get_sep_xvec(E, outline, parts);
    const long a = parts[0].back();
    const long b = parts[1].back();
    const long flat = E[a] == E[b] ? b - a : 0;
    const long widthLeft = a - parts[0].front();
    const long widthRight = parts[1].front() - b;
    // On a tie the flat part wins over the chains, and below the right chain wins over the left.
    if (flat >= widthLeft && flat >= widthRight) return {1, 0};
    const bool left = widthLeft > widthRight;

    std::vector<Kez::tagPOINT> segments;
    get_pvec(E, parts[left ? 0 : 1], segments);
    dropShortSegments(segments, static_cast<float>(minLength));
    if (segments.size() >= 2) {
        Kez::tagPOINT longest = segments[0];
        // Compares full squared length, not column span first as slantFromOutline does: of (300,
        // 0) and (10, 400) this picks the second, the other function the first.
        for (const auto& s : segments)
            if (s.x * s.x + s.y * s.y > longest.x * longest.x + longest.y * longest.y) longest = s;
        dropOffSlope(segments, longest);
    }
    // With no segment left the sums stay 0 and the result is (0, 0), which is not a usable
    // direction; the caller has to tell it from the flat (1, 0).
    long sumX = 0, sumY = 0;
    for (const auto& s : segments) {
        sumX += s.x;
        sumY += s.y;
    }
    return left ? Kez::tagPOINT{sumY, sumX} : Kez::tagPOINT{sumX, sumY};
}

}  // namespace SizeDetector3
