#include "Runtime/Threads/ReadWriteLock.h"

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"
#include "Runtime/Threads/CurrentThread.h"
#include "Runtime/Threads/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
void WaitForState(const ReadWriteLock& lock, uint64_t state)
{
    while (lock.GetState() != state)
        CurrentThread::Yield();
}
} // namespace

TEST(ReadWriteLock, IdleWriteLockAndUnlockAreOneExchangeEach)
{
    ReadWriteLock lock;
    lock.WriteLock();
    EXPECT_EQ(ReadWriteLock::kWriterUnit, lock.GetState());
    lock.WriteUnlock();
    EXPECT_EQ(0u, lock.GetState());
    // No token was left on the writer semaphore: a writer that must wait really waits.
    lock.ReadLock();
    std::atomic<bool> writerIn{false};
    std::thread writer(
        [&]
        {
            lock.WriteLock();
            writerIn = true;
            lock.WriteUnlock();
        });
    WaitForState(lock, ReadWriteLock::kWriterUnit | 1);
    CurrentThread::SleepForSeconds(0.01);
    EXPECT_FALSE(writerIn);
    lock.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(0u, lock.GetState());
}

TEST(ReadWriteLock, WriterWaitsForBothReaders)
{
    ReadWriteLock lock;
    lock.ReadLock();
    lock.ReadLock();
    std::atomic<bool> writerIn{false};
    std::thread writer(
        [&]
        {
            lock.WriteLock();
            writerIn = true;
            lock.WriteUnlock();
        });
    WaitForState(lock, ReadWriteLock::kWriterUnit | 2);
    lock.ReadUnlock();
    CurrentThread::SleepForSeconds(0.01);
    EXPECT_FALSE(writerIn);
    lock.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(ReadWriteLock, ReleasingWriterLetsAllQueuedReadersInBeforeTheNextWriter)
{
    ReadWriteLock lock;
    lock.WriteLock();
    std::atomic<int> readersIn{0};
    std::atomic<bool> releaseReaders{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back(
            [&]
            {
                lock.ReadLock();
                ++readersIn;
                while (!releaseReaders)
                    CurrentThread::Yield();
                lock.ReadUnlock();
            });
    }
    WaitForState(lock, ReadWriteLock::kWriterUnit | 3 * ReadWriteLock::kWaitingReaderUnit);
    std::atomic<bool> secondWriterIn{false};
    std::thread secondWriter(
        [&]
        {
            lock.WriteLock();
            secondWriterIn = true;
            lock.WriteUnlock();
        });
    WaitForState(lock, 2 * ReadWriteLock::kWriterUnit | 3 * ReadWriteLock::kWaitingReaderUnit);

    lock.WriteUnlock();
    // Three active readers, no waiting ones, the second writer still counted.
    EXPECT_EQ(ReadWriteLock::kWriterUnit | 3, lock.GetState());
    while (readersIn.load() < 3)
        CurrentThread::Yield();
    EXPECT_FALSE(secondWriterIn);
    releaseReaders = true;
    for (std::thread& t : readers)
        t.join();
    secondWriter.join();
    EXPECT_TRUE(secondWriterIn);
    EXPECT_EQ(0u, lock.GetState());
}

TEST(ReadWriteLock, WriterHandsOverToWaitingWriter)
{
    ReadWriteLock lock;
    lock.WriteLock();
    std::atomic<bool> secondIn{false};
    std::thread second(
        [&]
        {
            lock.WriteLock();
            secondIn = true;
            lock.WriteUnlock();
        });
    WaitForState(lock, 2 * ReadWriteLock::kWriterUnit);
    EXPECT_FALSE(secondIn);
    lock.WriteUnlock();
    second.join();
    EXPECT_TRUE(secondIn);
    EXPECT_EQ(0u, lock.GetState());
}

TEST(ReadWriteLock, UnderflowsAreReportedAndChangeNothing)
{
    LogCapture log;
    ReadWriteLock lock;
    lock.WriteUnlock();
    EXPECT_TRUE(log.Contains("ReadWriteLock::writers underflow!"));
    lock.ReadUnlock();
    EXPECT_TRUE(log.Contains("ReadWriteLock::readers underflow!"));
    EXPECT_EQ(0u, lock.GetState());
}

TEST(ReadWriteLock, WriterUnderflowIsTheLocksOwnAssertion)
{
    containertest::LoggedMessages log;
    ReadWriteLock lock;
    lock.WriteUnlock();
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("ReadWriteLock::writers underflow!", log.Entries()[0].message);
    EXPECT_EQ("Runtime/Threads/ReadWriteLock", log.Entries()[0].file);
    EXPECT_EQ(static_cast<uint32_t>(kLogMessageAssert), log.Entries()[0].mode & kLogMessageAssert);
}

TEST(ReadWriteLock, MixedLoadKeepsDataConsistent)
{
    ReadWriteLock lock;
    int64_t a = 0;
    int64_t b = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 3000; ++i)
                {
                    if (t % 4 == 0)
                    {
                        ReadWriteLock::AutoWriteLock scope(lock);
                        ++a;
                        ++b;
                    }
                    else
                    {
                        ReadWriteLock::AutoReadLock scope(lock);
                        if (a != b)
                            ++torn;
                    }
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(2 * 3000, a);
    EXPECT_EQ(0u, lock.GetState());
}
