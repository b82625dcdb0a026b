#include "Runtime/Serialize/Blobification/BlobWrite.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/Blobification/BlobWriteTargetSupport.h"

namespace
{
size_t AlignUp(size_t value, size_t alignment)
{
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}

void ResizeZeroed(dynamic_array<uint8_t>& container, size_t size)
{
    size_t old = container.size();
    container.resize_uninitialized(size);
    if (size > old)
        std::memset(container.data() + old, 0, size - old);
}
} // namespace

BlobWrite::BlobWrite(dynamic_array<uint8_t>& container, uint32_t transferFlags, int32_t target)
    : m_Flags(transferFlags), m_Container(&container), m_Target(target),
      m_Use64BitOffsets(BlobWriteTargetUses64BitOffsets(target)), m_Structures(kMemTempAlloc)
{
    m_Structures.reserve(15);
}

bool BlobWrite::HasNoTarget() const
{
    return m_Target == kBlobWriteNoTarget;
}

void BlobWrite::PushStructure(size_t size, size_t alignment)
{
    if (!m_CopyData)
        AssertString(MORVO_ASSERTION_TEXT("m_CopyData"));
    size_t start = AlignUp(m_Container->size(), alignment);
    m_Structures.push_back(Structure{start, 0});
    ResizeZeroed(*m_Container, start + size);
    m_CopyData = false;
}

void BlobWrite::PopStructure()
{
    if (m_Structures.size() == 0)
    {
        AssertString(MORVO_ASSERTION_TEXT("!m_Structures.empty()"));
        return;
    }
    m_Structures.resize_uninitialized(m_Structures.size() - 1);
    m_CopyData = true;
}

size_t BlobWrite::GetActiveOffset() const
{
    if (m_Structures.size() == 0)
        return m_Container->size();
    const Structure& top = m_Structures[m_Structures.size() - 1];
    return static_cast<size_t>(top.start + top.writePosition);
}

void BlobWrite::WriteOffsetField(size_t position, int64_t offset)
{
    if (m_Use64BitOffsets)
        std::memcpy(m_Container->data() + position, &offset, sizeof(int64_t));
    else
    {
        int32_t narrow = static_cast<int32_t>(offset);
        std::memcpy(m_Container->data() + position, &narrow, sizeof(int32_t));
    }
}

void BlobWrite::TransferOffsetPointer(bool hasData, ReduceCopyData* reduceCopyData, size_t alignment)
{
    if (m_CopyData)
        AssertString(MORVO_ASSERTION_TEXT("!m_CopyData"));
    m_CopyData = hasData;
    if (m_Structures.size() == 0)
        return;
    Structure& top = m_Structures[m_Structures.size() - 1];
    size_t field = static_cast<size_t>(top.start + top.writePosition);
    size_t dataStart = AlignUp(m_Container->size(), alignment);
    WriteOffsetField(field, hasData ? static_cast<int64_t>(dataStart) - static_cast<int64_t>(field) : 0);
    if (reduceCopyData != nullptr)
    {
        if (hasData)
            *reduceCopyData = ReduceCopyData{field, dataStart, m_Container->size()};
        else
            *reduceCopyData = ReduceCopyData{};
    }
    top.writePosition += m_Use64BitOffsets ? 8 : 4;
    // The editor layout keeps a cached pointer word after each offset.
    if (HasNoTarget())
        top.writePosition += 8;
}

void BlobWrite::ReduceCopy(const ReduceCopyData& data, size_t alignment)
{
    // The pointee is complete: the fields of the enclosing structure are written in place again.
    m_CopyData = m_Structures.size() == 0;
    if (!m_ReduceCopy || data.dataStart == ReduceCopyData::kNoData || data.dataStart == 0)
        return;
    size_t end = m_Container->size();
    if (data.dataStart > end)
        return;
    size_t length = end - data.dataStart;
    const uint8_t* bytes = m_Container->data();
    size_t step = alignment == 0 ? 1 : alignment;
    for (size_t candidate = 0; candidate < data.dataStart; candidate += step)
    {
        // A copy may not reach into the data it would replace.
        if (candidate + length > data.dataStart)
            break;
        if (std::memcmp(bytes + candidate, bytes + data.dataStart, length) == 0)
        {
            WriteOffsetField(data.fieldPosition,
                             static_cast<int64_t>(candidate) - static_cast<int64_t>(data.fieldPosition));
            m_Container->resize_uninitialized(data.containerSizeBefore);
            return;
        }
    }
}

void BlobWrite::TransferBytes(const void* data, size_t size, size_t alignment)
{
    if (m_CopyData || m_Structures.size() == 0)
    {
        size_t start = AlignUp(m_Container->size(), alignment);
        ResizeZeroed(*m_Container, start + size);
        if (size > 0)
            std::memcpy(m_Container->data() + start, data, size);
        return;
    }
    Structure& top = m_Structures[m_Structures.size() - 1];
    size_t position = AlignUp(static_cast<size_t>(top.writePosition), alignment);
    size_t at = static_cast<size_t>(top.start) + position;
    if (at + size > m_Container->size())
        ResizeZeroed(*m_Container, at + size);
    if (size > 0)
        std::memcpy(m_Container->data() + at, data, size);
    top.writePosition = position + size;
}
