#include "Runtime/Allocator/StackAllocator.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Alignments below 16 give 16; others are rounded up to a power of two.
inline size_t EffectiveAlignment(int align)
{
    return align <= 16 ? 16 : std::bit_ceil(static_cast<size_t>(align));
}

inline uintptr_t AlignUp(uintptr_t value, size_t alignment)
{
    return (value + alignment - 1) & ~(uintptr_t(alignment) - 1);
}

void LogLeakedAllocation(const void* userPtr, size_t requestedSize, void* const*, size_t, const AllocationWalkData*)
{
    DebugStringToFileFormatted(kLogMessageLog, __FILE__, __LINE__, 0, "Allocation of %i bytes at %p",
                               static_cast<int>(requestedSize), userPtr);
}
} // namespace

StackAllocator::StackAllocator(void* blockStart, size_t initialSize, size_t maxSize, const char* name,
                               LowLevelVirtualAllocator* lowLevelAllocator)
    : BaseAllocator(name, true), m_LastAlloc(nullptr), m_BlockStart(static_cast<char*>(blockStart)),
      m_Size(initialSize), m_MaxSize(maxSize), m_BlockSize(initialSize), m_RequestedBlockSize(initialSize),
      m_LowLevelAllocator(lowLevelAllocator), m_LeakWarning(false)
{
    if (lowLevelAllocator != nullptr && maxSize % lowLevelAllocator->GetPageSize() != 0)
        AssertString(
            "CommitableBlockSize passed to StackAllocator constructor must be multiple of pagesizes of the low "
            "level allocator");
    m_TotalReservedBytes.store(initialSize, std::memory_order_relaxed);
}

StackAllocator::StackAllocator(void* buffer, size_t size, const char* name)
    : BaseAllocator(name, true), m_LastAlloc(nullptr), m_BlockStart(static_cast<char*>(buffer)), m_Size(size),
      m_MaxSize(size), m_BlockSize(size), m_RequestedBlockSize(size), m_LowLevelAllocator(nullptr), m_LeakWarning(true)
{
    m_TotalReservedBytes.store(size, std::memory_order_relaxed);
}

StackAllocator::~StackAllocator()
{
    AssertMsg(m_LastAlloc.load(std::memory_order_relaxed) == nullptr, MORVO_ASSERTION_TEXT("m_LastAlloc == NULL"));
}

int32_t StackAllocator::GetNumberOfAllocations() const
{
    int32_t count = 0;
    ForEachOnChain(
        [&count](char*, const Header* header)
        {
            if (!IsFreed(header))
                ++count;
        });
    return count;
}

size_t StackAllocator::GetBookKeepingMemorySize() const
{
    size_t total = 0;
    ForEachOnChain(
        [&total](char*, const Header* header)
        {
            if (!IsFreed(header))
                total += header->overhead;
        });
    return total;
}

size_t StackAllocator::GetUsedStackSize() const
{
    const char* top = m_LastAlloc.load(std::memory_order_relaxed);
    return top != nullptr ? static_cast<size_t>(top + SizeOf(GetHeader(top)) - m_BlockStart) : 0;
}

void* StackAllocator::Allocate(size_t size, int align)
{
    if (size > kMaxAllocationSize)
        return nullptr;
    const size_t alignment = EffectiveAlignment(align);
    char* top = m_LastAlloc.load(std::memory_order_relaxed);
    char* end = top != nullptr ? top + SizeOf(GetHeader(top)) : m_BlockStart;
    char* user = reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(end), alignment) + alignment);
    const size_t needed = static_cast<size_t>(user - m_BlockStart) + size;
    if (needed > m_Size) [[unlikely]]
    {
        if (needed > m_MaxSize)
            return nullptr;
        GrowCommitted(needed);
        if (needed > m_Size)
            return nullptr;
    }

    // On an empty stack the counter is stale (see GetAllocatedMemorySize) and starts afresh.
    const size_t allocated = (top != nullptr ? m_TotalAllocatedBytes.load(std::memory_order_relaxed) : 0) + size;
    Push(user, top, size, static_cast<uint32_t>(user - end));
    m_TotalAllocatedBytes.store(allocated, std::memory_order_relaxed);
    NotePeak(allocated);
    return user;
}

void StackAllocator::PopTop(char* top)
{
    Header* header = GetHeader(top);
    RemoveAllocatedBytes(SizeOf(header));
    // Allocations freed below the top left the statistics when they were freed; here they only
    // leave the chain. The popped top is marked freed too: from now on it lies above the top,
    // and should a later allocation's padding cover its header, the mark still shows a second
    // free for what it is.
    header->sizeAndFreed |= 1;
    char* below = header->previous;
    while (below != nullptr && IsFreed(GetHeader(below)))
        below = GetHeader(below)->previous;
    m_LastAlloc.store(below, std::memory_order_release);
}

bool StackAllocator::CheckLiveBelowTop(const void* p, const char* operation) const
{
    const char* top = m_LastAlloc.load(std::memory_order_relaxed);
    // Above the top (or on an empty stack) there is no live allocation whose header could be
    // trusted: the memory is free or belongs to the gap of a later allocation.
    if (top == nullptr || static_cast<const char*>(p) > top ||
        (reinterpret_cast<uintptr_t>(p) & (kHeaderSize - 1)) != 0 ||
        static_cast<const char*>(p) < m_BlockStart + kHeaderSize)
    {
        ErrorStringMsg("%s on pointer %p above the top of stack allocator %s; ignored", operation, p, m_Name);
        return false;
    }
    if (IsFreed(GetHeader(p)))
    {
        ErrorStringMsg("%s on pointer %p that stack allocator %s has already freed; ignored", operation, p, m_Name);
        return false;
    }
    return true;
}

bool StackAllocator::TryDeallocate(void* p)
{
    if (p == nullptr)
        return true;
    char* top = m_LastAlloc.load(std::memory_order_relaxed);
    if (p == top)
    {
        PopTop(top);
        return true;
    }
    if (!Contains(p))
        return false;
    // Inside the block but not the top: a free out of order, which is marked and reclaimed
    // when the top comes down to it. A second free or a stale pointer above the top would
    // corrupt the statistics and the chain, so it is reported and left alone.
    if (!CheckLiveBelowTop(p, "Deallocate"))
        return true;
    Header* header = GetHeader(p);
    RemoveAllocatedBytes(SizeOf(header));
    header->sizeAndFreed |= 1;
    return true;
}

void StackAllocator::Deallocate(void* p)
{
    if (!TryDeallocate(p))
        WarningStringMsg("Calling Deallocate on pointer, that can not be deallocated by allocator %s", m_Name);
}

void* StackAllocator::Reallocate(void* p, size_t size, int align)
{
    const size_t alignment = EffectiveAlignment(align);
    if (p == nullptr)
        return Allocate(size, static_cast<int>(alignment));
    if (!Contains(p))
        return nullptr;
    char* top = m_LastAlloc.load(std::memory_order_relaxed);
    if (p != top && !CheckLiveBelowTop(p, "Reallocate"))
        return nullptr;
    if (size > kMaxAllocationSize)
        return nullptr;

    Header* header = GetHeader(p);
    const size_t oldSize = SizeOf(header);
    char* user = static_cast<char*>(p);
    if ((reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0)
    {
        bool inPlace = size <= oldSize;
        if (!inPlace && user == top)
        {
            const size_t usedEnd = static_cast<size_t>(AlignUp(reinterpret_cast<uintptr_t>(top + oldSize), alignment) -
                                                       reinterpret_cast<uintptr_t>(m_BlockStart));
            if (m_MaxSize >= usedEnd && m_MaxSize - usedEnd >= size - oldSize)
            {
                const size_t target = usedEnd + size - oldSize;
                if (target > m_Size)
                    GrowCommitted(target);
                inPlace = target <= m_Size;
            }
        }
        if (inPlace)
        {
            header->sizeAndFreed = static_cast<uint32_t>(size << 1) | (header->sizeAndFreed & 1);
            // The old size leaves the statistics and the new one enters; the count and the
            // overhead stay.
            const size_t allocated = GetAllocatedMemorySize() - oldSize + size;
            m_TotalAllocatedBytes.store(allocated, std::memory_order_relaxed);
            NotePeak(allocated);
            return p;
        }
    }

    void* moved = Allocate(size, static_cast<int>(alignment));
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, p, oldSize < size ? oldSize : size);
    Deallocate(p);
    return moved;
}

void StackAllocator::GrowCommitted(size_t targetSize)
{
    if (m_LowLevelAllocator == nullptr || targetSize <= m_Size || targetSize > m_MaxSize)
        return;
    m_Size += m_LowLevelAllocator->CommitMemory(m_BlockStart + m_Size, targetSize - m_Size);
    if (m_Size > m_MaxSize)
        m_Size = m_MaxSize;
}

void StackAllocator::ReplaceBlock(void* blockStart, size_t committedSize, size_t maxSize)
{
    AssertMsg(GetAllocatedMemorySize() == 0, MORVO_ASSERTION_TEXT("GetAllocatedMemorySize() == 0"));
    m_BlockStart = static_cast<char*>(blockStart);
    m_MaxSize = maxSize;
    m_Size = committedSize;
    m_BlockSize = committedSize;
    m_RequestedBlockSize = committedSize;
    m_TotalReservedBytes.store(committedSize, std::memory_order_relaxed);
}

void StackAllocator::ReleaseAll()
{
    for (char* p = m_LastAlloc.load(std::memory_order_relaxed); p != nullptr; p = GetHeader(p)->previous)
        GetHeader(p)->sizeAndFreed |= 1;
    // An empty stack has no allocated bytes whatever the counter holds; the next allocation
    // restarts it.
    m_LastAlloc.store(nullptr, std::memory_order_release);
}

void StackAllocator::FrameMaintenance(bool /*cleanup*/)
{
    const size_t allocated = GetAllocatedMemorySize();
    if (!m_LeakWarning || allocated == 0)
        return;
    DebugStringToFileFormatted(kLogMessageWarning | kLogMessageNoStackTrace, __FILE__, __LINE__, 0,
                               "Internal: Stack allocator %s has unfreed allocations, size %d", m_Name,
                               static_cast<int>(allocated));
    DebugStringToFileFormatted(kLogMessageWarning | kLogMessageNoStackTrace, __FILE__, __LINE__, 0, "%s",
                               "To Debug, enable the define: DEBUG_STACK_LEAK in StackAllocator. This will output "
                               "the callstacks of the leaked allocations");
    WalkAllocations(&LogLeakedAllocation, nullptr, nullptr);
}

void StackAllocator::WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                                     WalkFinishCallback finishCallback)
{
    if (regionCallback != nullptr)
    {
        char name[256];
        std::snprintf(name, sizeof(name), "Stack Allocator: %s: Virtual Memory Block", m_Name);
        MemoryRegionData region = {name, m_BlockStart, m_MaxSize};
        regionCallback(&region);
        std::snprintf(name, sizeof(name), "Stack Allocator: %s: Memory Block", m_Name);
        region = {name, m_BlockStart, m_Size};
        regionCallback(&region);
    }
    if (allocationCallback != nullptr)
    {
        ForEachOnChain(
            [allocationCallback](char* p, const Header* header)
            {
                if (IsFreed(header))
                    return;
                AllocationWalkData data;
                data.memoryPointer = p - kHeaderSize;
                data.memorySize = SizeOf(header) + kHeaderSize;
                data.overheadSize = static_cast<int32_t>(kHeaderSize);
                data.paddingSize = 0;
                data.ownerSlot = nullptr;
                allocationCallback(p, SizeOf(header), nullptr, 0, &data);
            });
    }
    if (finishCallback != nullptr)
    {
        finishCallback();
        finishCallback();
    }
}
