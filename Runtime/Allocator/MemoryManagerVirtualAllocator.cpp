#include "Runtime/Allocator/MemoryManager.h"

#include "PlatformDependent/System/VirtualMemory.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Logging/LogAssert.h"

#include <new>

namespace
{
using VirtualAllocator = MemoryManager::VirtualAllocator;

constexpr size_t kBlockShift = 28; // log2 of kReserveBlockGranularity
constexpr size_t kTotalBlockCount = VirtualAllocator::kReserveBlockCount * VirtualAllocator::kHugeBlockCount;
static_assert(size_t(1) << kBlockShift == VirtualAllocator::kReserveBlockGranularity);

size_t RoundUp(size_t size, size_t unit)
{
    return (size + unit - 1) / unit * unit;
}
} // namespace

MemoryManager::VirtualAllocator::VirtualAllocator() : m_FirstFreeIdentifier(1), m_ReservedBytes(0), m_CommittedBytes(0)
{
    m_PageSize = GetVirtualMemoryPageSize();
    for (size_t i = 0; i < kReserveBlockCount; ++i)
        m_BlockInfo[i].store(nullptr, std::memory_order_relaxed);
    // Entry 0 is never handed out: identifier 0 means "not assigned".
    m_Allocators[0].store(0, std::memory_order_relaxed);
    for (uint32_t i = 1; i < kMaxAllocators; ++i)
        m_Allocators[i].store(i + 1, std::memory_order_relaxed);
}

MemoryManager::VirtualAllocator::~VirtualAllocator()
{
    for (size_t i = 0; i < kReserveBlockCount; ++i)
    {
        if (std::atomic<uint32_t>* page = m_BlockInfo[i].load(std::memory_order_relaxed))
            LowLevelAllocator::Free(page, kHugeBlockCount * sizeof(uint32_t));
    }
}

std::atomic<uint32_t>* MemoryManager::VirtualAllocator::GetOrCreateBlockInfoPage(size_t index)
{
    std::atomic<uint32_t>* page = m_BlockInfo[index].load(std::memory_order_acquire);
    if (page != nullptr)
        return page;
    Mutex::AutoLock lock(m_Lock);
    page = m_BlockInfo[index].load(std::memory_order_relaxed);
    if (page == nullptr)
    {
        void* memory = LowLevelAllocator::Calloc(kHugeBlockCount, sizeof(uint32_t));
        if (memory == nullptr)
            return nullptr;
        page = static_cast<std::atomic<uint32_t>*>(memory);
        for (size_t i = 0; i < kHugeBlockCount; ++i)
            new (&page[i]) std::atomic<uint32_t>(0);
        // Release: readers that find the page see it zero-filled.
        m_BlockInfo[index].store(page, std::memory_order_release);
    }
    return page;
}

const std::atomic<uint32_t>* MemoryManager::VirtualAllocator::GetBlockInfoWord(size_t blockNumber) const
{
    if (blockNumber >= kTotalBlockCount)
        return nullptr;
    // Acquire pairs with the release that published the page.
    const std::atomic<uint32_t>* page = m_BlockInfo[blockNumber / kHugeBlockCount].load(std::memory_order_acquire);
    return page ? &page[blockNumber % kHugeBlockCount] : nullptr;
}

void MemoryManager::VirtualAllocator::SetBlockOwner(const void* ptr, size_t size, uint32_t identifier)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(ptr);
    const size_t startBlock = address >> kBlockShift;
    const size_t endBlock = (address + size) >> kBlockShift;
    // The table covers addresses below 2^52; nothing outside it is recorded.
    if (startBlock >= kTotalBlockCount)
    {
        AssertString(MORVO_ASSERTION_TEXT("startBlock < kReserveBlockCount * kHugeBlockCount"));
        return;
    }
    if (endBlock > kTotalBlockCount)
    {
        AssertString(MORVO_ASSERTION_TEXT("endBlock <= kReserveBlockCount * kHugeBlockCount"));
        return;
    }
    const uint32_t word = identifier & 0xFFFFFF;
    uint32_t distance = 0;
    for (size_t block = startBlock; block < endBlock; ++block)
    {
        std::atomic<uint32_t>* page = GetOrCreateBlockInfoPage(block / kHugeBlockCount);
        if (page == nullptr)
            return;
        // Each word is written once per reserve and once per release of its range; readers
        // only need to see either value whole.
        page[block % kHugeBlockCount].store(word == 0 ? 0 : word | (distance << BlockInfo::kDistanceShift),
                                            std::memory_order_relaxed);
        if (distance < BlockInfo::kMaxDistance)
            ++distance;
    }
}

void* MemoryManager::VirtualAllocator::ReserveMemoryBlock(size_t size, uint32_t identifier)
{
    if ((identifier & BlockInfo::kAllocatorIdentifierMask) == 0)
    {
        AssertString("BlockInfo allocator identifier can not be 0 as it is reserved for 'not assigned'");
        // A range without owner would be claimed by nobody, or by every unregistered allocator.
        return nullptr;
    }
    if (size % kReserveBlockGranularity != 0)
    {
        AssertString("ReserveMemoryBlock size must be multiples of Reserveblock granularity");
        // Ownership is recorded per whole block; a partial tail would belong to no one.
        size = RoundUp(size, kReserveBlockGranularity);
    }
    if (size == 0)
        return nullptr;
    void* ptr = VirtualMemoryReserve(size, kReserveBlockGranularity);
    if (ptr == nullptr)
        return nullptr;
    const uintptr_t end = reinterpret_cast<uintptr_t>(ptr) + size;
    if ((end >> kBlockShift) > kTotalBlockCount)
    {
        // Outside the owner table: the range could never be found again.
        VirtualMemoryRelease(ptr);
        return nullptr;
    }
    m_ReservedBytes.fetch_add(static_cast<int64_t>(RoundUp(size, m_PageSize)), std::memory_order_relaxed);
    SetBlockOwner(ptr, size, identifier);
    return ptr;
}

void MemoryManager::VirtualAllocator::ReleaseMemoryBlock(void* ptr, size_t size)
{
    if (ptr == nullptr)
        return;
    if ((reinterpret_cast<uintptr_t>(ptr) & (kReserveBlockGranularity - 1)) != 0)
    {
        AssertString(MORVO_ASSERTION_TEXT("((size_t)ptr & (kReserveBlockGranularity - 1)) == 0"));
        return;
    }
    size = RoundUp(size, kReserveBlockGranularity);
    SetBlockOwner(ptr, size, 0);
    if (VirtualMemoryRelease(ptr))
        m_ReservedBytes.fetch_sub(static_cast<int64_t>(RoundUp(size, m_PageSize)), std::memory_order_relaxed);
}

// The pages covering [ptr, ptr + size) change state, also when ptr is not page-aligned; the
// counters move by the page-rounded size either way, so commit and decommit stay symmetric.
size_t MemoryManager::VirtualAllocator::CommitMemory(void* ptr, size_t size)
{
    const size_t committed = RoundUp(size, m_PageSize);
    if (size == 0)
        return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(ptr) & ~(m_PageSize - 1);
    const uintptr_t end = RoundUp(reinterpret_cast<uintptr_t>(ptr) + size, m_PageSize);
    if (!VirtualMemoryCommit(reinterpret_cast<void*>(first), end - first))
        return 0;
    m_CommittedBytes.fetch_add(static_cast<int64_t>(committed), std::memory_order_relaxed);
    return committed;
}

size_t MemoryManager::VirtualAllocator::DecommitMemory(void* ptr, size_t size)
{
    const size_t decommitted = RoundUp(size, m_PageSize);
    if (size == 0)
        return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(ptr) & ~(m_PageSize - 1);
    const uintptr_t end = RoundUp(reinterpret_cast<uintptr_t>(ptr) + size, m_PageSize);
    if (!VirtualMemoryDecommit(reinterpret_cast<void*>(first), end - first))
        return 0;
    m_CommittedBytes.fetch_sub(static_cast<int64_t>(decommitted), std::memory_order_relaxed);
    return decommitted;
}

uint32_t MemoryManager::VirtualAllocator::GetBlockInfoFromPointer(const void* ptr) const
{
    const std::atomic<uint32_t>* word = GetBlockInfoWord(reinterpret_cast<uintptr_t>(ptr) >> kBlockShift);
    return word ? word->load(std::memory_order_relaxed) : 0;
}

void* MemoryManager::VirtualAllocator::GetMemoryBlockFromPointer(const void* ptr) const
{
    size_t block = reinterpret_cast<uintptr_t>(ptr) >> kBlockShift;
    uintptr_t base = reinterpret_cast<uintptr_t>(ptr) & ~(kReserveBlockGranularity - 1);
    const std::atomic<uint32_t>* word = GetBlockInfoWord(block);
    if (word == nullptr)
        return nullptr;
    uint32_t info = word->load(std::memory_order_relaxed);
    for (;;)
    {
        const uint32_t distance = BlockInfo::GetDistance(info);
        const uintptr_t candidate = base - distance * kReserveBlockGranularity;
        if (distance != BlockInfo::kMaxDistance)
            return BlockInfo::GetAllocatorIdentifier(info) != 0 ? reinterpret_cast<void*>(candidate) : nullptr;
        // The distance saturates: step back and read it again from there.
        if (block < BlockInfo::kMaxDistance)
            return nullptr;
        block -= BlockInfo::kMaxDistance;
        word = GetBlockInfoWord(block);
        if (word == nullptr)
            return nullptr;
        info = word->load(std::memory_order_relaxed);
        base = candidate;
    }
}

uint16_t MemoryManager::VirtualAllocator::RegisterAllocator(BaseAllocator* allocator)
{
    Mutex::AutoLock lock(m_Lock);
    const uint16_t identifier = m_FirstFreeIdentifier;
    if (identifier >= kMaxAllocators)
    {
        ErrorStringMsg("More than %d Allocators are registered. Reduce allocator count", int(kMaxAllocators));
        // Not stored: identifier 0 keeps the allocator from claiming any memory.
        return 0;
    }
    m_FirstFreeIdentifier = static_cast<uint16_t>(m_Allocators[identifier].load(std::memory_order_relaxed));
    // Release: a lookup that finds the entry sees a constructed base.
    m_Allocators[identifier].store(reinterpret_cast<uintptr_t>(allocator), std::memory_order_release);
    return identifier;
}

void MemoryManager::VirtualAllocator::UnregisterAllocator(uint16_t identifier)
{
    if (identifier == 0 || identifier >= kMaxAllocators)
        return;
    Mutex::AutoLock lock(m_Lock);
    if (m_Allocators[identifier].load(std::memory_order_relaxed) <= kMaxAllocators)
        return; // not registered
    m_Allocators[identifier].store(m_FirstFreeIdentifier, std::memory_order_release);
    m_FirstFreeIdentifier = identifier;
}

BaseAllocator* MemoryManager::VirtualAllocator::GetAllocatorFromIdentifier(uint32_t identifier) const
{
    if (identifier == 0 || identifier >= kMaxAllocators)
        return nullptr;
    const uintptr_t value = m_Allocators[identifier].load(std::memory_order_acquire);
    // The last free entry links to kMaxAllocators itself ("no further free entry").
    return value > kMaxAllocators ? reinterpret_cast<BaseAllocator*>(value) : nullptr;
}
