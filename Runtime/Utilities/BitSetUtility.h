#pragma once
// Plain bit sets: arrays of 32-bit words whose bit count the caller keeps, for per-element
// flags whose number is only known at run time. Bit i is bit i mod 32 of word i / 32.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

inline size_t GetBitSetWordCount(size_t bitCount)
{
    return (bitCount + 31) / 32;
}

inline bool IsBitSet(const uint32_t* bits, size_t index)
{
    return (bits[index / 32] & (1u << (index % 32))) != 0;
}

inline void SetBit(uint32_t* bits, size_t index, bool value)
{
    const uint32_t mask = 1u << (index % 32);
    if (value)
        bits[index / 32] |= mask;
    else
        bits[index / 32] &= ~mask;
}

// Zeroed words for bitCount bits, alignment 16, under label.
uint32_t* AllocateBitSet(size_t bitCount, const MemLabelId& label);
// Frees the words and sets the caller's pointer to null.
void FreeBitSet(uint32_t** bits, const MemLabelId& label);
void ClearBitSet(uint32_t* bits, size_t bitCount);
// Whole words: bits past bitCount in the last word travel along.
void CopyBitSet(const uint32_t* source, size_t bitCount, uint32_t* destination);
// destination = destination and not source, word by word.
void RemoveBitSet(const uint32_t* source, size_t bitCount, uint32_t* destination);
// Copies count bits from source bit sourceBit on to destination bit destinationBit on; other
// destination bits are unchanged.
void CopyBits(const uint32_t* source, size_t sourceBit, size_t count, uint32_t* destination, size_t destinationBit);
