#include "PlatformDependent/Kernlib/Kernlib_Event.h"

#include "PlatformDependent/System/SystemThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Kernlib_Event, OneSetWakesEveryWaiterAndStaysSet)
{
    Kernlib_Event event;
    Kernlib_Event_Create(&event);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
    {
        waiters.emplace_back(
            [&]
            {
                Kernlib_Event_Acquire(&event);
                ++woken;
            });
    }
    while ((event.state.load() & kKernlib_EventWaiterMask) < 3)
        SystemThreadYield();
    EXPECT_EQ(0, woken.load());
    Kernlib_Event_Set(&event);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(3, woken.load());
    EXPECT_TRUE(Kernlib_Event_IsSet(&event));
    EXPECT_EQ(kKernlib_EventSetBit, event.state.load()); // the release is over
    EXPECT_TRUE(Kernlib_Event_AcquireWithTimeout(&event, 0));
    Kernlib_Event_Reset(&event);
    EXPECT_FALSE(Kernlib_Event_IsSet(&event));
    Kernlib_Event_Free(&event);
}

TEST(Kernlib_Event, TimedAcquireRunsOutAndUnregisters)
{
    Kernlib_Event event;
    Kernlib_Event_Create(&event);
    EXPECT_FALSE(Kernlib_Event_AcquireWithTimeout(&event, 10));
    EXPECT_EQ(0u, event.state.load());
    std::thread setter(
        [&]
        {
            SystemThreadSleepMilliseconds(20);
            Kernlib_Event_Set(&event);
        });
    EXPECT_TRUE(Kernlib_Event_AcquireWithTimeout(&event, 5000));
    setter.join();
    Kernlib_Event_Free(&event);
}

TEST(Kernlib_Event, RepeatedSetAndResetNeverStrandsAWaiter)
{
    Kernlib_Event go;
    Kernlib_Event_Create(&go);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
    {
        waiters.emplace_back(
            [&, i]
            {
                ++started;
                while (!stop.load())
                {
                    if (i % 2)
                        Kernlib_Event_Acquire(&go);
                    else
                        Kernlib_Event_AcquireWithTimeout(&go, 1);
                }
            });
    }
    while (started.load() < 4)
        SystemThreadYield();
    for (int round = 0; round < 2000; ++round)
    {
        Kernlib_Event_Set(&go);
        Kernlib_Event_Reset(&go);
    }
    stop = true;
    Kernlib_Event_Set(&go);
    for (std::thread& t : waiters)
        t.join();
    // Every waiter has left and every late waiter was let go.
    EXPECT_EQ(kKernlib_EventSetBit, go.state.load());
    Kernlib_Event_Free(&go);
}
