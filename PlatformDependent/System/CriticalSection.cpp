#include "PlatformDependent/System/CriticalSection.h"

#include "PlatformDependent/System/YieldProcessor.h"

CriticalSection::CriticalSection(uint32_t spinCount) : m_SpinCount(spinCount)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CriticalSection::~CriticalSection()
{
    pthread_mutex_destroy(&m_Mutex);
}

void CriticalSection::Enter()
{
    // Most holds are short: a few pauses usually win the lock without a system call.
    for (uint32_t spin = 0; spin < m_SpinCount; ++spin)
    {
        if (pthread_mutex_trylock(&m_Mutex) == 0)
            return;
        YieldProcessor();
    }
    pthread_mutex_lock(&m_Mutex);
}

void CriticalSection::Leave()
{
    pthread_mutex_unlock(&m_Mutex);
}

bool CriticalSection::TryEnter()
{
    return pthread_mutex_trylock(&m_Mutex) == 0;
}
