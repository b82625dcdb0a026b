#include "Runtime/Threads/CappedSemaphore.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/SemaphoreWaitMarker.h"

#include <climits>

namespace
{
// Reports name the semaphore's own source unit.
const char kSourceUnit[] = "Runtime/Threads/CappedSemaphore";

void ReportFailure(int line, const char* message)
{
    ReportAssertionFailure(kSourceUnit, line, -1, message);
}
} // namespace

CappedSemaphore::CappedSemaphore(uint64_t maxValue) : m_MaxValue(maxValue)
{
    if (!(m_MaxValue < INT_MAX))
        ReportFailure(__LINE__, MORVO_ASSERTION_TEXT("m_MaxValue < INT_MAX"));
    Kernlib_Semaphore_Create(&m_Semaphore);
}

CappedSemaphore::~CappedSemaphore()
{
    Kernlib_Semaphore_Free(&m_Semaphore);
}

int32_t CappedSemaphore::Release(int32_t count)
{
    // Data written before the release is visible to the thread it lets through.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int32_t oldValue = m_Value.load();
    int32_t newValue;
    for (;;)
    {
        const int64_t wanted = static_cast<int64_t>(oldValue) + count;
        const int32_t cap = SignedMax();
        newValue = wanted < cap ? static_cast<int32_t>(wanted) : cap;
        // At the cap already: nothing to add and nobody to wake, and no write either.
        if (newValue == oldValue)
            return 0;
        if (m_Value.compare_exchange_weak(oldValue, newValue))
            break;
    }
    if (!(newValue > oldValue))
        ReportFailure(__LINE__, MORVO_ASSERTION_TEXT("newValue > oldValue"));

    // Waiters whose places are now covered; signals beyond them stay pending in m_Value.
    int32_t toWake = (newValue < 0 ? newValue : 0) - (oldValue < 0 ? oldValue : 0);
    while (toWake > 0)
    {
        const uint16_t chunk = toWake > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(toWake);
        Kernlib_Semaphore_Release(&m_Semaphore, chunk);
        toWake -= chunk;
    }
    return newValue - oldValue;
}

void CappedSemaphore::WaitForSignal(bool profile)
{
    int32_t oldValue = m_Value.load();
    int32_t newValue;
    do
    {
        newValue = oldValue - 1;
        if (newValue == INT_MIN)
        {
            ReportFailure(__LINE__, MORVO_ASSERTION_TEXT("newValue > INT_MIN"));
            return;
        }
    } while (!m_Value.compare_exchange_weak(oldValue, newValue));

    if (newValue < 0)
    {
        // No signal was pending: sleep until a Release counts this thread among the covered.
        if (profile)
            profiler_begin(&gSemaphoreWaitForSignalMarker);
        Kernlib_Semaphore_Acquire(&m_Semaphore);
        if (profile)
            profiler_end(&gSemaphoreWaitForSignalMarker);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
