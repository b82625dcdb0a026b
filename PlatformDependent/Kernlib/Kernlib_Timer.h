#pragma once
// The base library's clock: high-resolution ticks, their ratio to nanoseconds, seconds since
// start-up, and a sleep that lasts at least the time asked for.

#include <cstdint>

struct Kernlib_Timer_Ratio
{
    uint64_t numerator;   // always 1,000,000,000
    uint64_t denominator; // ticks per second
};

uint64_t Kernlib_Timer_GetTicks();
Kernlib_Timer_Ratio Kernlib_Timer_GetTicksToNanosecondsRatio();
// Nanoseconds per tick as a double (numerator / denominator).
double Kernlib_Timer_GetNanosecondsPerTick();
// Seconds since the first call, which static initialisation makes at start-up.
double Kernlib_Timer_GetSecondsSinceStartup();
// Returns once the tick counter shows that at least milliseconds have passed, whatever the
// wall clock does meanwhile.
void Kernlib_Timer_SleepAtLeast(uint32_t milliseconds);
