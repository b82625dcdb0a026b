#include "Runtime/Core/Containers/StringBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
std::string Text(const StringBuilder& builder)
{
    core::string s = builder.ToString();
    return std::string(s.data(), s.size());
}

TEST(StringBuilder, Append_SplitsTextIntoBlocksOfTheBlockSize)
{
    StringBuilder builder(2);
    builder.append("abcde", 5);
    EXPECT_EQ(3u, builder.GetBlockCount());
    EXPECT_EQ(4u, builder.GetCommittedLength());
    EXPECT_EQ(5u, builder.size());
    EXPECT_EQ("abcde", Text(builder));

    StringBuilder fromCString(2);
    fromCString.append("abcde");
    EXPECT_EQ(3u, fromCString.GetBlockCount());
    EXPECT_EQ(4u, fromCString.GetCommittedLength());
    EXPECT_EQ("abcde", Text(fromCString));
}

TEST(StringBuilder, FillingTheLastBlockExactly_OpensTheNextBlockOnlyOnTheNextAppend)
{
    StringBuilder builder(4);
    builder.append("abcd");
    EXPECT_EQ(1u, builder.GetBlockCount());
    builder.append("", 0);
    builder.append("");
    EXPECT_EQ(1u, builder.GetBlockCount());
    builder.append("e");
    EXPECT_EQ(2u, builder.GetBlockCount());
    EXPECT_EQ(4u, builder.GetCommittedLength());
    EXPECT_EQ("abcde", Text(builder));
}

TEST(StringBuilder, EmptyAppends_OpenNoBlock)
{
    StringBuilder builder(8);
    builder.append("");
    builder.append("xyz", 0);
    builder.append(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, builder.GetBlockCount());
    EXPECT_TRUE(builder.empty());
    EXPECT_EQ("", Text(builder));
}

TEST(StringBuilder, Numbers_AppendTheirDecimalText)
{
    StringBuilder builder(3);
    builder.append(static_cast<int16_t>(-32768)).append(" ").append(static_cast<uint16_t>(65535));
    builder.append(" ").append(static_cast<int8_t>(-128)).append(" ").append(static_cast<uint8_t>(255));
    builder.append(" ").append(-2147483647 - 1).append(" ").append(4294967295u);
    builder.append(" ").append(static_cast<int64_t>(-1099511627776)).append(" ").append(UINT64_MAX);
    builder.append(" ").append(1.5f);
    EXPECT_EQ("-32768 65535 -128 255 -2147483648 4294967295 -1099511627776 18446744073709551615 1.500000",
              Text(builder));
}

TEST(StringBuilder, Constructors_StartWithTheirText)
{
    StringBuilder fromCString("hello", 2);
    EXPECT_EQ("hello", Text(fromCString));
    core::string text("world");
    StringBuilder fromString(text, 3);
    EXPECT_EQ("world", Text(fromString));
    EXPECT_EQ(2u, fromString.GetBlockCount());
}

TEST(StringBuilder, Clear_FreesBlocksAndTheBuilderCanBeReused)
{
    StringBuilder builder(2);
    builder.append("abcdefg");
    EXPECT_EQ(4u, builder.GetBlockCount());
    builder.clear();
    EXPECT_EQ(0u, builder.GetBlockCount());
    EXPECT_EQ(0u, builder.size());
    builder.append("xyz");
    EXPECT_EQ(2u, builder.GetBlockCount());
    EXPECT_EQ(2u, builder.GetCommittedLength());
    EXPECT_EQ("xyz", Text(builder));
}

TEST(StringBuilder, LongText_IsJoinedInOrder)
{
    StringBuilder builder(7);
    std::string expected;
    for (int i = 0; i < 500; ++i)
    {
        builder.append(i).append(",");
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(expected.size(), builder.size());
    EXPECT_EQ(expected, Text(builder));
}
} // namespace
