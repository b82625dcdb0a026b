#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Profiler/ProfilerMarker.h"

namespace
{
constexpr uint16_t kInternalCategory = 24;
profiling::Marker gJobAllocGrow(kInternalCategory, "JobAlloc.Grow");

// A used-bytes value above every block size. A block being replaced carries it, so that an
// allocation that still holds the block's old index cannot take space in memory that is about
// to be decommitted: its add lands past the end and takes the slow path.
constexpr int32_t kFencedUsed = 0x40000000;

// The manager passes multiples of 16; direct callers may pass anything, and no alignment means
// byte alignment.
inline size_t EffectiveAlignment(int align)
{
    return align <= 1 ? 1 : static_cast<size_t>(align);
}

// The highest multiple of alignment at or below address.
inline uintptr_t AlignDown(uintptr_t address, size_t alignment)
{
    if ((alignment & (alignment - 1)) == 0)
        return address & ~(uintptr_t(alignment) - 1);
    return address - address % alignment;
}
} // namespace

ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(const char* name, int32_t blockSize, int32_t maxBlockCount,
                                                     int32_t frameLifetime, bool warnAboutOldAllocations,
                                                     LowLevelVirtualAllocator* virtualAllocator)
    : BaseAllocator(name, false), m_Blocks(nullptr), m_CurrentBlock(-1), m_BlockCount(0), m_BlockSize(blockSize),
      m_LargestRequest(0), m_MaxBlockCount(maxBlockCount), m_FrameLifetime(frameLifetime), m_FrameCounter(0),
      m_WarnAboutOldAllocations(warnAboutOldAllocations),
      m_ReservationAllocator(virtualAllocator, GetAllocatorIdentifier()), m_VirtualAllocator(virtualAllocator),
      m_BlockTableSize(0)
{
    AssertMsg(blockSize > 0, MORVO_ASSERTION_TEXT("blockSize > 0"));
    AssertMsg(maxBlockCount > 0 && maxBlockCount <= kMaxBlockCount,
              MORVO_ASSERTION_TEXT("maxBlocksCount > 0 && maxBlocksCount <= kMaxBlockCount"));
    AssertMsg(blockSize <= kMaxBlockSize,
              MORVO_ASSERTION_TEXT("blockSize <= ThreadsafeLinearAllocator::kMaxBlockSize"));
    // Values the fields cannot represent are brought into range after the report.
    m_BlockSize = std::clamp(blockSize, int32_t(1), kMaxBlockSize);
    m_MaxBlockCount = std::clamp(maxBlockCount, int32_t(1), int32_t(kMaxBlockCount));
    // A lifetime of the whole history or more is reported at every allocation (the header
    // cannot carry it) and never counts an allocation as too old.
    m_FrameLifetime = frameLifetime;
    m_LargestRequest = 8 * m_BlockSize;

    m_BlockTableSize = m_ReservationAllocator.GetAlignedSize(sizeof(Block) * static_cast<size_t>(m_MaxBlockCount));
    void* table = m_ReservationAllocator.ReserveMemoryBlock(m_BlockTableSize);
    if (table == nullptr || m_ReservationAllocator.CommitMemory(table, m_BlockTableSize) < m_BlockTableSize)
    {
        ErrorStringMsg("%s: no memory for the block table; every request goes to the fallback allocator", m_Name);
        return;
    }
    m_Blocks = static_cast<Block*>(table);
    for (int32_t i = 0; i < m_MaxBlockCount; ++i)
        new (&m_Blocks[i]) Block();

    Mutex::AutoLock lock(m_BlockLock);
    AcquireBlock(0);
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    Mutex::AutoLock lock(m_BlockLock);
    if (m_Blocks == nullptr)
        return;
    const int64_t count = m_BlockCount.load(std::memory_order_relaxed);
    for (int64_t i = 0; i < count; ++i)
    {
        Block& block = m_Blocks[i];
        AssertMsg(CountOf(block.usedSizeCount.load(std::memory_order_relaxed)) == 0,
                  MORVO_ASSERTION_TEXT("m_Blocks[i].usedSizeCount.allocationCount == 0"));
        m_ReservationAllocator.DecommitMemory(block.ptr.load(std::memory_order_relaxed),
                                              m_ReservationAllocator.GetAlignedSize(static_cast<size_t>(
                                                  block.blockSize.load(std::memory_order_relaxed))));
    }
    m_BlockCount.store(0, std::memory_order_relaxed);
    m_CurrentBlock.store(-1, std::memory_order_relaxed);
    m_ReservationAllocator.DecommitMemory(m_Blocks, m_BlockTableSize);
    m_Blocks = nullptr;
}

void ThreadsafeLinearAllocator::ResetBlockRecord(Block& block)
{
    block.lostBytes.store(0, std::memory_order_relaxed);
    block.warned.store(0, std::memory_order_relaxed);
}

bool ThreadsafeLinearAllocator::AcquireBlock(int32_t need)
{
    const int64_t current = m_CurrentBlock.load(std::memory_order_relaxed);
    const int64_t count = m_BlockCount.load(std::memory_order_relaxed);

    // An empty block is taken over only by swapping its counter word from "no allocations"
    // to zero: a thread that still holds the block's index and adds at the same moment makes
    // the swap fail, so its allocation is never wiped. (The per-frame counts need no reset:
    // they are all zero whenever the allocation count is.)
    int64_t smallestEmpty = -1;
    for (int64_t i = 0; i < count; ++i)
    {
        if (i == current)
            continue;
        Block& block = m_Blocks[i];
        int64_t word = block.usedSizeCount.load(std::memory_order_acquire);
        if (CountOf(word) != 0)
            continue;
        const int32_t size = block.blockSize.load(std::memory_order_relaxed);
        if (size >= need && block.usedSizeCount.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
        {
            ResetBlockRecord(block);
            m_CurrentBlock.store(i, std::memory_order_release);
            return true;
        }
        if (smallestEmpty < 0 || size < m_Blocks[smallestEmpty].blockSize.load(std::memory_order_relaxed))
            smallestEmpty = i;
    }

    const int32_t newSize = need <= m_BlockSize ? m_BlockSize : (need + m_BlockSize - 1) / m_BlockSize * m_BlockSize;
    const size_t committedSize = m_ReservationAllocator.GetAlignedSize(static_cast<size_t>(newSize));

    if (count < m_MaxBlockCount)
    {
        char* memory = static_cast<char*>(m_ReservationAllocator.ReserveMemoryBlock(committedSize));
        if (memory == nullptr || m_ReservationAllocator.CommitMemory(memory, committedSize) < committedSize)
            return false;
        Block& block = m_Blocks[count];
        block.ptr.store(memory, std::memory_order_relaxed);
        block.blockSize.store(newSize, std::memory_order_relaxed);
        ResetBlockRecord(block);
        block.usedSizeCount.store(0, std::memory_order_release);
        // Release: a thread that reads the new count or index sees the record filled in.
        m_BlockCount.store(count + 1, std::memory_order_release);
        m_CurrentBlock.store(count, std::memory_order_release);
        m_TotalReservedBytes.fetch_add(static_cast<size_t>(newSize), std::memory_order_relaxed);
        return true;
    }

    if (smallestEmpty < 0 || m_Blocks[smallestEmpty].blockSize.load(std::memory_order_relaxed) >= m_LargestRequest)
        return false;
    char* memory = static_cast<char*>(m_ReservationAllocator.ReserveMemoryBlock(committedSize));
    if (memory == nullptr || m_ReservationAllocator.CommitMemory(memory, committedSize) < committedSize)
        return false;

    // Fence the block off before its memory goes: from here on every add to it lands past its
    // end. If an allocation got in first, the block is not empty any more and stays as it is.
    Block& block = m_Blocks[smallestEmpty];
    int64_t word = block.usedSizeCount.load(std::memory_order_acquire);
    if (CountOf(word) != 0 ||
        !block.usedSizeCount.compare_exchange_strong(word, kFencedUsed, std::memory_order_acq_rel))
    {
        m_ReservationAllocator.DecommitMemory(memory, committedSize);
        return false;
    }
    const int32_t oldSize = block.blockSize.load(std::memory_order_relaxed);
    m_ReservationAllocator.DecommitMemory(block.ptr.load(std::memory_order_relaxed),
                                          m_ReservationAllocator.GetAlignedSize(static_cast<size_t>(oldSize)));
    block.ptr.store(memory, std::memory_order_relaxed);
    block.blockSize.store(newSize, std::memory_order_relaxed);
    ResetBlockRecord(block);
    // Release: an add that reads the reopened word sees the new memory and size. Adds that hit
    // the fence meanwhile left their count behind or undid it, so only the used half restarts.
    for (int64_t fenced = block.usedSizeCount.load(std::memory_order_relaxed);;)
    {
        const int64_t reopened = fenced & ~int64_t(0xFFFFFFFF);
        if (block.usedSizeCount.compare_exchange_weak(fenced, reopened, std::memory_order_acq_rel))
            break;
    }
    m_CurrentBlock.store(smallestEmpty, std::memory_order_release);
    m_TotalReservedBytes.fetch_add(static_cast<size_t>(newSize - oldSize), std::memory_order_relaxed);
    return true;
}

void* ThreadsafeLinearAllocator::Allocate(size_t size, int align)
{
    const size_t alignment = EffectiveAlignment(align);
    if (size > static_cast<size_t>(m_LargestRequest) || alignment > static_cast<size_t>(m_LargestRequest))
        return nullptr;
    const int64_t total = static_cast<int64_t>(size + alignment + 15);
    if (total > m_LargestRequest)
        return nullptr;

    // The index is checked before every use: -1 (no block can take allocations) is never used
    // to reach a block record.
    for (int64_t b = m_CurrentBlock.load(std::memory_order_acquire); b >= 0;
         b = m_CurrentBlock.load(std::memory_order_acquire))
    {
        Block& block = m_Blocks[b];
        int64_t old = block.usedSizeCount.load(std::memory_order_relaxed);
        bool added = false;
        // A block already past its end is not added to, so that racing requests cannot push
        // the used half of the word into the count half.
        if (UsedOf(old) <= block.blockSize.load(std::memory_order_relaxed))
        {
            // Acquire pairs with the release that opened the block, so ptr and size below are
            // those of the block this add belongs to.
            old = block.usedSizeCount.fetch_add(total + kCountOne, std::memory_order_acq_rel);
            added = true;
            const int64_t newUsed = static_cast<int64_t>(UsedOf(old)) + total;
            if (newUsed <= block.blockSize.load(std::memory_order_relaxed))
            {
                char* start = block.ptr.load(std::memory_order_relaxed) + (newUsed - total);
                char* user = reinterpret_cast<char*>(
                    AlignDown(reinterpret_cast<uintptr_t>(start) + 16 + alignment - 1, alignment));
                const int32_t frame = CurrentHistoryFrame();
                Header* header = GetHeader(user);
                header->size = size;
                header->blockIndex = static_cast<uint8_t>(b);
                header->frameAndLifetime =
                    static_cast<uint8_t>(frame | ((static_cast<uint32_t>(m_FrameLifetime) & 0xF) << 4));
                header->magic = kMagic;
                header->unused = 0;
                AssertMsg(m_FrameLifetime < kMaxAllocationHistory,
                          MORVO_ASSERTION_TEXT("frameLifetime < ThreadsafeLinearAllocator::kMaxAllocationHistory"));
                block.frameAllocationCount[frame].fetch_add(1, std::memory_order_relaxed);
                return user;
            }
        }

        profiler_begin(&gJobAllocGrow);
        {
            Mutex::AutoLock lock(m_BlockLock);
            if (added)
            {
                int64_t expected = old + total + kCountOne;
                if (!block.usedSizeCount.compare_exchange_strong(expected, old, std::memory_order_acq_rel))
                {
                    // Another thread added after us: our bytes stay used and are counted lost.
                    block.usedSizeCount.fetch_sub(kCountOne, std::memory_order_acq_rel);
                    block.lostBytes.fetch_add(static_cast<int32_t>(total), std::memory_order_relaxed);
                }
            }
            if (m_CurrentBlock.load(std::memory_order_relaxed) == b && !AcquireBlock(static_cast<int32_t>(total)))
            {
                int64_t expected = b;
                if (m_CurrentBlock.compare_exchange_strong(expected, -1, std::memory_order_acq_rel))
                {
                    profiler_end(&gJobAllocGrow);
                    return nullptr;
                }
            }
        }
        profiler_end(&gJobAllocGrow);
    }
    return nullptr;
}

void ThreadsafeLinearAllocator::Deallocate(void* p)
{
    if (p == nullptr)
        return;
    Header* header = Contains(p) ? GetHeader(p) : nullptr;
    if (header == nullptr || header->magic != kMagic)
    {
        ErrorString("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!");
        return;
    }
    const int64_t blockIndex = header->blockIndex;
    if (blockIndex >= m_BlockCount.load(std::memory_order_acquire))
    {
        ErrorString("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!");
        return;
    }
    Block& block = m_Blocks[blockIndex];
    const char* blockStart = block.ptr.load(std::memory_order_relaxed);
    if (!(static_cast<char*>(p) >= blockStart &&
          static_cast<char*>(p) < blockStart + block.blockSize.load(std::memory_order_relaxed)))
    {
        AssertString(MORVO_ASSERTION_TEXT("p >= m_Blocks[blockIndex].ptr && p < m_Blocks[blockIndex].ptr + "
                                          "atomic_load(&m_Blocks[blockIndex].blockSize)"));
        return;
    }

    const int32_t allocationFrame = header->frameAndLifetime & 0xF;
    if (m_WarnAboutOldAllocations)
    {
        const int32_t current = CurrentHistoryFrame();
        int32_t age = current - allocationFrame;
        if (current < allocationFrame)
            age += kMaxAllocationHistory;
        if (age > m_FrameLifetime)
            WarningStringMsg("Internal: deleting an allocation that is older than its permitted lifetime of %d frames "
                             "(age = %d)",
                             m_FrameLifetime, age);
    }
    header->magic = kFreedMagic;
    block.frameAllocationCount[allocationFrame].fetch_sub(1, std::memory_order_relaxed);

    const int64_t old = block.usedSizeCount.fetch_sub(kCountOne, std::memory_order_acq_rel);
    const int32_t remaining = CountOf(old) - 1;
    AssertMsg(remaining >= 0, MORVO_ASSERTION_TEXT("allocCount >= 0"));
    if (remaining != 0 || m_CurrentBlock.load(std::memory_order_acquire) != -1)
        return;

    // The allocator had run dry and this block just emptied: it becomes current again.
    Mutex::AutoLock lock(m_BlockLock);
    if (m_CurrentBlock.load(std::memory_order_relaxed) != -1)
        return;
    int64_t word = block.usedSizeCount.load(std::memory_order_acquire);
    if (CountOf(word) == 0 && block.usedSizeCount.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
    {
        ResetBlockRecord(block);
        m_CurrentBlock.store(blockIndex, std::memory_order_release);
    }
}

void* ThreadsafeLinearAllocator::Reallocate(void* p, size_t size, int align)
{
    if (!Contains(p))
        return nullptr;
    Header* header = GetHeader(p);
    if (header->magic != kMagic)
    {
        ErrorString("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!");
        return nullptr;
    }
    const size_t alignment = EffectiveAlignment(align);
    const size_t oldSize = header->size;
    if (oldSize >= size && (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0)
        return p;
    void* moved = Allocate(size, static_cast<int>(alignment));
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, p, std::min(size, oldSize));
    Deallocate(p);
    return moved;
}

bool ThreadsafeLinearAllocator::Contains(const void* p) const
{
    if (p == nullptr || GetAllocatorIdentifier() == 0)
        return false;
    return BlockInfo::GetAllocatorIdentifier(m_VirtualAllocator->GetBlockInfoFromPointer(p)) ==
           GetAllocatorIdentifier();
}

size_t ThreadsafeLinearAllocator::GetPtrSize(const void* p) const
{
    return GetHeader(p)->size;
}

size_t ThreadsafeLinearAllocator::GetAllocatedMemorySize() const
{
    if (m_Blocks == nullptr)
        return 0;
    int64_t total = 0;
    const int64_t count = m_BlockCount.load(std::memory_order_acquire);
    for (int64_t i = 0; i < count; ++i)
    {
        const int64_t word = m_Blocks[i].usedSizeCount.load(std::memory_order_relaxed);
        if (CountOf(word) > 0)
            total += UsedOf(word) - m_Blocks[i].lostBytes.load(std::memory_order_relaxed);
    }
    return total > 0 ? static_cast<size_t>(total) : 0;
}

void ThreadsafeLinearAllocator::FrameMaintenance(bool cleanup)
{
    if (m_Blocks == nullptr)
        return;
    const int64_t count = m_BlockCount.load(std::memory_order_acquire);
    const int32_t frameCounter = m_FrameCounter.load(std::memory_order_relaxed);
    if (m_WarnAboutOldAllocations && frameCounter >= m_FrameLifetime)
    {
        const int32_t current = CurrentHistoryFrame();
        for (int64_t i = 0; i < count; ++i)
        {
            Block& block = m_Blocks[i];
            for (int32_t frame = 0; frame < kMaxAllocationHistory; ++frame)
            {
                int32_t age = current - frame;
                if (age < 0)
                    age += kMaxAllocationHistory;
                // The allowed frames are the lifetime's worth ending at the current one.
                if (age < m_FrameLifetime || block.frameAllocationCount[frame].load(std::memory_order_relaxed) <= 0)
                    continue;
                if (block.warned.fetch_add(1, std::memory_order_relaxed) == 0)
                    DebugStringToFileFormatted(kLogMessageWarning | kLogMessageNoStackTrace, __FILE__, __LINE__, 0,
                                               "%s",
                                               "Internal: JobTempAlloc has allocations that are more than 4 frames "
                                               "old - this is not allowed and likely a leak");
                break;
            }
        }
    }
    m_FrameCounter.fetch_add(1, std::memory_order_relaxed);

    if (cleanup)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            if (CountOf(m_Blocks[i].usedSizeCount.load(std::memory_order_relaxed)) > 0)
            {
                DebugStringToFileFormatted(kLogMessageWarning | kLogMessageNoStackTrace, __FILE__, __LINE__, 0, "%s",
                                           "Internal: There are remaining Allocations on the JobTempAlloc. This is a "
                                           "leak, and will impact performance");
                break;
            }
        }
    }
}

void ThreadsafeLinearAllocator::WalkAllocations(AllocationWalkCallback /*allocationCallback*/,
                                                MemoryRegionWalkCallback regionCallback,
                                                WalkFinishCallback finishCallback)
{
    if (regionCallback == nullptr || finishCallback == nullptr || m_Blocks == nullptr)
        return;
    char name[256];
    std::snprintf(name, sizeof(name), "%s (block desc)", m_Name);
    MemoryRegionData region = {name, m_Blocks, m_BlockTableSize};
    regionCallback(&region);
    finishCallback();
    const int64_t count = m_BlockCount.load(std::memory_order_acquire);
    for (int64_t i = 0; i < count; ++i)
    {
        const int32_t size = m_Blocks[i].blockSize.load(std::memory_order_relaxed);
        std::snprintf(name, sizeof(name), "%s (block: %d) [%s]", m_Name, static_cast<int>(i),
                      size > m_BlockSize ? "large" : "normal");
        region = {name, m_Blocks[i].ptr.load(std::memory_order_relaxed), static_cast<size_t>(size)};
        regionCallback(&region);
        finishCallback();
    }
}
