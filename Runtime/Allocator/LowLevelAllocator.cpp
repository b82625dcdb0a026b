#include "Runtime/Allocator/LowLevelAllocator.h"

#include "PlatformDependent/System/AlignedHeap.h"
#include "Runtime/Logging/LogAssert.h"

#include <cstdint>
#include <cstring>

void* LowLevelAllocator::Malloc(size_t size)
{
    return AlignedHeapAllocate(size, kDefaultAlignment);
}

void* LowLevelAllocator::Malloc(size_t size, size_t alignment)
{
    return AlignedHeapAllocate(size, alignment < kDefaultAlignment ? kDefaultAlignment : alignment);
}

void* LowLevelAllocator::Calloc(size_t count, size_t size)
{
    if (count != 0 && SIZE_MAX / count < size)
    {
        FatalErrorString("Overflow in memory allocator.");
        return nullptr;
    }
    void* ptr = AlignedHeapAllocate(count * size, kDefaultAlignment);
    if (ptr != nullptr)
        std::memset(ptr, 0, count * size);
    return ptr;
}

void* LowLevelAllocator::Realloc(void* ptr, size_t size, size_t /*oldSize*/)
{
    return AlignedHeapReallocate(ptr, size, kDefaultAlignment);
}

void LowLevelAllocator::Free(void* ptr, size_t /*size*/)
{
    if (ptr != nullptr)
        AlignedHeapFree(ptr);
}
