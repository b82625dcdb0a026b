#include "Runtime/Allocator/TimeSinceStartup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

TEST(TimeSinceStartup, StartsNearZeroAndNeverGoesBack)
{
    double previous = GetTimeSinceStartup();
    EXPECT_GE(previous, 0.0);
    EXPECT_LT(previous, 60.0);
    for (int i = 0; i < 1000; ++i)
    {
        const double now = GetTimeSinceStartup();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// The start-up list creates the runtime statics when the program starts; the first query may
// come much later and still answers close to 0. A fresh process of its own makes this query
// the first one whatever other tests ran.
TEST(TimeSinceStartupDeathTest, TheFirstQueryAnswersCloseToZeroHoweverLateItComes)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const double first = GetTimeSinceStartup();
            const double second = GetTimeSinceStartup();
            std::_Exit(first >= 0.0 && first < 0.5 && second >= first ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
