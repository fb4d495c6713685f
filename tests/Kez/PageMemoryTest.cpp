#include <gtest/gtest.h>

#include <cstring>

#include "Kez/PageMemory.h"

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
