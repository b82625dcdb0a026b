#include "Runtime/Utilities/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Runtime/Core/Containers/Tests/ContainerTestSupport.h"

using containertest::LoggedMessages;

namespace
{
std::string Iso(const DateTime& t, int width)
{
    core::string out;
    t.ToISO8601DateTimeString(out, width);
    return std::string(out.data(), out.size());
}

DateTime FromTicks(int64_t ticks)
{
    DateTime t;
    t.ticks = ticks;
    return t;
}

struct Components
{
    int32_t year, month, day, hour, minute, second, ticks;
    bool operator==(const Components&) const = default;
};

Components Split(const DateTime& t)
{
    Components c;
    t.GetComponents(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ticks);
    return c;
}

TEST(DateTime, UnixEpoch)
{
    EXPECT_EQ(DateTime::kUnixEpochInTicks, 0x89F7FF5F7B58000LL);
    EXPECT_EQ(DateTime::FromSecondsSinceUnixEpoch(0).ticks, DateTime::kUnixEpochInTicks);
    EXPECT_EQ(DateTime::FromMicrosecondsSinceUnixEpoch(0).ticks, DateTime::kUnixEpochInTicks);
    EXPECT_EQ(DateTime(1970, 1, 1, 0, 0, 0).GetSecondsSinceUnixEpoch(), 0);
    EXPECT_EQ(DateTime(1970, 1, 1, 0, 0, 0).ticks, DateTime::kUnixEpochInTicks);
    EXPECT_EQ(DateTime(1972, 3, 1, 0, 0, 0).GetSecondsSinceUnixEpoch(), (365 + 365 + 31 + 29) * 86400);
    EXPECT_EQ(DateTime::FromMicrosecondsSinceUnixEpoch(1500000).GetSecondsSinceUnixEpoch(), 1);
    EXPECT_EQ(DateTime::FromMicrosecondsSinceUnixEpoch(-1500000).GetSecondsSinceUnixEpoch(), -1); // toward zero
    EXPECT_EQ(DateTime::SecondsBetween(DateTime(2000, 1, 1, 0, 0, 0), DateTime(2000, 1, 1, 0, 1, 5, 9999999)), 65);
    EXPECT_EQ(DateTime::SecondsBetween(DateTime(2000, 1, 1, 0, 1, 5, 9999999), DateTime(2000, 1, 1, 0, 0, 0)), -65);
    EXPECT_EQ(DateTime(2000, 1, 1, 0, 0, 3, 1234).TruncatedToSeconds(), DateTime(2000, 1, 1, 0, 0, 3));
}

TEST(DateTime, LeapYears)
{
    EXPECT_TRUE(DateTime::IsLeapYear(2016));
    EXPECT_FALSE(DateTime::IsLeapYear(2015));
    EXPECT_FALSE(DateTime::IsLeapYear(1900));
    EXPECT_TRUE(DateTime::IsLeapYear(2000));
}

TEST(DateTime, ComponentsOfEveryDayRoundTrip)
{
    // From 0001-01-01 to 9999-12-31, every day and a time inside it.
    DateTime previous = FromTicks(-1);
    int64_t checked = 0;
    for (int32_t year = 1; year <= 9999; ++year)
    {
        const bool leap = DateTime::IsLeapYear(year);
        const int32_t lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int32_t month = 1; month <= 12; ++month)
        {
            for (int32_t day = 1; day <= lengths[month - 1]; ++day)
            {
                const Components c{year, month, day, day % 24, month * 4, year % 60, day * 1000};
                const DateTime t(c.year, c.month, c.day, c.hour, c.minute, c.second, c.ticks);
                ASSERT_TRUE(previous < t);
                ASSERT_EQ(Split(t), c) << year << "-" << month << "-" << day;
                previous = t;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 3652059);
}

TEST(DateTime, MonthOutsideTheTablesIsReportedAndClamped)
{
    LoggedMessages log;
    const DateTime zero(2001, 0, 1, 0, 0, 0);
    EXPECT_TRUE(log.Contains("Month must be in range [1-12]!"));
    EXPECT_EQ(zero, DateTime(2001, 1, 1, 0, 0, 0));
    log.Clear();
    const DateTime thirteen(2001, 13, 1, 0, 0, 0);
    EXPECT_TRUE(log.Contains("Month must be in range [1-12]!"));
    EXPECT_EQ(thirteen, DateTime(2001, 12, 1, 0, 0, 0));
    const DateTime huge(2001, 2147483647, 1, 0, 0, 0);
    const DateTime negative(2001, -2147483647 - 1, 1, 0, 0, 0);
    EXPECT_EQ(huge, thirteen);
    EXPECT_EQ(negative, zero);
}

TEST(DateTime, OtherComponentsAreReportedAndUsed)
{
    struct Case
    {
        int32_t day, hour, minute, second;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "Day must be in range [1-31]!"},     {32, 0, 0, 0, "Day must be in range [1-31]!"},
        {1, 24, 0, 0, "Hour must be in range [0-23]!"},   {1, 0, 60, 0, "Minute must be in range [0-59]!"},
        {1, 0, 0, 60, "Second must be in range [0-59]!"},
    };
    for (const Case& c : cases)
    {
        LoggedMessages log;
        const DateTime t(2001, 2, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(log.Count(), 1u) << c.message;
        EXPECT_TRUE(log.Contains(c.message));
        const int64_t expected = DateTime(2001, 2, 1, 0, 0, 0).ticks +
                                 ((((c.day - 1) * 24LL + c.hour) * 60 + c.minute) * 60 + c.second) * 10000000LL;
        EXPECT_EQ(t.ticks, expected) << c.message;
    }
}

TEST(DateTime, WritesIso8601)
{
    struct Case
    {
        int64_t ticks;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {1, -1, "0001-01-01T00:00:00.0000001Z"},
        {10000, -1, "0001-01-01T00:00:00.001Z"},
        {0, -1, "0001-01-01T00:00:00Z"},
        {0, 3, "0001-01-01T00:00:00.000Z"},
        {0, 0, "0001-01-01T00:00:00Z"},
        {1234567, 0, "0001-01-01T00:00:00Z"},
        {1234567, 3, "0001-01-01T00:00:00.123Z"},
        {1234567, 7, "0001-01-01T00:00:00.1234567Z"},
        {1234567, 9, "0001-01-01T00:00:00.1234567Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Iso(FromTicks(c.ticks), c.width), c.text) << c.ticks << " " << c.width;
    EXPECT_EQ(Iso(DateTime(2016, 2, 29, 23, 59, 58, 5000000), -1), "2016-02-29T23:59:58.5Z");
    EXPECT_EQ(Iso(DateTime(9999, 12, 31, 23, 59, 59, 9999999), 2), "9999-12-31T23:59:59.99Z");
}

TEST(DateTime, ReadsIso8601)
{
    struct Case
    {
        const char* text;
        DateTime expected;
    };
    const Case cases[] = {
        {"2016", DateTime(2016, 1, 1, 0, 0, 0)},
        {"1971-01-21", DateTime(1971, 1, 21, 0, 0, 0)},
        {"1971-01-04T15:23:41", DateTime(1971, 1, 4, 15, 23, 41)},
        {"1971-01-04T15:23:41Z", DateTime(1971, 1, 4, 15, 23, 41)},
        {"1971-01-04T15:23:41.5Z", DateTime(1971, 1, 4, 15, 23, 41, 5000000)},
        {"1971-01-04T15:23:41.0000001+02:00", DateTime(1971, 1, 4, 15, 23, 41, 1)},
        {"1971-01-04T15:23:41.123456789Z", DateTime(1971, 1, 4, 15, 23, 41, 1234567)},
        {"1971-01-04X15", DateTime(1971, 1, 4, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTime::FromISO8601DateTimeString(core::string(c.text)), c.expected) << c.text;

    // Written text reads back to the same value.
    const DateTime t(2023, 7, 15, 8, 5, 3, 120);
    core::string text;
    t.ToISO8601DateTimeString(text, -1);
    EXPECT_EQ(DateTime::FromISO8601DateTimeString(text), t);
}

TEST(DateTime, BadIso8601IsReportedNeverRefused)
{
    LoggedMessages log;
    EXPECT_EQ(DateTime::FromISO8601DateTimeString(core::string()), DateTime(1, 1, 1, 0, 0, 0));
    EXPECT_TRUE(log.Contains("DateTime string cannot be empty!"));
    log.Clear();
    // A month of 99 from the text is reported and clamped, never used as a table index.
    EXPECT_EQ(DateTime::FromISO8601DateTimeString(core::string("2001-99-01")), DateTime(2001, 12, 1, 0, 0, 0));
    EXPECT_TRUE(log.Contains("Month must be in range [1-12]!"));
    // A text without terminating zero and longer than the pattern is read only as far as needed.
    const char longText[] = "2001-02-03T04:05:06.7xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    const core::string external = core::string::create_from_external(longText, sizeof(longText) - 1);
    EXPECT_EQ(DateTime::FromISO8601DateTimeString(external), DateTime(2001, 2, 3, 4, 5, 6, 7000000));
}

TEST(DateTime, ComparesByTicks)
{
    const DateTime a = FromTicks(5), b = FromTicks(5), c = FromTicks(6);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a < c);
    EXPECT_TRUE(a != c);
    EXPECT_EQ(DateTime().ticks, 0);
}
} // namespace

TEST(DateTime, CurrentTimeIsTheSystemClockInTicks)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const DateTime now = GetCurrentTimeAsDateTime();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now.GetSecondsSinceUnixEpoch(), before);
    EXPECT_LE(now.GetSecondsSinceUnixEpoch(), after);
    EXPECT_LE(now.ticks, GetCurrentTimeAsDateTime().ticks);
}
