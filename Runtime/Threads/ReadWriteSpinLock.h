#pragma once
// A reader/writer lock in one 64-bit word that spins instead of sleeping, for short critical
// sections. Not re-entrant; writers get no preference over a steady stream of readers.

#include <atomic>
#include <cstdint>

#include "Runtime/Threads/CurrentThread.h"

class ReadWriteSpinLock
{
public:
    static constexpr int64_t kWriterMark = -15;   // the word while a writer holds the lock
    static constexpr int kSpinsBeforeYield = 100; // failed attempts in a row before the time slice goes
    static constexpr int kTryReadLockAttempts = 6;

    ReadWriteSpinLock() = default;
    ReadWriteSpinLock(const ReadWriteSpinLock&) = delete;
    ReadWriteSpinLock& operator=(const ReadWriteSpinLock&) = delete;

    // The compare-exchanges and the reader decrement are sequentially consistent (locked
    // instructions on this processor family), so each is a full barrier.
    void ReadLock()
    {
        int spins = 0;
        int64_t expected = 0;
        while (!m_Word.compare_exchange_weak(expected, expected + 1))
        {
            // Other readers came or went: retry at once with the count seen.
            if (expected != kWriterMark)
                continue;
            expected = 0;
            Backoff(spins);
        }
    }

    bool TryReadLock()
    {
        int64_t expected = 0;
        for (int attempt = 0; attempt < kTryReadLockAttempts; ++attempt)
        {
            if (m_Word.compare_exchange_strong(expected, expected + 1))
                return true;
            if (expected == kWriterMark)
                return false;
        }
        return false;
    }

    void ReadUnlock() { m_Word.fetch_sub(1); }

    void WriteLock()
    {
        int spins = 0;
        int64_t expected = 0;
        while (!m_Word.compare_exchange_weak(expected, kWriterMark))
        {
            expected = 0;
            Backoff(spins);
        }
    }

    // A release store keeps the critical section's stores before the word reads free.
    void WriteUnlock() { m_Word.store(0, std::memory_order_release); }

    // The raw word: 0 free, kWriterMark for a writer, n > 0 for n readers.
    int64_t GetState() const { return m_Word.load(std::memory_order_relaxed); }

    // Hold the lock for one scope.
    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReadWriteSpinLock& lock) : m_Lock(&lock) { m_Lock->ReadLock(); }
        ~AutoReadLock() { m_Lock->ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReadWriteSpinLock* m_Lock;
    };

    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReadWriteSpinLock& lock) : m_Lock(&lock) { m_Lock->WriteLock(); }
        ~AutoWriteLock() { m_Lock->WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReadWriteSpinLock* m_Lock;
    };

private:
    static void Backoff(int& spins)
    {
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

    alignas(8) std::atomic<int64_t> m_Word{0};
};
static_assert(sizeof(ReadWriteSpinLock) == 8);
