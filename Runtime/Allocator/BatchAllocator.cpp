#include "Runtime/Allocator/BatchAllocator.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

bool BatchAllocator::AddRecord(void* dstPtr, int32_t rootIndex, size_t elementSize, size_t count, size_t alignment,
                               size_t initialDataSize)
{
    AssertMsg(elementSize >= alignment || elementSize == 1,
              MORVO_ASSERTION_TEXT("elementSize >= alignment || elementSize == 1"));
    AssertMsg(alignment != 0 && (elementSize % alignment == 0 || elementSize == 1),
              MORVO_ASSERTION_TEXT("elementSize % alignment == 0 || elementSize == 1"));

    // Every refusal below keeps Commit from writing outside the records' own slots: a record
    // past the table, a slot outside its root or a slot that is only a provisional address
    // would be written through at commit.
    if (m_AllocationCount >= kMaxAllocationCount)
    {
        AssertString("kMaxAllocationCount exceeded. This will crash. Please increase kMaxAllocationCount.");
        return false;
    }
    const size_t slot = reinterpret_cast<size_t>(dstPtr);
    if (rootIndex >= 0)
    {
        if (static_cast<size_t>(rootIndex) >= m_AllocationCount)
        {
            AssertString(MORVO_ASSERTION_TEXT("rootIndex < m_AllocationCount"));
            return false;
        }
        const Allocation& root = m_Allocations[rootIndex];
        const bool belowEnd = slot < root.offset + root.size;
        const bool aboveStart = slot >= root.offset;
        AssertMsg(belowEnd, MORVO_ASSERTION_TEXT("reinterpret_cast<size_t>(dstPtr) < m_Allocations[rootIndex].offset + "
                                                 "m_Allocations[rootIndex].size"));
        AssertMsg(aboveStart,
                  MORVO_ASSERTION_TEXT("reinterpret_cast<size_t>(dstPtr) >= m_Allocations[rootIndex].offset"));
        if (!belowEnd || !aboveStart || root.size - (slot - root.offset) < sizeof(void*))
            return false;
    }
    else
    {
        AssertMsg(slot >= m_BufferSize, MORVO_ASSERTION_TEXT("reinterpret_cast<size_t>(dstPtr) >= m_BufferSize"));
        if (slot < m_BufferSize || dstPtr == nullptr)
            return false;
    }
    if (alignment == 0)
    {
        AssertString(MORVO_ASSERTION_TEXT("alignment > 0"));
        return false;
    }
    if (count != 0 && elementSize > SIZE_MAX / 2 / count)
    {
        AssertString(MORVO_ASSERTION_TEXT("elementSize * count fits the buffer"));
        return false;
    }
    const size_t size = elementSize * count;
    const size_t remainder = m_BufferSize % alignment;
    const size_t offset = remainder == 0 ? m_BufferSize : m_BufferSize + (alignment - remainder);
    if (offset < m_BufferSize || offset > SIZE_MAX / 2 || size > SIZE_MAX / 2 - offset)
    {
        AssertString(MORVO_ASSERTION_TEXT("elementSize * count fits the buffer"));
        return false;
    }

    Allocation& record = m_Allocations[m_AllocationCount];
    record.destination = dstPtr;
    record.rootIndex = rootIndex;
    record.offset = offset;
    record.initialDataSize = initialDataSize;
    record.size = size;
    m_BufferSize = offset + size;
    ++m_AllocationCount;
    m_MaxAlignment = ((alignment - 1) | (m_MaxAlignment - 1)) + 1;
    return true;
}

void BatchAllocator::AllocateField(void* dstPtr, int32_t rootIndex, size_t elementSize, size_t count, size_t alignment)
{
    AddRecord(dstPtr, rootIndex, elementSize, count, alignment, 0);
}

void BatchAllocator::AllocateFieldWithData(void* dstPtr, size_t elementSize, size_t count, size_t sourceCount,
                                           size_t alignment)
{
    const size_t copied = sourceCount < count ? sourceCount : count;
    AddRecord(dstPtr, -1, elementSize, count, alignment, elementSize * copied);
}

void BatchAllocator::AlignToCacheLine()
{
    m_BufferSize = (m_BufferSize + 63) & ~size_t(63);
    m_MaxAlignment = m_MaxAlignment < 64 ? 64 : (m_MaxAlignment + 63) & ~size_t(63);
}

void* BatchAllocator::Commit(const MemLabelId& label)
{
    char* buffer = static_cast<char*>(AllocateWithLabel(m_BufferSize, m_MaxAlignment, label, kAllocateOptionNone,
                                                        "Runtime/Allocator/BatchAllocator", 63));
    if (buffer == nullptr)
        return nullptr;
    for (size_t i = 0; i < m_AllocationCount; ++i)
    {
        const Allocation& record = m_Allocations[i];
        char* memory = buffer + record.offset;
        // A rooted slot's provisional address is its place in the buffer, checked to lie inside
        // its root when the record was added.
        char* slot = record.rootIndex >= 0 ? buffer + reinterpret_cast<size_t>(record.destination)
                                           : static_cast<char*>(record.destination);
        if (record.initialDataSize != 0)
        {
            const void* source = nullptr;
            std::memcpy(&source, slot, sizeof(source));
            if (source != nullptr)
                std::memcpy(memory, source, record.initialDataSize);
        }
        std::memcpy(slot, &memory, sizeof(memory));
    }
    return buffer;
}
