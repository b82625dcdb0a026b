#include "Runtime/Utilities/DynamicBlockArray.h"

#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

TEST(DynamicBlockArray, ElementAddressesStayWhileItGrows)
{
    dynamic_block_array<int, 4> a;
    std::vector<int*> addresses;
    for (int i = 0; i < 10; ++i)
        addresses.push_back(&a.emplace_back(i));
    a.resize_initialized(13);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(&a[i], addresses[i]);
        EXPECT_EQ(a[i], i);
    }
    EXPECT_EQ(a[12], 0);
    a.resize_initialized(5);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a.back(), 4);
    EXPECT_EQ(&a[4], addresses[4]);
}

TEST(DynamicBlockArray, ClearReleasesEveryBlockAndTheArrayStaysUsable)
{
    dynamic_block_array<core::string, 32> a(kMemFile);
    for (int i = 0; i < 70; ++i)
        a.emplace_back("an element text longer than fifteen");
    EXPECT_EQ(a[69].get_memory_label().identifier, kMemFileId);
    a.clear();
    EXPECT_TRUE(a.empty());
    a.push_back(core::string("again"));
    EXPECT_EQ(a[0], "again");
}

TEST(DynamicBlockArray, EmptyAccessIsReported)
{
    LoggedMessages log;
    dynamic_block_array<int, 32> a;
    a.pop_back();
    EXPECT_TRUE(log.Contains("'m_size != 0'"));
    EXPECT_EQ(a.size(), 0u);
}
