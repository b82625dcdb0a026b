#pragma once
// A calendar time without time zone: 100-nanosecond ticks since 0001-01-01T00:00:00 in the
// proleptic Gregorian calendar, read and written as ISO 8601 text in UTC.

#include <cstdint>

#include "Runtime/Core/Containers/String.h"

class DateTime
{
public:
    static constexpr int64_t kTicksPerSecond = 10000000;
    // Ticks of 1970-01-01T00:00:00.
    static constexpr int64_t kUnixEpochInTicks = 621355968000000000LL;

    DateTime() : ticks(0) {}
    // Components out of range are reported and the value is still built; a month outside
    // 1..12 is taken as the nearest of them.
    DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
             int32_t ticksInSecond = 0);

    static DateTime FromSecondsSinceUnixEpoch(int64_t seconds);
    static DateTime FromMicrosecondsSinceUnixEpoch(int64_t microseconds);
    // Truncated toward zero.
    int64_t GetSecondsSinceUnixEpoch() const;
    static int64_t SecondsBetween(const DateTime& first, const DateTime& second);
    DateTime TruncatedToSeconds() const;
    static bool IsLeapYear(int32_t year);

    void GetComponents(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute, int32_t& second,
                       int32_t& ticksInSecond) const;

    // Reads "YYYY-MM-DDThh:mm:ss.fffffff"; fields missing from the end keep 0001-01-01T00:00:00
    // and whatever follows the fraction (a "Z" or an offset) is ignored.
    static DateTime FromISO8601DateTimeString(const core::string& text);
    // "YYYY-MM-DDThh:mm:ssZ" with fractionalWidth digits of the second (at most 7); -1 writes
    // only the digits that are not trailing zeros.
    void ToISO8601DateTimeString(core::string& out, int fractionalWidth) const;

    bool operator==(const DateTime& other) const { return ticks == other.ticks; }
    bool operator!=(const DateTime& other) const { return ticks != other.ticks; }
    bool operator<(const DateTime& other) const { return ticks < other.ticks; }

    int64_t ticks;
};

// The system clock's current UTC time.
DateTime GetCurrentTimeAsDateTime();
