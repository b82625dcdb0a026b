#pragma once
// The base library's memory: heap blocks of any alignment that never come back null (failure
// ends the process), and whole pages of virtual memory with an alignment in pages and an
// access state that can be changed later.

#include <cstddef>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"

// Page sizes the page calls accept. Large pages are not offered: only the first entry is
// filled, with the system's page size.
struct Kernlib_Memory_PageSizeInfo
{
    uint64_t defaultPageSize;
    uint64_t pageSizes[6];
    uint64_t pageSizesCount;
};
static_assert(sizeof(Kernlib_Memory_PageSizeInfo) == 64 && offsetof(Kernlib_Memory_PageSizeInfo, pageSizesCount) == 56);

// A run of pages; all fields are 0 after a failed allocation.
struct Kernlib_Memory_PageRange
{
    void* start;
    uint64_t pageSize;
    uint64_t pageCount;
};
static_assert(sizeof(Kernlib_Memory_PageRange) == 24 && offsetof(Kernlib_Memory_PageRange, pageCount) == 16);

enum Kernlib_Memory_PageState : uint32_t
{
    Kernlib_Memory_PageState_Reserved = 0, // address space only, no memory behind it
    Kernlib_Memory_PageState_NoAccess = 1,
    Kernlib_Memory_PageState_ReadOnly = 2,
    Kernlib_Memory_PageState_ReadWrite = 4,
    Kernlib_Memory_PageState_ReadOnlyExecutable = 18,  // read only plus the executable bit 0x10
    Kernlib_Memory_PageState_ReadWriteExecutable = 20, // read and write plus 0x10
};

// Heap calls: no error state; failure stops the process.
void* Kernlib_Memory_Allocate(size_t size);
void* Kernlib_Memory_Reallocate(void* pointer, size_t size);
void Kernlib_Memory_Free(void* pointer);
// alignment: a power of two from 8 to 65,536; any other stops the process.
void* Kernlib_Memory_AlignedAllocate(size_t size, size_t alignment);
void* Kernlib_Memory_AlignedReallocate(void* pointer, size_t size, size_t alignment);
void Kernlib_Memory_AlignedFree(void* pointer);

// Page calls: error state last; a call that finds an error already set does nothing.
void Kernlib_Memory_GetPageSizeInfo(Kernlib_Memory_PageSizeInfo* info);
Kernlib_Memory_PageRange Kernlib_Memory_AllocatePages(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                                      uint32_t pageState, Kernlib_ErrorState* errorState);
// Releases the whole reservation behind the range; an empty range is ignored.
void Kernlib_Memory_ReleasePages(Kernlib_Memory_PageRange range, Kernlib_ErrorState* errorState);
void Kernlib_Memory_SetPageState(void* start, uint64_t pageSize, uint64_t pageCount, uint32_t pageState,
                                 Kernlib_ErrorState* errorState);
