#pragma once
// A named operating-system thread owned by its creator: started on an entry function, asked
// to quit, and joined.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/PlatformThread.h"

enum ThreadPriority : int32_t
{
    kLowPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 4,
};

class Thread
{
public:
    using EntryFunction = uint32_t (*)(void* userData);

    static constexpr size_t kDefaultTempAllocatorSize = 65536;
    static constexpr uint64_t kAllProcessors = ~0ull;

    // Id of the thread that ran the program's static initialisers; written before any other
    // thread exists and never changed afterwards.
    static ThreadId mainThreadId;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread on entry(userData); stackSize 0 (or -1) takes the system default. The
    // processor mask is accepted for the callers' sake and does not bind the thread.
    void Run(EntryFunction entry, void* userData, size_t stackSize = 0, uint64_t processorMask = kAllProcessors);
    // Raises the quit request with a full fence; the entry function polls IsQuitSignaled.
    void SignalQuit();
    // Optionally raises the quit request, then joins the thread.
    void WaitForExit(bool signalQuit = false);
    // Stores the priority; applies it at once while the thread runs, else when it starts.
    void SetPriority(ThreadPriority priority);

    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    bool IsQuitSignaled() const { return m_QuitRequest.load(std::memory_order_relaxed); }
    ThreadPriority GetPriority() const { return m_Priority.load(std::memory_order_relaxed); }
    ThreadId GetThreadID() const { return m_Thread.GetThreadID(); }

    // Owners set the name and the temporary allocator size before Run.
    void SetName(const char* name);
    const char* GetName() const { return m_Name.c_str(); }
    void SetTempAllocatorSize(size_t size) { m_TempAllocatorSize = size; }
    size_t GetTempAllocatorSize() const { return m_TempAllocatorSize; }

    // The profiler's names for a thread: a name "Group.Thread" splits at the first '.', a name
    // without one goes to group "Other Threads", no name gives "#" and the id.
    struct ProfilerNames
    {
        char group[128];
        char thread[128];
    };
    static ProfilerNames GetProfilerNames(const char* name, ThreadId id);

    // First code on every new thread; the argument is the Thread record.
    static uint32_t RunThreadWrapper(void* thread);

private:
    friend class PlatformThread;
    friend void SetThreadName(Thread* thread, const char* name);

    PlatformThread m_Thread;
    void* m_UserData = nullptr;
    EntryFunction m_EntryPoint = nullptr;
    // Set by Run, cleared by the thread itself when its entry function returns.
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_QuitRequest{false};
    std::atomic<ThreadPriority> m_Priority{kNormalPriority}; // written back from the new thread
    size_t m_TempAllocatorSize = kDefaultTempAllocatorSize;
    core::string m_Name{kMemThread};
};

// Debugger name of a thread (null: the calling thread); null or empty names do nothing.
void SetThreadName(Thread* thread, const char* name);
