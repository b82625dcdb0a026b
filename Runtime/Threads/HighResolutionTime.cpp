#include "Runtime/Threads/HighResolutionTime.h"

double HighResolutionSeconds()
{
    // Taken once, under the guard of function-local statics.
    static const uint64_t s_Base = GetPerformanceCounterTicks();
    return static_cast<double>(GetPerformanceCounterTicks() - s_Base) * NanosecondsPerTick / 1e9;
}
