#pragma once
// Services about the calling thread: its id, whether it is the main thread, sleeping,
// yielding, the spin-wait pause and its debugger name.

#include <cstdint>

#include "PlatformDependent/System/YieldProcessor.h"

// Operating-system id of a thread, zero-extended to 64 bits; never 0 for a live thread.
using ThreadId = uint64_t;

namespace CurrentThread
{
ThreadId GetID();
bool EqualsID(ThreadId id);
// True when the calling thread is the one that registered itself as the main thread (the
// thread that ran the program's static initialisers).
bool IsMainThread();
// Stores the calling thread's id as the main-thread id. Runs once from a static initialiser
// before ordinary ones; a program that runs its engine on another thread calls it there
// before any other thread starts.
void RegisterAsMainThread();

// Sleeps for whole milliseconds (the fraction below a millisecond is dropped); under a
// millisecond gives up the time slice instead.
void SleepForSeconds(double seconds);
// Gives up the rest of the time slice.
void Yield();
// One processor pause, for spin loops.
inline void CpuPause()
{
    YieldProcessor();
}
// Debugger name of the calling thread; null or empty does nothing.
void SetName(const char* name);
} // namespace CurrentThread

// The same tests under the names the rest of the engine calls.
bool CurrentThreadIsMainThread();
ThreadId GetCurrentThreadID();
