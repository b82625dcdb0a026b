#include "PlatformDependent/System/SystemSemaphore.h"

#include "PlatformDependent/System/HighResolutionCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(SystemSemaphore, ReleaseIsAllOrNothingBelowTheMaximum)
{
    SystemSemaphore* semaphore = SystemSemaphoreCreate(1, 5);
    ASSERT_NE(nullptr, semaphore);
    int32_t previous = -1;
    EXPECT_TRUE(SystemSemaphoreRelease(semaphore, 3, &previous));
    EXPECT_EQ(1, previous);
    EXPECT_FALSE(SystemSemaphoreRelease(semaphore, 2, &previous)); // 4 + 2 > 5
    EXPECT_FALSE(SystemSemaphoreRelease(semaphore, 0));
    EXPECT_TRUE(SystemSemaphoreRelease(semaphore, 1, &previous));
    EXPECT_EQ(4, previous);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kSystemWaitSignaled, SystemSemaphoreWait(semaphore, 0));
    EXPECT_EQ(kSystemWaitTimeout, SystemSemaphoreWait(semaphore, 0));
    SystemSemaphoreClose(semaphore);
    EXPECT_EQ(nullptr, SystemSemaphoreCreate(2, 1));
}

TEST(SystemSemaphore, TimedWaitRunsOut)
{
    SystemSemaphore* semaphore = SystemSemaphoreCreate(0, 0x7FFFFFFF);
    const int64_t start = GetHighResolutionCounter();
    EXPECT_EQ(kSystemWaitTimeout, SystemSemaphoreWait(semaphore, 30));
    const int64_t elapsedMs = (GetHighResolutionCounter() - start) / (GetHighResolutionFrequency() / 1000);
    EXPECT_GE(elapsedMs, 29);
    SystemSemaphoreClose(semaphore);
}

TEST(SystemSemaphore, EveryPostedTokenWakesOneSleeper)
{
    SystemSemaphore* semaphore = SystemSemaphoreCreate(0, 0x7FFFFFFF);
    std::atomic<int> taken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 6; ++i)
    {
        sleepers.emplace_back(
            [&]
            {
                for (int k = 0; k < 1000; ++k)
                {
                    ASSERT_EQ(kSystemWaitSignaled, SystemSemaphoreWait(semaphore, kSystemWaitInfinite));
                    ++taken;
                }
            });
    }
    for (int i = 0; i < 6000; ++i)
        ASSERT_TRUE(SystemSemaphoreRelease(semaphore, 1));
    for (std::thread& t : sleepers)
        t.join();
    EXPECT_EQ(6000, taken.load());
    EXPECT_EQ(kSystemWaitTimeout, SystemSemaphoreWait(semaphore, 0));
    SystemSemaphoreClose(semaphore);
}
