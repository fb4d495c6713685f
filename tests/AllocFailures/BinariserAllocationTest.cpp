// Allocation failures of the whole-page binarisers (adaptive region, type 8,
// and edge extraction, type 10): every allocation a call makes is failed in
// turn, the first, then the second, and so on, until a call makes no more.
// Each failed call must answer as the binarisers promise (declined before
// the first destination row is written, the reason left as the last
// error), or, where the failure is absorbed, give the page's full answer;
// and it must give back everything it took. The sanitizer tree checks the
// same for leaks at exit.
//
// The program replaces the global allocation functions, so it has a
// program of its own: the n-th request after arming fails, whether made
// through operator new (throwing or not) or for a pixel buffer
// (Kez/PageMemory.h's request check).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "Kez/KezResult.h"
#include "Kez/PageMemory.h"
#include "KezIp/AdaptRegionStats.h"
#include "KezIp/Binalize.h"
#include "support/BinRecord.h"
#include "support/RawImage.h"

// The replacements below hand out and take back malloc's blocks.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Requests still to pass before the one that fails; below 0 nothing fails.
std::atomic<long> g_countdown{-1};
std::atomic<bool> g_failedOne{false};
// Blocks from operator new not yet deleted.
std::atomic<long> g_liveBlocks{0};

bool requestPasses() noexcept {
    if (g_countdown.load(std::memory_order_relaxed) < 0) return true;
    if (g_countdown.fetch_sub(1, std::memory_order_relaxed) != 0) return true;
    g_failedOne.store(true, std::memory_order_relaxed);
    return false;
}

bool pageRequestPasses(std::size_t) noexcept { return requestPasses(); }

void* take(std::size_t size) noexcept {
    if (!requestPasses()) return nullptr;
    void* p = std::malloc(size != 0 ? size : 1);
    if (p != nullptr) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void give(void* p) noexcept {
    if (p == nullptr) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = take(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = take(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }

namespace {

using KezTest::RawImage;

struct Outcome {
    int answer = 0;
    int lastError = 0;
    std::vector<std::uint8_t> page;
    long blocksKept = 0;   // operator new blocks the call did not give back
    long buffersKept = 0;  // pixel buffers the call did not give back
    bool failed = false;   // whether the armed request came
};

// Strokes of text on a page lit unevenly: the binarisers' block
// statistics, smoothing, edge correction and edge scan all have work.
RawImage textPage() {
    const std::int64_t W = 75, H = 53;
    RawImage page(W, H, W + 5, 8, 1);
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            const bool stroke = (x % 19 >= 5 && x % 19 < 11) || (y % 23 >= 9 && y % 23 < 12 && x > 30);
            page.row(y)[x] = static_cast<std::uint8_t>((stroke ? 35 : 190) + x / 2 + y / 4);
        }
    return page;
}

// One call through the handle interface with the `fail`-th request (from
// 0) failing; -1 fails none.
Outcome binarise(std::uint32_t type, RawImage& page, long fail) {
    RawImage out(page.info.lWidth, page.info.lHeight, (page.info.lWidth + 7) / 8 + 2, 1, 1, 0x00);
    tagBINFUNCINFO rec = KezTest::binRecord(type, 128, 128);
    Outcome o;
    const long blocks = g_liveBlocks.load();
    const long buffers = Kez::PageMemory::liveBuffers();
    g_failedOne = false;
    g_countdown = fail;
    o.answer = BinalizeRectEx(out.desc(), page.desc(), &rec);
    o.lastError = IpGetLastError();
    ReleaseBinalizeHandle(&rec);
    g_countdown = -1;
    o.failed = g_failedOne;
    o.blocksKept = g_liveBlocks.load() - blocks;
    o.buffersKept = Kez::PageMemory::liveBuffers() - buffers;
    o.page = out.bytes;
    return o;
}

class BinariserAllocation : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { Kez::PageMemory::setRequestCheck(pageRequestPasses); }
    void TearDown() override { Kez::PageMemory::setRequestCheck(nullptr); }
};

TEST_P(BinariserAllocation, EachFailedRequestIsDeclinedCleanlyOrAbsorbed) {
    const std::uint32_t type = GetParam();
    RawImage page = textPage();
    binarise(type, page, -1);  // anything made once per process is made now
    const Outcome whole = binarise(type, page, -1);
    ASSERT_EQ(whole.answer, 0);
    ASSERT_EQ(whole.lastError, 0);
    ASSERT_EQ(whole.blocksKept, 0);
    ASSERT_EQ(whole.buffersKept, 0);
    const std::vector<std::uint8_t> untouched(whole.page.size(), 0x00);
    ASSERT_NE(whole.page, untouched);  // the page has black in it

    long requests = 0;
    int declined = 0;
    for (;; ++requests) {
        ASSERT_LT(requests, 10000) << "a call that never ends its requests";
        const Outcome o = binarise(type, page, requests);
        if (!o.failed) break;  // the call made fewer requests: all were failed once
        SCOPED_TRACE(::testing::Message() << "request " << requests << " failed");
        EXPECT_EQ(o.blocksKept, 0);
        EXPECT_EQ(o.buffersKept, 0);
        if (o.page == whole.page) {
            // Absorbed: the full answer, as if nothing had failed.
            EXPECT_EQ(o.answer, 0);
            EXPECT_EQ(o.lastError, 0);
            continue;
        }
        ++declined;
        EXPECT_EQ(o.page, untouched) << "a row was written before the failure";
        if (o.answer == 0) {
            // Declined: the reason left for the caller.
            EXPECT_TRUE(o.lastError == static_cast<int>(Kez::IPERR_NOMEM) || o.lastError == kBinErrSmoothRows)
                << "last error " << o.lastError;
        } else {
            EXPECT_EQ(o.answer, -1);  // the binariser itself could not be made
        }
    }
    EXPECT_GT(requests, 0);
    EXPECT_GT(declined, 0);
    std::printf("type %u: %ld requests, each failed in turn; %d declined\n", type, requests, declined);
}

INSTANTIATE_TEST_SUITE_P(WholePage, BinariserAllocation, ::testing::Values(BFUNC_ADAPTREGION, BFUNC_EXTRACTEDGE),
                         [](const auto& info) { return info.param == BFUNC_ADAPTREGION ? "AdaptRegion" : "ExtractEdge"; });

}  // namespace
