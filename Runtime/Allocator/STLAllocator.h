#pragma once
// Allocator adaptor that lets standard containers allocate under a memory label, charged to
// an owner root.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryMacros.h"

// Label is a built-in label identifier; the owner root is fixed when the adaptor is made
// (by default the calling thread's current owner) and travels with copies.
template<typename T, int32_t Label = kMemSTLId, int Alignment = kDefaultMemoryAlignment>
class stl_allocator
{
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;

    template<typename U>
    struct rebind
    {
        using other = stl_allocator<U, Label, Alignment>;
    };

    stl_allocator() : rootOwner(ApplyCurrentMemoryOwner(MemLabelId(Label)).root) {}
    explicit stl_allocator(AllocationRootWithSalt root) : rootOwner(root) {}
    explicit stl_allocator(const MemLabelId& label) : rootOwner(label.root) {}
    template<typename U>
    stl_allocator(const stl_allocator<U, Label, Alignment>& other) : rootOwner(other.rootOwner)
    {
    }

    T* allocate(size_t count)
    {
        // A count whose byte size does not fit is passed on as the largest size, which the
        // memory manager reports as an overflow.
        const size_t bytes = count > SIZE_MAX / sizeof(T) ? SIZE_MAX : count * sizeof(T);
        return static_cast<T*>(AllocateWithLabel(bytes, Alignment, MemLabelId(rootOwner, Label), kAllocateOptionNone,
                                                 "Runtime/Allocator/STLAllocator", 85));
    }

    void deallocate(T* ptr, size_t)
    {
        DeallocateWithLabel(ptr, MemLabelId(rootOwner, Label), "Runtime/Allocator/STLAllocator", 90);
    }

    template<typename U>
    bool operator==(const stl_allocator<U, Label, Alignment>& other) const
    {
        return rootOwner == other.rootOwner;
    }
    template<typename U>
    bool operator!=(const stl_allocator<U, Label, Alignment>& other) const
    {
        return !(*this == other);
    }

    AllocationRootWithSalt rootOwner;
};
