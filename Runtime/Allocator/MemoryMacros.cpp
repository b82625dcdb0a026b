// Interim allocation entry points over the C heap. The memory manager replaces this file.
#include "Runtime/Allocator/MemoryMacros.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace
{
size_t NormaliseAlignment(size_t alignment) { return ((alignment - 1) | 15) + 1; }
}

void* AllocateWithLabel(size_t size, size_t alignment, const MemLabelId&, uint32_t, const char*, int)
{
    alignment = NormaliseAlignment(alignment);
    size = (size == 0 ? 1 : size);
    size = (size + alignment - 1) & ~(alignment - 1);
    return std::aligned_alloc(alignment, size);
}

void* AllocateAligned(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, 0, file, line);
}

void* AllocateZeroedWithLabel(size_t count, size_t size, size_t alignment, const MemLabelId& label, uint32_t options, const char* file, int line)
{
    void* p = AllocateWithLabel(count * size, alignment, label, options, file, line);
    if (p)
        std::memset(p, 0, count * size);
    return p;
}

void* ReallocateWithLabel(void* ptr, size_t size, size_t alignment, const MemLabelId& label, uint32_t options, const char* file, int line)
{
    if (ptr == nullptr)
        return AllocateWithLabel(size, alignment, label, options, file, line);
    if (size == 0)
    {
        std::free(ptr);
        return nullptr;
    }
    void* p = AllocateWithLabel(size, alignment, label, options, file, line);
    // The interim heap does not know block sizes; malloc_usable_size is glibc's answer.
    size_t old = malloc_usable_size(ptr);
    std::memcpy(p, ptr, old < size ? old : size);
    std::free(ptr);
    return p;
}

void DeallocateWithLabel(void* ptr, const MemLabelId&, const char*, int) { std::free(ptr); }
void DeallocateAligned(void* ptr, const MemLabelId&, size_t, const char*, int) { std::free(ptr); }
void* AllocateAsRoot(size_t size, const MemLabelId& label, size_t alignment, const char*, const char*, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, 0, file, line);
}
void DeallocateAsRoot(void* ptr, const MemLabelId&, size_t, const char*, const char*, const char*, int) { std::free(ptr); }

AllocationRootWithSalt CreateMemoryOwnerRoot(const void*, size_t, const MemLabelId&, const char*, const char*) { return AllocationRootWithSalt::kNoRoot; }
AllocationRootWithSalt GetCurrentMemoryOwner() { return AllocationRootWithSalt::kNoRoot; }
bool PushMemoryOwner(const MemLabelId&, bool) { return false; }
void PopMemoryOwner() {}
void RetainMemoryOwner(AllocationRootWithSalt) {}
void ReleaseMemoryOwner(AllocationRootWithSalt) {}
AllocationRootWithSalt GetRootReference(const void*, const MemLabelId&) { return AllocationRootWithSalt::kNoRoot; }
void AttachAllocationToOwner(const void*, const MemLabelId&, AllocationRootWithSalt) {}
MemLabelId ApplyCurrentMemoryOwner(const MemLabelId& label) { return label; }
