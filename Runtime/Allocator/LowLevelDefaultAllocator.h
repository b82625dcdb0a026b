#pragma once
// Page-aligned pieces of large address-space reservations for one owning allocator.

#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Cuts page-aligned, uncommitted pieces out of 256 MiB reservations of the virtual allocator,
// all recorded as owned by one allocator. Pieces are never given back one by one: everything
// is released when this object is destroyed.
class LowLevelDefaultAllocator
{
public:
    // identifier: the owning allocator's identifier, recorded for every reservation.
    LowLevelDefaultAllocator(LowLevelVirtualAllocator* virtualAllocator, uint32_t identifier);
    ~LowLevelDefaultAllocator();

    LowLevelDefaultAllocator(const LowLevelDefaultAllocator&) = delete;
    LowLevelDefaultAllocator& operator=(const LowLevelDefaultAllocator&) = delete;

    size_t GetAlignedSize(size_t size) const;
    // A piece of size bytes (a multiple of the page size), not committed; null when no
    // address space is left.
    void* ReserveMemoryBlock(size_t size);
    size_t CommitMemory(void* ptr, size_t size) { return m_VirtualAllocator->CommitMemory(ptr, size); }
    size_t DecommitMemory(void* ptr, size_t size) { return m_VirtualAllocator->DecommitMemory(ptr, size); }

private:
    struct RetiredReservation
    {
        char* start;
        size_t size;
        RetiredReservation* next;
    };
    static_assert(sizeof(RetiredReservation) == 24);

    LowLevelVirtualAllocator* m_VirtualAllocator;
    uint32_t m_Identifier;
    char* m_ReservationStart;
    char* m_NextFree;
    char* m_ReservationEnd;
    Mutex m_Lock;
    RetiredReservation* m_Retired;
};
