#include "Runtime/Threads/Thread.h"

#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Threads/ThreadHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

namespace
{
struct Worker
{
    Thread* thread = nullptr;
    std::atomic<int> loops{0};
    std::string seenName;
};

uint32_t PollUntilQuit(void* userData)
{
    Worker* worker = static_cast<Worker*>(userData);
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    worker->seenName = name;
    while (!worker->thread->IsQuitSignaled())
    {
        ++worker->loops;
        CurrentThread::SleepForSeconds(0.001);
    }
    return 0;
}

uint32_t ReturnAtOnce(void*)
{
    return 3;
}

// Records the calls every thread makes into the layers above it.
struct HookRecord
{
    static inline std::atomic<size_t> temporaryAllocatorSize{0};
    static inline std::atomic<int> memoryCleanups{0};
    static inline std::mutex mutex;
    static inline std::string group;
    static inline std::string name;
    static inline std::atomic<int> profilerCleanups{0};

    static void ThreadInitialize(size_t size) { temporaryAllocatorSize = size; }
    static void ThreadCleanup() { ++memoryCleanups; }
    static void ProfilerInitialize(const char* groupName, const char* threadName)
    {
        std::lock_guard<std::mutex> lock(mutex);
        group = groupName;
        name = threadName;
    }
    static void ProfilerCleanup() { ++profilerCleanups; }
};
} // namespace

TEST(Thread, RunPollsQuitAndWaitForExitJoins)
{
    Thread thread;
    Worker worker;
    worker.thread = &thread;
    thread.SetName("Test.Poller");
    thread.Run(&PollUntilQuit, &worker);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(0u, thread.GetThreadID());
    while (worker.loops.load() < 2)
        CurrentThread::Yield();
    thread.WaitForExit(true);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ("Test.Poller", worker.seenName);

    // The record runs again after a join.
    worker.loops = 0;
    thread.Run(&PollUntilQuit, &worker);
    thread.SignalQuit();
    thread.WaitForExit();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, WaitForExitOnAnUnstartedRecordReportsNothing)
{
    LogCapture log;
    Thread thread;
    thread.WaitForExit(true);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(log.Take().empty());
}

TEST(Thread, AFinishedThreadIsStillJoined)
{
    LogCapture log;
    Thread thread;
    thread.Run(&ReturnAtOnce, nullptr);
    while (thread.IsRunning())
        CurrentThread::Yield();
    // The entry function has returned, but the system thread may still be tearing down:
    // the join must wait for it and release it.
    thread.WaitForExit();
    EXPECT_TRUE(log.Take().empty());
    // Running again without an explicit wait releases the finished thread first.
    thread.Run(&ReturnAtOnce, nullptr);
    while (thread.IsRunning())
        CurrentThread::Yield();
    thread.Run(&ReturnAtOnce, nullptr);
    thread.WaitForExit();
    EXPECT_TRUE(log.Take().empty());
}

namespace
{
std::atomic<bool> g_SlowCleanupDone{false};
void SlowCleanup()
{
    CurrentThread::SleepForSeconds(0.05);
    g_SlowCleanupDone = true;
}
} // namespace

TEST(Thread, JoinWaitsForTheThreadsCleanUpAfterItsEntryReturned)
{
    const ThreadMemoryHooks previous = GetThreadMemoryHooks();
    ThreadMemoryHooks memory;
    memory.threadCleanup = &SlowCleanup;
    SetThreadMemoryHooks(memory);
    g_SlowCleanupDone = false;
    Thread thread;
    thread.Run(&ReturnAtOnce, nullptr);
    // The entry has returned (the flag is down), but the thread is still cleaning up.
    while (thread.IsRunning())
        CurrentThread::Yield();
    thread.WaitForExit();
    EXPECT_TRUE(g_SlowCleanupDone.load());
    SetThreadMemoryHooks(previous);
}

TEST(Thread, FailedCreationLeavesTheRecordNotRunning)
{
    LogCapture log;
    Thread thread;
    // No system can give a thread a stack this large.
    thread.Run(&ReturnAtOnce, nullptr, SIZE_MAX / 4);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(log.Contains("Assertion failed on expression: 'NULL != m_Thread'"));
    log.Take();
    thread.WaitForExit();
    EXPECT_TRUE(log.Take().empty());
}

TEST(Thread, RunWhileRunningIsRefused)
{
    LogCapture log;
    Thread thread;
    Worker worker;
    worker.thread = &thread;
    thread.Run(&PollUntilQuit, &worker);
    thread.Run(&PollUntilQuit, &worker);
    EXPECT_TRUE(log.Contains("Assertion failed on expression: '!m_Running'"));
    thread.WaitForExit(true);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, JoiningItselfIsReportedAndDoesNotHang)
{
    LogCapture log;
    Thread thread;
    thread.SetName("SelfJoiner");
    struct Context
    {
        Thread* thread;
    } context{&thread};
    thread.Run(
        [](void* userData) -> uint32_t
        {
            static_cast<Context*>(userData)->thread->WaitForExit();
            return 0;
        },
        &context);
    while (!log.Contains("Thread shouldn't be running anymore"))
        CurrentThread::Yield();
    EXPECT_TRUE(log.Contains("***Thread 'SelfJoiner' tried to join itself!***"));
    EXPECT_FALSE(thread.IsRunning());
    thread.WaitForExit(); // nothing left to join
}

TEST(Thread, PriorityChangesOnlyWhenDifferentAndReadsBack)
{
    Thread thread;
    Worker worker;
    worker.thread = &thread;
    thread.SetPriority(kBelowNormalPriority); // applied when it starts
    thread.Run(&PollUntilQuit, &worker);
    EXPECT_EQ(kBelowNormalPriority, thread.GetPriority());
    thread.SetPriority(kLowPriority);
    EXPECT_EQ(kLowPriority, thread.GetPriority());
    // Raising needs privileges; either way the record holds what the system reports.
    thread.SetPriority(kHighPriority);
    const ThreadPriority reported = thread.GetPriority();
    EXPECT_TRUE(reported == kHighPriority || reported == kLowPriority) << reported;
    thread.WaitForExit(true);

    LogCapture log;
    thread.Run(&PollUntilQuit, &worker);
    thread.SetPriority(static_cast<ThreadPriority>(3));
    EXPECT_TRUE(log.Contains("Undefined thread priority"));
    EXPECT_EQ(kNormalPriority, thread.GetPriority());
    thread.WaitForExit(true);
}

TEST(Thread, ProfilerNamesSplitAtTheFirstDot)
{
    struct Case
    {
        const char* name;
        const char* group;
        const char* thread;
    };
    const Case cases[] = {
        {"Loading.PreloadManager", "Loading", "PreloadManager"},
        {"Job.Worker 3", "Job", "Worker 3"},
        {"A.B.C", "A", "B.C"},
        {"HIDInput", "Other Threads", "HIDInput"},
        {"Trailing.", "Trailing", ""},
        {"", "Other Threads", "#1234"},
        {nullptr, "Other Threads", "#1234"},
    };
    for (const Case& c : cases)
    {
        const Thread::ProfilerNames names = Thread::GetProfilerNames(c.name, 1234);
        EXPECT_STREQ(c.group, names.group) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(c.thread, names.thread) << (c.name ? c.name : "(null)");
    }
}

TEST(Thread, StartAndExitCallTheRegisteredHooks)
{
    HookRecord::memoryCleanups = 0;
    HookRecord::profilerCleanups = 0;
    const ThreadMemoryHooks previousMemory = GetThreadMemoryHooks();
    const ThreadProfilerHooks previousProfiler = GetThreadProfilerHooks();
    ThreadMemoryHooks memory;
    memory.threadInitialize = &HookRecord::ThreadInitialize;
    memory.threadCleanup = &HookRecord::ThreadCleanup;
    ThreadProfilerHooks profiler;
    profiler.initializeThread = &HookRecord::ProfilerInitialize;
    profiler.cleanupThread = &HookRecord::ProfilerCleanup;
    SetThreadMemoryHooks(memory);
    SetThreadProfilerHooks(profiler);

    Thread thread;
    thread.SetName("Loading.PreloadManager");
    thread.SetTempAllocatorSize(32 * 1024 * 1024);
    thread.Run(&ReturnAtOnce, nullptr);
    thread.WaitForExit();

    SetThreadMemoryHooks(previousMemory);
    SetThreadProfilerHooks(previousProfiler);
    EXPECT_EQ(32u * 1024 * 1024, HookRecord::temporaryAllocatorSize.load());
    EXPECT_EQ(1, HookRecord::memoryCleanups.load());
    EXPECT_EQ(1, HookRecord::profilerCleanups.load());
    EXPECT_EQ("Loading", HookRecord::group);
    EXPECT_EQ("PreloadManager", HookRecord::name);
}

TEST(Thread, DestroyingARunningRecordIsReported)
{
    LogCapture log;
    Worker worker;
    {
        Thread thread;
        worker.thread = &thread;
        thread.SetName("Leaky");
        thread.Run(&PollUntilQuit, &worker);
        thread.SignalQuit();
        // Destroyed without WaitForExit: whether or not the thread has finished, the record
        // still holds the system thread.
        while (thread.IsRunning())
            CurrentThread::Yield();
    }
    EXPECT_TRUE(log.Contains("***Thread was not cleaned up!***"));
}
