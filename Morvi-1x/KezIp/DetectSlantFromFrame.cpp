#include "KezIp/DetectSlantFromFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Kez/KezPaths.h"
#include "Kez/KezResult.h"
#include "KezIp/Hist.h"
#include "KezIp/slant_fnc.h"

namespace {

using Profile = std::vector<long>;
using Segments = std::vector<tagVECTOR_INFO>;

constexpr long kNoEdge = -1;
constexpr double kDiscarded = -1.0;

long to16(long v) { return static_cast<std::int16_t>(v); }

// The high profile turned outside in, its outer side at the small values:
// every value v becomes base - v (a negative base gives way to the largest
// value of the profile).
void revise_vec_value(std::vector<long>& v, long base) {
    if (base < 0) base = *std::max_element(v.begin(), v.end());
    for (long& x : v)
        if (x >= 0) x = to16(base - x);
}

// Pi as this code has always taken it.
constexpr double pi() { return 3.1415; }

double degreesOf(double y, double x) {
    const double d = std::atan(y / x) * 180.0 / pi();
    return std::isnan(d) ? 0.0 : d;
}

double fold(double d) { return d > 45.0 ? 90.0 - d : d; }
// Two directions less than k degrees apart (folded about 45 degrees).
bool IsNear(double d1, double d2, double k) { return std::fabs(fold(d1) - fold(d2)) < k; }

bool discarded(const tagVECTOR_INFO& v) { return v.confidence == kDiscarded; }
// An empty candidate: all zero, discarded.
void clean_vinfo(tagVECTOR_INFO& v) { v = {0, 0, 0.0, 0.0, 0.0, kDiscarded}; }
// A candidate out of the choice: discarded, of no length.
void disable(tagVECTOR_INFO& v) {
    v.confidence = kDiscarded;
    v.length = 0.0;
}

// The bounded array of this code: appends past the capacity are dropped.
class CKezArray {
public:
    explicit CKezArray(std::size_t capacity) : m_capacity(capacity) { m_items.reserve(capacity); }
    void Add(long v) {
        if (m_items.size() < m_capacity) m_items.push_back(v);
    }
    const std::vector<long>& items() const { return m_items; }

private:
    std::size_t m_capacity;
    std::vector<long> m_items;
};

using FrameSlant::Indexes;

// The key indices of both profiles.
void get_4indexes(const Profile& low, const Profile& high, Indexes& il, Indexes& ih) {
    il = FrameSlant::get_4index(low);
    ih = FrameSlant::get_4index(high);
}

// The first position of (f, e) lying furthest inside the chord; -1 when
// no position has an edge.
long GetContactPoint(const Profile& w, long f, long e) {
    long best = -1;
    double least = 0.0;
    for (long k = f; k <= e; ++k) {
        if (w[k] < 0) continue;
        const double value =
            static_cast<double>(w[k]) - static_cast<double>(k * (w[e] - w[f])) / static_cast<double>(e - f);
        if (best < 0 || value < least) {
            best = k;
            least = value;
        }
    }
    return best;
}

// Splits (f, e) at its contact point, six levels deep at most, appending
// the splits in order.
void EnumContactPoint(const Profile& w, long f, long e, int depth, CKezArray& out) {
    if (depth >= 6 || e - f < 2) return;
    const long best = GetContactPoint(w, f, e);
    if (best < 0 || best == f || best == e) return;
    EnumContactPoint(w, f, best, depth + 1, out);
    out.Add(best);
    EnumContactPoint(w, best, e, depth + 1, out);
}

// The profile with every missing edge set to the base.
void revise_outline_data(const Profile& v, long base, Profile& w) {
    w.resize(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) w[k] = v[k] < 0 ? base : v[k];
}

// The first and the last position holding a value (0 and count - 1 when
// none does): the ends of the outline.
long get_left_index(const Profile& v) {
    const auto k = std::find_if(v.begin(), v.end(), [](long x) { return x >= 0; });
    return k == v.end() ? 0 : static_cast<long>(k - v.begin());
}

long get_right_index(const Profile& v) {
    const auto k = std::find_if(v.rbegin(), v.rend(), [](long x) { return x >= 0; });
    return k == v.rend() ? static_cast<long>(v.size()) - 1 : static_cast<long>(v.rend() - k) - 1;
}

// The outer outline's positions; `w` receives the profile with every
// missing edge set to the base.
std::vector<long> get_outline_data(const Profile& v, long base, Profile& w) {
    const long n = static_cast<long>(v.size());
    revise_outline_data(v, base, w);
    const long a = get_left_index(v), b = get_right_index(v);
    CKezArray outline(static_cast<std::size_t>(n / 2 + 1));
    outline.Add(a);
    EnumContactPoint(w, a, b, 0, outline);
    outline.Add(b);
    return outline.items();
}

// How far the profile between positions j and g lies inside the chord,
// past `offset`, summed; 0 when j = g.
double get_area(const Profile& w, long j, long g, long offset) {
    if (g == j) return 0.0;
    const double f = static_cast<double>(w[g] - w[j]) / static_cast<double>(g - j);
    const double c = static_cast<double>(w[g]) - static_cast<double>(g) * f;
    double area = 0.0;
    for (long k = j; k <= g; ++k)
        area += std::max(0.0, static_cast<double>(w[k]) - (static_cast<double>(k) * f + c) - static_cast<double>(offset));
    return area;
}

// The segments between neighbouring outline positions; `offset` is half a
// millimetre across the frame.
Segments get_vector_data(const Profile& w, const std::vector<long>& outline, long offset) {
    Segments list;
    const long n = static_cast<long>(w.size());
    if (outline.size() < 2) {
        list.push_back({1, 0, 0.0, 1.0, 0.0, 0.0});
        return list;
    }
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
        const long j = outline[i], g = outline[i + 1];
        if (j > g || g >= n) continue;
        tagVECTOR_INFO s{g - j, w[g] - w[j], 0.0, 0.0, 0.0, 0.0};
        s.length = std::sqrt(static_cast<double>(s.x * s.x + s.y * s.y));
        s.area = get_area(w, j, g, offset);
        s.confidence = s.length == 0.0 ? kDiscarded : s.area / s.length;
        list.push_back(s);
    }
    return list;
}

// Both sides' segments turned into the first quadrant.
void revise_vector_left(tagVECTOR_INFO& s) {
    if (s.x * s.y < 0) {
        const std::int64_t x = s.x;
        s.x = std::abs(s.y);
        s.y = std::abs(x);
    } else if (s.x == 0) {
        s.x = s.y;
        s.y = 0;
    }
    s.degree = degreesOf(static_cast<double>(s.y), static_cast<double>(s.x));
}

void revise_vector_right(tagVECTOR_INFO& s) {
    if (s.x * s.y < 0) {
        s.x = std::abs(s.x);
        s.y = std::abs(s.y);
    } else if (s.x * s.y > 0) {
        std::swap(s.x, s.y);
    }
    s.degree = degreesOf(static_cast<double>(s.y), static_cast<double>(s.x));
}

// One side's segments, turned into the first quadrant by that side's rule.
enum class Side { Left, Right };

Segments classify_get_vector(const Profile& v, long base, long offset, Side side) {
    Profile w;
    Segments list = get_vector_data(w, get_outline_data(v, base, w), offset);
    for (tagVECTOR_INFO& s : list) {
        if (side == Side::Left)
            revise_vector_left(s);
        else
            revise_vector_right(s);
    }
    return list;
}

double partyLength(const Segments& list, const tagVECTOR_INFO& s) {
    double length = 0.0;
    for (const tagVECTOR_INFO& r : list)
        if (!discarded(r) && IsNear(r.degree, s.degree, 0.5)) length += r.length;
    return length;
}

// The segments of the list within half a degree of `s`, summed into `c`.
void get_party(const Segments& list, const tagVECTOR_INFO& s, tagVECTOR_INFO& c) {
    c = {0, 0, 0.0, 0.0, 0.0, 0.0};
    for (const tagVECTOR_INFO& r : list) {
        if (!discarded(r) && IsNear(r.degree, s.degree, 0.5)) FrameSlant::add_same_dir_vec(c, r);
    }
    c.degree = degreesOf(static_cast<double>(c.y), static_cast<double>(c.x));
}

tagVECTOR_INFO get_party(const Segments& list, const tagVECTOR_INFO& s) {
    tagVECTOR_INFO c;
    get_party(list, s, c);
    return c;
}

// A segment with its party length, as the candidate order sees it.
struct Ranked {
    const tagVECTOR_INFO* s;
    double party;
};

// The candidate order (a before b): kept segments before discarded ones,
// then the greater party length first.
struct CJudge {
    bool operator()(const Ranked& a, const Ranked& b) const {
        if (discarded(*a.s) || discarded(*b.s)) return !discarded(*a.s) && discarded(*b.s);
        return a.party > b.party;
    }
};

// The two strongest directions of one side: the party of the longest
// group, and that of the next group at least 2 degrees away.
void get_candidate(const Segments& list, tagVECTOR_INFO* candidate) {
    clean_vinfo(candidate[0]);
    clean_vinfo(candidate[1]);
    std::vector<Ranked> sorted;
    for (const tagVECTOR_INFO& s : list) sorted.push_back({&s, discarded(s) ? 0.0 : partyLength(list, s)});
    std::stable_sort(sorted.begin(), sorted.end(), CJudge{});
    if (sorted.empty() || discarded(*sorted[0].s)) return;
    const tagVECTOR_INFO& first = *sorted[0].s;
    candidate[0] = get_party(list, first);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const tagVECTOR_INFO& s = *sorted[i].s;
        if (discarded(s)) break;
        if (IsNear(s.degree, first.degree, 2.0)) continue;
        candidate[1] = get_party(list, s);
        break;
    }
}

bool operator==(const tagVECTOR_INFO& a, const tagVECTOR_INFO& b) {
    return a.confidence == b.confidence && a.degree == b.degree && a.length == b.length && a.x == b.x && a.y == b.y;
}

// Each side's candidates gain their own length for every candidate of the
// other side within a degree of them.
void majority(tagVECTOR_INFO* c) {
    double length[4];
    for (int i = 0; i < 4; ++i) length[i] = c[i].length;
    for (int l = 0; l < 2; ++l) {
        for (int r = 2; r < 4; ++r) {
            if (discarded(c[l]) || discarded(c[r]) || !IsNear(c[l].degree, c[r].degree, 1.0)) continue;
            c[l].length += length[l];
            c[r].length += length[r];
        }
    }
}

Kez::tagPOINT get_slant_from_candidates(tagVECTOR_INFO* c) {
    const bool left = !discarded(c[0]), right = !discarded(c[2]);
    const tagVECTOR_INFO* chosen = nullptr;
    if (left && right) {
        if (c[1] == c[0]) disable(c[1]);
        if (c[3] == c[2]) disable(c[3]);
        majority(c);
        const tagVECTOR_INFO& l = FrameSlant::max_vec_info(c[0], c[1]);
        const tagVECTOR_INFO& r = FrameSlant::max_vec_info(c[2], c[3]);
        chosen = l.length > r.length * 110.0 / 100.0 ? &l : &r;
    } else if (left) {
        chosen = !discarded(c[1]) && c[1].confidence < c[0].confidence ? &c[1] : &c[0];
    } else if (right) {
        chosen = !discarded(c[3]) && c[3].confidence < c[2].confidence ? &c[3] : &c[2];
    }
    if (chosen == nullptr) return {1, 0};
    return FrameSlant::SlantOfDirection(chosen->x, chosen->y);
}

// Discards the segments shorter than `limit` and the unsure ones.
void remove_lower_confidence(Segments& list, double limit) {
    for (tagVECTOR_INFO& s : list)
        if (s.length < limit || s.confidence > 0.6) s.confidence = kDiscarded;
}

// The slant from both sides' turned segments: the short and the unsure
// ones discarded, two candidates a side, the choice among them.
Kez::tagPOINT calc_slant(Segments& left, Segments& right, long xres, long yres) {
    const long gx = xres * 50 / 254, gy = yres * 50 / 254;
    const auto limit = static_cast<double>(static_cast<long>(std::sqrt(static_cast<double>(gx * gx + gy * gy))));
    remove_lower_confidence(left, limit);
    remove_lower_confidence(right, limit);
    tagVECTOR_INFO candidates[4];
    get_candidate(left, candidates);
    get_candidate(right, candidates + 2);
    return get_slant_from_candidates(candidates);
}

Kez::tagPOINT get_slant_core(const Profile& low, const Profile& high, long base, long xres, long yres) {
    const long offset = to16(yres * 50) / 2540;
    Segments left = classify_get_vector(low, base, offset, Side::Left);
    Segments right = classify_get_vector(high, base, offset, Side::Right);
    return calc_slant(left, right, xres, yres);
}

// Degrees of a run dt along the frame over w across it (0 when w is 0).
double endAngle(long dt, long w) {
    return w == 0 ? 0.0 : degreesOf(static_cast<double>(dt), static_cast<double>(std::abs(w)));
}

// A document whose ends meet the frame square and that is long enough is
// taken as lying straight.
void final_slant_check_for_tembra(Kez::tagPOINT& slant, const Profile& low, const Profile& high,
                                  const Indexes& il, const Indexes& ih, long base, long xres) {
    if (slant.x == 0 || slant.y == 0) return;
    auto back = [&](long k) { return high.empty() ? base : base - high[k]; };
    const long i = il.i0, vi = low[i], m = il.i3, vm = low[m];
    const long g = ih.i0, wg = back(g), r = ih.i3, wr = back(r);
    const long dt1 = g - i, w1 = wg - vi, dt2 = r - m, w2 = wr - vm;
    const bool firstPass = endAngle(dt1, w1) <= 2.0;
    const bool lastPass = w2 == 0 || endAngle(dt2, w2) <= 2.0;
    auto length = [](long dt, long w) {
        return static_cast<long>(std::sqrt(static_cast<double>(dt) * dt + static_cast<double>(w) * w));
    };
    const long longEnough = xres * 600 / 254;
    if (firstPass && lastPass && (length(dt1, w1) > longEnough || length(dt2, w2) > longEnough)) slant = {1, 0};
}

void get_points_core(const Kez::tagPOINT& slant, const Profile& low, const Profile& high, const Indexes& il,
                     const Indexes& ih, long xres, long yres, Kez::tagPOINT* corners);

// The outer sides of the bounding rectangle across the frame: the smaller
// of the low profile's values at its smallest, the larger of the high
// profile's (in coordinates) at its largest.
long get_lside(const Profile& low, const Indexes& il) { return std::min(low[il.i1], low[il.i2]); }
long get_rside(const Profile& high, const Indexes& ih) { return std::max(high[ih.i1], high[ih.i2]); }

// The bounding rectangle of both profiles (the high one in coordinates).
void get_rect(const Profile& low, const Profile& high, const Indexes& il, const Indexes& ih, Kez::tagPOINT* rect) {
    const long lowMin = get_lside(low, il), highMax = get_rside(high, ih);
    const long tmax = std::max(il.i3, ih.i3), tmin = std::min(il.i0, ih.i0);
    rect[0] = {lowMin, tmax};
    rect[1] = {highMax, tmax};
    rect[2] = {highMax, tmin};
    rect[3] = {lowMin, tmin};
}

void get_points(const Kez::tagPOINT& slant, const Profile& low, const Profile& reversedHigh, const Indexes& il,
                const Indexes& ih, long base, long xres, long yres, Kez::tagPOINT* corners, Kez::tagPOINT* rect) {
    Profile high = reversedHigh;
    for (long& v : high)
        if (v != kNoEdge) v = base - v;
    get_rect(low, high, il, ih, rect);
    if (slant.x == 0 || slant.y == 0) {
        std::copy(rect, rect + 4, corners);
        return;
    }
    get_points_core(slant, low, high, il, ih, xres, yres, corners);
}

// The corners fitted to the slant (both components non-zero) from the low
// profile and the high profile in coordinates.
void get_points_core(const Kez::tagPOINT& slant, const Profile& low, const Profile& high, const Indexes& il,
                     const Indexes& ih, long xres, long yres, Kez::tagPOINT* corners) {
    const long a = slant.x, b = slant.y;
    constexpr long kNone = std::numeric_limits<long>::max();
    long W1 = kNone, U1 = -kNone, U0 = kNone, W0 = -kNone;
    auto visit = [&](const Profile& v, long from, long to, auto&& take) {
        for (long t = from; t <= to; ++t) {
            if (v[t] == kNoEdge) continue;
            const long K = t * xres / yres;
            take((v[t] * b - K * a) / b, (v[t] * a + K * b) / a);
        }
    };
    auto far = [&](long w, long u) { W1 = std::min(W1, w), U1 = std::max(U1, u); };
    auto near = [&](long w, long u) { U0 = std::min(U0, u), W0 = std::max(W0, w); };
    visit(low, il.i2, il.i3, far);
    visit(high, ih.i2, ih.i3, far);
    visit(high, ih.i0, ih.i1, near);
    visit(low, il.i0, il.i1, near);
    // A side without an edge in its part gives no line; 0 keeps the arithmetic finite.
    for (long* p : {&W1, &W0, &U1, &U0})
        if (*p == kNone || *p == -kNone) *p = 0;
    const double F = static_cast<double>(a) / static_cast<double>(b);
    const double D = F + 1.0 / F;
    auto corner = [&](long Wa, long Ub) {
        const double T = static_cast<double>(Ub - Wa) / D;
        return Kez::tagPOINT{static_cast<std::int64_t>(T * F + static_cast<double>(Wa)), static_cast<std::int64_t>(T)};
    };
    corners[0] = corner(W1, U0);
    corners[1] = corner(W1, U1);
    corners[2] = corner(W0, U1);
    corners[3] = corner(W0, U0);
}

// The results before any work: no slant, every point at the origin.
void clean_result_arg(Kez::tagPOINT* slant, Kez::tagPOINT* corners, Kez::tagPOINT* rect) {
    *slant = {1, 0};
    std::fill(corners, corners + 4, Kez::tagPOINT{0, 0});
    std::fill(rect, rect + 4, Kez::tagPOINT{0, 0});
}

// The whole computation on 16-bit values held as longs; the profiles are
// smoothed in place.
void slantFromFrame(Profile& low, Profile& high, long base, long xres, long yres, Kez::tagPOINT* slant,
                    Kez::tagPOINT* corners, Kez::tagPOINT* rect) {
    clean_result_arg(slant, corners, rect);
    const long count = static_cast<long>(low.size());
    if (count == 0 || xres <= 0 || yres <= 0) return;
    const long range = get_median_range(xres);
    revise_median(low.data(), count, range);
    revise_median(high.data(), count, range);
    Indexes il, ih;
    get_4indexes(low, high, il, ih);
    *slant = get_slant_core(low, high, base, xres, yres);
    final_slant_check_for_tembra(*slant, low, high, il, ih, base, xres);
    get_points(*slant, low, high, il, ih, base, xres, yres, corners, rect);
}

}  // namespace

namespace FrameSlant {

Kez::tagPOINT SlantOfDirection(std::int64_t x, std::int64_t y) {
    if (x != 0 && y != 0) {
        std::int64_t p = x, q = y;
        while (q != 0) {
            const std::int64_t r = p % q;
            p = q;
            q = r;
        }
        x = std::abs(x / p);
        y = std::abs(y / p);
        reduction(x, y);
    }
    if (x != 0 && y != 0) return {y, x};
    return {1, 0};
}

int CountSingleFigures(std::int64_t v) {
    int n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

void reduction(std::int64_t& x, std::int64_t& y) {
    for (int extra = std::max(CountSingleFigures(x), CountSingleFigures(y)) - 5; extra > 0; --extra) x /= 10, y /= 10;
}

Indexes get_4index(const std::vector<long>& v) {
    const long n = static_cast<long>(v.size());
    Indexes r{0, n - 1, 0, n - 1};
    long first = -1, last = -1, least = std::numeric_limits<long>::max();
    for (long k = 0; k < n; ++k) {
        if (v[k] != kNoEdge) {
            if (first < 0) first = k;
            last = k;
        }
        if (v[k] >= 0 && v[k] < least) least = v[k];
    }
    if (first >= 0) r.i0 = first;
    if (last >= 0) r.i3 = last;
    if (least != std::numeric_limits<long>::max()) {
        r.i1 = static_cast<long>(std::find(v.begin(), v.end(), least) - v.begin());
        r.i2 = static_cast<long>(v.rend() - std::find(v.rbegin(), v.rend(), least)) - 1;
    }
    return r;
}

void add_same_dir_vec(tagVECTOR_INFO& sum, const tagVECTOR_INFO& s) {
    sum.length += s.length;
    sum.confidence += s.confidence;
    const bool crossed = (sum.y < sum.x && s.x < s.y) || (sum.x < sum.y && s.y < s.x);
    sum.x += crossed ? s.y : s.x;
    sum.y += crossed ? s.x : s.y;
}

const tagVECTOR_INFO& max_vec_info(const tagVECTOR_INFO& first, const tagVECTOR_INFO& second) {
    return !discarded(second) && second.length >= first.length ? second : first;
}

namespace {
bool g_debugDumps = false;
}  // namespace

void SetDebugDumps(bool on) { g_debugDumps = on; }

void dump_data(const char* name, const long* values, long count) {
    if (!g_debugDumps || name == nullptr || values == nullptr || std::strchr(name, '/') != nullptr) return;
    const std::string path = Kez::KezPaths::tmpRoot() + name;
    std::FILE* f = Kez::KezPaths::openForWriting(path.c_str(), Kez::KezPaths::OpenMode::Truncate);
    if (f == nullptr) return;
    for (long i = 0; i < count; ++i) std::fprintf(f, i == 0 ? "%ld" : ", %ld", values[i]);
    std::fputc('\n', f);
    std::fclose(f);
}

void dump_vector(const std::vector<tagVECTOR_INFO>&) {}
void dump_degree(const std::vector<tagVECTOR_INFO>&) {}
void dump_area(const std::vector<tagVECTOR_INFO>&) {}
void dump_pvvec(const std::vector<tagVECTOR_INFO>&) {}
void dump_confidence(const std::vector<tagVECTOR_INFO>&) {}
void dump_length(const std::vector<tagVECTOR_INFO>&) {}
void dump_xvec(const std::vector<long>&) {}
void dump_sort(const std::vector<tagVECTOR_INFO>&) {}
void dump_sort2(const std::vector<tagVECTOR_INFO>&) {}
void dump_candidate_left(const tagVECTOR_INFO*) {}
void dump_candidate_right(const tagVECTOR_INFO*) {}

}  // namespace FrameSlant

void get_slant_fromFrame(short* low, short* high, unsigned long count, short base, short xres, short yres,
                         Kez::tagPOINT* slant, Kez::tagPOINT* corners, Kez::tagPOINT* rect) {
    if (low == nullptr || high == nullptr || slant == nullptr || corners == nullptr || rect == nullptr) return;
    const std::size_t n = std::min<unsigned long>(count, kMaxFrameCount);
    Profile l(low, low + n), h(high, high + n);
    slantFromFrame(l, h, base, xres, yres, slant, corners, rect);
    std::copy(l.begin(), l.end(), low);
    std::copy(h.begin(), h.end(), high);
}

bool CWhiteBkg4PtDetector::GetSlant(const long* low, const long* high, long count, long base, unsigned short xres,
                                    unsigned short yres) {
    if (count <= 0 || low == nullptr || high == nullptr) return false;
    count = std::min<long>(count, kMaxFrameCount);
    Profile l(static_cast<std::size_t>(count)), h(static_cast<std::size_t>(count));
    for (long k = 0; k < count; ++k) {
        l[k] = to16(low[k]);
        h[k] = to16(high[k]);
    }
    if (base < 0) {
        base = -1;
        for (long k = 0; k < count; ++k) base = std::max({base, l[k], h[k]});
    }
    base = to16(base);
    revise_vec_value(h, base);
    slantFromFrame(l, h, base, to16(xres), to16(yres), &m_slant, m_corners, m_rect);
    if (m_bSwapXY) {
        std::swap(m_slant.x, m_slant.y);
        if (m_slant.x == 0 || m_slant.y == 0) m_slant = {0, 1};
        for (Kez::tagPOINT& p : m_corners) std::swap(p.x, p.y);
        for (Kez::tagPOINT& p : m_rect) std::swap(p.x, p.y);
    }
    return true;
}

void CDetectSlantAndSize_FromFrame::TakeResolutions(const tagKEZIMAGEINFO* image) {
    if (image == nullptr || image->ulSize < Kez::kImageInfoSize) return;
    m_lXResolution = image->lXResolution;
    m_lYResolution = image->lYResolution;
}

int CDetectSlantAndSize_FromFrame::InitProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC*) {
    TakeResolutions(image);
    return 0;
}

int CDetectSlantAndSize_FromFrame::ResultProc(tagKEZIMAGEINFO* image, tagDETECTSLANTSIZEEXBASIC* record) {
    if (record == nullptr) return Kez::GEOERR_PARAM;
    TakeResolutions(image);
    tagDETECTSLANTSIZEEX_FROMFRAME work{};
    const std::size_t size = std::min<std::size_t>(record->cbsize, kFromFrameRecordSize);
    std::memcpy(&work, record, size);
    // Everything after the size field goes back.
    auto writeBack = [&] {
        std::memcpy(reinterpret_cast<std::uint8_t*>(record) + 4, reinterpret_cast<const std::uint8_t*>(&work) + 4,
                    size - 4);
    };
    constexpr std::uint32_t kResults = SLANTSIZE_FLAG_RECT | SLANTSIZE_FLAG_CORNERS | SLANTSIZE_FLAG_SLANT;
    if ((work.basic.dwFlags & kResults) == 0) {
        writeBack();
        return 0;
    }
    if (work.dwFrameKind != FRAMEKIND_LINES && work.dwFrameKind != FRAMEKIND_COLUMNS) return Kez::GEOERR_UNSUPPORTED;
    if (work.pFrameLow == nullptr || work.pFrameHigh == nullptr) return Kez::GEOERR_PARAM;
    // Positions, values and resolutions are 16-bit in the computation.
    const auto count = static_cast<long>(static_cast<std::uint32_t>(work.lFrameCount));
    if (count > kMaxFrameCount || m_lXResolution <= 0 || m_lXResolution > 32767 || m_lYResolution <= 0 ||
        m_lYResolution > 32767)
        return Kez::GEOERR_PARAM;
    CWhiteBkg4PtDetector detector(work.dwFrameKind == FRAMEKIND_COLUMNS);
    if (!detector.GetSlant(work.pFrameLow, work.pFrameHigh, count, -1, static_cast<unsigned short>(m_lXResolution),
                           static_cast<unsigned short>(m_lYResolution)))
        return Kez::GEOERR_PARAM;

    tagDETECTSLANTSIZEEXRESULT result{};
    const Kez::tagPOINT* r = detector.m_rect;
    std::int64_t minX = r[0].x, maxX = r[0].x, minY = r[0].y, maxY = r[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, r[i].x), maxX = std::max(maxX, r[i].x);
        minY = std::min(minY, r[i].y), maxY = std::max(maxY, r[i].y);
    }
    result.rectXY = {minX, minY};
    result.rectSize = {maxX - minX + 1, maxY - minY + 1};
    const Kez::tagPOINT* p = detector.m_corners;
    const bool flat = detector.m_slant.y < detector.m_slant.x;
    result.leftTop = flat ? p[0] : p[3];
    result.rightTop = flat ? p[1] : p[0];
    result.leftBottom = flat ? p[3] : p[2];
    result.rightBottom = flat ? p[2] : p[1];
    result.slantVector = detector.m_slant;
    WriteResult(&work.basic, result);
    writeBack();
    return 0;
}

CDetectSlantAndSizeBase* CreateSlantFromFrameDetector() { return new CDetectSlantAndSize_FromFrame; }
