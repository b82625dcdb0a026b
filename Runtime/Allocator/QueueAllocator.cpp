#include "Runtime/Allocator/QueueAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Logging/LogAssert.h"

#include <climits>

QueueAllocator::QueueAllocator(size_t size, const MemLabelId& label)
    : m_Tail(nullptr), m_Head(nullptr), m_Buffer(nullptr), m_BufferSize(0), m_Label(label)
{
    // The block offsets are 32-bit.
    if (size > static_cast<size_t>(INT32_MAX) - 3)
        size = static_cast<size_t>(INT32_MAX) - 3;
    m_BufferSize = static_cast<int32_t>((size + 3) & ~size_t(3));
    m_Buffer = static_cast<char*>(GetMemoryManager().Allocate(m_BufferSize, 16, m_Label, 0, __FILE__, __LINE__));
}

QueueAllocator::~QueueAllocator()
{
    ReleasePendingFreedBlocks();
    Assert(m_Tail == NULL);
    Assert(m_Head == NULL);
    GetMemoryManager().Deallocate(m_Buffer, m_Label, __FILE__, __LINE__);
}

void* QueueAllocator::Alloc(size_t size)
{
    ReleasePendingFreedBlocks();
    if (m_Buffer == nullptr || size > static_cast<size_t>(m_BufferSize))
        return nullptr;
    const size_t need = (size + sizeof(QueueAllocInfo) + 3) & ~size_t(3);
    const size_t bufferSize = static_cast<size_t>(m_BufferSize);

    size_t offset;
    if (m_Tail == nullptr)
    {
        if (need > bufferSize)
            return nullptr;
        offset = 0;
    }
    else
    {
        const size_t tailEnd = OffsetOf(m_Tail) + static_cast<size_t>(m_Tail->blockSize);
        const size_t head = OffsetOf(m_Head);
        if (OffsetOf(m_Tail) < head)
        {
            // Wrapped: the only room is the gap up to the head.
            if (tailEnd + need > head)
                return nullptr;
            offset = tailEnd;
        }
        else if (tailEnd + need <= bufferSize)
        {
            offset = tailEnd;
        }
        else if (need <= head)
        {
            offset = 0;
        }
        else
        {
            return nullptr;
        }
    }

    QueueAllocInfo* info = reinterpret_cast<QueueAllocInfo*>(m_Buffer + offset);
    info->magicCode = kMagic;
    info->hasFreed = 0;
    info->wrap = 0;
    info->blockSize = static_cast<int32_t>(need);
    if (m_Tail != nullptr)
    {
        if (offset == 0)
            m_Tail->wrap = 1;
    }
    else
    {
        m_Head = info;
    }
    m_Tail = info;
    return info + 1;
}

void QueueAllocator::Free(void* ptr)
{
    if (ptr == nullptr)
        return;
    const char* p = static_cast<const char*>(ptr);
    // A pointer from elsewhere is reported and left alone: marking it would write into memory
    // this queue does not own.
    if (m_Buffer == nullptr || p < m_Buffer + sizeof(QueueAllocInfo) || p > m_Buffer + m_BufferSize)
    {
        AssertString("QueueAllocator::Free of a pointer outside the queue's buffer");
        return;
    }
    QueueAllocInfo* info = reinterpret_cast<QueueAllocInfo*>(const_cast<char*>(p)) - 1;
    Assert(!info->hasFreed);
    Assert(info->magicCode == kMagic);
    if (info->magicCode != kMagic)
        return;
    info->hasFreed = 1;
}

bool QueueAllocator::ReleasePendingFreedBlocks()
{
    while (m_Head != nullptr && m_Head->hasFreed)
    {
        if (m_Head == m_Tail)
        {
            m_Head = nullptr;
            m_Tail = nullptr;
            break;
        }
        m_Head = m_Head->wrap ? reinterpret_cast<QueueAllocInfo*>(m_Buffer)
                              : reinterpret_cast<QueueAllocInfo*>(reinterpret_cast<char*>(m_Head) + m_Head->blockSize);
    }
    return m_Head == nullptr;
}
