#include "PlatformDependent/System/AlignedHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(AlignedHeap, AllocateAndReallocateKeepAlignmentAndContents)
{
    const size_t alignments[] = {1, 8, 16, 64, 256, 4096};
    for (size_t alignment : alignments)
    {
        unsigned char* block = static_cast<unsigned char*>(AlignedHeapAllocate(100, alignment));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
        EXPECT_GE(AlignedHeapBlockSize(block), 100u);
        for (int i = 0; i < 100; ++i)
            block[i] = static_cast<unsigned char>(i);
        const size_t sizes[] = {5000, 40, 100000};
        size_t kept = 100;
        for (size_t size : sizes)
        {
            block = static_cast<unsigned char*>(AlignedHeapReallocate(block, size, alignment));
            ASSERT_NE(nullptr, block);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment) << alignment << " " << size;
            kept = kept < size ? kept : size;
            for (size_t i = 0; i < kept; ++i)
                ASSERT_EQ(static_cast<unsigned char>(i), block[i]) << alignment << " " << size;
        }
        AlignedHeapFree(block);
    }
}

TEST(AlignedHeap, EdgeArguments)
{
    EXPECT_EQ(nullptr, AlignedHeapAllocate(16, 24)); // not a power of two
    void* block = AlignedHeapReallocate(nullptr, 32, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(nullptr, AlignedHeapReallocate(block, 0, 64)); // frees
    AlignedHeapFree(nullptr);
    EXPECT_EQ(0u, AlignedHeapBlockSize(nullptr));
}
