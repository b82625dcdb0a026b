#include "PlatformDependent/System/SystemSemaphore.h"

#include "PlatformDependent/System/HighResolutionCounter.h"
#include "PlatformDependent/System/SystemError.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <linux/futex.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

// The count is the futex word: sleepers wait while it reads 0.
struct SystemSemaphore
{
    std::atomic<int32_t> count;
    std::atomic<int32_t> sleepers;
    int32_t maximum;
};
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the futex word must be a plain 32-bit integer");

namespace
{
// Returns 0 when woken (or the word had changed), else the errno of the call.
int FutexWait(std::atomic<int32_t>* word, int32_t expected, const timespec* relativeTimeout)
{
    long result =
        syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, relativeTimeout, nullptr, 0);
    if (result == 0)
        return 0;
    return errno == EAGAIN ? 0 : errno;
}

void FutexWake(std::atomic<int32_t>* word, int32_t count)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

bool TryTake(SystemSemaphore* semaphore)
{
    int32_t count = semaphore->count.load(std::memory_order_relaxed);
    while (count > 0)
    {
        // Acquire: what the releaser wrote before posting is visible to the taker.
        if (semaphore->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
            return true;
    }
    return false;
}
} // namespace

SystemSemaphore* SystemSemaphoreCreate(int32_t initialCount, int32_t maximumCount)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
    {
        SetLastSystemError(EINVAL);
        return nullptr;
    }
    // A system object, as a kernel handle would be: it lives outside the engine's heaps.
    void* memory = std::malloc(sizeof(SystemSemaphore));
    if (memory == nullptr)
    {
        SetLastSystemError(ENOMEM);
        return nullptr;
    }
    SystemSemaphore* semaphore = new (memory) SystemSemaphore;
    semaphore->count.store(initialCount, std::memory_order_relaxed);
    semaphore->sleepers.store(0, std::memory_order_relaxed);
    semaphore->maximum = maximumCount;
    return semaphore;
}

bool SystemSemaphoreRelease(SystemSemaphore* semaphore, int32_t count, int32_t* previousCount)
{
    if (semaphore == nullptr || count <= 0)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    int32_t current = semaphore->count.load(std::memory_order_relaxed);
    do
    {
        if (current > semaphore->maximum - count)
        {
            SetLastSystemError(EOVERFLOW);
            return false;
        }
    } while (!semaphore->count.compare_exchange_weak(current, current + count, std::memory_order_seq_cst,
                                                     std::memory_order_relaxed));
    if (previousCount)
        *previousCount = current;
    // Sequentially consistent with the sleeper's increment before its futex wait: either the
    // sleeper is seen here, or its wait sees the new count and does not sleep.
    if (semaphore->sleepers.load(std::memory_order_seq_cst) > 0)
        FutexWake(&semaphore->count, count);
    return true;
}

SystemWaitResult SystemSemaphoreWait(SystemSemaphore* semaphore, uint32_t timeoutMilliseconds)
{
    if (semaphore == nullptr)
    {
        SetLastSystemError(EINVAL);
        return kSystemWaitFailed;
    }
    if (TryTake(semaphore))
        return kSystemWaitSignaled;
    if (timeoutMilliseconds == 0)
        return kSystemWaitTimeout;

    const bool infinite = timeoutMilliseconds == kSystemWaitInfinite;
    const int64_t deadline =
        GetHighResolutionCounter() + static_cast<int64_t>(timeoutMilliseconds) * (GetHighResolutionFrequency() / 1000);
    for (;;)
    {
        timespec relative;
        if (!infinite)
        {
            const int64_t remaining = deadline - GetHighResolutionCounter();
            if (remaining <= 0)
                return TryTake(semaphore) ? kSystemWaitSignaled : kSystemWaitTimeout;
            relative.tv_sec = static_cast<time_t>(remaining / GetHighResolutionFrequency());
            relative.tv_nsec = static_cast<long>(remaining % GetHighResolutionFrequency());
        }
        semaphore->sleepers.fetch_add(1, std::memory_order_seq_cst);
        const int error = FutexWait(&semaphore->count, 0, infinite ? nullptr : &relative);
        semaphore->sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (TryTake(semaphore))
            return kSystemWaitSignaled;
        if (error != 0 && error != EINTR && error != ETIMEDOUT)
        {
            SetLastSystemError(error);
            return kSystemWaitFailed;
        }
    }
}

void SystemSemaphoreClose(SystemSemaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    semaphore->~SystemSemaphore();
    std::free(semaphore);
}
