#include "Runtime/Containers/GrowableBuffer.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
const char kSourceUnit[] = "Runtime/Containers/GrowableBuffer";
}

GrowableBuffer::GrowableBuffer(const MemLabelId& label, size_t initialSize, size_t growIncrement, int32_t growMode)
    : m_Label(label), m_Buffer(nullptr), m_Capacity(initialSize), m_WritePosition(0), m_GrowIncrement(growIncrement),
      m_GrowMode(growMode)
{
    if (initialSize == 0)
        ReportAssertionFailure(kSourceUnit, __LINE__, -1, MORVO_ASSERTION_TEXT("initialSize > 0"));
    m_Buffer = static_cast<uint8_t*>(
        AllocateWithLabel(initialSize, kBufferAlignment, m_Label, kAllocateOptionNone, kSourceUnit, __LINE__));
}

GrowableBuffer::GrowableBuffer(const GrowableBuffer& other)
    : m_Label(other.m_Label), m_Buffer(nullptr), m_Capacity(other.m_Capacity), m_WritePosition(other.m_WritePosition),
      m_GrowIncrement(other.m_GrowIncrement), m_GrowMode(other.m_GrowMode)
{
    m_Buffer = static_cast<uint8_t*>(
        AllocateWithLabel(m_Capacity, kBufferAlignment, m_Label, kAllocateOptionNone, kSourceUnit, __LINE__));
    if (m_WritePosition != 0)
        std::memcpy(m_Buffer, other.m_Buffer, m_WritePosition);
}

GrowableBuffer::~GrowableBuffer()
{
    if (m_Buffer != nullptr)
        DeallocateWithLabel(m_Buffer, m_Label, kSourceUnit, __LINE__);
}

void GrowableBuffer::Grow(size_t start, size_t end)
{
    const uint64_t needed = end - start;
    uint64_t capacity = m_Capacity + (m_GrowIncrement > needed ? m_GrowIncrement : needed);
    if (m_GrowMode == kGrowDouble)
        capacity *= 2;
    // An alignment gap wider than both the free space and the increment would otherwise leave
    // the new capacity short of the value's end.
    if (capacity < end)
        capacity = end;
    m_Buffer = static_cast<uint8_t*>(
        ReallocateWithLabel(m_Buffer, capacity, kBufferAlignment, m_Label, kAllocateOptionNone, kSourceUnit, __LINE__));
    m_Capacity = capacity;
}
