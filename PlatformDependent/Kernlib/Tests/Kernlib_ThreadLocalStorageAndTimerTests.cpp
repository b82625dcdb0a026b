#include "PlatformDependent/Kernlib/Kernlib_Debug.h"
#include "PlatformDependent/Kernlib/Kernlib_ThreadLocalStorage.h"
#include "PlatformDependent/Kernlib/Kernlib_Timer.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Kernlib_ThreadLocalStorage, SlotsArePerThread)
{
    const uint32_t slot = Kernlib_ThreadLocalStorage_Allocate();
    EXPECT_EQ(nullptr, Kernlib_ThreadLocalStorage_Get(slot));
    int value = 0;
    Kernlib_ThreadLocalStorage_Set(slot, &value);
    void* other = &value;
    std::thread([&] { other = Kernlib_ThreadLocalStorage_Get(slot); }).join();
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(&value, Kernlib_ThreadLocalStorage_Get(slot));
    Kernlib_ThreadLocalStorage_Free(slot);
}

TEST(Kernlib_ThreadLocalStorageDeathTest, UnallocatedSlotsStop)
{
    int value = 0;
    EXPECT_DEATH(Kernlib_ThreadLocalStorage_Set(999999, &value),
                 "Kernlib_ThreadLocalStorage\\.inl\\(13\\): Assertion failed \\(success != 0\\)");
    EXPECT_DEATH(Kernlib_ThreadLocalStorage_Get(999999),
                 "Kernlib_ThreadLocalStorage\\.inl\\(19\\): Assertion failed "
                 "\\(\\(result != NULL\\) \\|\\| \\(GetLastError\\(\\) == 0L\\)\\)");
}

TEST(Kernlib_Timer, RatioAndSecondsSinceStartup)
{
    const Kernlib_Timer_Ratio ratio = Kernlib_Timer_GetTicksToNanosecondsRatio();
    EXPECT_EQ(1000000000u, ratio.numerator);
    EXPECT_GT(ratio.denominator, 0u);
    EXPECT_DOUBLE_EQ(double(ratio.numerator) / double(ratio.denominator), Kernlib_Timer_GetNanosecondsPerTick());

    const double first = Kernlib_Timer_GetSecondsSinceStartup();
    EXPECT_GT(first, 0.0);
    EXPECT_LT(first, 600.0); // counted from this process's start, not the machine's
    double previous = first;
    for (int i = 0; i < 1000; ++i)
    {
        const double now = Kernlib_Timer_GetSecondsSinceStartup();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Kernlib_Timer, SleepAtLeastByTheTickCounter)
{
    const double ticksPerMs = 1e6 / Kernlib_Timer_GetNanosecondsPerTick();
    struct Case
    {
        uint32_t milliseconds;
        double maximumMs;
    };
    // Upper bounds are loose: a loaded machine may deschedule the thread for a while.
    const Case cases[] = {{0, 50.0}, {1, 500.0}, {100, 2000.0}};
    for (const Case& c : cases)
    {
        const uint64_t start = Kernlib_Timer_GetTicks();
        Kernlib_Timer_SleepAtLeast(c.milliseconds);
        const double elapsedMs = double(Kernlib_Timer_GetTicks() - start) / ticksPerMs;
        EXPECT_GE(elapsedMs, double(c.milliseconds)) << c.milliseconds;
        EXPECT_LT(elapsedMs, c.maximumMs) << c.milliseconds;
    }
    (void)Kernlib_Debug_IsDebuggerPresent();
}
