// Services of the memory manager beside routing: the allocation lock, the disallow window,
// allocation logging, statistics, custom allocators and the memory overview.
#include "Runtime/Allocator/MemoryManager.h"

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/BucketAllocator.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/CurrentThread.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// ---- Allocation lock state. The flag and the two counters pair with each other through
// sequentially consistent operations: a request first counts itself in flight and then reads
// the flag, the locker first sets the flag and then reads the count, so at least one of them
// sees the other.
std::atomic<int32_t> g_LockFlag{0};
std::atomic<MemoryManager::MemoryLock::LockCallback> g_LockCallback{nullptr};
std::atomic<int32_t> g_InFlightCount{0};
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

constinit thread_local bool t_DisallowAllocation = false;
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
    return g_LockFlag.load(std::memory_order_relaxed) == 1;
}

int MemoryManager::MemoryLock::LockRetryCount()
{
    return g_LockRetryCount.load(std::memory_order_relaxed);
}

void MemoryManager::MemoryLock::EnterGate(BaseAllocator* allocator)
{
    g_InFlightCount.fetch_add(1);
    if (g_LockFlag.load() == 0) [[likely]]
        return;
    if (allocator != nullptr && allocator->IgnoresMemoryLock())
        return;
    // Locked: step out of the count, wait for the unlock (or for a hand-over run), then enter.
    g_InFlightCount.fetch_sub(1);
    if (LockCallback callback = g_LockCallback.load())
        callback(allocator);
    g_WaitingCount.fetch_add(1);
    GetLockMutex().BlockUntilUnlocked();
    g_WaitingCount.fetch_sub(1);
    GetHandOverMutex().BlockUntilUnlocked();
    g_InFlightCount.fetch_add(1);
}

void MemoryManager::MemoryLock::LeaveGate()
{
    g_InFlightCount.fetch_sub(1);
}

void MemoryManager::MemoryLock::LockAllocations(LockCallback callback)
{
    using Clock = std::chrono::steady_clock;
    g_LockCallback.store(callback);
    g_LockRetryCount.store(0, std::memory_order_relaxed);
    Mutex& lockMutex = GetLockMutex();
    Mutex& handOverMutex = GetHandOverMutex();
    lockMutex.Lock();
    g_LockFlag.exchange(1);

    Clock::time_point noted = Clock::now();
    std::chrono::milliseconds limit(5);
    while (g_InFlightCount.load() > 0)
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
    g_LockFlag.exchange(0);
    g_LockCallback.store(nullptr);
    GetLockMutex().Unlock();
}

// ---------------------------------------------------------------------------------------------
// Disallow window

void MemoryManager::DisallowAllocationsOnThisThread()
{
    t_DisallowAllocation = true;
}

void MemoryManager::AllowAllocationsOnThisThread()
{
    t_DisallowAllocation = false;
}

void MemoryManager::CheckDisallowAllocation(const MemLabelId& label)
{
    Assert(!IsTempLabel(label));
    if (!t_DisallowAllocation) [[likely]]
        return;
    // Cleared first, so that the report itself may allocate.
    t_DisallowAllocation = false;
    WarningStringMsg("CheckDisalowAllocation. Allocating memory when it is not allowed to allocate memory. Label used "
                     "for allocation: %s.\n",
                     GetLabelName(label));
}

// ---------------------------------------------------------------------------------------------
// Allocation logging

bool MemoryManager::LogCallbacks::Add(AllocationLogCallback callback)
{
    for (std::atomic<AllocationLogCallback>& slot : callbacks)
    {
        AllocationLogCallback expected = nullptr;
        if (slot.compare_exchange_strong(expected, callback))
            return true;
    }
    return false;
}

void MemoryManager::LogCallbacks::Remove(AllocationLogCallback callback)
{
    for (std::atomic<AllocationLogCallback>& slot : callbacks)
    {
        AllocationLogCallback expected = callback;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

void MemoryManager::LogCallbacks::Invoke(const AllocationLogDetails& details) const
{
    for (const std::atomic<AllocationLogCallback>& slot : callbacks)
    {
        if (AllocationLogCallback callback = slot.load())
            callback(details);
    }
}

void MemoryManager::RegisterConsoleLogCallbacks()
{
    m_AllocationLogCallbacks.Add(&PrintAllocation);
    m_DeallocationLogCallbacks.Add(&PrintDeallocation);
}

bool MemoryManager::AddAllocationLogCallback(AllocationLogCallback callback)
{
    return m_AllocationLogCallbacks.Add(callback);
}

bool MemoryManager::AddDeallocationLogCallback(AllocationLogCallback callback)
{
    return m_DeallocationLogCallbacks.Add(callback);
}

void MemoryManager::RemoveAllocationLogCallback(AllocationLogCallback callback)
{
    m_AllocationLogCallbacks.Remove(callback);
}

void MemoryManager::RemoveDeallocationLogCallback(AllocationLogCallback callback)
{
    m_DeallocationLogCallbacks.Remove(callback);
}

void MemoryManager::StartLoggingAllocations(size_t threshold, bool logTemporaryAllocations)
{
    m_LogThreshold = threshold;
    m_LogTempAllocations = logTemporaryAllocations;
    m_LogAllocations = true;
}

void MemoryManager::StopLoggingAllocations()
{
    m_LogAllocations = false;
    m_LogTempAllocations = false;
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
        m_AllocationLogCallbacks.Invoke({ptr, size, align, label, operation, file, line});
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
        m_DeallocationLogCallbacks.Invoke({ptr, size, -1, label, operation, file, line});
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
    m_AllocationLogCallbacks.Invoke({ptr, size, static_cast<int64_t>(align), label, operation, file, line});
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
        return static_cast<size_t>(m_LabelInfo[identifier].allocatedBytes.load(std::memory_order_relaxed));
    BaseAllocator* allocator = GetCustomAllocator(identifier);
    return allocator ? allocator->GetAllocatedMemorySize() : 0;
}

size_t MemoryManager::GetAllocationCount(const MemLabelId& label)
{
    const int32_t identifier = label.identifier;
    if (identifier >= 0 && identifier < kMemLabelCount)
        return static_cast<size_t>(m_LabelInfo[identifier].allocationCount.load(std::memory_order_relaxed));
    BaseAllocator* allocator = GetCustomAllocator(identifier);
    return allocator ? static_cast<size_t>(allocator->GetNumberOfAllocations()) : 0;
}

size_t MemoryManager::GetTotalAllocatedMemory()
{
    size_t total = 0;
    if (m_FallbackAllocator != nullptr)
        total += m_FallbackAllocator->GetAllocatedMemorySize();
    if (m_BucketAllocator != nullptr)
        total += m_BucketAllocator->GetAllocatedMemorySize();
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        if (m_Allocators[i] != nullptr)
            total += m_Allocators[i]->GetAllocatedMemorySize();
    }
    Mutex::AutoLock lock(m_CustomLock);
    for (int i = 0; i < kMaxCustomAllocators; ++i)
    {
        if (m_CustomAllocators[i] > static_cast<uintptr_t>(kMaxCustomAllocators))
            total += reinterpret_cast<BaseAllocator*>(m_CustomAllocators[i])->GetAllocatedMemorySize();
    }
    return total;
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
// Memory overview

void MemoryManager::WriteMemoryOverview(char* buffer, size_t capacity)
{
    static const char kHeading[] = "Memory overview\n\n";
    if (buffer == nullptr || capacity < sizeof(kHeading))
        return;
    std::memcpy(buffer, kHeading, sizeof(kHeading));
    size_t used = sizeof(kHeading) - 1;

    auto append = [&](BaseAllocator* allocator) -> bool {
        char line[256];
        const int length = std::snprintf(line, sizeof(line), "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n",
                                         allocator->GetName(), allocator->GetAllocatedMemorySize(),
                                         allocator->GetPeakAllocatedMemorySize(), allocator->GetReservedMemorySize());
        if (length < 0 || length >= static_cast<int>(sizeof(line)))
            return true;  // skipped
        if (used + static_cast<size_t>(length) + 1 > capacity)
            return false;  // no more room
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
