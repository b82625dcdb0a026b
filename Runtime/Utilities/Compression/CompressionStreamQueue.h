#pragma once
// A byte queue between one producer thread and one consumer thread with blocking reads, over
// the engine's blocking dynamic byte ring: it feeds the streaming LZMA encoder on its worker
// thread and collects its output. The ring grows rather than blocks below its grow threshold.
// A released queue stops all waiting; the producer releases it to say that no more bytes come.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Containers/blocking_ringbuffer.h"

class CompressionStreamQueue
{
public:
    CompressionStreamQueue(size_t initialCapacity, uint64_t growThreshold, const MemLabelId& label);
    CompressionStreamQueue(const CompressionStreamQueue&) = delete;
    CompressionStreamQueue& operator=(const CompressionStreamQueue&) = delete;

    // Producer: appends all size bytes, waiting for room only when the ring has reached its
    // grow threshold and the queue is not released. Returns the bytes taken.
    size_t Write(const void* data, size_t size);
    // Consumer: moves up to maxSize bytes into out and returns how many. With wait set, an
    // empty queue that is not released is waited on until bytes arrive or it is released; so 0
    // with wait set means released and drained.
    size_t Read(void* out, size_t maxSize, bool wait);
    // Producer (or owner): ends (true) or resumes (false) waiting; wakes both sides.
    void SetReleased(bool released) { m_Ring.set_released(released); }
    bool IsReleased() const { return m_Ring.is_released(); }

private:
    blocking_dynamic_ringbuffer<uint8_t> m_Ring;
};
