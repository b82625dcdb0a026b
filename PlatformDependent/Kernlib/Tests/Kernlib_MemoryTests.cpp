#include "PlatformDependent/Kernlib/Kernlib_Memory.h"
#include "PlatformDependent/System/VirtualMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
uint64_t PageSize()
{
    Kernlib_Memory_PageSizeInfo info;
    Kernlib_Memory_GetPageSizeInfo(&info);
    return info.defaultPageSize;
}

bool IsEmpty(const Kernlib_Memory_PageRange& range)
{
    return range.start == nullptr && range.pageSize == 0 && range.pageCount == 0;
}
} // namespace

TEST(Kernlib_Memory, HeapBlocksAreNeverNull)
{
    void* empty = Kernlib_Memory_Allocate(0);
    ASSERT_NE(nullptr, empty);
    void* grown = Kernlib_Memory_Reallocate(empty, 100);
    ASSERT_NE(nullptr, grown);
    std::memset(grown, 1, 100);
    void* shrunk = Kernlib_Memory_Reallocate(grown, 0);
    EXPECT_NE(nullptr, shrunk);
    Kernlib_Memory_Free(shrunk);
}

TEST(Kernlib_Memory, AlignedBlocksTakeAlignmentsFrom8To65536)
{
    for (size_t alignment : {size_t(8), size_t(64), size_t(65536)})
    {
        void* block = Kernlib_Memory_AlignedAllocate(24, alignment);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
        std::memset(block, 7, 24);
        block = Kernlib_Memory_AlignedReallocate(block, 5000, alignment);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment);
        EXPECT_EQ(7, static_cast<unsigned char*>(block)[23]);
        void* empty = Kernlib_Memory_AlignedReallocate(block, 0, alignment);
        EXPECT_NE(nullptr, empty);
        Kernlib_Memory_AlignedFree(empty);
    }
}

TEST(Kernlib_MemoryDeathTest, UnsupportedHeapAlignmentsStopTheProcess)
{
    EXPECT_DEATH(Kernlib_Memory_AlignedAllocate(16, 4), "");
    EXPECT_DEATH(Kernlib_Memory_AlignedAllocate(16, 131072), "");
    EXPECT_DEATH(Kernlib_Memory_AlignedAllocate(16, 48), "");
}

TEST(Kernlib_Memory, PageSizeInfoOffersOnlyTheSystemPageSize)
{
    Kernlib_Memory_PageSizeInfo info;
    std::memset(&info, 0xFF, sizeof(info));
    Kernlib_Memory_GetPageSizeInfo(&info);
    EXPECT_EQ(GetVirtualMemoryPageSize(), info.defaultPageSize);
    EXPECT_EQ(info.defaultPageSize, info.pageSizes[0]);
    EXPECT_EQ(0u, info.pageSizes[1]);
    EXPECT_EQ(1u, info.pageSizesCount);
    Kernlib_Memory_GetPageSizeInfo(nullptr);
}

TEST(Kernlib_Memory, BadPageRequestsRaiseTheirCodeAndReturnNothing)
{
    struct Case
    {
        uint64_t pageSize;
        uint64_t pageCount;
        uint64_t alignment;
        uint32_t state;
        Kernlib_ErrorCode expected;
    };
    const uint64_t page = PageSize();
    const Case cases[] = {
        {page, 0, 1, 4, Kernlib_ErrorCode_InvalidPageCount},
        {page * 2, 1, 1, 4, Kernlib_ErrorCode_InvalidPageSize},
        {12345, 0, 3, 4, Kernlib_ErrorCode_InvalidPageCount}, // nothing else is tested then
        {page, 1, 3, 4, Kernlib_ErrorCode_UnsupportedAlignment},
        {page, 1, 0, 4, Kernlib_ErrorCode_UnsupportedAlignment},
        {page, 1, 1, 3, Kernlib_ErrorCode_UnsupportedPageState},
        {page, UINT64_MAX / 2, 1, 4, Kernlib_ErrorCode_OutOfMemory},
        {page, 1ull << 40, 1, 4, Kernlib_ErrorCode_OutOfMemory}, // 4 PiB is past the largest request
        {page, 2, 1ull << 63, 4, Kernlib_ErrorCode_UnsupportedAlignment},
    };
    for (const Case& c : cases)
    {
        Kernlib_ErrorState error = {};
        const Kernlib_Memory_PageRange range =
            Kernlib_Memory_AllocatePages(c.pageSize, c.pageCount, c.alignment, c.state, &error);
        EXPECT_TRUE(IsEmpty(range)) << c.pageCount;
        EXPECT_EQ(c.expected, error.code) << std::hex << c.pageSize << " " << c.pageCount << " " << c.alignment;
    }
}

TEST(Kernlib_Memory, AlignedPagesStartOnTheirAlignmentAndReleaseWhole)
{
    const uint64_t page = PageSize();
    Kernlib_ErrorState error = {};
    const Kernlib_Memory_PageRange range =
        Kernlib_Memory_AllocatePages(page, 16, 64, Kernlib_Memory_PageState_ReadWrite, &error);
    ASSERT_EQ(Kernlib_ErrorCode_Success, error.code);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(range.start) % (64 * page));
    EXPECT_EQ(page, range.pageSize);
    EXPECT_EQ(16u, range.pageCount);
    std::memset(range.start, 0x5A, 16 * page);

    Kernlib_Memory_ReleasePages(range, &error);
    EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);
    EXPECT_FALSE(VirtualMemoryFindReservation(range.start, nullptr, nullptr));

    // A second release finds no reservation there: the region is free, no system call failed.
    Kernlib_Memory_ReleasePages(range, &error);
    EXPECT_EQ(Kernlib_ErrorCode_InvalidAddressRange, error.code);
    EXPECT_EQ(Kernlib_NativeErrorKind_None, error.nativeErrorKind);
}

TEST(Kernlib_Memory, SetPageStateChecksPagesBeforeTheStateAskedFor)
{
    const uint64_t page = PageSize();
    Kernlib_ErrorState error = {};
    const Kernlib_Memory_PageRange range =
        Kernlib_Memory_AllocatePages(page, 2, 1, Kernlib_Memory_PageState_Reserved, &error);
    ASSERT_EQ(Kernlib_ErrorCode_Success, error.code);
    struct Case
    {
        uint64_t pageSize;
        uint32_t state;
        Kernlib_ErrorCode expected;
    };
    const Case cases[] = {
        {page * 2, 3, Kernlib_ErrorCode_InvalidPageSize}, // both wrong: the page size is tested first
        {page * 2, 4, Kernlib_ErrorCode_InvalidPageSize},  {page, 3, Kernlib_ErrorCode_UnsupportedPageState},
        {page, 8, Kernlib_ErrorCode_UnsupportedPageState}, {page, 4, Kernlib_ErrorCode_Success},
    };
    for (const Case& c : cases)
    {
        Kernlib_ErrorState caseError = {};
        Kernlib_Memory_SetPageState(range.start, c.pageSize, 2, c.state, &caseError);
        EXPECT_EQ(c.expected, caseError.code) << c.pageSize << " " << c.state;
    }
    Kernlib_Memory_ReleasePages(range, &error);
    EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);
}

TEST(Kernlib_Memory, PageStatesChangeAndDecommittedPagesComeBackZeroed)
{
    const uint64_t page = PageSize();
    Kernlib_ErrorState error = {};
    const Kernlib_Memory_PageRange range =
        Kernlib_Memory_AllocatePages(page, 4, 1, Kernlib_Memory_PageState_Reserved, &error);
    ASSERT_EQ(Kernlib_ErrorCode_Success, error.code);
    unsigned char* bytes = static_cast<unsigned char*>(range.start);

    Kernlib_Memory_SetPageState(bytes + page, page, 2, Kernlib_Memory_PageState_ReadWrite, &error);
    ASSERT_EQ(Kernlib_ErrorCode_Success, error.code);
    bytes[page] = 9;
    Kernlib_Memory_SetPageState(bytes + page, page, 2, Kernlib_Memory_PageState_ReadOnly, &error);
    EXPECT_EQ(9, bytes[page]);
    Kernlib_Memory_SetPageState(bytes + page, page, 2, Kernlib_Memory_PageState_Reserved, &error);
    Kernlib_Memory_SetPageState(bytes + page, page, 2, Kernlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);
    EXPECT_EQ(0, bytes[page]);

    // Null starts and empty counts are ignored; ranges outside the reservation are refused.
    Kernlib_Memory_SetPageState(nullptr, page, 2, Kernlib_Memory_PageState_ReadWrite, &error);
    Kernlib_Memory_SetPageState(bytes, page, 0, Kernlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);
    Kernlib_Memory_SetPageState(bytes + page, page, 4, Kernlib_Memory_PageState_ReadWrite, &error);
    EXPECT_EQ(Kernlib_ErrorCode_InvalidAddressRange, error.code);

    Kernlib_ErrorState releaseError = {};
    Kernlib_Memory_ReleasePages(range, &releaseError);
    EXPECT_EQ(Kernlib_ErrorCode_Success, releaseError.code);
}

TEST(Kernlib_Memory, ExecutablePagesAreGivenOrRefusedAsUnsupported)
{
    const uint64_t page = PageSize();
    Kernlib_ErrorState error = {};
    const Kernlib_Memory_PageRange range =
        Kernlib_Memory_AllocatePages(page, 1, 1, Kernlib_Memory_PageState_ReadOnlyExecutable, &error);
    if (error.code == Kernlib_ErrorCode_Success)
    {
        Kernlib_Memory_ReleasePages(range, &error);
        EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);
    }
    else
    {
        // A system that forbids executable pages: the system's error number is kept.
        EXPECT_EQ(Kernlib_ErrorCode_UnsupportedPageState, error.code);
        EXPECT_EQ(Kernlib_NativeErrorKind_SystemError, error.nativeErrorKind);
        EXPECT_TRUE(IsEmpty(range));
    }
}

TEST(Kernlib_Memory, EmptyRangesAndEarlierErrorsMakePageCallsDoNothing)
{
    Kernlib_ErrorState error = {};
    Kernlib_Memory_ReleasePages({nullptr, 0, 0}, &error);
    EXPECT_EQ(Kernlib_ErrorCode_Success, error.code);

    Kernlib_ErrorState_Raise(&error, Kernlib_ErrorCode_Timeout);
    const Kernlib_Memory_PageRange range =
        Kernlib_Memory_AllocatePages(PageSize(), 1, 1, Kernlib_Memory_PageState_ReadWrite, &error);
    EXPECT_TRUE(IsEmpty(range));
    EXPECT_EQ(Kernlib_ErrorCode_Timeout, error.code); // the first failure wins
}
