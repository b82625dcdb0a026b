#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ReadWriteSpinLock.h"
#include "Runtime/Threads/SpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Runs body on count threads at once and waits for them.
template<typename Body>
void RunConcurrently(int count, Body body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&body, i] { body(i); });
    for (std::thread& t : threads)
        t.join();
}
} // namespace

TEST(Mutex, RecursiveLockNeedsAsManyUnlocks)
{
    Mutex mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.Unlock();
    std::thread(
        [&]
        {
            otherGotIt = mutex.TryLock();
            if (otherGotIt)
                mutex.Unlock();
        })
        .join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Mutex, AutoLockExcludesOtherThreads)
{
    Mutex mutex;
    int64_t counter = 0;
    RunConcurrently(8,
                    [&](int)
                    {
                        for (int i = 0; i < 20000; ++i)
                        {
                            Mutex::AutoLock lock(mutex);
                            ++counter;
                        }
                    });
    EXPECT_EQ(8 * 20000, counter);
}

TEST(Mutex, BlockUntilUnlockedWaitsForHolder)
{
    Mutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::thread holder(
        [&]
        {
            mutex.Lock();
            held = true;
            CurrentThread::SleepForSeconds(0.02);
            released = true;
            mutex.Unlock();
        });
    while (!held)
        CurrentThread::Yield();
    mutex.BlockUntilUnlocked();
    EXPECT_TRUE(released);
    holder.join();
}

TEST(SpinLock, ExcludesOtherThreads)
{
    SpinLock lock;
    int64_t counter = 0;
    RunConcurrently(8,
                    [&](int)
                    {
                        for (int i = 0; i < 20000; ++i)
                        {
                            SpinLock::AutoLock scope(lock);
                            ++counter;
                        }
                    });
    EXPECT_EQ(8 * 20000, counter);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
}

TEST(ReadWriteSpinLock, WordShowsReadersAndWriter)
{
    ReadWriteSpinLock lock;
    EXPECT_EQ(0, lock.GetState());
    lock.ReadLock();
    EXPECT_TRUE(lock.TryReadLock());
    EXPECT_EQ(2, lock.GetState());

    std::atomic<bool> writerIn{false};
    std::thread writer(
        [&]
        {
            lock.WriteLock();
            writerIn = true;
            EXPECT_EQ(ReadWriteSpinLock::kWriterMark, lock.GetState());
            lock.WriteUnlock();
        });
    CurrentThread::SleepForSeconds(0.01);
    EXPECT_FALSE(writerIn);
    lock.ReadUnlock();
    CurrentThread::SleepForSeconds(0.01);
    EXPECT_FALSE(writerIn);
    lock.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(0, lock.GetState());
}

TEST(ReadWriteSpinLock, TryReadLockFailsAtOnceWhileWritten)
{
    ReadWriteSpinLock lock;
    lock.WriteLock();
    EXPECT_FALSE(lock.TryReadLock());
    EXPECT_EQ(ReadWriteSpinLock::kWriterMark, lock.GetState());
    lock.WriteUnlock();
    EXPECT_TRUE(lock.TryReadLock());
    lock.ReadUnlock();
}

TEST(ReadWriteSpinLock, WritersExcludeReadersAndEachOther)
{
    ReadWriteSpinLock lock;
    int64_t a = 0;
    int64_t b = 0;
    std::atomic<int> torn{0};
    RunConcurrently(8,
                    [&](int index)
                    {
                        for (int i = 0; i < 5000; ++i)
                        {
                            if (index % 2 == 0)
                            {
                                ReadWriteSpinLock::AutoWriteLock scope(lock);
                                ++a;
                                ++b;
                            }
                            else
                            {
                                ReadWriteSpinLock::AutoReadLock scope(lock);
                                if (a != b)
                                    ++torn;
                            }
                        }
                    });
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(4 * 5000, a);
    EXPECT_EQ(0, lock.GetState());
}
