#include "PlatformDependent/Kernlib/Kernlib_Timer.h"

#include "PlatformDependent/System/HighResolutionCounter.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The counter's frequency is a constant of the platform, so these are ready before any
// static initialiser runs.
constexpr Kernlib_Timer_Ratio kTicksToNanoseconds = {1000000000ull, static_cast<uint64_t>(kHighResolutionFrequency)};
constexpr double kNanosecondsPerTick =
    static_cast<double>(kTicksToNanoseconds.numerator) / static_cast<double>(kTicksToNanoseconds.denominator);

uint64_t StartupTicks()
{
    // Initialised exactly once, under the guard of function-local statics.
    static const uint64_t s_Base = Kernlib_Timer_GetTicks();
    return s_Base;
}

// The process start is the base: take it before ordinary static initialisers run.
__attribute__((constructor(101))) void TakeStartupBase()
{
    Kernlib_Timer_GetSecondsSinceStartup();
}

void SleepUntilWallClock(uint32_t milliseconds)
{
    // For 0 the deadline is the epoch, which has passed.
    const auto deadline = milliseconds == 0
                              ? std::chrono::system_clock::time_point()
                              : std::chrono::system_clock::now() + std::chrono::milliseconds(milliseconds);
    std::this_thread::sleep_until(deadline);
}
} // namespace

uint64_t Kernlib_Timer_GetTicks()
{
    return static_cast<uint64_t>(GetHighResolutionCounter());
}

Kernlib_Timer_Ratio Kernlib_Timer_GetTicksToNanosecondsRatio()
{
    return kTicksToNanoseconds;
}

double Kernlib_Timer_GetNanosecondsPerTick()
{
    return kNanosecondsPerTick;
}

double Kernlib_Timer_GetSecondsSinceStartup()
{
    const uint64_t base = StartupTicks();
    return static_cast<double>(Kernlib_Timer_GetTicks() - base) * kNanosecondsPerTick / 1e9;
}

void Kernlib_Timer_SleepAtLeast(uint32_t milliseconds)
{
    const uint64_t wanted =
        static_cast<uint64_t>(std::ceil(static_cast<double>(milliseconds) * 1e6 / kNanosecondsPerTick));
    const uint64_t start = Kernlib_Timer_GetTicks();
    uint32_t sleepFor = milliseconds;
    for (;;)
    {
        SleepUntilWallClock(sleepFor);
        // The wall clock only sizes each sleep; the tick counter decides when it is over.
        const uint64_t now = Kernlib_Timer_GetTicks();
        uint64_t remaining = start + wanted - now;
        if (remaining > wanted)
            remaining = 0;
        const double remainingMs = std::ceil(static_cast<double>(remaining) * kNanosecondsPerTick / 1e6);
        if (remainingMs <= 0.0)
            return;
        sleepFor = static_cast<uint32_t>(remainingMs);
    }
}
