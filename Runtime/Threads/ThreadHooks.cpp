#include "Runtime/Threads/ThreadHooks.h"

#include <atomic>

namespace
{
// Each hook is published on its own; acquire/release pairs make the function a thread reads
// belong to a registration that happened before.
std::atomic<void (*)(size_t)> g_ThreadInitialize{nullptr};
std::atomic<void (*)()> g_ThreadCleanup{nullptr};
std::atomic<void (*)(const char*, const char*)> g_ProfilerInitializeThread{nullptr};
std::atomic<void (*)()> g_ProfilerCleanupThread{nullptr};
} // namespace

void SetThreadMemoryHooks(const ThreadMemoryHooks& hooks)
{
    g_ThreadInitialize.store(hooks.threadInitialize, std::memory_order_release);
    g_ThreadCleanup.store(hooks.threadCleanup, std::memory_order_release);
}

void SetThreadProfilerHooks(const ThreadProfilerHooks& hooks)
{
    g_ProfilerInitializeThread.store(hooks.initializeThread, std::memory_order_release);
    g_ProfilerCleanupThread.store(hooks.cleanupThread, std::memory_order_release);
}

ThreadMemoryHooks GetThreadMemoryHooks()
{
    ThreadMemoryHooks hooks;
    hooks.threadInitialize = g_ThreadInitialize.load(std::memory_order_acquire);
    hooks.threadCleanup = g_ThreadCleanup.load(std::memory_order_acquire);
    return hooks;
}

ThreadProfilerHooks GetThreadProfilerHooks()
{
    ThreadProfilerHooks hooks;
    hooks.initializeThread = g_ProfilerInitializeThread.load(std::memory_order_acquire);
    hooks.cleanupThread = g_ProfilerCleanupThread.load(std::memory_order_acquire);
    return hooks;
}
