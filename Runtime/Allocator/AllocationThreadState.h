#pragma once
// The memory manager's record of one thread: how many of the thread's requests are inside the
// manager (the allocation lock waits for them) and the thread's share of the per-label
// statistics of the process-wide manager.

#include <atomic>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

// Per-thread record of the memory manager. Every counter has a single writer, the owning
// thread, so that a request changes only memory of its own thread, with plain stores and
// without locked instructions: shared counters written by every allocation cost more than the
// allocation itself once several threads allocate. Readers add up the records of all threads.
//
// Records are never freed: a record whose thread ended goes back to a free list with its
// counts (their sum stays right, since a block may be freed on another thread than the one
// that allocated it) and is given to the next new thread.
//
// A thread whose thread-local destructors have run uses one shared record, updated with
// atomic read-modify-write operations, for the requests it still makes while it ends.
class alignas(64) AllocationThreadState
{
public:
    // The calling thread's record; made on the thread's first request.
    static AllocationThreadState& Get();

    // A request enters the manager. Publishes the count before the caller reads the lock
    // flag: either the locking thread sees this request in flight, or this request sees the
    // flag. The fence is left to the locking thread where the system offers a process-wide
    // barrier (LockAllocations runs it after setting the flag).
    void EnterRequest()
    {
        if (m_Mode != kOwnedUnfenced) [[unlikely]]
        {
            // Sequentially consistent: a full fence of its own (the shared record has several
            // writers, and without the process-wide barrier every record fences itself).
            m_InFlight.fetch_add(1, std::memory_order_seq_cst);
            return;
        }
        m_InFlight.store(m_InFlight.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Keeps the compiler from reading the flag before the count is stored; the processor
        // is ordered by the locking thread's process-wide barrier.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }

    // Release: the request's work on the allocator happens before the locking thread sees it
    // leave.
    void LeaveRequest()
    {
        if (m_Mode == kShared) [[unlikely]]
            m_InFlight.fetch_sub(1, std::memory_order_seq_cst);
        else
            m_InFlight.store(m_InFlight.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }

    // A request blocked at the gate enters after the lock was released or handed over to it.
    // Sequentially consistent, so that the locking thread, once it sees the blocked request
    // stop waiting, also sees it in flight.
    void EnterRequestAfterWait() { m_InFlight.fetch_add(1, std::memory_order_seq_cst); }
    void LeaveRequestBeforeWait() { m_InFlight.fetch_sub(1, std::memory_order_seq_cst); }

    // This thread's share of the label statistics of the process-wide manager; relaxed order
    // is enough, readers accept a value that lags.
    void AddToLabel(int32_t identifier, int64_t bytes, int64_t count)
    {
        LabelCounters& counters = m_Labels[identifier];
        if (m_Mode == kShared) [[unlikely]]
        {
            counters.bytes.fetch_add(bytes, std::memory_order_relaxed);
            counters.count.fetch_add(count, std::memory_order_relaxed);
            return;
        }
        counters.bytes.store(counters.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
        counters.count.store(counters.count.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    }

    // Sums over the records of every thread, the ended ones included.
    static int64_t SumLabelBytes(int32_t identifier);
    static int64_t SumLabelCount(int32_t identifier);
    // Requests of all threads inside the manager. After ProcessMemoryBarrier every request
    // that entered without seeing the lock flag is counted.
    static int64_t SumInFlight();

    enum Mode : uint8_t
    {
        kOwnedUnfenced = 0, // one writer, the process-wide barrier stands in for its fence
        kOwnedFenced = 1,   // one writer, no process-wide barrier on this system
        kShared = 2,        // the record of threads that ended their thread-local life
    };

    constexpr explicit AllocationThreadState(Mode mode) : m_InFlight(0), m_Mode(mode), m_NextFree(nullptr), m_Labels()
    {
    }

private:
    static AllocationThreadState* Acquire();
    static void Release();
    friend struct AllocationThreadExitRelease;

    // Bytes and count of a label side by side: a request touches one cache line of them.
    struct LabelCounters
    {
        std::atomic<int64_t> bytes;
        std::atomic<int64_t> count;
    };

    std::atomic<int32_t> m_InFlight;
    Mode m_Mode;
    AllocationThreadState* m_NextFree;
    alignas(64) LabelCounters m_Labels[kMemLabelCount];
};

// The calling thread's record, null until its first request. Trivial and constant-initialised
// so that reading it costs one thread-pointer-relative load; the engine is linked into
// executables, where the initial-exec model holds.
inline constinit thread_local AllocationThreadState* t_AllocationThreadState
    __attribute__((tls_model("initial-exec"))) = nullptr;

inline AllocationThreadState& AllocationThreadState::Get()
{
    AllocationThreadState* state = t_AllocationThreadState;
    if (state == nullptr) [[unlikely]]
        state = Acquire();
    return *state;
}

// Set while the calling thread is inside a window in which it must not allocate
// (MemoryManager::DisallowAllocationsOnThisThread).
inline constinit thread_local bool t_AllocationDisallowed __attribute__((tls_model("initial-exec"))) = false;

// Process-wide flags that every request reads and that change rarely, together on one cache
// line of their own.
struct alignas(64) AllocationRequestFlags
{
    std::atomic<int32_t> allocationLocked;    // 1 between LockAllocations and UnlockAllocations
    std::atomic<bool> memoryProfilerHasRoots; // set for good by the memory profiler's first root
};
inline constinit AllocationRequestFlags g_AllocationRequestFlags = {};
