#include "Runtime/Utilities/FindIndexOfValueInArray.h"

#include <gtest/gtest.h>

namespace
{
struct SearchCase
{
    int32_t start;
    int32_t end;
    int32_t value;
    int32_t expected;
};

TEST(FindIndexOfValueInArrayUnique, FindsTheFirstEqualElementInTheRange)
{
    const int32_t values[] = {5, 7, 9, 7, -1};
    const SearchCase cases[] = {
        {0, 3, 7, 1}, {2, 3, 7, -1}, {3, 3, 7, -1}, {2, 5, 7, 3}, {0, 5, -1, 4}, {0, 5, 8, -1}, {4, 1, 5, -1},
    };
    for (const SearchCase& c : cases)
        EXPECT_EQ(c.expected, FindIndexOfValueInArrayUnique(values, c.start, c.end, c.value))
            << c.start << ".." << c.end << " for " << c.value;
}
} // namespace
