#pragma once
// A borrowed range of bytes (a message, a part of one, or a chunk of a file); valid only as long
// as the memory it points into.

#include <cstddef>
#include <cstdint>

class MessageView
{
public:
    MessageView() = default;
    MessageView(const void* data, size_t size) : m_Data(static_cast<const uint8_t*>(data)), m_Size(size) {}

    const uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    bool IsEmpty() const { return m_Size == 0; }

private:
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
};
