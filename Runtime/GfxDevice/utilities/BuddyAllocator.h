#pragma once
// Lock-free buddy allocator of offsets inside a fixed range that it does not own, for
// suballocating graphics device memory.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/DynamicArray.h"

// Hands out power-of-two sized chunks of a range made of maximum-block-count blocks of the
// maximum size. Blocks split in halves on demand and merge with their buddy when both are free;
// free blocks are bits of one bitset per level, changed by compare-and-swap, so any thread may
// allocate and free.
class BuddyAllocator
{
public:
    // Bits 0..31: the chunk's offset; bits 32..39: its level + 1. 0 is no chunk.
    using Chunk = uint64_t;
    static constexpr Chunk kInvalidChunk = 0;
    // Offsets are 32-bit, so the managed range is at most 4 GiB.
    static constexpr uint64_t kMaxRangeSize = uint64_t(1) << 32;

    BuddyAllocator(const MemLabelId& label, uint32_t minimumSize, uint32_t maximumSize, uint32_t maximumBlockCount);
    ~BuddyAllocator();

    BuddyAllocator(const BuddyAllocator&) = delete;
    BuddyAllocator& operator=(const BuddyAllocator&) = delete;

    // A chunk of at least size bytes, or kInvalidChunk when no block is free.
    Chunk Allocate(uint64_t size);
    // kInvalidChunk is ignored; a chunk that is not allocated is reported and left alone.
    void Free(Chunk chunk);
    bool Empty() const;

    // 0 for a handle whose level this allocator does not have.
    uint64_t SizeOf(Chunk chunk) const;
    uint32_t BlockIndex(Chunk chunk) const;
    static uint32_t BlockOffset(Chunk chunk) { return static_cast<uint32_t>(chunk); }

    uint32_t GetMinBlockSize() const { return m_MinBlockSize; }
    uint32_t GetMaxBlockSize() const { return m_MaxBlockSize; }
    uint32_t GetMaxBlockCount() const { return m_MaxBlockCount; }

private:
    struct BuddyLevel
    {
        explicit BuddyLevel(const MemLabelId& label)
            : bits(label), freeCount(0), numFields(0), hint(0), allocated(label)
        {
        }

        dynamic_array<uint64_t> bits; // bit i set: block i of the level is free
        std::atomic<int32_t> freeCount;
        int32_t numFields;
        std::atomic<int32_t> hint; // word likely to hold a free bit
        // Bit i set: block i of the level is handed out as a chunk. Lets Free refuse a chunk
        // that is free already (or was never handed out) instead of freeing its range twice.
        dynamic_array<uint64_t> allocated;
    };

    // The level byte of a handle: level + 1, 0 for no level.
    static uint32_t LevelByteOf(Chunk chunk) { return static_cast<uint32_t>((chunk >> 32) & 0xFF); }

    // Block index at level, or -1.
    int64_t AllocateAtLevel(uint32_t level);
    void FreeAtLevel(uint64_t index, uint32_t level);
    // Takes a free bit of one word; false when the word has none.
    static bool TakeFromWord(BuddyLevel& level, int32_t word, int64_t* index);

    MemLabelId m_Label;
    BuddyLevel* m_Levels;
    uint32_t m_MinBlockSize;
    uint32_t m_MaxBlockSize;
    uint32_t m_MaxBlockCount;
    uint8_t m_MinShift;
    uint8_t m_MaxShift;
    uint8_t m_TopLevel;
};
