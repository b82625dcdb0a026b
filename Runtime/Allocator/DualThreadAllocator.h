#pragma once
// A main-thread heap without locking beside a locked heap for every other thread, with the
// shared small-block allocator in front, all behind one allocator identifier.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelVirtualAllocator.h"

class BucketAllocator;
class DynamicHeapAllocator;

// Serves the main long-lived labels so that the main thread allocates and frees without a
// lock. A main-heap block freed on another thread is parked in a delayed deletion buffer that
// the main thread empties, since the main heap is not thread-safe.
template<class UnderlyingAllocator>
class DualThreadAllocator final : public BaseAllocator
{
public:
    // Given to both heaps as their layer below: the pair's identifier becomes the primary
    // owner of every block either heap reserves and the heap's own identifier the secondary,
    // so that the pair recognises all of them and each heap still recognises its own.
    class LowLevelAllocator final : public LowLevelVirtualAllocator
    {
    public:
        LowLevelAllocator(LowLevelVirtualAllocator* realAllocator, uint32_t identifier);

        void* ReserveMemoryBlock(size_t size, uint32_t blockInfo) override;
        void ReleaseMemoryBlock(void* ptr, size_t size) override { m_RealAllocator->ReleaseMemoryBlock(ptr, size); }
        size_t CommitMemory(void* ptr, size_t size) override { return m_RealAllocator->CommitMemory(ptr, size); }
        size_t DecommitMemory(void* ptr, size_t size) override { return m_RealAllocator->DecommitMemory(ptr, size); }
        void* GetMemoryBlockFromPointer(const void* ptr) const override
        {
            return m_RealAllocator->GetMemoryBlockFromPointer(ptr);
        }
        // The real value with the secondary identifier moved into the primary's place.
        uint32_t GetBlockInfoFromPointer(const void* ptr) const override;

        LowLevelVirtualAllocator* GetRealAllocator() const { return m_RealAllocator; }

    private:
        LowLevelVirtualAllocator* m_RealAllocator;
        uint32_t m_Identifier;
    };

    // Both heaps must have been made without a layer below; this installs its own in them.
    DualThreadAllocator(const char* name, BucketAllocator* bucketAllocator, UnderlyingAllocator* mainAllocator,
                        UnderlyingAllocator* threadAllocator, LowLevelVirtualAllocator* lowLevelAllocator);
    ~DualThreadAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override { TryDeallocate(p); }
    bool TryDeallocate(void* p) override;
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    int32_t GetNumberOfAllocations() const override;
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override;
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override
    {
        return reinterpret_cast<AllocationRootWithSalt*>(static_cast<char*>(const_cast<void*>(p)) - 8);
    }
    size_t GetRequestedPtrSize(const void* p) const override;
    bool CheckIntegrity() override;
    bool ValidatePointer(const void* p) override;
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    UnderlyingAllocator* GetMainAllocator() const { return m_MainAllocator; }
    UnderlyingAllocator* GetThreadAllocator() const { return m_ThreadAllocator; }
    // Main-heap blocks freed on other threads and not yet given back.
    uint32_t GetPendingDeleteCount() const;

private:
    struct DelayedDeletionBuffer;

    UnderlyingAllocator* GetCurrentThreadAllocator() const;
    bool IsInBucketAllocator(const void* p) const;
    DelayedDeletionBuffer* GetOrCreateDelayedDeletionBuffer();
    void ParkForMainThread(void* p);
    void ProcessDelayedDeletes();
    void DestroyDelayedDeletionBuffer();

    BucketAllocator* m_BucketAllocator;
    UnderlyingAllocator* m_MainAllocator;
    UnderlyingAllocator* m_ThreadAllocator;
    // Created once under a process-wide lock and published with release; readers acquire.
    std::atomic<DelayedDeletionBuffer*> m_DelayedDeletionBuffer;
    LowLevelAllocator m_LowLevelAllocator;
};

extern template class DualThreadAllocator<DynamicHeapAllocator>;
