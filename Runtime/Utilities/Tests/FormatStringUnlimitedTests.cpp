#include "Runtime/Utilities/FormatStringUnlimited.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string Str(const core::string& s)
{
    return std::string(s.data(), s.size());
}

TEST(FormatStringUnlimited, FormatsLikePrintf)
{
    const core::string s = FormatStringUnlimited("%s %s", "Hello", "world");
    EXPECT_EQ("Hello world", Str(s));
    EXPECT_EQ(kMemTempAllocId, s.get_memory_label().identifier);
    EXPECT_EQ("7 -3 2.50 ff", Str(FormatStringUnlimited("%d %i %.2f %x", 7, -3, 2.5, 255)));
}

TEST(FormatStringUnlimited, EmptyFormat_GivesAnEmptyString)
{
    EXPECT_TRUE(FormatStringUnlimited("%s", "").empty());
}

TEST(FormatStringUnlimited, LongText_ComesBackWhole)
{
    // Several arguments, so that a reused argument list would show in the second half.
    const std::string part(30000, 'x');
    const core::string s = FormatStringUnlimited("%s|%d|%s|%d", part.c_str(), 1, part.c_str(), 2);
    EXPECT_EQ(part + "|1|" + part + "|2", Str(s));
}
} // namespace
