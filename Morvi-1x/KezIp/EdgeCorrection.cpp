/*
 * Corrects a 4-bit map of block classes by finding the blocks that stand out from their
 * surroundings and changing their class. IpEdgeCorrection drives it: the map becomes a 1-bit mask
 * of the blocks that are not busy, a copy of that mask is smoothed, and the XOR of the two leaves
 * a bit only where smoothing changed a block. The smoothing turns rows into pairs of a ones run
 * and the zeros run after it, erases short runs, and writes the rows back, working on columns by
 * rotating the image. The map itself is written only in the last step, so the order of the steps
 * matters.
 */
#include "KezIp/EdgeCorrection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "KezIp/AdaptRegionStats.h"

namespace {

constexpr std::uint16_t kEndMark = 0x8000;
// Keeps run lengths within 15 bits, which leaves the top bit free for kEndMark. Even a run that
// has absorbed its neighbours stays below 0x8000, so mark plus length still fits 16 bits.
constexpr long kLongestLine = 32767;

// Splits a byte, top bit first, into alternating runs that begin with ones, so a byte with a clear
// top bit gets a leading 0. 0x55 is the longest case: 0 followed by eight runs of 1 makes nine
// entries, padded to ten so that they form whole pairs.
constexpr RunLenFilter::tagBWLEN runsOfByte(unsigned v) {
    RunLenFilter::tagBWLEN e{};
    int bit = 7;
    unsigned colour = 1;
    while (bit >= 0) {
        std::uint16_t len = 0;
        while (bit >= 0 && ((v >> bit) & 1u) == colour) {
            ++len;
            --bit;
        }
        e.len[e.n++] = len;
        colour ^= 1u;
    }
    if ((e.n & 1u) != 0) e.len[e.n++] = 0;
    return e;
}

template <std::size_t... I>
constexpr auto buildTable(std::index_sequence<I...>) {
    return std::array<RunLenFilter::tagBWLEN, sizeof...(I)>{runsOfByte(static_cast<unsigned>(I))...};
}

bool isBits(const CImageInfoPtr& img) {
    return !img.IsNull() && img->GetInfo() != nullptr && img.GetPtr() != nullptr && img.Bps() == 1 && img.Spp() == 1;
}

// Adds a run of one colour to a merged list being built; `last` is the
// index of its last pair.
inline void appendRun(RunLenFilter::tagBWT* runs, long& last, unsigned colour, unsigned len) {
    if (len == 0) return;
    if (colour != 0) {
        // A new pair opens only once the current one has zeros; until then ones keep adding up.
        // This joins runs across byte borders: 0x0F 0xF0 gives {0,4},{8,4}.
        if (runs[last].wZero != 0) runs[++last] = {0, 0};
        runs[last].wOne = static_cast<std::uint16_t>(runs[last].wOne + len);
    } else {
        runs[last].wZero = static_cast<std::uint16_t>(runs[last].wZero + len);
    }
}

// The first or last run of a list that is not empty, as a pointer to its
// length; null for an empty list.
std::uint16_t* firstRun(RunLenFilter::tagBWT* runs, long count) {
    for (long i = 0; i < count; ++i) {
        if (runs[i].wOne != 0) return &runs[i].wOne;
        if (runs[i].wZero != 0) return &runs[i].wZero;
    }
    return nullptr;
}
std::uint16_t* lastRun(RunLenFilter::tagBWT* runs, long count) {
    for (long i = count - 1; i >= 0; --i) {
        // Zeros come second within a pair, so the backward search must look at them before the
        // ones.
        if (runs[i].wZero != 0) return &runs[i].wZero;
        if (runs[i].wOne != 0) return &runs[i].wOne;
    }
    return nullptr;
}

}  // namespace

namespace RunLenFilter {

const std::array<tagBWLEN, 256> BWLenTable = buildTable(std::make_index_sequence<256>{});

long GetRunLen(tagBWT* runs, const unsigned char* row, long width) {
    if (width <= 0) return 0;
    long last = 0;
    runs[0] = {0, 0};
    long left = width;
    for (long k = 0; left > 0; ++k) {
        const tagBWLEN& e = BWLenTable[row[k]];
        for (std::uint32_t j = 0; j < e.n && left > 0; ++j) {
            // Cuts the last byte's runs at the row width, so padding bits are not counted: at
            // width 10 the second byte adds only 2 pixels.
            const long len = std::min<long>(e.len[j], left);
            appendRun(runs, last, (j & 1u) == 0 ? 1u : 0u, static_cast<unsigned>(len));
            left -= len;
        }
    }
    return last + 1;
}

// Merges in place, which works because the write index never passes the read index. Empty pairs
// are dropped, and a pair joins the current one unless that would put ones after zeros:
// {3,0},{2,4} becomes {5,4}.
long CompessRunLen(tagBWT* runs, long count) {
    if (count <= 0) return 0;
    long cur = 0;
    for (long i = 1; i < count; ++i) {
        const tagBWT p = runs[i];
        if (p.wOne == 0 && p.wZero == 0) continue;
        if (p.wOne != 0 && runs[cur].wZero != 0) {
            runs[++cur] = p;
        } else {
            runs[cur].wOne = static_cast<std::uint16_t>(runs[cur].wOne + p.wOne);
            runs[cur].wZero = static_cast<std::uint16_t>(runs[cur].wZero + p.wZero);
        }
    }
    return cur + 1;
}

// Gives runs of one colour, up to limit long, to the other run of their pair: ones when zeros is
// 0, otherwise zeros. With limit 1 and zeros 0, {5,3},{1,4},{2,0} turns its middle pair into {0,5}
// and merges to {5,8},{2,0}. The limit must stay below 0x8000 for the end marks to protect the
// outer runs.
long EraseRunLenNoise(tagBWT* runs, long count, long limit, int zeros) {
    if (count <= 0) return count;
    // The runs that touch the ends of the row are marked, so no limit
    // reaches them.
    std::uint16_t* head = firstRun(runs, count);
    // With a single run, head and tail are the same field; setting the mark by OR leaves it
    // correct when done twice.
    std::uint16_t* tail = lastRun(runs, count);
    if (head == nullptr) return count;
    *head = static_cast<std::uint16_t>(*head | kEndMark);
    *tail = static_cast<std::uint16_t>(*tail | kEndMark);
    for (long i = 0; i < count; ++i) {
        tagBWT& p = runs[i];
        if (zeros == 0) {
            if (p.wOne <= limit) {
                p.wZero = static_cast<std::uint16_t>(p.wZero + p.wOne);
                p.wOne = 0;
            }
        } else if (p.wZero <= limit) {
            p.wOne = static_cast<std::uint16_t>(p.wOne + p.wZero);
            p.wZero = 0;
        }
    }
    for (long i = 0; i < count; ++i) {
        runs[i].wOne &= static_cast<std::uint16_t>(~kEndMark);
        runs[i].wZero &= static_cast<std::uint16_t>(~kEndMark);
    }
    // Erasing leaves neighbouring runs of the same colour, which must be joined before the next
    // pass compares lengths.
    return CompessRunLen(runs, count);
}

// Sets bits singly up to a byte border, then whole bytes, then the rest. For first 6 and count 13
// that is bits 6-7, byte 1, and bits 16-18.
void MemBitOn(unsigned char* row, long first, long count) {
    if (count <= 0) return;
    long bit = first;
    const long end = first + count;
    while (bit < end && (bit & 7) != 0) {
        row[bit >> 3] = static_cast<unsigned char>(row[bit >> 3] | (0x80u >> (bit & 7)));
        ++bit;
    }
    const long whole = (end - bit) >> 3;
    if (whole > 0) {
        std::memset(row + (bit >> 3), 0xFF, static_cast<std::size_t>(whole));
        bit += whole * 8;
    }
    for (; bit < end; ++bit) row[bit >> 3] = static_cast<unsigned char>(row[bit >> 3] | (0x80u >> (bit & 7)));
}

void SetRunLen(unsigned char* row, long width, const tagBWT* runs, long count) {
    if (width <= 0) return;
    std::memset(row, 0, static_cast<std::size_t>((width + 7) / 8));
    long x = 0;
    for (long i = 0; i < count; ++i) {
        MemBitOn(row, x, std::min<long>(runs[i].wOne, width - x));
        x += runs[i].wOne + runs[i].wZero;
        if (x >= width) break;
    }
}

long SumRunLen(const tagBWT* runs, long count) {
    long sum = 0;
    for (long i = 0; i < count; ++i) sum += runs[i].wOne + runs[i].wZero;
    return sum;
}

// Trims a flat list of alternating lengths to exactly width and returns its pairs: 5,3,4,6 at
// width 10 becomes 5,3,2,0, two pairs. The lengths must add up to at least width, as nothing else
// ends the loop, and an odd count needs room for one more entry.
long SetRunLenSize(unsigned short* runs, long width) {
    if (width <= 0) return 0;
    long sum = 0, n = 0;
    while (true) {
        if (sum + runs[n] >= width) {
            runs[n] = static_cast<unsigned short>(width - sum);
            ++n;
            break;
        }
        sum += runs[n++];
    }
    if ((n & 1) != 0) runs[n++] = 0;
    return n / 2;
}

int RunLenFilter(CImageInfoPtr& img) {
    if (!isBits(img)) return 0;
    // Rotation swaps width and height, so the one buffer has to suit the longer side.
    const std::int64_t longest = std::max(img.Width(), img.Height());
    if (longest > kLongestLine) return 0;
    std::unique_ptr<tagBWT[]> runs(new (std::nothrow) tagBWT[static_cast<std::size_t>(RunBufferPairs(longest))]);
    if (!runs) return 0;
    // Limits grow from 1 to 4, so the finest noise goes first. The even number of turns brings the
    // image back to its orientation, but a failed rotation returns with it partly filtered.
    for (long limit = 1; limit <= 4; ++limit) {
        for (int turn = 0; turn < 4; ++turn) {
            // Clockwise then anticlockwise: columns, rows, columns, rows.
            if ((turn % 2 == 0 ? img.Rotate90R() : img.Rotate90L()) == 0) return 0;
            const long w = static_cast<long>(img.Width());
            for (std::int64_t y = 0; y < img.Height(); ++y) {
                unsigned char* row = img.GetPtr() + y * img.Sync();
                long n = GetRunLen(runs.get(), row, w);
                // Ones go before zeros, and the order shows in the result: at limit 1, 11110101111
                // loses its lone middle one and keeps a gap of 3, whereas erasing zeros first
                // would fill the whole row.
                n = EraseRunLenNoise(runs.get(), n, limit, 0);
                n = EraseRunLenNoise(runs.get(), n, limit, 1);
                SetRunLen(row, w, runs.get(), n);
            }
        }
    }
    return 1;
}

}  // namespace RunLenFilter

// ---------------------------------------------------------------- texture mask

int EdgeCorrection::EdgeInfoToRoughBin(CImageInfoPtr& RoughBin, CImageInfoPtr& EdgeInfo) {
    if (EdgeInfo.IsNull() || EdgeInfo.GetPtr() == nullptr || EdgeInfo.Bps() != 4) return 0;
    const std::int64_t bw = EdgeInfo.Width(), bh = EdgeInfo.Height();
    if (RoughBin.CreateImage(bw, (bw + 31) / 32 * 4, bh, 1, 1, EdgeInfo.XResolution(), EdgeInfo.YResolution()) == 0)
        return 0;
    for (std::int64_t y = 0; y < bh; ++y) {
        const std::uint8_t* classes = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
        std::uint8_t* bits = RoughBin.GetPtr() + y * RoughBin.Sync();
        // Only set bits are written, so busy blocks read as 0 only if the new image starts out
        // zeroed.
        for (std::int64_t x = 0; x < bw; ++x)
            if (!IsBusyClass(GetClass(classes, x))) bits[x >> 3] = static_cast<std::uint8_t>(bits[x >> 3] | (0x80u >> (x & 7)));
    }
    return 1;
}

void EdgeCorrection::FeedbackRoughBinToEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& RoughBin) {
    if (EdgeInfo.IsNull() || EdgeInfo.GetPtr() == nullptr || EdgeInfo.Bps() != 4 || EdgeInfo.Spp() != 1 ||
        !isBits(RoughBin) || EdgeInfo.Width() != RoughBin.Width() || EdgeInfo.Height() != RoughBin.Height())
        return;
    for (std::int64_t y = 0; y < EdgeInfo.Height(); ++y) {
        std::uint8_t* classes = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
        const std::uint8_t* bits = RoughBin.GetPtr() + y * RoughBin.Sync();
        for (std::int64_t x = 0; x < EdgeInfo.Width(); ++x) {
            if ((bits[x >> 3] & (0x80u >> (x & 7))) == 0) continue;
            // Classes without a case below end up as EDGE_FLAT.
            unsigned c = EDGE_FLAT;
            switch (GetClass(classes, x)) {
                case EDGE_FLAT: c = EDGE_TEXT; break;
                case EDGE_TEXT: c = EDGE_FLAT; break;
                case EDGE_WEAK: c = EDGE_TEXTSTEP; break;
                case EDGE_TEXTSTEP: c = EDGE_WEAK; break;
                // Unlike the pairs above, this change is one-way: EDGE_TEXTSTEP goes back to
                // EDGE_WEAK, so applying the same mask twice does not restore the map.
                case EDGE_STRONG: c = EDGE_TEXTSTEP; break;
                default: break;
            }
            SetClass(classes, x, c);
        }
    }
}

// The result replaces dst, the second argument; images that differ in size are left as they are.
void XorImage(CImageInfoPtr& img, CImageInfoPtr& dst) {
    if (!isBits(img) || !isBits(dst) || img.Width() != dst.Width() || img.Height() != dst.Height()) return;
    const std::int64_t bytes = (img.Width() + 7) / 8;
    for (std::int64_t y = 0; y < img.Height(); ++y) {
        const std::uint8_t* a = img.GetPtr() + y * img.Sync();
        std::uint8_t* d = dst.GetPtr() + y * dst.Sync();
        for (std::int64_t k = 0; k < bytes; ++k) d[k] ^= a[k];
    }
}

// Turns img from a mask into the difference made by the filter: where 1110111 was smoothed to
// 1111111, img ends as 0001000. Filtering a copy keeps img unchanged when a step fails.
int ComplementEdge::RoughBinFilter(CImageInfoPtr& img) {
    CImageInfoPtr filtered;
    if (CopyCImageInfo(filtered, img) == 0) return 0;
    if (RunLenFilter::RunLenFilter(filtered) == 0) return 0;
    XorImage(filtered, img);
    return 1;
}

int AdaptRegionBin::IpEdgeCorrection(CImageInfoPtr& EdgeInfo) {
    CImageInfoPtr rough;
    if (EdgeCorrection::EdgeInfoToRoughBin(rough, EdgeInfo) == 0) return 0;
    // An unfiltered mask would swap the classes of every quiet block.
    if (ComplementEdge::RoughBinFilter(rough) == 0) return 0;
    EdgeCorrection::FeedbackRoughBinToEdgeInfo(EdgeInfo, rough);
    return 1;
}
