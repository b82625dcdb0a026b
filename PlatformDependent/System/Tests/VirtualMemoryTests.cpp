#include "PlatformDependent/System/VirtualMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(VirtualMemory, ReserveHonoursAlignmentAndGranularity)
{
    struct Case
    {
        size_t size;
        size_t alignment;
        size_t expectedAlignment;
    };
    const Case cases[] = {
        {1, 0, 64 * 1024}, {100000, 4096, 64 * 1024}, {3 << 20, 1 << 21, 1 << 21}, {4096, 1 << 24, 1 << 24}};
    for (const Case& c : cases)
    {
        void* base = VirtualMemoryReserve(c.size, c.alignment);
        ASSERT_NE(nullptr, base) << c.size;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(base) % c.expectedAlignment) << c.size;
        void* foundBase = nullptr;
        size_t foundSize = 0;
        ASSERT_TRUE(VirtualMemoryFindReservation(static_cast<char*>(base) + c.size - 1, &foundBase, &foundSize));
        EXPECT_EQ(base, foundBase);
        EXPECT_GE(foundSize, c.size);
        EXPECT_TRUE(VirtualMemoryRelease(base));
        EXPECT_FALSE(VirtualMemoryFindReservation(base, nullptr, nullptr));
    }
}

TEST(VirtualMemory, CommitDecommitAndRecommitGivesZeroedPages)
{
    const size_t page = GetVirtualMemoryPageSize();
    char* base = static_cast<char*>(VirtualMemoryReserve(16 * page));
    ASSERT_NE(nullptr, base);
    ASSERT_TRUE(VirtualMemoryCommit(base + page, 2 * page));
    std::memset(base + page, 0xAB, 2 * page);
    ASSERT_TRUE(VirtualMemoryDecommit(base + page, page));
    ASSERT_TRUE(VirtualMemoryCommit(base + page, page));
    EXPECT_EQ(0, base[page]);
    EXPECT_EQ(static_cast<char>(0xAB), base[2 * page]); // the page left committed kept its contents
    EXPECT_TRUE(VirtualMemoryRelease(base));
}

TEST(VirtualMemory, RejectsRangesOutsideAReservation)
{
    const size_t page = GetVirtualMemoryPageSize();
    char* base = static_cast<char*>(VirtualMemoryReserve(4 * page));
    ASSERT_NE(nullptr, base);
    EXPECT_FALSE(VirtualMemoryCommit(base + 3 * page, 2 * page)); // runs past the end
    EXPECT_FALSE(VirtualMemoryCommit(base - page, page));
    EXPECT_FALSE(VirtualMemoryRelease(base + page)); // only the base releases
    int onStack = 0;
    EXPECT_FALSE(VirtualMemoryCommit(&onStack, sizeof(onStack)));
    EXPECT_FALSE(VirtualMemoryDecommit(&onStack, sizeof(onStack)));
    EXPECT_TRUE(VirtualMemoryRelease(base));
    EXPECT_FALSE(VirtualMemoryRelease(base)); // released twice
    EXPECT_EQ(nullptr, VirtualMemoryReserve(0));
    EXPECT_EQ(nullptr, VirtualMemoryReserve(4096, 3 << 16));
}

TEST(VirtualMemory, ReserveAndCommitIsWritableAndGuardPagesProtect)
{
    const size_t page = GetVirtualMemoryPageSize();
    char* base = static_cast<char*>(VirtualMemoryReserveAndCommit(3 * page));
    ASSERT_NE(nullptr, base);
    base[0] = 1;
    base[3 * page - 1] = 2;
    EXPECT_TRUE(VirtualMemoryProtect(base + page, page, kVirtualMemoryNoAccess));
    EXPECT_DEATH(base[page] = 3, "");
    EXPECT_TRUE(VirtualMemoryProtect(base + page, page, kVirtualMemoryReadWrite));
    base[page] = 3;
    EXPECT_TRUE(VirtualMemoryRelease(base));
}
