#pragma once
// The allocation interface through which runtime data trees are built piecewise (blob
// builders and the allocators of runtime constant data).

#include <cstddef>

class RuntimeBaseAllocator
{
public:
    RuntimeBaseAllocator(const RuntimeBaseAllocator&) = delete;
    RuntimeBaseAllocator& operator=(const RuntimeBaseAllocator&) = delete;

    // Memory for size bytes at the given alignment, or null.
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    // Frees one block of Allocate; null is never passed.
    virtual void Deallocate(void* pointer) = 0;

protected:
    // Implementations are destroyed as themselves, never through this interface.
    RuntimeBaseAllocator() = default;
    ~RuntimeBaseAllocator() = default;
};
