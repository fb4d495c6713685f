#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Halvo/Core/Base/TwainMemory.h"

namespace {

// A manager whose handles are not pointers to the memory and whose blocks
// come back dirty, so a layer that skips Lock or trusts the allocator to
// clear shows.
struct FakeBlock {
    unsigned char* data;
    int locks;
};
int gAllocated = 0;
int gFreed = 0;

TW_HANDLE FakeAllocate(TW_UINT32 size) {
    ++gAllocated;
    auto* block = new FakeBlock{static_cast<unsigned char*>(std::malloc(size)), 0};
    std::memset(block->data, 0xAB, size);
    return block;
}
void FakeFree(TW_HANDLE h) {
    ++gFreed;
    auto* block = static_cast<FakeBlock*>(h);
    std::free(block->data);
    delete block;
}
TW_MEMREF FakeLock(TW_HANDLE h) {
    ++static_cast<FakeBlock*>(h)->locks;
    return static_cast<FakeBlock*>(h)->data;
}
void FakeUnlock(TW_HANDLE h) { --static_cast<FakeBlock*>(h)->locks; }

}  // namespace

TEST(TwainMemory, HandlesKeepTheirSizeUntilTheyLeaveTheSource) {
    TW_HANDLE a = TwainMemory::Allocate(42);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TwainMemory::KnownSize(a), 42u);
    {
        TwainMemory::Locked locked(a);
        for (int i = 0; i < 42; ++i) ASSERT_EQ(locked.data()[i], 0);
    }
    // Handed to the host: the host frees it, and a later block of the host at
    // the same address must not be judged by the old size.
    TwainMemory::HandOver(a);
    EXPECT_EQ(TwainMemory::KnownSize(a), 0u);
    std::free(a);

    TW_HANDLE b = TwainMemory::Allocate(6);
    TwainMemory::Free(b);
    EXPECT_EQ(TwainMemory::KnownSize(b), 0u);
    TwainMemory::Free(nullptr);
    EXPECT_EQ(TwainMemory::Lock(nullptr), nullptr);
    EXPECT_EQ(TwainMemory::KnownSize(nullptr), 0u);
}

TEST(TwainMemory, UsesTheManagersFunctionsOnceHandedOver) {
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof entry;
    entry.DSM_MemAllocate = FakeAllocate;
    entry.DSM_MemFree = FakeFree;
    entry.DSM_MemLock = FakeLock;
    entry.DSM_MemUnlock = FakeUnlock;
    TwainMemory::SetEntryPoint(&entry);
    gAllocated = gFreed = 0;

    TW_HANDLE h = TwainMemory::Allocate(22);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(gAllocated, 1);
    EXPECT_EQ(TwainMemory::KnownSize(h), 22u);
    {
        TwainMemory::Locked locked(h);
        EXPECT_EQ(locked.data(), static_cast<FakeBlock*>(h)->data);
        for (int i = 0; i < 22; ++i) ASSERT_EQ(locked.data()[i], 0) << i;
        EXPECT_EQ(static_cast<FakeBlock*>(h)->locks, 1);
    }
    EXPECT_EQ(static_cast<FakeBlock*>(h)->locks, 0);
    TwainMemory::Free(h);
    EXPECT_EQ(gFreed, 1);

    // An entry point without its memory functions falls back to calloc and free.
    TW_ENTRYPOINT partial{};
    partial.DSM_MemAllocate = FakeAllocate;
    TwainMemory::SetEntryPoint(&partial);
    TW_HANDLE plain = TwainMemory::Allocate(8);
    EXPECT_EQ(gAllocated, 1);
    TwainMemory::Free(plain);
    TwainMemory::SetEntryPoint(nullptr);
}
