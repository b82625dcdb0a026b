#pragma once
// The address-space layer under the heap allocators: reserve, commit, decommit and release
// pages, and find which allocator owns a reserved range.

#include <cstddef>
#include <cstdint>

class LowLevelVirtualAllocator
{
public:
    virtual ~LowLevelVirtualAllocator() = default;

    // Reserves address space without committing it. identifier is the block-information
    // value recorded for the range (its low 11 bits are the owning allocator's identifier).
    // Null when the address space cannot be reserved.
    virtual void* ReserveMemoryBlock(size_t size, uint32_t identifier) = 0;
    virtual void ReleaseMemoryBlock(void* ptr, size_t size) = 0;
    // Commits the pages covering [ptr, ptr + size) read-write; answers the bytes committed,
    // 0 on failure.
    virtual size_t CommitMemory(void* ptr, size_t size) = 0;
    // Returns the pages to the reserved state; answers the bytes decommitted.
    virtual size_t DecommitMemory(void* ptr, size_t size) = 0;
    // Start of the reservation containing ptr, or null when no allocator owns its range.
    virtual void* GetMemoryBlockFromPointer(const void* ptr) const = 0;
    // Block-information value recorded for ptr's range (0 when none).
    virtual uint32_t GetBlockInfoFromPointer(const void* ptr) const = 0;

    size_t GetPageSize() const { return m_PageSize; }

protected:
    size_t m_PageSize = 4096;
};

// Fields of a block-information value.
namespace BlockInfo
{
inline constexpr uint32_t kAllocatorIdentifierMask = 0x7FF;        // bits 0..10; 0 = not assigned
inline constexpr uint32_t kSecondaryIdentifierMask = 0x1FFF << 11; // bits 11..23
inline constexpr uint32_t kDistanceShift = 24;                     // bits 24..31, saturating at 255
inline constexpr uint32_t kMaxDistance = 255;

constexpr uint32_t GetAllocatorIdentifier(uint32_t info)
{
    return info & kAllocatorIdentifierMask;
}
constexpr uint32_t GetSecondaryIdentifier(uint32_t info)
{
    return (info & kSecondaryIdentifierMask) >> 11;
}
constexpr uint32_t GetDistance(uint32_t info)
{
    return info >> kDistanceShift;
}
} // namespace BlockInfo
