#pragma once
// The engine's recursive lock, for critical sections in which a thread may have to sleep.

#include "PlatformDependent/System/CriticalSection.h"

class Mutex
{
public:
    static constexpr uint32_t kSpinCount = 200; // pauses before a contended Lock sleeps

    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // The owning thread may lock again; each Lock needs one Unlock.
    void Lock();
    void Unlock();
    bool TryLock();
    // Takes the mutex and releases it at once: returns when no other thread holds it.
    void BlockUntilUnlocked();

    // Holds a mutex for one scope.
    class AutoLock
    {
    public:
        explicit AutoLock(Mutex& mutex) : m_Mutex(&mutex) { m_Mutex->Lock(); }
        ~AutoLock() { m_Mutex->Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;

    private:
        Mutex* m_Mutex;
    };

private:
    CriticalSection m_Section;
};
