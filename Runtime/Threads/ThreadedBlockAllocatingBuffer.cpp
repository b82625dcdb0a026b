#include "Runtime/Threads/ThreadedBlockAllocatingBuffer.h"

#include "Runtime/Logging/LogAssert.h"

// The block list is the only structure both sides touch; it is guarded by the block-list
// lock. The wake-signal and ready-block counts change only with sequentially consistent
// read-modify-writes, and each increment is followed by one release of the block semaphore.

ThreadedBlockAllocatingBuffer::ThreadedBlockAllocatingBuffer()
    : ThreadedStreamBuffer(kMemUtility), m_Blocks(kMemTempJobAlloc)
{
    m_Mode = kModeBlockAllocating;
    Kernlib_Semaphore_Create(&m_BlockSemaphore);
    Kernlib_Semaphore_Create(&m_BlockLockSemaphore);
}

ThreadedBlockAllocatingBuffer::~ThreadedBlockAllocatingBuffer()
{
    FreeAllBlocks();
    Kernlib_Semaphore_Free(&m_BlockLockSemaphore);
    Kernlib_Semaphore_Free(&m_BlockSemaphore);
}

void ThreadedBlockAllocatingBuffer::LockBlocks()
{
    if (m_BlockLockCount.fetch_add(1) > 0)
        WaitOnSemaphore(&m_BlockLockSemaphore);
}

void ThreadedBlockAllocatingBuffer::UnlockBlocks()
{
    if (m_BlockLockCount.fetch_sub(1) > 1)
        Kernlib_Semaphore_Release(&m_BlockLockSemaphore, 1);
}

void ThreadedBlockAllocatingBuffer::FreeAllBlocks()
{
    LockBlocks();
    for (const BlockRecord& record : m_Blocks)
        m_Free(record.block, record.size);
    m_Blocks.clear_dealloc();
    UnlockBlocks();
}

void ThreadedBlockAllocatingBuffer::Rewind()
{
    ClearStreamState();
    m_ReadBlockIndex = 0;
    // Counts of blocks that are gone would send the reader to records that no longer exist.
    // Semaphore releases left over from them only make the reader look once more and wait on.
    m_ReadyBlocks.store(0);
    m_WakeSignals.store(0);
}

void ThreadedBlockAllocatingBuffer::Create(uint32_t minimumBlockSize, AllocateFunction allocate, FreeFunction free)
{
    CreateSemaphores();
    FreeAllBlocks();
    Rewind();
    m_MaxNonStreamedSize = minimumBlockSize / 2;
    m_MinimumBlockSize = minimumBlockSize;
    m_Allocate = allocate;
    m_Free = free;
}

void ThreadedBlockAllocatingBuffer::Reset()
{
    FreeAllBlocks();
    Rewind();
}

void ThreadedBlockAllocatingBuffer::SetReadOnly(bool readOnly)
{
    if (readOnly)
        m_Writer.position = m_Writer.limit; // closes the current block
    m_ReadOnly = readOnly ? 1 : 0;
}

void ThreadedBlockAllocatingBuffer::WakeReader()
{
    m_WakeSignals.fetch_add(1);
    Kernlib_Semaphore_Release(&m_BlockSemaphore, 1);
}

ThreadedStreamBuffer::BufferRange ThreadedBlockAllocatingBuffer::HandleWriteOverflow(BufferRange range)
{
    if (m_ReadOnly != 0)
        ErrorString("Not allowed to write to a readonly ThreadedBlockAllocatingBuffer");
    if (range.from == kFailedOffset || m_Allocate == nullptr)
    {
        AssertString("ThreadedBlockAllocatingBuffer cannot allocate a block for this value");
        return kFailedRange;
    }

    const uint32_t needed = range.to - range.from;
    const uint32_t blockSize = needed > m_MinimumBlockSize ? needed : m_MinimumBlockSize;
    void* block = m_Allocate(blockSize);
    if (block == nullptr)
    {
        AssertString("ThreadedBlockAllocatingBuffer's allocation callback returned no block");
        return kFailedRange;
    }

    LockBlocks();
    m_Blocks.push_back({block, blockSize});
    m_ReadyBlocks.fetch_add(1);
    UnlockBlocks();
    Kernlib_Semaphore_Release(&m_BlockSemaphore, 1);

    // The value starts the new block; the unused tail of the old one stays unused.
    m_Writer.streamOffset += m_Writer.capacity;
    m_Writer.buffer = static_cast<char*>(block);
    m_Writer.position = 0;
    m_Writer.limit = m_Writer.capacity = blockSize;
    return {0, needed};
}

ThreadedStreamBuffer::BufferRange ThreadedBlockAllocatingBuffer::HandleReadOverflow(BufferRange range)
{
    if (range.from == kFailedOffset)
        return kFailedRange;
    if (range.to > m_Reader.capacity)
    {
        // The current block is finished (or there is none yet): enter the next one.
        const uint32_t needed = range.to - range.from;
        BlockRecord record = {nullptr, 0};
        while (record.block == nullptr)
        {
            WaitOnSemaphore(&m_BlockSemaphore);
            if (m_WakeSignals.load() != 0)
            {
                m_WakeSignals.fetch_sub(1);
                if (m_ReaderTickCallback != nullptr)
                    m_ReaderTickCallback(this);
                continue;
            }
            if (m_ReadyBlocks.load() == 0)
                continue;
            m_ReadyBlocks.fetch_sub(1);
            LockBlocks();
            if (m_ReadBlockIndex < m_Blocks.size())
                record = m_Blocks[m_ReadBlockIndex++];
            UnlockBlocks();
        }
        m_Reader.streamOffset += m_Reader.capacity;
        m_Reader.buffer = static_cast<char*>(record.block);
        m_Reader.position = 0;
        m_Reader.limit = 0;
        m_Reader.capacity = record.size;
        range = {0, needed};
    }
    // Wait (spin, then sleep) until the writer has submitted data up to range.to here.
    return ThreadedStreamBuffer::HandleReadOverflow(range);
}
