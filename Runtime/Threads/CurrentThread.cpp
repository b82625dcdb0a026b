#include "Runtime/Threads/CurrentThread.h"

#include "PlatformDependent/System/SystemThread.h"
#include "Runtime/Threads/Thread.h"

#include <atomic>

namespace
{
// The thread that runs the static initialisers is the main thread. Priority 101 runs this
// before the ordinary static constructors, which may already ask whether they run on it.
__attribute__((constructor(101))) void RegisterMainThreadAtStartUp()
{
    CurrentThread::RegisterAsMainThread();
}
} // namespace

ThreadId Thread::mainThreadId = 0;

namespace CurrentThread
{
ThreadId GetID()
{
    return GetCurrentSystemThreadId();
}

bool EqualsID(ThreadId id)
{
    return id == GetID();
}

bool IsMainThread()
{
    // Written before any other thread exists; thread creation publishes it to them.
    return Thread::mainThreadId == GetID();
}

void RegisterAsMainThread()
{
    Thread::mainThreadId = GetID();
}

void SleepForSeconds(double seconds)
{
    const double milliseconds = seconds * 1000.0;
    if (!(milliseconds >= 1.0))
    {
        SystemThreadSleepMilliseconds(0);
        return;
    }
    // Sleeps beyond the 32-bit range of milliseconds (about 49 days) are cut to it.
    const double limit = 4294967295.0;
    SystemThreadSleepMilliseconds(static_cast<uint32_t>(milliseconds < limit ? milliseconds : limit));
}

void Yield()
{
    SystemThreadYield();
}

void SetName(const char* name)
{
    SetThreadName(nullptr, name);
}
} // namespace CurrentThread

bool CurrentThreadIsMainThread()
{
    return CurrentThread::IsMainThread();
}

ThreadId GetCurrentThreadID()
{
    return CurrentThread::GetID();
}
