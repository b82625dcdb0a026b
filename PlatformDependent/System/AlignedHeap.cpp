#include "PlatformDependent/System/AlignedHeap.h"

#include "PlatformDependent/System/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace
{
bool NormaliseAlignment(size_t& alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return false;
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    return true;
}
} // namespace

void* AlignedHeapAllocate(size_t size, size_t alignment)
{
    if (!NormaliseAlignment(alignment))
    {
        SetLastSystemError(EINVAL);
        return nullptr;
    }
    void* ptr = nullptr;
    int error = posix_memalign(&ptr, alignment, size == 0 ? 1 : size);
    if (error != 0)
    {
        SetLastSystemError(error);
        return nullptr;
    }
    return ptr;
}

void* AlignedHeapReallocate(void* ptr, size_t size, size_t alignment)
{
    if (!NormaliseAlignment(alignment))
    {
        SetLastSystemError(EINVAL);
        return nullptr;
    }
    if (ptr == nullptr)
        return AlignedHeapAllocate(size, alignment);
    if (size == 0)
    {
        std::free(ptr);
        return nullptr;
    }
    // Small alignments are what realloc gives anyway; in place is cheapest when it holds.
    if (alignment <= alignof(std::max_align_t))
    {
        void* resized = std::realloc(ptr, size);
        if (resized == nullptr)
            SetLastSystemError(ENOMEM);
        return resized;
    }
    const size_t oldSize = malloc_usable_size(ptr);
    if (size <= oldSize && size * 2 > oldSize)
        return ptr;
    void* moved = AlignedHeapAllocate(size, alignment);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, ptr, oldSize < size ? oldSize : size);
    std::free(ptr);
    return moved;
}

void AlignedHeapFree(void* ptr)
{
    std::free(ptr);
}

size_t AlignedHeapBlockSize(const void* ptr)
{
    return ptr ? malloc_usable_size(const_cast<void*>(ptr)) : 0;
}
