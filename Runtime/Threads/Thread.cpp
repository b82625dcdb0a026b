#include "Runtime/Threads/Thread.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/ThreadHooks.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

Thread::Thread() = default;

Thread::~Thread()
{
    if (m_Running.load(std::memory_order_acquire))
        AssertFormatMsg(false, "***Thread '%s' is still running!***", GetName());
}

void Thread::SetName(const char* name)
{
    m_Name.assign(name ? name : "");
}

void Thread::Run(EntryFunction entry, void* userData, size_t stackSize, uint64_t processorMask)
{
    if (m_Running.load(std::memory_order_acquire))
    {
        // A record tracks one system thread; a second one would be lost and never joined.
        AssertString(MORVO_ASSERTION_TEXT("!m_Running"));
        return;
    }
    // A thread that ended without WaitForExit still holds its system resources.
    if (m_Thread.HasThread())
        m_Thread.Join(this);

    // Callers write the default stack size as 0 or as -1.
    if (stackSize == static_cast<size_t>(-1))
        stackSize = 0;

    m_QuitRequest.store(false, std::memory_order_relaxed);
    m_EntryPoint = entry;
    m_UserData = userData;
    // Set before the thread exists so that a quick thread's own clear comes after it;
    // thread creation publishes these stores to the new thread.
    m_Running.store(true, std::memory_order_relaxed);
    if (!m_Thread.Create(this, stackSize, processorMask))
    {
        // No thread came to life: the record must not claim one is running, or the next
        // join would wait for nothing.
        m_Running.store(false, std::memory_order_release);
    }
}

void Thread::SignalQuit()
{
    m_QuitRequest.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Thread::WaitForExit(bool signalQuit)
{
    if (signalQuit && m_Running.load(std::memory_order_acquire))
        SignalQuit();
    m_Thread.Join(this);
    if (m_Running.load(std::memory_order_acquire))
        AssertString(MORVO_ASSERTION_TEXT("!m_Running && \"Thread shouldn't be running anymore\""));
    m_Running.store(false, std::memory_order_release);
}

void Thread::SetPriority(ThreadPriority priority)
{
    if (priority == m_Priority.load(std::memory_order_relaxed))
        return;
    m_Priority.store(priority, std::memory_order_relaxed);
    if (m_Running.load(std::memory_order_acquire))
        m_Thread.UpdatePriority(this);
}

Thread::ProfilerNames Thread::GetProfilerNames(const char* name, ThreadId id)
{
    ProfilerNames names;
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    if (name == nullptr || name[0] == '\0')
    {
        std::snprintf(names.group, sizeof(names.group), "%s", "Other Threads");
        std::snprintf(names.thread, sizeof(names.thread), "#%" PRIu64, id);
    }
    else if (dot == nullptr)
    {
        std::snprintf(names.group, sizeof(names.group), "%s", "Other Threads");
        std::snprintf(names.thread, sizeof(names.thread), "%s", name);
    }
    else
    {
        std::snprintf(names.group, sizeof(names.group), "%.*s", static_cast<int>(dot - name), name);
        std::snprintf(names.thread, sizeof(names.thread), "%s", dot + 1);
    }
    return names;
}

uint32_t Thread::RunThreadWrapper(void* argument)
{
    Thread* thread = static_cast<Thread*>(argument);

    const ThreadMemoryHooks memory = GetThreadMemoryHooks();
    if (memory.threadInitialize)
        memory.threadInitialize(thread->m_TempAllocatorSize);

    thread->m_Thread.ApplyPriority(thread);
    // The calling thread is this one; its handle may not be stored in the record yet.
    SetThreadName(nullptr, thread->GetName());

    const ThreadProfilerHooks profiler = GetThreadProfilerHooks();
    if (profiler.initializeThread)
    {
        const ProfilerNames names = GetProfilerNames(thread->GetName(), CurrentThread::GetID());
        profiler.initializeThread(names.group, names.thread);
    }

    const uint32_t exitCode = thread->m_EntryPoint(thread->m_UserData);

    // From here on the record may be reused by its owner: it is not touched again.
    thread->m_Running.store(false, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);

    if (profiler.cleanupThread)
        profiler.cleanupThread();
    if (memory.threadCleanup)
        memory.threadCleanup();
    return exitCode;
}

void SetThreadName(Thread* thread, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return;
    if (thread == nullptr)
    {
        SystemThreadSetName(nullptr, name);
        return;
    }
    if (thread->m_Thread.HasThread())
        SystemThreadSetName(&thread->m_Thread.GetHandle(), name);
}
