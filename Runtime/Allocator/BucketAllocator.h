#pragma once
// Lock-free allocator for small blocks: every request size maps to a bucket of equal slots,
// and each bucket keeps its free slots on a lock-free stack.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "PlatformDependent/System/AtomicCompareExchange128.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;

class BucketAllocator final : public BaseAllocator
{
public:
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

private:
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
    void* PopSlot(BucketInfo& bucket);
    void PushSlot(BucketInfo& bucket, void* slot);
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
};
