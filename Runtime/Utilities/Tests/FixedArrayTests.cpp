#include "Runtime/Utilities/fixed_array.h"

#include <gtest/gtest.h>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
struct Guarded
{
    int before;
    fixed_array<int, 3> array;
    int after;
};

TEST(FixedArray, IndexOutsideIsReportedAndTouchesNothingElse)
{
    LoggedMessages log;
    Guarded g{7, {{1, 2, 3}}, 9};
    EXPECT_EQ(g.array[2], 3);
    g.array[3] = 42;
    g.array[static_cast<size_t>(-1)] = 43;
    EXPECT_EQ(g.array[3], 0);
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_TRUE(log.Contains("out of range"));
    EXPECT_EQ(g.before, 7);
    EXPECT_EQ(g.after, 9);
    EXPECT_EQ(g.array[0] + g.array[1] + g.array[2], 6);
    const fixed_array<int, 3>& c = g.array;
    EXPECT_EQ(c[5], 0);
    EXPECT_EQ(c.size(), 3u);
}
} // namespace
