#pragma once
// The job temporary allocator: lock-free bump allocation in large blocks that are reused whole
// once all their allocations are freed, with frame-aged leak warnings.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/LowLevelDefaultAllocator.h"
#include "Runtime/Threads/Mutex.h"

class LowLevelVirtualAllocator;

// Serves the temporary job labels from any thread. Allocation is one atomic add on the current
// block; a free only decrements counters. Every allocation records the frame it was made in and
// how many frames it may live, so that the per-frame maintenance can report leaks.
class ThreadsafeLinearAllocator final : public BaseAllocator
{
public:
    static constexpr int kMaxBlockCount = 255;
    static constexpr int kMaxAllocationHistory = 16;
    // Largest block size: requests of up to 8 blocks must fit the 32-bit used-bytes half of a
    // block's counter word with room for the adds of racing threads.
    static constexpr int32_t kMaxBlockSize = 64 * 1024 * 1024;
    static constexpr uint16_t kMagic = 0xC0DE;
    static constexpr uint16_t kFreedMagic = 0xDEAD;

    ThreadsafeLinearAllocator(const char* name, int32_t blockSize, int32_t maxBlockCount, int32_t frameLifetime,
                              bool warnAboutOldAllocations, LowLevelVirtualAllocator* virtualAllocator);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    size_t GetAllocatedMemorySize() const override;
    void FrameMaintenance(bool cleanup) override;
    AllocationRootWithSalt* GetOwnerSlot(const void* /*p*/) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    int32_t GetBlockSize() const { return m_BlockSize; }
    int64_t GetBlockCount() const { return m_BlockCount.load(std::memory_order_relaxed); }
    int64_t GetCurrentBlockIndex() const { return m_CurrentBlock.load(std::memory_order_relaxed); }
    void SetWarnAboutOldAllocations(bool warn) { m_WarnAboutOldAllocations = warn; }

private:
    // In front of every user pointer. Packed: below an alignment of 8 it need not be aligned.
    struct __attribute__((packed)) Header
    {
        uint64_t size;
        uint8_t blockIndex;
        uint8_t frameAndLifetime; // low 4 bits: frame modulo 16; high 4 bits: lifetime
        uint16_t magic;
        uint32_t unused;
    };
    static_assert(sizeof(Header) == 16, "every allocation carries exactly 16 bytes below it");

    struct Block
    {
        // Replaced only while the block is fenced off (see AcquireBlock); read after the
        // acquire add on usedSizeCount that hands out space in it.
        std::atomic<char*> ptr;
        std::atomic<int32_t> blockSize;
        std::atomic<int32_t> lostBytes;
        // Used bytes in the low half, allocation count in the high half, so that one add
        // changes both.
        std::atomic<int64_t> usedSizeCount;
        std::atomic<int32_t> warned;
        std::atomic<int32_t> frameAllocationCount[kMaxAllocationHistory];
    };

    static constexpr int64_t kCountOne = int64_t(1) << 32;
    static int32_t UsedOf(int64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
    static int32_t CountOf(int64_t word) { return static_cast<int32_t>(word >> 32); }
    // The frame number modulo the history, also once the counter has wrapped.
    int32_t CurrentHistoryFrame() const
    {
        return static_cast<int32_t>(static_cast<uint32_t>(m_FrameCounter.load(std::memory_order_relaxed)) %
                                    kMaxAllocationHistory);
    }
    static Header* GetHeader(const void* p)
    {
        return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(p)) - sizeof(Header));
    }

    // Makes a block that can take need bytes current; false when none can be had. Called
    // under m_BlockLock.
    bool AcquireBlock(int32_t need);
    void ResetBlockRecord(Block& block);

    Block* m_Blocks;
    std::atomic<int64_t> m_CurrentBlock; // -1 when no block can take allocations
    std::atomic<int64_t> m_BlockCount;
    int32_t m_BlockSize;
    int32_t m_LargestRequest;
    int32_t m_MaxBlockCount;
    int32_t m_FrameLifetime;
    Mutex m_BlockLock;
    std::atomic<int32_t> m_FrameCounter;
    bool m_WarnAboutOldAllocations;
    LowLevelDefaultAllocator m_ReservationAllocator;
    LowLevelVirtualAllocator* m_VirtualAllocator;
    size_t m_BlockTableSize;
};
