#pragma once
// The engine's wall-clock query: seconds since its own first use, on the high-resolution clock.

// Close to 0 on the first call; never less than an earlier call's result.
double GetTimeSinceStartup();
