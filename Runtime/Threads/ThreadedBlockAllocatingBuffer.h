#pragma once
// A ThreadedStreamBuffer whose writer never waits: instead of a shared ring it writes into a
// chain of blocks obtained from the owner's allocation callback, and the reader follows the
// chain block by block, waiting only for data not yet submitted. Blocks stay until the buffer
// is reset, so a recorded stream stays complete until its owner resets it.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/DynamicArray.h"

class ThreadedBlockAllocatingBuffer : public ThreadedStreamBuffer
{
public:
    using AllocateFunction = void* (*)(uint32_t size);
    using FreeFunction = void (*)(void* block, uint32_t size);

    struct BlockRecord
    {
        void* block;
        uint32_t size;
    };
    static_assert(sizeof(BlockRecord) == 16);

    // Read-only until SetReadOnly(false); Create supplies the callbacks.
    ThreadedBlockAllocatingBuffer();
    ~ThreadedBlockAllocatingBuffer() override;

    // A wake-up for a reader waiting for the next block: it runs its tick callback and waits on.
    void WakeReader() override;

    // Prepares the buffer for a new stream (freeing the blocks of an earlier one). Values
    // larger than half the minimum block size go through the streaming operations.
    void Create(uint32_t minimumBlockSize, AllocateFunction allocate, FreeFunction free);
    // Frees all blocks and rewinds both sides; callbacks and settings stay.
    void Reset();
    // True closes the current block; writing while read-only is an error (the write still
    // goes through).
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_ReadOnly != 0; }
    uint32_t GetBlockCount() const { return static_cast<uint32_t>(m_Blocks.size()); }

protected:
    BufferRange HandleReadOverflow(BufferRange range) override;
    BufferRange HandleWriteOverflow(BufferRange range) override;

private:
    // The block list's lock: a count with a semaphore for its waiters.
    void LockBlocks();
    void UnlockBlocks();
    void FreeAllBlocks();
    void Rewind();

    Kernlib_Semaphore m_BlockSemaphore; // released per new block and per wake signal
    std::atomic<int32_t> m_BlockLockCount{0};
    Kernlib_Semaphore m_BlockLockSemaphore;
    dynamic_array<BlockRecord> m_Blocks;
    uint32_t m_ReadBlockIndex = 0;
    uint32_t m_MinimumBlockSize = 0;
    int32_t m_ReadOnly = 1;
    AllocateFunction m_Allocate = nullptr;
    FreeFunction m_Free = nullptr;
    std::atomic<int32_t> m_WakeSignals{0};
    std::atomic<int32_t> m_ReadyBlocks{0};
};
