// The size detector's vector line comparison, written once for 16 and 32
// columns a step. DetectSize.cpp includes this file plainly for 16 columns
// (SSE2 registers; the greens SSSE3, the entries AVX2) and once more inside
// a region compiled for AVX2 (KezIp/TargetBlocks.h) for 32: the templates
// pass vectors by value, which a function compiled for no particular set
// may not do with AVX2's. Hence no include guard; nothing else includes it.

// The register of N columns.
template <long N>
struct ColumnsRegister {
    using Reg = __m128i;
};
template <>
struct ColumnsRegister<32> {
    using Reg = __m256i;
};

// The byte operations of a step on N columns (16 or 32).
template <long N>
struct Columns {
    static constexpr bool kWide = N == 32;
    using Reg = typename ColumnsRegister<N>::Reg;
    static constexpr long kCount = N;
    static constexpr unsigned kAll = kWide ? 0xFFFFFFFFu : 0xFFFFu;
    static Reg load(const unsigned char* p) {
        if constexpr (kWide) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        else return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(unsigned char* p, Reg v) {
        if constexpr (kWide) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static Reg all(unsigned char c) {
        if constexpr (kWide) return _mm256_set1_epi8(static_cast<char>(c));
        else return _mm_set1_epi8(static_cast<char>(c));
    }
    // The byte-wise operations of two registers, each by its narrow or wide
    // instruction.
#define KEZ_COLUMNS_OP(name, narrow, wide) \
    static Reg name(Reg a, Reg b) {        \
        if constexpr (kWide)               \
            return wide(a, b);             \
        else                               \
            return narrow(a, b);           \
    }
    KEZ_COLUMNS_OP(subs, _mm_subs_epu8, _mm256_subs_epu8)
    KEZ_COLUMNS_OP(either, _mm_or_si128, _mm256_or_si256)
    KEZ_COLUMNS_OP(equal, _mm_cmpeq_epi8, _mm256_cmpeq_epi8)
    KEZ_COLUMNS_OP(add, _mm_add_epi8, _mm256_add_epi8)
    KEZ_COLUMNS_OP(andNot, _mm_andnot_si128, _mm256_andnot_si256)
#undef KEZ_COLUMNS_OP
    static unsigned bits(Reg v) {
        if constexpr (kWide) return static_cast<unsigned>(_mm256_movemask_epi8(v));
        else return static_cast<unsigned>(_mm_movemask_epi8(v));
    }
    template <int kStep>
    static Reg samples(const unsigned char* line, long x) {
        if constexpr (!kWide) return samples16<kStep>(line, x);
        else if constexpr (kStep == 1) return load(line + x);
        else return greens32(line + 3 * x - 1);
    }
    // Of the N entries from v, those that are -1, as bits.
    static unsigned undefined(const long* v) {
        if constexpr (kWide) return undefined16(v) | undefined16(v + 16) << 16;
        else return undefined16(v);
    }
    // Sets to `value` the N entries from v whose byte in `mask` is set (see
    // set16), 16 at a time where `bits` has any.
    template <bool kUnsetOnly = false>
    static void set(long* v, Reg mask, unsigned bits, long value) {
        if constexpr (kWide) {
            if ((bits & 0xFFFFu) != 0) set16<kUnsetOnly>(v, _mm256_castsi256_si128(mask), value);
            if ((bits >> 16) != 0) set16<kUnsetOnly>(v + 16, _mm256_extracti128_si256(mask, 1), value);
        } else {
            set16<kUnsetOnly>(v, mask, value);
        }
    }
};

// The vector twin of compareLines: 16 columns a step (SSE2), 32 with AVX2.
// The run counters of a step are updated in the vector (a step above the
// run threshold adds one, wrapping at 256 as the byte counter does,
// anything else clears; a counter passing `run` is cleared); the few
// columns with an event (a run recorded, a first step, a last step) are
// then worked one by one. Steps above T0 come with the noise of a real
// scan all over the sheet, but a column takes only its first: with AVX2
// the columns whose first step is already set are dropped in the vector,
// so that the loop over the rest, which mispredicts as often as it runs,
// seldom runs. Last steps and run ends come and go with the edges of
// print: with AVX2 they are blended into their entries (set16) instead,
// without a branch per column. Most steps of a page (its margins, the
// paper between the lines of print) have neither a step above T0 nor a
// last step: their entries are then neither read nor written. The columns
// past the last whole step are left to the caller (compareLinesSteps: the
// plain loop).
// Green samples (a step of 3) are taken out of their pixels in the vector;
// those of the new line are kept at `keep` when it is not null, so that the
// line is read once: the comparisons D lines on take them from there.
template <class V, bool kRunsFirstSeen, bool kAvx2, int kOldStep, int kNewStep>
inline long compareColumns(const unsigned char* oldLine, const unsigned char* newLine, long width, unsigned char t0,
                           unsigned char t1, long run, long k, unsigned char* counter, long** arrays,
                           unsigned char* keep) {
    using Reg = typename V::Reg;
    long* rising = arrays[0];
    long* falling = arrays[1];
    long* firstStep = arrays[2];
    long* lastStep = arrays[3];
    const unsigned char runTh = kRunsFirstSeen ? t0 : t1;
    const long runStart = std::max(0L, k - run);
    const Reg runThV = V::all(runTh), t0V = V::all(t0), t1V = V::all(t1);
    const Reg one = V::all(1), zero = V::all(0), white = V::all(255);
    // A counter never passes a run of 255 lines or more.
    const bool runsEnd = run < 255;
    const Reg runV = V::all(static_cast<unsigned char>(runsEnd ? run : 255));
    long x0 = 0;
    for (; x0 + V::kCount <= width; x0 += V::kCount) {
        // A colour page's lines come from memory once each, at 48 bytes a
        // 16 columns: fetched 2 KiB ahead (into the next line at the end of
        // one) they arrive before the steps reach them. The line compared
        // with lies a few lines behind, still in the cache.
        if constexpr (kNewStep == 3) {
            const auto at = reinterpret_cast<std::uintptr_t>(newLine) + 3 * x0 + kFetchAhead;
            for (long f = 0; f < 3 * V::kCount; f += 64) _mm_prefetch(reinterpret_cast<const char*>(at + f), _MM_HINT_T0);
        }
        const Reg a = V::template samples<kOldStep>(oldLine, x0);
        const Reg b = V::template samples<kNewStep>(newLine, x0);
        if constexpr (kNewStep == 3) {
            if (keep != nullptr) V::store(keep + x0, b);
        }
        const Reg c = V::load(counter + x0);
        const Reg af = V::either(V::subs(a, b), V::subs(b, a));
        // Counters of the columns whose step is above the run threshold,
        // plus one; 0 elsewhere.
        const Reg quietRun = V::equal(V::subs(af, runThV), zero);
        const Reg counted = V::andNot(quietRun, V::add(c, one));
        const Reg ended = runsEnd ? V::andNot(V::equal(V::subs(counted, runV), zero), white) : zero;
        V::store(counter + x0, V::andNot(ended, counted));
        const unsigned runs = V::bits(ended);
        unsigned firsts = ~V::bits(V::equal(V::subs(af, t0V), zero)) & V::kAll;
        if constexpr (kAvx2) {
            if (firsts != 0) firsts &= V::undefined(firstStep + x0);
        }
        // Steps above T1 onto a sample other than 255.
        const Reg lastsV = V::andNot(V::either(V::equal(V::subs(af, t1V), zero), V::equal(b, white)), white);
        if constexpr (kAvx2) {
            if (runs != 0) {
                const Reg up = V::andNot(V::equal(V::subs(b, a), zero), ended);
                const Reg down = V::andNot(up, ended);
                V::template set<kRunsFirstSeen>(rising + x0, up, V::bits(up), runStart);
                V::template set<kRunsFirstSeen>(falling + x0, down, V::bits(down), runStart);
            }
        } else {
            for (unsigned m = runs; m != 0; m &= m - 1) {
                const long x = x0 + __builtin_ctz(m);
                long* target = oldLine[kOldStep * x] < newLine[kNewStep * x] ? rising : falling;
                if (!kRunsFirstSeen || target[x] == kUndefined) target[x] = runStart;
            }
        }
        for (unsigned m = firsts; m != 0; m &= m - 1) {
            const long x = x0 + __builtin_ctz(m);
            if (firstStep[x] == kUndefined) firstStep[x] = k;
        }
        const unsigned lasts = V::bits(lastsV);
        if constexpr (kAvx2) {
            if (lasts != 0) V::set(lastStep + x0, lastsV, lasts, k);
        } else {
            for (unsigned m = lasts; m != 0; m &= m - 1) lastStep[x0 + __builtin_ctz(m)] = k;
        }
    }
    return x0;
}

