#include "PlatformDependent/Kernlib/Kernlib_SystemSemaphore.h"

#include "PlatformDependent/Kernlib/Kernlib_ErrorState.h"
#include "PlatformDependent/System/SystemError.h"

SystemSemaphore* CreateSystemSemaphore()
{
    SystemSemaphore* semaphore = SystemSemaphoreCreate(0, kKernlib_SystemSemaphoreMaximum);
    if (semaphore == nullptr)
        Kernlib_Abort(Kernlib_ErrorCode_OutOfSystemResources);
    return semaphore;
}

void WaitSystemSemaphore(SystemSemaphore* semaphore)
{
    SystemSemaphoreWait(semaphore, kSystemWaitInfinite);
}

uint32_t WaitForSystemObject(SystemSemaphore* semaphore)
{
    const SystemWaitResult result = SystemSemaphoreWait(semaphore, kSystemWaitInfinite);
    if (result == kSystemWaitFailed)
        return static_cast<uint32_t>(GetLastSystemError());
    return result;
}

bool TryWaitSystemSemaphore(SystemSemaphore* semaphore)
{
    return SystemSemaphoreWait(semaphore, 0) == kSystemWaitSignaled;
}

bool TimedWaitSystemSemaphore(SystemSemaphore* semaphore, uint32_t milliseconds)
{
    if (milliseconds == kSystemWaitInfinite)
        milliseconds = kSystemWaitInfinite - 1;
    return SystemSemaphoreWait(semaphore, milliseconds) == kSystemWaitSignaled;
}

void ReleaseSystemSemaphore(SystemSemaphore* semaphore, int32_t count)
{
    // The post is all or nothing; when it would pass the maximum, post one token to learn
    // the count and then only what still fits.
    while (count > 0 && !SystemSemaphoreRelease(semaphore, count))
    {
        int32_t previous = 0;
        if (!SystemSemaphoreRelease(semaphore, 1, &previous))
            return;
        const int32_t room = kKernlib_SystemSemaphoreMaximum - previous;
        count = (count < room ? count : room) - 1;
    }
}

void CloseSystemSemaphore(SystemSemaphore* semaphore)
{
    SystemSemaphoreClose(semaphore);
}
