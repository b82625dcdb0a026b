#pragma once
// Attribution of memory to owner objects: the table of owner roots, each thread's stack of
// current owners, and the owner slot of every registered block.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/AllocationThreadState.h"
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Threads/ReadWriteSpinLock.h"

class BaseAllocator;

// Owner roots and block attribution. One process-wide instance that exists from the start of
// the program (it needs no construction), so that roots can be made by static initialisers.
class MemoryProfiler
{
public:
    static constexpr uint32_t kRootsPerPage = 1024;
    static constexpr uint32_t kMaxRootPages = 4096;
    static constexpr uint32_t kOwnerStackInitialCapacity = 10;

    // What the table knows of one root, copied out under its lock.
    struct RootInfo
    {
        const void* block; // the root allocation; null once it has been freed
        size_t size;
        int32_t labelIdentifier;
        const char* areaName;
        const char* objectName;
        int32_t referenceCount;
    };

    // Inline: the memory manager asks on every request.
    static MemoryProfiler& Get();

    // Registers block (held by allocator) as a new root with one reference and stores the
    // reference in the block's owner slot. kNoRoot when the allocator keeps no owner slot for
    // the block or the root table is full.
    AllocationRootWithSalt RegisterRootAllocation(void* block, BaseAllocator* allocator, size_t size,
                                                  const MemLabelId& label, const char* areaName,
                                                  const char* objectName);
    // False for kNoRoot and for a stale reference (its record was reused).
    bool GetRootInfo(AllocationRootWithSalt root, RootInfo* info);
    void RetainRoot(AllocationRootWithSalt root);
    void ReleaseRoot(AllocationRootWithSalt root);

    // The calling thread's owner stack.
    static AllocationRootWithSalt GetCurrentRoot();
    static bool PushAllocationRoot(AllocationRootWithSalt root, bool force);
    static void PopAllocationRoot();
    // Pushes root even when it is kNoRoot and the thread has no stack yet, for callers whose
    // later pop must always have a matching entry.
    static void PushAllocationRootAlways(AllocationRootWithSalt root);

    // Whether a root was ever registered. Until then no block has an owner, and the memory
    // manager skips block registration (it only marks each block's owner slot as empty).
    // Acquire pairs with the release of the first registration. The flag sits with the other
    // flags every allocation reads.
    bool HasRoots() const { return g_AllocationRequestFlags.memoryProfilerHasRoots.load(std::memory_order_acquire); }

    // Blocks of labels 8 and above. A registered block is charged to its label's root, or
    // else to the calling thread's current owner; freeing a root's own block drops the
    // reference the root was created with.
    void RegisterAllocation(void* ptr, BaseAllocator* allocator, const MemLabelId& label, const char* file, int line,
                            size_t size);
    void UnregisterAllocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label);
    void TransferOwnership(void* ptr, BaseAllocator* allocator, size_t size, AllocationRootWithSalt newRoot);
    // Memory obtained outside the memory manager, charged to the owner of relatedPtr.
    void AddExternalMemory(const void* relatedPtr, size_t size);
    void RemoveExternalMemory(const void* relatedPtr, size_t size);

    // Lifecycle.
    void MemoryManagerReady() { m_MemoryManagerReady.store(true, std::memory_order_relaxed); }
    bool IsMemoryManagerReady() const { return m_MemoryManagerReady.load(std::memory_order_relaxed); }
    // Frees the calling thread's owner stack.
    static void ThreadCleanup();
    // Program shutdown: the root table is emptied.
    void Cleanup();

private:
    struct RootRecord
    {
        std::atomic<int32_t> referenceCount;
        uint32_t salt;
        uint32_t nextFree;
        int32_t labelIdentifier;
        const void* block;
        size_t size;
        const char* areaName;
        const char* objectName;
    };

    static constexpr uint32_t kNoFreeRoot = 0xFFFFFFFFu;

    // Record of a reference with the read or write lock held; null when stale.
    RootRecord* GetRootFromReference(AllocationRootWithSalt root);
    bool AddRootPage();
    static bool PushOwner(AllocationRootWithSalt root);

    ReadWriteSpinLock m_RootLock;
    RootRecord* m_RootPages[kMaxRootPages] = {};
    uint32_t m_RootPageCount = 0;
    uint32_t m_FirstFreeRoot = kNoFreeRoot;
    std::atomic<bool> m_MemoryManagerReady{false};
};

// The one instance. Constant-initialised, so it exists before any static initialiser runs.
inline constinit MemoryProfiler g_MemoryProfiler;

inline MemoryProfiler& MemoryProfiler::Get()
{
    return g_MemoryProfiler;
}
