#pragma once
// The 16-byte record in front of every block of the heap and bucket allocators: the requested
// size, whether alignment padding precedes it, and the owner slot of the memory profiler.
//
// Layout from the raw start R of a block with padding P:
//   P - 4 bytes of 0xAB (when P > 4), a 32-bit padding word 2P + 1 (when P > 0),
//   header word 0 (bit 0 padded flag, bits 1..63 requested size), header word 1 (owner slot),
//   user memory.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryLabels.h"

class AllocationHeader
{
public:
    static constexpr size_t kHeaderSize = 16;
    static constexpr uint8_t kPaddingFillByte = 0xAB;
    static constexpr uint32_t kPaddingFillWord = 0xABABABABu;

    // Bytes of padding in front of the header of a block at rawPtr, so that the user pointer
    // is a multiple of alignment.
    static size_t CalculatePadding(const void* rawPtr, size_t alignment)
    {
        if (alignment == 0)
            alignment = 1;
        const uintptr_t r = reinterpret_cast<uintptr_t>(rawPtr) + kHeaderSize - 1;
        // Powers of two take the mask; the memory manager only rounds alignments to multiples of 16.
        const size_t remainder = (alignment & (alignment - 1)) == 0 ? (r & (alignment - 1)) : (r % alignment);
        return (alignment - 1) - remainder;
    }

    // Writes the padding and header word 0 of a block of requestedSize bytes at rawPtr and
    // returns the header; the owner slot is left as it is. The raw block must hold
    // requestedSize + alignment + 15 bytes. Inline for the common case without padding, which
    // every small block takes.
    static AllocationHeader* Init(void* rawPtr, size_t requestedSize, size_t alignment)
    {
        const size_t padding = CalculatePadding(rawPtr, alignment);
        if (padding != 0)
            return InitPadded(rawPtr, requestedSize, padding);
        AllocationHeader* header = static_cast<AllocationHeader*>(rawPtr);
        header->m_PaddedAndSize = static_cast<uint64_t>(requestedSize) << 1;
        return header;
    }

    static AllocationHeader* GetHeader(const void* userPtr)
    {
        return reinterpret_cast<AllocationHeader*>(static_cast<char*>(const_cast<void*>(userPtr)) - kHeaderSize);
    }
    // The header of a block from its raw start, skipping the padding in front of it.
    static AllocationHeader* GetAllocationHeaderFromRawPtr(const void* rawPtr);

    // Checks the padding in front of a header; each failure is logged as an error. expectedSize,
    // when not -1, must also equal the requested size stored in the header. Inline for the
    // common block without padding, which the memory manager checks on every free.
    static bool ValidateIntegrity(const void* rawPtr, int64_t expectedSize = -1)
    {
        if ((reinterpret_cast<uintptr_t>(rawPtr) & 3) == 0 && expectedSize < 0 &&
            (*static_cast<const uint32_t*>(rawPtr) & 1) == 0) [[likely]]
            return true;
        return ValidatePaddedIntegrity(rawPtr, expectedSize);
    }

    // The header of a raw block met during an allocation walk, with the walk's checks: each
    // failure is reported as an assertion and the walk goes on with what was found.
    static AllocationHeader* ParseHeaderInWalk(const void* rawPtr);

    void* GetUserPtr() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) + kHeaderSize; }
    size_t GetRequestedSize() const { return static_cast<size_t>(m_PaddedAndSize >> 1); }
    bool IsPadded() const { return (m_PaddedAndSize & 1) != 0; }
    // Bytes of padding in front of this header (0 when not padded).
    size_t GetPaddingCount() const
    {
        if (!IsPadded())
            return 0;
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<const char*>(this) - 4, sizeof(word));
        return word >> 1;
    }
    void* GetRawPtr() const { return const_cast<char*>(reinterpret_cast<const char*>(this)) - GetPaddingCount(); }
    AllocationRootWithSalt* GetOwnerSlot() { return &m_OwnerSlot; }

private:
    static bool ValidatePaddedIntegrity(const void* rawPtr, int64_t expectedSize);
    static AllocationHeader* InitPadded(void* rawPtr, size_t requestedSize, size_t padding);

    uint64_t m_PaddedAndSize;
    AllocationRootWithSalt m_OwnerSlot; // written only by the memory profiler
};
static_assert(sizeof(AllocationHeader) == 16, "blocks put exactly 16 bytes in front of the user memory");

// The heap allocator's large allocations carry the same header.
using AllocationHeaderWithSize = AllocationHeader;
