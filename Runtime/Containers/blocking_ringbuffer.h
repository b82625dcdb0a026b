#pragma once
// The blocking twins of the rings: the same single-producer single-consumer rings, whose
// read_ptr, write_ptr and push_back wait once on a capped semaphore when the consumer finds
// nothing or the producer finds no room. Each commit signals the other side. set_released
// stops all waiting (and wakes a waiting side), for shutting a stream down or for filling or
// draining a ring without waiting.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Containers/basic_ringbuffer.h"
#include "Runtime/Containers/dynamic_ringbuffer.h"
#include "Runtime/Threads/CappedSemaphore.h"

template<typename Ring>
class blocking_ringbuffer : public ringbuffer_operations<blocking_ringbuffer<Ring>, typename Ring::value_type>
{
public:
    using value_type = typename Ring::value_type;
    using T = value_type;

    // The arguments of the wrapped ring.
    template<typename... Args>
    explicit blocking_ringbuffer(Args&&... ringArgs) : m_Ring(static_cast<Args&&>(ringArgs)...)
    {
    }
    // All waits must have ended (the semaphores require it).
    ~blocking_ringbuffer() = default;
    blocking_ringbuffer(const blocking_ringbuffer&) = delete;
    blocking_ringbuffer& operator=(const blocking_ringbuffer&) = delete;

    size_t capacity() const { return m_Ring.capacity(); }

    // Waits at most once, and only for a request that is not 0 while not released; the result
    // may still be 0 (a wake-up without data). Callers loop and test their own stop condition.
    T* read_ptr(size_t& count)
    {
        const size_t requested = count;
        T* slot = m_Ring.read_ptr(count);
        if (count == 0 && requested != 0 && !is_released())
        {
            m_DataAvailable.WaitForSignal();
            count = requested;
            slot = m_Ring.read_ptr(count);
        }
        return slot;
    }

    T* write_ptr(size_t& count)
    {
        const size_t requested = count;
        T* slot = m_Ring.write_ptr(count);
        if (count == 0 && requested != 0 && !is_released())
        {
            m_SpaceAvailable.WaitForSignal();
            count = requested;
            slot = m_Ring.write_ptr(count);
        }
        return slot;
    }

    void read_commit(T* ptr, size_t count)
    {
        m_Ring.read_commit(ptr, count);
        m_SpaceAvailable.Release(1);
    }

    void write_commit(T* ptr, size_t count)
    {
        m_Ring.write_commit(ptr, count);
        m_DataAvailable.Release(1);
    }

    // Ends (flag true) or resumes (false) waiting; wakes a waiting producer and consumer.
    void set_released(bool released)
    {
        m_Released.store(released ? 1 : 0);
        m_SpaceAvailable.Release(1);
        m_DataAvailable.Release(1);
    }
    bool is_released() const { return m_Released.load() != 0; }

    // The non-waiting zero-copy calls, for the range operations.
    T* peek_read(size_t& count) { return m_Ring.read_ptr(count); }
    T* peek_write(size_t& count) { return m_Ring.write_ptr(count); }

private:
    // Declared in this order so that the semaphores die first (space, then data), then the ring.
    Ring m_Ring;
    std::atomic<uint64_t> m_Released{0};
    CappedSemaphore m_DataAvailable{1};  // the consumer waits on it
    CappedSemaphore m_SpaceAvailable{1}; // the producer waits on it
};

template<typename T, size_t N>
using blocking_static_ringbuffer = blocking_ringbuffer<static_ringbuffer<T, N>>;
template<typename T>
using blocking_fixed_ringbuffer = blocking_ringbuffer<fixed_ringbuffer<T>>;
template<typename T>
using blocking_dynamic_ringbuffer = blocking_ringbuffer<dynamic_ringbuffer<T>>;
