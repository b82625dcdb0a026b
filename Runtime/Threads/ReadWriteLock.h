#pragma once
// A reader/writer lock for longer critical sections: one 64-bit atomic word counts active
// readers, waiting readers and writers, and threads that must wait sleep on two base-library
// semaphores. Writers are preferred: a reader that finds a writer holding or waiting queues
// behind it, and a releasing writer lets all queued readers in before the next writer.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"

class ReadWriteLock
{
public:
    // Fields of the state word.
    static constexpr uint64_t kActiveReaderUnit = 1ull;        // bits 0-20
    static constexpr uint64_t kWaitingReaderUnit = 1ull << 21; // bits 21-41
    static constexpr uint64_t kWriterUnit = 1ull << 42;        // bits 42-63
    static constexpr uint64_t kReaderFieldMask = (1ull << 21) - 1;
    static constexpr uint64_t kMaxWriters = 0x3FFFFF;

    static constexpr uint64_t ActiveReaders(uint64_t state) { return state & kReaderFieldMask; }
    static constexpr uint64_t WaitingReaders(uint64_t state) { return (state >> 21) & kReaderFieldMask; }
    static constexpr uint64_t Writers(uint64_t state) { return state >> 42; }

    ReadWriteLock();
    // Stops the program when a thread still waits on the lock.
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    uint64_t GetState() const { return m_State.load(); }

    // Scope guards. Locking returns nothing so that a lock taken with a plain call is never
    // released behind the caller's back by a discarded guard.
    class AutoReadLock
    {
    public:
        explicit AutoReadLock(ReadWriteLock& lock) : m_Lock(&lock) { m_Lock->ReadLock(); }
        ~AutoReadLock() { m_Lock->ReadUnlock(); }
        AutoReadLock(const AutoReadLock&) = delete;
        AutoReadLock& operator=(const AutoReadLock&) = delete;

    private:
        ReadWriteLock* m_Lock;
    };

    class AutoWriteLock
    {
    public:
        explicit AutoWriteLock(ReadWriteLock& lock) : m_Lock(&lock) { m_Lock->WriteLock(); }
        ~AutoWriteLock() { m_Lock->WriteUnlock(); }
        AutoWriteLock(const AutoWriteLock&) = delete;
        AutoWriteLock& operator=(const AutoWriteLock&) = delete;

    private:
        ReadWriteLock* m_Lock;
    };

private:
    std::atomic<uint64_t> m_State{0};
    Kernlib_Semaphore m_ReaderSemaphore;
    Kernlib_Semaphore m_WriterSemaphore;
};
