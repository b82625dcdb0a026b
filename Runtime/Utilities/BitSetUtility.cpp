#include "Runtime/Utilities/BitSetUtility.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
inline void CopyBit(const uint32_t* source, size_t sourceBit, uint32_t* destination, size_t destinationBit)
{
    SetBit(destination, destinationBit, IsBitSet(source, sourceBit));
}
} // namespace

uint32_t* AllocateBitSet(size_t bitCount, const MemLabelId& label)
{
    const size_t words = GetBitSetWordCount(bitCount);
    uint32_t* bits = static_cast<uint32_t*>(MORVO_MALLOC_ALIGNED(label, words * sizeof(uint32_t), 16));
    if (bits != nullptr && words != 0)
        std::memset(bits, 0, words * sizeof(uint32_t));
    return bits;
}

void FreeBitSet(uint32_t** bits, const MemLabelId& label)
{
    if (*bits != nullptr)
        MORVO_FREE(label, *bits);
    *bits = nullptr;
}

void ClearBitSet(uint32_t* bits, size_t bitCount)
{
    const size_t words = GetBitSetWordCount(bitCount);
    if (words != 0)
        std::memset(bits, 0, words * sizeof(uint32_t));
}

void CopyBitSet(const uint32_t* source, size_t bitCount, uint32_t* destination)
{
    const size_t words = GetBitSetWordCount(bitCount);
    if (words != 0)
        std::memmove(destination, source, words * sizeof(uint32_t));
}

void RemoveBitSet(const uint32_t* source, size_t bitCount, uint32_t* destination)
{
    const size_t words = GetBitSetWordCount(bitCount);
    size_t i = 0;
    // Sixteen words per step where possible, for the vectoriser.
    for (; i + 16 <= words; i += 16)
    {
        for (size_t k = 0; k < 16; ++k)
            destination[i + k] &= ~source[i + k];
    }
    for (; i < words; ++i)
        destination[i] &= ~source[i];
}

void CopyBits(const uint32_t* source, size_t sourceBit, size_t count, uint32_t* destination, size_t destinationBit)
{
    if (count >= 64 && sourceBit % 32 == destinationBit % 32)
    {
        const size_t head = (32 - sourceBit % 32) % 32;
        for (size_t k = 0; k < head; ++k)
            CopyBit(source, sourceBit + k, destination, destinationBit + k);

        const size_t bodyWords = (count - head) / 32;
        if (bodyWords != 0)
            std::memmove(destination + (destinationBit + head) / 32, source + (sourceBit + head) / 32,
                         bodyWords * sizeof(uint32_t));

        const size_t tail = (sourceBit + count) % 32;
        const size_t tailSource = (sourceBit + count) - tail;
        const size_t tailDestination = tailSource - sourceBit + destinationBit;
        for (size_t k = 0; k < tail; ++k)
            CopyBit(source, tailSource + k, destination, tailDestination + k);
        return;
    }
    for (size_t k = 0; k < count; ++k)
        CopyBit(source, sourceBit + k, destination, destinationBit + k);
}
