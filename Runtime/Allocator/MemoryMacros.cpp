// The allocation entry points of the program, the owner-root operations and the replaced
// global operator new and delete: thin forwards to the memory manager (see MemoryMacros.h for the
// temporary label's road in place).
#include "Runtime/Allocator/MemoryMacros.h"

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

#include <cstring>
#include <new>

void* memory_internal::AllocateThroughManager(size_t size, size_t alignment, const MemLabelId& label, uint32_t options,
                                              const char* file, int line)
{
    return GetMemoryManager().Allocate(size, alignment, label, options, file, line);
}

void* AllocateAligned(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, kAllocateOptionNone, file, line);
}

void* AllocateZeroedWithLabel(size_t count, size_t size, size_t alignment, const MemLabelId& label, uint32_t options,
                              const char* file, int line)
{
    size_t total;
    // A product that wraps would hand out a block smaller than the caller's count of elements.
    if (__builtin_mul_overflow(count, size, &total))
    {
        ReportMemoryAllocationOverflow(options);
        return nullptr;
    }
    void* ptr = AllocateWithLabel(total, alignment, label, options, file, line);
    if (ptr != nullptr)
        std::memset(ptr, 0, total);
    return ptr;
}

void* ReallocateWithLabel(void* ptr, size_t size, size_t alignment, const MemLabelId& label, uint32_t options,
                          const char* file, int line)
{
    return GetMemoryManager().Reallocate(ptr, size, alignment, label, options, file, line);
}

void memory_internal::DeallocateThroughManager(void* ptr, const MemLabelId& label, const char* file, int line)
{
    GetMemoryManager().Deallocate(ptr, label, file, line);
}

void DeallocateAligned(void* ptr, const MemLabelId& label, size_t, const char* file, int line)
{
    DeallocateWithLabel(ptr, label, file, line);
}

void* AllocateAsRoot(size_t size, const MemLabelId& label, size_t alignment, const char* areaName,
                     const char* objectName, const char* file, int line)
{
    void* ptr = GetMemoryManager().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
    const AllocationRootWithSalt root = CreateMemoryOwnerRoot(ptr, size, label, areaName, objectName);
    // Always pushed, even without a root, so that the caller's PopMemoryOwner matches it.
    MemoryProfiler::PushAllocationRootAlways(root);
    return ptr;
}

void DeallocateAsRoot(void* ptr, const MemLabelId& label, size_t, const char*, const char*, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    GetMemoryManager().Deallocate(ptr, label, file, line);
}

// ---------------------------------------------------------------------------------------------
// Owner roots and the owner stack

AllocationRootWithSalt CreateMemoryOwnerRoot(const void* ptr, size_t size, const MemLabelId& label,
                                             const char* areaName, const char* objectName)
{
    if (ptr == nullptr || IsTempLabel(label))
        return AllocationRootWithSalt::kNoRoot;
    MemoryManager& manager = GetMemoryManager();
    BaseAllocator* allocator = manager.GetAllocator(label);
    if (allocator == nullptr || !allocator->Contains(ptr))
        allocator = manager.GetAllocatorContainingPtr(ptr);
    return MemoryProfiler::Get().RegisterRootAllocation(const_cast<void*>(ptr), allocator, size, label, areaName,
                                                        objectName);
}

AllocationRootWithSalt GetCurrentMemoryOwner()
{
    return MemoryProfiler::GetCurrentRoot();
}

bool PushMemoryOwner(const MemLabelId& label, bool force)
{
    return MemoryProfiler::PushAllocationRoot(label.root, force);
}

void PopMemoryOwner()
{
    MemoryProfiler::PopAllocationRoot();
}

void RetainMemoryOwner(AllocationRootWithSalt root)
{
    MemoryProfiler::Get().RetainRoot(root);
}

void ReleaseMemoryOwner(AllocationRootWithSalt root)
{
    MemoryProfiler::Get().ReleaseRoot(root);
}

AllocationRootWithSalt GetRootReference(const void* ptr, const MemLabelId& label)
{
    if (ptr == nullptr)
        return AllocationRootWithSalt::kNoRoot;
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    const AllocationRootWithSalt* slot = allocator ? allocator->GetOwnerSlot(ptr) : nullptr;
    return slot ? *slot : AllocationRootWithSalt::kNoRoot;
}

void AttachAllocationToOwner(const void* ptr, const MemLabelId& label, AllocationRootWithSalt root)
{
    if (ptr == nullptr || IsTempLabel(label))
        return;
    BaseAllocator* allocator = GetMemoryManager().GetAllocatorContainingPtr(ptr);
    if (allocator != nullptr)
        MemoryProfiler::Get().TransferOwnership(const_cast<void*>(ptr), allocator, allocator->GetRequestedPtrSize(ptr),
                                                root);
}

MemLabelId ApplyCurrentMemoryOwner(const MemLabelId& label)
{
    if (IsTempLabel(label) || label.root.IsValid())
        return label;
    return MemLabelId(GetCurrentMemoryOwner(), label.identifier);
}

// ---------------------------------------------------------------------------------------------
// Global operator new and delete: every new of the program is counted under NewDelete.

namespace
{
size_t NewAlignment(std::align_val_t alignment)
{
    const size_t value = static_cast<size_t>(alignment);
    return value > kDefaultMemoryAlignment ? value : kDefaultMemoryAlignment;
}
} // namespace

void* operator new(size_t size)
{
    return AllocateWithLabel(size == 0 ? 4 : size, kDefaultMemoryAlignment, kMemNewDelete, kAllocateOptionNone,
                             "Overloaded New", 0);
}

void* operator new[](size_t size)
{
    return AllocateWithLabel(size == 0 ? 4 : size, kDefaultMemoryAlignment, kMemNewDelete, kAllocateOptionNone,
                             "Overloaded New[]", 0);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return AllocateWithLabel(size, kDefaultMemoryAlignment, kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return AllocateWithLabel(size, kDefaultMemoryAlignment, kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return AllocateWithLabel(size == 0 ? 4 : size, NewAlignment(alignment), kMemNewDelete, kAllocateOptionNone,
                             "Overloaded New", 0);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return AllocateWithLabel(size == 0 ? 4 : size, NewAlignment(alignment), kMemNewDelete, kAllocateOptionNone,
                             "Overloaded New[]", 0);
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateWithLabel(size, NewAlignment(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateWithLabel(size, NewAlignment(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}

void operator delete(void* ptr) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete(void* ptr, size_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr, size_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete(void* ptr, const std::nothrow_t&) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr, const std::nothrow_t&) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete(void* ptr, std::align_val_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr, std::align_val_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete(void* ptr, size_t, std::align_val_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr, size_t, std::align_val_t) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete(void* ptr, std::align_val_t, const std::nothrow_t&) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}

void operator delete[](void* ptr, std::align_val_t, const std::nothrow_t&) noexcept
{
    DeallocateWithLabel(ptr, kMemNewDelete, nullptr, 0);
}
