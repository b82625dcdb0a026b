#pragma once
// The calling thread's native stack as text, for log entries that ask for full stack traces.

#include "Runtime/Core/Containers/String.h"

// Appends one line per frame to out, innermost first, leaving out this function's own frame
// and the skipFrames frames above it. Serialised: one thread walks at a time.
void GetNativeStackTrace(core::string& out, int skipFrames = 0);
