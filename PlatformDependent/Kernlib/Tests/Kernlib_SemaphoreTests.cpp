#include "PlatformDependent/Kernlib/Kernlib_BoundedSemaphore.h"
#include "PlatformDependent/Kernlib/Kernlib_Semaphore.h"

#include "PlatformDependent/System/SystemThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A semaphore with the given number of threads asleep on it.
class SleepersFixture : public ::testing::Test
{
protected:
    void SetUp() override { Kernlib_Semaphore_Create(&m_Semaphore); }
    void TearDown() override
    {
        for (std::thread& t : m_Threads)
            t.join();
        Kernlib_Semaphore_Free(&m_Semaphore);
    }

    void StartSleepers(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_Threads.emplace_back(
                [this]
                {
                    Kernlib_Semaphore_Acquire(&m_Semaphore);
                    ++m_Woken;
                });
        }
        while (m_Semaphore.count.load() > -count)
            SystemThreadYield();
        SystemThreadSleepMilliseconds(10);
    }

    Kernlib_Semaphore m_Semaphore;
    std::vector<std::thread> m_Threads;
    std::atomic<int> m_Woken{0};
};
} // namespace

TEST_F(SleepersFixture, ReleaseWakesNoMoreThanTheSleepers)
{
    StartSleepers(2);
    Kernlib_Semaphore_Release(&m_Semaphore, 0);
    SystemThreadSleepMilliseconds(10);
    EXPECT_EQ(0, m_Woken.load());
    Kernlib_Semaphore_Release(&m_Semaphore, 5);
    while (m_Woken.load() < 2)
        SystemThreadYield();
    EXPECT_EQ(3, m_Semaphore.count.load());
}

TEST_F(SleepersFixture, ReleaseAllWaitersDropsSpareTokens)
{
    StartSleepers(3);
    Kernlib_Semaphore_ReleaseAllWaiters(&m_Semaphore);
    while (m_Woken.load() < 3)
        SystemThreadYield();
    EXPECT_EQ(0, m_Semaphore.count.load());
    Kernlib_Semaphore_Release(&m_Semaphore, 4);
    Kernlib_Semaphore_ReleaseAllWaiters(&m_Semaphore);
    EXPECT_EQ(0, m_Semaphore.count.load());
}

TEST(Kernlib_Semaphore, UntakenTokensAreTrimmed)
{
    Kernlib_Semaphore semaphore;
    Kernlib_Semaphore_Create(&semaphore);
    const int32_t expected[] = {65535, 131070, 196605, 65535};
    for (int32_t count : expected)
    {
        Kernlib_Semaphore_Release(&semaphore, 65535);
        EXPECT_EQ(count, semaphore.count.load());
    }
    Kernlib_Semaphore_Free(&semaphore);
}

TEST(Kernlib_Semaphore, TryAndTimedAcquire)
{
    Kernlib_Semaphore semaphore;
    Kernlib_Semaphore_Create(&semaphore);
    EXPECT_FALSE(Kernlib_Semaphore_TryAcquire(&semaphore));
    EXPECT_FALSE(Kernlib_Semaphore_AcquireWithTimeout(&semaphore, 0));
    EXPECT_EQ(0, semaphore.count.load());
    EXPECT_FALSE(Kernlib_Semaphore_AcquireWithTimeout(&semaphore, 20));
    EXPECT_EQ(0, semaphore.count.load());
    Kernlib_Semaphore_Release(&semaphore, 2);
    EXPECT_TRUE(Kernlib_Semaphore_TryAcquire(&semaphore));
    EXPECT_TRUE(Kernlib_Semaphore_AcquireWithTimeout(&semaphore, 0));
    std::thread releaser(
        [&]
        {
            SystemThreadSleepMilliseconds(20);
            Kernlib_Semaphore_Release(&semaphore, 1);
        });
    EXPECT_TRUE(Kernlib_Semaphore_AcquireWithTimeout(&semaphore, 5000));
    releaser.join();
    EXPECT_EQ(0, semaphore.count.load());
    Kernlib_Semaphore_Free(&semaphore);
    Kernlib_Semaphore_Free(nullptr);
}

TEST(Kernlib_Semaphore, ProducersAndConsumersBalance)
{
    Kernlib_Semaphore semaphore;
    Kernlib_Semaphore_Create(&semaphore);
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back(
            [&]
            {
                for (int k = 0; k < 5000; ++k)
                {
                    if (k % 2)
                        Kernlib_Semaphore_Acquire(&semaphore);
                    else
                        while (!Kernlib_Semaphore_AcquireWithTimeout(&semaphore, 1))
                        {
                        }
                    ++consumed;
                }
            });
        threads.emplace_back(
            [&]
            {
                for (int k = 0; k < 5000; ++k)
                    Kernlib_Semaphore_Release(&semaphore, 1);
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(20000, consumed.load());
    EXPECT_EQ(0, semaphore.count.load());
    Kernlib_Semaphore_Free(&semaphore);
}

TEST(Kernlib_SemaphoreDeathTest, OverflowAndFreeWithWaitersStop)
{
    EXPECT_DEATH(
        {
            Kernlib_Semaphore semaphore;
            Kernlib_Semaphore_Create(&semaphore);
            semaphore.count.store(INT32_MAX - 10);
            Kernlib_Semaphore_Release(&semaphore, 11);
        },
        "Kernlib_Semaphore_SemaphoreBased\\.inl\\(81\\): Assertion failed \\(previousCount <= \\(previousCount \\+ "
        "count\\)\\) - Semaphore count overflow \\(current: 2147483637, added: 11\\)\\.");
    EXPECT_DEATH(
        {
            Kernlib_Semaphore semaphore;
            Kernlib_Semaphore_Create(&semaphore);
            semaphore.count.store(-1); // as with one sleeper
            Kernlib_Semaphore_Free(&semaphore);
        },
        "Kernlib_Semaphore_SemaphoreBased\\.inl\\(117\\): Assertion failed \\(count >= 0\\) - Destruction is not "
        "allowed "
        "when there are still threads waiting on the semaphore\\.");
}

TEST(Kernlib_SystemSemaphore, ReleasePostsOnlyWhatFitsBelowTheMaximum)
{
    SystemSemaphore* semaphore = CreateSystemSemaphore();
    ReleaseSystemSemaphore(semaphore, 0x7FFFFFF0);
    ReleaseSystemSemaphore(semaphore, 0x20);
    int32_t previous = 0;
    EXPECT_FALSE(SystemSemaphoreRelease(semaphore, 1, &previous)); // full
    EXPECT_TRUE(TryWaitSystemSemaphore(semaphore));
    EXPECT_TRUE(SystemSemaphoreRelease(semaphore, 1, &previous));
    EXPECT_EQ(0x7FFFFFFE, previous);
    ReleaseSystemSemaphore(semaphore, 0);
    ReleaseSystemSemaphore(semaphore, 5); // nothing fits
    EXPECT_FALSE(TimedWaitSystemSemaphore(nullptr, 1));
    CloseSystemSemaphore(semaphore);

    semaphore = CreateSystemSemaphore();
    EXPECT_FALSE(TimedWaitSystemSemaphore(semaphore, 10));
    ReleaseSystemSemaphore(semaphore, 1);
    EXPECT_EQ(0u, WaitForSystemObject(semaphore));
    CloseSystemSemaphore(semaphore);
}

TEST(Kernlib_BoundedSemaphore, NeverPassesItsMaximumAndServesAsALock)
{
    Kernlib_BoundedSemaphore lock;
    Kernlib_BoundedSemaphore_Create(&lock, 1);
    EXPECT_EQ(1, Kernlib_BoundedSemaphore_Release(&lock, 1));
    EXPECT_EQ(0, Kernlib_BoundedSemaphore_Release(&lock, 1));
    EXPECT_EQ(1, lock.count.load());

    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back(
            [&]
            {
                for (int k = 0; k < 5000; ++k)
                {
                    Kernlib_BoundedSemaphore_Acquire(&lock);
                    ++counter;
                    Kernlib_BoundedSemaphore_Release(&lock, 1);
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(20000, counter);
    EXPECT_TRUE(Kernlib_BoundedSemaphore_TryAcquire(&lock));
    EXPECT_FALSE(Kernlib_BoundedSemaphore_TryAcquire(&lock));
    Kernlib_BoundedSemaphore_Free(&lock);

    Kernlib_BoundedSemaphore bounded;
    Kernlib_BoundedSemaphore_Create(&bounded, 10);
    EXPECT_EQ(7, Kernlib_BoundedSemaphore_Release(&bounded, 7));
    EXPECT_EQ(3, Kernlib_BoundedSemaphore_Release(&bounded, 7));
    EXPECT_EQ(10, bounded.count.load());
    Kernlib_BoundedSemaphore_Free(&bounded);
}
