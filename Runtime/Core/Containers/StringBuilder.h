#pragma once
// Assembles a long text from many small appends in fixed-size blocks, so that text already
// written never moves; the blocks are joined into one string only at the end.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DynamicArray.h"

class StringBuilder
{
public:
    static constexpr size_t kDefaultBlockSize = 4096;

    explicit StringBuilder(size_t blockSize = kDefaultBlockSize, const MemLabelId& label = kMemString);
    explicit StringBuilder(const char* text, size_t blockSize = kDefaultBlockSize,
                           const MemLabelId& label = kMemString);
    explicit StringBuilder(const core::string& text, size_t blockSize = kDefaultBlockSize,
                           const MemLabelId& label = kMemString);
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    // Characters up to the terminator; a null or empty text changes nothing.
    StringBuilder& append(const char* text);
    // Exactly length characters.
    StringBuilder& append(const char* text, size_t length);
    StringBuilder& append(const core::string& text) { return append(text.data(), text.size()); }
    // Decimal text, as printf's "%i", "%u", "%lli", "%llu" and "%f" write it.
    StringBuilder& append(int8_t value);
    StringBuilder& append(int16_t value);
    StringBuilder& append(int32_t value);
    StringBuilder& append(int64_t value);
    StringBuilder& append(long long value);
    StringBuilder& append(uint8_t value);
    StringBuilder& append(uint16_t value);
    StringBuilder& append(uint32_t value);
    StringBuilder& append(uint64_t value);
    StringBuilder& append(unsigned long long value);
    StringBuilder& append(float value);

    // The whole text as one string.
    core::string ToString(const MemLabelId& label = kMemString) const;
    // Frees every block; the builder can be used again.
    void clear();

    size_t size() const;
    bool empty() const { return size() == 0; }
    size_t GetBlockSize() const { return m_BlockSize; }
    size_t GetBlockCount() const { return m_Blocks.size(); }
    // Characters in all blocks but the last.
    size_t GetCommittedLength() const { return m_CommittedLength; }

private:
    struct Block
    {
        char* data;
        size_t size;
        size_t capacity; // 0: characters the builder does not own; never written, never freed
    };

    // Room at the end of the last block, opening a new block when it has none.
    Block& WritableBlock();
    void FreeBlocks();

    size_t m_CommittedLength;
    size_t m_BlockSize;
    dynamic_array<Block> m_Blocks;
};
