#pragma once
// A single-producer single-consumer ring that grows: a chain of fixed rings (blocks), oldest
// first. The producer appends a block twice the size of its current one when that one is full
// and the total is below the grow threshold; the consumer frees a block once it has drained it
// and the producer has moved on. A steady stream settles into one block and stops allocating.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Containers/basic_ringbuffer.h"

// One block of a dynamic ring: a fixed ring and the link to the next newer block.
template<typename T>
class RingBufferBlock : public fixed_ringbuffer<T>
{
public:
    RingBufferBlock(size_t capacity, const MemLabelId& label) : fixed_ringbuffer<T>(capacity, label) {}

    // Null for the newest block. The producer stores it with release once the new block is
    // fully built; the consumer loads it with acquire before it touches the new block, and
    // before it looks a last time at the producer's final count in this one.
    std::atomic<RingBufferBlock*> m_NextBlock{nullptr};
};

template<typename T>
class dynamic_ringbuffer : public ringbuffer_operations<dynamic_ringbuffer<T>, T>
{
public:
    using value_type = T;
    using Block = RingBufferBlock<T>;

    dynamic_ringbuffer(size_t initialCapacity, uint64_t growThreshold, const MemLabelId& label)
        : m_GrowThreshold(growThreshold), m_Label(ApplyCurrentMemoryOwner(label))
    {
        Block* first = CreateBlock(initialCapacity);
        m_ReadBlock.exchange(first);
        m_WriteBlock.exchange(first);
        m_Capacity.exchange(first->capacity());
    }

    ~dynamic_ringbuffer()
    {
        Block* block = m_ReadBlock.load(std::memory_order_acquire);
        while (block != nullptr)
        {
            Block* next = block->m_NextBlock.load(std::memory_order_acquire);
            DestroyBlock(block);
            block = next;
        }
        m_ReadBlock.store(nullptr);
        m_WriteBlock.store(nullptr);
    }

    dynamic_ringbuffer(const dynamic_ringbuffer&) = delete;
    dynamic_ringbuffer& operator=(const dynamic_ringbuffer&) = delete;

    // Sum of the capacities of all live blocks.
    size_t capacity() const { return static_cast<size_t>(m_Capacity.load(std::memory_order_relaxed)); }
    uint64_t grow_threshold() const { return m_GrowThreshold; }

    // Producer side; may add a block.
    T* write_ptr(size_t& count)
    {
        Block* block = m_WriteBlock.load(std::memory_order_relaxed); // only the producer changes it
        const size_t requested = count;
        T* slot = block->write_ptr(count);
        if (count > 0 || requested == 0)
            return slot;
        if (m_Capacity.load(std::memory_order_relaxed) >= m_GrowThreshold)
            return slot; // full: count is 0

        // The block is full and abandoned for good: the producer never writes into it again.
        uint64_t newCapacity = block->capacity() * 2;
        if (newCapacity > m_GrowThreshold)
            newCapacity = m_GrowThreshold;
        if (newCapacity == 0)
            newCapacity = 1; // an empty first block must still lead somewhere
        Block* newBlock = CreateBlock(static_cast<size_t>(newCapacity));
        m_Capacity.fetch_add(newBlock->capacity());
        block->m_NextBlock.store(newBlock, std::memory_order_release);
        m_WriteBlock.store(newBlock, std::memory_order_release);
        count = requested;
        return newBlock->write_ptr(count);
    }

    void write_commit(T* ptr, size_t count) { m_WriteBlock.load(std::memory_order_relaxed)->write_commit(ptr, count); }

    // Consumer side; may free the drained oldest block.
    T* read_ptr(size_t& count)
    {
        Block* block = m_ReadBlock.load(std::memory_order_relaxed); // only the consumer changes it
        const size_t requested = count;
        T* slot = block->read_ptr(count);
        if (count > 0 || requested == 0)
            return slot;
        Block* next = block->m_NextBlock.load(std::memory_order_acquire);
        if (next == nullptr)
            return slot;

        // The producer has moved on, but may have committed more here before it did; the
        // acquire above makes that final count visible.
        count = requested;
        slot = block->read_ptr(count);
        if (count > 0)
            return slot;

        m_ReadBlock.store(next, std::memory_order_relaxed);
        m_Capacity.fetch_sub(block->capacity());
        DestroyBlock(block);
        count = requested;
        return next->read_ptr(count);
    }

    void read_commit(T* ptr, size_t count) { m_ReadBlock.load(std::memory_order_relaxed)->read_commit(ptr, count); }

    T* peek_read(size_t& count) { return read_ptr(count); }
    T* peek_write(size_t& count) { return write_ptr(count); }

private:
    Block* CreateBlock(size_t capacity)
    {
        void* memory = AllocateAligned(sizeof(Block), m_Label, ringbuffer_detail::kCacheLineSize, __FILE__, __LINE__);
        return new (memory) Block(capacity, m_Label);
    }

    void DestroyBlock(Block* block)
    {
        block->~Block();
        DeallocateWithLabel(block, m_Label, __FILE__, __LINE__);
    }

    uint64_t m_GrowThreshold;
    MemLabelId m_Label;
    std::atomic<Block*> m_ReadBlock{nullptr};
    std::atomic<Block*> m_WriteBlock{nullptr};
    std::atomic<uint64_t> m_Capacity{0};
};

// The blocking twins are reachable from here as well.
#include "Runtime/Containers/blocking_ringbuffer.h"
