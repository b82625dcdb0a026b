#include "PlatformDependent/System/HighResolutionCounter.h"

#include <ctime>

int64_t GetHighResolutionCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kHighResolutionFrequency + now.tv_nsec;
}
