#pragma once
// The process heap as the lowest allocation layer: the memory of allocator bookkeeping and of
// requests that no allocator serves.

#include <cstddef>

class LowLevelAllocator
{
public:
    static constexpr size_t kDefaultAlignment = 16;

    // Null on failure.
    static void* Malloc(size_t size);
    static void* Malloc(size_t size, size_t alignment);
    // Zeroed; null on failure, and on a count x size that does not fit in 64 bits (fatal
    // error logged).
    static void* Calloc(size_t count, size_t size);
    static void* Realloc(void* ptr, size_t size, size_t oldSize);
    // Null is ignored.
    static void Free(void* ptr, size_t size = 0);
};
