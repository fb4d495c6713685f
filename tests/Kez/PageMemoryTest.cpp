#include <gtest/gtest.h>

#include <cstring>

#include "Kez/PageMemory.h"
#include "support/Sanitizers.h"

namespace PM = Kez::PageMemory;

// Either kind of buffer, once dirtied and released, comes back zero-filled
// from allocZeroed.
TEST(PageMemory, BuffersAreZeroedAlignedAndRecycled) {
    for (auto* alloc : {&PM::allocZeroed, &PM::allocUninitialised}) {
        for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{3} << 20, std::size_t{26} << 20}) {
            auto* p = static_cast<unsigned char*>(alloc(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
            EXPECT_GE(PM::capacity(p), size);
            std::memset(p, 0xFF, size);
            PM::release(p);
            // The next buffer of that size may be the recycled one: it must be zero again.
            auto* q = static_cast<unsigned char*>(PM::allocZeroed(size));
            ASSERT_NE(q, nullptr);
            for (std::size_t i = 0; i < size; i += 997) ASSERT_EQ(q[i], 0) << size << " at " << i;
            EXPECT_EQ(q[size - 1], 0);
            PM::release(q);
        }
        PM::trimPool();
        EXPECT_EQ(PM::pooledBytes(), 0u);
        EXPECT_EQ(alloc(SIZE_MAX - 16), nullptr);
    }
    PM::release(nullptr);
}

#ifdef KEZ_TEST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

// A released page-sized buffer goes to the pool and the next request of its
// size gets it back, cleared or filled as asked. Under the address checker
// the pool's blocks come from the checked heap: a released block is closed
// to every access until it is handed out again, a recycled one is open over
// exactly the requested bytes, and of blocks of one size the one released
// longest ago is handed out first.
TEST(PageMemory, PooledBuffersAreRecycledAndClosedWhileInThePool) {
    constexpr std::size_t kSize = (std::size_t{3} << 20) + 5;
    PM::trimPool();
    auto* p = static_cast<unsigned char*>(PM::allocUninitialised(kSize));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5C, kSize);
    PM::release(p);
    EXPECT_GT(PM::pooledBytes(), kSize);
#ifdef KEZ_TEST_ADDRESS_SANITIZER
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + kSize - 1));
#endif
    auto* q = static_cast<unsigned char*>(PM::allocZeroed(kSize));
    ASSERT_EQ(q, p);
    EXPECT_EQ(PM::pooledBytes(), 0u);
    for (std::size_t i = 0; i < kSize; i += 4093) ASSERT_EQ(q[i], 0) << i;
    EXPECT_EQ(q[kSize - 1], 0);
#ifdef KEZ_TEST_ADDRESS_SANITIZER
    EXPECT_EQ(__asan_region_is_poisoned(q, kSize), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(q + kSize));
    EXPECT_TRUE(__asan_address_is_poisoned(q + PM::capacity(q) + 4096));

    auto* second = PM::allocUninitialised(kSize);
    ASSERT_NE(second, nullptr);
    PM::release(q);
    PM::release(second);
    EXPECT_EQ(PM::allocUninitialised(kSize), q);
    EXPECT_EQ(PM::allocUninitialised(kSize), second);
    PM::release(q);
    PM::release(second);
#else
    PM::release(q);
#endif
    PM::trimPool();
}
