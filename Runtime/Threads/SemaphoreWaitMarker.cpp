#include "Runtime/Threads/SemaphoreWaitMarker.h"

profiling::Marker gSemaphoreWaitForSignalMarker(24, "Semaphore.WaitForSignal", 0x800);
