#include "Runtime/Allocator/DualThreadAllocator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "PlatformDependent/System/VirtualMemory.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

namespace
{
constexpr uint32_t kPrimaryMask = BlockInfo::kAllocatorIdentifierMask; // bits 0..10
constexpr uint32_t kSecondaryMask = 0x003FF800;                        // bits 11..21
constexpr uint32_t kUpperMask = 0xFFC00000;                            // bits 22..31
constexpr uint32_t kInitialParkedCapacity = 128;

// The calling thread's id, asked once per thread: every request of a pair asks whether it runs
// on the main thread. Constant-initialised, so reading it is one thread-pointer-relative load
// (the engine is linked into executables).
constinit thread_local ThreadId t_PairCallerThreadId __attribute__((tls_model("initial-exec"))) = 0;

// CurrentThreadIsMainThread, inline.
[[gnu::always_inline]] inline bool CallerIsMainThread()
{
    ThreadId id = t_PairCallerThreadId;
    if (id == 0) [[unlikely]]
    {
        id = GetCurrentThreadID();
        t_PairCallerThreadId = id;
    }
    return id == Thread::mainThreadId;
}

// The block information a heap of the pair is given by the pair's layer below: the secondary
// identifier (the heap's own) moved into the primary's place.
constexpr uint32_t HeapBlockInfo(uint32_t realInfo)
{
    return (realInfo & ~kPrimaryMask) | ((realInfo & kSecondaryMask) >> 11);
}

// Serialises the creation of every pair's delayed deletion buffer.
Mutex& DelayedDeletionCreationLock()
{
    static Mutex s_Lock;
    return s_Lock;
}
} // namespace

// Main-heap blocks freed off the main thread, waiting for the main thread to free them.
template<class UnderlyingAllocator>
struct DualThreadAllocator<UnderlyingAllocator>::DelayedDeletionBuffer
{
    void** pointers = nullptr; // system memory
    uint32_t m_MainThreadPendingCount = 0;
    uint32_t capacity = 0;
    // Set under the lock; read without it by the main thread's allocations, which only
    // need to notice it eventually.
    std::atomic<int32_t> m_HasPendingDeletes{0};
    UnderlyingAllocator* mainAllocator = nullptr;
    UnderlyingAllocator* threadAllocator = nullptr;
    Mutex lock;
};

template<class UnderlyingAllocator>
DualThreadAllocator<UnderlyingAllocator>::LowLevelAllocator::LowLevelAllocator(LowLevelVirtualAllocator* realAllocator,
                                                                               uint32_t identifier)
    : m_RealAllocator(realAllocator), m_Identifier(identifier & kPrimaryMask)
{
    m_PageSize = GetVirtualMemoryPageSize();
}

template<class UnderlyingAllocator>
void* DualThreadAllocator<UnderlyingAllocator>::LowLevelAllocator::ReserveMemoryBlock(size_t size, uint32_t blockInfo)
{
    const uint32_t info = ((blockInfo << 11) & kSecondaryMask) | m_Identifier | (blockInfo & kUpperMask);
    return m_RealAllocator->ReserveMemoryBlock(size, info);
}

template<class UnderlyingAllocator>
uint32_t DualThreadAllocator<UnderlyingAllocator>::LowLevelAllocator::GetBlockInfoFromPointer(const void* ptr) const
{
    return HeapBlockInfo(m_RealAllocator->GetBlockInfoFromPointer(ptr));
}

template<class UnderlyingAllocator>
DualThreadAllocator<UnderlyingAllocator>::DualThreadAllocator(const char* name, BucketAllocator* bucketAllocator,
                                                              UnderlyingAllocator* mainAllocator,
                                                              UnderlyingAllocator* threadAllocator,
                                                              LowLevelVirtualAllocator* lowLevelAllocator)
    : BaseAllocator(name, false), m_BucketAllocator(bucketAllocator), m_MainAllocator(mainAllocator),
      m_ThreadAllocator(threadAllocator), m_DelayedDeletionBuffer(nullptr),
      m_LowLevelAllocator(lowLevelAllocator, GetAllocatorIdentifier())
{
    if (m_MainAllocator != nullptr)
        m_MainAllocator->SetLowLevelAllocator(&m_LowLevelAllocator);
    if (m_ThreadAllocator != nullptr)
        m_ThreadAllocator->SetLowLevelAllocator(&m_LowLevelAllocator);
}

template<class UnderlyingAllocator>
DualThreadAllocator<UnderlyingAllocator>::~DualThreadAllocator() = default;

template<class UnderlyingAllocator>
UnderlyingAllocator* DualThreadAllocator<UnderlyingAllocator>::GetCurrentThreadAllocator() const
{
    return CallerIsMainThread() ? m_MainAllocator : m_ThreadAllocator;
}

template<class UnderlyingAllocator>
bool DualThreadAllocator<UnderlyingAllocator>::IsInBucketAllocator(const void* p) const
{
    return m_BucketAllocator != nullptr && m_BucketAllocator->Contains(p);
}

template<class UnderlyingAllocator>
void* DualThreadAllocator<UnderlyingAllocator>::Allocate(size_t size, int align)
{
    if (m_BucketAllocator != nullptr && m_BucketAllocator->CanAllocate(size, align))
    {
        if (void* p = m_BucketAllocator->AllocateSmall(size, align))
            return p;
    }
    if (CallerIsMainThread())
    {
        DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire);
        if (buffer != nullptr && buffer->m_HasPendingDeletes.load(std::memory_order_relaxed) != 0) [[unlikely]]
            ProcessDelayedDeletes();
        return m_MainAllocator->Allocate(size, align);
    }
    return m_ThreadAllocator->Allocate(size, align);
}

template<class UnderlyingAllocator>
bool DualThreadAllocator<UnderlyingAllocator>::TryDeallocate(void* p)
{
    if (IsInBucketAllocator(p))
    {
        m_BucketAllocator->DeallocateSmall(AllocationHeader::GetHeader(p));
        return true;
    }
    const bool onMainThread = CallerIsMainThread();
    UnderlyingAllocator* heap = onMainThread ? m_MainAllocator : m_ThreadAllocator;
    // A heap with small blocks of its own in front would hold blocks outside the pair's
    // reservations: ask it whole. (The pairs of the default set have none.)
    if (heap->GetBucketAllocator() != nullptr && heap->UnderlyingAllocator::Contains(p)) [[unlikely]]
    {
        heap->Deallocate(p);
        return true;
    }
    // The real block information is read once: its primary identifier says whether the pair
    // holds the block, its secondary one which heap does.
    const uint32_t identifier = GetAllocatorIdentifier();
    if (p == nullptr || identifier == 0)
        return false;
    const uint32_t realInfo = m_LowLevelAllocator.GetRealAllocator()->GetBlockInfoFromPointer(p);
    if ((realInfo & kPrimaryMask) != identifier)
        return false;
    const uint32_t heapInfo = HeapBlockInfo(realInfo);
    if ((heapInfo & kPrimaryMask) == heap->GetAllocatorIdentifier()) [[likely]]
    {
        heap->DeallocateOwnBlock(p, heapInfo);
        return true;
    }
    if (onMainThread)
    {
        // A thread-heap block: freed at once through the thread heap's lock.
        UnderlyingAllocator* threadHeap = m_ThreadAllocator;
        if (threadHeap == nullptr || (heapInfo & kPrimaryMask) != threadHeap->GetAllocatorIdentifier())
            return false;
        threadHeap->DeallocateOwnBlock(p, heapInfo);
        return true;
    }
    ParkForMainThread(p);
    return true;
}

template<class UnderlyingAllocator>
typename DualThreadAllocator<UnderlyingAllocator>::DelayedDeletionBuffer*
DualThreadAllocator<UnderlyingAllocator>::GetOrCreateDelayedDeletionBuffer()
{
    if (DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire))
        return buffer;
    Mutex::AutoLock lock(DelayedDeletionCreationLock());
    if (DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire))
        return buffer;
    const bool pushed = PushMemoryOwner(kMemDefault);
    void* memory = MORVO_MALLOC(kMemManager, sizeof(DelayedDeletionBuffer));
    if (pushed)
        PopMemoryOwner();
    DelayedDeletionBuffer* buffer = new (memory) DelayedDeletionBuffer();
    buffer->mainAllocator = m_MainAllocator;
    buffer->threadAllocator = m_ThreadAllocator;
    m_DelayedDeletionBuffer.store(buffer, std::memory_order_release);
    return buffer;
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::ParkForMainThread(void* p)
{
    DelayedDeletionBuffer* buffer = GetOrCreateDelayedDeletionBuffer();
    Mutex::AutoLock lock(buffer->lock);
    const uint32_t count = buffer->m_MainThreadPendingCount + 1;
    if (count > buffer->capacity)
    {
        const uint32_t capacity = std::max(kInitialParkedCapacity, buffer->capacity * 2);
        void** grown = static_cast<void**>(
            ::LowLevelAllocator::Realloc(buffer->pointers, capacity * sizeof(void*), buffer->capacity * sizeof(void*)));
        if (grown == nullptr)
        {
            // Without room the block stays allocated: a leak is better than freeing into the
            // main heap from this thread.
            ErrorStringMsg("%s: no memory to park a block for the main thread; the block is leaked", m_Name);
            return;
        }
        buffer->pointers = grown;
        buffer->capacity = capacity;
    }
    buffer->pointers[count - 1] = p;
    buffer->m_MainThreadPendingCount = count;
    buffer->m_HasPendingDeletes.store(1, std::memory_order_relaxed);
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::ProcessDelayedDeletes()
{
    DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire);
    if (buffer == nullptr)
        return;
    AssertMsg(CurrentThreadIsMainThread(), MORVO_ASSERTION_TEXT("CurrentThread::IsMainThread()"));
    Mutex::AutoLock lock(buffer->lock);
    buffer->m_HasPendingDeletes.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < buffer->m_MainThreadPendingCount; ++i)
        buffer->mainAllocator->Deallocate(buffer->pointers[i]);
    buffer->m_MainThreadPendingCount = 0;
}

template<class UnderlyingAllocator>
uint32_t DualThreadAllocator<UnderlyingAllocator>::GetPendingDeleteCount() const
{
    DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire);
    if (buffer == nullptr)
        return 0;
    Mutex::AutoLock lock(buffer->lock);
    return buffer->m_MainThreadPendingCount;
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::DestroyDelayedDeletionBuffer()
{
    DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire);
    if (buffer == nullptr)
        return;
    ProcessDelayedDeletes();
    AssertMsg(buffer->m_HasPendingDeletes.load(std::memory_order_relaxed) == 0 && buffer->m_MainThreadPendingCount == 0,
              MORVO_ASSERTION_TEXT("!m_HasPendingDeletes && m_MainThreadPendingCount == 0"));
    ::LowLevelAllocator::Free(buffer->pointers, buffer->capacity * sizeof(void*));
    buffer->~DelayedDeletionBuffer();
    m_DelayedDeletionBuffer.store(nullptr, std::memory_order_release);
    MORVO_FREE(kMemManager, buffer);
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::ThreadCleanup()
{
    if (CurrentThreadIsMainThread())
        DestroyDelayedDeletionBuffer();
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::FrameMaintenance(bool cleanup)
{
    if (!CurrentThreadIsMainThread() || m_DelayedDeletionBuffer.load(std::memory_order_acquire) == nullptr)
        return;
    ProcessDelayedDeletes();
    if (cleanup)
        DestroyDelayedDeletionBuffer();
}

template<class UnderlyingAllocator>
void* DualThreadAllocator<UnderlyingAllocator>::Reallocate(void* p, size_t size, int align)
{
    if (p == nullptr)
        return Allocate(size, align);
    if (IsInBucketAllocator(p))
        return m_BucketAllocator->ReallocateForOwner(*this, p, size, align);

    UnderlyingAllocator* heap = GetCurrentThreadAllocator();
    if (heap->UnderlyingAllocator::Contains(p))
        return heap->Reallocate(p, size, align);

    UnderlyingAllocator* other = heap == m_MainAllocator ? m_ThreadAllocator : m_MainAllocator;
    if (heap == m_MainAllocator)
        AssertMsg(other->UnderlyingAllocator::Contains(p),
                  MORVO_ASSERTION_TEXT("m_ThreadAllocator->UnderlyingAllocator::Contains(p)"));
    else
        AssertMsg(other->UnderlyingAllocator::Contains(p),
                  MORVO_ASSERTION_TEXT("m_MainAllocator->UnderlyingAllocator::Contains(p)"));
    if (!other->UnderlyingAllocator::Contains(p))
        return nullptr;
    const size_t oldSize = other->GetPtrSize(p);
    void* q = heap->Allocate(size, align);
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, p, std::min(oldSize, size));
    Deallocate(p);
    return q;
}

template<class UnderlyingAllocator>
bool DualThreadAllocator<UnderlyingAllocator>::Contains(const void* p) const
{
    if (p == nullptr)
        return false;
    if (IsInBucketAllocator(p))
        return true;
    const uint32_t identifier = GetAllocatorIdentifier();
    return identifier != 0 &&
           (m_LowLevelAllocator.GetRealAllocator()->GetBlockInfoFromPointer(p) & kPrimaryMask) == identifier;
}

// The size is taken from whichever heap holds the block: the heaps only read blocks recorded
// under their own identifier, and a block's size must not read as 0 when the caller copies it.
template<class UnderlyingAllocator>
size_t DualThreadAllocator<UnderlyingAllocator>::GetPtrSize(const void* p) const
{
    if (IsInBucketAllocator(p))
        return m_BucketAllocator->GetPtrSize(p);
    if (m_MainAllocator->UnderlyingAllocator::Contains(p))
        return m_MainAllocator->GetPtrSize(p);
    return m_ThreadAllocator != nullptr ? m_ThreadAllocator->GetPtrSize(p) : 0;
}

template<class UnderlyingAllocator>
size_t DualThreadAllocator<UnderlyingAllocator>::GetRequestedPtrSize(const void* p) const
{
    return AllocationHeader::GetHeader(p)->GetRequestedSize();
}

template<class UnderlyingAllocator>
size_t DualThreadAllocator<UnderlyingAllocator>::GetAllocatedMemorySize() const
{
    return (m_ThreadAllocator != nullptr ? m_ThreadAllocator->GetAllocatedMemorySize() : 0) +
           m_MainAllocator->GetAllocatedMemorySize();
}

template<class UnderlyingAllocator>
size_t DualThreadAllocator<UnderlyingAllocator>::GetReservedMemorySize() const
{
    return (m_ThreadAllocator != nullptr ? m_ThreadAllocator->GetReservedMemorySize() : 0) +
           m_MainAllocator->GetReservedMemorySize();
}

template<class UnderlyingAllocator>
size_t DualThreadAllocator<UnderlyingAllocator>::GetBookKeepingMemorySize() const
{
    return (m_ThreadAllocator != nullptr ? m_ThreadAllocator->GetBookKeepingMemorySize() : 0) +
           m_MainAllocator->GetBookKeepingMemorySize();
}

template<class UnderlyingAllocator>
int32_t DualThreadAllocator<UnderlyingAllocator>::GetNumberOfAllocations() const
{
    return (m_ThreadAllocator != nullptr ? m_ThreadAllocator->GetNumberOfAllocations() : 0) +
           m_MainAllocator->GetNumberOfAllocations();
}

template<class UnderlyingAllocator>
bool DualThreadAllocator<UnderlyingAllocator>::CheckIntegrity()
{
    bool valid = m_ThreadAllocator == nullptr || m_ThreadAllocator->CheckIntegrity();
    if (CurrentThreadIsMainThread())
        valid = m_MainAllocator->CheckIntegrity() && valid;
    AssertMsg(valid, MORVO_ASSERTION_TEXT("valid"));
    return valid;
}

template<class UnderlyingAllocator>
bool DualThreadAllocator<UnderlyingAllocator>::ValidatePointer(const void* p)
{
    return AllocationHeader::ValidateIntegrity(AllocationHeader::GetHeader(p)->GetRawPtr());
}

template<class UnderlyingAllocator>
void DualThreadAllocator<UnderlyingAllocator>::WalkAllocations(AllocationWalkCallback allocationCallback,
                                                               MemoryRegionWalkCallback regionCallback,
                                                               WalkFinishCallback finishCallback)
{
    DelayedDeletionBuffer* buffer = m_DelayedDeletionBuffer.load(std::memory_order_acquire);
    if (buffer != nullptr && regionCallback != nullptr && finishCallback != nullptr)
    {
        Mutex::AutoLock lock(buffer->lock);
        if (buffer->pointers != nullptr)
        {
            char name[256];
            std::snprintf(name, sizeof(name), "%s (Delayed deletion buffer)", m_Name);
            MemoryRegionData region = {name, buffer->pointers, buffer->capacity * sizeof(void*)};
            regionCallback(&region);
            finishCallback();
        }
    }
    m_MainAllocator->WalkAllocations(allocationCallback, regionCallback, finishCallback);
    if (m_ThreadAllocator != nullptr)
        m_ThreadAllocator->WalkAllocations(allocationCallback, regionCallback, finishCallback);
}

template class DualThreadAllocator<DynamicHeapAllocator>;
