#pragma once
// Lock-free allocator for small blocks: every request size maps to a bucket of equal slots,
// and each bucket keeps its free slots on a lock-free stack, with a small cache of free slots
// per thread in front of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PlatformDependent/System/AtomicCompareExchange128.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;

// Small blocks without locks: a bucket per size step, each a lock-free stack of free slots.
//
// Each thread keeps up to kThreadCacheCapacity free slots per bucket of its own (a thread
// cache), because one stack shared by every thread cannot keep up with the C library's
// per-thread caches: every pop and push is a 16-byte compare-and-swap on a cache line that all
// allocating threads fight over. A thread takes slots from its cache and gives freed slots to
// it without touching shared memory; the cache is refilled from, and spills half of itself back
// to, the shared stack in batches of one compare-and-swap each.
//
// What others observe stays as without the caches: a cached slot is free (its owner word is 0,
// walks skip it, Contains and the sizes answer as for any slot of the allocator). The used
// counts are kept per thread too: each thread counts its own allocations and frees and adds
// them to the bucket's shared count every kPublishThreshold steps, and readers add the
// unpublished counts of every thread (under the cache registry lock), so the allocated bytes
// and the number of allocations are exact. The peak is raised by each thread from what it has
// seen: exact while one thread uses a bucket; with several it may miss the other threads'
// unpublished counts (fewer than kPublishThreshold each). The one other difference: free slots
// cached by one thread are not available to another, so a bucket can answer null while up to
// kThreadCacheCapacity free slots per other thread wait in their caches (callers then use
// their heap). A thread's cache goes back to the shared stacks in ThreadCleanup (the memory
// manager calls it when a thread ends) and, for threads that end without it, when the thread's
// thread-local storage is destroyed; given back in address order, so that the next thread
// takes neighbouring slots.
class BucketAllocator final : public BaseAllocator
{
public:
    static constexpr int32_t kThreadCacheCapacity = 256; // free slots a thread keeps per bucket
    static constexpr int32_t kThreadCacheBatch = 128;    // slots moved to or from the shared stack at once
    static constexpr int32_t kPublishThreshold = 64;     // unpublished allocations a thread may hold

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
    // Reallocate of one of its blocks for an allocator that puts this one in front: within the
    // buckets while the new request fits them, else into a block of owner.Allocate (what fits
    // is copied) and the slot is freed. Null, with p untouched, when no block can be had.
    template<class TOwner>
    void* ReallocateForOwner(TOwner& owner, void* p, size_t size, int align)
    {
        if (CanAllocate(size, align))
        {
            if (void* q = Reallocate(p, size, align))
                return q;
        }
        void* q = owner.Allocate(size, align);
        if (q == nullptr)
            return nullptr;
        const size_t oldSize = GetPtrSize(p);
        std::memcpy(q, p, oldSize < size ? oldSize : size);
        Deallocate(p);
        return q;
    }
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

    // Allocate for a request that CanAllocate accepts, inline for callers that ask for small
    // blocks on every request (the memory manager): a slot of the thread's cache when it has
    // one, else the shared stack.
    void* AllocateSmall(size_t size, int align);
    // Deallocate of a block that Contains accepts, given its header.
    void DeallocateSmall(AllocationHeader* header);

    // One thread's free slots and unpublished counts for one allocator. Written only by its
    // thread; the counts are read by statistics readers under the cache registry lock.
    struct ThreadCache
    {
        struct Bin
        {
            void* head;                       // free slots linked through their first word
            int32_t count;                    // slots in the list
            std::atomic<int32_t> unpublished; // allocations minus frees not yet in the bucket's used count
            int32_t publishedSeen;            // the bucket's used count after this thread's last publication
            int32_t peakSeen;                 // the bucket's peak as this thread last saw it
        };

        // Null once the allocator is destroyed; the thread then frees the cache.
        std::atomic<BucketAllocator*> owner;
        ThreadCache* nextOfThread;
        ThreadCache* nextOfOwner; // registry lock
        ThreadCache* prevOfOwner; // registry lock
        size_t binCount;

        Bin* Bins() { return reinterpret_cast<Bin*>(this + 1); }
        const Bin* Bins() const { return reinterpret_cast<const Bin*>(this + 1); }
    };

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
    // The bucket of a slot's 16 KiB block. Read from the block table, not from the block's
    // first word: that word shares a cache line with the block's first slot, which one thread
    // writes while every thread freeing a slot of the block would read the line.
    size_t GetBucketIndexOfSlot(const void* slot) const
    {
        if (m_BlockBuckets != nullptr) [[likely]]
        {
            const size_t block =
                (reinterpret_cast<uintptr_t>(slot) - reinterpret_cast<uintptr_t>(m_LargeBlocksStart)) / kBlockSize;
            return m_BlockBuckets[block];
        }
        return static_cast<size_t>(GetElementSizeOfBlock(GetBlockFromPtr(slot)) - 1) >> m_BucketGranularityShift;
    }

    // The calling thread's cache for this allocator, made on first use; null when the thread
    // can have none (it is ending, or no memory), in which case the shared stacks serve it.
    ThreadCache* GetThreadCache();
    ThreadCache* FindOrCreateThreadCache();
    // The free of a slot whose thread cache bin is full, or of a thread without a cache.
    void DeallocateSlow(void* slot, size_t index, ThreadCache* cache);
    void* NextSlotOf(void* slot) const { return reinterpret_cast<void*>(*static_cast<uint64_t*>(slot)); }
    // Empties a cache into the shared stacks and publishes its counts (registry lock held).
    void DrainThreadCache(ThreadCache& cache);
    void* AllocateFromSharedStack(size_t size, int align, size_t index);
    void CountCachedAllocation(ThreadCache& cache, size_t index);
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
    // Bucket index of every 16 KiB block of the large blocks, written when the block is cut
    // (before its slots are published); null when no memory could be had for it.
    uint16_t* m_BlockBuckets;
    Mutex m_Lock;
    // Caches of the threads that use this allocator, guarded by the process-wide cache
    // registry lock.
    ThreadCache* m_ThreadCaches;
};

// The calling thread's caches, most recently used first. Trivial and constant-initialised, so
// that reading it is one thread-pointer-relative load (the engine is linked into executables).
inline constinit thread_local BucketAllocator::ThreadCache* t_BucketThreadCaches
    __attribute__((tls_model("initial-exec"))) = nullptr;

inline BucketAllocator::ThreadCache* BucketAllocator::GetThreadCache()
{
    ThreadCache* cache = t_BucketThreadCaches;
    if (cache != nullptr && cache->owner.load(std::memory_order_relaxed) == this) [[likely]]
        return cache;
    return FindOrCreateThreadCache();
}

// Counts an allocation the thread made from its cache. The counts are statistics: relaxed
// order is enough. The thread's own count is published to the bucket in steps, so that the
// shared line is touched rarely.
[[gnu::always_inline]] inline void BucketAllocator::CountCachedAllocation(ThreadCache& cache, size_t index)
{
    ThreadCache::Bin& bin = cache.Bins()[index];
    int32_t unpublished = bin.unpublished.load(std::memory_order_relaxed) + 1;
    if (unpublished >= kPublishThreshold) [[unlikely]]
    {
        bin.publishedSeen = m_Buckets[index].usedCount.fetch_add(unpublished, std::memory_order_relaxed) + unpublished;
        unpublished = 0;
    }
    bin.unpublished.store(unpublished, std::memory_order_relaxed);
    // The peak is the highest count a thread has seen: its own allocations on top of the
    // published count it last saw. Exact while one thread uses the bucket; with several it can
    // miss what the others did since (fewer than kPublishThreshold each, unless they published).
    const int32_t seen = bin.publishedSeen + unpublished;
    if (seen > bin.peakSeen) [[unlikely]]
        bin.peakSeen = RaisePeak(m_Buckets[index], seen);
}

[[gnu::always_inline]] inline void* BucketAllocator::AllocateSmall(size_t size, int align)
{
    const size_t index = size == 0 ? 0 : (size - 1) >> m_BucketGranularityShift;
    ThreadCache* cache = t_BucketThreadCaches;
    if (cache != nullptr && cache->owner.load(std::memory_order_relaxed) == this) [[likely]]
    {
        ThreadCache::Bin& bin = cache->Bins()[index];
        if (void* slot = bin.head) [[likely]]
        {
            bin.head = NextSlotOf(slot);
            --bin.count;
            CountCachedAllocation(*cache, index);
            // Non-zero while handed out (walks report the slot).
            static_cast<uint64_t*>(slot)[1] = ~uint64_t(0);
            return AllocationHeader::Init(slot, size, static_cast<size_t>(align > 0 ? align : 1))->GetUserPtr();
        }
    }
    return m_Buckets != nullptr ? AllocateFromSharedStack(size, align, index) : nullptr;
}

[[gnu::always_inline]] inline void BucketAllocator::DeallocateSmall(AllocationHeader* header)
{
    void* slot = header->IsPadded() ? header->GetRawPtr() : header;
    const size_t index = GetBucketIndexOfSlot(slot);
    // Zero while free (walks skip the slot).
    static_cast<uint64_t*>(slot)[1] = 0;
    ThreadCache* cache = t_BucketThreadCaches;
    if (cache != nullptr && cache->owner.load(std::memory_order_relaxed) == this) [[likely]]
    {
        ThreadCache::Bin& bin = cache->Bins()[index];
        const int32_t unpublished = bin.unpublished.load(std::memory_order_relaxed) - 1;
        if (bin.count + 1 < kThreadCacheCapacity && unpublished > -kPublishThreshold) [[likely]]
        {
            *static_cast<uint64_t*>(slot) = reinterpret_cast<uint64_t>(bin.head);
            bin.head = slot;
            ++bin.count;
            bin.unpublished.store(unpublished, std::memory_order_relaxed);
            return;
        }
    }
    DeallocateSlow(slot, index, cache);
}
