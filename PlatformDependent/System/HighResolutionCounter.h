#pragma once
// The system's monotonic high-resolution counter, in ticks of a fixed frequency.

#include <cstdint>

// Ticks per second: the counter counts nanoseconds. A constant, so that conversions are
// ready before any static initialiser runs.
inline constexpr int64_t kHighResolutionFrequency = 1000000000;

// Current counter value; never goes back, unaffected by changes of the wall clock.
int64_t GetHighResolutionCounter();

constexpr int64_t GetHighResolutionFrequency()
{
    return kHighResolutionFrequency;
}
