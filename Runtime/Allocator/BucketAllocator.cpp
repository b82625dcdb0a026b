#include "Runtime/Allocator/BucketAllocator.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
constexpr uint32_t kCursorIndexMask = 0xFF;

// Slots start 16 bytes into their block and must leave room for a header, the element and,
// with granularities below 16, eight bytes of padding in front of the header.
int32_t SlotStrideFor(int32_t elementSize)
{
    return (elementSize + 34) & ~3;
}

size_t RoundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// The free slot's first word is its link on the stack; the second word is 0 while the slot is
// free and non-zero while it is handed out.
uint64_t* SlotWords(void* slot)
{
    return static_cast<uint64_t*>(slot);
}

void* NextSlot(void* slot)
{
    return reinterpret_cast<void*>(SlotWords(slot)[0]);
}

void SetNextSlot(void* slot, void* next)
{
    SlotWords(slot)[0] = reinterpret_cast<uint64_t>(next);
}

// Sorts a list of free slots by address (merge sort of the links; no memory needed). Slots
// given back in address order are taken by the next thread in runs of neighbours, so that
// threads share fewer cache lines of their slots.
void* SortSlotsByAddress(void* head)
{
    if (head == nullptr || NextSlot(head) == nullptr)
        return head;
    void* slow = head;
    void* fast = NextSlot(head);
    while (fast != nullptr && NextSlot(fast) != nullptr)
    {
        slow = NextSlot(slow);
        fast = NextSlot(NextSlot(fast));
    }
    void* second = NextSlot(slow);
    SetNextSlot(slow, nullptr);
    void* a = SortSlotsByAddress(head);
    void* b = SortSlotsByAddress(second);
    void* merged = nullptr;
    void* tail = nullptr;
    while (a != nullptr || b != nullptr)
    {
        void* taken;
        if (b == nullptr || (a != nullptr && a < b))
        {
            taken = a;
            a = NextSlot(a);
        }
        else
        {
            taken = b;
            b = NextSlot(b);
        }
        if (tail == nullptr)
            merged = taken;
        else
            SetNextSlot(tail, taken);
        tail = taken;
    }
    SetNextSlot(tail, nullptr);
    return merged;
}
} // namespace

namespace
{
using ThreadCache = BucketAllocator::ThreadCache;

// Guards every allocator's list of caches, the owners of the caches and the statistics reads
// that add up unpublished counts. Taken on slow paths only. Never destroyed: threads end, and
// allocate, during static destruction.
Mutex& CacheRegistryLock()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

// Set once the thread's caches were given back at its end: later requests of the thread (from
// other thread-local destructors) use the shared stacks.
constinit thread_local bool t_BucketThreadCachesEnded __attribute__((tls_model("initial-exec"))) = false;

void FreeThreadCache(ThreadCache* cache)
{
    cache->~ThreadCache();
    LowLevelAllocator::Free(cache);
}

// Gives the thread's caches back when the thread ends. Only its destructor matters; it is made
// with the thread's first cache.
struct ThreadCachesAtExit
{
    bool armed = false;
    ~ThreadCachesAtExit();
};
thread_local ThreadCachesAtExit t_BucketThreadCachesAtExit;
} // namespace

// Defined as a member's helper so that it may reach the allocator's private drain.
struct BucketAllocatorThreadExit
{
    static void GiveBackAll()
    {
        ThreadCache* cache = t_BucketThreadCaches;
        t_BucketThreadCaches = nullptr;
        t_BucketThreadCachesEnded = true;
        Mutex::AutoLock lock(CacheRegistryLock());
        while (cache != nullptr)
        {
            ThreadCache* next = cache->nextOfThread;
            if (BucketAllocator* owner = cache->owner.load(std::memory_order_relaxed))
                owner->DrainThreadCache(*cache);
            FreeThreadCache(cache);
            cache = next;
        }
    }
};

namespace
{
ThreadCachesAtExit::~ThreadCachesAtExit()
{
    if (armed)
        BucketAllocatorThreadExit::GiveBackAll();
}
} // namespace

BucketAllocator::BucketAllocator(const char* name, int bucketGranularity, int bucketCount, int largeBlockSize,
                                 int maxLargeBlocks, LowLevelVirtualAllocator* llAlloc)
    : BaseAllocator(name, false), m_BucketGranularity(bucketGranularity), m_BucketGranularityShift(-1),
      m_LargestBucketSize(0), m_LargeBlockSize(largeBlockSize), m_LargeBlockCount(0), m_BlockCursor(0),
      m_MaxLargeBlocks(std::clamp(maxLargeBlocks, 0, kMaxLargeBlockIndex + 1)),
      m_BucketCount(bucketCount > 0 ? static_cast<size_t>(bucketCount) : 0), m_Buckets(nullptr), m_LLAlloc(llAlloc),
      m_ReservedSize(0), m_ReservedStart(nullptr), m_LargeBlocksStart(nullptr), m_BlockBuckets(nullptr),
      m_ThreadCaches(nullptr)
{
    AssertMsg(m_BucketGranularity >= static_cast<int32_t>(sizeof(uint64_t)),
              MORVO_ASSERTION_TEXT("m_BucketGranularity >= sizeof(atomic_word)"));
    const bool isPowerOfTwo =
        m_BucketGranularity > 0 && std::has_single_bit(static_cast<uint32_t>(m_BucketGranularity));
    AssertMsg(isPowerOfTwo, MORVO_ASSERTION_TEXT("IsPowerOfTwo(m_BucketGranularity)"));
    // The bucket index is a shift of the size: any other granularity would map sizes past the
    // last bucket, so a bad one is raised to the next power of two of at least 8.
    if (!isPowerOfTwo || m_BucketGranularity < 8)
        m_BucketGranularity =
            static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::clamp(m_BucketGranularity, 8, 1 << 20))));
    m_BucketGranularityShift = std::countr_zero(static_cast<uint32_t>(m_BucketGranularity));
    m_LargestBucketSize = static_cast<int32_t>(m_BucketGranularity * m_BucketCount);

    if (m_LLAlloc == nullptr || m_BucketCount == 0 || m_LargeBlockSize <= 0)
    {
        m_LargestBucketSize = 0;
        return;
    }

    const size_t blockSize = static_cast<size_t>(m_LargeBlockSize);
    const size_t controlSize = m_BucketCount * sizeof(BucketInfo);
    m_ReservedSize =
        RoundUp((static_cast<size_t>(m_MaxLargeBlocks) + 1) * blockSize + controlSize, kReserveGranularity);
    m_ReservedStart = m_LLAlloc->ReserveMemoryBlock(m_ReservedSize, GetAllocatorIdentifier());
    if (m_ReservedStart == nullptr)
    {
        m_ReservedSize = 0;
        m_LargestBucketSize = 0;
        return;
    }
    m_LargeBlocksStart = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(m_ReservedStart), blockSize));
    void* control = m_LargeBlocksStart + static_cast<size_t>(m_MaxLargeBlocks) * blockSize;
    if (m_LLAlloc->CommitMemory(control, controlSize) == 0)
    {
        m_LLAlloc->ReleaseMemoryBlock(m_ReservedStart, m_ReservedSize);
        m_ReservedStart = nullptr;
        m_ReservedSize = 0;
        m_LargestBucketSize = 0;
        return;
    }

    m_Buckets = static_cast<BucketInfo*>(control);
    // Zeroed: a block not yet cut is never asked for.
    if (m_BucketCount <= 0x10000)
        m_BlockBuckets = static_cast<uint16_t*>(LowLevelAllocator::Calloc(
            static_cast<size_t>(m_MaxLargeBlocks) * (blockSize / kBlockSize), sizeof(uint16_t)));
    for (size_t i = 0; i < m_BucketCount; ++i)
    {
        BucketInfo* bucket = new (&m_Buckets[i]) BucketInfo();
        bucket->freeStack = {0, 0};
        bucket->usedCount.store(0, std::memory_order_relaxed);
        bucket->growthVersion.store(0, std::memory_order_relaxed);
        bucket->peakUsedCount.store(0, std::memory_order_relaxed);
        bucket->canGrow.store(1, std::memory_order_relaxed);
        bucket->elementSize = static_cast<int32_t>((i + 1) * static_cast<size_t>(m_BucketGranularity));
        bucket->slotStride = SlotStrideFor(bucket->elementSize);
    }

    bool added = false;
    if (m_MaxLargeBlocks > 0)
    {
        Mutex::AutoLock lock(m_Lock);
        added = AddLargeBlock();
    }
    if (!added)
    {
        for (size_t i = 0; i < m_BucketCount; ++i)
            m_Buckets[i].canGrow.store(0, std::memory_order_relaxed);
    }
}

BucketAllocator::~BucketAllocator()
{
    {
        // The caches belong to their threads, which free them once they see no owner.
        Mutex::AutoLock lock(CacheRegistryLock());
        for (ThreadCache* cache = m_ThreadCaches; cache != nullptr; cache = cache->nextOfOwner)
            cache->owner.store(nullptr, std::memory_order_relaxed);
        m_ThreadCaches = nullptr;
    }
    if (m_Buckets != nullptr)
    {
        for (size_t i = 0; i < m_BucketCount; ++i)
            m_Buckets[i].~BucketInfo();
        const size_t largeBlockSize = static_cast<size_t>(m_LargeBlockSize);
        const int count = m_LargeBlockCount.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            m_LLAlloc->DecommitMemory(m_LargeBlocksStart + static_cast<size_t>(i) * largeBlockSize, largeBlockSize);
        m_LLAlloc->DecommitMemory(m_Buckets, m_BucketCount * sizeof(BucketInfo));
    }
    if (m_ReservedStart != nullptr)
        m_LLAlloc->ReleaseMemoryBlock(m_ReservedStart, m_ReservedSize);
    LowLevelAllocator::Free(m_BlockBuckets);
}

BucketAllocator::BucketInfo& BucketAllocator::GetBucketForSize(size_t size) const
{
    const size_t index = size == 0 ? 0 : (size - 1) >> m_BucketGranularityShift;
    return m_Buckets[index];
}

size_t BucketAllocator::GetSlotStride(size_t bucketIndex) const
{
    return bucketIndex < m_BucketCount && m_Buckets != nullptr ? static_cast<size_t>(m_Buckets[bucketIndex].slotStride)
                                                               : 0;
}

// The two halves of the head are read separately: a torn pair cannot match the head, so the
// compare-exchange fails and hands back the real value. The tag changes with every push and
// pop, so a head seen again is the same state, and the next link read after it is still valid.
// Acquire loads keep the link read after the head read.
void* BucketAllocator::PopSlot(BucketInfo& bucket)
{
    AtomicWord128 expected;
    expected.lo = __atomic_load_n(&bucket.freeStack.lo, __ATOMIC_ACQUIRE);
    expected.hi = __atomic_load_n(&bucket.freeStack.hi, __ATOMIC_ACQUIRE);
    for (;;)
    {
        void* top = reinterpret_cast<void*>(expected.lo);
        if (top == nullptr)
            return nullptr;
        // The slot may have been taken meanwhile; its memory stays committed for the life of
        // the allocator, so the read is safe and a stale value fails the exchange below.
        const AtomicWord128 desired = {__atomic_load_n(&SlotWords(top)[0], __ATOMIC_ACQUIRE), expected.hi + 1};
        if (AtomicCompareExchange128(&bucket.freeStack, desired, &expected))
            return top;
    }
}

// The compare-exchange is a full barrier, so the link written into the slot is visible before
// the slot is.
void BucketAllocator::PushSlot(BucketInfo& bucket, void* slot)
{
    PushSlots(bucket, slot, slot);
}

void BucketAllocator::PushSlots(BucketInfo& bucket, void* first, void* last)
{
    AtomicWord128 expected;
    expected.lo = __atomic_load_n(&bucket.freeStack.lo, __ATOMIC_ACQUIRE);
    expected.hi = __atomic_load_n(&bucket.freeStack.hi, __ATOMIC_ACQUIRE);
    for (;;)
    {
        __atomic_store_n(&SlotWords(last)[0], expected.lo, __ATOMIC_RELAXED);
        const AtomicWord128 desired = {reinterpret_cast<uint64_t>(first), expected.hi + 1};
        if (AtomicCompareExchange128(&bucket.freeStack, desired, &expected))
            return;
    }
}

bool BucketAllocator::IsSlotAddress(const void* p) const
{
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_LargeBlocksStart);
    const size_t committed =
        static_cast<size_t>(m_LargeBlockCount.load(std::memory_order_acquire)) * static_cast<size_t>(m_LargeBlockSize);
    return offset < committed && (offset & 3) == 0;
}

// Like PopSlot, for a run of slots: the run is read link by link from the head that was seen,
// and taken with one exchange of the head for the link after it. The tag changes with every
// push and pop, so when the exchange succeeds nothing changed while the run was read, and the
// links read were those of the stack. While another thread changes the stack, a link read may
// be a value of a slot in use; such a value is checked before it is followed (the read itself
// is safe inside the committed large blocks) and the exchange then fails.
void* BucketAllocator::PopSlots(BucketInfo& bucket, int32_t count, int32_t* taken)
{
    AtomicWord128 expected;
    expected.lo = __atomic_load_n(&bucket.freeStack.lo, __ATOMIC_ACQUIRE);
    expected.hi = __atomic_load_n(&bucket.freeStack.hi, __ATOMIC_ACQUIRE);
    for (;;)
    {
        void* first = reinterpret_cast<void*>(expected.lo);
        if (first == nullptr)
        {
            *taken = 0;
            return nullptr;
        }
        void* last = first;
        int32_t length = 1;
        bool torn = false;
        while (length < count)
        {
            void* next = reinterpret_cast<void*>(__atomic_load_n(&SlotWords(last)[0], __ATOMIC_ACQUIRE));
            if (next == nullptr)
                break;
            if (!IsSlotAddress(next))
            {
                torn = true;
                break;
            }
            last = next;
            ++length;
        }
        if (torn)
        {
            expected.lo = __atomic_load_n(&bucket.freeStack.lo, __ATOMIC_ACQUIRE);
            expected.hi = __atomic_load_n(&bucket.freeStack.hi, __ATOMIC_ACQUIRE);
            continue;
        }
        const AtomicWord128 desired = {__atomic_load_n(&SlotWords(last)[0], __ATOMIC_ACQUIRE), expected.hi + 1};
        if (AtomicCompareExchange128(&bucket.freeStack, desired, &expected))
        {
            // The run is this thread's now; its last link still names the rest of the stack.
            SlotWords(last)[0] = 0;
            *taken = length;
            return first;
        }
    }
}

// Called with m_Lock held.
bool BucketAllocator::AddLargeBlock()
{
    const int count = m_LargeBlockCount.load(std::memory_order_relaxed);
    if (count >= m_MaxLargeBlocks)
        return false;
    const size_t largeBlockSize = static_cast<size_t>(m_LargeBlockSize);
    if (m_LLAlloc->CommitMemory(m_LargeBlocksStart + static_cast<size_t>(count) * largeBlockSize, largeBlockSize) == 0)
        return false;
    // Offsets other threads handed out past the end of the previous block are dropped here.
    m_BlockCursor.store(static_cast<uint32_t>(count), std::memory_order_release);
    m_LargeBlockCount.store(count + 1, std::memory_order_release);
    return true;
}

bool BucketAllocator::GrowBucket(BucketInfo& bucket, int32_t seenVersion)
{
    Mutex::AutoLock growthLock(bucket.growthLock);
    // Another thread added a block while this one waited: try its slots first.
    if (bucket.growthVersion.load(std::memory_order_relaxed) != seenVersion)
        return true;

    // The add is atomic so that buckets growing at once get distinct blocks without the
    // allocator lock; the result is the end of the block this bucket gets.
    const uint32_t cursor = m_BlockCursor.fetch_add(static_cast<uint32_t>(kBlockSize), std::memory_order_acq_rel) +
                            static_cast<uint32_t>(kBlockSize);
    const uint32_t index = cursor & kCursorIndexMask;
    const uint32_t offset = cursor & ~kCursorIndexMask;
    if (offset > static_cast<uint32_t>(m_LargeBlockSize))
    {
        Mutex::AutoLock lock(m_Lock);
        if ((m_BlockCursor.load(std::memory_order_relaxed) & kCursorIndexMask) == index && !AddLargeBlock())
        {
            int32_t expected = 1;
            bucket.canGrow.compare_exchange_strong(expected, 0, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    char* block =
        m_LargeBlocksStart + static_cast<size_t>(index) * static_cast<size_t>(m_LargeBlockSize) + offset - kBlockSize;
    AssertMsg(block == GetBlockFromPtr(block), MORVO_ASSERTION_TEXT("ptr == GetBlockFromPtr(ptr)"));
    bucket.growthVersion.fetch_add(1, std::memory_order_relaxed);
    *reinterpret_cast<int32_t*>(block) = bucket.elementSize;
    // Published with the slots by the push below (a full barrier).
    if (m_BlockBuckets != nullptr)
        m_BlockBuckets[static_cast<size_t>(block - m_LargeBlocksStart) / kBlockSize] =
            static_cast<uint16_t>(GetBucketIndex(bucket));

    // Link the new slots into one chain in address order and push it with one exchange.
    const size_t stride = static_cast<size_t>(bucket.slotStride);
    char* const blockEnd = block + kBlockSize;
    char* first = block + kBlockHeaderSize;
    char* last = nullptr;
    for (char* slot = first; slot + stride <= blockEnd; slot += stride)
    {
        SlotWords(slot)[1] = 0;
        if (last != nullptr)
            SlotWords(last)[0] = reinterpret_cast<uint64_t>(slot);
        last = slot;
    }
    if (last == nullptr)
        return true;
    AtomicWord128 expected;
    expected.lo = __atomic_load_n(&bucket.freeStack.lo, __ATOMIC_ACQUIRE);
    expected.hi = __atomic_load_n(&bucket.freeStack.hi, __ATOMIC_ACQUIRE);
    for (;;)
    {
        __atomic_store_n(&SlotWords(last)[0], expected.lo, __ATOMIC_RELAXED);
        const AtomicWord128 desired = {reinterpret_cast<uint64_t>(first), expected.hi + 1};
        if (AtomicCompareExchange128(&bucket.freeStack, desired, &expected))
            return true;
    }
}

BucketAllocator::ThreadCache* BucketAllocator::FindOrCreateThreadCache()
{
    if (t_BucketThreadCachesEnded)
        return nullptr;
    // Search the thread's list, dropping the caches of allocators that are gone, and move the
    // one found to the front.
    ThreadCache** link = &t_BucketThreadCaches;
    while (ThreadCache* cache = *link)
    {
        BucketAllocator* owner = cache->owner.load(std::memory_order_relaxed);
        if (owner == nullptr)
        {
            *link = cache->nextOfThread;
            FreeThreadCache(cache);
            continue;
        }
        if (owner == this)
        {
            *link = cache->nextOfThread;
            cache->nextOfThread = t_BucketThreadCaches;
            t_BucketThreadCaches = cache;
            return cache;
        }
        link = &cache->nextOfThread;
    }

    // System memory: the allocator's own bookkeeping cannot come from an allocator. Whole cache
    // lines, so that the caches of two threads never share one.
    const size_t bytes = (sizeof(ThreadCache) + m_BucketCount * sizeof(ThreadCache::Bin) + 63) & ~size_t(63);
    void* memory = LowLevelAllocator::Malloc(bytes, 64);
    if (memory == nullptr)
        return nullptr;
    ThreadCache* cache = new (memory) ThreadCache();
    cache->binCount = m_BucketCount;
    for (size_t i = 0; i < m_BucketCount; ++i)
    {
        ThreadCache::Bin* bin = new (&cache->Bins()[i]) ThreadCache::Bin();
        bin->head = nullptr;
        bin->count = 0;
        bin->unpublished.store(0, std::memory_order_relaxed);
        bin->publishedSeen = m_Buckets[i].usedCount.load(std::memory_order_relaxed);
        bin->peakSeen = m_Buckets[i].peakUsedCount.load(std::memory_order_relaxed);
    }
    cache->nextOfThread = t_BucketThreadCaches;
    cache->prevOfOwner = nullptr;
    {
        Mutex::AutoLock lock(CacheRegistryLock());
        cache->owner.store(this, std::memory_order_relaxed);
        cache->nextOfOwner = m_ThreadCaches;
        if (m_ThreadCaches != nullptr)
            m_ThreadCaches->prevOfOwner = cache;
        m_ThreadCaches = cache;
    }
    t_BucketThreadCaches = cache;
    // Registers the destructor that gives the caches back when the thread ends.
    t_BucketThreadCachesAtExit.armed = true;
    return cache;
}

void BucketAllocator::DrainThreadCache(ThreadCache& cache)
{
    for (size_t i = 0; i < cache.binCount && i < m_BucketCount; ++i)
    {
        ThreadCache::Bin& bin = cache.Bins()[i];
        BucketInfo& bucket = m_Buckets[i];
        if (bin.head != nullptr)
        {
            void* first = SortSlotsByAddress(bin.head);
            void* last = first;
            while (NextSlot(last) != nullptr)
                last = NextSlot(last);
            PushSlots(bucket, first, last);
            bin.head = nullptr;
            bin.count = 0;
        }
        const int32_t unpublished = bin.unpublished.load(std::memory_order_relaxed);
        if (unpublished != 0)
        {
            bucket.usedCount.fetch_add(unpublished, std::memory_order_relaxed);
            bin.unpublished.store(0, std::memory_order_relaxed);
        }
    }
    if (cache.prevOfOwner != nullptr)
        cache.prevOfOwner->nextOfOwner = cache.nextOfOwner;
    else
        m_ThreadCaches = cache.nextOfOwner;
    if (cache.nextOfOwner != nullptr)
        cache.nextOfOwner->prevOfOwner = cache.prevOfOwner;
    cache.nextOfOwner = nullptr;
    cache.prevOfOwner = nullptr;
    cache.owner.store(nullptr, std::memory_order_relaxed);
}

void BucketAllocator::ThreadCleanup()
{
    // Drained caches stay in the thread's list without an owner and are freed by its next search.
    ThreadCache* cache = t_BucketThreadCaches;
    for (; cache != nullptr; cache = cache->nextOfThread)
    {
        if (cache->owner.load(std::memory_order_relaxed) == this)
            break;
    }
    if (cache == nullptr)
        return;
    Mutex::AutoLock lock(CacheRegistryLock());
    DrainThreadCache(*cache);
}

int32_t BucketAllocator::RaisePeak(BucketInfo& bucket, int32_t used)
{
    int32_t peak = bucket.peakUsedCount.load(std::memory_order_relaxed);
    while (used > peak && !bucket.peakUsedCount.compare_exchange_weak(peak, used, std::memory_order_relaxed))
    {
    }
    return used > peak ? used : peak;
}

void* BucketAllocator::Allocate(size_t size, int align)
{
    if (!CanAllocate(size, align) || m_Buckets == nullptr)
        return nullptr;
    return AllocateSmall(size, align);
}

// The thread's cache for the bucket is empty (or the thread has none): refill it from the
// shared stack, growing the bucket when that is empty too.
void* BucketAllocator::AllocateFromSharedStack(size_t size, int align, size_t index)
{
    BucketInfo& bucket = m_Buckets[index];
    ThreadCache* cache = GetThreadCache();
    for (;;)
    {
        void* slot = nullptr;
        if (cache != nullptr)
        {
            // The inline path finds only the thread's most recently used cache; this one may
            // still hold slots.
            ThreadCache::Bin& bin = cache->Bins()[index];
            slot = bin.head;
            if (slot != nullptr)
            {
                bin.head = NextSlot(slot);
                --bin.count;
            }
            else
            {
                int32_t taken = 0;
                slot = PopSlots(bucket, kThreadCacheBatch, &taken);
                if (slot != nullptr)
                {
                    bin.head = NextSlot(slot);
                    bin.count = taken - 1;
                }
            }
            if (slot != nullptr)
                CountCachedAllocation(*cache, index);
        }
        else if ((slot = PopSlot(bucket)) != nullptr)
        {
            RaisePeak(bucket, bucket.usedCount.fetch_add(1, std::memory_order_relaxed) + 1);
        }
        if (slot != nullptr)
        {
            SlotWords(slot)[1] = ~uint64_t(0);
            return AllocationHeader::Init(slot, size, static_cast<size_t>(align > 0 ? align : 1))->GetUserPtr();
        }
        if (bucket.canGrow.load(std::memory_order_relaxed) == 0)
            return nullptr;
        const int32_t version = bucket.growthVersion.load(std::memory_order_relaxed);
        if (!GrowBucket(bucket, version))
            return nullptr;
    }
}

void BucketAllocator::FreeSlot(void* p)
{
    DeallocateSmall(AllocationHeader::GetHeader(p));
}

void BucketAllocator::DeallocateSlow(void* slot, size_t index, ThreadCache* cache)
{
    BucketInfo& bucket = m_Buckets[index];
    if (cache == nullptr || cache->owner.load(std::memory_order_relaxed) != this)
        cache = GetThreadCache();
    if (cache == nullptr)
    {
        PushSlot(bucket, slot);
        bucket.usedCount.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    ThreadCache::Bin& bin = cache->Bins()[index];
    SlotWords(slot)[0] = reinterpret_cast<uint64_t>(bin.head);
    bin.head = slot;
    if (++bin.count >= kThreadCacheCapacity)
    {
        // Half of the cache goes back to the shared stack, the most recently freed half stays.
        void* last = slot;
        for (int32_t i = 1; i < kThreadCacheCapacity - kThreadCacheBatch; ++i)
            last = NextSlot(last);
        void* spill = NextSlot(last);
        void* spillLast = spill;
        while (NextSlot(spillLast) != nullptr)
            spillLast = NextSlot(spillLast);
        SlotWords(last)[0] = 0;
        bin.count = kThreadCacheCapacity - kThreadCacheBatch;
        PushSlots(bucket, spill, spillLast);
    }
    int32_t unpublished = bin.unpublished.load(std::memory_order_relaxed) - 1;
    if (unpublished <= -kPublishThreshold)
    {
        bin.publishedSeen = bucket.usedCount.fetch_add(unpublished, std::memory_order_relaxed) + unpublished;
        unpublished = 0;
    }
    bin.unpublished.store(unpublished, std::memory_order_relaxed);
}

void BucketAllocator::Deallocate(void* p)
{
    // A pointer from elsewhere has no block of ours in front of it to read the bucket from.
    if (!Contains(p))
        return;
    FreeSlot(p);
}

bool BucketAllocator::TryDeallocate(void* p)
{
    if (!Contains(p))
        return false;
    FreeSlot(p);
    return true;
}

void* BucketAllocator::Reallocate(void* p, size_t size, int align)
{
    if (p == nullptr)
        return Allocate(size, align);
    if (size == 0)
    {
        Deallocate(p);
        return nullptr;
    }
    // Not ours: neither its size nor its contents can be known, and it is left as it is.
    if (!Contains(p))
        return nullptr;
    const int32_t elementSize = GetElementSizeOfBlock(GetBlockFromPtr(p));
    if (size <= static_cast<size_t>(elementSize) && align <= kMaxAlignment)
    {
        AllocationHeader* header = AllocationHeader::GetHeader(p);
        void* slot = header->GetRawPtr();
        const size_t alignment = static_cast<size_t>(align > 0 ? align : 1);
        // The block stays where it is only when the new alignment keeps the header in place.
        if (AllocationHeader::CalculatePadding(slot, alignment) == header->GetPaddingCount())
        {
            AllocationHeader::Init(slot, size, alignment);
            return p;
        }
    }
    void* newPtr = Allocate(size, align);
    if (newPtr == nullptr)
        return nullptr;
    std::memcpy(newPtr, p, std::min(static_cast<size_t>(elementSize), size));
    FreeSlot(p);
    return newPtr;
}

size_t BucketAllocator::GetPtrSize(const void* p) const
{
    if (!Contains(p))
        return 0;
    return static_cast<size_t>(GetElementSizeOfBlock(GetBlockFromPtr(p)));
}

size_t BucketAllocator::GetRequestedPtrSize(const void* p) const
{
    return AllocationHeader::GetHeader(p)->GetRequestedSize();
}

AllocationRootWithSalt* BucketAllocator::GetOwnerSlot(const void* p) const
{
    return reinterpret_cast<AllocationRootWithSalt*>(static_cast<char*>(const_cast<void*>(p)) - 8);
}

int32_t BucketAllocator::GetUsedCount(size_t bucketIndex) const
{
    int32_t used = m_Buckets[bucketIndex].usedCount.load(std::memory_order_relaxed);
    for (const ThreadCache* cache = m_ThreadCaches; cache != nullptr; cache = cache->nextOfOwner)
        used += cache->Bins()[bucketIndex].unpublished.load(std::memory_order_relaxed);
    return used;
}

size_t BucketAllocator::GetAllocatedMemorySize() const
{
    if (m_Buckets == nullptr)
        return 0;
    Mutex::AutoLock lock(CacheRegistryLock());
    size_t total = 0;
    for (size_t i = 0; i < m_BucketCount; ++i)
        total += static_cast<size_t>(GetUsedCount(i)) * static_cast<size_t>(m_Buckets[i].elementSize);
    return total;
}

// Every live block is counted in exactly one bucket's used count, so their sum is the number of
// allocations. Keeping no shared counter spares every allocation and free an atomic operation
// on a cache line that all threads would contend for.
int32_t BucketAllocator::GetNumberOfAllocations() const
{
    if (m_Buckets == nullptr)
        return 0;
    Mutex::AutoLock lock(CacheRegistryLock());
    int32_t total = 0;
    for (size_t i = 0; i < m_BucketCount; ++i)
        total += GetUsedCount(i);
    return total;
}

size_t BucketAllocator::GetReservedMemorySize() const
{
    return static_cast<size_t>(m_LargeBlockCount.load(std::memory_order_relaxed)) *
           static_cast<size_t>(m_LargeBlockSize);
}

size_t BucketAllocator::GetPeakAllocatedMemorySize() const
{
    size_t total = 0;
    for (size_t i = 0; i < m_BucketCount && m_Buckets != nullptr; ++i)
        total += static_cast<size_t>(m_Buckets[i].peakUsedCount.load(std::memory_order_relaxed)) *
                 static_cast<size_t>(m_Buckets[i].elementSize);
    return total;
}

void BucketAllocator::WalkAllocations(AllocationWalkCallback allocationCallback,
                                      MemoryRegionWalkCallback regionCallback, WalkFinishCallback finishCallback)
{
    Mutex::AutoLock lock(m_Lock);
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

    std::snprintf(name, sizeof(name), "%s: Virtual Memory Block", GetName());
    reportRegion(m_ReservedStart, m_ReservedSize);

    const size_t largeBlockSize = static_cast<size_t>(m_LargeBlockSize);
    const uint32_t cursor = m_BlockCursor.load(std::memory_order_acquire);
    const int count = m_LargeBlockCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        char* largeBlock = m_LargeBlocksStart + static_cast<size_t>(i) * largeBlockSize;
        std::snprintf(name, sizeof(name), "BucketAllocator Large Block %d", i);
        reportRegion(largeBlock, largeBlockSize);

        size_t end = largeBlockSize;
        if (static_cast<uint32_t>(i) == (cursor & kCursorIndexMask))
            end = std::min(end, static_cast<size_t>(cursor & ~kCursorIndexMask));
        for (size_t offset = 0; offset + kBlockSize <= end; offset += kBlockSize)
        {
            char* block = largeBlock + offset;
            // A block that a growing bucket has claimed but not yet set up still reads 0.
            const int32_t elementSize = GetElementSizeOfBlock(block);
            if (elementSize <= 0 || elementSize > m_LargestBucketSize || elementSize % m_BucketGranularity != 0)
                continue;
            const size_t stride = static_cast<size_t>(SlotStrideFor(elementSize));
            for (char* slot = block + kBlockHeaderSize; slot + stride <= block + kBlockSize; slot += stride)
            {
                if (SlotWords(slot)[1] == 0 || allocationCallback == nullptr)
                    continue;
                AllocationHeader* header = AllocationHeader::ParseHeaderInWalk(slot);
                const size_t requested = header->GetRequestedSize();
                AllocationWalkData data;
                data.memoryPointer = slot;
                data.memorySize = stride;
                data.overheadSize = static_cast<int32_t>(stride - requested);
                data.paddingSize = static_cast<int32_t>(reinterpret_cast<char*>(header) - slot);
                data.ownerSlot = header->GetOwnerSlot();
                allocationCallback(header->GetUserPtr(), requested, nullptr, 0, &data);
            }
        }
        finish();
    }

    std::snprintf(name, sizeof(name), "BucketAllocator Bucket Control Structure");
    reportRegion(m_Buckets, m_BucketCount * sizeof(BucketInfo));
    finish();
    finish();
}
