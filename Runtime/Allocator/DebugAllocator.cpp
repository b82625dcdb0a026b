#include "Runtime/Allocator/DebugAllocator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "PlatformDependent/System/MemoryMappingLimit.h"
#include "PlatformDependent/System/VirtualMemory.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
constexpr size_t kGiB = size_t(1) << 30;
// The arena is address space only (nothing is committed until a block needs it); its size
// decides how long a freed range rests before the walk comes round to it again.
constexpr size_t kLargestArena = 256 * kGiB;
constexpr size_t kSmallestArena = 1 * kGiB;
constexpr size_t kInitialRegistryCapacity = 4096;
constexpr uint32_t kPlacementShift = 2;
constexpr uintptr_t kModeMask = 0x3;

// Share of the system's mapping limit left to the rest of the process: its heaps, thread
// stacks, libraries and everything they map later.
size_t MappingBudgetFor(size_t mappingLimit)
{
    const size_t headroom = std::max(mappingLimit / 4, std::min<size_t>(8192, mappingLimit / 2));
    return mappingLimit > headroom ? mappingLimit - headroom : 0;
}

inline size_t HashSlot(uintptr_t userPtr, size_t capacity)
{
    const uint64_t hash = static_cast<uint64_t>(userPtr >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(hash >> (64 - std::countr_zero(capacity)));
}

inline bool TestBit(const uint64_t* bits, size_t index)
{
    return (bits[index / 64] >> (index % 64)) & 1;
}
} // namespace

DebugAllocator::DebugAllocator(const char* name) : DebugAllocator(name, GetMemoryMappingLimit())
{
}

DebugAllocator::DebugAllocator(const char* name, size_t mappingLimit)
    : BaseAllocator(name, false), m_PageSize(GetVirtualMemoryPageSize()),
      m_AllocationGranularity(GetVirtualMemoryAllocationGranularity()), m_Mode(kModeNoAccessGuard),
      m_NextAddressHint(0), m_Arena(nullptr), m_ArenaSize(0), m_ArenaGranules(nullptr), m_ArenaGranuleCount(0),
      m_Registry(nullptr), m_RegistryCapacity(0), m_RegistryCount(0), m_RegistryDeleted(0), m_GuardedMappings(0),
      m_GuardedMappingBudget(MappingBudgetFor(mappingLimit)), m_WarnedAboutMappingLimit(false)
{
    if (m_PageSize == 0)
        ErrorString("DebugAllocator: Unknown memory page size!");
    else if ((m_PageSize & (m_PageSize - 1)) != 0)
        ErrorString("DebugAllocator: Memory page size MUST be ^2!");
    if (m_AllocationGranularity < m_PageSize)
        m_AllocationGranularity = m_PageSize;

    for (size_t size = kLargestArena; size >= kSmallestArena && m_Arena == nullptr; size /= 2)
    {
        m_Arena = static_cast<char*>(VirtualMemoryReserve(size, m_AllocationGranularity));
        if (m_Arena != nullptr)
            m_ArenaSize = size;
    }
    if (m_Arena != nullptr)
    {
        m_ArenaGranuleCount = m_ArenaSize / m_AllocationGranularity;
        m_ArenaGranules = static_cast<uint64_t*>(VirtualMemoryReserveAndCommit((m_ArenaGranuleCount + 63) / 64 * 8));
        if (m_ArenaGranules == nullptr)
        {
            VirtualMemoryRelease(m_Arena);
            m_Arena = nullptr;
            m_ArenaSize = 0;
            m_ArenaGranuleCount = 0;
        }
    }
}

DebugAllocator::~DebugAllocator()
{
    Mutex::AutoLock lock(m_Lock);
    // Blocks still live outside the arena go back to where they came from; the arena goes
    // whole.
    for (size_t i = 0; i < m_RegistryCapacity; ++i)
    {
        const uintptr_t entry = m_Registry[i];
        if (entry == kEmptySlot || entry == kDeletedSlot)
            continue;
        void* user = reinterpret_cast<void*>(entry & ~kTagMask);
        char* start = static_cast<char*>(user) - GetHeader(user)->offset;
        const uint32_t placement = static_cast<uint32_t>(entry >> kPlacementShift) & 0x3;
        if (placement == kPlacementOwnReservation)
            VirtualMemoryRelease(start);
        else if (placement == kPlacementHeap)
            LowLevelAllocator::Free(start);
    }
    if (m_Registry != nullptr)
        VirtualMemoryRelease(m_Registry);
    if (m_ArenaGranules != nullptr)
        VirtualMemoryRelease(m_ArenaGranules);
    if (m_Arena != nullptr)
        VirtualMemoryRelease(m_Arena);
}

size_t DebugAllocator::MappingsPerBlock(uint32_t placement, int32_t mode) const
{
    // Inside the arena a block splits the inaccessible range around it; a read-only guard is
    // one more mapping.
    if (placement == kPlacementArena)
        return mode == kModeReadOnlyGuard ? 3 : 2;
    return mode == kModeNoGuard ? 1 : 2;
}

bool DebugAllocator::CommitForMode(char* start, size_t size, int32_t mode)
{
    switch (mode)
    {
    case kModeNoGuard:
        return VirtualMemoryCommit(start, size);
    case kModeReadOnlyGuard:
        if (!VirtualMemoryCommit(start, size))
            return false;
        if (VirtualMemoryProtect(start + size - m_PageSize, m_PageSize, kVirtualMemoryReadOnly))
            return true;
        VirtualMemoryDecommit(start, size);
        return false;
    case kModeNoAccessGuard:
        return VirtualMemoryCommit(start, size - m_PageSize);
    default:
        return false;
    }
}

char* DebugAllocator::TakeArenaRange(size_t span)
{
    if (m_Arena == nullptr)
        return nullptr;
    const size_t needed = span / m_AllocationGranularity;
    const size_t cursor = static_cast<size_t>(m_NextAddressHint.load(std::memory_order_relaxed));
    // Upwards from the cursor first, then from the start of the arena up to the cursor.
    const size_t ranges[2][2] = {{cursor, m_ArenaGranuleCount}, {0, std::min(cursor + needed, m_ArenaGranuleCount)}};
    for (const auto& range : ranges)
    {
        size_t first = range[0];
        while (first + needed <= range[1])
        {
            if (m_ArenaGranules[first / 64] == ~uint64_t(0))
            {
                first = (first / 64 + 1) * 64;
                continue;
            }
            size_t last = first;
            while (last < first + needed && !TestBit(m_ArenaGranules, last))
                ++last;
            if (last < first + needed)
            {
                first = last + 1;
                continue;
            }
            for (size_t i = first; i < first + needed; ++i)
                m_ArenaGranules[i / 64] |= uint64_t(1) << (i % 64);
            const size_t next = first + needed;
            m_NextAddressHint.store(next < m_ArenaGranuleCount ? next : 0, std::memory_order_relaxed);
            return m_Arena + first * m_AllocationGranularity;
        }
    }
    return nullptr;
}

void DebugAllocator::ReturnArenaRange(char* start, size_t span)
{
    const size_t first = static_cast<size_t>(start - m_Arena) / m_AllocationGranularity;
    const size_t count = span / m_AllocationGranularity;
    for (size_t i = first; i < first + count; ++i)
        m_ArenaGranules[i / 64] &= ~(uint64_t(1) << (i % 64));
}

bool DebugAllocator::RegistryGrow()
{
    const size_t capacity = std::max(kInitialRegistryCapacity, std::bit_ceil((m_RegistryCount + 1) * 4));
    uintptr_t* table = static_cast<uintptr_t*>(VirtualMemoryReserveAndCommit(capacity * sizeof(uintptr_t)));
    if (table == nullptr)
        return false;
    for (size_t i = 0; i < m_RegistryCapacity; ++i)
    {
        const uintptr_t entry = m_Registry[i];
        if (entry == kEmptySlot || entry == kDeletedSlot)
            continue;
        size_t slot = HashSlot(entry & ~kTagMask, capacity);
        while (table[slot] != kEmptySlot)
            slot = (slot + 1) & (capacity - 1);
        table[slot] = entry;
    }
    if (m_Registry != nullptr)
        VirtualMemoryRelease(m_Registry);
    m_Registry = table;
    m_RegistryCapacity = capacity;
    m_RegistryDeleted = 0;
    return true;
}

bool DebugAllocator::RegistryInsert(uintptr_t entry)
{
    if ((m_RegistryCount + m_RegistryDeleted + 1) * 2 > m_RegistryCapacity && !RegistryGrow())
        return false;
    size_t slot = HashSlot(entry & ~kTagMask, m_RegistryCapacity);
    while (m_Registry[slot] != kEmptySlot && m_Registry[slot] != kDeletedSlot)
        slot = (slot + 1) & (m_RegistryCapacity - 1);
    if (m_Registry[slot] == kDeletedSlot)
        --m_RegistryDeleted;
    m_Registry[slot] = entry;
    ++m_RegistryCount;
    return true;
}

uintptr_t DebugAllocator::RegistryFind(const void* p) const
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if (m_Registry == nullptr || key == 0 || (key & kTagMask) != 0)
        return 0;
    for (size_t slot = HashSlot(key, m_RegistryCapacity);; slot = (slot + 1) & (m_RegistryCapacity - 1))
    {
        const uintptr_t entry = m_Registry[slot];
        if (entry == kEmptySlot)
            return 0;
        if (entry != kDeletedSlot && (entry & ~kTagMask) == key)
            return entry;
    }
}

void DebugAllocator::RegistryErase(const void* p)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    for (size_t slot = HashSlot(key, m_RegistryCapacity);; slot = (slot + 1) & (m_RegistryCapacity - 1))
    {
        const uintptr_t entry = m_Registry[slot];
        if (entry == kEmptySlot)
            return;
        if (entry != kDeletedSlot && (entry & ~kTagMask) == key)
        {
            m_Registry[slot] = kDeletedSlot;
            --m_RegistryCount;
            ++m_RegistryDeleted;
            return;
        }
    }
}

void* DebugAllocator::Allocate(size_t size, int align)
{
    const size_t alignment = align <= 16 ? 16 : std::bit_ceil(static_cast<size_t>(align));
    const size_t page = m_PageSize;
    if (page == 0 || alignment > size_t(1) << 30 || size > SIZE_MAX / 2 - alignment - 2 * page)
        return nullptr;
    const int32_t mode = m_Mode.load(std::memory_order_relaxed);
    if (mode < kModeNoGuard || mode > kModeNoAccessGuard)
        return nullptr;

    // R bytes: the block, its header and alignment rounded up to pages, plus the guard page.
    const size_t reservation = (size + alignment + 23 + 2 * page) & ~(page - 1);
    const size_t offset = (reservation - page - size) & ~(alignment - 1);
    const size_t overhead = reservation - size;
    if (offset > 0xFFFF || overhead > 0xFFFF)
    {
        ErrorStringMsg("DebugAllocator: alignment %zu does not fit the block header; the request of %zu bytes is "
                       "refused",
                       alignment, size);
        return nullptr;
    }

    // Where the block goes: the arena, a reservation of its own, or (past the mapping budget)
    // the process heap without a guard page.
    const size_t span = (reservation + page + m_AllocationGranularity - 1) & ~(m_AllocationGranularity - 1);
    uint32_t placement = 0;
    size_t mappings = 0;
    char* start = nullptr;
    bool warnAboutLimit = false;
    {
        Mutex::AutoLock lock(m_Lock);
        if (m_Arena != nullptr && span <= m_ArenaSize / 4 &&
            m_GuardedMappings + MappingsPerBlock(kPlacementArena, mode) <= m_GuardedMappingBudget)
            start = TakeArenaRange(span);
        placement = start != nullptr ? kPlacementArena : kPlacementOwnReservation;
        mappings = MappingsPerBlock(placement, mode);
        if (m_GuardedMappings + mappings <= m_GuardedMappingBudget)
            m_GuardedMappings += mappings;
        else
            placement = 0;
    }
    if (placement == kPlacementOwnReservation)
        start = static_cast<char*>(VirtualMemoryReserve(reservation, m_AllocationGranularity));
    if (start != nullptr && !CommitForMode(start, reservation, mode))
    {
        if (placement == kPlacementOwnReservation)
            VirtualMemoryRelease(start);
        else
        {
            Mutex::AutoLock lock(m_Lock);
            ReturnArenaRange(start, span);
        }
        start = nullptr;
    }
    if (placement != 0 && start == nullptr)
    {
        // The system refused a mapping: the guarded blocks have reached what the process can
        // have. The budget shrinks to what they use now, so that the next blocks go to the
        // heap until guarded blocks are freed.
        Mutex::AutoLock lock(m_Lock);
        m_GuardedMappings -= mappings;
        m_GuardedMappingBudget = std::min(m_GuardedMappingBudget, m_GuardedMappings);
        placement = 0;
    }

    char* user = nullptr;
    size_t blockOffset = offset;
    size_t blockOverhead = overhead;
    if (placement == 0)
    {
        const size_t rawSize = size + alignment + sizeof(Header);
        start = static_cast<char*>(LowLevelAllocator::Malloc(rawSize, 16));
        if (start == nullptr)
            return nullptr;
        user = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + sizeof(Header) + alignment - 1) &
                                       ~(uintptr_t(alignment) - 1));
        blockOffset = static_cast<size_t>(user - start);
        blockOverhead = rawSize - size;
        placement = kPlacementHeap;
    }
    else
        user = start + offset;

    Header* header = GetHeader(user);
    header->size = size;
    header->offset = static_cast<uint16_t>(blockOffset);
    header->overhead = static_cast<uint16_t>(blockOverhead);
    header->magic = kMagic;
    header->ownerSlot = AllocationRootWithSalt::kNoRoot;

    bool registered = false;
    {
        Mutex::AutoLock lock(m_Lock);
        registered = RegistryInsert(reinterpret_cast<uintptr_t>(user) | (placement << kPlacementShift) |
                                    static_cast<uintptr_t>(mode));
        if (registered)
        {
            RegisterAllocationData(size, blockOverhead);
            m_TotalReservedBytes.fetch_add(size + blockOverhead, std::memory_order_relaxed);
            if (placement == kPlacementHeap && !m_WarnedAboutMappingLimit)
                warnAboutLimit = m_WarnedAboutMappingLimit = true;
        }
    }
    if (!registered)
    {
        header->magic = 0;
        if (placement == kPlacementHeap)
            LowLevelAllocator::Free(start);
        else
        {
            if (placement == kPlacementArena)
                VirtualMemoryDecommit(start, reservation);
            else
                VirtualMemoryRelease(start);
            Mutex::AutoLock lock(m_Lock);
            if (placement == kPlacementArena)
                ReturnArenaRange(start, span);
            m_GuardedMappings -= mappings;
        }
        return nullptr;
    }
    if (warnAboutLimit)
        WarningStringMsg("DebugAllocator: guarded blocks have used their share of the process's memory mappings "
                         "(%zu); new blocks get no guard page until guarded blocks are freed",
                         GetGuardedMappingBudget());
    return user;
}

void DebugAllocator::Deallocate(void* p)
{
    if (p == nullptr)
        return;
    uintptr_t entry = 0;
    Header* header = GetHeader(p);
    {
        Mutex::AutoLock lock(m_Lock);
        entry = RegistryFind(p);
        if (entry != 0 && header->magic == kMagic)
        {
            RegistryErase(p);
            header->magic = 0;
            RegisterDeallocationData(header->size, header->overhead);
            m_TotalReservedBytes.fetch_sub(header->size + header->overhead, std::memory_order_relaxed);
        }
        else
            entry = 0;
    }
    if (entry == 0)
    {
        AssertString("Invalid memory pointer was detected!");
        return;
    }

    const uint32_t placement = static_cast<uint32_t>(entry >> kPlacementShift) & 0x3;
    const int32_t mode = static_cast<int32_t>(entry & kModeMask);
    char* start = static_cast<char*>(p) - header->offset;
    const size_t reservation = header->size + header->overhead;
    if (placement == kPlacementHeap)
    {
        LowLevelAllocator::Free(start);
        return;
    }
    if (placement == kPlacementOwnReservation)
        VirtualMemoryRelease(start);
    else if (!VirtualMemoryDecommit(start, mode == kModeNoAccessGuard ? reservation - m_PageSize : reservation))
    {
        // Exactly the committed pages are decommitted, so that whole mappings are replaced
        // and none has to be split. Should the system still refuse, the range stays taken:
        // handing it out again would give a later block the old contents.
        return;
    }
    Mutex::AutoLock lock(m_Lock);
    if (placement == kPlacementArena)
        ReturnArenaRange(start,
                         (reservation + m_PageSize + m_AllocationGranularity - 1) & ~(m_AllocationGranularity - 1));
    m_GuardedMappings -= MappingsPerBlock(placement, mode);
}

void* DebugAllocator::Reallocate(void* p, size_t size, int align)
{
    if (p == nullptr)
        return Allocate(size, align);
    if (!Contains(p))
    {
        AssertString("Invalid memory pointer was detected!");
        return nullptr;
    }
    void* moved = Allocate(size, align);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, p, std::min<size_t>(GetHeader(p)->size, size));
    Deallocate(p);
    return moved;
}

bool DebugAllocator::Contains(const void* p) const
{
    if (p == nullptr)
        return false;
    Mutex::AutoLock lock(m_Lock);
    return RegistryFind(p) != 0;
}

uint32_t DebugAllocator::GetPlacement(const void* p) const
{
    Mutex::AutoLock lock(m_Lock);
    return static_cast<uint32_t>(RegistryFind(p) >> kPlacementShift) & 0x3;
}

size_t DebugAllocator::GetPtrSize(const void* p) const
{
    return p != nullptr ? GetHeader(p)->size : 0;
}

AllocationRootWithSalt* DebugAllocator::GetOwnerSlot(const void* p) const
{
    return p != nullptr ? &GetHeader(p)->ownerSlot : nullptr;
}

bool DebugAllocator::ValidatePointer(const void* p)
{
    bool valid = false;
    {
        Mutex::AutoLock lock(m_Lock);
        valid = RegistryFind(p) != 0 && GetHeader(p)->magic == kMagic;
    }
    if (!valid)
        AssertString("Invalid memory pointer was detected!");
    return valid;
}

size_t DebugAllocator::GetGuardedMappingCount() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_GuardedMappings;
}

size_t DebugAllocator::GetGuardedMappingBudget() const
{
    Mutex::AutoLock lock(m_Lock);
    return m_GuardedMappingBudget;
}
