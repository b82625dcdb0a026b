#include "PlatformDependent/System/SystemThread.h"

#include "PlatformDependent/System/SystemError.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// What the new thread needs to start; lives on the creator's stack, which waits until the
// thread has filled in the creator's handle.
struct StartRecord
{
    SystemThreadEntry entry;
    void* argument;
    SystemThreadHandle* handle;
    sem_t started;
};

// Nice values of the levels -2..2.
constexpr int kNiceOfLevel[5] = {10, 5, 0, -5, -10};

void* StartRoutine(void* parameter)
{
    StartRecord* record = static_cast<StartRecord*>(parameter);
    const SystemThreadEntry entry = record->entry;
    void* const argument = record->argument;
    // The thread fills in the handle itself, before its entry runs: code on the new thread
    // may already ask for its own handle (to name it, or to refuse joining itself).
    record->handle->thread = pthread_self();
    record->handle->id = GetCurrentSystemThreadId();
    record->handle->valid = true;
    // After this post the record is gone.
    sem_post(&record->started);
    const uint32_t exitCode = entry(argument);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode));
}

pid_t KernelIdOf(const SystemThreadHandle* handle)
{
    return static_cast<pid_t>(handle ? handle->id : GetCurrentSystemThreadId());
}
} // namespace

bool SystemThreadCreate(SystemThreadHandle* handle, SystemThreadEntry entry, void* argument, size_t stackSize)
{
    *handle = SystemThreadHandle();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0)
    {
        const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        int error = pthread_attr_setstacksize(&attributes, stackSize < minimum ? minimum : stackSize);
        if (error != 0)
        {
            pthread_attr_destroy(&attributes);
            SetLastSystemError(error);
            return false;
        }
    }

    StartRecord record;
    record.entry = entry;
    record.argument = argument;
    record.handle = handle;
    sem_init(&record.started, 0, 0);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, &StartRoutine, &record);
    pthread_attr_destroy(&attributes);
    if (error != 0)
    {
        sem_destroy(&record.started);
        SetLastSystemError(error);
        return false;
    }
    while (sem_wait(&record.started) != 0 && errno == EINTR)
    {
    }
    sem_destroy(&record.started);
    return true;
}

bool SystemThreadJoin(SystemThreadHandle* handle, uint32_t* exitCode)
{
    if (!handle->valid)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    void* result = nullptr;
    int error = pthread_join(handle->thread, &result);
    if (error != 0)
    {
        SetLastSystemError(error);
        return false;
    }
    if (exitCode)
        *exitCode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    *handle = SystemThreadHandle();
    return true;
}

bool SystemThreadDetach(SystemThreadHandle* handle)
{
    if (!handle->valid)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    int error = pthread_detach(handle->thread);
    *handle = SystemThreadHandle();
    if (error != 0)
    {
        SetLastSystemError(error);
        return false;
    }
    return true;
}

bool SystemThreadSetName(const SystemThreadHandle* handle, const char* name)
{
    if (name == nullptr)
        return false;
    // The kernel keeps 15 bytes; do not leave half a UTF-8 sequence at the end.
    char shortName[16];
    size_t length = std::strlen(name);
    if (length > 15)
    {
        length = 15;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(shortName, name, length);
    shortName[length] = '\0';
    int error = pthread_setname_np(handle ? handle->thread : pthread_self(), shortName);
    if (error != 0)
    {
        SetLastSystemError(error);
        return false;
    }
    return true;
}

bool SystemThreadSetPriority(const SystemThreadHandle* handle, int32_t priority)
{
    if (priority < kSystemThreadPriorityLowest || priority > kSystemThreadPriorityHighest)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    // On Linux a nice value set on a thread id applies to that thread alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(KernelIdOf(handle)), kNiceOfLevel[priority + 2]) != 0)
    {
        SetLastSystemError(errno);
        return false;
    }
    return true;
}

int32_t SystemThreadGetPriority(const SystemThreadHandle* handle)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(KernelIdOf(handle)));
    if (nice == -1 && errno != 0)
    {
        SetLastSystemError(errno);
        return kSystemThreadPriorityError;
    }
    // Nice values between the levels' belong to the next lower level.
    for (int32_t level = kSystemThreadPriorityHighest; level > kSystemThreadPriorityLowest; --level)
    {
        if (nice <= kNiceOfLevel[level + 2])
            return level;
    }
    return kSystemThreadPriorityLowest;
}

bool SystemThreadSetAffinity(const SystemThreadHandle* handle, uint32_t processor)
{
    if (processor >= CPU_SETSIZE)
    {
        SetLastSystemError(EINVAL);
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    int error = pthread_setaffinity_np(handle ? handle->thread : pthread_self(), sizeof(set), &set);
    if (error != 0)
    {
        SetLastSystemError(error);
        return false;
    }
    return true;
}

SystemThreadId GetCurrentSystemThreadId()
{
    // The id is asked for in every assertion and lock check; one system call per thread.
    static thread_local SystemThreadId s_Id = 0;
    if (s_Id == 0)
        s_Id = static_cast<SystemThreadId>(syscall(SYS_gettid));
    return s_Id;
}

void SystemThreadYield()
{
    sched_yield();
}

void SystemThreadSleepMilliseconds(uint32_t milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    timespec remaining;
    remaining.tv_sec = milliseconds / 1000;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

uint32_t GetSystemProcessorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<uint32_t>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<uint32_t>(online) : 1u;
}
