#include "Runtime/Allocator/TLSAllocator.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "Runtime/Allocator/LowLevelVirtualAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

constinit thread_local TLSAllocator::ThreadSlot TLSAllocator::s_ThreadSlot = {0, nullptr};

namespace
{
std::atomic<int> g_InstanceCount{0};
// Serials start at 1 so that an empty slot (serial 0) belongs to no instance. Relaxed: only
// uniqueness matters.
std::atomic<uint64_t> g_NextSerial{1};

// A thread's stack object is read on every temporary allocation, just after the header stores
// near the start of its block. The block is page-aligned; a field of the object at the same
// offset within 4 KiB as one of those stores makes the processor hold the load back as if it
// read the store (4K aliasing), which made some nested patterns three times slower. So the
// object sits at the end of a 4 KiB-aligned span of its own, and only stacks in use deeper
// than about 3.5 KiB can meet its fields.
constexpr size_t kAliasingPeriod = 4096;
// The size of an aligned class is a multiple of its alignment, so the object keeps its 64.
constexpr size_t kStackObjectOffset = kAliasingPeriod - sizeof(StackAllocator);
static_assert(sizeof(StackAllocator) <= kAliasingPeriod / 8, "the stack object is expected to be small");

StackAllocator* NewStack(char* start, size_t committed, size_t range, LowLevelVirtualAllocator* virtualAllocator)
{
    char* span = static_cast<char*>(MORVO_MALLOC_ALIGNED(kMemManager, kAliasingPeriod, kAliasingPeriod));
    return new (span + kStackObjectOffset)
        StackAllocator(start, committed, range, "ALLOC_TEMP_THREAD", virtualAllocator);
}

void DeleteStack(StackAllocator* stack)
{
    stack->~StackAllocator();
    MORVO_FREE(kMemManager, reinterpret_cast<char*>(stack) - kStackObjectOffset);
}

void LogAllocation(const void* userPtr, size_t requestedSize, void* const*, size_t, const AllocationWalkData*)
{
    DebugStringToFileFormatted(kLogMessageLog, __FILE__, __LINE__, 0, "Allocation of %i bytes at %p",
                               static_cast<int>(requestedSize), userPtr);
}
} // namespace

TLSAllocator::TLSAllocator(LowLevelVirtualAllocator* virtualAllocator, const char* name)
    : BaseAllocator(name, true), m_ThreadStacksHead(nullptr), m_ThreadStacksTail(nullptr),
      m_BlockSource(virtualAllocator, GetAllocatorIdentifier()), m_VirtualAllocator(virtualAllocator),
      m_FreeBlocks(nullptr), m_Serial(g_NextSerial.fetch_add(1, std::memory_order_relaxed))
{
    if (g_InstanceCount.fetch_add(1, std::memory_order_relaxed) > 0)
        ErrorString("Only one instance of the TLS allocator is allowed because of TLS implementation");
}

TLSAllocator::~TLSAllocator()
{
    {
        Mutex::AutoLock lock(m_Lock);
        while (ThreadStackRecord* record = m_ThreadStacksHead)
        {
            m_ThreadStacksHead = record->next;
            StackAllocator* stack = record->stack;
            m_BlockSource.DecommitMemory(stack->GetBlockStart(), stack->GetSize());
            DeleteStack(stack);
            MORVO_FREE(kMemManager, record);
        }
        m_ThreadStacksTail = nullptr;
        while (FreeBlockRecord* block = m_FreeBlocks)
        {
            m_FreeBlocks = block->next;
            MORVO_FREE(kMemManager, block);
        }
    }
    if (s_ThreadSlot.serial == m_Serial)
        s_ThreadSlot = {0, nullptr};
    g_InstanceCount.fetch_sub(1, std::memory_order_relaxed);
}

void* TLSAllocator::Reallocate(void* p, size_t size, int align)
{
    StackAllocator* stack = GetCurrentStack();
    return stack != nullptr ? stack->Reallocate(p, size, align) : nullptr;
}

void TLSAllocator::ReportCannotDeallocate(const StackAllocator* stack) const
{
    WarningStringMsg("Calling Deallocate on pointer, that can not be deallocated by allocator %s",
                     stack != nullptr ? stack->GetName() : m_Name);
}

bool TLSAllocator::Contains(const void* p) const
{
    StackAllocator* stack = GetCurrentStack();
    return stack != nullptr && stack->Contains(p);
}

bool TLSAllocator::ServesCurrentThread() const
{
    return GetCurrentStack() != nullptr;
}

size_t TLSAllocator::GetPtrSize(const void* p) const
{
    return StackAllocator::GetAllocationSize(p);
}

size_t TLSAllocator::GetAllocatedMemorySize() const
{
    Mutex::AutoLock lock(m_Lock);
    size_t total = 0;
    for (ThreadStackRecord* record = m_ThreadStacksHead; record != nullptr; record = record->next)
        total += record->stack->GetAllocatedMemorySize();
    return total;
}

size_t TLSAllocator::GetReservedMemorySize() const
{
    Mutex::AutoLock lock(m_Lock);
    size_t total = 0;
    for (ThreadStackRecord* record = m_ThreadStacksHead; record != nullptr; record = record->next)
        total += record->stack->GetReservedMemorySize();
    return total;
}

size_t TLSAllocator::GetBookKeepingMemorySize() const
{
    Mutex::AutoLock lock(m_Lock);
    size_t total = 0;
    for (ThreadStackRecord* record = m_ThreadStacksHead; record != nullptr; record = record->next)
        total += record->stack->GetBookKeepingMemorySize();
    return total;
}

bool TLSAllocator::CheckIntegrity()
{
    Mutex::AutoLock lock(m_Lock);
    return true;
}

void TLSAllocator::WalkAllocations(AllocationWalkCallback allocationCallback, MemoryRegionWalkCallback regionCallback,
                                   WalkFinishCallback finishCallback)
{
    Mutex::AutoLock lock(m_Lock);
    for (ThreadStackRecord* record = m_ThreadStacksTail; record != nullptr; record = record->prev)
        record->stack->WalkAllocations(allocationCallback, regionCallback, finishCallback);
}

bool TLSAllocator::AcquireBlock(size_t size, char** start, size_t* committed, size_t* rangeSize)
{
    const size_t pageSize = m_VirtualAllocator->GetPageSize();
    if (size > SIZE_MAX / 4)
        return false;
    const size_t committedSize = size == 0 ? pageSize : (size + pageSize - 1) / pageSize * pageSize;
    const size_t range = 2 * committedSize;

    char* block = nullptr;
    FreeBlockRecord* reused = nullptr;
    {
        Mutex::AutoLock lock(m_Lock);
        // New records go to the front, so the last match is the oldest one.
        for (FreeBlockRecord* record = m_FreeBlocks; record != nullptr; record = record->next)
        {
            if (record->size == range)
                reused = record;
        }
        if (reused != nullptr)
        {
            if (reused->prev != nullptr)
                reused->prev->next = reused->next;
            else
                m_FreeBlocks = reused->next;
            if (reused->next != nullptr)
                reused->next->prev = reused->prev;
            block = reused->start;
        }
    }
    if (reused != nullptr)
        MORVO_FREE(kMemManager, reused);
    if (block == nullptr)
        block = static_cast<char*>(m_BlockSource.ReserveMemoryBlock(range));
    if (block == nullptr)
        return false;

    const size_t done = m_BlockSource.CommitMemory(block, committedSize);
    if (done < committedSize)
    {
        // The range stays usable for a later try.
        ReturnBlock(block, done, range);
        return false;
    }
    *start = block;
    *committed = committedSize;
    *rangeSize = range;
    return true;
}

void TLSAllocator::ReturnBlock(char* start, size_t committed, size_t rangeSize)
{
    if (committed != 0)
        m_BlockSource.DecommitMemory(start, committed);
    FreeBlockRecord* record = static_cast<FreeBlockRecord*>(MORVO_MALLOC(kMemManager, sizeof(FreeBlockRecord)));
    record->start = start;
    record->size = rangeSize;
    record->prev = nullptr;
    Mutex::AutoLock lock(m_Lock);
    record->next = m_FreeBlocks;
    if (m_FreeBlocks != nullptr)
        m_FreeBlocks->prev = record;
    m_FreeBlocks = record;
}

void TLSAllocator::ThreadInitialize(size_t size)
{
    // A thread set up twice keeps its first stack, whose allocations may still be live.
    if (GetCurrentStack() != nullptr)
        return;
    char* start = nullptr;
    size_t committed = 0;
    size_t range = 0;
    if (!AcquireBlock(size, &start, &committed, &range))
    {
        ErrorStringMsg("%s: no memory for a temporary stack of %zu bytes; this thread's temporary allocations use "
                       "the fallback allocator",
                       m_Name, size);
        return;
    }
    StackAllocator* stack = NewStack(start, committed, range, m_VirtualAllocator);
    s_ThreadSlot = {m_Serial, stack};

    ThreadStackRecord* record = static_cast<ThreadStackRecord*>(MORVO_MALLOC(kMemManager, sizeof(ThreadStackRecord)));
    record->stack = stack;
    record->threadId = GetCurrentThreadID();
    record->next = nullptr;
    Mutex::AutoLock lock(m_Lock);
    record->prev = m_ThreadStacksTail;
    if (m_ThreadStacksTail != nullptr)
        m_ThreadStacksTail->next = record;
    else
        m_ThreadStacksHead = record;
    m_ThreadStacksTail = record;
}

void TLSAllocator::ThreadCleanup()
{
    StackAllocator* stack = GetCurrentStack();
    if (stack == nullptr)
        return;
    s_ThreadSlot = {0, nullptr};
    ThreadStackRecord* found = nullptr;
    {
        // Unlinked before the block is decommitted, so that no walk under the lock can be
        // reading the stack when its memory goes.
        Mutex::AutoLock lock(m_Lock);
        for (ThreadStackRecord* record = m_ThreadStacksHead; record != nullptr; record = record->next)
        {
            if (record->stack == stack)
            {
                found = record;
                break;
            }
        }
        if (found != nullptr)
        {
            if (found->prev != nullptr)
                found->prev->next = found->next;
            else
                m_ThreadStacksHead = found->next;
            if (found->next != nullptr)
                found->next->prev = found->prev;
            else
                m_ThreadStacksTail = found->prev;
        }
    }
    ReturnBlock(stack->GetBlockStart(), stack->GetSize(), stack->GetMaxSize());
    DeleteStack(stack);
    MORVO_FREE(kMemManager, found);
}

void TLSAllocator::SwitchBlock(StackAllocator* stack, size_t size)
{
    char* start = nullptr;
    size_t committed = 0;
    size_t range = 0;
    if (!AcquireBlock(size, &start, &committed, &range))
    {
        ErrorStringMsg("%s: no memory for a temporary stack of %zu bytes; the stack keeps its block of %zu bytes",
                       m_Name, size, stack->GetBlockSize());
        stack->SetRequestedBlockSize(stack->GetBlockSize());
        return;
    }
    ReturnBlock(stack->GetBlockStart(), stack->GetSize(), stack->GetMaxSize());
    stack->ReplaceBlock(start, committed, range);
}

void TLSAllocator::SetThreadBlockSize(size_t size)
{
    StackAllocator* stack = GetCurrentStack();
    if (stack == nullptr)
        return;
    if (stack->IsEmpty())
    {
        SwitchBlock(stack, size);
        return;
    }
    // Kept in the unit of block sizes, so that the frame that applies it can compare the two.
    const size_t pageSize = m_VirtualAllocator->GetPageSize();
    stack->SetRequestedBlockSize(size == 0 ? pageSize : (size + pageSize - 1) / pageSize * pageSize);
}

size_t TLSAllocator::GetThreadBlockSize() const
{
    StackAllocator* stack = GetCurrentStack();
    return stack != nullptr ? stack->GetBlockSize() : 0;
}

void TLSAllocator::SetLeakWarningEnabled(bool enabled)
{
    if (StackAllocator* stack = GetCurrentStack())
        stack->SetLeakWarningEnabled(enabled);
}

void TLSAllocator::FrameMaintenance(bool cleanup)
{
    StackAllocator* stack = GetCurrentStack();
    if (stack == nullptr)
        return;
    const size_t allocated = stack->GetAllocatedMemorySize();
    if (stack->GetLeakWarningEnabled() && allocated != 0)
    {
        WalkAllocations(&LogAllocation, nullptr, nullptr);
        DebugStringToFileFormatted(kLogMessageAssert, __FILE__, __LINE__, 0,
                                   "TLS Allocator %s, underlying allocator %s has unfreed allocations, size %d", m_Name,
                                   stack->GetName(), static_cast<int>(allocated));
    }
    if (stack->GetBlockSize() != stack->GetRequestedBlockSize() && stack->IsEmpty())
        SwitchBlock(stack, stack->GetRequestedBlockSize());
    stack->FrameMaintenance(cleanup);
}
