#include "Runtime/Utilities/Compression/CompressionStreamQueue.h"

#include <cstring>

CompressionStreamQueue::CompressionStreamQueue(size_t initialCapacity, uint64_t growThreshold, const MemLabelId& label)
    : m_Ring(initialCapacity, growThreshold, label)
{
}

size_t CompressionStreamQueue::Write(const void* data, size_t size)
{
    const uint8_t* src = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size)
    {
        size_t count = size - done;
        uint8_t* slot = m_Ring.write_ptr(count);
        if (count == 0)
        {
            // Woken without room: a released queue takes nothing more.
            if (m_Ring.is_released())
                break;
            continue;
        }
        std::memcpy(slot, src + done, count);
        m_Ring.write_commit(slot, count);
        done += count;
    }
    return done;
}

size_t CompressionStreamQueue::Read(void* out, size_t maxSize, bool wait)
{
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < maxSize)
    {
        size_t count = maxSize - done;
        // Wait only while nothing has been read yet; then take what is there.
        uint8_t* slot = (wait && done == 0) ? m_Ring.read_ptr(count) : m_Ring.peek_read(count);
        if (count != 0)
        {
            std::memcpy(dst + done, slot, count);
            m_Ring.read_commit(slot, count);
            done += count;
            continue;
        }
        if (done != 0 || !wait)
            break;
        // Nothing yet. The producer commits its last bytes before it releases the queue, so
        // once released, one more look finds whatever is left.
        if (m_Ring.is_released())
        {
            count = maxSize;
            slot = m_Ring.peek_read(count);
            if (count == 0)
                break;
            std::memcpy(dst, slot, count);
            m_Ring.read_commit(slot, count);
            done = count;
        }
        // Otherwise a wake-up without data: wait again.
    }
    return done;
}
