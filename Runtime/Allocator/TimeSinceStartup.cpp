#include "Runtime/Allocator/TimeSinceStartup.h"

#include "Runtime/Threads/HighResolutionTime.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
// The clock's reading when the static came into being.
struct StartTime
{
    double seconds = HighResolutionSeconds();
};
RuntimeStatic<StartTime> s_StartTime(kMemDefault);
} // namespace

double GetTimeSinceStartup()
{
    // The start first: on the first call it is created from a clock reading that must not
    // come after the one it is subtracted from.
    const double start = s_StartTime->seconds;
    return HighResolutionSeconds() - start;
}
