#include "Runtime/Utilities/PropertyName.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Modules/RuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/CRC32.h"

namespace
{
std::string Str(const core::string& s)
{
    return std::string(s.data(), s.size());
}

// The table lives for the whole process; each test uses texts of its own.
class PropertyNameTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterRuntimeInitializeAndCleanup::ExecuteInitializations(); }
};

TEST_F(PropertyNameTest, NullAndEmptyText_AreIdZero)
{
    const PropertyName null = PropertyNameFromString(nullptr);
    const PropertyName empty = PropertyNameFromString("");
    EXPECT_EQ(0, null.id);
    EXPECT_EQ(0, null.conflictIndex);
    EXPECT_EQ(0, empty.id);
    EXPECT_EQ(0, empty.conflictIndex);
    EXPECT_EQ("", Str(StringFromPropertyName(PropertyName{0, 0})));
    EXPECT_EQ("UNKNOWN:0", Str(PropertyNameDebugString(PropertyName{0, 0})));
}

TEST_F(PropertyNameTest, SameText_GivesTheSameValueAndOneEntry)
{
    const PropertyName a = PropertyNameFromString("_MainTex");
    const PropertyName b = PropertyNameFromString("_MainTex");
    EXPECT_EQ(static_cast<int32_t>(ComputeCRC32("_MainTex")), a.id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(0, b.conflictIndex);
    EXPECT_EQ(0, PropertyNameConflictCount(a.id));
    EXPECT_EQ("_MainTex", Str(StringFromPropertyName(a)));
    EXPECT_EQ(kMemStringId, StringFromPropertyName(a).get_memory_label().identifier);
    EXPECT_EQ("_MainTex:" + std::to_string(a.id), Str(PropertyNameDebugString(a)));
}

TEST_F(PropertyNameTest, CollidingTexts_GetIndicesInRegistrationOrder)
{
    const PropertyName first = PropertyNameFromString("plumless");
    const PropertyName second = PropertyNameFromString("buckeroo");
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(0, first.conflictIndex);
    EXPECT_EQ(1, second.conflictIndex);
    EXPECT_TRUE(first == second);
    EXPECT_EQ("plumless", Str(StringFromPropertyName(first)));
    EXPECT_EQ("buckeroo", Str(StringFromPropertyName(second)));
    const std::string debug = "plumless:" + std::to_string(first.id) + " Conflicts: 2";
    EXPECT_EQ(debug, Str(PropertyNameDebugString(first)));
    EXPECT_EQ(debug, Str(PropertyNameDebugString(second)));
    EXPECT_EQ(2, PropertyNameConflictCount(first.id));
    EXPECT_EQ(1, PropertyNameFromString("buckeroo").conflictIndex);
    // An index never handed out for the id.
    EXPECT_EQ("", Str(StringFromPropertyName(PropertyName{first.id, 7})));
}

TEST_F(PropertyNameTest, TextsWithCrcZero_CollideWithTheEmptyName)
{
    // Both texts have a CRC-32 of 0.
    const PropertyName a = PropertyNameFromString("ZeroCrc320_5zgp");
    const PropertyName b = PropertyNameFromString("ZeroCrc550_l3CP");
    EXPECT_EQ(0, a.id);
    EXPECT_EQ(1, a.conflictIndex);
    EXPECT_EQ(2, b.conflictIndex);
    EXPECT_EQ("", Str(StringFromPropertyName(PropertyName{0, 0})));
    EXPECT_EQ("ZeroCrc550_l3CP", Str(StringFromPropertyName(b)));
}

struct UnknownCase
{
    const char* text;
    int32_t id;
};

TEST_F(PropertyNameTest, UnknownForms_GiveTheirNumberWithoutRegistering)
{
    const UnknownCase cases[] = {
        {"#UNKNOWN:1234567", 1234567},
        {"#UNKNOWN:-1234567", -1234567},
        {"#UNKNOWN:0", 0},
        {"#UNKNOWN:12", 12},
    };
    for (const UnknownCase& c : cases)
    {
        const PropertyName value = PropertyNameFromString(c.text);
        EXPECT_EQ(c.id, value.id) << c.text;
        EXPECT_EQ(0, value.conflictIndex) << c.text;
    }
    EXPECT_EQ("#UNKNOWN:1234567", Str(StringFromPropertyName(PropertyName{1234567, 0})));
    EXPECT_EQ("#UNKNOWN:-1234567", Str(StringFromPropertyName(PropertyName{-1234567, 0})));
    EXPECT_EQ("#UNKNOWN:1234567:1234567", Str(PropertyNameDebugString(PropertyName{1234567, 0})));
}

TEST_F(PropertyNameTest, MalformedUnknownForms_AreOrdinaryNames)
{
    const char* const texts[] = {"#UNKNOWN:", "#UNKNOWN:1234567T", "#UNKNOWN:0.0f", "#UNKNOWN:N12345670",
                                 "#UNKNOWN:01"};
    for (const char* text : texts)
    {
        const PropertyName value = PropertyNameFromString(text);
        EXPECT_EQ(static_cast<int32_t>(ComputeCRC32(text)), value.id) << text;
        EXPECT_EQ(text, Str(StringFromPropertyName(value)));
    }
}

TEST_F(PropertyNameTest, ManyCollidingTexts_KeepDistinctIndicesPast256)
{
    // One id far from the CRC-32 values of the other tests' texts.
    const int32_t id = 0x5EEDC0DE;
    for (int i = 0; i < 300; ++i)
    {
        PropertyName value{id, -1};
        RegisterPropertyName(core::string(("collider" + std::to_string(i)).c_str()), value);
        ASSERT_EQ(i, value.conflictIndex);
    }
    EXPECT_EQ("collider0", Str(StringFromPropertyName(PropertyName{id, 0})));
    EXPECT_EQ("collider256", Str(StringFromPropertyName(PropertyName{id, 256})));
    EXPECT_EQ("collider299", Str(StringFromPropertyName(PropertyName{id, 299})));
    PropertyName again{id, -1};
    RegisterPropertyName(core::string("collider257"), again);
    EXPECT_EQ(257, again.conflictIndex);
    EXPECT_EQ(300, PropertyNameConflictCount(id));
}

TEST_F(PropertyNameTest, Conversions_RunOnManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [t, &mismatches]
            {
                for (int i = 0; i < 200; ++i)
                {
                    const std::string text = "threaded" + std::to_string((i + t) % 50);
                    const PropertyName value = PropertyNameFromString(text.c_str());
                    if (Str(StringFromPropertyName(value)) != text)
                        ++mismatches;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, mismatches.load());
}
} // namespace

namespace
{
TEST_F(PropertyNameTest, ManagedStrings_HashAndRegisterTheirUtf8Form)
{
    EXPECT_EQ(0, PropertyNameFromManagedString(nullptr, 0).id);

    const uint16_t ascii[] = {'_', 'C', 'o', 'l', 'o', 'r'};
    const PropertyName fromManaged = PropertyNameFromManagedString(ascii, 6);
    const PropertyName fromText = PropertyNameFromString("_Color");
    EXPECT_EQ(fromText.id, fromManaged.id);
    EXPECT_EQ(fromText.conflictIndex, fromManaged.conflictIndex);

    // "größe" in UTF-16 and in UTF-8.
    const uint16_t umlauts[] = {'g', 'r', 0xF6, 0xDF, 'e'};
    const PropertyName wide = PropertyNameFromManagedString(umlauts, 5);
    const char* utf8 = "gr\xC3\xB6\xC3\x9F"
                       "e";
    EXPECT_EQ(static_cast<int32_t>(ComputeCRC32(utf8)), wide.id);
    EXPECT_EQ(utf8, Str(StringFromPropertyName(wide)));

    // No special meaning of the unknown prefix on this path.
    const uint16_t unknown[] = {'#', 'U', 'N', 'K', 'N', 'O', 'W', 'N', ':', '1', '2'};
    EXPECT_EQ(static_cast<int32_t>(ComputeCRC32("#UNKNOWN:12")), PropertyNameFromManagedString(unknown, 11).id);
}
} // namespace
