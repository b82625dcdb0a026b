#include "Runtime/Utilities/StoreLink.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(StoreLinkTest, OnlyTextsThatGoOnAfterTheStorePrefixAreStoreLinks)
{
    struct Case
    {
        const char* link;
        bool isStoreLink;
    };
    const Case cases[] = {
        {"wareloft://content/package/42", true}, {"wareloft://content/x", true},
        {"wareloft://content/", false},          {"wareloft://content", false},
        {"WARELOFT://content/x", false},         {"https://wareloft://content/x", false},
        {" wareloft://content/x", false},        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.isStoreLink, IsStoreLink(c.link)) << c.link;
}

TEST(StoreLinkTest, ALinkIsReadOnlyUpToItsLength)
{
    const std::string text = "wareloft://content/package";
    EXPECT_FALSE(IsStoreLink(core::string_ref(text.data(), 19)));
    EXPECT_FALSE(IsStoreLink(core::string_ref(text.data(), 10)));
    EXPECT_TRUE(IsStoreLink(core::string_ref(text.data(), 20)));
}
} // namespace
