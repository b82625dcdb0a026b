#include <gtest/gtest.h>

#include "Runtime/Threads/Tests/LogCapture.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

namespace
{
TEST(UniqueIDGeneratorTests, HandsOutFromOneWithVersionOne)
{
    UniqueIDGenerator generator;
    const UniqueSmallID first = generator.CreateID();
    const UniqueSmallID second = generator.CreateID();
    EXPECT_EQ(first.index, 1u);
    EXPECT_EQ(second.index, 2u);
    EXPECT_EQ(first.version, 1u);
    EXPECT_EQ(second.version, 1u);
    EXPECT_TRUE(generator.IsCurrent(first));
}

TEST(UniqueIDGeneratorTests, ReusesLastDestroyedFirstWithANewVersion)
{
    UniqueIDGenerator generator;
    const UniqueSmallID one = generator.CreateID();
    generator.CreateID();
    generator.DestroyPureIndex(1);
    generator.DestroyPureIndex(2);
    EXPECT_FALSE(generator.IsCurrent(one));
    const UniqueSmallID a = generator.CreateID();
    const UniqueSmallID b = generator.CreateID();
    EXPECT_EQ(a.index, 2u);
    EXPECT_EQ(b.index, 1u);
    EXPECT_EQ(a.version, 2u);
    EXPECT_EQ(b.version, 2u);
    EXPECT_EQ(generator.GetEntryCount(), 3u);
}

TEST(UniqueIDGeneratorTests, VersionWrapsAfter256Creations)
{
    UniqueIDGenerator generator;
    for (int i = 1; i <= 256; ++i)
    {
        const UniqueSmallID id = generator.CreateID();
        EXPECT_EQ(id.index, 1u);
        EXPECT_EQ(id.version, static_cast<uint32_t>(i & 0xFF));
        generator.DestroyID(id);
    }
}

// Destroying an index that is not in use would link it into the free list twice and hand it
// out to two owners.
TEST(UniqueIDGeneratorTests, DestroyingAnIndexNotInUseIsRefused)
{
    UniqueIDGenerator generator;
    const uint32_t index = generator.CreatePureIndex();
    generator.DestroyPureIndex(index);
    LogCapture log;
    generator.DestroyPureIndex(index); // twice
    generator.DestroyPureIndex(0);     // never handed out
    generator.DestroyPureIndex(77);    // beyond the entries
    EXPECT_EQ(log.Take().size(), 3u);
    const uint32_t a = generator.CreatePureIndex();
    const uint32_t b = generator.CreatePureIndex();
    EXPECT_EQ(a, index);
    EXPECT_NE(b, index);
}

// Indices are 24 bits: past them the free links would wrap and corrupt the list.
TEST(UniqueIDGeneratorTests, RefusesToGrowPastTwentyFourBits)
{
    UniqueIDGenerator generator;
    for (uint32_t i = 1; i < UniqueIDGenerator::kMaxEntries; ++i)
        ASSERT_EQ(generator.CreatePureIndex(), i);
    LogCapture log;
    EXPECT_EQ(generator.CreatePureIndex(), 0u);
    EXPECT_TRUE(log.Contains("in use"));
    generator.DestroyPureIndex(12345);
    EXPECT_EQ(generator.CreatePureIndex(), 12345u);
}
} // namespace
