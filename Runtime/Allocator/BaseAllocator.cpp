#include "Runtime/Allocator/BaseAllocator.h"

#include "Runtime/Allocator/MemoryManager.h"

BaseAllocator::BaseAllocator(const char* name, bool singleThreadedStatistics)
    : m_Name(name), m_AllocatorIdentifier(0), m_LogAllocations(false), m_IgnoreMemoryLock(false), m_NumAllocations(0),
      m_TotalAllocatedBytes(0), m_TotalReservedBytes(0), m_PeakAllocatedBytes(0), m_BookKeepingMemoryUsage(0),
      m_SingleThreadedStatistics(singleThreadedStatistics)
{
    m_AllocatorIdentifier = GetMemoryManager().GetVirtualAllocator().RegisterAllocator(this);
}

BaseAllocator::~BaseAllocator()
{
    if (MemoryManager* manager = GetMemoryManagerPtr())
        manager->GetVirtualAllocator().UnregisterAllocator(m_AllocatorIdentifier);
}

bool BaseAllocator::TryDeallocate(void* p)
{
    if (!Contains(p))
        return false;
    Deallocate(p);
    return true;
}

// The counters (allocated, peak, bookkeeping, count) are only written by CountAllocation and
// CountDeallocation, under this lock or by the single thread the concrete class guarantees, so
// a relaxed load followed by a relaxed store cannot lose an update.
void BaseAllocator::RegisterAllocationData(size_t requestedSize, size_t overhead)
{
    if (!m_SingleThreadedStatistics)
        m_StatsLock.WriteLock();
    CountAllocation(requestedSize, overhead);
    if (!m_SingleThreadedStatistics)
        m_StatsLock.WriteUnlock();
}

void BaseAllocator::RegisterDeallocationData(size_t requestedSize, size_t overhead)
{
    if (!m_SingleThreadedStatistics)
        m_StatsLock.WriteLock();
    CountDeallocation(requestedSize, overhead);
    if (!m_SingleThreadedStatistics)
        m_StatsLock.WriteUnlock();
}
