#pragma once
// Address space reserved in large ranges and backed by memory page by page: reserve,
// commit, decommit, protect and release, with a record of every reservation so that a
// range is released from its base alone.

#include <cstddef>

enum VirtualMemoryAccess
{
    kVirtualMemoryNoAccess,
    kVirtualMemoryReadOnly,
    kVirtualMemoryReadWrite,
};

// Size of a page, the unit of commit, decommit and protection.
size_t GetVirtualMemoryPageSize();
// Reservations start at multiples of this (64 KiB), whatever alignment was asked for.
size_t GetVirtualMemoryAllocationGranularity();

// Reserves size bytes (rounded up to pages) of address space that no memory backs yet,
// aligned to alignment (a power of two; 0 or smaller values give the granularity). Null when
// the space cannot be found.
void* VirtualMemoryReserve(size_t size, size_t alignment = 0);
// Reserves and commits at once.
void* VirtualMemoryReserveAndCommit(size_t size, size_t alignment = 0);
// Backs the pages covering [address, address + size) with zeroed read-write memory (pages
// already committed keep their contents). Fails for a range outside one reservation.
bool VirtualMemoryCommit(void* address, size_t size);
// Returns the pages covering the range to the reserved state; their contents are lost and
// come back zeroed when committed again.
bool VirtualMemoryDecommit(void* address, size_t size);
// Changes the access of committed pages (guard pages use kVirtualMemoryNoAccess).
bool VirtualMemoryProtect(void* address, size_t size, VirtualMemoryAccess access);
// Releases a whole reservation given its base; false for any other address.
bool VirtualMemoryRelease(void* base);
// Base and size of the reservation containing address; false when none does.
bool VirtualMemoryFindReservation(const void* address, void** base, size_t* size);
