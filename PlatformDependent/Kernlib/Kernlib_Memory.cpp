#include "PlatformDependent/Kernlib/Kernlib_Memory.h"

#include "PlatformDependent/System/AlignedHeap.h"
#include "PlatformDependent/System/SystemError.h"
#include "PlatformDependent/System/VirtualMemory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>

namespace
{
// Requests at or above this many bytes are refused before the system is asked (the largest
// user address range the library was built for).
constexpr uint64_t kMaxRequestBytes = 0x7FFFFFFF0000ull;

constexpr uint32_t kExecutableBit = 0x10;

bool IsPowerOfTwo(uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

bool MultiplyOverflows(uint64_t a, uint64_t b, uint64_t* result)
{
    return __builtin_mul_overflow(a, b, result);
}

[[noreturn]] void StopForFailedAllocation()
{
    Kernlib_Abort(errno == ENOMEM ? Kernlib_ErrorCode_OutOfMemory : Kernlib_ErrorCode_UnexpectedError);
}

void CheckHeapAlignment(size_t alignment)
{
    if (alignment < 8 || alignment > 65536 || !IsPowerOfTwo(alignment))
        Kernlib_Abort(Kernlib_ErrorCode_UnsupportedAlignment);
}

// The protection of a page state, or -1 for a state the library does not know.
int ProtectionOf(uint32_t state)
{
    switch (state)
    {
    case Kernlib_Memory_PageState_Reserved:
    case Kernlib_Memory_PageState_NoAccess:
        return PROT_NONE;
    case Kernlib_Memory_PageState_ReadOnly:
        return PROT_READ;
    case Kernlib_Memory_PageState_ReadWrite:
        return PROT_READ | PROT_WRITE;
    case Kernlib_Memory_PageState_ReadOnlyExecutable:
        return PROT_READ | PROT_EXEC;
    case Kernlib_Memory_PageState_ReadWriteExecutable:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    }
    return -1;
}

// The shared checks of every page call; each failing test raises its code only if none was
// raised before.
void CheckPageRequest(uint64_t pageSize, uint64_t pageCount, uint64_t alignment, Kernlib_ErrorState* errorState)
{
    if (pageCount == 0)
    {
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_InvalidPageCount);
        return;
    }
    if (pageSize != GetVirtualMemoryPageSize())
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_InvalidPageSize);
    if (!IsPowerOfTwo(alignment))
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedAlignment);
    uint64_t product;
    if (MultiplyOverflows(pageSize, pageCount, &product))
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_OutOfMemory);
    if (MultiplyOverflows(alignment, pageCount, &product))
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedAlignment);
}

// The code for a system error of a page operation; the error state keeps the number.
void RaiseSystemError(Kernlib_ErrorState* errorState, int error, uint32_t requestedState)
{
    Kernlib_ErrorCode code = Kernlib_ErrorCode_UnexpectedError;
    switch (error)
    {
    case EACCES:
    case EPERM:
        code = Kernlib_ErrorCode_UnsupportedPageState; // e.g. executable pages forbidden
        break;
    case ENOMEM:
        code = Kernlib_ErrorCode_OutOfMemory;
        break;
    case EINVAL:
        if ((requestedState & kExecutableBit) != 0)
            code = Kernlib_ErrorCode_UnsupportedPageState;
        break;
    case EFAULT:
        code = Kernlib_ErrorCode_InvalidAddressRange;
        break;
    default:
        break;
    }
    Kernlib_ErrorState_Raise(errorState, code, Kernlib_NativeErrorKind_SystemError, error);
}

// Gives pages the state asked for: reserved returns them to the system, any other state
// backs them with memory of that protection.
bool ApplyPageState(void* start, uint64_t bytes, uint32_t state, Kernlib_ErrorState* errorState)
{
    if (state == Kernlib_Memory_PageState_Reserved)
    {
        if (!VirtualMemoryDecommit(start, bytes))
        {
            RaiseSystemError(errorState, GetLastSystemError(), Kernlib_Memory_PageState_ReadWrite);
            return false;
        }
        return true;
    }
    if (!VirtualMemoryCommit(start, bytes))
    {
        RaiseSystemError(errorState, GetLastSystemError(), state);
        return false;
    }
    // Committed pages are read-write; other protections are set on top.
    if (state != Kernlib_Memory_PageState_ReadWrite && mprotect(start, bytes, ProtectionOf(state)) != 0)
    {
        RaiseSystemError(errorState, errno, state);
        return false;
    }
    return true;
}

// The state a caller may ask SetPageState for; ReleasePages asks for none.
constexpr uint32_t kNoPageState = 0xFFFFFFFF;

// Checks of SetPageState and ReleasePages, in this order: pages of the system's size, the
// state asked for, a size below the address-space limit, and a range that lies inside one
// reservation. A start outside every reservation is a region the system holds free: for a
// release that alone is the error; a state change is refused as the system refuses it.
bool CheckExistingRange(void* start, uint64_t pageSize, uint64_t pageCount, uint32_t pageState,
                        Kernlib_ErrorState* errorState)
{
    CheckPageRequest(pageSize, pageCount, 1, errorState);
    if (pageState != kNoPageState && ProtectionOf(pageState) < 0)
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedPageState);
    if (Kernlib_ErrorState_HasError(errorState))
        return false;
    const uint64_t bytes = pageSize * pageCount;
    if (bytes >= kMaxRequestBytes)
    {
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_InvalidAddressRange);
        return false;
    }
    void* base = nullptr;
    size_t size = 0;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    if (!VirtualMemoryFindReservation(start, &base, &size) ||
        begin + bytes > reinterpret_cast<uintptr_t>(base) + size || (begin & (pageSize - 1)) != 0)
    {
        if (pageState == kNoPageState)
            Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_InvalidAddressRange);
        else
            Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_InvalidAddressRange,
                                     Kernlib_NativeErrorKind_SystemError, EFAULT);
        return false;
    }
    return true;
}
} // namespace

void* Kernlib_Memory_Allocate(size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr)
    {
        if (size != 0)
            Kernlib_Abort(Kernlib_ErrorCode_OutOfMemory);
        block = std::malloc(1);
        if (block == nullptr)
            Kernlib_Abort(Kernlib_ErrorCode_OutOfMemory);
    }
    return block;
}

void* Kernlib_Memory_Reallocate(void* pointer, size_t size)
{
    if (size == 0)
    {
        // The block is freed; the caller still gets a block it can free.
        std::free(pointer);
        return Kernlib_Memory_Allocate(0);
    }
    void* block = std::realloc(pointer, size);
    if (block == nullptr)
        Kernlib_Abort(Kernlib_ErrorCode_OutOfMemory);
    return block;
}

void Kernlib_Memory_Free(void* pointer)
{
    std::free(pointer);
}

void* Kernlib_Memory_AlignedAllocate(size_t size, size_t alignment)
{
    CheckHeapAlignment(alignment);
    void* block = AlignedHeapAllocate(size, alignment);
    if (block == nullptr)
    {
        errno = GetLastSystemError();
        StopForFailedAllocation();
    }
    return block;
}

void* Kernlib_Memory_AlignedReallocate(void* pointer, size_t size, size_t alignment)
{
    CheckHeapAlignment(alignment);
    void* block = AlignedHeapReallocate(pointer, size, alignment);
    if (block == nullptr)
    {
        if (size == 0)
            return Kernlib_Memory_AlignedAllocate(0, alignment);
        errno = GetLastSystemError();
        StopForFailedAllocation();
    }
    return block;
}

void Kernlib_Memory_AlignedFree(void* pointer)
{
    AlignedHeapFree(pointer);
}

void Kernlib_Memory_GetPageSizeInfo(Kernlib_Memory_PageSizeInfo* info)
{
    if (info == nullptr)
        return;
    *info = {};
    info->defaultPageSize = GetVirtualMemoryPageSize();
    info->pageSizes[0] = info->defaultPageSize;
    info->pageSizesCount = 1;
}

Kernlib_Memory_PageRange Kernlib_Memory_AllocatePages(uint64_t pageSize, uint64_t pageCount, uint64_t alignmentInPages,
                                                      uint32_t pageState, Kernlib_ErrorState* errorState)
{
    const Kernlib_Memory_PageRange failed = {nullptr, 0, 0};
    if (Kernlib_ErrorState_HasError(errorState))
        return failed;

    CheckPageRequest(pageSize, pageCount, alignmentInPages, errorState);
    if (ProtectionOf(pageState) < 0)
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedPageState);
    if (Kernlib_ErrorState_HasError(errorState))
        return failed;

    // An alignment beyond the reservation granularity needs room for an aligned start inside
    // the reservation; the virtual memory layer over-reserves by that much itself.
    uint64_t alignedBytes = 0;
    uint64_t reservedPages = pageCount;
    if (MultiplyOverflows(pageSize, alignmentInPages, &alignedBytes) ||
        (alignedBytes > GetVirtualMemoryAllocationGranularity() &&
         __builtin_add_overflow(pageCount, alignmentInPages - 1, &reservedPages)))
    {
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedAlignment);
        return failed;
    }
    uint64_t reservedBytes = 0;
    if (MultiplyOverflows(reservedPages, pageSize, &reservedBytes))
    {
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_UnsupportedAlignment);
        return failed;
    }
    if (reservedBytes >= kMaxRequestBytes)
    {
        Kernlib_ErrorState_Raise(errorState, Kernlib_ErrorCode_OutOfMemory);
        return failed;
    }

    const uint64_t bytes = pageSize * pageCount;
    void* start = VirtualMemoryReserve(bytes, alignedBytes);
    if (start == nullptr)
    {
        RaiseSystemError(errorState, GetLastSystemError(), Kernlib_Memory_PageState_ReadWrite);
        return failed;
    }
    // A fresh reservation is already in the reserved state.
    if (pageState != Kernlib_Memory_PageState_Reserved && !ApplyPageState(start, bytes, pageState, errorState))
    {
        VirtualMemoryRelease(start);
        return failed;
    }
    return {start, pageSize, pageCount};
}

void Kernlib_Memory_ReleasePages(Kernlib_Memory_PageRange range, Kernlib_ErrorState* errorState)
{
    if (Kernlib_ErrorState_HasError(errorState) || range.start == nullptr || range.pageCount == 0)
        return;
    if (!CheckExistingRange(range.start, range.pageSize, range.pageCount, kNoPageState, errorState))
        return;
    void* base = nullptr;
    VirtualMemoryFindReservation(range.start, &base, nullptr);
    if (!VirtualMemoryRelease(base))
        RaiseSystemError(errorState, GetLastSystemError(), Kernlib_Memory_PageState_ReadWrite);
}

void Kernlib_Memory_SetPageState(void* start, uint64_t pageSize, uint64_t pageCount, uint32_t pageState,
                                 Kernlib_ErrorState* errorState)
{
    if (Kernlib_ErrorState_HasError(errorState) || start == nullptr || pageCount == 0)
        return;
    if (!CheckExistingRange(start, pageSize, pageCount, pageState, errorState))
        return;
    ApplyPageState(start, pageSize * pageCount, pageState, errorState);
}
