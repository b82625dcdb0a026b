#include "Runtime/Core/OptionalProfilerMarker.h"

profiling::Marker* GetOptionalProfilerMarker(const char* /*name*/)
{
    // Markers by name are the profiler manager's (category 20, flags 0); the runtime has no
    // profiler manager yet, so every lookup finds none.
    return nullptr;
}
