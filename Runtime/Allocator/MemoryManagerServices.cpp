// Services of the memory manager beside routing: the allocation lock, the disallow window,
// allocation logging, statistics, custom allocators and the memory overview.
#include "Runtime/Allocator/MemoryManager.h"

#include "PlatformDependent/System/ProcessMemoryBarrier.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Threads/CurrentThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace
{
// ---- Allocation lock state. A request counts itself in flight on its thread's record and then
// reads the flag; the locker sets the flag, runs a process-wide barrier (or relies on the
// requests' own fences where there is none) and then adds up the records, so at least one of
// the two sees the other.
std::atomic<MemoryManager::MemoryLock::LockCallback> g_LockCallback{nullptr};
std::atomic<int32_t> g_WaitingCount{0};
std::atomic<int32_t> g_LockRetryCount{0};

// Never destroyed: requests may pass the gate during static destruction.
Mutex& GetLockMutex()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

Mutex& GetHandOverMutex()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

// Set while log callbacks run on this thread, so that their own allocations are not logged.
constinit thread_local bool t_InAllocationLog = false;

float ToMiB(size_t bytes)
{
    return static_cast<float>(bytes) * (1.0f / 1048576.0f);
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

void PrintAllocation(const AllocationLogDetails& details)
{
    const size_t total = GetMemoryManager().GetTotalAllocatedMemory();
    printf_console("%s (0x%p): %11zu\tTotal: %.2fMB (%zu) in %s:%d\n", details.operation, details.ptr, details.size,
                   ToMiB(total), total, OrEmpty(details.file), details.line);
}

void PrintDeallocation(const AllocationLogDetails& details)
{
    const size_t total = GetMemoryManager().GetTotalAllocatedMemory() - details.size;
    printf_console("%s (0x%p): -%11zu\tTotal: %.2fMB (%zu)\n", details.operation, details.ptr, details.size,
                   ToMiB(total), total);
}

class LogScope
{
public:
    LogScope() { t_InAllocationLog = true; }
    ~LogScope() { t_InAllocationLog = false; }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Allocation lock

bool MemoryManager::MemoryLock::IsLock()
{
    return g_AllocationRequestFlags.allocationLocked.load(std::memory_order_relaxed) == 1;
}

int MemoryManager::MemoryLock::LockRetryCount()
{
    return g_LockRetryCount.load(std::memory_order_relaxed);
}

void MemoryManager::MemoryLock::WaitAtGate(AllocationThreadState& thread, BaseAllocator* allocator)
{
    if (allocator != nullptr && allocator->IgnoresMemoryLock())
        return;
    // Locked: step out of the count, wait for the unlock (or for a hand-over run), then enter.
    thread.LeaveRequestBeforeWait();
    if (LockCallback callback = g_LockCallback.load())
        callback(allocator);
    g_WaitingCount.fetch_add(1);
    GetLockMutex().BlockUntilUnlocked();
    // Counted in flight again before the waiting count drops: the locker, once it sees no
    // request waiting, sees this one in flight and waits for it.
    thread.EnterRequestAfterWait();
    g_WaitingCount.fetch_sub(1);
    GetHandOverMutex().BlockUntilUnlocked();
}

void MemoryManager::MemoryLock::LockAllocations(LockCallback callback)
{
    using Clock = std::chrono::steady_clock;
    g_LockCallback.store(callback);
    g_LockRetryCount.store(0, std::memory_order_relaxed);
    Mutex& lockMutex = GetLockMutex();
    Mutex& handOverMutex = GetHandOverMutex();
    lockMutex.Lock();
    g_AllocationRequestFlags.allocationLocked.exchange(1);
    // Requests that counted themselves without a fence are visible from here on, and those
    // that did not yet read the flag will see it.
    ProcessMemoryBarrier();

    Clock::time_point noted = Clock::now();
    std::chrono::milliseconds limit(5);
    while (AllocationThreadState::SumInFlight() > 0)
    {
        CurrentThread::Yield();
        if (Clock::now() - noted <= limit)
            continue;
        // A request in flight may wait for one blocked at the gate: let the blocked ones run
        // once, then take the lock back before they leave the hand-over.
        g_LockRetryCount.fetch_add(1, std::memory_order_relaxed);
        limit = std::min(limit * 2, std::chrono::milliseconds(100));
        handOverMutex.Lock();
        lockMutex.Unlock();
        while (g_WaitingCount.load() > 0)
            CurrentThread::Yield();
        lockMutex.Lock();
        handOverMutex.Unlock();
        noted = Clock::now();
    }
}

void MemoryManager::MemoryLock::UnlockAllocations()
{
    g_AllocationRequestFlags.allocationLocked.exchange(0);
    g_LockCallback.store(nullptr);
    GetLockMutex().Unlock();
}

// ---------------------------------------------------------------------------------------------
// Disallow window

void MemoryManager::DisallowAllocationsOnThisThread()
{
    t_AllocationDisallowed = true;
}

void MemoryManager::AllowAllocationsOnThisThread()
{
    t_AllocationDisallowed = false;
}

void MemoryManager::CheckDisallowAllocation(const MemLabelId& label)
{
    Assert(!IsTempLabel(label));
    CheckDisallowedRegularAllocation(label);
}

void MemoryManager::ReportDisallowedAllocation(const MemLabelId& label)
{
    // Cleared first, so that the report itself may allocate.
    t_AllocationDisallowed = false;
    WarningStringMsg("CheckDisalowAllocation. Allocating memory when it is not allowed to allocate memory. Label used "
                     "for allocation: %s.\n",
                     GetLabelName(label));
}

// ---------------------------------------------------------------------------------------------
// Allocation logging

void MemoryManager::RegisterConsoleLogCallbacks()
{
    m_AllocationLogCallbacks.Register(&PrintAllocation);
    m_DeallocationLogCallbacks.Register(&PrintDeallocation);
}

void MemoryManager::StartLoggingAllocations(size_t threshold, bool logTemporaryAllocations)
{
    m_LogThreshold = threshold;
    m_LogTempAllocations = logTemporaryAllocations;
    m_LogAllocations = true;
    UpdateTemporaryAllocatorRoute();
}

void MemoryManager::StopLoggingAllocations()
{
    m_LogAllocations = false;
    m_LogTempAllocations = false;
    UpdateTemporaryAllocatorRoute();
}

void MemoryManager::LogAllocation(void* ptr, BaseAllocator* allocator, size_t size, int64_t align,
                                  const MemLabelId& label, const char* operation, const char* file, int line)
{
    const bool toCallbacks = m_LogAllocations && size >= m_LogThreshold;
    const bool toConsole = allocator != nullptr && allocator->GetLogAllocations();
    if ((!toCallbacks && !toConsole) || t_InAllocationLog) [[likely]]
        return;
    LogScope scope;
    if (toCallbacks)
    {
        const AllocationLogDetails details = {ptr, size, align, label, operation, file, line};
        m_AllocationLogCallbacks.Invoke(details);
    }
    if (toConsole)
    {
        const size_t allocated = allocator->GetAllocatedMemorySize();
        printf_console("Allocator(%s).%s (0x%p): %11zu\tTotal: %.2fMB (%zu) in %s:%d\n", allocator->GetName(),
                       operation, ptr, size, ToMiB(allocated), allocated, OrEmpty(file), line);
    }
}

void MemoryManager::LogDeallocation(void* ptr, BaseAllocator* allocator, size_t size, const MemLabelId& label,
                                    const char* operation, const char* file, int line)
{
    const bool toCallbacks = m_LogAllocations && size >= m_LogThreshold;
    const bool toConsole = allocator != nullptr && allocator->GetLogAllocations();
    if ((!toCallbacks && !toConsole) || t_InAllocationLog) [[likely]]
        return;
    LogScope scope;
    if (toCallbacks)
    {
        const AllocationLogDetails details = {ptr, size, -1, label, operation, file, line};
        m_DeallocationLogCallbacks.Invoke(details);
    }
    if (toConsole)
    {
        const size_t allocated = allocator->GetAllocatedMemorySize();
        printf_console("Allocator(%s).%s (0x%p): -%11zu\tTotal: %.2fMB (%zu) in %s:%d\n", allocator->GetName(),
                       operation, ptr, size, ToMiB(allocated), allocated, OrEmpty(file), line);
    }
}

void MemoryManager::LogTemporaryAllocation(void* ptr, size_t size, size_t align, const MemLabelId& label,
                                           const char* operation, const char* file, int line)
{
    if (!m_LogAllocations || !m_LogTempAllocations || size < m_LogThreshold || t_InAllocationLog) [[likely]]
        return;
    LogScope scope;
    const AllocationLogDetails details = {ptr, size, static_cast<int64_t>(align), label, operation, file, line};
    m_AllocationLogCallbacks.Invoke(details);
}

void MemoryManager::LogGenericDeallocation(void* ptr, BaseAllocator* allocator, const char*, int)
{
    const bool toConsole = allocator->GetLogAllocations();
    if ((!m_LogAllocations && !toConsole) || t_InAllocationLog) [[likely]]
        return;
    LogScope scope;
    const size_t size = allocator->GetRequestedPtrSize(ptr);
    if (m_LogAllocations)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("Generic Deallocate (0x%p): -%11zu\tTotal: %.2fMB (%zu)\n", ptr, size, ToMiB(total), total);
    }
    if (toConsole)
    {
        const size_t allocated = allocator->GetAllocatedMemorySize();
        printf_console("Allocator(%s).GenericDeallocate (0x%p): -%11zu\tTotal: %.2fMB (%zu)\n", allocator->GetName(),
                       ptr, size, ToMiB(allocated), allocated);
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

size_t MemoryManager::GetAllocatedMemory(const MemLabelId& label)
{
    const int32_t identifier = label.identifier;
    if (identifier == kMemTempAllocId && m_TempAllocator != nullptr)
        return m_TempAllocator->GetAllocatedMemorySize();
    if (identifier >= 0 && identifier < kMemLabelCount)
    {
        if (m_PerThreadStatistics)
            return static_cast<size_t>(AllocationThreadState::SumLabelBytes(identifier));
        return static_cast<size_t>(m_LabelStatistics[identifier].allocatedBytes.load(std::memory_order_relaxed));
    }
    BaseAllocator* allocator = GetCustomAllocator(identifier);
    return allocator ? allocator->GetAllocatedMemorySize() : 0;
}

size_t MemoryManager::GetAllocationCount(const MemLabelId& label)
{
    const int32_t identifier = label.identifier;
    if (identifier >= 0 && identifier < kMemLabelCount)
    {
        if (m_PerThreadStatistics)
            return static_cast<size_t>(AllocationThreadState::SumLabelCount(identifier));
        return static_cast<size_t>(m_LabelStatistics[identifier].allocationCount.load(std::memory_order_relaxed));
    }
    BaseAllocator* allocator = GetCustomAllocator(identifier);
    return allocator ? static_cast<size_t>(allocator->GetNumberOfAllocations()) : 0;
}

namespace
{
// Adds one statistic over the fallback allocator, the bucket allocator, every allocator of the
// array and every used custom slot.
template<typename TRead>
size_t SumOverAllocators(BaseAllocator* fallback, BaseAllocator* bucket, BaseAllocator* const* allocators, int count,
                         const uintptr_t* customSlots, int customSlotCount, Mutex& customLock, TRead read)
{
    size_t total = 0;
    if (fallback != nullptr)
        total += read(*fallback);
    if (bucket != nullptr)
        total += read(*bucket);
    for (int i = 0; i < count; ++i)
    {
        if (allocators[i] != nullptr)
            total += read(*allocators[i]);
    }
    Mutex::AutoLock lock(customLock);
    for (int i = 0; i < customSlotCount; ++i)
    {
        if (customSlots[i] > static_cast<uintptr_t>(customSlotCount))
            total += read(*reinterpret_cast<BaseAllocator*>(customSlots[i]));
    }
    return total;
}
} // namespace

size_t MemoryManager::GetTotalAllocatedMemory()
{
    return SumOverAllocators(m_FallbackAllocator, m_BucketAllocator, m_Allocators, m_NumAllocators, m_CustomAllocators,
                             kMaxCustomAllocators, m_CustomLock,
                             [](const BaseAllocator& a) { return a.GetAllocatedMemorySize(); });
}

size_t MemoryManager::GetTotalReservedMemory()
{
    return SumOverAllocators(m_FallbackAllocator, m_BucketAllocator, m_Allocators, m_NumAllocators, m_CustomAllocators,
                             kMaxCustomAllocators, m_CustomLock,
                             [](const BaseAllocator& a) { return a.GetReservedMemorySize(); });
}

size_t MemoryManager::GetTotalUnusedReservedMemory()
{
    // Both sums are read without locks; the difference is clamped rather than wrapped when a
    // concurrent allocation lands between them.
    const size_t reserved = GetTotalReservedMemory();
    const size_t allocated = GetTotalAllocatedMemory();
    return reserved > allocated ? reserved - allocated : 0;
}

size_t MemoryManager::GetTotalNumberOfAllocations()
{
    return SumOverAllocators(m_FallbackAllocator, m_BucketAllocator, m_Allocators, m_NumAllocators, m_CustomAllocators,
                             kMaxCustomAllocators, m_CustomLock,
                             [](const BaseAllocator& a)
                             { return static_cast<size_t>(std::max<int32_t>(a.GetNumberOfAllocations(), 0)); });
}

size_t MemoryManager::GetTotalProfilerMemory()
{
    BaseAllocator* allocator = GetAllocator(kMemProfiler);
    return allocator ? allocator->GetAllocatedMemorySize() : 0;
}

uint64_t GetUsedHeapSize()
{
    return static_cast<uint64_t>(GetMemoryManager().GetTotalAllocatedMemory());
}

int MemoryManager::GetAllocatorCount()
{
    return m_NumAllocators + m_NumCustomAllocators;
}

BaseAllocator* MemoryManager::GetAllocatorAt(int index)
{
    if (index < 0)
        return nullptr;
    if (index < m_NumAllocators)
        return m_Allocators[index];
    const int slot = index - m_NumAllocators;
    if (slot >= kMaxCustomAllocators)
        return nullptr;
    Mutex::AutoLock lock(m_CustomLock);
    const uintptr_t value = m_CustomAllocators[slot];
    return value > static_cast<uintptr_t>(kMaxCustomAllocators) ? reinterpret_cast<BaseAllocator*>(value) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Custom allocators

MemLabelId MemoryManager::AddCustomAllocator(BaseAllocator* allocator)
{
    Mutex::AutoLock lock(m_CustomLock);
    Assert(allocator->Contains(NULL) == false);
    const uint32_t freeIndex = m_FirstFreeCustomAllocator;
    if (freeIndex >= static_cast<uint32_t>(kMaxCustomAllocators))
    {
        AssertString(MORVO_ASSERTION_TEXT("freeIndex != kMaxCustomAllocators"));
        // Nothing is stored: the caller gets a label that no allocator serves.
        return MemLabelId(AllocationRootWithSalt::kNoRoot, kNoLabel);
    }
    m_FirstFreeCustomAllocator = static_cast<uint32_t>(m_CustomAllocators[freeIndex]);
    m_CustomAllocators[freeIndex] = reinterpret_cast<uintptr_t>(allocator);
    m_CustomFallbackLabels[freeIndex] = kNoLabel;
    ++m_NumCustomAllocators;
    return MemLabelId(AllocationRootWithSalt::kNoRoot, kMemFirstCustomLabel + static_cast<int32_t>(freeIndex));
}

BaseAllocator* MemoryManager::RemoveCustomAllocator(const MemLabelId& label)
{
    Mutex::AutoLock lock(m_CustomLock);
    const int32_t identifier = label.identifier;
    if (identifier < kMemLabelCount)
    {
        AssertString(MORVO_ASSERTION_TEXT("GetLabelIdentifier(label) >= kMemLabelCount"));
        return nullptr;
    }
    if (identifier >= kMemFirstCustomLabel + kMaxCustomAllocators)
        return nullptr;
    const int32_t slot = identifier - kMemFirstCustomLabel;
    const uintptr_t value = m_CustomAllocators[slot];
    if (value <= static_cast<uintptr_t>(kMaxCustomAllocators))
        return nullptr;
    m_CustomAllocators[slot] = m_FirstFreeCustomAllocator;
    m_FirstFreeCustomAllocator = static_cast<uint32_t>(slot);
    --m_NumCustomAllocators;
    return reinterpret_cast<BaseAllocator*>(value);
}

// ---------------------------------------------------------------------------------------------
// External allocations

namespace
{
struct ExternalAllocation
{
    size_t size;
    const void* relatedPtr;
    const char* file;
    int32_t line;
};

// Nodes are the profiler's bookkeeping, charged to the map's own root.
using ExternalAllocationMap =
    std::map<const void*, ExternalAllocation, std::less<const void*>,
             stl_allocator<std::pair<const void* const, ExternalAllocation>, kMemMemoryProfilerId>>;

// The registry: created on first registration, destroyed when it becomes empty or at exit.
// The map pointer and the records change only under the mutex; the total is read without it.
ExternalAllocationMap* g_ExternalAllocations = nullptr;
std::atomic<uint64_t> g_ExternalAllocationTotal{0};
bool g_ExternalCleanupRegistered = false;

Mutex& GetExternalAllocationMutex()
{
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

void DestroyExternalAllocationMap()
{
    ExternalAllocationMap* map = g_ExternalAllocations;
    g_ExternalAllocations = nullptr;
    if (map == nullptr)
        return;
    map->~ExternalAllocationMap();
    DeallocateAsRoot(map, kMemManager, alignof(ExternalAllocationMap), "Profiler", "External Allocation Tracking",
                     __FILE__, __LINE__);
}

void DestroyExternalAllocationMapAtExit()
{
    Mutex::AutoLock lock(GetExternalAllocationMutex());
    DestroyExternalAllocationMap();
}
} // namespace

void MemoryManager::RegisterExternalAllocation(const void* ptr, size_t size, const void* relatedPtr, const char* file,
                                               int line)
{
    Mutex::AutoLock lock(GetExternalAllocationMutex());
    if (g_ExternalAllocations == nullptr)
    {
        // Made as an owner root, so that the map and its nodes are charged to it; the root is
        // the current owner while the map is constructed.
        void* memory = AllocateAsRoot(sizeof(ExternalAllocationMap), kMemManager, alignof(ExternalAllocationMap),
                                      "Profiler", "External Allocation Tracking", __FILE__, __LINE__);
        g_ExternalAllocations = new (memory) ExternalAllocationMap();
        PopMemoryOwner();
        if (!g_ExternalCleanupRegistered)
        {
            g_ExternalCleanupRegistered = true;
            std::atexit(&DestroyExternalAllocationMapAtExit);
        }
    }
    auto found = g_ExternalAllocations->find(ptr);
    if (found != g_ExternalAllocations->end())
    {
        // The first record stays, and the total and the profiler are left as they are: adding
        // the size again would count bytes that no unregistration ever takes back.
        const ExternalAllocation& existing = found->second;
        ErrorStringMsg("allocation 0x%p already registered @ %s:l%d size %zu; now calling from %s:l%d size %zu?", ptr,
                       OrEmpty(existing.file), existing.line, existing.size, OrEmpty(file), line, size);
        return;
    }
    const void* related = relatedPtr != nullptr ? relatedPtr : ptr;
    g_ExternalAllocations->emplace(ptr, ExternalAllocation{size, related, file, line});
    g_ExternalAllocationTotal.fetch_add(size, std::memory_order_relaxed);
    MemoryProfiler::Get().AddExternalMemory(related, size);
}

void MemoryManager::UnregisterExternalAllocation(const void* ptr, const char*, int)
{
    if (ptr == nullptr)
        return;
    Mutex::AutoLock lock(GetExternalAllocationMutex());
    if (g_ExternalAllocations == nullptr)
        return;
    auto found = g_ExternalAllocations->find(ptr);
    if (found == g_ExternalAllocations->end())
        return;
    const ExternalAllocation record = found->second;
    g_ExternalAllocationTotal.fetch_sub(record.size, std::memory_order_relaxed);
    g_ExternalAllocations->erase(found);
    MemoryProfiler::Get().RemoveExternalMemory(record.relatedPtr, record.size);
    if (g_ExternalAllocations->empty())
        DestroyExternalAllocationMap();
}

void MemoryManager::SetExternalAllocationRelatedPointer(const void* ptr, const void* relatedPtr)
{
    Mutex::AutoLock lock(GetExternalAllocationMutex());
    if (g_ExternalAllocations == nullptr)
        return;
    auto found = g_ExternalAllocations->find(ptr);
    if (found == g_ExternalAllocations->end())
        return;
    ExternalAllocation& record = found->second;
    MemoryProfiler::Get().RemoveExternalMemory(record.relatedPtr, record.size);
    record.relatedPtr = relatedPtr != nullptr ? relatedPtr : ptr;
    MemoryProfiler::Get().AddExternalMemory(record.relatedPtr, record.size);
}

size_t MemoryManager::GetAllocatedMemoryForGraphicsDriver() const
{
    return static_cast<size_t>(g_ExternalAllocationTotal.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------------------------------------
// Memory overview

void MemoryManager::WriteMemoryOverview(char* buffer, size_t capacity)
{
    static const char kHeading[] = "Memory overview\n\n";
    if (buffer == nullptr || capacity < sizeof(kHeading))
        return;
    std::memcpy(buffer, kHeading, sizeof(kHeading));
    size_t used = sizeof(kHeading) - 1;

    auto append = [&](BaseAllocator* allocator) -> bool
    {
        char line[256];
        const int length = std::snprintf(line, sizeof(line), "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n",
                                         allocator->GetName(), allocator->GetAllocatedMemorySize(),
                                         allocator->GetPeakAllocatedMemorySize(), allocator->GetReservedMemorySize());
        if (length < 0 || length >= static_cast<int>(sizeof(line)))
            return true; // skipped
        if (used + static_cast<size_t>(length) + 1 > capacity)
            return false; // no more room
        std::memcpy(buffer + used, line, static_cast<size_t>(length) + 1);
        used += static_cast<size_t>(length);
        return true;
    };

    for (int i = 0; i < m_NumAllocators; ++i)
    {
        if (m_Allocators[i] != nullptr && !append(m_Allocators[i]))
            return;
    }
    Mutex::AutoLock lock(m_CustomLock);
    for (int i = 0; i < m_NumCustomAllocators && i < kMaxCustomAllocators; ++i)
    {
        const uintptr_t value = m_CustomAllocators[i];
        if (value > static_cast<uintptr_t>(kMaxCustomAllocators) && !append(reinterpret_cast<BaseAllocator*>(value)))
            return;
    }
}
