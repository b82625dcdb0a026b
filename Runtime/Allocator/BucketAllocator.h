#pragma once
// Lock-free allocator for small blocks: every request size maps to a bucket of equal slots,
// and each bucket keeps its free slots on a lock-free stack, with a small cache of free slots
// per thread in front of it.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "PlatformDependent/System/AtomicCompareExchange128.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;

// Small blocks without locks: a bucket per size step, each a lock-free stack of free slots.
//
// Each thread keeps a few free slots per bucket of its own (a thread cache), because one stack
// shared by every thread cannot keep up with the C library's per-thread caches: every pop and
// push is a 16-byte compare-and-swap on a cache line that all allocating threads fight over.
// A thread takes slots from its cache and gives freed slots to it without touching shared
// memory; the cache is refilled from, and spills half of itself back to, the shared stack in
// batches of one compare-and-swap each. A cached slot is free as far as everybody else can
// tell (its owner word is 0, walks skip it, it belongs to the allocator). The used counts are
// kept the same way: each thread counts its own allocations and frees and adds them to the
// bucket's shared count only every kPublishThreshold steps, and readers add the unpublished
// counts of every thread, so the statistics stay exact. A thread's cache goes back to the
// shared stacks in ThreadCleanup (the memory manager calls it when a thread ends) and, for
// threads that end without it, when the thread's thread-local storage is destroyed.
class BucketAllocator final : public BaseAllocator
{
public:
    static constexpr int32_t kThreadCacheCapacity = 1024; // free slots a thread keeps per bucket
    static constexpr int32_t kThreadCacheBatch = 256;    // slots moved to or from the shared stack at once
    static constexpr int32_t kPublishThreshold = 64;    // unpublished allocations a thread may hold

    static constexpr size_t kBlockSize = 16 * 1024; // unit in which buckets grow
    static constexpr size_t kBlockHeaderSize = 16;  // element size word (and padding) of a block
    static constexpr int kMaxAlignment = 16;
    static constexpr size_t kReserveGranularity = 256 * 1024 * 1024;
    static constexpr int kMaxLargeBlockIndex = 255; // the block cursor keeps the index in 8 bits

    BucketAllocator(const char* name, int bucketGranularity, int bucketCount, int largeBlockSize, int maxLargeBlocks,
                    LowLevelVirtualAllocator* llAlloc);
    ~BucketAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    bool TryDeallocate(void* p) override;
    bool Contains(const void* p) const override
    {
        return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_ReservedStart) < m_ReservedSize;
    }
    size_t GetPtrSize(const void* p) const override;

    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetPeakAllocatedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override { return 0; }
    int32_t GetNumberOfAllocations() const override;

    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override;
    size_t GetRequestedPtrSize(const void* p) const override;
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    // Whether a request of this size and alignment is one this allocator takes at all.
    bool CanAllocate(size_t size, int align) const
    {
        return size <= static_cast<size_t>(m_LargestBucketSize) && align <= kMaxAlignment;
    }
    int GetBucketGranularity() const { return m_BucketGranularity; }
    int GetLargestBucketSize() const { return m_LargestBucketSize; }
    size_t GetBucketCount() const { return m_BucketCount; }
    int GetLargeBlockCount() const { return m_LargeBlockCount.load(std::memory_order_relaxed); }
    size_t GetSlotStride(size_t bucketIndex) const;

    // Gives the calling thread's cached slots back to the shared stacks and publishes its
    // counts; the thread gets a new cache on its next request.
    void ThreadCleanup() override;

    struct ThreadCache;

private:
    friend struct BucketAllocatorThreadExit;

    // One bucket: its free slots and counters. 128 bytes, so that the hot words of two buckets
    // never share a cache line.
    struct alignas(128) BucketInfo
    {
        AtomicWord128 freeStack; // lo: top slot, hi: tag changed by every push and pop
        std::atomic<int32_t> usedCount;
        std::atomic<int32_t> growthVersion;
        std::atomic<int32_t> peakUsedCount;
        std::atomic<int32_t> canGrow;
        int32_t elementSize;
        int32_t slotStride;
        Mutex growthLock;
    };
    static_assert(sizeof(BucketInfo) == 128, "one bucket is 128 bytes");

    static void* GetBlockFromPtr(const void* p)
    {
        return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(kBlockSize - 1));
    }
    static int32_t GetElementSizeOfBlock(const void* block) { return *static_cast<const int32_t*>(block); }

    BucketInfo& GetBucketForSize(size_t size) const;
    size_t GetBucketIndex(const BucketInfo& bucket) const { return static_cast<size_t>(&bucket - m_Buckets); }
    void* PopSlot(BucketInfo& bucket);
    // Takes up to count slots linked through their first word; answers the first, null when
    // the stack is empty, and the number taken.
    void* PopSlots(BucketInfo& bucket, int32_t count, int32_t* taken);
    void PushSlot(BucketInfo& bucket, void* slot);
    // Pushes a chain of slots linked through their first word, first to last.
    void PushSlots(BucketInfo& bucket, void* first, void* last);
    // Whether a value read from a link can be a slot: inside the committed large blocks.
    bool IsSlotAddress(const void* p) const;

    // The calling thread's cache for this allocator, made on first use; null when the thread
    // can have none (it is ending, or no memory), in which case the shared stacks serve it.
    ThreadCache* GetThreadCache();
    ThreadCache* FindOrCreateThreadCache();
    // Empties a cache into the shared stacks and publishes its counts (registry lock held).
    void DrainThreadCache(ThreadCache& cache);
    void* AllocateFromCache(ThreadCache& cache, BucketInfo& bucket);
    // Raises the bucket's peak to used; answers the peak after.
    int32_t RaisePeak(BucketInfo& bucket, int32_t used);
    // Sum of a bucket's used count and the unpublished counts of every thread.
    int32_t GetUsedCount(size_t bucketIndex) const;
    bool AddLargeBlock();
    // Cuts a new block for the bucket; false when no memory is left for it.
    bool GrowBucket(BucketInfo& bucket, int32_t seenVersion);
    void FreeSlot(void* p);

    int32_t m_BucketGranularity;
    int32_t m_BucketGranularityShift;
    int32_t m_LargestBucketSize;
    int32_t m_LargeBlockSize;
    std::atomic<int32_t> m_LargeBlockCount;
    // Low 8 bits: large block being cut; upper bits: byte offset of the next 16 KiB block in it.
    std::atomic<uint32_t> m_BlockCursor;
    int32_t m_MaxLargeBlocks;
    size_t m_BucketCount;
    BucketInfo* m_Buckets;
    LowLevelVirtualAllocator* m_LLAlloc;
    size_t m_ReservedSize;
    void* m_ReservedStart;
    char* m_LargeBlocksStart;
    Mutex m_Lock;
    // Caches of the threads that use this allocator, guarded by the process-wide cache
    // registry lock.
    ThreadCache* m_ThreadCaches;
};
