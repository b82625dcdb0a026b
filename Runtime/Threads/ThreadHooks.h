#pragma once
// Calls that every Thread makes into the memory manager and the profiler at its start and
// end. The layers above register them at start-up; until they
// do, threads run without them. Kept as registered functions so that the threads layer does
// not depend on the layers built on it.

#include <cstddef>

struct ThreadMemoryHooks
{
    // First call on every thread: creates the memory manager on first use and gives the
    // thread its temporary allocator of the given size.
    void (*threadInitialize)(size_t temporaryAllocatorSize) = nullptr;
    // Last call on every thread: releases what the allocators kept for it.
    void (*threadCleanup)() = nullptr;
};

struct ThreadProfilerHooks
{
    // Registers the calling thread under a group and a thread name.
    void (*initializeThread)(const char* groupName, const char* threadName) = nullptr;
    // Removes the calling thread.
    void (*cleanupThread)() = nullptr;
};

// Replace the registered set; call before the threads concerned start.
void SetThreadMemoryHooks(const ThreadMemoryHooks& hooks);
void SetThreadProfilerHooks(const ThreadProfilerHooks& hooks);
ThreadMemoryHooks GetThreadMemoryHooks();
ThreadProfilerHooks GetThreadProfilerHooks();
