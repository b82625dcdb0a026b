#pragma once
// The base library's event: once set, it wakes every thread waiting for it, and stays set
// until reset.

#include <atomic>
#include <cstdint>

#include "PlatformDependent/Kernlib/Kernlib_SystemSemaphore.h"

// Never copied or moved while in use.
struct Kernlib_Event
{
    // Low half: bit 31 set, bit 30 release in progress, bits 0-29 registered waiters. High
    // half: late waiters, who arrived while a release was letting the registered ones out.
    std::atomic<uint64_t> state;
    SystemSemaphore* waiterSemaphore;
    SystemSemaphore* lateSemaphore;
};

inline constexpr uint64_t kKernlib_EventSetBit = 1ull << 31;
inline constexpr uint64_t kKernlib_EventReleaseBit = 1ull << 30;
inline constexpr uint64_t kKernlib_EventWaiterMask = (1ull << 30) - 1;
inline constexpr uint64_t kKernlib_EventLateWaiter = 1ull << 32;

void Kernlib_Event_Create(Kernlib_Event* event);
void Kernlib_Event_Free(Kernlib_Event* event);
// Sets the event and wakes every registered waiter.
void Kernlib_Event_Set(Kernlib_Event* event);
void Kernlib_Event_Reset(Kernlib_Event* event);
// Waits until the event is set.
void Kernlib_Event_Acquire(Kernlib_Event* event);
// Waits at most milliseconds per sleep; true when the event was seen set.
bool Kernlib_Event_AcquireWithTimeout(Kernlib_Event* event, uint32_t milliseconds);

// The quick test callers make before waiting.
inline bool Kernlib_Event_IsSet(const Kernlib_Event* event)
{
    return (event->state.load() & kKernlib_EventSetBit) != 0;
}
