#pragma once
// Reads a relocatable blob that came from outside without trusting it: every field, offset and
// count is checked against the blob's bounds before anything behind it is read.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/LittleEndian.h"
#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"

class BlobView
{
public:
    BlobView() = default;
    explicit BlobView(MessageView bytes) : m_Bytes(bytes) {}

    size_t Size() const { return m_Bytes.Size(); }
    const uint8_t* Data() const { return m_Bytes.Data(); }
    MessageView Bytes() const { return m_Bytes; }

    bool Contains(size_t position, size_t length) const
    {
        return position <= m_Bytes.Size() && length <= m_Bytes.Size() - position;
    }

    template<typename T>
    bool Read(size_t position, T& value) const
    {
        if (!Contains(position, sizeof(T)))
            return false;
        value = LoadLittleEndian<T>(m_Bytes.Data() + position);
        return true;
    }

    // The target of the offset field at fieldPosition: false when the field lies outside the
    // blob, is null, or leads outside it (one past the end counts as inside).
    bool FollowOffset(size_t fieldPosition, size_t& target) const
    {
        int32_t offset;
        if (!Read(fieldPosition, offset) || offset == 0)
            return false;
        int64_t at = static_cast<int64_t>(fieldPosition) + offset;
        if (at < 0 || static_cast<uint64_t>(at) > m_Bytes.Size())
            return false;
        target = static_cast<size_t>(at);
        return true;
    }

    // An array field (offset, count) whose count elements of elementSize bytes all lie inside
    // the blob. An array with count 0 is empty wherever its offset points.
    bool ReadArray(size_t fieldPosition, size_t elementSize, size_t& first, uint32_t& count) const
    {
        if (!Read(fieldPosition + 4, count) || !Contains(fieldPosition, 8))
            return false;
        if (count == 0)
        {
            first = 0;
            return true;
        }
        if (!FollowOffset(fieldPosition, first))
            return false;
        return Contains(first, static_cast<size_t>(count) * elementSize);
    }

    // A byte array field as a view of its bytes.
    bool ReadByteArray(size_t fieldPosition, MessageView& bytes) const
    {
        size_t first;
        uint32_t count;
        if (!ReadArray(fieldPosition, 1, first, count))
            return false;
        bytes = count == 0 ? MessageView(m_Bytes.Data(), 0) : MessageView(m_Bytes.Data() + first, count);
        return true;
    }

    // A zero-terminated text behind the offset field; the view excludes the terminator.
    bool ReadText(size_t fieldPosition, MessageView& text) const
    {
        size_t first;
        if (!FollowOffset(fieldPosition, first) || first >= m_Bytes.Size())
            return false;
        const void* end = std::memchr(m_Bytes.Data() + first, 0, m_Bytes.Size() - first);
        if (end == nullptr)
            return false;
        text = MessageView(m_Bytes.Data() + first, static_cast<const uint8_t*>(end) - (m_Bytes.Data() + first));
        return true;
    }

private:
    MessageView m_Bytes;
};
