#include "Runtime/Utilities/MorvoVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
struct Parts
{
    int32_t major, minor, revision, type, incremental;
};

void ExpectParts(const MorvoVersion& v, const Parts& p, const char* text)
{
    EXPECT_EQ(v[MorvoVersion::kMajor], p.major) << text;
    EXPECT_EQ(v[MorvoVersion::kMinor], p.minor) << text;
    EXPECT_EQ(v[MorvoVersion::kRevision], p.revision) << text;
    EXPECT_EQ(v[MorvoVersion::kReleaseType], p.type) << text;
    EXPECT_EQ(v[MorvoVersion::kIncrementalNumber], p.incremental) << text;
}

TEST(MorvoVersion, ParsesParts)
{
    struct Case
    {
        const char* text;
        Parts parts;
    };
    const Case cases[] = {
        {"5.4.0b1", {5, 4, 0, 1, 1}},
        {"2017.10.10f1", {2017, 10, 10, 2, 1}},
        {"1", {1, 0, 0, 2, 0}},
        {"2018.2.0a8", {2018, 2, 0, 0, 8}},
        {"5.4.3p5", {5, 4, 3, 3, 5}},
        {"5.4.0x1", {5, 4, 0, 4, 0}},
        {"1.1.1A", {1, 1, 1, 0, 0}},
        {"6.0.0F3", {6, 0, 0, 2, 3}},
        {"1.2.3f4-extra", {1, 2, 3, 2, 4}},
        {"", {0, 0, 0, 2, 0}},
    };
    LoggedMessages log;
    for (const Case& c : cases)
        ExpectParts(MorvoVersion(c.text), c.parts, c.text);
    EXPECT_EQ(log.Count(), 0u);
}

TEST(MorvoVersion, EqualTexts)
{
    const char* groups[][5] = {
        {"1", "1.", "1.0", "1.0.0", "1.0.0f"},
        {"01.1.1", "1.1.1", nullptr},
        {"1.1.1a01", "1.1.1a1", nullptr},
        {"1.1.1A", "1.1.1a", nullptr},
        {"1.1.1B", "1.1.1b", nullptr},
        {"1.1.1F", "1.1.1f", nullptr},
        {"1.1.1P", "1.1.1p", nullptr},
        {"1.1.1X", "1.1.1x", nullptr},
        {"2016.1.1x-Feature-1", "2016.1.1x-Feature-2", nullptr},
        {"5.4.0x1", "5.4.0x-FeaturePreviewBuild", nullptr},
    };
    for (const auto& group : groups)
    {
        for (int i = 1; i < 5 && group[i] != nullptr; ++i)
        {
            EXPECT_TRUE(MorvoVersion(group[0]) == MorvoVersion(group[i])) << group[0] << " vs " << group[i];
            EXPECT_EQ(MorvoVersion::Compare(MorvoVersion(group[0]), MorvoVersion(group[i])), 0);
        }
    }
}

TEST(MorvoVersion, Ordering)
{
    const char* chain[] = {"5.4.0p1", "5.4.0f14", "5.4.0f9", "5.4.0f1", "5.4.0", "5.4.0b7", "5.4.0b1", "5.4.0a1"};
    for (size_t i = 0; i + 1 < sizeof(chain) / sizeof(chain[0]); ++i)
    {
        const MorvoVersion newer(chain[i]), older(chain[i + 1]);
        EXPECT_TRUE(newer > older) << chain[i] << " > " << chain[i + 1];
        EXPECT_TRUE(newer >= older);
        EXPECT_TRUE(older < newer);
        EXPECT_TRUE(older <= newer);
        EXPECT_FALSE(newer == older);
        EXPECT_GT(MorvoVersion::Compare(newer, older), 0);
        EXPECT_LT(MorvoVersion::Compare(older, newer), 0);
    }
    const char* pairs[][2] = {
        {"5.4.0x1", "5.4.0f14"}, {"5.4.3x1", "5.4.3p5"},    {"5.4.10", "5.4.9p11"}, {"5.4.11f1", "5.4.10p11"},
        {"6.1", "5.6.2017"},     {"2017.1", "2016.4.2016"}, {"20.0.0", "19.0.0"},   {"19.0.0", "5.4.3f10"},
        {"5", "5.0.0a"},         {"5.0.0p", "5"},           {"5.0.0", "5.0.0a1"},
    };
    for (const auto& p : pairs)
        EXPECT_TRUE(MorvoVersion(p[0]) > MorvoVersion(p[1])) << p[0] << " > " << p[1];
    EXPECT_TRUE(MorvoVersion("5.4.1") <= MorvoVersion("5.4.1"));
    EXPECT_TRUE(MorvoVersion("5.4.1") >= MorvoVersion("5.4.1"));
}

TEST(MorvoVersion, InvalidTextsAreLoggedAndKeepWhatWasRead)
{
    struct Case
    {
        const char* text;
        Parts parts;
        const char* message;
    };
    const Case cases[] = {
        {"INVALID", {0, 0, 0, 0, 0}, "Invalid version provided - number digit(0 - 9) or end of string expected, got I"},
        {"FIVE.THREE.FOUR",
         {0, 0, 0, 0, 0},
         "Invalid version provided - number digit(0 - 9) or end of string expected, got F"},
        {"5..0", {5, 0, 0, 0, 0}, "Invalid version provided - number digit(0 - 9) or end of string expected, got ."},
        {"5.0.0.a1",
         {5, 0, 0, 0, 0},
         "Invalid version provided - release type(a|b|f|p|x) or end of string expected, got ."},
        {"5.0.0z1",
         {5, 0, 0, 0, 0},
         "Invalid version provided - release type(a|b|f|p|x) or end of string expected, got z"},
        {"5-1", {5, 0, 0, 0, 0}, "Invalid version provided - separator (.) or end of string expected, got -"},
        {"5.4.0b-", {5, 4, 0, 1, 0}, "Invalid version provided - number digit(0 - 9) or end of string expected, got -"},
    };
    const MorvoVersion reference("2018.2.0a8");
    for (const Case& c : cases)
    {
        LoggedMessages log;
        const MorvoVersion v(c.text);
        ExpectParts(v, c.parts, c.text);
        ASSERT_EQ(log.Count(), 1u) << c.text;
        EXPECT_EQ(log.Entries()[0].message, c.message);
        EXPECT_EQ(log.Entries()[0].mode & kLogMessageError, kLogMessageError);
        EXPECT_TRUE(v < reference) << c.text;
    }
}

TEST(MorvoVersion, OverlongNumbersWrapAndIndexOutsideIsReported)
{
    LoggedMessages log;
    const MorvoVersion v("4294967297.1");
    EXPECT_EQ(v[MorvoVersion::kMajor], 1);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[-1], 0);
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_TRUE(log.Contains("out of range"));
    // Parts whose difference does not fit an int still order by sign.
    EXPECT_GT(MorvoVersion::Compare(MorvoVersion("2147483647"), MorvoVersion("2147483648")), 0);
}
} // namespace
