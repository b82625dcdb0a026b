#pragma once
// A recursive lock that spins a bounded number of times before it sleeps: the lock under
// the engine's Mutex.

#include <cstdint>
#include <pthread.h>

class CriticalSection
{
public:
    // spinCount: how many failed attempts are retried with a processor pause before the
    // calling thread sleeps in the kernel.
    explicit CriticalSection(uint32_t spinCount);
    ~CriticalSection();

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // The owning thread may enter again; each Enter needs one Leave.
    void Enter();
    void Leave();
    // True when the lock was taken (or was already held by the calling thread).
    bool TryEnter();

private:
    pthread_mutex_t m_Mutex;
    uint32_t m_SpinCount;
};
