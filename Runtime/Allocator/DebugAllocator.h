#pragma once
// Diagnosis allocator that places every block against a guard page, so that overruns and uses
// after free fault at once.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

// Gives every block pages of its own that end where a guard page begins, and takes the pages
// away when the block is freed. For diagnosis only: each block costs at least two pages of
// address space and two memory mappings.
//
// Linux form. Blocks are cut from one large arena reservation, walking upwards through it and
// wrapping at its end, so that a freed range is not handed out again soon and no block lands
// near the stacks or the program image. Blocks too large for the arena get a reservation of
// their own. Every guarded block adds about two memory mappings, and the system limits the
// mappings of a process (vm.max_map_count): once the guarded blocks would use more than their
// share of that limit (or the system refuses a mapping), further blocks come from the process
// heap without a guard page, with the same header and checks, and a warning is logged once.
// Guard pages resume as soon as freed guarded blocks bring the count back under the share.
//
// Live blocks are recorded in a table of their own, so that ownership is answered without
// reading memory that may not belong to this allocator.
class DebugAllocator final : public BaseAllocator
{
public:
    static constexpr uint32_t kMagic = 0x0D09F00D;
    enum Mode : int32_t
    {
        kModeNoGuard = 0,       // the page after the block is read-write
        kModeReadOnlyGuard = 1, // the page after the block is read-only
        kModeNoAccessGuard = 2, // the page after the block is inaccessible
    };
    // How a block's memory was obtained.
    enum Placement : uint32_t
    {
        kPlacementArena = 1,
        kPlacementOwnReservation = 2,
        kPlacementHeap = 3,
    };

    explicit DebugAllocator(const char* name);
    // mappingLimit stands for the system's limit on memory mappings (tests use a small one).
    DebugAllocator(const char* name, size_t mappingLimit);
    ~DebugAllocator() override;

    void SetMode(int32_t mode) { m_Mode.store(mode, std::memory_order_relaxed); }
    int32_t GetMode() const { return m_Mode.load(std::memory_order_relaxed); }

    // Alignments whose padding does not fit the header's 16-bit offset (64 KiB and more with
    // 4 KiB pages) are refused: the answer is null and an error is logged.
    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    bool Contains(const void* p) const override;
    size_t GetPtrSize(const void* p) const override;
    AllocationRootWithSalt* GetOwnerSlot(const void* p) const override;
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
    bool ValidatePointer(const void* p) override;

    size_t GetPageSize() const { return m_PageSize; }
    // How the live block p was placed; 0 when p is not a live block of this allocator.
    uint32_t GetPlacement(const void* p) const;
    // Memory mappings the live guarded blocks add, and how many they may add.
    size_t GetGuardedMappingCount() const;
    size_t GetGuardedMappingBudget() const;

private:
    struct Header
    {
        uint64_t size;
        uint16_t offset;   // user pointer - start of the block's memory
        uint16_t overhead; // size of the block's memory - size
        uint32_t magic;
        AllocationRootWithSalt ownerSlot;
    };
    static_assert(sizeof(Header) == 24, "the magic sits 12 bytes below the user pointer");

    static Header* GetHeader(const void* p)
    {
        return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(p)) - sizeof(Header));
    }

    // The table of live blocks: user pointer with its placement and mode in the low 4 bits.
    static constexpr uintptr_t kEmptySlot = 0;
    static constexpr uintptr_t kDeletedSlot = 1;
    static constexpr uintptr_t kTagMask = 0xF;
    bool RegistryInsert(uintptr_t entry);
    // The entry of p, or 0. Call under the lock.
    uintptr_t RegistryFind(const void* p) const;
    void RegistryErase(const void* p);
    bool RegistryGrow();

    // A run of granules of the arena for span bytes, or null. Call under the lock.
    char* TakeArenaRange(size_t span);
    void ReturnArenaRange(char* start, size_t span);
    size_t MappingsPerBlock(uint32_t placement, int32_t mode) const;
    // Commits a reservation of size bytes at start according to mode.
    bool CommitForMode(char* start, size_t size, int32_t mode);

    size_t m_PageSize;
    size_t m_AllocationGranularity;
    std::atomic<int32_t> m_Mode;
    mutable Mutex m_Lock;
    // Granule index at which the next arena block is looked for; it only moves upwards and
    // wraps at the end of the arena.
    std::atomic<uint64_t> m_NextAddressHint;

    char* m_Arena;
    size_t m_ArenaSize;
    uint64_t* m_ArenaGranules; // bit set: the granule belongs to a live block
    size_t m_ArenaGranuleCount;

    uintptr_t* m_Registry;
    size_t m_RegistryCapacity; // a power of two
    size_t m_RegistryCount;
    size_t m_RegistryDeleted;

    size_t m_GuardedMappings;
    size_t m_GuardedMappingBudget;
    bool m_WarnedAboutMappingLimit;
};
