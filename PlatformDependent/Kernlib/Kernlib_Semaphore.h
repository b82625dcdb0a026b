#pragma once
// The base library's counting semaphore: an atomic count that spares the kernel whenever a
// token is there or nobody sleeps, over a system semaphore where waiters park.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"
#include "PlatformDependent/Kernlib/Kernlib_SystemSemaphore.h"
#include "PlatformDependent/System/SystemThread.h"

// Embedded by its owner; never copied or moved while in use.
struct Kernlib_Semaphore
{
    // > 0: tokens available; < 0: minus the number of threads sleeping or about to sleep.
    // Alone on its cache line so that busy producers and consumers do not share it with the
    // handle.
    alignas(64) std::atomic<int32_t> count;
    alignas(64) SystemSemaphore* systemSemaphore;
};
static_assert(sizeof(Kernlib_Semaphore) == 128 && offsetof(Kernlib_Semaphore, systemSemaphore) == 64);

// Failed checks of the semaphore name the library header that holds them and its lines, so
// that reports read the same in every program that compiles these operations in.
inline constexpr const char* kKernlib_SemaphoreHeader =
    "external/kernlib/builds/include/c/Internal/Kernlib_Semaphore_SemaphoreBased.inl";
inline constexpr int kKernlib_SemaphoreOverflowCheckLine = 81;
inline constexpr int kKernlib_SemaphoreFreeCheckLine = 117;

// Tokens nobody takes pile up to at most twice this plus one release; see Release.
inline constexpr int32_t kKernlib_SemaphoreTrimThreshold = 2 * 0xFFFF;
inline constexpr int32_t kKernlib_SemaphoreTrimmedCount = 0xFFFF;

inline void Kernlib_Semaphore_Create(Kernlib_Semaphore* semaphore)
{
    semaphore->count.store(0, std::memory_order_relaxed);
    semaphore->systemSemaphore = CreateSystemSemaphore();
}

// All count changes are sequentially consistent read-modify-writes.
inline void Kernlib_Semaphore_Acquire(Kernlib_Semaphore* semaphore)
{
    if (semaphore->count.fetch_sub(1) < 1)
        WaitSystemSemaphore(semaphore->systemSemaphore);
}

inline bool Kernlib_Semaphore_TryAcquire(Kernlib_Semaphore* semaphore)
{
    int32_t count = semaphore->count.load();
    while (count > 0)
    {
        if (semaphore->count.compare_exchange_weak(count, count - 1))
            return true;
    }
    return false;
}

inline bool Kernlib_Semaphore_AcquireWithTimeout(Kernlib_Semaphore* semaphore, uint32_t milliseconds)
{
    if (semaphore->count.fetch_sub(1) >= 1)
        return true;
    if (TimedWaitSystemSemaphore(semaphore->systemSemaphore, milliseconds))
        return true;
    // Timed out: withdraw from the sleepers, unless a releaser has already counted this
    // thread, in which case its token is on the way.
    for (;;)
    {
        int32_t count = semaphore->count.load();
        while (count < 0)
        {
            if (semaphore->count.compare_exchange_weak(count, count + 1))
                return false;
        }
        SystemThreadYield();
        if (TryWaitSystemSemaphore(semaphore->systemSemaphore))
            return true;
    }
}

inline void Kernlib_Semaphore_Release(Kernlib_Semaphore* semaphore, uint16_t count)
{
    const int32_t previousCount = semaphore->count.fetch_add(count);
    if (static_cast<int64_t>(previousCount) + count > INT32_MAX) [[unlikely]]
    {
        Kernlib_ReportAssertion("%s(%d): Assertion failed (%s) - Semaphore count overflow (current: %d, added: %d).\n",
                                kKernlib_SemaphoreHeader, kKernlib_SemaphoreOverflowCheckLine,
                                "previousCount <= (previousCount + count)", previousCount, static_cast<int32_t>(count));
        Kernlib_DebugBreakAndStop();
    }
    if (previousCount < 0)
    {
        ReleaseSystemSemaphore(semaphore->systemSemaphore, count < -previousCount ? count : -previousCount);
        return;
    }
    if (previousCount > kKernlib_SemaphoreTrimThreshold)
    {
        // Nobody waits and nobody took the tokens: keep them from growing without bound.
        int32_t expected = previousCount;
        while (!semaphore->count.compare_exchange_strong(expected, kKernlib_SemaphoreTrimmedCount))
        {
            if (expected <= kKernlib_SemaphoreTrimThreshold)
                break;
        }
    }
}

// Wakes every thread waiting now; tokens nobody took are dropped.
inline void Kernlib_Semaphore_ReleaseAllWaiters(Kernlib_Semaphore* semaphore)
{
    const int32_t previousCount = semaphore->count.exchange(0);
    if (previousCount < 0)
        ReleaseSystemSemaphore(semaphore->systemSemaphore, -previousCount);
}

// Destroys the semaphore (null does nothing); no thread may wait on it.
inline void Kernlib_Semaphore_Free(Kernlib_Semaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    const int32_t count = semaphore->count.load();
    if (count < 0) [[unlikely]]
        Kernlib_FailCheck(kKernlib_SemaphoreHeader, kKernlib_SemaphoreFreeCheckLine, "count >= 0",
                          "Destruction is not allowed when there are still threads waiting on the semaphore.");
    CloseSystemSemaphore(semaphore->systemSemaphore);
    semaphore->systemSemaphore = nullptr;
}
