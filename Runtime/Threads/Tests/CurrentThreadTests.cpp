#include "Runtime/Threads/CurrentThread.h"

#include "PlatformDependent/System/HighResolutionCounter.h"
#include "Runtime/Threads/HighResolutionTime.h"
#include "Runtime/Threads/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

TEST(CurrentThread, MainThreadIsTheOneThatRanStaticInitialisers)
{
    // The test program's main runs on the thread that ran the static initialisers.
    EXPECT_TRUE(CurrentThread::IsMainThread());
    EXPECT_TRUE(CurrentThreadIsMainThread());
    bool otherIsMain = true;
    ThreadId otherId = 0;
    std::thread(
        [&]
        {
            otherIsMain = CurrentThreadIsMainThread();
            otherId = CurrentThread::GetID();
        })
        .join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_NE(0u, otherId);
    EXPECT_NE(otherId, GetCurrentThreadID());
    EXPECT_TRUE(CurrentThread::EqualsID(GetCurrentThreadID()));
    EXPECT_FALSE(CurrentThread::EqualsID(otherId));
}

TEST(CurrentThread, SleepForSecondsUsesWholeMilliseconds)
{
    struct Case
    {
        double seconds;
        double minimumMs;
        double maximumMs;
    };
    // Under a millisecond only yields; fractions of a millisecond are dropped.
    // Upper bounds are loose: a loaded machine may deschedule the thread for a while.
    const Case cases[] = {{0.0005, 0.0, 50.0}, {-1.0, 0.0, 50.0}, {0.0209, 20.0, 2000.0}};
    for (const Case& c : cases)
    {
        const int64_t start = GetHighResolutionCounter();
        CurrentThread::SleepForSeconds(c.seconds);
        const double elapsedMs = static_cast<double>(GetHighResolutionCounter() - start) * 1000.0 /
                                 static_cast<double>(GetHighResolutionFrequency());
        EXPECT_GE(elapsedMs, c.minimumMs) << c.seconds;
        EXPECT_LT(elapsedMs, c.maximumMs) << c.seconds;
    }
}

TEST(HighResolutionTime, TicksAndSecondsAgree)
{
    const double first = HighResolutionSeconds();
    const uint64_t ticks = GetPerformanceCounterTicks();
    CurrentThread::SleepForSeconds(0.01);
    const double elapsedByTicks = static_cast<double>(GetPerformanceCounterTicks() - ticks) * NanosecondsPerTick / 1e9;
    const double second = HighResolutionSeconds();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(elapsedByTicks, 0.01);
    EXPECT_GE(second - first, 0.01);
}

TEST(CurrentThread, EmptyOrMissingNamesLeaveTheNameAlone)
{
    std::string seen;
    std::thread(
        [&]
        {
            CurrentThread::SetName("Named");
            CurrentThread::SetName("");
            CurrentThread::SetName(nullptr);
            SetThreadName(nullptr, "");
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
        })
        .join();
    EXPECT_EQ("Named", seen);
}
