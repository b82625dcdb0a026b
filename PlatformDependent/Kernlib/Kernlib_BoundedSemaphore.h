#pragma once
// The base library's semaphore whose count never exceeds a maximum; with maximum 1 and one
// release after creation it serves as a lock.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_SystemSemaphore.h"

struct Kernlib_BoundedSemaphore
{
    std::atomic<int32_t> count; // as in Kernlib_Semaphore
    SystemSemaphore* systemSemaphore;
    int32_t maximum;
};

inline void Kernlib_BoundedSemaphore_Create(Kernlib_BoundedSemaphore* semaphore, int32_t maximum)
{
    semaphore->count.store(0, std::memory_order_relaxed);
    semaphore->systemSemaphore = CreateSystemSemaphore();
    semaphore->maximum = maximum;
}

// Count changes are sequentially consistent read-modify-writes.
inline void Kernlib_BoundedSemaphore_Acquire(Kernlib_BoundedSemaphore* semaphore)
{
    if (semaphore->count.fetch_sub(1) < 1)
        WaitSystemSemaphore(semaphore->systemSemaphore);
}

inline bool Kernlib_BoundedSemaphore_TryAcquire(Kernlib_BoundedSemaphore* semaphore)
{
    int32_t count = semaphore->count.load();
    while (count > 0)
    {
        if (semaphore->count.compare_exchange_weak(count, count - 1))
            return true;
    }
    return false;
}

// Adds up to count tokens without passing the maximum; returns how many were added.
inline int32_t Kernlib_BoundedSemaphore_Release(Kernlib_BoundedSemaphore* semaphore, uint16_t count)
{
    int32_t current = semaphore->count.load();
    while (current < semaphore->maximum)
    {
        const int32_t room = semaphore->maximum - current;
        const int32_t add = count > room ? room : count;
        if (semaphore->count.compare_exchange_weak(current, current + add))
        {
            if (current < 0)
                ReleaseSystemSemaphore(semaphore->systemSemaphore, add < -current ? add : -current);
            return add;
        }
    }
    return 0;
}

inline void Kernlib_BoundedSemaphore_Free(Kernlib_BoundedSemaphore* semaphore)
{
    if (semaphore == nullptr)
        return;
    CloseSystemSemaphore(semaphore->systemSemaphore);
    semaphore->systemSemaphore = nullptr;
}
