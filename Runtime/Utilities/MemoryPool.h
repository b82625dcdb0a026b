#pragma once
// Hands out blocks of one fixed size from larger allocations (bubbles), with no per-block
// header and constant-time allocation and release through an intrusive free list. Subsystems
// with many small objects of one type keep a pool per type.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Utilities/DynamicArray.h"

#if defined(__SANITIZE_ADDRESS__)
#include "Runtime/Core/Containers/HashSet.h"
// Sanitizer builds remember the blocks handed out, so that freeing a block twice or freeing a
// block of another pool is caught; ordinary builds keep blocks header-free and unchecked.
#define MORVO_MEMORY_POOL_CHECKS 1
#else
#define MORVO_MEMORY_POOL_CHECKS 0
#endif

class MemoryPool
{
public:
    static constexpr int kBubbleGranularity = 4096;

    MemoryPool(const MemLabelId& label, bool mainThreadOnly, const char* name, int blockSize, int bubbleSize,
               int alignment = 16);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // A block of the pool's block size, or null (wrong thread, no memory, or a block larger than
    // a bubble).
    void* Allocate();
    // A block for size bytes; null when size exceeds the block size.
    void* Allocate(uint64_t size);
    // Returns a block to the free list; null is ignored.
    void Deallocate(void* block);

    // Adds bubbles ahead of use for about byteCount bytes; returns the count the request makes
    // (one bubble more than that count is added).
    int PreAllocateMemory(int byteCount);
    // Frees every bubble at once; every block handed out becomes invalid.
    void DeleteBubbles();

    // Whether Allocate may add bubbles when the free list is empty (true initially).
    void SetAllocateMemoryAutomatically(bool automatic) { m_AllocateMemoryAutomatically = automatic; }
    bool GetAllocateMemoryAutomatically() const { return m_AllocateMemoryAutomatically; }

    int GetAllocatedObjectsCount() const { return m_AllocCount; }
    int GetPeakAllocatedObjectsCount() const { return m_PeakAllocCount; }
    size_t GetBubbleCount() const { return m_Bubbles.size(); }
    int GetBlockSize() const { return m_BlockSize; }
    int GetBubbleSize() const { return m_BubbleSize; }
    int GetBlocksPerBubble() const { return m_BlocksPerBubble; }
    const char* GetName() const { return m_Name; }

    // The process-wide list of pools kept in static variables, for memory statistics. The list
    // holds pointers only and never frees the pools.
    static void RegisterStaticMemoryPool(MemoryPool* pool);
    static const dynamic_array<MemoryPool*>* GetStaticMemoryPools();
    // Start-up and shut-down steps of the list; registering before start-up creates it early.
    static void StaticInitialize();
    static void StaticDestroy();

private:
    void AllocNewBubble();
    bool IsCallerThreadAllowed() const;

    int m_BlockSize;
    int m_BubbleSize;
    int m_BlocksPerBubble;
    dynamic_array<void*> m_Bubbles;
    void* m_HeadOfFreeList;
    bool m_AllocateMemoryAutomatically;
    int m_Alignment;
    MemLabelId m_AllocLabel;
    int m_AllocCount;
    int m_PeakAllocCount;
    const char* m_Name;
    bool m_MainThreadOnly;
#if MORVO_MEMORY_POOL_CHECKS
    core::hash_set<void*> m_LiveBlocks;
#endif
};
