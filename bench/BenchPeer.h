// A general-purpose image library as a peer for the stages' benchmarks,
// when the build found one (bench/CMakeLists.txt defines KEZ_BENCH_PEER):
// its cases run on the same page in the same process, so a ratio comes
// from one run on one core. Nothing of the library depends on it. Without
// it each peer case is still registered and skipped with a message.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Kez/KezTypes.h"

#if KEZ_BENCH_PEER
#include <malloc.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace KezBench {

#if KEZ_BENCH_PEER
// The peer takes its working pages from the C library's heap afresh in
// every call. Left to itself, that heap either keeps such pages for the
// next call or gives them back to the system, depending on the blocks the
// process freed before (its thresholds move with them): the same peer
// case took twice as long with one selection of cases as with another,
// the difference the first touch of new memory. A program that works page
// after page keeps them, so the peer runs that way from the start: blocks
// up to the largest threshold (32 MiB, a colour A4 page at 300 dpi) come
// from the heap, and what is freed stays there. Our own pages come from
// the page pool (Kez/PageMemory.h), which these settings do not touch.
inline const bool steadyPeerHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// The peer's view of a page's pixels (8-bit gray or pixel-order colour),
// without a copy; the peer works on one thread.
inline cv::Mat peerView(const Kez::tagIMAGEINFO& page) {
    cv::setNumThreads(1);
    return cv::Mat(static_cast<int>(page.lHeight), static_cast<int>(page.lWidth), page.lSpp == 3 ? CV_8UC3 : CV_8UC1,
                   page.lpImage, static_cast<std::size_t>(page.lSync));
}
#endif

// The best of a case's repetitions (--benchmark_repetitions=N), reported
// as "_min" beside the mean and median: on a loaded machine the fastest
// run is the one least disturbed. Register with
// ->ComputeStatistics("min", KezBench::fastest).
inline double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Whether the peer is there; when not, the case is marked skipped.
inline bool peerPresent(benchmark::State& state) {
#if KEZ_BENCH_PEER
    (void)state;
    return true;
#else
    state.SkipWithError("no peer image library was found at build time (optional, for comparison only)");
    return false;
#endif
}

}  // namespace KezBench
