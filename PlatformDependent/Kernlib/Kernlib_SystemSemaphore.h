#pragma once
// The base library's wrappers over the system semaphore, where its blocking primitives park
// threads that must wait: initial count 0, maximum 0x7FFFFFFF, waits in milliseconds.

#include <cstdint>

#include "PlatformDependent/System/SystemSemaphore.h"

inline constexpr int32_t kKernlib_SystemSemaphoreMaximum = 0x7FFFFFFF;

// A new semaphore with no tokens. Failure is fatal (Out of system resources).
SystemSemaphore* CreateSystemSemaphore();
// Waits for a token without time limit; a failed wait returns as if woken.
void WaitSystemSemaphore(SystemSemaphore* semaphore);
// The same, answering 0 for a taken token or the system's error number of a failed wait.
uint32_t WaitForSystemObject(SystemSemaphore* semaphore);
// Takes a token only if one is there now.
bool TryWaitSystemSemaphore(SystemSemaphore* semaphore);
// Waits at most the given milliseconds (0xFFFFFFFF counts as 0xFFFFFFFE: never unbounded).
bool TimedWaitSystemSemaphore(SystemSemaphore* semaphore, uint32_t milliseconds);
// Posts as many of count tokens as fit below the maximum; 0 or less posts nothing.
void ReleaseSystemSemaphore(SystemSemaphore* semaphore, int32_t count);
void CloseSystemSemaphore(SystemSemaphore* semaphore);
