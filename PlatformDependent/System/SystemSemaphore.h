#pragma once
// A kernel-backed counting semaphore with a maximum count and timed waits: threads sleep on
// it until another thread posts tokens.

#include <cstdint>

struct SystemSemaphore;

enum SystemWaitResult : uint32_t
{
    kSystemWaitSignaled = 0,         // a token was taken
    kSystemWaitTimeout = 0x102,      // the time ran out first
    kSystemWaitFailed = 0xFFFFFFFFu, // the wait itself failed; see GetLastSystemError
};

inline constexpr uint32_t kSystemWaitInfinite = 0xFFFFFFFFu;

// A new semaphore holding initialCount tokens, never more than maximumCount; null when the
// arguments are invalid (0 <= initial <= maximum, maximum > 0) or the system has no memory.
SystemSemaphore* SystemSemaphoreCreate(int32_t initialCount, int32_t maximumCount);
// Adds count tokens and wakes up to count sleepers. All or nothing: fails without change
// when count is not positive or the maximum would be passed (error EOVERFLOW). The count
// before the post is stored in *previousCount when given.
bool SystemSemaphoreRelease(SystemSemaphore* semaphore, int32_t count, int32_t* previousCount = nullptr);
// Takes one token, sleeping at most timeoutMilliseconds (kSystemWaitInfinite: no limit).
SystemWaitResult SystemSemaphoreWait(SystemSemaphore* semaphore, uint32_t timeoutMilliseconds);
// Destroys the semaphore; nobody may wait on it any more.
void SystemSemaphoreClose(SystemSemaphore* semaphore);
