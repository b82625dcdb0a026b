#include "Runtime/Threads/ReadWriteLock.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/SemaphoreWaitMarker.h"

// Every change of the state word is a sequentially consistent compare-and-swap, and every
// hand-over between threads goes through a semaphore, which orders the protected data.

namespace
{
// Reports name the lock's source unit.
const char kSourceUnit[] = "Runtime/Threads/ReadWriteLock";

void SleepOn(Kernlib_Semaphore* semaphore)
{
    profiler_begin(&gSemaphoreWaitForSignalMarker);
    Kernlib_Semaphore_Acquire(semaphore);
    profiler_end(&gSemaphoreWaitForSignalMarker);
}
} // namespace

ReadWriteLock::ReadWriteLock()
{
    Kernlib_Semaphore_Create(&m_ReaderSemaphore);
    Kernlib_Semaphore_Create(&m_WriterSemaphore);
}

ReadWriteLock::~ReadWriteLock()
{
    Kernlib_Semaphore_Free(&m_ReaderSemaphore);
    Kernlib_Semaphore_Free(&m_WriterSemaphore);
}

void ReadWriteLock::ReadLock()
{
    uint64_t state = m_State.load();
    uint64_t next;
    do
    {
        // With a writer present the reader queues; otherwise it is in.
        next = Writers(state) > 0 ? state + kWaitingReaderUnit : state + kActiveReaderUnit;
    } while (!m_State.compare_exchange_weak(state, next));
    // A reader let in later by WriteUnlock has been counted as active there.
    if (Writers(state) > 0)
        SleepOn(&m_ReaderSemaphore);
}

void ReadWriteLock::ReadUnlock()
{
    uint64_t state = m_State.load();
    uint64_t next;
    do
    {
        if (ActiveReaders(state) == 0)
        {
            // Subtracting would borrow from the waiting readers and corrupt the word.
            ReportAssertionFailure(kSourceUnit, __LINE__, -1, "ReadWriteLock::readers underflow!");
            return;
        }
        next = state - kActiveReaderUnit;
    } while (!m_State.compare_exchange_weak(state, next));
    // The last reader out hands the lock to the first waiting writer.
    if (ActiveReaders(next) == 0 && Writers(next) > 0)
        Kernlib_Semaphore_Release(&m_WriterSemaphore, 1);
}

void ReadWriteLock::WriteLock()
{
    uint64_t state = m_State.load();
    do
    {
        if (Writers(state) >= kMaxWriters)
            ReportAssertionFailure(kSourceUnit, 122, -1, "ReadWriteLock::writers overflow!");
    } while (!m_State.compare_exchange_weak(state, state + kWriterUnit));
    if (ActiveReaders(state) > 0 || Writers(state) > 0)
        SleepOn(&m_WriterSemaphore);
}

void ReadWriteLock::WriteUnlock()
{
    uint64_t state = m_State.load();
    uint64_t next;
    do
    {
        if (Writers(state) == 0)
        {
            // Subtracting would wrap the word round; nothing is held, so nothing is released.
            ReportAssertionFailure(kSourceUnit, 137, -1, "ReadWriteLock::writers underflow!");
            return;
        }
        const uint64_t waiting = WaitingReaders(state);
        next = state - kWriterUnit;
        // All readers that queued during this hold are let in together.
        if (waiting > 0)
            next = ((Writers(state) - 1) << 42) | waiting;
    } while (!m_State.compare_exchange_weak(state, next));

    const uint64_t readers = ActiveReaders(next);
    if (readers > 0)
    {
        for (uint64_t i = 0; i < readers; ++i)
            Kernlib_Semaphore_Release(&m_ReaderSemaphore, 1);
    }
    else if (Writers(next) > 0)
    {
        Kernlib_Semaphore_Release(&m_WriterSemaphore, 1);
    }
}
