// Hot pixel loops are compiled twice on x86-64, for the baseline processor
// and for AVX2, and the loader picks the variant the machine runs; both are
// vectorised at the highest optimisation level whatever the build's own
// level. The results are the same; only the width of the vector
// instructions differs. Sanitizer builds keep both clones, so the sanitizer
// pass runs the variant this machine takes; the thread sanitizer's build
// has the baseline alone, since the loader runs the clones' resolvers
// before that sanitizer's run-time is up.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KEZ_KERNEL_CLONES __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define KEZ_KERNEL_CLONES
#endif

// Loops that copy a few bytes per step must not become a library call per
// step.
#if defined(__GNUC__) && !defined(__clang__)
#define KEZ_NO_CALL_PATTERNS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define KEZ_NO_CALL_PATTERNS
#endif
