#pragma once
// A memory barrier run on every thread of the process at once, for fast paths that want to
// skip their own fence: the rare side pays for both.

// Registers the process for the barrier on first call; false when the system cannot run it,
// in which case the fast paths must fence themselves. Cheap after the first call.
bool IsProcessMemoryBarrierAvailable();

// Every running thread of the process executes a full memory barrier before this returns:
// a store a thread made before that barrier is visible to the caller afterwards, and a load a
// thread makes after it sees every store the caller made before the call. Does nothing when
// the barrier is not available.
void ProcessMemoryBarrier();
