#pragma once
// An exclusive lock that never sleeps, for critical sections of a few instructions; not
// recursive.

#include <atomic>
#include <cstdint>

#include "Runtime/Threads/CurrentThread.h"

class SpinLock
{
public:
    static constexpr int kSpinsBeforeYield = 100; // failed attempts in a row before the time slice goes
    static constexpr int64_t kLockedValue = 1;

    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Lock()
    {
        int spins = 0;
        int64_t expected = 0;
        // Acquire on success keeps the critical section's loads after the lock; the failed
        // attempts read nothing that matters.
        while (
            !m_Word.compare_exchange_weak(expected, kLockedValue, std::memory_order_acquire, std::memory_order_relaxed))
        {
            expected = 0;
            if (++spins < kSpinsBeforeYield)
            {
                CurrentThread::CpuPause();
            }
            else
            {
                CurrentThread::Yield();
                spins = 0;
            }
        }
    }

    bool TryLock()
    {
        int64_t expected = 0;
        return m_Word.compare_exchange_strong(expected, kLockedValue, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    // Release keeps the critical section's stores before the word reads free.
    void Unlock() { m_Word.store(0, std::memory_order_release); }

    bool IsLocked() const { return m_Word.load(std::memory_order_relaxed) != 0; }

    // Holds the lock for one scope.
    class AutoLock
    {
    public:
        explicit AutoLock(SpinLock& lock) : m_Lock(&lock) { m_Lock->Lock(); }
        ~AutoLock() { m_Lock->Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        SpinLock* m_Lock;
    };

private:
    std::atomic<int64_t> m_Word{0};
};
static_assert(sizeof(SpinLock) == 8);
