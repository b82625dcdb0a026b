#include "Runtime/Allocator/TimeSinceStartup.h"

#include <gtest/gtest.h>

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
