#pragma once
// The operating-system side of a Thread: creation, join and priority of the system thread.

#include <cstddef>
#include <cstdint>

#include "PlatformDependent/System/SystemThread.h"
#include "Runtime/Threads/CurrentThread.h"

class Thread;

class PlatformThread
{
public:
    PlatformThread() = default;
    ~PlatformThread();
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    // Starts the system thread on Thread::RunThreadWrapper with the record as argument.
    // Returns false when the system refused; no thread exists then.
    bool Create(Thread* thread, size_t stackSize, uint64_t processorMask);
    // Waits for the system thread to end and releases it; a no-op without one.
    void Join(Thread* thread);
    // Applies the record's priority on the calling (new) thread; normal needs nothing.
    void ApplyPriority(Thread* thread);
    // Applies the record's priority to the running thread after a change.
    void UpdatePriority(Thread* thread);

    bool HasThread() const { return m_Thread.valid; }
    ThreadId GetThreadID() const { return m_Thread.id; }
    const SystemThreadHandle& GetHandle() const { return m_Thread; }

private:
    void SetAndReadBackPriority(Thread* thread, const SystemThreadHandle* target);

    SystemThreadHandle m_Thread; // invalid while no thread exists or after a join; holds the id
};
