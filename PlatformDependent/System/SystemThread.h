#pragma once
// Operating-system threads and the services about the calling thread: creation with a stack
// size, join, debugger names, scheduling priority and processor affinity, ids, yield and
// sleep.

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// Id of a thread: the kernel's thread id, never 0 for a live thread.
using SystemThreadId = uint64_t;

// An operating-system thread as its creator holds it. Filled in by the new thread before its
// entry function runs, so both sides see it complete.
struct SystemThreadHandle
{
    pthread_t thread = {};
    SystemThreadId id = 0;
    bool valid = false;
};

using SystemThreadEntry = uint32_t (*)(void* argument);

// Scheduling levels; each maps to a fixed nice value of the thread.
enum SystemThreadPriority : int32_t
{
    kSystemThreadPriorityLowest = -2,
    kSystemThreadPriorityBelowNormal = -1,
    kSystemThreadPriorityNormal = 0,
    kSystemThreadPriorityAboveNormal = 1,
    kSystemThreadPriorityHighest = 2,
    kSystemThreadPriorityError = 0x7FFFFFFF, // the priority could not be read
};

// Starts entry(argument) on a new thread; stackSize 0 takes the system default. *handle must
// stay in place while the call runs. Returns false and leaves *handle invalid when the system
// refuses (the error is in GetLastSystemError).
bool SystemThreadCreate(SystemThreadHandle* handle, SystemThreadEntry entry, void* argument, size_t stackSize);

// Waits until the thread has ended and releases it; the handle becomes invalid. The exit code
// of the entry function is stored in *exitCode when given.
bool SystemThreadJoin(SystemThreadHandle* handle, uint32_t* exitCode = nullptr);

// Releases the handle without waiting; the thread's resources go back when it ends.
bool SystemThreadDetach(SystemThreadHandle* handle);

// Debugger name of a thread (handle null: the calling thread). The system keeps at most 15
// bytes; longer names are cut at a character boundary.
bool SystemThreadSetName(const SystemThreadHandle* handle, const char* name);

// Sets the level of a thread (handle null: the calling thread); raising it above normal may
// need privileges the process lacks, in which case false is returned.
bool SystemThreadSetPriority(const SystemThreadHandle* handle, int32_t priority);
// Reads the level back: the level whose nice value is nearest at or below the thread's, or
// kSystemThreadPriorityError.
int32_t SystemThreadGetPriority(const SystemThreadHandle* handle);

// Binds a thread (handle null: the calling thread) to one logical processor.
bool SystemThreadSetAffinity(const SystemThreadHandle* handle, uint32_t processor);

SystemThreadId GetCurrentSystemThreadId();
void SystemThreadYield();
// Sleeps whole milliseconds; 0 gives up the rest of the time slice.
void SystemThreadSleepMilliseconds(uint32_t milliseconds);
// Number of logical processors the process may run on.
uint32_t GetSystemProcessorCount();
