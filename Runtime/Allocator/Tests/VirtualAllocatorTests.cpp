#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/LowLevelDefaultAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/Tests/AllocatorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr size_t kGranularity = MemoryManager::VirtualAllocator::kReserveBlockGranularity;

// A virtual allocator of its own, so that the counters start at zero.
struct VirtualAllocatorTest : ::testing::Test
{
    std::unique_ptr<MemoryManager::VirtualAllocator> allocator = std::make_unique<MemoryManager::VirtualAllocator>();
};
} // namespace

TEST_F(VirtualAllocatorTest, OwnerOfEveryAddressOfAReservation)
{
    constexpr uint32_t kIdentifier = 0x400000 | 37; // secondary bits travel along
    char* start = static_cast<char*>(allocator->ReserveMemoryBlock(2 * kGranularity, kIdentifier));
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(start) % kGranularity);
    EXPECT_EQ(2 * kGranularity, allocator->GetReservedMemory());
    for (char* p : {start, start + 1, start + kGranularity - 1, start + kGranularity, start + 2 * kGranularity - 1})
    {
        EXPECT_EQ(start, allocator->GetMemoryBlockFromPointer(p));
        EXPECT_EQ(37u, BlockInfo::GetAllocatorIdentifier(allocator->GetBlockInfoFromPointer(p)));
        EXPECT_EQ(0x400000u >> 11, BlockInfo::GetSecondaryIdentifier(allocator->GetBlockInfoFromPointer(p)));
    }
    EXPECT_EQ(1u, BlockInfo::GetDistance(allocator->GetBlockInfoFromPointer(start + kGranularity)));
    allocator->ReleaseMemoryBlock(start, 2 * kGranularity);
    EXPECT_EQ(0u, allocator->GetReservedMemory());
    for (char* p : {start, start + kGranularity + 5})
    {
        EXPECT_EQ(0u, BlockInfo::GetAllocatorIdentifier(allocator->GetBlockInfoFromPointer(p)));
        EXPECT_EQ(nullptr, allocator->GetMemoryBlockFromPointer(p));
    }
}

TEST_F(VirtualAllocatorTest, DistanceSaturatesAndLookupStepsBack)
{
    // 300 blocks of address space (75 GiB), reserved only: the distance byte saturates at 255.
    const size_t size = 300 * kGranularity;
    char* start = static_cast<char*>(allocator->ReserveMemoryBlock(size, 5));
    if (start == nullptr)
        GTEST_SKIP() << "not enough address space";
    for (size_t block : {0u, 254u, 255u, 256u, 299u})
    {
        char* p = start + block * kGranularity + 12345;
        EXPECT_EQ(start, allocator->GetMemoryBlockFromPointer(p)) << block;
    }
    EXPECT_EQ(255u, BlockInfo::GetDistance(allocator->GetBlockInfoFromPointer(start + 299 * kGranularity)));
    allocator->ReleaseMemoryBlock(start, size);
}

TEST_F(VirtualAllocatorTest, CommitAndDecommitCountWholePages)
{
    char* start = static_cast<char*>(allocator->ReserveMemoryBlock(kGranularity, 9));
    ASSERT_NE(nullptr, start);
    const size_t page = allocator->GetPageSize();
    EXPECT_EQ(page, allocator->CommitMemory(start, page));
    EXPECT_EQ(page, allocator->GetCommittedMemory());
    start[0] = 1;
    start[page - 1] = 2;
    EXPECT_EQ(2 * page, allocator->CommitMemory(start + page, page + 1));
    EXPECT_EQ(3 * page, allocator->GetCommittedMemory());
    EXPECT_EQ(page, allocator->DecommitMemory(start, page));
    EXPECT_EQ(2 * page, allocator->DecommitMemory(start + page, 2 * page));
    EXPECT_EQ(0u, allocator->GetCommittedMemory());
    allocator->ReleaseMemoryBlock(start, kGranularity);
}

TEST_F(VirtualAllocatorTest, CommitFromInsideAPageCoversEveryPageOfTheRange)
{
    char* start = static_cast<char*>(allocator->ReserveMemoryBlock(kGranularity, 9));
    ASSERT_NE(nullptr, start);
    const size_t page = allocator->GetPageSize();
    // 100 bytes into the first page, one page long: the range reaches into the second page.
    EXPECT_EQ(page, allocator->CommitMemory(start + 100, page));
    EXPECT_EQ(page, allocator->GetCommittedMemory());
    start[100] = 1;
    start[page + 99] = 2;
    EXPECT_EQ(page, allocator->DecommitMemory(start + 100, page));
    EXPECT_EQ(0u, allocator->GetCommittedMemory());
    allocator->ReleaseMemoryBlock(start, kGranularity);
}

TEST_F(VirtualAllocatorTest, RefusesReservationsWithoutOwner)
{
    alloctest::LogCapture log;
    EXPECT_EQ(nullptr, allocator->ReserveMemoryBlock(kGranularity, 0));
    EXPECT_EQ(nullptr, allocator->ReserveMemoryBlock(kGranularity, 0x400000));
    EXPECT_EQ(2, log.Count("BlockInfo allocator identifier can not be 0"));
    EXPECT_EQ(0u, allocator->GetReservedMemory());
}

TEST_F(VirtualAllocatorTest, UnalignedSizeIsReportedAndRoundedToWholeBlocks)
{
    alloctest::LogCapture log;
    char* start = static_cast<char*>(allocator->ReserveMemoryBlock(kGranularity + 1, 3));
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(1, log.Count("ReserveMemoryBlock size must be multiples of Reserveblock granularity"));
    // The tail block is owned too, not left without owner.
    EXPECT_EQ(start, allocator->GetMemoryBlockFromPointer(start + kGranularity + 100));
    EXPECT_EQ(2 * kGranularity, allocator->GetReservedMemory());
    allocator->ReleaseMemoryBlock(start, kGranularity + 1);
    EXPECT_EQ(0u, allocator->GetReservedMemory());
}

TEST_F(VirtualAllocatorTest, AddressesOutsideTheTableHaveNoOwner)
{
    const void* high = reinterpret_cast<const void*>(uintptr_t(1) << 60);
    EXPECT_EQ(0u, allocator->GetBlockInfoFromPointer(high));
    EXPECT_EQ(nullptr, allocator->GetMemoryBlockFromPointer(high));
    EXPECT_EQ(nullptr, allocator->GetMemoryBlockFromPointer(nullptr));
}

TEST_F(VirtualAllocatorTest, RegistryRefusesRegistrationsBeyondItsTable)
{
    // Identifier 0 is never handed out, so 2047 registrations fill the table.
    int dummy = 0;
    BaseAllocator* fake = reinterpret_cast<BaseAllocator*>(&dummy);
    std::vector<uint16_t> identifiers;
    for (uint32_t i = 1; i < MemoryManager::VirtualAllocator::kMaxAllocators; ++i)
        identifiers.push_back(allocator->RegisterAllocator(fake));
    EXPECT_EQ(1, identifiers.front());
    EXPECT_EQ(2047, identifiers.back());
    alloctest::LogCapture log;
    EXPECT_EQ(0, allocator->RegisterAllocator(fake));
    EXPECT_EQ(1, log.Count("More than 2048 Allocators are registered. Reduce allocator count"));
    EXPECT_EQ(nullptr, allocator->GetAllocatorFromIdentifier(0));
    // Nothing was stored: freeing one entry makes exactly that identifier available again.
    allocator->UnregisterAllocator(100);
    allocator->UnregisterAllocator(0);    // ignored
    allocator->UnregisterAllocator(5000); // ignored
    EXPECT_EQ(nullptr, allocator->GetAllocatorFromIdentifier(100));
    EXPECT_EQ(100, allocator->RegisterAllocator(fake));
    EXPECT_EQ(0, allocator->RegisterAllocator(fake));
}

TEST(LowLevelAllocator, AlignmentZeroingAndReallocation)
{
    void* a = LowLevelAllocator::Malloc(10);
    void* b = LowLevelAllocator::Malloc(10, 256);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 256);
    unsigned char* c = static_cast<unsigned char*>(LowLevelAllocator::Calloc(7, 13));
    ASSERT_NE(nullptr, c);
    for (int i = 0; i < 91; ++i)
        EXPECT_EQ(0, c[i]);
    std::memset(a, 0x5A, 10);
    a = LowLevelAllocator::Realloc(a, 4000, 10);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(a)[9]);
    LowLevelAllocator::Free(a, 4000);
    LowLevelAllocator::Free(b, 10);
    LowLevelAllocator::Free(c, 91);
    LowLevelAllocator::Free(nullptr, 0);
}

TEST(LowLevelAllocatorDeathTest, CallocOverflowIsFatal)
{
    EXPECT_DEATH_LOGGED(LowLevelAllocator::Calloc(SIZE_MAX / 2, 3), "Overflow in memory allocator.");
}

TEST_F(VirtualAllocatorTest, DefaultAllocatorPiecesShareA256MiBReservationUntilItIsFull)
{
    constexpr uint32_t kOwner = 77;
    {
        LowLevelDefaultAllocator pieces(allocator.get(), kOwner);
        constexpr size_t kPiece = 64 << 20;
        std::vector<char*> taken;
        for (int i = 0; i < 4; ++i)
            taken.push_back(static_cast<char*>(pieces.ReserveMemoryBlock(kPiece)));
        for (int i = 0; i < 4; ++i)
        {
            ASSERT_NE(nullptr, taken[i]);
            EXPECT_EQ(taken[0] + i * kPiece, taken[i]);
        }
        EXPECT_EQ(kGranularity, allocator->GetReservedMemory());
        EXPECT_EQ(kOwner, BlockInfo::GetAllocatorIdentifier(allocator->GetBlockInfoFromPointer(taken[3])));
        EXPECT_EQ(taken[0], allocator->GetMemoryBlockFromPointer(taken[2] + 5));
        char* fifth = static_cast<char*>(pieces.ReserveMemoryBlock(kPiece));
        ASSERT_NE(nullptr, fifth);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(fifth) % kGranularity);
        EXPECT_EQ(2 * kGranularity, allocator->GetReservedMemory());
        // The retired reservation stays reserved until destruction.
        EXPECT_EQ(taken[0], allocator->GetMemoryBlockFromPointer(taken[0]));
        EXPECT_EQ(pieces.GetAlignedSize(1), pieces.CommitMemory(fifth, 1));
        fifth[0] = 42;
        EXPECT_EQ(pieces.GetAlignedSize(1), pieces.DecommitMemory(fifth, 1));
    }
    EXPECT_EQ(0u, allocator->GetReservedMemory());
}

TEST_F(VirtualAllocatorTest, DefaultAllocatorRoundsUnalignedSizes)
{
    LowLevelDefaultAllocator pieces(allocator.get(), 78);
    alloctest::LogCapture log;
    char* a = static_cast<char*>(pieces.ReserveMemoryBlock(100));
    char* b = static_cast<char*>(pieces.ReserveMemoryBlock(pieces.GetAlignedSize(1)));
    EXPECT_EQ(1, log.Count("Align size with GetAlignedSize before being passed to ReserveMemoryBlock"));
    EXPECT_EQ(a + pieces.GetAlignedSize(100), b);
}
