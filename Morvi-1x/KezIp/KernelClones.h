// Hot pixel loops are compiled twice on x86-64: for the baseline processor
// and for AVX2, and the loader picks the variant the machine runs. The
// results are the same; only the width of the vector instructions differs.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define KEZ_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KEZ_KERNEL_CLONES
#endif
