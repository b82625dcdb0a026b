#pragma once
// The profiler marker under which every sleeping semaphore wait of the engine is recorded.

#include "Runtime/Profiler/ProfilerMarker.h"

extern profiling::Marker gSemaphoreWaitForSignalMarker;
