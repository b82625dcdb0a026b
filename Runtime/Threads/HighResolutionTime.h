#pragma once
// The engine's names for the high-resolution clock: raw counter ticks, their conversion to
// nanoseconds, and seconds on the base library's clock.

#include <cstdint>

#include "PlatformDependent/System/HighResolutionCounter.h"

// Nanoseconds per counter tick; a constant of the platform, ready before static initialisers.
inline constexpr double NanosecondsPerTick = 1e9 / static_cast<double>(kHighResolutionFrequency);

// The raw counter value.
inline uint64_t GetPerformanceCounterTicks()
{
    return static_cast<uint64_t>(GetHighResolutionCounter());
}

// Seconds since the first call of this function.
double HighResolutionSeconds();
