/*
 * Rewrites a 4-bit map of block classes in place from each block's neighbours, first correcting
 * classes that disagree with their surroundings, then straining the blocks next to edges. The
 * public functions check the map and its size, and the two whole-map passes reach it through
 * onClassMap, which picks an unpacked or a packed view with the same at and set calls. Reads and
 * writes share one map, so the scan order is part of the result. Straining also copies values
 * between blocks in the two 8-bit slice planes.
 */
#include "KezIp/ComplementEdge.h"

#include <cstdint>
#include <memory>
#include <new>

#include "KezIp/AdaptRegionStats.h"

namespace {

// The class map as packed nibbles (even columns in the high nibble).
struct NibbleMap {
    std::uint8_t* p;
    std::int64_t sync;
    unsigned at(std::int64_t x, std::int64_t y) const { return GetClass(p + y * sync, x); }
    void set(std::int64_t x, std::int64_t y, unsigned c) const { SetClass(p + y * sync, x, c); }
};

// The class map unpacked, one byte a block.
struct ByteMap {
    std::uint8_t* p;
    std::int64_t sync;
    unsigned at(std::int64_t x, std::int64_t y) const { return p[y * sync + x]; }
    void set(std::int64_t x, std::int64_t y, unsigned c) const { p[y * sync + x] = static_cast<std::uint8_t>(c); }
};

// Neighbour offsets in the order that decides where the first match counts.
constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Has no bounds check, so x and y need two blocks of margin on all sides. The centre is left out,
// which makes 24 the largest result.
template <class Map>
unsigned countIn5x5(const Map& m, std::int64_t x, std::int64_t y, unsigned k) {
    unsigned t = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if ((dx != 0 || dy != 0) && m.at(x + dx, y + dy) == k) ++t;
    return t;
}

// The new class of block (x, y) by the isolated-class rule.
template <class Map>
unsigned isolatedClass(const Map& m, std::int64_t x, std::int64_t y) {
    const unsigned own = m.at(x, y);
    unsigned n[16] = {};
    for (int i = 0; i < 8; ++i) ++n[m.at(x + kDx[i], y + kDy[i])];
    if (n[EDGE_FLAT] == 8) return EDGE_FLAT;
    if (n[EDGE_TEXT] == 8) return EDGE_TEXT;
    const unsigned n0 = n[EDGE_FLAT], n7 = n[EDGE_WEAK], n12 = n[EDGE_TEXTSTEP], n14 = n[EDGE_TEXT],
                   n15 = n[EDGE_STRONG];
    switch (own) {
        case EDGE_FLAT:
            if (n0 + n14 == 8 && n14 >= 4) return EDGE_TEXT;
            break;
        case EDGE_WEAK:
            if (n0 + n14 == 8 || countIn5x5(m, x, y, EDGE_FLAT) >= 23) return EDGE_FLAT;
            // True when some neighbour is neither flat, weak nor strong. With 5 weak, 2 text-step
            // and 1 flat the sum is 6, and 5 + 2 = 7 then gives EDGE_TEXTSTEP.
            if (n0 + n7 + n15 < 8) {
                if (n7 + n12 + n14 >= 7) return EDGE_TEXTSTEP;
            } else if (n15 == 0) {
                // The next block sees this write. In a lone horizontal line of weak blocks on flat
                // ground the first turns strong, the second sees it and stays weak, and the third
                // turns strong again.
                return EDGE_STRONG;
            }
            break;
        case EDGE_TEXTSTEP:
            if (n14 >= 7 || countIn5x5(m, x, y, EDGE_TEXT) >= 21) return EDGE_TEXT;
            // 5 flat, 2 weak and 1 text-step give 7 and then 2, so EDGE_FLAT; 4 flat, 3 weak and 1
            // text-step give EDGE_WEAK.
            if (n0 + n7 + n15 >= 7) return n7 + n15 <= 2 ? EDGE_FLAT : EDGE_WEAK;
            break;
        case EDGE_TEXT:
            if (n0 + n7 + n14 + n15 >= 7 && n14 <= 1) return EDGE_FLAT;
            break;
        case EDGE_STRONG:
            if (n12 + n14 == 8) return EDGE_TEXTSTEP;
            break;
        default:
            break;
    }
    return own;
}

template <class Map>
void removeIsolated(const Map& m, std::int64_t bw, std::int64_t bh) {
    for (std::int64_t y = 2; y + 2 < bh; ++y)
        for (std::int64_t x = 2; x + 2 < bw; ++x) {
            const unsigned c = isolatedClass(m, x, y);
            if (c != m.at(x, y)) m.set(x, y, c);
        }
}

template <class Map>
void strain(const Map& m, std::int64_t bw, std::int64_t bh, std::uint8_t* edge, std::int64_t edgeSync,
            std::uint8_t* ave, std::int64_t aveSync) {
    for (std::int64_t y = 1; y + 1 < bh; ++y)
        for (std::int64_t x = 1; x + 1 < bw; ++x) {
            const unsigned own = m.at(x, y);
            if (own == EDGE_STRONG) {
                int busy = 0;
                for (int i = 0; i < 8; ++i) busy += IsBusyClass(m.at(x + kDx[i], y + kDy[i])) ? 1 : 0;
                if (busy >= 5) m.set(x, y, EDGE_TEXTSTEP);
            } else if (own == EDGE_TEXT) {
                int edges = 0;
                for (int i = 0; i < 8; ++i) {
                    const std::int64_t nx = x + kDx[i], ny = y + kDy[i];
                    const unsigned c = m.at(nx, ny);
                    if (c != EDGE_WEAK && c != EDGE_TEXTSTEP && c != EDGE_STRONG) continue;
                    // With edge neighbours up, right and down-left, down-left is the third, so its
                    // value is the one copied. ave is written only where a block turns
                    // EDGE_TEXTNEAR, a class not counted here, so the copied value is one this
                    // pass has not changed.
                    if (++edges == 3) {
                        m.set(x, y, EDGE_TEXTNEAR);
                        ave[y * aveSync + x] = ave[ny * aveSync + nx];
                        break;
                    }
                }
            } else if (own == EDGE_FLAT) {
                int weak = 0, busy = 0;
                for (int i = 0; i < 8; ++i) {
                    const std::int64_t nx = x + kDx[i], ny = y + kDy[i];
                    const unsigned c = m.at(nx, ny);
                    // A strong neighbour decides at once; ++weak runs only for a weak one. Weak
                    // blocks up-left and left give the left block's edge value.
                    if (c == EDGE_STRONG || (c == EDGE_WEAK && ++weak == 2)) {
                        m.set(x, y, EDGE_FLATNEAR);
                        edge[y * edgeSync + x] = edge[ny * edgeSync + nx];
                        break;
                    }
                    // Five busy neighbours met before a strong one win: the walk stops and a
                    // strong block further on is not looked at.
                    if (IsBusyClass(c) && ++busy == 5) {
                        m.set(x, y, EDGE_TEXT);
                        break;
                    }
                }
            }
        }
}

bool isClassMap(const CImageInfoPtr& info) {
    return !info.IsNull() && info->GetInfo() != nullptr && info.GetPtr() != nullptr && info.Bps() == 4 &&
           info.Spp() == 1;
}

// Runs `pass` over an unpacked copy of the class map, or over the packed
// map when no copy can be had.
template <class Pass>
void onClassMap(CImageInfoPtr& EdgeInfo, Pass&& pass) {
    const std::int64_t bw = EdgeInfo.Width(), bh = EdgeInfo.Height();
    const NibbleMap packed{EdgeInfo.GetPtr(), EdgeInfo.Sync()};
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bw * bh)]);
    if (!bytes) {
        pass(packed);
        return;
    }
    const ByteMap unpacked{bytes.get(), bw};
    for (std::int64_t y = 0; y < bh; ++y)
        for (std::int64_t x = 0; x < bw; ++x) unpacked.set(x, y, packed.at(x, y));
    pass(unpacked);
    for (std::int64_t y = 0; y < bh; ++y)
        for (std::int64_t x = 0; x < bw; ++x) packed.set(x, y, unpacked.at(x, y));
}

}  // namespace

namespace ComplementEdge {

int CompEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAveMixSlice) {
    // Straining must come second, since it reads the corrected classes. Both passes return
    // silently on input they do not accept, so a result of 0 does not mean that the map changed.
    RemoveIsolateInfo(EdgeInfo);
    StrainEdge(EdgeInfo, EdgeSlice, iAveMixSlice);
    return 0;
}

void RemoveIsolateInfo(CImageInfoPtr& EdgeInfo) {
    if (!isClassMap(EdgeInfo)) return;
    const std::int64_t bw = EdgeInfo.Width(), bh = EdgeInfo.Height();
    if (bw < 5 || bh < 5) return;
    onClassMap(EdgeInfo, [&](const auto& m) { removeIsolated(m, bw, bh); });
}

void RemoveIsolateInfoCore(unsigned char* block, long sync, bool highNibble) {
    // Puts the origin at the block's own byte, so the window covers rows -2 to 2, and columns -2
    // to 2 for the high nibble or -1 to 3 for the low one. This is why map coordinates are signed.
    const NibbleMap m{block, sync};
    const std::int64_t x = highNibble ? 0 : 1;
    const unsigned c = isolatedClass(m, x, 0);
    if (c != m.at(x, 0)) m.set(x, 0, c);
}

void StrainEdge(CImageInfoPtr& EdgeInfo, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAveMixSlice) {
    if (!isClassMap(EdgeInfo)) return;
    const std::int64_t bw = EdgeInfo.Width(), bh = EdgeInfo.Height();
    if (bw < 3 || bh < 3) return;
    // Both planes are checked before the first write, so a mismatch leaves everything as it was.
    // Equal sizes matter because strain uses the same x and y in the map and in both planes.
    for (const CImageInfoPtr* slice : {&EdgeSlice, &iAveMixSlice}) {
        if (slice->IsNull() || slice->GetPtr() == nullptr || slice->Bps() != 8 || slice->Width() != bw ||
            slice->Height() != bh)
            return;
    }
    onClassMap(EdgeInfo, [&](const auto& m) {
        strain(m, bw, bh, EdgeSlice.GetPtr(), EdgeSlice.Sync(), iAveMixSlice.GetPtr(), iAveMixSlice.Sync());
    });
}

}  // namespace ComplementEdge
