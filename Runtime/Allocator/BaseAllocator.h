#pragma once
// The interface every allocator of the memory system implements, and the statistics they keep.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Threads/ReadWriteSpinLock.h"

// One live block as reported by BaseAllocator::WalkAllocations.
struct AllocationWalkData
{
    void* memoryPointer;               // start of the raw block
    size_t memorySize;                 // size of the raw block
    int32_t overheadSize;              // memorySize - requested size - paddingSize (includes the header)
    int32_t paddingSize;               // alignment padding in front of the header
    AllocationRootWithSalt* ownerSlot; // null for allocators that keep no owner slot
};

// One memory region as reported by BaseAllocator::WalkAllocations. The name is valid only
// during the callback.
struct MemoryRegionData
{
    const char* name;
    void* start;
    size_t size;
};

// The two arguments after the size are reserved for allocation call stacks; the allocators
// of this system always pass null and 0.
using AllocationWalkCallback = void (*)(const void* userPtr, size_t requestedSize, void* const* callstack,
                                        size_t callstackSize, const AllocationWalkData* data);
using MemoryRegionWalkCallback = void (*)(const MemoryRegionData* region);
using WalkFinishCallback = void (*)();

// Base of every allocator: the operations the memory manager routes requests to, plus the
// statistics shown in the memory overview and the profiler.
//
// The name, the statistics lock and the statistics each start their own cache line, so that
// threads updating statistics do not share a line with the read-mostly fields. The flags the
// memory manager tests on every request (log allocations, ignores memory lock) sit with the
// name for the same reason.
class alignas(64) BaseAllocator
{
public:
    // Registers the allocator with the memory manager's allocator registry (creating the
    // manager first when needed) and keeps the identifier it receives.
    BaseAllocator(const char* name, bool singleThreadedStatistics);
    // Gives the identifier back to the registry.
    virtual ~BaseAllocator();

    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(size_t size, int align) = 0;
    virtual void* Reallocate(void* p, size_t size, int align) = 0;
    virtual void Deallocate(void* p) = 0;
    // Frees p when this allocator holds it; answers whether it did.
    virtual bool TryDeallocate(void* p);
    // Must answer false for null.
    virtual bool Contains(const void* p) const = 0;
    // Usable size of the block.
    virtual size_t GetPtrSize(const void* p) const = 0;
    virtual bool ServesCurrentThread() const { return true; }

    virtual size_t GetAllocatedMemorySize() const { return m_TotalAllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetReservedMemorySize() const { return m_TotalReservedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetPeakAllocatedMemorySize() const { return m_PeakAllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t GetBookKeepingMemorySize() const { return m_BookKeepingMemoryUsage.load(std::memory_order_relaxed); }
    virtual int32_t GetNumberOfAllocations() const { return m_NumAllocations.load(std::memory_order_relaxed); }

    // Called by the memory manager on every allocator when a thread ends.
    virtual void ThreadCleanup() {}
    // Called once per frame; with cleanup set once more at shutdown.
    virtual void FrameMaintenance(bool /*cleanup*/) {}
    virtual void SetLeakWarningEnabled(bool /*enabled*/) {}

    // Address of the block's 8-byte owner slot (where the memory profiler keeps the block's
    // owner reference), or null when the allocator keeps none.
    virtual AllocationRootWithSalt* GetOwnerSlot(const void* p) const = 0;
    // Size the memory manager reports for the block to the memory profiler and in its logs.
    virtual size_t GetRequestedPtrSize(const void* p) const = 0;
    virtual bool CheckIntegrity() { return true; }
    // Asked before a free; false makes the memory manager report an invalid pointer.
    virtual bool ValidatePointer(const void* /*p*/) { return true; }
    // Reports every live block and the memory regions holding them; any callback may be null.
    virtual void WalkAllocations(AllocationWalkCallback /*allocationCallback*/,
                                 MemoryRegionWalkCallback /*regionCallback*/, WalkFinishCallback /*finishCallback*/)
    {
    }

    const char* GetName() const { return m_Name; }
    uint16_t GetAllocatorIdentifier() const { return m_AllocatorIdentifier; }

    bool GetLogAllocations() const { return m_LogAllocations; }
    void SetLogAllocations(bool log) { m_LogAllocations = log; }
    bool IgnoresMemoryLock() const { return m_IgnoreMemoryLock; }
    void SetIgnoresMemoryLock(bool ignore) { m_IgnoreMemoryLock = ignore; }

protected:
    // Statistics of one allocation and one free; requested is the size reported for the
    // block, overhead its header, padding and slack.
    void RegisterAllocationData(size_t requestedSize, size_t overhead);
    void RegisterDeallocationData(size_t requestedSize, size_t overhead);
    // The same updates without the statistics lock, for callers that already serialise them
    // (their own lock, or one thread); inline, as they run on every allocation and free.
    void CountAllocation(size_t requestedSize, size_t overhead);
    void CountDeallocation(size_t requestedSize, size_t overhead);

    alignas(64) const char* m_Name;
    uint16_t m_AllocatorIdentifier;
    bool m_LogAllocations;
    bool m_IgnoreMemoryLock;

    // Taken exclusively around statistics updates unless they are single-threaded.
    alignas(64) ReadWriteSpinLock m_StatsLock;

    // The counters are written under the statistics rule and read without a lock; relaxed
    // atomics are enough since readers accept a value that lags.
    alignas(64) std::atomic<int32_t> m_NumAllocations;
    std::atomic<size_t> m_TotalAllocatedBytes;
    std::atomic<size_t> m_TotalReservedBytes; // kept by the concrete allocator
    std::atomic<size_t> m_PeakAllocatedBytes;
    std::atomic<size_t> m_BookKeepingMemoryUsage;
    bool m_SingleThreadedStatistics;
};

inline void BaseAllocator::CountAllocation(size_t requestedSize, size_t overhead)
{
    // Only written by one thread at a time (see RegisterAllocationData), so a relaxed load
    // followed by a relaxed store cannot lose an update.
    const size_t allocated = m_TotalAllocatedBytes.load(std::memory_order_relaxed) + requestedSize;
    m_TotalAllocatedBytes.store(allocated, std::memory_order_relaxed);
    m_BookKeepingMemoryUsage.store(m_BookKeepingMemoryUsage.load(std::memory_order_relaxed) + overhead,
                                   std::memory_order_relaxed);
    if (allocated > m_PeakAllocatedBytes.load(std::memory_order_relaxed))
        m_PeakAllocatedBytes.store(allocated, std::memory_order_relaxed);
    m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

inline void BaseAllocator::CountDeallocation(size_t requestedSize, size_t overhead)
{
    m_TotalAllocatedBytes.store(m_TotalAllocatedBytes.load(std::memory_order_relaxed) - requestedSize,
                                std::memory_order_relaxed);
    m_BookKeepingMemoryUsage.store(m_BookKeepingMemoryUsage.load(std::memory_order_relaxed) - overhead,
                                   std::memory_order_relaxed);
    m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}
