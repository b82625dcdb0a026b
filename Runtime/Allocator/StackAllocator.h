#pragma once
// Last-in-first-out allocator over one contiguous block: each allocation goes above the
// topmost one and memory comes back when the top is freed.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/BaseAllocator.h"

class LowLevelVirtualAllocator;

// Hands out memory from one block in stack order. Frees below the top are marked and reclaimed
// once everything above them has gone. One thread uses an instance at a time; the per-thread
// temporary allocator gives every thread its own.
class StackAllocator final : public BaseAllocator
{
public:
    static constexpr size_t kHeaderSize = 16;
    // The header keeps the size doubled in 32 bits, with the freed flag in bit 0.
    static constexpr size_t kMaxAllocationSize = 0x7FFFFFFF;

    // Over a reserved range that the low-level allocator commits on demand: initialSize bytes
    // are committed already and the stack may grow to maxSize.
    StackAllocator(void* blockStart, size_t initialSize, size_t maxSize, const char* name,
                   LowLevelVirtualAllocator* lowLevelAllocator);
    // Over a fixed buffer owned by the caller.
    StackAllocator(void* buffer, size_t size, const char* name);
    ~StackAllocator() override;

    void* Allocate(size_t size, int align) override;
    void* Reallocate(void* p, size_t size, int align) override;
    void Deallocate(void* p) override;
    // True for null and for every pointer inside the committed block (misuse below the top is
    // reported and ignored); false for anything else.
    bool TryDeallocate(void* p) override;

    // The common cases of Allocate and TryDeallocate, inline for the temporary allocator's fast
    // path: alignment up to 16 inside the committed block, and freeing the top. Everything else
    // goes to the out-of-line members.
    //
    // The empty stack gets a path of its own that writes constants (no allocation below, the
    // allocated bytes of a fresh stack) instead of values loaded from what the last free left.
    // Behind a predicted branch, an allocation on an empty stack then does not wait for the
    // free before it to reach memory.
    [[gnu::always_inline]] void* AllocateInline(size_t size, int align)
    {
        if (align <= 16 && size <= kMaxAllocationSize) [[likely]]
        {
            char* top = m_LastAlloc.load(std::memory_order_relaxed);
            if (top == nullptr)
            {
                char* user = AlignUp16(m_BlockStart) + kHeaderSize;
                if (static_cast<size_t>(user - m_BlockStart) + size <= m_Size) [[likely]]
                {
                    Push(user, nullptr, size, static_cast<uint32_t>(user - m_BlockStart));
                    m_TotalAllocatedBytes.store(size, std::memory_order_relaxed);
                    NotePeak(size);
                    return user;
                }
            }
            else
            {
                char* end = top + SizeOf(GetHeader(top));
                char* user = AlignUp16(end) + kHeaderSize;
                if (static_cast<size_t>(user - m_BlockStart) + size <= m_Size) [[likely]]
                {
                    Push(user, top, size, static_cast<uint32_t>(user - end));
                    const size_t allocated = m_TotalAllocatedBytes.load(std::memory_order_relaxed) + size;
                    m_TotalAllocatedBytes.store(allocated, std::memory_order_relaxed);
                    NotePeak(allocated);
                    return user;
                }
            }
        }
        return StackAllocator::Allocate(size, align);
    }
    [[gnu::always_inline]] bool TryDeallocateInline(void* p);
    bool Contains(const void* p) const override
    {
        return static_cast<const char*>(p) >= m_BlockStart && static_cast<const char*>(p) < m_BlockStart + m_Size;
    }
    size_t GetPtrSize(const void* p) const override { return GetAllocationSize(p); }
    // The counter while the stack holds allocations, 0 when it is empty: emptying the stack does
    // not write the counter, the next allocation does.
    size_t GetAllocatedMemorySize() const override
    {
        return IsEmpty() ? 0 : m_TotalAllocatedBytes.load(std::memory_order_relaxed);
    }
    // Headers and alignment gaps of the live allocations as they were when each was made,
    // summed over the chain.
    size_t GetBookKeepingMemorySize() const override;
    // Live allocations, counted over the chain.
    int32_t GetNumberOfAllocations() const override;
    // Requested size of a live allocation of any stack allocator.
    static size_t GetAllocationSize(const void* p) { return GetHeader(p)->sizeAndFreed >> 1; }
    void FrameMaintenance(bool cleanup) override;
    void SetLeakWarningEnabled(bool enabled) override { m_LeakWarning = enabled; }
    bool GetLeakWarningEnabled() const { return m_LeakWarning; }
    AllocationRootWithSalt* GetOwnerSlot(const void* /*p*/) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* p) const override { return GetPtrSize(p); }
    void WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                         WalkFinishCallback finishCallback) override;

    char* GetBlockStart() const { return m_BlockStart; }
    size_t GetSize() const { return m_Size; }
    size_t GetMaxSize() const { return m_MaxSize; }
    size_t GetBlockSize() const { return m_BlockSize; }
    size_t GetRequestedBlockSize() const { return m_RequestedBlockSize; }
    void SetRequestedBlockSize(size_t size) { m_RequestedBlockSize = size; }
    // End of the topmost allocation minus the block start; 0 when empty.
    size_t GetUsedStackSize() const;
    bool IsEmpty() const { return m_LastAlloc.load(std::memory_order_relaxed) == nullptr; }

    // Moves the empty stack onto another block.
    void ReplaceBlock(void* blockStart, size_t committedSize, size_t maxSize);
    // Commits up to targetSize bytes of the block.
    void GrowCommitted(size_t targetSize);
    // Forgets every live allocation at once.
    void ReleaseAll();

private:
    struct Header
    {
        char* previous;        // user pointer of the allocation below; null for the first
        uint32_t sizeAndFreed; // size << 1, bit 0 set once freed below the top (a freed top leaves at once)
        // Header and gap below the user pointer when the allocation was made. Kept rather than
        // recomputed from the allocation below, whose size an in-place reallocation changes.
        uint32_t overhead;
    };
    static_assert(sizeof(Header) == kHeaderSize, "every allocation carries exactly 16 bytes below it");

    static Header* GetHeader(const void* p)
    {
        return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(p)) - kHeaderSize);
    }
    static size_t SizeOf(const Header* header) { return header->sizeAndFreed >> 1; }
    static bool IsFreed(const Header* header) { return (header->sizeAndFreed & 1) != 0; }
    static char* AlignUp16(char* p)
    {
        return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
    }
    // Makes user (with its header below it) the new top above previous.
    void Push(char* user, char* previous, size_t size, uint32_t overhead)
    {
        Header* header = GetHeader(user);
        header->previous = previous;
        header->sizeAndFreed = static_cast<uint32_t>(size << 1);
        header->overhead = overhead;
        m_LastAlloc.store(user, std::memory_order_release);
    }
    void RemoveAllocatedBytes(size_t size)
    {
        m_TotalAllocatedBytes.store(m_TotalAllocatedBytes.load(std::memory_order_relaxed) - size,
                                    std::memory_order_relaxed);
    }
    void NotePeak(size_t allocated)
    {
        if (allocated > m_PeakAllocatedBytes.load(std::memory_order_relaxed)) [[unlikely]]
            m_PeakAllocatedBytes.store(allocated, std::memory_order_relaxed);
    }
    // Frees the topmost allocation and moves the top down past allocations already freed.
    void PopTop(char* top);
    // True when p may be a live allocation below the top; reports the misuse otherwise.
    bool CheckLiveBelowTop(const void* p, const char* operation) const;
    // Calls visit (user pointer, header) for every allocation on the chain from the
    // top down, freed ones included. It may run on another thread while the owner allocates and
    // frees: every link must lead strictly downwards inside the committed block, so a header
    // read in the middle of a change can end the walk early but never send it outside the block.
    template<typename Visit>
    void ForEachOnChain(Visit visit) const
    {
        const char* lowest = m_BlockStart + kHeaderSize;
        for (char* p = m_LastAlloc.load(std::memory_order_acquire); p != nullptr;)
        {
            if (p < lowest || p >= m_BlockStart + m_Size || (reinterpret_cast<uintptr_t>(p) & (kHeaderSize - 1)) != 0)
                return;
            const Header* header = GetHeader(p);
            char* below = header->previous;
            if (below != nullptr && (below >= p || below < lowest))
                return;
            visit(p, header);
            p = below;
        }
    }

    // Written only by the owning thread. Walks from other threads (the temporary allocator's
    // leak report) read it with acquire; the owner publishes a new top with release after its
    // header is written, so a walker never sees a top whose header is not there yet.
    std::atomic<char*> m_LastAlloc;
    char* m_BlockStart;
    size_t m_Size;
    size_t m_MaxSize;
    size_t m_BlockSize;
    size_t m_RequestedBlockSize;
    LowLevelVirtualAllocator* m_LowLevelAllocator;
    bool m_LeakWarning;
};

// Inlined into a caller that passes the address of a small object, the compiler sees header
// reads below that object on the path where it is the top, which it cannot be; the warning
// would be about a path that never runs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline bool StackAllocator::TryDeallocateInline(void* p)
{
    char* top = m_LastAlloc.load(std::memory_order_relaxed);
    if (p == top && top != nullptr) [[likely]]
    {
        Header* header = GetHeader(top);
        char* below = header->previous;
        // The popped header is marked freed: a later allocation with padding may leave it in
        // its gap below the new top, where a second free of this pointer must still be seen.
        header->sizeAndFreed |= 1;
        if (below == nullptr)
        {
            // The allocated bytes of an empty stack are 0 whatever the counter holds (see
            // GetAllocatedMemorySize); the next allocation sets it afresh.
            m_LastAlloc.store(nullptr, std::memory_order_release);
            return true;
        }
        if (!IsFreed(GetHeader(below))) [[likely]]
        {
            RemoveAllocatedBytes(SizeOf(header));
            m_LastAlloc.store(below, std::memory_order_release);
            return true;
        }
    }
    return StackAllocator::TryDeallocate(p);
}
#pragma GCC diagnostic pop
