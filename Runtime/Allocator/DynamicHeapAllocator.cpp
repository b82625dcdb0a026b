#include "Runtime/Allocator/DynamicHeapAllocator.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Allocator/TLSF/tlsf.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Profiler/ProfilerMarker.h"

namespace
{
// Pool blocks are taken from the TLSF pool with this alignment; the header's padding does
// the rest.
constexpr size_t kTlsfAlignment = 16;
// Bookkeeping charged to every pool block in the statistics.
constexpr size_t kPoolBlockOverhead = 31;
// Bytes added to a large request besides its size, alignment and page rounding: the node,
// the header and slack for the node's misalignment against 16.
constexpr size_t kLargeAllocationSlack = 38;
constexpr uint16_t kMemoryCategory = 23;

profiling::Marker gLargeAllocationAlloc(kMemoryCategory, "LargeAllocation.Alloc");
profiling::Marker gLargeAllocationFree(kMemoryCategory, "LargeAllocation.Free");

size_t RoundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

size_t NormaliseAlignment(int align)
{
    return static_cast<size_t>(align > 0 ? align : 1);
}

// Bytes a pool block needs for size and alignment: room for the header and any padding,
// rounded up so that the TLSF search finds a block of at least that size. False on overflow.
bool ComputePoolRequestSize(size_t size, size_t align, size_t* needed)
{
    size_t d;
    if (__builtin_add_overflow(size, align, &d) || __builtin_add_overflow(d, size_t(15), &d))
        return false;
    if (d > 32)
    {
        const size_t granule = size_t(1) << std::bit_width((d / 32)) >> 1;
        if (__builtin_add_overflow(d, granule - 1, &d))
            return false;
        d &= ~(granule - 1);
    }
    *needed = d;
    return true;
}

template<typename T>
T* FromLink(DynamicHeapAllocator::ListNode* node)
{
    return reinterpret_cast<T*>(node);
}
} // namespace

// Takes the heap's lock when the heap is shared between threads (or when forced: checks and
// walks always lock).
class DynamicHeapAllocator::OptionalLock
{
public:
    OptionalLock(DynamicHeapAllocator& heap, bool force = false)
        : m_Mutex(heap.m_UseLocking || force ? &heap.m_Lock : nullptr)
    {
        if (m_Mutex != nullptr)
            m_Mutex->Lock();
    }
    ~OptionalLock()
    {
        if (m_Mutex != nullptr)
            m_Mutex->Unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    Mutex* m_Mutex;
};

DynamicHeapAllocator::DynamicHeapAllocator(size_t poolIncrementSize, bool useLocking, BucketAllocator* bucketAllocator,
                                           LowLevelVirtualAllocator* llAlloc, const char* name,
                                           bool checkReleasedAtDestruction)
    : BaseAllocator(name, true), m_BucketAllocator(bucketAllocator), m_TlsfControl(nullptr), m_UseLocking(useLocking),
      m_PoolsPerBlock(0), m_CachedLargeBlock(nullptr), m_LargeBlockCursor(nullptr), m_PoolSize(poolIncrementSize),
      m_BlockSize(0), m_LLAlloc(llAlloc), m_LowLevelReservedBytes(0),
      m_CheckReleasedAtDestruction(checkReleasedAtDestruction)
{
    const bool isPowerOfTwo = std::has_single_bit(poolIncrementSize);
    AssertMsg(isPowerOfTwo, "Pool size must be power of two");
    // Pools are found by rounding addresses down to the pool size, and the slot chain holds
    // 16-bit indices: other sizes are raised to a power of two the layout can carry.
    const size_t maxPoolSize = size_t(1) << 40;
    m_PoolSize = std::bit_ceil(std::clamp(poolIncrementSize, kMinPoolSize, maxPoolSize));
    m_BlockSize = std::max(m_PoolSize, kMemoryBlockGranularity);
    m_PoolsPerBlock = static_cast<uint32_t>(m_BlockSize / m_PoolSize);
    m_MemoryBlocks.InitEmpty();

    if (void* controlMemory = LowLevelAllocator::Malloc(tlsf_control_size(), 8))
        m_TlsfControl = tlsf_create(controlMemory);
}

DynamicHeapAllocator::~DynamicHeapAllocator()
{
    {
        OptionalLock lock(*this);
        const size_t recordPages = GetLargeBlockRecordPages();

        // Empty pools that are not the first of their block go back first.
        for (ListNode* n = m_MemoryBlocks.next; n != &m_MemoryBlocks; n = n->next)
        {
            MemoryBlockInfo* block = FromLink<MemoryBlockInfo>(n);
            if (block->largeBlock)
            {
                AssertMsg(block->m_LargeAllocs.IsEmpty(), MORVO_ASSERTION_TEXT("(*iMB).m_LargeAllocs.empty()"));
                continue;
            }
            for (ListNode* p = block->m_Pools.next; p != &block->m_Pools;)
            {
                PoolInfo* pool = FromLink<PoolInfo>(p);
                p = p->next;
                if (pool->notFirstPool && pool->allocationCount == 0)
                    ReleasePool(reinterpret_cast<char*>(pool) + sizeof(PoolInfo) - m_PoolSize, block);
            }
        }

        while (!m_MemoryBlocks.IsEmpty())
        {
            MemoryBlockInfo* block = FromLink<MemoryBlockInfo>(m_MemoryBlocks.next);
            block->link.Unlink();
            const size_t blockSize = block->blockSize;
            if (block->largeBlock)
            {
                // A large block with live allocations is left alone: its memory is still in use.
                if (block->m_LargeAllocs.IsEmpty())
                {
                    m_TotalReservedBytes -= m_LLAlloc->DecommitMemory(block, recordPages);
                    m_LLAlloc->ReleaseMemoryBlock(block, blockSize);
                    m_LowLevelReservedBytes -= blockSize;
                }
                continue;
            }
            if (block->m_Pools.next != &block->m_Pools && block->m_Pools.next->next == &block->m_Pools)
            {
                PoolInfo* firstPool = FromLink<PoolInfo>(block->m_Pools.next);
                if (firstPool->allocationCount == 0)
                    ReleasePool(reinterpret_cast<char*>(block), block);
                m_LLAlloc->ReleaseMemoryBlock(block, blockSize);
                m_LowLevelReservedBytes -= blockSize;
            }
        }
        m_CachedLargeBlock = nullptr;
        m_LargeBlockCursor = nullptr;

        if (m_CheckReleasedAtDestruction)
            Assert(m_TotalReservedBytes == 0);
    }
    if (m_TlsfControl != nullptr)
        LowLevelAllocator::Free(m_TlsfControl, tlsf_control_size());
}

void DynamicHeapAllocator::SetLowLevelAllocator(LowLevelVirtualAllocator* llAlloc)
{
    Assert(llAlloc && !m_LLAlloc);
    if (llAlloc != nullptr && m_LLAlloc == nullptr)
        m_LLAlloc = llAlloc;
}

size_t DynamicHeapAllocator::GetRecordSize() const
{
    return RoundUp(sizeof(MemoryBlockInfo) + sizeof(int16_t) * m_PoolsPerBlock, 16);
}

size_t DynamicHeapAllocator::GetLargeBlockRecordPages() const
{
    return m_LLAlloc != nullptr ? RoundUp(sizeof(MemoryBlockInfo), m_LLAlloc->GetPageSize()) : sizeof(MemoryBlockInfo);
}

// Only ranges recorded under this heap's identifier are read as this heap's blocks; the
// record of any other reservation is not ours to interpret.
DynamicHeapAllocator::MemoryBlockInfo* DynamicHeapAllocator::GetMemoryBlockInfo(const void* p) const
{
    if (p == nullptr || m_LLAlloc == nullptr || GetAllocatorIdentifier() == 0)
        return nullptr;
    if (BlockInfo::GetAllocatorIdentifier(m_LLAlloc->GetBlockInfoFromPointer(p)) != GetAllocatorIdentifier())
        return nullptr;
    return static_cast<MemoryBlockInfo*>(m_LLAlloc->GetMemoryBlockFromPointer(p));
}

char* DynamicHeapAllocator::GetPoolArea(char* poolStart, bool firstPool, size_t* areaSize) const
{
    const size_t skip = firstPool ? GetRecordSize() : 0;
    *areaSize = m_PoolSize - sizeof(PoolInfo) - skip;
    return poolStart + skip;
}

size_t DynamicHeapAllocator::GetPoolBlockUsableSize(const void* p) const
{
    const AllocationHeader* header = AllocationHeader::GetHeader(p);
    const size_t padding = header->GetPaddingCount();
    return tlsf_block_usable_size(reinterpret_cast<const char*>(header) - padding) - padding -
           AllocationHeader::kHeaderSize;
}

DynamicHeapAllocator::MemoryBlockInfo* DynamicHeapAllocator::CreateMemoryBlockInfo(void* blockStart, bool largeBlock,
                                                                                   size_t blockSize)
{
    MemoryBlockInfo* block = static_cast<MemoryBlockInfo*>(blockStart);
    std::memset(static_cast<void*>(block), 0, sizeof(MemoryBlockInfo));
    block->largeBlock = largeBlock ? 1 : 0;
    block->m_Pools.InitEmpty();
    block->m_LargeAllocs.InitEmpty();
    block->blockSize = blockSize;
    block->firstFreeSlot = -1;
    if (!largeBlock)
    {
        // Slot 0 holds this record and is in use while the block lives.
        block->freeSlotChain = reinterpret_cast<int16_t*>(block + 1);
        block->freeSlotChain[0] = -1;
        for (uint32_t slot = 1; slot < m_PoolsPerBlock; ++slot)
            block->freeSlotChain[slot] = slot + 1 < m_PoolsPerBlock ? static_cast<int16_t>(slot + 1) : int16_t(-1);
        block->firstFreeSlot = m_PoolsPerBlock > 1 ? 1 : -1;
    }
    block->link.InsertAfter(&m_MemoryBlocks);
    return block;
}

// Called with the lock held.
bool DynamicHeapAllocator::AddPool()
{
    if (m_LLAlloc == nullptr || m_TlsfControl == nullptr)
        return false;

    MemoryBlockInfo* block = nullptr;
    char* poolStart = nullptr;
    size_t committed = 0;
    // The oldest block with a free slot first, so that new blocks are only reserved when the
    // old ones are full.
    for (ListNode* n = m_MemoryBlocks.prev; n != &m_MemoryBlocks; n = n->prev)
    {
        MemoryBlockInfo* candidate = FromLink<MemoryBlockInfo>(n);
        if (!candidate->largeBlock && candidate->firstFreeSlot != -1)
        {
            block = candidate;
            break;
        }
    }
    if (block != nullptr)
    {
        const int16_t slot = block->firstFreeSlot;
        poolStart = reinterpret_cast<char*>(block) + static_cast<size_t>(slot) * m_PoolSize;
        committed = m_LLAlloc->CommitMemory(poolStart, m_PoolSize);
        if (committed == 0)
            return false;
        block->firstFreeSlot = block->freeSlotChain[slot];
        block->freeSlotChain[slot] = -1;
    }
    else
    {
        void* blockStart = m_LLAlloc->ReserveMemoryBlock(m_BlockSize, GetAllocatorIdentifier());
        if (blockStart == nullptr)
            return false;
        committed = m_LLAlloc->CommitMemory(blockStart, m_PoolSize);
        if (committed == 0)
        {
            m_LLAlloc->ReleaseMemoryBlock(blockStart, m_BlockSize);
            return false;
        }
        m_LowLevelReservedBytes += m_BlockSize;
        block = CreateMemoryBlockInfo(blockStart, false, m_BlockSize);
        poolStart = static_cast<char*>(blockStart);
    }
    m_TotalReservedBytes += committed;

    PoolInfo* pool = GetPoolInfo(poolStart);
    pool->allocationCount = 0;
    pool->notFirstPool = poolStart != reinterpret_cast<char*>(block) ? 1 : 0;
    pool->link.InsertAfter(&block->m_Pools);

    size_t areaSize;
    char* area = GetPoolArea(poolStart, pool->notFirstPool == 0, &areaSize);
    tlsf_add_pool(m_TlsfControl, area, areaSize);
    return true;
}

// Called with the lock held.
void DynamicHeapAllocator::ReleasePool(char* poolStart, MemoryBlockInfo* block)
{
    PoolInfo* poolInfo = GetPoolInfo(poolStart);
    Assert(poolInfo->allocationCount == 0);
    poolInfo->link.Unlink();
    size_t areaSize;
    tlsf_detach_pool(m_TlsfControl, GetPoolArea(poolStart, poolInfo->notFirstPool == 0, &areaSize));
    const int16_t slot = static_cast<int16_t>((poolStart - reinterpret_cast<char*>(block)) / m_PoolSize);
    block->freeSlotChain[slot] = block->firstFreeSlot;
    block->firstFreeSlot = slot;
    m_LLAlloc->DecommitMemory(poolStart, m_PoolSize);
    m_TotalReservedBytes -= m_PoolSize;
}

// Called with the lock held, once slot 0 is the block's only pool and it is empty.
void DynamicHeapAllocator::ReleasePoolBlock(MemoryBlockInfo* block)
{
    block->link.Unlink();
    const size_t blockSize = block->blockSize;
    ReleasePool(reinterpret_cast<char*>(block), block);
    m_LLAlloc->ReleaseMemoryBlock(block, blockSize);
    m_LowLevelReservedBytes -= blockSize;
}

// Called with the lock held.
[[gnu::always_inline]] inline void* DynamicHeapAllocator::AllocateFromPools(size_t needed)
{
    if (m_TlsfControl == nullptr) [[unlikely]]
        return nullptr;
    void* raw = tlsf_allocate_aligned(m_TlsfControl, kTlsfAlignment, needed);
    if (raw != nullptr) [[likely]]
        ++GetPoolInfo(raw)->allocationCount;
    return raw;
}

// Called with the lock held.
void* DynamicHeapAllocator::AllocateLarge(size_t size, size_t* committedSize)
{
    if (m_LLAlloc == nullptr)
        return nullptr;
    profiler_begin(&gLargeAllocationAlloc);
    const size_t pageSize = m_LLAlloc->GetPageSize();
    const size_t recordPages = GetLargeBlockRecordPages();
    MemoryBlockInfo* cached = reinterpret_cast<MemoryBlockInfo*>(m_CachedLargeBlock);
    if (cached == nullptr || size > static_cast<size_t>(m_CachedLargeBlock + cached->blockSize - m_LargeBlockCursor))
    {
        const size_t blockSize = RoundUp(recordPages + RoundUp(size, pageSize), kMemoryBlockGranularity);
        void* blockStart = m_LLAlloc->ReserveMemoryBlock(blockSize, GetAllocatorIdentifier() | kLargeBlockInfoBit);
        if (blockStart == nullptr)
        {
            profiler_end(&gLargeAllocationAlloc);
            return nullptr;
        }
        const size_t recordCommitted = m_LLAlloc->CommitMemory(blockStart, sizeof(MemoryBlockInfo));
        if (recordCommitted == 0)
        {
            m_LLAlloc->ReleaseMemoryBlock(blockStart, blockSize);
            profiler_end(&gLargeAllocationAlloc);
            return nullptr;
        }
        m_LowLevelReservedBytes += blockSize;
        m_TotalReservedBytes += recordCommitted;
        CreateMemoryBlockInfo(blockStart, true, blockSize);

        // A previous cached block that is already empty would never be freed again.
        if (cached != nullptr && cached->m_LargeAllocs.IsEmpty())
        {
            cached->link.Unlink();
            const size_t cachedSize = cached->blockSize;
            m_TotalReservedBytes -= m_LLAlloc->DecommitMemory(cached, recordPages);
            m_LLAlloc->ReleaseMemoryBlock(cached, cachedSize);
            m_LowLevelReservedBytes -= cachedSize;
        }
        m_CachedLargeBlock = static_cast<char*>(blockStart);
        m_LargeBlockCursor = m_CachedLargeBlock + recordPages;
    }

    char* cursor = m_LargeBlockCursor;
    const size_t committed = m_LLAlloc->CommitMemory(cursor, size);
    if (committed == 0)
    {
        profiler_end(&gLargeAllocationAlloc);
        return nullptr;
    }
    m_LargeBlockCursor = cursor + size;
    m_TotalReservedBytes += committed;
    *committedSize = committed;
    profiler_end(&gLargeAllocationAlloc);
    return cursor;
}

// Called with the lock held.
[[gnu::always_inline]] inline void* DynamicHeapAllocator::FinishPoolAllocation(void* raw, size_t size, size_t alignment)
{
    if (alignment <= kTlsfAlignment) [[likely]]
    {
        // Pool blocks start 16-aligned, where every alignment up to 16 needs no padding: the
        // header is set up for alignment 16 so that the compiler sees that.
        AllocationHeader* header =
            AllocationHeader::Init(__builtin_assume_aligned(raw, kTlsfAlignment), size, kTlsfAlignment);
        CountAllocation(tlsf_block_usable_size(raw) - AllocationHeader::kHeaderSize, kPoolBlockOverhead);
        return header->GetUserPtr();
    }
    AllocationHeader* header = AllocationHeader::Init(raw, size, alignment);
    const size_t padding = static_cast<size_t>(reinterpret_cast<char*>(header) - static_cast<char*>(raw));
    CountAllocation(tlsf_block_usable_size(raw) - padding - AllocationHeader::kHeaderSize, kPoolBlockOverhead);
    return header->GetUserPtr();
}

void* DynamicHeapAllocator::Allocate(size_t size, int align)
{
    if (m_BucketAllocator != nullptr && m_BucketAllocator->CanAllocate(size, align))
    {
        if (void* p = m_BucketAllocator->AllocateSmall(size, align))
            return p;
    }

    const size_t alignment = NormaliseAlignment(align);
    size_t needed;
    if (!ComputePoolRequestSize(size, alignment, &needed)) [[unlikely]]
    {
        FatalErrorString("Size overflow in allocator.");
        return nullptr;
    }

    OptionalLock lock(*this);
    void* raw = AllocateFromPools(needed);
    if (raw == nullptr) [[unlikely]]
        return AllocateAfterPoolsFailed(size, alignment, needed);
    return FinishPoolAllocation(raw, size, alignment);
}

// Called with the lock held.
void* DynamicHeapAllocator::AllocateAfterPoolsFailed(size_t size, size_t alignment, size_t needed)
{
    if (size < m_PoolSize / 2 && AddPool())
    {
        void* newRealPtr = AllocateFromPools(needed);
        Assert(newRealPtr);
        if (newRealPtr != nullptr)
            return FinishPoolAllocation(newRealPtr, size, alignment);
    }
    return AllocateLargeBlock(size, alignment);
}

// Called with the lock held.
void* DynamicHeapAllocator::AllocateLargeBlock(size_t size, size_t alignment)
{
    if (m_LLAlloc == nullptr)
        return nullptr;
    const size_t pageSize = m_LLAlloc->GetPageSize();
    size_t largeSize;
    if (__builtin_add_overflow(size, alignment + pageSize + kLargeAllocationSlack, &largeSize))
        return nullptr;
    largeSize -= largeSize % pageSize;
    size_t committed = 0;
    void* nodeMemory = AllocateLarge(largeSize, &committed);
    if (nodeMemory == nullptr)
        return nullptr;
    LargeAllocation* node = static_cast<LargeAllocation*>(nodeMemory);
    MemoryBlockInfo* block = reinterpret_cast<MemoryBlockInfo*>(m_CachedLargeBlock);
    node->link.next = node->link.prev = nullptr;
    node->committedSize = committed;
    node->link.InsertAfter(&block->m_LargeAllocs);
    ++block->largeAllocationCount;

    AllocationHeader* header = AllocationHeader::Init(node + 1, size, alignment);
    CountAllocation(size, largeSize - size);
    return header->GetUserPtr();
}

// Called with the lock held.
void DynamicHeapAllocator::DeallocateLarge(void* p, MemoryBlockInfo* block)
{
    const AllocationHeader* header = AllocationHeader::GetHeader(p);
    LargeAllocation* node = static_cast<LargeAllocation*>(header->GetRawPtr()) - 1;
    const size_t requested = header->GetRequestedSize();
    const size_t committed = node->committedSize;
    CountDeallocation(requested, committed - requested);

    profiler_begin(&gLargeAllocationFree);
    node->link.Unlink();
    --block->largeAllocationCount;
    m_TotalReservedBytes -= m_LLAlloc->DecommitMemory(node, committed);
    if (block->largeAllocationCount == 0)
    {
        const size_t recordPages = GetLargeBlockRecordPages();
        if (reinterpret_cast<char*>(block) == m_CachedLargeBlock)
        {
            // The cached block is cut again from its start.
            m_LargeBlockCursor = m_CachedLargeBlock + recordPages;
        }
        else
        {
            block->link.Unlink();
            const size_t blockSize = block->blockSize;
            m_TotalReservedBytes -= m_LLAlloc->DecommitMemory(block, recordPages);
            m_LLAlloc->ReleaseMemoryBlock(block, blockSize);
            m_LowLevelReservedBytes -= blockSize;
        }
    }
    profiler_end(&gLargeAllocationFree);
}

// Called with the lock held.
[[gnu::always_inline]] inline void DynamicHeapAllocator::DeallocatePoolBlock(void* p)
{
    const AllocationHeader* header = AllocationHeader::GetHeader(p);
    const size_t padding = header->GetPaddingCount();
    char* raw = reinterpret_cast<char*>(const_cast<AllocationHeader*>(header)) - padding;
    CountDeallocation(tlsf_block_usable_size(raw) - padding - AllocationHeader::kHeaderSize, kPoolBlockOverhead);

    PoolInfo* pool = GetPoolInfo(raw);
    tlsf_release(m_TlsfControl, raw);
    if (--pool->allocationCount != 0) [[likely]]
        return;
    MemoryBlockInfo* block = static_cast<MemoryBlockInfo*>(m_LLAlloc->GetMemoryBlockFromPointer(raw));
    if (pool->notFirstPool)
        ReleasePool(reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(raw) & ~(m_PoolSize - 1)), block);
    // Only slot 0 left, and empty: the whole block goes.
    ListNode* onlyPool = block->m_Pools.next;
    if (onlyPool != &block->m_Pools && onlyPool->next == &block->m_Pools &&
        FromLink<PoolInfo>(onlyPool)->allocationCount == 0)
        ReleasePoolBlock(block);
}

void DynamicHeapAllocator::DeallocateOwnBlock(void* p, uint32_t blockInfo)
{
    OptionalLock lock(*this);
    if ((blockInfo & kLargeBlockInfoBit) != 0) [[unlikely]]
        DeallocateLarge(p, static_cast<MemoryBlockInfo*>(m_LLAlloc->GetMemoryBlockFromPointer(p)));
    else
        DeallocatePoolBlock(p);
}

void DynamicHeapAllocator::Deallocate(void* p)
{
    TryDeallocate(p);
}

bool DynamicHeapAllocator::TryDeallocate(void* p)
{
    if (p == nullptr)
        return false;
    if (IsInBucketAllocator(p))
    {
        m_BucketAllocator->DeallocateSmall(AllocationHeader::GetHeader(p));
        return true;
    }
    if (m_LLAlloc == nullptr || GetAllocatorIdentifier() == 0) [[unlikely]]
        return false;
    // The block information says both whose block this is and whether it holds large
    // allocations; the record itself is read only when it is needed.
    const uint32_t info = m_LLAlloc->GetBlockInfoFromPointer(p);
    // Not a block of this heap: its memory is not ours to change.
    if (BlockInfo::GetAllocatorIdentifier(info) != GetAllocatorIdentifier())
        return false;
    DeallocateOwnBlock(p, info);
    return true;
}

void* DynamicHeapAllocator::Reallocate(void* p, size_t size, int align)
{
    if (p == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(p);
        return nullptr;
    }

    if (IsInBucketAllocator(p))
        return m_BucketAllocator->ReallocateForOwner(*this, p, size, align);

    MemoryBlockInfo* block = GetMemoryBlockInfo(p);
    if (block == nullptr)
        return nullptr;

    const size_t alignment = NormaliseAlignment(align);
    OptionalLock lock(*this);
    AllocationHeader* header = AllocationHeader::GetHeader(p);
    size_t oldSize;
    if (block->largeBlock)
    {
        oldSize = header->GetRequestedSize();
    }
    else
    {
        const size_t padding = header->GetPaddingCount();
        char* raw = static_cast<char*>(header->GetRawPtr());
        const size_t oldUsable = tlsf_block_usable_size(raw) - padding - AllocationHeader::kHeaderSize;
        oldSize = oldUsable;
        size_t needed;
        // Resized in place only when the new alignment keeps the header, and so the user
        // pointer, where it is.
        if (AllocationHeader::CalculatePadding(raw, alignment) == padding &&
            !__builtin_add_overflow(size, alignment + 15, &needed))
        {
            if (void* resized = tlsf_resize_in_place(m_TlsfControl, raw, kTlsfAlignment, needed))
            {
                AssertMsg(resized == raw, "input and output pointer must be the same after realloc_inplace");
                AllocationHeader::Init(raw, size, alignment);
                CountDeallocation(oldUsable, kPoolBlockOverhead);
                CountAllocation(tlsf_block_usable_size(raw) - padding - AllocationHeader::kHeaderSize,
                                kPoolBlockOverhead);
                return p;
            }
        }
    }

    void* q = Allocate(size, align);
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, p, std::min(size, oldSize));
    Deallocate(p);
    return q;
}

bool DynamicHeapAllocator::Contains(const void* p) const
{
    if (p == nullptr)
        return false;
    if (IsInBucketAllocator(p))
        return true;
    if (m_LLAlloc == nullptr || GetAllocatorIdentifier() == 0)
        return false;
    return BlockInfo::GetAllocatorIdentifier(m_LLAlloc->GetBlockInfoFromPointer(p)) == GetAllocatorIdentifier();
}

size_t DynamicHeapAllocator::GetPtrSize(const void* p) const
{
    if (IsInBucketAllocator(p))
        return m_BucketAllocator->GetPtrSize(p);
    const MemoryBlockInfo* block = GetMemoryBlockInfo(p);
    if (block == nullptr)
        return 0;
    if (block->largeBlock)
        return AllocationHeader::GetHeader(p)->GetRequestedSize();
    return GetPoolBlockUsableSize(p);
}

size_t DynamicHeapAllocator::GetRequestedPtrSize(const void* p) const
{
    if (IsInBucketAllocator(p))
        return AllocationHeader::GetHeader(p)->GetRequestedSize();
    return GetPtrSize(p);
}

AllocationRootWithSalt* DynamicHeapAllocator::GetOwnerSlot(const void* p) const
{
    return reinterpret_cast<AllocationRootWithSalt*>(static_cast<char*>(const_cast<void*>(p)) - 8);
}

bool DynamicHeapAllocator::ValidatePointer(const void* p)
{
    if (IsInBucketAllocator(p))
        return true;
    const MemoryBlockInfo* block = GetMemoryBlockInfo(p);
    if (block == nullptr)
        return false;
    const AllocationHeader* header = AllocationHeader::GetHeader(p);
    // A corrupted padding word must not send the check outside the block's own pool or pages.
    const uintptr_t lowest = block->largeBlock ? reinterpret_cast<uintptr_t>(block) + GetLargeBlockRecordPages()
                                               : reinterpret_cast<uintptr_t>(p) & ~(m_PoolSize - 1);
    const uintptr_t headerAddress = reinterpret_cast<uintptr_t>(header);
    const size_t padding = header->GetPaddingCount();
    if (headerAddress < lowest || padding > headerAddress - lowest)
        return false;
    const void* raw = reinterpret_cast<const void*>(headerAddress - padding);
    if (!AllocationHeader::ValidateIntegrity(raw, -1))
        return false;
    // The padding must lead from the raw start back to this very header.
    return AllocationHeader::GetAllocationHeaderFromRawPtr(raw) == header;
}

namespace
{
struct IntegrityState
{
    bool intact;
};

void ValidateUsedBlock(void* ptr, size_t, int used, void* user)
{
    if (!used)
        return;
    void* memptr = ptr;
    const bool valid = AllocationHeader::ValidateIntegrity(memptr, -1);
    AssertMsg(valid, MORVO_ASSERTION_TEXT("AllocationHeader::ValidateIntegrity(memptr, -1)"));
    if (!valid)
        static_cast<IntegrityState*>(user)->intact = false;
}
} // namespace

bool DynamicHeapAllocator::CheckIntegrity()
{
    OptionalLock lock(*this, true);
    IntegrityState state = {true};

    // Only the blocks of a pool whose block chain is consistent are followed to their headers,
    // so that an overwritten size word is reported rather than followed out of the pool. (No
    // allocation here: it could land in this very heap while it is being checked.)
    for (ListNode* n = m_MemoryBlocks.next; n != &m_MemoryBlocks; n = n->next)
    {
        MemoryBlockInfo* block = FromLink<MemoryBlockInfo>(n);
        if (block->largeBlock)
            continue;
        for (ListNode* p = block->m_Pools.next; p != &block->m_Pools; p = p->next)
        {
            PoolInfo* pool = FromLink<PoolInfo>(p);
            char* poolStart = reinterpret_cast<char*>(pool) + sizeof(PoolInfo) - m_PoolSize;
            size_t areaSize;
            char* area = GetPoolArea(poolStart, pool->notFirstPool == 0, &areaSize);
            if (tlsf_verify_pool(area, areaSize) != 0)
                state.intact = false;
            else
                tlsf_visit_pool(area, ValidateUsedBlock, &state);
        }
    }

    for (ListNode* n = m_MemoryBlocks.next; n != &m_MemoryBlocks; n = n->next)
    {
        MemoryBlockInfo* block = FromLink<MemoryBlockInfo>(n);
        if (!block->largeBlock)
            continue;
        for (ListNode* l = block->m_LargeAllocs.next; l != &block->m_LargeAllocs; l = l->next)
        {
            const LargeAllocation* i = FromLink<LargeAllocation>(l);
            const bool valid = AllocationHeaderWithSize::ValidateIntegrity(static_cast<const void*>(i + 1), -1);
            AssertMsg(valid,
                      MORVO_ASSERTION_TEXT("AllocationHeaderWithSize::ValidateIntegrity((void*)((&(*i)) + 1), -1)"));
            if (!valid)
                state.intact = false;
        }
    }
    return state.intact;
}

namespace
{
struct WalkState
{
    AllocationWalkCallback allocationCallback;
};

void ReportWalkedBlock(void* raw, size_t rawSize, AllocationWalkCallback callback)
{
    AllocationHeader* header = AllocationHeader::ParseHeaderInWalk(raw);
    const size_t requested = header->GetRequestedSize();
    const size_t padding = static_cast<size_t>(reinterpret_cast<char*>(header) - static_cast<char*>(raw));
    AllocationWalkData data;
    data.memoryPointer = raw;
    data.memorySize = rawSize;
    data.overheadSize = static_cast<int32_t>(rawSize - requested - padding);
    data.paddingSize = static_cast<int32_t>(padding);
    data.ownerSlot = header->GetOwnerSlot();
    callback(header->GetUserPtr(), requested, nullptr, 0, &data);
}

void WalkPoolBlock(void* ptr, size_t size, int used, void* user)
{
    const WalkState* state = static_cast<const WalkState*>(user);
    if (used && state->allocationCallback != nullptr)
        ReportWalkedBlock(ptr, size, state->allocationCallback);
}
} // namespace

void DynamicHeapAllocator::WalkAllocations(AllocationWalkCallback allocationCallback,
                                           MemoryRegionWalkCallback regionCallback, WalkFinishCallback finishCallback)
{
    OptionalLock lock(*this, true);
    char name[256];
    auto reportRegion = [&](void* start, size_t size)
    {
        if (regionCallback != nullptr)
        {
            const MemoryRegionData region = {name, start, size};
            regionCallback(&region);
        }
    };
    auto finish = [&]()
    {
        if (finishCallback != nullptr)
            finishCallback();
    };

    WalkState state = {allocationCallback};
    int poolBlockCounter = 0;
    int poolCounter = 0;
    for (ListNode* n = m_MemoryBlocks.prev; n != &m_MemoryBlocks; n = n->prev)
    {
        MemoryBlockInfo* block = FromLink<MemoryBlockInfo>(n);
        if (block->largeBlock)
            std::snprintf(name, sizeof(name), "%s: Large Allocations Virtual Memory Block", GetName());
        else
            std::snprintf(name, sizeof(name), "%s: Virtual Memory Block %d", GetName(), poolBlockCounter++);
        reportRegion(block, block->blockSize);

        if (block->largeBlock)
        {
            for (ListNode* l = block->m_LargeAllocs.next; l != &block->m_LargeAllocs; l = l->next)
            {
                LargeAllocation* node = FromLink<LargeAllocation>(l);
                std::snprintf(name, sizeof(name), "Single Large Allocation Memory Block");
                reportRegion(node, node->committedSize);
                if (allocationCallback != nullptr)
                    ReportWalkedBlock(node + 1, node->committedSize - sizeof(LargeAllocation), allocationCallback);
                finish();
            }
        }
        else
        {
            for (ListNode* p = block->m_Pools.next; p != &block->m_Pools; p = p->next)
            {
                PoolInfo* pool = FromLink<PoolInfo>(p);
                char* poolStart = reinterpret_cast<char*>(pool) + sizeof(PoolInfo) - m_PoolSize;
                std::snprintf(name, sizeof(name), "%s: Memory Pool %d", GetName(), poolCounter++);
                reportRegion(poolStart, m_PoolSize);
                size_t areaSize;
                tlsf_visit_pool(GetPoolArea(poolStart, pool->notFirstPool == 0, &areaSize), WalkPoolBlock, &state);
                finish();
            }
        }
        finish();
    }
}
