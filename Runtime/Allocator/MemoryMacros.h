#pragma once
// The allocation entry points through which all engine code allocates, and the source-level
// wrappers that pass the caller's file and line along.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/TLSAllocator.h"

enum AllocateOptions : uint32_t
{
    kAllocateOptionNone = 0,
    // An allocation that cannot be satisfied returns null instead of ending the program with
    // the out-of-memory report; an overflowing size is a warning instead of a fatal error.
    kAllocateOptionReturnNullIfOutOfMemory = 1,
};

inline constexpr int kDefaultMemoryAlignment = 16;

// AllocateWithLabel and DeallocateWithLabel are defined inline below: a temporary request of the
// calling thread goes straight to its temporary stack.
void* AllocateWithLabel(size_t size, size_t alignment, const MemLabelId& label, uint32_t options, const char* file,
                        int line);
void* AllocateAligned(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line);
void* AllocateZeroedWithLabel(size_t count, size_t size, size_t alignment, const MemLabelId& label, uint32_t options,
                              const char* file, int line);
void* ReallocateWithLabel(void* ptr, size_t size, size_t alignment, const MemLabelId& label, uint32_t options,
                          const char* file, int line);
void DeallocateWithLabel(void* ptr, const MemLabelId& label, const char* file, int line);
void DeallocateAligned(void* ptr, const MemLabelId& label, size_t alignment, const char* file, int line);
void* AllocateAsRoot(size_t size, const MemLabelId& label, size_t alignment, const char* areaName,
                     const char* objectName, const char* file, int line);
void DeallocateAsRoot(void* ptr, const MemLabelId& label, size_t alignment, const char* areaName,
                      const char* objectName, const char* file, int line);

// Owner roots and the per-thread owner stack.
AllocationRootWithSalt CreateMemoryOwnerRoot(const void* ptr, size_t size, const MemLabelId& label,
                                             const char* areaName, const char* objectName);
AllocationRootWithSalt GetCurrentMemoryOwner();
bool PushMemoryOwner(const MemLabelId& label, bool force = false);
void PopMemoryOwner();
void RetainMemoryOwner(AllocationRootWithSalt root);
void ReleaseMemoryOwner(AllocationRootWithSalt root);
AllocationRootWithSalt GetRootReference(const void* ptr, const MemLabelId& label);
void AttachAllocationToOwner(const void* ptr, const MemLabelId& label, AllocationRootWithSalt root);
MemLabelId ApplyCurrentMemoryOwner(const MemLabelId& label);

#define GET_ROOT_REFERENCE(ptr, label) GetRootReference((ptr), (label))

namespace memory_internal
{
// The per-thread temporary allocator while the process-wide memory manager serves TempAlloc
// from it exactly as the manager would, so that the entry points may call it in place: null
// before start-up, after the main thread's cleanup, with the debug allocator and while
// temporary allocations are logged. Then, and for every request it cannot serve (a thread
// without a stack, a full stack, an alignment above 16, a block it does not hold), the entry
// points take the manager's road, which applies the fallback labels.
extern constinit std::atomic<TLSAllocator*> g_TemporaryAllocatorRoute;

// The calling thread's stack serving a TempAlloc request as the manager would, or null. The
// manager makes size 0 one byte and every alignment up to 16 sixteen; the stack then serves it
// alike. A size too large for the stack fails there and meets the manager's overflow check on
// the caller's way on.
[[gnu::always_inline]] inline void* AllocateFromTemporaryStack(TLSAllocator* temporary, size_t size, size_t alignment)
{
    if (temporary != nullptr && alignment <= static_cast<size_t>(kDefaultMemoryAlignment)) [[likely]]
        return temporary->Allocate(size != 0 ? size : 1, kDefaultMemoryAlignment);
    return nullptr;
}

// The entry points' road through the memory manager.
void* AllocateThroughManager(size_t size, size_t alignment, const MemLabelId& label, uint32_t options, const char* file,
                             int line);
void DeallocateThroughManager(void* ptr, const MemLabelId& label, const char* file, int line);
} // namespace memory_internal

// The temporary stack costs a few nanoseconds; a call into the manager several times that. With
// a constant label (the common case) the test of the identifier folds away.
[[gnu::always_inline]] inline void* AllocateWithLabel(size_t size, size_t alignment, const MemLabelId& label,
                                                      uint32_t options, const char* file, int line)
{
    if (label.identifier == kMemTempAllocId)
    {
        // Acquire: pairs with the manager's release store, so the allocator is seen constructed.
        TLSAllocator* temporary = memory_internal::g_TemporaryAllocatorRoute.load(std::memory_order_acquire);
        if (void* ptr = memory_internal::AllocateFromTemporaryStack(temporary, size, alignment)) [[likely]]
            return ptr;
    }
    return memory_internal::AllocateThroughManager(size, alignment, label, options, file, line);
}

[[gnu::always_inline]] inline void DeallocateWithLabel(void* ptr, const MemLabelId& label, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    if (label.identifier == kMemTempAllocId)
    {
        TLSAllocator* temporary = memory_internal::g_TemporaryAllocatorRoute.load(std::memory_order_acquire);
        // A block that the calling thread's stack does not hold (one that fell back to another
        // label, or of another thread) goes on to the manager, which finds its allocator.
        if (temporary != nullptr && temporary->TryDeallocate(ptr)) [[likely]]
            return;
    }
    memory_internal::DeallocateThroughManager(ptr, label, file, line);
}

// Source-level wrappers. Every allocation of engine code goes through one of these so that the
// memory manager learns the label and the requesting source location.
#define MORVO_MALLOC(label, size)                                                                                      \
    AllocateWithLabel((size), kDefaultMemoryAlignment, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define MORVO_MALLOC_ALIGNED(label, size, align)                                                                       \
    AllocateWithLabel((size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define MORVO_MALLOC_NULL(label, size)                                                                                 \
    AllocateWithLabel((size), kDefaultMemoryAlignment, (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__,      \
                      __LINE__)
#define MORVO_MALLOC_ALIGNED_NULL(label, size, align)                                                                  \
    AllocateWithLabel((size), (align), (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define MORVO_CALLOC(label, count, size)                                                                               \
    AllocateZeroedWithLabel((count), (size), kDefaultMemoryAlignment, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define MORVO_REALLOC(label, ptr, size)                                                                                \
    ReallocateWithLabel((ptr), (size), kDefaultMemoryAlignment, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define MORVO_REALLOC_ALIGNED(label, ptr, size, align)                                                                 \
    ReallocateWithLabel((ptr), (size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define MORVO_FREE(label, ptr) DeallocateWithLabel((ptr), (label), __FILE__, __LINE__)

// Object construction under a label: MORVO_NEW(T, label)(args...) and MORVO_DELETE(p, label).
namespace memory_internal
{
template<typename T>
struct LabelledNew
{
    const MemLabelId& label;
    size_t alignment;
    const char* file;
    int line;

    template<typename... Args>
    T* operator()(Args&&... args) const
    {
        void* mem = AllocateWithLabel(sizeof(T), alignment, label, kAllocateOptionNone, file, line);
        return new (mem) T(std::forward<Args>(args)...);
    }
};

template<typename T>
void LabelledDelete(T* ptr, const MemLabelId& label, const char* file, int line)
{
    if (ptr == nullptr)
        return;
    ptr->~T();
    DeallocateWithLabel(const_cast<void*>(static_cast<const volatile void*>(ptr)), label, file, line);
}
} // namespace memory_internal

#define MORVO_NEW(type, label)                                                                                         \
    (::memory_internal::LabelledNew<type>{(label), alignof(type) > 16 ? alignof(type) : 16, __FILE__, __LINE__})
#define MORVO_NEW_ALIGNED(type, label, align)                                                                          \
    (::memory_internal::LabelledNew<type>{(label), (align), __FILE__, __LINE__})
#define MORVO_DELETE(ptr, label) ::memory_internal::LabelledDelete((ptr), (label), __FILE__, __LINE__)
