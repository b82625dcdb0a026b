#pragma once
// Profiler samples on markers that may be absent: code that looks its marker up by name at run
// time brackets its work with these and costs nothing when there is no profiler.

#include "Runtime/Profiler/ProfilerMarker.h"

inline void ProfilerBeginOptional(const profiling::Marker* marker)
{
    if (marker != nullptr)
        profiler_begin(marker);
}

inline void ProfilerEndOptional(const profiling::Marker* marker)
{
    if (marker != nullptr)
        profiler_end(marker);
}

// The marker of category 20 registered under name, created when missing; null while no
// profiler manager exists.
profiling::Marker* GetOptionalProfilerMarker(const char* name);
