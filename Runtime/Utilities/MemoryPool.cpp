#include "Runtime/Utilities/MemoryPool.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Thread.h"

namespace
{
const char kSourceUnit[] = "Runtime/Utilities/MemoryPool";

dynamic_array<MemoryPool*>* s_StaticMemoryPools = nullptr;

void StaticMemoryPoolListStartUp(void*)
{
    MemoryPool::StaticInitialize();
}

void StaticMemoryPoolListShutDown(void*)
{
    MemoryPool::StaticDestroy();
}

RegisterRuntimeInitializeAndCleanup g_StaticMemoryPoolListRegistration(StaticMemoryPoolListStartUp,
                                                                       StaticMemoryPoolListShutDown, 0);

inline void* ReadLink(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

inline void WriteLink(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}
} // namespace

MemoryPool::MemoryPool(const MemLabelId& label, bool mainThreadOnly, const char* name, int blockSize, int bubbleSize,
                       int alignment)
    : m_BlockSize(blockSize < 8 ? 8 : blockSize), m_BubbleSize(0), m_BlocksPerBubble(0), m_Bubbles(label),
      m_HeadOfFreeList(nullptr), m_AllocateMemoryAutomatically(true), m_Alignment(alignment), m_AllocLabel(label),
      m_AllocCount(0), m_PeakAllocCount(0), m_Name(name), m_MainThreadOnly(mainThreadOnly)
#if MORVO_MEMORY_POOL_CHECKS
      ,
      m_LiveBlocks(label)
#endif
{
    // Whole pages; a bubble size of 0 or less still gets one page.
    int64_t rounded = bubbleSize <= 0 ? kBubbleGranularity
                                      : (static_cast<int64_t>(bubbleSize) + kBubbleGranularity - 1) /
                                            kBubbleGranularity * kBubbleGranularity;
    if (rounded > 0x7FFFF000)
        rounded = 0x7FFFF000;
    m_BubbleSize = static_cast<int>(rounded);
    m_BlocksPerBubble = m_BubbleSize / m_BlockSize;

    const int usedBubbleSize = m_BlocksPerBubble * m_BlockSize;
    if (usedBubbleSize > m_BubbleSize)
        ReportAssertionFailure(kSourceUnit, 49, -1, MORVO_ASSERTION_TEXT("usedBubbleSize <= m_BubbleSize"));
    if (m_BubbleSize - usedBubbleSize > m_BlockSize)
        ReportAssertionFailure(kSourceUnit, 50, -1,
                               MORVO_ASSERTION_TEXT("m_BubbleSize - usedBubbleSize <= m_BlockSize"));
}

MemoryPool::~MemoryPool()
{
    DeleteBubbles();
}

bool MemoryPool::IsCallerThreadAllowed() const
{
    // Before the main thread has registered itself nobody can tell threads apart.
    return !m_MainThreadOnly || Thread::mainThreadId == 0 || CurrentThreadIsMainThread();
}

void MemoryPool::AllocNewBubble()
{
    if (!m_AllocateMemoryAutomatically)
        return;
    if (m_BlocksPerBubble == 0)
    {
        // A block larger than a bubble: linking "the last block" would write before the bubble.
        ErrorStringMsg("MemoryPool %s: block size %d does not fit into a bubble of %d bytes.", m_Name ? m_Name : "",
                       m_BlockSize, m_BubbleSize);
        return;
    }
    if (m_BlocksPerBubble == 1)
        ReportAssertionFailure(kSourceUnit, 99, -1, MORVO_ASSERTION_TEXT("m_BlocksPerBubble != 1"));

    uint8_t* bubble =
        static_cast<uint8_t*>(AllocateWithLabel(static_cast<size_t>(m_BubbleSize), m_Alignment, m_AllocLabel,
                                                kAllocateOptionReturnNullIfOutOfMemory, kSourceUnit, 101));
    if (bubble == nullptr)
    {
        // Nothing is linked: the free list stays as it was and the caller gets null.
        ReportAssertionFailure(kSourceUnit, 102, -1, MORVO_ASSERTION_TEXT("bubble"));
        ErrorString("out of memory!");
        return;
    }
    m_Bubbles.push_back(bubble);

    // The new bubble's blocks come first, from its start, before any older free block.
    for (int i = 0; i < m_BlocksPerBubble - 1; ++i)
        WriteLink(bubble + static_cast<size_t>(i) * m_BlockSize, bubble + static_cast<size_t>(i + 1) * m_BlockSize);
    WriteLink(bubble + static_cast<size_t>(m_BlocksPerBubble - 1) * m_BlockSize, m_HeadOfFreeList);
    m_HeadOfFreeList = bubble;
}

void* MemoryPool::Allocate()
{
    return Allocate(static_cast<uint64_t>(m_BlockSize));
}

void* MemoryPool::Allocate(uint64_t size)
{
    if (!IsCallerThreadAllowed())
    {
        ErrorString("MemoryPool::Allocate can only be called on the main thread.");
        return nullptr;
    }
    if (size > static_cast<uint64_t>(m_BlockSize))
    {
        ErrorStringMsg("requested larger amount than block size! requested: %d, blocksize: %d",
                       static_cast<int>(static_cast<uint32_t>(size)), m_BlockSize);
        return nullptr;
    }
    if (m_HeadOfFreeList == nullptr)
    {
        AllocNewBubble();
        if (m_HeadOfFreeList == nullptr)
            return nullptr;
    }
    ++m_AllocCount;
    if (m_AllocCount > m_PeakAllocCount)
        m_PeakAllocCount = m_AllocCount;
    void* block = m_HeadOfFreeList;
    m_HeadOfFreeList = ReadLink(block);
#if MORVO_MEMORY_POOL_CHECKS
    m_LiveBlocks.insert(block);
#endif
    return block;
}

void MemoryPool::Deallocate(void* block)
{
    if (!IsCallerThreadAllowed())
    {
        ErrorString("MemoryPool::Deallocate can only be called from the main thread.");
        return;
    }
    if (block == nullptr)
        return;
#if MORVO_MEMORY_POOL_CHECKS
    if (m_LiveBlocks.erase(block) == 0)
    {
        ErrorStringMsg("MemoryPool %s: block %p was not allocated from this pool or was already freed.",
                       m_Name ? m_Name : "", block);
        return;
    }
#endif
    if (m_AllocCount == 0)
        ReportAssertionFailure(kSourceUnit, 190, -1, MORVO_ASSERTION_TEXT("m_AllocCount != 0"));
    --m_AllocCount;
    WriteLink(block, m_HeadOfFreeList);
    m_HeadOfFreeList = block;
}

int MemoryPool::PreAllocateMemory(int byteCount)
{
    const bool automatic = m_AllocateMemoryAutomatically;
    m_AllocateMemoryAutomatically = true;
    const int bytesPerBubble = m_BlocksPerBubble * m_BlockSize;
    const int count = bytesPerBubble > 0 ? byteCount / bytesPerBubble : 0;
    for (int i = 0; i <= count && count >= 0; ++i)
        AllocNewBubble();
    m_AllocateMemoryAutomatically = automatic;
    return count;
}

void MemoryPool::DeleteBubbles()
{
    for (void* bubble : m_Bubbles)
        DeallocateWithLabel(bubble, m_AllocLabel, kSourceUnit, 78);
    m_Bubbles.clear_dealloc();
    m_AllocCount = 0;
    m_HeadOfFreeList = nullptr;
#if MORVO_MEMORY_POOL_CHECKS
    m_LiveBlocks.clear_dealloc();
#endif
}

void MemoryPool::StaticInitialize()
{
    if (s_StaticMemoryPools == nullptr)
        s_StaticMemoryPools = MORVO_NEW(dynamic_array<MemoryPool*>, kMemPoolAlloc)(kMemPoolAlloc);
}

void MemoryPool::StaticDestroy()
{
    MORVO_DELETE(s_StaticMemoryPools, kMemPoolAlloc);
    s_StaticMemoryPools = nullptr;
}

void MemoryPool::RegisterStaticMemoryPool(MemoryPool* pool)
{
    StaticInitialize();
    s_StaticMemoryPools->push_back(pool);
}

const dynamic_array<MemoryPool*>* MemoryPool::GetStaticMemoryPools()
{
    return s_StaticMemoryPools;
}
