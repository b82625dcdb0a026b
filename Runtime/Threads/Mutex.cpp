#include "Runtime/Threads/Mutex.h"

Mutex::Mutex() : m_Section(kSpinCount)
{
}

Mutex::~Mutex() = default;

void Mutex::Lock()
{
    m_Section.Enter();
}

void Mutex::Unlock()
{
    m_Section.Leave();
}

bool Mutex::TryLock()
{
    return m_Section.TryEnter();
}

void Mutex::BlockUntilUnlocked()
{
    Lock();
    Unlock();
}
