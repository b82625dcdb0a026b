#include "Runtime/Core/Containers/StringBuilder.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kSourceName[] = "Runtime/Core/Containers/StringBuilder";
}

StringBuilder::StringBuilder(size_t blockSize, const MemLabelId& label)
    : m_CommittedLength(0), m_BlockSize(blockSize != 0 ? blockSize : kDefaultBlockSize), m_Blocks(label)
{
}

StringBuilder::StringBuilder(const char* text, size_t blockSize, const MemLabelId& label)
    : StringBuilder(blockSize, label)
{
    append(text);
}

StringBuilder::StringBuilder(const core::string& text, size_t blockSize, const MemLabelId& label)
    : StringBuilder(blockSize, label)
{
    append(text.data(), text.size());
}

StringBuilder::~StringBuilder()
{
    FreeBlocks();
}

StringBuilder::Block& StringBuilder::WritableBlock()
{
    if (!m_Blocks.empty())
    {
        Block& last = m_Blocks.back();
        if (last.capacity != 0 && last.size < last.capacity)
            return last;
        m_CommittedLength += last.size;
    }
    char* data = static_cast<char*>(
        AllocateWithLabel(m_BlockSize, 16, m_Blocks.get_memory_label(), kAllocateOptionNone, kSourceName, __LINE__));
    return m_Blocks.emplace_back(Block{data, 0, m_BlockSize});
}

StringBuilder& StringBuilder::append(const char* text, size_t length)
{
    while (length != 0)
    {
        Block& block = WritableBlock();
        const size_t room = block.capacity - block.size;
        const size_t count = length < room ? length : room;
        std::memcpy(block.data + block.size, text, count);
        block.size += count;
        text += count;
        length -= count;
    }
    return *this;
}

StringBuilder& StringBuilder::append(const char* text)
{
    if (text == nullptr)
        return *this;
    // One pass over the text: a block is opened only when a character is left to write.
    while (*text != '\0')
    {
        Block& block = WritableBlock();
        while (*text != '\0' && block.size < block.capacity)
            block.data[block.size++] = *text++;
    }
    return *this;
}

StringBuilder& StringBuilder::append(int8_t value)
{
    return append(IntToString(value));
}
StringBuilder& StringBuilder::append(int16_t value)
{
    return append(IntToString(value));
}
StringBuilder& StringBuilder::append(int32_t value)
{
    return append(IntToString(value));
}
StringBuilder& StringBuilder::append(int64_t value)
{
    return append(Int64ToString(value));
}
StringBuilder& StringBuilder::append(long long value)
{
    return append(Int64ToString(static_cast<int64_t>(value)));
}
StringBuilder& StringBuilder::append(uint8_t value)
{
    return append(UnsignedIntToString(value));
}
StringBuilder& StringBuilder::append(uint16_t value)
{
    return append(UnsignedIntToString(value));
}
StringBuilder& StringBuilder::append(uint32_t value)
{
    return append(UnsignedIntToString(value));
}
StringBuilder& StringBuilder::append(uint64_t value)
{
    return append(UnsignedInt64ToString(value));
}
StringBuilder& StringBuilder::append(unsigned long long value)
{
    return append(UnsignedInt64ToString(static_cast<uint64_t>(value)));
}
StringBuilder& StringBuilder::append(float value)
{
    return append(FloatToString(value, "%f"));
}

size_t StringBuilder::size() const
{
    return m_Blocks.empty() ? 0 : m_CommittedLength + m_Blocks.back().size;
}

core::string StringBuilder::ToString(const MemLabelId& label) const
{
    core::string result(label);
    const size_t length = size();
    if (length >= result.capacity())
        result.reserve(length);
    for (const Block& block : m_Blocks)
        result.append(block.data, block.size);
    return result;
}

void StringBuilder::clear()
{
    FreeBlocks();
    m_CommittedLength = 0;
}

void StringBuilder::FreeBlocks()
{
    for (const Block& block : m_Blocks)
    {
        if (block.capacity != 0)
            DeallocateWithLabel(block.data, m_Blocks.get_memory_label(), kSourceName, __LINE__);
    }
    m_Blocks.clear_dealloc();
}
