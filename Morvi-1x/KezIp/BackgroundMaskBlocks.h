// The vector path's blocks, written once for both instruction sets' vector
// operations (BackgroundMaskKernels.cpp: Ssse3, Avx2). That file includes
// this one once per set, inside a region that compiles every function in it
// for that set: these templates pass vectors by value from function to
// function, which a function compiled for no particular set may not do with
// AVX2's. Hence no include guard; nothing else includes it.

template <class O>
inline typename O::V absoluteDifference(typename O::V a, typename O::V b) {
    return O::orV(O::subs(a, b), O::subs(b, a));
}

// ORs the signs of the lanes, in mask order, into the mask bytes.
template <class O>
inline void orSigns(std::uint8_t* mask, typename O::V v) {
    const std::uint32_t bits = O::signs(v);
    for (int b = 0; b < O::kPixels / 8; ++b) mask[b] |= static_cast<std::uint8_t>(bits >> (8 * b));
}

// The pixels of the byte tests t0, t1, t2 (48 bytes a block), one a lane:
// each pixel's three bytes OR-ed (sum false) or added with saturation.
template <class O>
inline typename O::V gatherPixels(typename O::V t0, typename O::V t1, typename O::V t2, bool sum,
                                  const Gathers& order) {
    using V = typename O::V;
    const auto add = [sum](V a, V b) { return sum ? O::adds(a, b) : O::orV(a, b); };
    const V a = add(add(t0, O::template join<1>(t1, t0)), O::template join<2>(t1, t0));
    const V b = add(add(t1, O::template join<1>(t2, t1)), O::template join<2>(t2, t1));
    const V c = add(add(t2, O::template down<1>(t2)), O::template down<2>(t2));
    return O::orV(O::orV(O::shuffle(a, O::table(order.from[0])), O::shuffle(b, O::table(order.from[1]))),
                  O::shuffle(c, O::table(order.from[2])));
}

// All ones in the lanes at least `least`.
template <class O>
inline typename O::V atLeast(typename O::V v, typename O::V least) {
    return O::eq(O::maxV(v, least), v);
}

// The whole blocks of pixels from x on; answers the pixels done.
template <class O>
inline std::int64_t outsideBlocks(const std::uint8_t* row, std::int64_t x, std::int64_t width, int spp,
                                  const std::uint8_t* lo, const std::uint8_t* hi, std::uint8_t* mask) {
    using V = typename O::V;
    const V zero = O::zero(), ones = O::eq(zero, zero), maskOrder = O::table(kMaskOrder);
    if (spp == 3) {
        alignas(16) std::uint8_t l[3][16], h[3][16];
        for (int f = 0; f < 3; ++f)
            for (int i = 0; i < 16; ++i) {
                l[f][i] = lo[(i + f) % 3];
                h[f][i] = hi[(i + f) % 3];
            }
        V vl[3], vh[3];
        for (int f = 0; f < 3; ++f) vl[f] = O::table(l[f]), vh[f] = O::table(h[f]);
        for (; x + O::kPixels <= width; x += O::kPixels) {
            V t[3];
            for (int f = 0; f < 3; ++f) {
                const V v = O::loadBlocks(row + 3 * x + 16 * f, 48);
                t[f] = O::orV(O::subs(vl[f], v), O::subs(v, vh[f]));
            }
            const V any = gatherPixels<O>(t[0], t[1], t[2], false, kMaskOrderGathers);
            orSigns<O>(mask + x / 8, O::xorV(O::eq(any, zero), ones));
        }
    } else {
        const V vl = O::splat(lo[0]), vh = O::splat(hi[0]);
        for (; x + O::kPixels <= width; x += O::kPixels) {
            const V v = O::load(row + x);
            const V any = O::orV(O::subs(vl, v), O::subs(v, vh));
            orSigns<O>(mask + x / 8, O::shuffle(O::xorV(O::eq(any, zero), ones), maskOrder));
        }
    }
    return x;
}

// The whole blocks from pixel k on among the n pixels with a right
// neighbour, for a level below 255, `last` holding in its last lane the
// right pair flag of pixel k - 1; answers the pixels done and leaves in
// `last` the right pairs of the last block. Lane j of the right pairs,
// shifted by one lane, is the pair (j - 1, j).
template <class O>
inline std::int64_t edgeBlocks(const std::uint8_t* p, const std::uint8_t* q, std::int64_t k, std::int64_t n, int spp,
                               std::uint16_t level, std::uint8_t* maskP, std::uint8_t* maskQ, typename O::V& last) {
    using V = typename O::V;
    const V least = O::splat(static_cast<std::uint8_t>(level + 1)), maskOrder = O::table(kMaskOrder);
    for (; k + O::kPixels <= n; k += O::kPixels) {
        V dv, dh;
        if (spp == 3) {
            const std::uint8_t *a = p + 3 * k, *b = q + 3 * k;
            V v[3], h[3];
            for (int f = 0; f < 3; ++f) {
                const V here = O::loadBlocks(a + 16 * f, 48);
                v[f] = absoluteDifference<O>(here, O::loadBlocks(b + 16 * f, 48));
                h[f] = absoluteDifference<O>(here, O::loadBlocks(a + 16 * f + 3, 48));
            }
            dv = gatherPixels<O>(v[0], v[1], v[2], true, kPixelOrder);
            dh = gatherPixels<O>(h[0], h[1], h[2], true, kPixelOrder);
        } else {
            const V here = O::load(p + k);
            dv = absoluteDifference<O>(here, O::load(q + k));
            dh = absoluteDifference<O>(here, O::load(p + k + 1));
        }
        const V below = atLeast<O>(dv, least), right = atLeast<O>(dh, least);
        const V here = O::orV(O::orV(below, right), O::previous(right, last));
        orSigns<O>(maskP + k / 8, O::shuffle(here, maskOrder));
        orSigns<O>(maskQ + k / 8, O::shuffle(below, maskOrder));
        last = right;
    }
    return k;
}
