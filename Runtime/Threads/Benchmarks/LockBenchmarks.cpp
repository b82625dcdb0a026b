// Cost of the uncontended paths of the locks and semaphores: each should be one or two
// atomic operations and never a system call.
#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"
#include "Runtime/Threads/AtomicStack.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/Threads/ReadWriteSpinLock.h"
#include "Runtime/Threads/SpinLock.h"

#include <benchmark/benchmark.h>

static void MutexLockUnlock(benchmark::State& state)
{
    Mutex mutex;
    for (auto _ : state)
    {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(MutexLockUnlock);

static void SpinLockLockUnlock(benchmark::State& state)
{
    SpinLock lock;
    for (auto _ : state)
    {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(SpinLockLockUnlock);

static void ReadWriteSpinLockRead(benchmark::State& state)
{
    ReadWriteSpinLock lock;
    for (auto _ : state)
    {
        lock.ReadLock();
        lock.ReadUnlock();
    }
}
BENCHMARK(ReadWriteSpinLockRead);

static void ReadWriteLockWrite(benchmark::State& state)
{
    ReadWriteLock lock;
    for (auto _ : state)
    {
        lock.WriteLock();
        lock.WriteUnlock();
    }
}
BENCHMARK(ReadWriteLockWrite);

static void ReadWriteLockRead(benchmark::State& state)
{
    ReadWriteLock lock;
    for (auto _ : state)
    {
        lock.ReadLock();
        lock.ReadUnlock();
    }
}
BENCHMARK(ReadWriteLockRead);

static void SemaphoreReleaseAcquireWithoutWaiter(benchmark::State& state)
{
    Kernlib_Semaphore semaphore;
    Kernlib_Semaphore_Create(&semaphore);
    for (auto _ : state)
    {
        Kernlib_Semaphore_Release(&semaphore, 1);
        Kernlib_Semaphore_Acquire(&semaphore);
    }
    Kernlib_Semaphore_Free(&semaphore);
}
BENCHMARK(SemaphoreReleaseAcquireWithoutWaiter);

static void AtomicStackPushPop(benchmark::State& state)
{
    AtomicStack stack;
    AtomicNode node = {};
    for (auto _ : state)
    {
        stack.Push(&node);
        benchmark::DoNotOptimize(stack.Pop());
    }
}
BENCHMARK(AtomicStackPushPop);

BENCHMARK_MAIN();
