#include "PlatformDependent/Kernlib/Kernlib_Event.h"

// Every state change is a sequentially consistent read-modify-write of the whole word.

namespace
{
uint32_t LateWaiters(uint64_t state)
{
    return static_cast<uint32_t>(state >> 32);
}

// A registered waiter leaves; returns the state it found. The last one to leave ends the
// release: it clears the release bit and lets the late waiters go on.
uint64_t Unregister(Kernlib_Event* event)
{
    uint64_t state = event->state.load();
    for (;;)
    {
        uint64_t next = state - 1;
        const bool last = (state & kKernlib_EventWaiterMask) == 1;
        if (last)
            next = (next & ~kKernlib_EventReleaseBit) & 0xFFFFFFFFull;
        if (event->state.compare_exchange_weak(state, next))
        {
            if (last && LateWaiters(state) > 0)
                ReleaseSystemSemaphore(event->lateSemaphore, static_cast<int32_t>(LateWaiters(state)));
            return state;
        }
    }
}

// A late waiter whose wait ran out withdraws. When the count is already 0, the releaser has
// counted it and its token is on the way: take it, so that no stray token is left behind.
void WithdrawLateWaiter(Kernlib_Event* event)
{
    uint64_t state = event->state.load();
    while (LateWaiters(state) > 0)
    {
        if (event->state.compare_exchange_weak(state, state - kKernlib_EventLateWaiter))
            return;
    }
    WaitSystemSemaphore(event->lateSemaphore);
}

// Shared by both acquires; timeout null waits without limit.
bool Acquire(Kernlib_Event* event, const uint32_t* timeout)
{
    uint64_t state = event->state.load();
    for (;;)
    {
        if (state & kKernlib_EventSetBit)
            return true;
        if (state & kKernlib_EventReleaseBit)
        {
            if (!event->state.compare_exchange_weak(state, state + kKernlib_EventLateWaiter))
                continue;
            if (timeout == nullptr)
                WaitSystemSemaphore(event->lateSemaphore);
            else if (!TimedWaitSystemSemaphore(event->lateSemaphore, *timeout))
                WithdrawLateWaiter(event);
            if (state & kKernlib_EventSetBit)
                return true;
            state = event->state.load();
            continue;
        }
        if (event->state.compare_exchange_weak(state, state + 1))
            break;
    }

    if (timeout == nullptr)
    {
        WaitSystemSemaphore(event->waiterSemaphore);
        Unregister(event);
        return true;
    }
    if (TimedWaitSystemSemaphore(event->waiterSemaphore, *timeout))
    {
        Unregister(event);
        return true;
    }
    // Timed out. If a release was under way when this waiter left, it has posted a token
    // for it, which must be taken.
    if (Unregister(event) & kKernlib_EventReleaseBit)
    {
        WaitSystemSemaphore(event->waiterSemaphore);
        return true;
    }
    return false;
}
} // namespace

void Kernlib_Event_Create(Kernlib_Event* event)
{
    event->state.store(0, std::memory_order_relaxed);
    event->waiterSemaphore = CreateSystemSemaphore();
    event->lateSemaphore = CreateSystemSemaphore();
}

void Kernlib_Event_Free(Kernlib_Event* event)
{
    if (event == nullptr)
        return;
    CloseSystemSemaphore(event->waiterSemaphore);
    CloseSystemSemaphore(event->lateSemaphore);
    event->waiterSemaphore = nullptr;
    event->lateSemaphore = nullptr;
}

void Kernlib_Event_Set(Kernlib_Event* event)
{
    uint64_t state = event->state.load();
    uint64_t next;
    do
    {
        next = state | kKernlib_EventSetBit;
        if (state & kKernlib_EventWaiterMask)
            next |= kKernlib_EventReleaseBit;
    } while (!event->state.compare_exchange_weak(state, next));
    const uint32_t waiters = static_cast<uint32_t>(state & kKernlib_EventWaiterMask);
    if ((state & kKernlib_EventReleaseBit) || waiters == 0)
        return;
    ReleaseSystemSemaphore(event->waiterSemaphore, static_cast<int32_t>(waiters));
}

void Kernlib_Event_Reset(Kernlib_Event* event)
{
    event->state.fetch_and(~kKernlib_EventSetBit);
}

void Kernlib_Event_Acquire(Kernlib_Event* event)
{
    Acquire(event, nullptr);
}

bool Kernlib_Event_AcquireWithTimeout(Kernlib_Event* event, uint32_t milliseconds)
{
    return Acquire(event, &milliseconds);
}
