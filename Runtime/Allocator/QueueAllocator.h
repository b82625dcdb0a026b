#pragma once
// A ring buffer for first-in-first-out allocations (upload data that is consumed in order).

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

// Blocks are cut from one buffer in order and reclaimed in the same order once freed; a block
// freed out of order waits until the blocks before it are freed. Never grows. No lock: one
// thread (or an outside lock) owns it.
class QueueAllocator
{
public:
    QueueAllocator(size_t size, const MemLabelId& label);
    ~QueueAllocator();

    QueueAllocator(const QueueAllocator&) = delete;
    QueueAllocator& operator=(const QueueAllocator&) = delete;

    // Null when the request does not fit in the free room.
    void* Alloc(size_t size);
    void Free(void* ptr);
    // Reclaims the freed blocks at the head of the queue; true when the queue is then empty.
    bool ReleasePendingFreedBlocks();
    int32_t GetBufferSize() const { return m_BufferSize; }

private:
    // In front of every block, ahead of the user pointer.
    struct QueueAllocInfo
    {
        uint16_t magicCode;
        uint8_t hasFreed;
        uint8_t wrap;      // the next block starts at the beginning of the buffer
        int32_t blockSize; // header plus user size, a multiple of 4
    };
    static_assert(sizeof(QueueAllocInfo) == 8);

    static constexpr uint16_t kMagic = 0xABCD;

    size_t OffsetOf(const QueueAllocInfo* info) const
    {
        return static_cast<size_t>(reinterpret_cast<const char*>(info) - m_Buffer);
    }

    QueueAllocInfo* m_Tail; // the most recently allocated block
    QueueAllocInfo* m_Head; // the oldest block not yet released
    char* m_Buffer;
    int32_t m_BufferSize;
    MemLabelId m_Label;
};
