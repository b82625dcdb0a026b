#pragma once
// The general-purpose heap: blocks come from TLSF pools committed on demand inside large
// reserved memory blocks; requests too large for a pool get pages of their own.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;
struct tlsf_control;

class DynamicHeapAllocator final : public BaseAllocator
{
public:
    static constexpr size_t kMemoryBlockGranularity = 256 * 1024 * 1024; // unit of pool-block reservations
    static constexpr uint32_t kLargeBlockInfoBit = 0x400000;             // marks large-allocation blocks
    static constexpr size_t kMinPoolSize = 64 * 1024;                    // keeps the slot chain within 16 bits

    // Intrusive circular list links; a list is a sentinel node linked to itself when empty.
    struct ListNode
    {
        ListNode* next;
        ListNode* prev;

        void InitEmpty() { next = prev = this; }
        bool IsEmpty() const { return next == this; }
        void InsertAfter(ListNode* sentinel)
        {
            next = sentinel->next;
            prev = sentinel;
            sentinel->next->prev = this;
            sentinel->next = this;
        }
        void Unlink()
        {
            prev->next = next;
            next->prev = prev;
            next = prev = nullptr;
        }
    };

    // Bookkeeping in the last 32 bytes of every pool.
    struct PoolInfo
    {
        ListNode link;           // in the block's pool list
        int64_t allocationCount; // live TLSF blocks of the pool
        uint8_t notFirstPool;    // 1 unless the pool is slot 0 of its block
        uint8_t unused[7];
    };
    static_assert(sizeof(PoolInfo) == 32, "pool record sits in the last 32 bytes of a pool");

    // Node in front of the raw block of every large allocation.
    struct LargeAllocation
    {
        ListNode link;        // in the block's large-allocation list
        size_t committedSize; // bytes committed for node, header and data
    };
    static_assert(sizeof(LargeAllocation) == 24, "large allocations start 24 bytes after their node");

    // Record at the start of every reserved memory block, followed for pool blocks by the chain
    // of free pool slots (one 16-bit entry per slot).
    struct MemoryBlockInfo
    {
        ListNode link; // in m_MemoryBlocks
        int32_t largeBlock;
        ListNode m_Pools; // PoolInfo records of committed pools, newest first
        int16_t* freeSlotChain;
        int16_t firstFreeSlot;  // -1 when every slot is in use
        ListNode m_LargeAllocs; // LargeAllocation nodes, newest first
        uint64_t largeAllocationCount;
        uint64_t blockSize;
    };
    static_assert(sizeof(MemoryBlockInfo) == 88, "memory block record layout");

    DynamicHeapAllocator(size_t poolIncrementSize, bool useLocking, BucketAllocator* bucketAllocator,
                         LowLevelVirtualAllocator* llAlloc, const char* name, bool checkReleasedAtDestruction = false);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    // The default rule (free p when this heap holds it), reading p's block information once.
    bool TryDeallocate(void* p) override;
    // Deallocate for a caller that has already read p's block information through this heap's
    // layer below (blockInfo) and found this heap's identifier in it; p is not a bucket block.
    void DeallocateOwnBlock(void* p, uint32_t blockInfo);
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override;
    size_t GetRequestedPtrSize(const void* p) const override;
    // Checks every pool's block chain and every block header; false when anything is corrupt.
    bool CheckIntegrity() override;
    bool ValidatePointer(const void* p) override;
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    // Sum of the sizes of the reserved memory blocks this heap holds.
    size_t GetLowLevelReservedMemory() const { return m_LowLevelReservedBytes; }
    PoolInfo* GetPoolInfo(const void* p) const
    {
        const uintptr_t pool = reinterpret_cast<uintptr_t>(p) & ~(m_PoolSize - 1);
        return reinterpret_cast<PoolInfo*>(pool + m_PoolSize - sizeof(PoolInfo));
    }
    // Installs the layer below when none was given at construction.
    void SetLowLevelAllocator(LowLevelVirtualAllocator* llAlloc);

    size_t GetPoolSize() const { return m_PoolSize; }
    size_t GetBlockSize() const { return m_BlockSize; }
    BucketAllocator* GetBucketAllocator() const { return m_BucketAllocator; }

private:
    class OptionalLock;

    size_t GetRecordSize() const;
    MemoryBlockInfo* GetMemoryBlockInfo(const void* p) const;
    bool IsInBucketAllocator(const void* p) const
    {
        return m_BucketAllocator != nullptr && m_BucketAllocator->Contains(p);
    }
    // The area of a pool that belongs to the TLSF pool.
    char* GetPoolArea(char* poolStart, bool firstPool, size_t* areaSize) const;
    // Usable size of a pool block from its user pointer.
    size_t GetPoolBlockUsableSize(const void* p) const;

    void* AllocateFromPools(size_t needed);
    // The rest of Allocate once the pools had no block: a new pool, else a large allocation.
    void* AllocateAfterPoolsFailed(size_t size, size_t alignment, size_t needed);
    void* AllocateLargeBlock(size_t size, size_t alignment);
    // Header and statistics of a block just taken from the pools.
    void* FinishPoolAllocation(void* raw, size_t size, size_t alignment);
    bool AddPool();
    void ReleasePool(char* poolStart, MemoryBlockInfo* block);
    MemoryBlockInfo* CreateMemoryBlockInfo(void* blockStart, bool largeBlock, size_t blockSize);
    void ReleasePoolBlock(MemoryBlockInfo* block);
    void* AllocateLarge(size_t size, size_t* committedSize);
    void DeallocateLarge(void* p, MemoryBlockInfo* block);
    void DeallocatePoolBlock(void* p);
    size_t GetLargeBlockRecordPages() const;

    BucketAllocator* m_BucketAllocator;
    ListNode m_MemoryBlocks;
    tlsf_control* m_TlsfControl;
    Mutex m_Lock;
    bool m_UseLocking;
    uint32_t m_PoolsPerBlock;
    char* m_CachedLargeBlock;
    char* m_LargeBlockCursor;
    size_t m_PoolSize;
    size_t m_BlockSize;
    LowLevelVirtualAllocator* m_LLAlloc;
    size_t m_LowLevelReservedBytes;
    bool m_CheckReleasedAtDestruction;
};
