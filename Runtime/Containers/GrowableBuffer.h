#pragma once
// An append-only byte buffer into which recorders (command buffers, task executors) write a
// stream of plain values of mixed types at their natural alignment, and which readers later
// walk front to back with offsets of their own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/Allocator/MemoryLabels.h"

class GrowableBuffer
{
public:
    enum GrowMode : int32_t
    {
        kGrowLinear = 0,
        kGrowDouble = 1, // doubles after adding the increment
    };

    static constexpr size_t kBufferAlignment = 64;

    GrowableBuffer(const MemLabelId& label, size_t initialSize, size_t growIncrement, int32_t growMode = kGrowLinear);
    GrowableBuffer(const GrowableBuffer& other);
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;
    ~GrowableBuffer();

    // Appends value at the write position rounded up to T's alignment; the padding bytes are
    // left unwritten.
    template<typename T>
    void WriteValueType(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values can be recorded");
        const size_t pos = AlignUp(m_WritePosition, alignof(T));
        const size_t end = pos + sizeof(T);
        if (m_Capacity < end)
            Grow(pos, end);
        m_WritePosition = end;
        std::memcpy(m_Buffer + pos, &value, sizeof(T));
    }

    // Reads a T at offset rounded up to T's alignment and advances offset past it. The reader
    // applies the same sequence of types as the writer.
    template<typename T>
    T ReadValueType(size_t& offset) const
    {
        static_assert(std::is_trivially_copyable_v<T>, "only plain values can be recorded");
        const size_t pos = AlignUp(offset, alignof(T));
        T value;
        std::memcpy(&value, m_Buffer + pos, sizeof(T));
        offset = pos + sizeof(T);
        return value;
    }

    // Enlarges the block for a value that will occupy [start, end): by at least the growth
    // increment, and always far enough to hold end.
    void Grow(size_t start, size_t end);

    // Empties the buffer and keeps its memory for the next recording.
    void Reset() { m_WritePosition = 0; }

    uint8_t* GetBuffer() { return m_Buffer; }
    const uint8_t* GetBuffer() const { return m_Buffer; }
    size_t GetWritePosition() const { return m_WritePosition; }
    size_t GetCapacity() const { return m_Capacity; }
    size_t GetGrowIncrement() const { return m_GrowIncrement; }
    int32_t GetGrowMode() const { return m_GrowMode; }
    const MemLabelId& GetMemoryLabel() const { return m_Label; }

private:
    static size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

    MemLabelId m_Label;
    uint8_t* m_Buffer;
    uint64_t m_Capacity;
    uint64_t m_WritePosition;
    uint64_t m_GrowIncrement;
    int32_t m_GrowMode;
};
