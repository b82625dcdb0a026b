#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/Allocator/MemoryMacros.h"

#include <gtest/gtest.h>

TEST(MemoryLabels, BuiltInNamesByIdentifier)
{
    struct Case
    {
        int32_t id;
        const char* name;
    };
    const Case cases[] = {{9, "Default"}, {1, "TempAlloc"}, {116, "Test"}, {159, "CachingManager"}, {200, "Custom"}};
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, GetMemLabelName(c.id)) << c.id;
}

TEST(MemoryLabels, TemporaryRangeIsBelowEight)
{
    EXPECT_TRUE(IsTempLabel(kMemTempAlloc));
    EXPECT_TRUE(IsTempLabel(kMemTempJobAsync));
    EXPECT_FALSE(IsTempLabel(kMemRegularLabels));
    EXPECT_FALSE(IsTempLabel(kMemDefault));
    EXPECT_EQ(kMemDefault.root, AllocationRootWithSalt::kNoRoot);
}
