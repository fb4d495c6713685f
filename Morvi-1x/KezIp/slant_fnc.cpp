/*
 * Works on edge arrays in which -1 means no edge was found. The filters and running median clean
 * an array in place, and the histogram builders split it at its extreme point and append
 * differences between entries d apart to one histogram per side. get_slant then turns the larger
 * histogram of the pair into a direction vector, which has the form cross and cross2 take as a and
 * c. Separately, the outline functions split an index range at contact points to append a convex
 * outline. The caller owns all arrays, and results are appended to histograms and outlines without
 * clearing them first.
 */
#include "KezIp/slant_fnc.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

// Solves y = f*x + d against y = e - x/f. With a = 4, c = 2, d = 0, e = 10, f is 0.5, so x = 10 /
// 2.5 = 4 and y = 2. A zero c makes 1/f infinite, which gives x = 0 and y = d, so a level line
// needs no special case.
Kez::tagPOINT cross(long a, long c, long d, long e) {
    const double f = static_cast<double>(c) / static_cast<double>(a);
    const double x = static_cast<double>(e - d) / (1.0 / f + f);
    const double y = x * f + static_cast<double>(d);
    return {trunc_to_long(x), trunc_to_long(y)};
}

Kez::tagPOINT cross2(long a, long c, long d, long e) {
    const double f = static_cast<double>(a) / static_cast<double>(c);
    const double y = static_cast<double>(e - d) / (1.0 / f + f);
    const double x = y * f + static_cast<double>(d);
    return {trunc_to_long(x), trunc_to_long(y)};
}

// A result of 0 can mean either that the first entry is defined or that none is; callers cannot
// tell these apart from the index alone.
long leftindex(const short* v, long n) {
    for (long i = 0; i < n; ++i)
        if (v[i] != -1) return i;
    return 0;
}

long rightindex(const short* v, long n) {
    for (long i = n - 1; i >= 0; --i)
        if (v[i] != -1) return i;
    return n - 1;
}

void filtering_edge_data(long* v, long n, long len) {
    long i = 0;
    while (i < n) {
        if (v[i] == -1) {
            ++i;
            continue;
        }
        long j = i;
        while (j < n && v[j] != -1) ++j;
        if (j - i <= len) std::fill(v + i, v + j, -1L);
        i = j;
    }
}

// Here any negative value is a gap, while the three-argument form treats only -1 as one.
void filtering_edge_data(long* v, long n) {
    long bestStart = -1;
    long bestLen = 0;
    for (long i = 0; i < n;) {
        if (v[i] < 0) {
            ++i;
            continue;
        }
        long j = i;
        while (j < n && v[j] >= 0) ++j;
        if (j - i > bestLen) {
            bestLen = j - i;
            bestStart = i;
        }
        i = j;
    }
    if (bestStart < 0) return;
    for (long i = 0; i < n; ++i)
        if (v[i] >= 0 && (i < bestStart || i >= bestStart + bestLen)) v[i] = -1;
}

void filtering_hist_data(SlopeHist& h, long a) {
    const long count = static_cast<long>(h.size());
    if (count == 0) return;
    long sum = 0;
    for (short s : h) sum += s;
    // A mean below 1 leaves the histogram as it is. Otherwise the integer mean sets the limit: 2,
    // 3 and 40 with a = 10 give 15 + 10 = 25, so 40 is removed.
    if (sum < count) return;
    const long limit = sum / count + a;
    h.erase(std::remove_if(h.begin(), h.end(), [limit](short s) { return s > limit; }), h.end());
}

void get_hist(const long* v, long n, long d, SlopeHist* pair, int mode) {
    if (mode != 2 || v == nullptr || pair == nullptr || n <= 0 || d < 0) return;
    long i1 = 0;
    // Finds the first maximum, and the backward scan below finds the last, so a flat top between
    // them starts no pair in either histogram.
    for (long p = 1; p < n; ++p)
        if (v[p] > v[i1]) i1 = p;
    // The bound keeps p + d before the maximum, so the peak itself is not paired on this side.
    for (long p = 0; p <= i1 - d - 1; ++p)
        if (v[p] != -1 && v[p + d] != -1) pair[0].push_back(static_cast<short>(std::labs(v[p + d] - v[p])));
    long i2 = 0;
    long best = 0;
    for (long p = n - 1; p >= 0; --p)
        if (v[p] > best) {
            best = v[p];
            i2 = p;
        }
    for (long p = i2; p <= n - d - 1; ++p)
        if (v[p] != -1 && v[p + d] != -1) pair[1].push_back(static_cast<short>(std::labs(v[p + d] - v[p])));
}

void get_hist2(const long* v, long n, long d, SlopeHist* pair, int mode) {
    if (mode != 2 || v == nullptr || pair == nullptr || n <= 0 || d < 0) return;
    // Values from this bound up cannot become the minimum. If no entry qualifies, i1 stays n - 1
    // and i2 stays 0, so both loops run over nearly the whole array.
    constexpr long kBound = 0x7ffffff;
    long i1 = n - 1;
    long best = kBound;
    for (long p = 0; p < n; ++p)
        if (v[p] >= 0 && v[p] < kBound && v[p] < best) {
            best = v[p];
            i1 = p;
        }
    long i2 = 0;
    best = kBound;
    for (long p = n - 1; p >= 0; --p)
        if (v[p] >= 0 && v[p] < kBound && v[p] < best) {
            best = v[p];
            i2 = p;
        }
    for (long p = 0; p <= i1 - d - 1; ++p)
        if (v[p] != -1 && v[p + d] != -1) pair[0].push_back(static_cast<short>(std::labs(v[p + d] - v[p])));
    for (long p = i2; p <= n - d - 1; ++p)
        if (v[p] != -1 && v[p + d] != -1) pair[1].push_back(static_cast<short>(std::labs(v[p + d] - v[p])));
    filtering_hist_data(pair[0], 10);
    filtering_hist_data(pair[1], 10);
}

// Differences keep their sign here, ordered so that a profile falling to its minimum and rising
// after it gives positive values on both sides. For 5, 3, 1, 2, 4 with d = 1, the first histogram
// gets 5 - 3 = 2 and the second 4 - 2 = 2; the minimum is in neither pair.
void get_hist(const short* v, long n, short, long d, SlopeHist* pair, short* out) {
    if (v == nullptr || pair == nullptr || out == nullptr || n <= 0 || d < 0) return;
    long f1 = n - 1;
    short best = 2047;
    for (long j = 0; j < n; ++j)
        if (v[j] >= 0 && v[j] < 2047 && v[j] < best) {
            best = v[j];
            f1 = j;
        }
    long f2 = 0;
    best = 2047;
    for (long j = n - 1; j >= 0; --j)
        if (v[j] >= 0 && v[j] < 2047 && v[j] < best) {
            best = v[j];
            f2 = j;
        }
    const long left = leftindex(v, n);
    const long right = rightindex(v, n);
    if (left + d < f1)
        for (long j = left; j <= f1 - d - 1; ++j)
            if (v[j] >= 0 && v[j + d] >= 0) pair[0].push_back(static_cast<short>(v[j] - v[j + d]));
    if (right >= f2 + d + 1)
        for (long j = f2 + 1; j <= right - d; ++j)
            if (v[j] >= 0 && v[j + d] >= 0) pair[1].push_back(static_cast<short>(v[j + d] - v[j]));
    out[0] = static_cast<short>(left);
    out[1] = static_cast<short>(f1);
    out[2] = static_cast<short>(f2);
    out[3] = static_cast<short>(right);
}

void get_slant(SlopeHist* pair, int, long d, long* x, long* y) {
    if (pair == nullptr || x == nullptr || y == nullptr) return;
    *x = 1;
    *y = 0;
    // On equal sizes the second histogram is used.
    const bool useFirst = pair[1].size() < pair[0].size();
    SlopeHist& h = useFirst ? pair[0] : pair[1];
    if (h.empty()) return;
    // Sorting reorders the caller's histogram, and lets the cut below drop the largest tenth as
    // outliers. Ten values keep 9, two keep 1, and a single value is kept.
    std::sort(h.begin(), h.end());
    long k = static_cast<long>(h.size());
    if (k > 1) k = k * 9 / 10;
    std::uint32_t s = 0;
    for (long i = 0; i < k; ++i) s += static_cast<std::uint32_t>(static_cast<long>(h[i]));
    if (s == 0) return;
    // The vector is the mean step over distance d without dividing: nine kept values of 1 with d =
    // 8 give (72, 9). The second histogram gives the same with the axes exchanged.
    if (useFirst) {
        *x = d * k;
        *y = static_cast<long>(s);
    } else {
        *x = static_cast<long>(s);
        *y = d * k;
    }
}

// Subtracting the chord's slope from each value gives both ends the same key, so the extreme key
// marks the point furthest from the chord. For 0, 5, 2, 3, 4 over indexes 0 to 4 the keys are 0,
// 4, 0, 0, 0: side 1 returns 1, and side 0 returns first, as nothing lies beyond the chord.
long GetContactPoint(const long* v, long first, long end, int side) {
    // Also keeps len from being zero in the divisions below.
    if (first == end) return end;
    const long delta = v[end] - v[first];
    const long len = end - first;
    long best = first;
    long bestKey = v[first] - first * delta / len;
    for (long i = first + 1; i <= end; ++i) {
        if (v[i] < 0) continue;
        const long key = v[i] - i * delta / len;
        // The strict comparison keeps the earliest of equal keys, so points level with the chord
        // do not cause a split.
        if (side == 0 ? key < bestKey : key > bestKey) {
            best = i;
            bestKey = key;
        }
    }
    return best;
}

long EnumContactPoint(const long* v, long first, long end, int side, Outline& outline, long* extreme, bool top) {
    // An in-order walk over the contact-point splits with an explicit stack:
    // a long profile can split thousands of times, too deep for a small
    // thread stack if done recursively. An entry is either an interval to
    // split (isPoint false) or a point to append.
    struct Item {
        long first;
        long end;
        bool isPoint;
    };
    std::vector<Item> stack;
    stack.push_back({first, end, false});
    long appended = 0;
    // True only for the first interval popped, so extreme gets the split of the whole range and is
    // left untouched if there is none.
    bool outer = top;
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.isPoint) {
            outline.push_back(item.first);
            ++appended;
            continue;
        }
        if (item.first == item.end) {
            outer = false;
            continue;
        }
        const long l = GetContactPoint(v, item.first, item.end, side);
        // An end point as result means nothing lies beyond the chord. Any other l is strictly
        // inside, so both halves are shorter and the walk ends.
        if (l == item.first || l == item.end) {
            outer = false;
            continue;
        }
        if (outer && extreme != nullptr) *extreme = l;
        outer = false;
        // Pushed in reverse, so the left part is finished before l is appended and the right part
        // comes last. Splits at 4, then 2 and 7, are appended as 2, 4, 7.
        stack.push_back({l, item.end, false});
        stack.push_back({l, l, true});
        stack.push_back({item.first, l, false});
    }
    return appended;
}

void get_outline(const long* v, long first, long end, Outline& outline, long* extreme) {
    get_outline_ex(v, first, end, outline, extreme, true);
}

// Both ends are added here because the walk appends only inner points; when first equals end, that
// index appears twice.
void get_outline_ex(const long* v, long first, long end, Outline& outline, long* extreme, bool flag) {
    outline.push_back(first);
    EnumContactPoint(v, first, end, flag ? 0 : 1, outline, extreme, true);
    outline.push_back(end);
}

// The caller must make sure the whole window around p is readable, as no bounds are checked. For
// an even n the upper of the two middle values is returned.
long get_median_value(const long* p, long n) {
    if (p == nullptr) return 0;
    if (n <= 2) return p[0];
    std::vector<long> window(p - n / 2, p - n / 2 + n);
    std::nth_element(window.begin(), window.begin() + n / 2, window.end());
    return window[static_cast<std::size_t>(n / 2)];
}

void revise_median(long* v, long n, long range) {
    // The window must be odd so that it is centred on its entry; callers
    // derive it from resolutions and make it odd first.
    assert(range < 1 || range % 2 == 1);
    if (n <= 0 || range <= 1) return;
    // Where assert is compiled out, an even range is widened by one instead.
    if (range % 2 == 0) ++range;
    const long half = range / 2;
    // Medians are taken from this copy, so values already written to v do not feed into later
    // windows. With range 3, the array 5, 9, 5 is padded to 5, 5, 9, 5, 5 and becomes 5, 5, 5.
    // Entries of -1 take part as ordinary values.
    std::vector<long> padded(static_cast<std::size_t>(n + 2 * half));
    std::fill(padded.begin(), padded.begin() + half, v[0]);
    std::copy(v, v + n, padded.begin() + half);
    std::fill(padded.begin() + half + n, padded.end(), v[n - 1]);
    std::vector<long> window(static_cast<std::size_t>(range));
    for (long i = 0; i < n; ++i) {
        // Copied afresh for each entry because nth_element reorders the window.
        std::copy(padded.begin() + i, padded.begin() + i + range, window.begin());
        std::nth_element(window.begin(), window.begin() + half, window.end());
        v[i] = window[static_cast<std::size_t>(half)];
    }
}

namespace {

// An existing file is replaced, and a null path or a failed open is silently ignored.
template <typename It>
void writeValues(It begin, It end, const char* path) {
    if (path == nullptr) return;
    FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    for (It it = begin; it != end; ++it) std::fprintf(f, "%d \n", static_cast<int>(*it));
    std::fclose(f);
}

}  // namespace

void dump_hist(const SlopeHist& h, const char* path) { writeValues(h.begin(), h.end(), path); }

// Without values no file is touched, while the vector form writes an empty file for an empty
// histogram.
void dump_hist(const short* v, long n, const char* path) {
    if (v == nullptr || n <= 0) return;
    writeValues(v, v + n, path);
}
