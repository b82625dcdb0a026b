#include "PlatformDependent/System/AtomicCompareExchange128.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(AtomicCompareExchange128, SwapsOnlyWhenBothWordsMatch)
{
    AtomicWord128 word = {1, 2};
    AtomicWord128 expected = {1, 3};
    EXPECT_FALSE(AtomicCompareExchange128(&word, {7, 8}, &expected));
    EXPECT_EQ((AtomicWord128{1, 2}), expected); // the value found is handed back
    EXPECT_TRUE(AtomicCompareExchange128(&word, {7, 8}, &expected));
    EXPECT_EQ((AtomicWord128{7, 8}), AtomicLoad128(&word));
}

TEST(AtomicCompareExchange128, ConcurrentIncrementsOfBothHalvesStayPaired)
{
    alignas(16) AtomicWord128 word = {0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    AtomicWord128 seen = AtomicLoad128(&word);
                    while (!AtomicCompareExchange128(&word, {seen.lo + 1, seen.hi + 2}, &seen))
                    {
                    }
                }
            });
    }
    for (std::thread& t : threads)
        t.join();
    const AtomicWord128 result = AtomicLoad128(&word);
    EXPECT_EQ(80000u, result.lo);
    EXPECT_EQ(160000u, result.hi);
}
