#include "PlatformDependent/System/VirtualMemory.h"

#include "PlatformDependent/System/SystemError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr size_t kAllocationGranularity = 64 * 1024;

struct Reservation
{
    uintptr_t base;
    size_t size;
};

// The reservations ordered by base. Its storage comes straight from the system: the heaps
// that would otherwise hold it are themselves built on reservations.
struct ReservationTable
{
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    Reservation* entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};
ReservationTable g_Table;

class TableLock
{
public:
    TableLock() { pthread_mutex_lock(&g_Table.lock); }
    ~TableLock() { pthread_mutex_unlock(&g_Table.lock); }
};

size_t PageSize()
{
    static const size_t s_PageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_PageSize;
}

// Index of the first entry whose base is above address.
size_t UpperBound(uintptr_t address)
{
    size_t low = 0;
    size_t high = g_Table.count;
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (g_Table.entries[middle].base <= address)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Entry containing [address, address + size), or null. Call under the lock.
const Reservation* FindContaining(uintptr_t address, size_t size)
{
    const size_t index = UpperBound(address);
    if (index == 0)
        return nullptr;
    const Reservation& entry = g_Table.entries[index - 1];
    if (address - entry.base >= entry.size || size > entry.size - (address - entry.base))
        return nullptr;
    return &entry;
}

bool Insert(uintptr_t base, size_t size)
{
    if (g_Table.count == g_Table.capacity)
    {
        const size_t capacity = g_Table.capacity ? g_Table.capacity * 2 : PageSize() / sizeof(Reservation);
        void* storage =
            mmap(nullptr, capacity * sizeof(Reservation), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (storage == MAP_FAILED)
            return false;
        if (g_Table.entries)
        {
            std::memcpy(storage, g_Table.entries, g_Table.count * sizeof(Reservation));
            munmap(g_Table.entries, g_Table.capacity * sizeof(Reservation));
        }
        g_Table.entries = static_cast<Reservation*>(storage);
        g_Table.capacity = capacity;
    }
    const size_t index = UpperBound(base);
    std::memmove(g_Table.entries + index + 1, g_Table.entries + index, (g_Table.count - index) * sizeof(Reservation));
    g_Table.entries[index] = {base, size};
    ++g_Table.count;
    return true;
}

bool RoundToPages(void*& address, size_t& size)
{
    const uintptr_t page = PageSize();
    const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t requestedEnd = reinterpret_cast<uintptr_t>(address) + size;
    if (size == 0 || requestedEnd < start || requestedEnd > UINTPTR_MAX - page)
        return false;
    const uintptr_t end = (requestedEnd + page - 1) & ~(page - 1);
    address = reinterpret_cast<void*>(start);
    size = end - start;
    return true;
}

// Checks that the page range lies inside one reservation.
bool IsReservedRange(void*& address, size_t& size)
{
    if (!RoundToPages(address, size))
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    TableLock lock;
    if (FindContaining(reinterpret_cast<uintptr_t>(address), size) == nullptr)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    return true;
}

int ProtectionOf(VirtualMemoryAccess access)
{
    switch (access)
    {
    case kVirtualMemoryNoAccess:
        return PROT_NONE;
    case kVirtualMemoryReadOnly:
        return PROT_READ;
    case kVirtualMemoryReadWrite:
        return PROT_READ | PROT_WRITE;
    }
    return -1;
}
} // namespace

size_t GetVirtualMemoryPageSize()
{
    return PageSize();
}

size_t GetVirtualMemoryAllocationGranularity()
{
    return kAllocationGranularity;
}

void* VirtualMemoryReserve(size_t size, size_t alignment)
{
    if (alignment < kAllocationGranularity)
        alignment = kAllocationGranularity;
    const size_t page = PageSize();
    if (size == 0 || (alignment & (alignment - 1)) != 0 || size > SIZE_MAX / 2 - alignment)
    {
        SetLastSystemError(EINVAL);
        return nullptr;
    }
    size = (size + page - 1) & ~(page - 1);
    // Over-reserve by the alignment, then hand back the unaligned head and the tail.
    const size_t span = size + alignment - page;
    void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
    {
        SetLastSystemError(errno);
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t base = (start + alignment - 1) & ~(alignment - 1);
    if (base > start)
        munmap(raw, base - start);
    const uintptr_t end = start + span;
    if (end > base + size)
        munmap(reinterpret_cast<void*>(base + size), end - (base + size));

    TableLock lock;
    if (!Insert(base, size))
    {
        munmap(reinterpret_cast<void*>(base), size);
        SetLastSystemError(ENOMEM);
        return nullptr;
    }
    return reinterpret_cast<void*>(base);
}

void* VirtualMemoryReserveAndCommit(size_t size, size_t alignment)
{
    void* base = VirtualMemoryReserve(size, alignment);
    if (base && !VirtualMemoryCommit(base, size))
    {
        VirtualMemoryRelease(base);
        return nullptr;
    }
    return base;
}

bool VirtualMemoryCommit(void* address, size_t size)
{
    if (!IsReservedRange(address, size))
        return false;
    if (mprotect(address, size, PROT_READ | PROT_WRITE) != 0)
    {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

bool VirtualMemoryDecommit(void* address, size_t size)
{
    if (!IsReservedRange(address, size))
        return false;
    // A fresh inaccessible mapping over the range gives the pages back at once and makes a
    // later commit see zeros.
    void* result = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (result == MAP_FAILED)
    {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

bool VirtualMemoryProtect(void* address, size_t size, VirtualMemoryAccess access)
{
    const int protection = ProtectionOf(access);
    if (protection < 0 || !IsReservedRange(address, size))
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    if (mprotect(address, size, protection) != 0)
    {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

bool VirtualMemoryRelease(void* base)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(base);
    size_t size = 0;
    {
        TableLock lock;
        const size_t index = UpperBound(address);
        if (index == 0 || g_Table.entries[index - 1].base != address)
        {
            SetLastSystemError(EINVAL);
            return false;
        }
        size = g_Table.entries[index - 1].size;
        std::memmove(g_Table.entries + index - 1, g_Table.entries + index,
                     (g_Table.count - index) * sizeof(Reservation));
        --g_Table.count;
        // Unmapped under the lock, so that a new reservation at the same address cannot be
        // recorded before this one is gone.
        munmap(base, size);
    }
    return true;
}

bool VirtualMemoryFindReservation(const void* address, void** base, size_t* size)
{
    TableLock lock;
    const Reservation* entry = FindContaining(reinterpret_cast<uintptr_t>(address), 1);
    if (entry == nullptr)
        return false;
    if (base)
        *base = reinterpret_cast<void*>(entry->base);
    if (size)
        *size = entry->size;
    return true;
}
