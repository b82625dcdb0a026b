#pragma once
// Lock-free rings of trivially copyable elements for exactly one producer thread and one
// consumer thread: each side owns one ever-growing counter and only reads the other's.
//
// static_ringbuffer<T, N> keeps N elements inside the object; fixed_ringbuffer<T> keeps a
// labelled array whose size is given at construction. dynamic_ringbuffer.h chains such rings
// into one that grows, and blocking_ringbuffer.h adds waiting to all of them.
//
// The producer calls only write_ptr, write_commit, push_back and push_range; the consumer only
// read_ptr, read_commit, pop_front, pop_range, front_ptr, front and empty. Zero-copy use:
// write_ptr with the count wanted, fill up to the count returned, write_commit with the same
// pointer and the count written (likewise read_ptr, use, read_commit).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/DynamicArray.h"

namespace ringbuffer_detail
{
inline constexpr size_t kCacheLineSize = 64;

template<typename T>
inline T min_of(T a, T b)
{
    return a < b ? a : b;
}

// A commit whose pointer is not the slot of the counter's old value (the counter stays
// advanced).
inline void ReportCommitMismatch()
{
    ReportAssertionFailure("runtime/containers/basic_ringbuffer.inl", 37, -1,
                           MORVO_ASSERTION_TEXT("ptr == &(data()[result % capacity()])"));
}
} // namespace ringbuffer_detail

// The element-level operations every ring offers, written once over the ring's own zero-copy
// calls. A ring provides read_ptr/write_ptr (which may wait in the blocking rings), the commits,
// and peek_read/peek_write, which never wait: only push_back waits, as read_ptr and write_ptr
// themselves do.
template<typename Derived, typename T>
class ringbuffer_operations
{
public:
    // Appends one element; false when there is no room (value is then not read at all).
    bool push_back(const T& value)
    {
        size_t count = 1;
        T* slot = self().write_ptr(count);
        if (count == 0)
            return false;
        std::memcpy(static_cast<void*>(slot), &value, sizeof(T));
        self().write_commit(slot, 1);
        return true;
    }

    // Appends as many elements of [begin, end) as fit; returns how many.
    size_t push_range(const T* begin, const T* end)
    {
        const size_t wanted = end > begin ? static_cast<size_t>(end - begin) : 0;
        size_t done = 0;
        while (done < wanted)
        {
            size_t count = wanted - done;
            T* slot = self().peek_write(count);
            if (count == 0)
                break;
            std::memcpy(static_cast<void*>(slot), begin + done, count * sizeof(T));
            self().write_commit(slot, count);
            done += count;
        }
        return done;
    }

    // Moves up to end - begin of the oldest elements into [begin, end); returns how many.
    size_t pop_range(T* begin, T* end)
    {
        const size_t wanted = end > begin ? static_cast<size_t>(end - begin) : 0;
        return consume(begin, wanted);
    }

    // Discards up to n of the oldest elements; returns how many.
    size_t pop_range(size_t n) { return consume(nullptr, n); }

    // Removes and returns the front element. Popping an empty ring is refused: it is reported,
    // nothing is consumed, and a value-initialised element comes back instead of a slot that
    // was never written.
    T pop_front()
    {
        size_t count = 1;
        T* slot = self().peek_read(count);
        if (count == 0)
        {
            AssertString("pop_front on an empty ring buffer");
            return T();
        }
        T value;
        std::memcpy(static_cast<void*>(&value), slot, sizeof(T));
        self().read_commit(slot, 1);
        return value;
    }

    // The front element, or null when the ring is empty.
    T* front_ptr()
    {
        size_t count = 1;
        T* slot = self().peek_read(count);
        return count == 1 ? slot : nullptr;
    }

    // The front element of a non-empty ring (callers check empty() first; an empty ring is
    // reported and the reference is to the slot the next element will occupy).
    T& front()
    {
        size_t count = 1;
        T* slot = self().peek_read(count);
        if (count == 0)
            AssertString("front on an empty ring buffer");
        return *slot;
    }

    // True when a request to read one element yields none. Never waits.
    bool empty()
    {
        size_t count = 1;
        self().peek_read(count);
        return count == 0;
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    size_t consume(T* target, size_t wanted)
    {
        size_t done = 0;
        while (done < wanted)
        {
            size_t count = wanted - done;
            T* slot = self().peek_read(count);
            if (count == 0)
                break;
            if (target != nullptr)
                std::memcpy(static_cast<void*>(target + done), slot, count * sizeof(T));
            self().read_commit(slot, count);
            done += count;
        }
        return done;
    }
};

// Slots inside the object.
template<typename T, size_t N>
struct static_ringbuffer_storage
{
    static_assert(N > 0, "a ring needs at least one slot");

    explicit static_ringbuffer_storage() = default;

    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    static constexpr size_t capacity() { return N; }

    T m_Data[N];
};

// Slots in a labelled array of a size given at construction.
template<typename T>
struct fixed_ringbuffer_storage
{
    fixed_ringbuffer_storage(size_t capacity, const MemLabelId& label) : m_Data(capacity, label) {}

    T* data() { return m_Data.data(); }
    const T* data() const { return m_Data.data(); }
    size_t capacity() const { return m_Data.size(); }

    dynamic_array<T> m_Data;
};

// The core shared by the static and fixed rings (and the blocks of the dynamic ring): two
// counters of elements ever consumed and ever produced, each alone on its cache line, and the
// slots on a third. The element produced as number c lives in slot c modulo the capacity.
template<typename T, typename Storage>
class basic_ringbuffer : public ringbuffer_operations<basic_ringbuffer<T, Storage>, T>
{
    static_assert(std::is_trivially_copyable_v<T>, "ring elements are copied as bytes");

public:
    using value_type = T;

    template<typename... Args>
    explicit basic_ringbuffer(Args&&... storageArgs) : m_Storage(static_cast<Args&&>(storageArgs)...)
    {
    }
    basic_ringbuffer(const basic_ringbuffer&) = delete;
    basic_ringbuffer& operator=(const basic_ringbuffer&) = delete;

    size_t capacity() const { return m_Storage.capacity(); }
    size_t size() const
    {
        const uint64_t read = m_ReadPos.load(std::memory_order_acquire);
        return static_cast<size_t>(m_WritePos.load(std::memory_order_acquire) - read);
    }

    // Consumer: the longest contiguous readable run, at most count long. The slot address is
    // returned even when count becomes 0.
    T* read_ptr(size_t& count);
    // Consumer: consumes count elements starting at ptr.
    void read_commit(T* ptr, size_t count);
    // Producer: the longest contiguous free run, at most count long.
    T* write_ptr(size_t& count);
    // Producer: publishes count elements written starting at ptr.
    void write_commit(T* ptr, size_t count);

    T* peek_read(size_t& count) { return read_ptr(count); }
    T* peek_write(size_t& count) { return write_ptr(count); }

protected:
    T* data() { return m_Storage.data(); }

    // Each counter shares its line only with its own side's last look at the other counter,
    // which spares a cache miss on the other side's line while that look still shows enough.
    alignas(ringbuffer_detail::kCacheLineSize) std::atomic<uint64_t> m_ReadPos{0};
    uint64_t m_SeenWritePos = 0; // the consumer's
    alignas(ringbuffer_detail::kCacheLineSize) std::atomic<uint64_t> m_WritePos{0};
    uint64_t m_SeenReadPos = 0; // the producer's
    alignas(ringbuffer_detail::kCacheLineSize) Storage m_Storage;
};

template<typename T, size_t N>
class static_ringbuffer : public basic_ringbuffer<T, static_ringbuffer_storage<T, N>>
{
public:
    static_ringbuffer() = default;
};

template<typename T>
class fixed_ringbuffer : public basic_ringbuffer<T, fixed_ringbuffer_storage<T>>
{
public:
    fixed_ringbuffer(size_t capacity, const MemLabelId& label)
        : basic_ringbuffer<T, fixed_ringbuffer_storage<T>>(capacity, label)
    {
    }
};

#include "Runtime/Containers/basic_ringbuffer.inl"

// The growing ring and the blocking twins are reachable from the core header as well.
#include "Runtime/Containers/dynamic_ringbuffer.h"
