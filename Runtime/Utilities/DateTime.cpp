#include "Runtime/Utilities/DateTime.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const int32_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
const int32_t kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Wrapping arithmetic: values far outside the calendar give some value, never undefined
// behaviour.
inline int64_t WrapAdd(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
} // namespace

DateTime::DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   int32_t ticksInSecond)
{
    AssertMsg(month >= 1 && month <= 12, "Month must be in range [1-12]!");
    AssertMsg(day >= 1 && day <= 31, "Day must be in range [1-31]!");
    AssertMsg(hour <= 23, "Hour must be in range [0-23]!");
    AssertMsg(minute <= 59, "Minute must be in range [0-59]!");
    AssertMsg(second <= 59, "Second must be in range [0-59]!");
    // The month tables have twelve entries.
    const int32_t monthIndex = month < 1 ? 0 : (month > 12 ? 11 : month - 1);

    const int64_t y = static_cast<int64_t>(year) - 1;
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    days += kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][monthIndex];
    days += static_cast<int64_t>(day) - 1;

    int64_t t = WrapAdd(WrapMul(days, 24), hour);
    t = WrapAdd(WrapMul(t, 60), minute);
    t = WrapAdd(WrapMul(t, 60), second);
    ticks = WrapAdd(WrapMul(t, kTicksPerSecond), ticksInSecond);
}

DateTime DateTime::FromSecondsSinceUnixEpoch(int64_t seconds)
{
    DateTime result;
    result.ticks = WrapAdd(WrapMul(seconds, kTicksPerSecond), kUnixEpochInTicks);
    return result;
}

DateTime DateTime::FromMicrosecondsSinceUnixEpoch(int64_t microseconds)
{
    DateTime result;
    result.ticks = WrapAdd(WrapMul(microseconds, 10), kUnixEpochInTicks);
    return result;
}

int64_t DateTime::GetSecondsSinceUnixEpoch() const
{
    return WrapAdd(ticks, -kUnixEpochInTicks) / kTicksPerSecond;
}

int64_t DateTime::SecondsBetween(const DateTime& first, const DateTime& second)
{
    return static_cast<int64_t>(static_cast<uint64_t>(second.ticks) - static_cast<uint64_t>(first.ticks)) /
           kTicksPerSecond;
}

DateTime DateTime::TruncatedToSeconds() const
{
    DateTime result;
    result.ticks = ticks - ticks % kTicksPerSecond;
    return result;
}

bool DateTime::IsLeapYear(int32_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

void DateTime::GetComponents(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                             int32_t& second, int32_t& ticksInSecond) const
{
    const int64_t s = ticks / kTicksPerSecond;
    second = static_cast<int32_t>(s % 60);
    minute = static_cast<int32_t>((s / 60) % 60);
    const int64_t h = s / 3600;
    hour = static_cast<int32_t>(h % 24);
    int64_t days = h / 24;

    const int64_t y = (days * 400 + 97) / 146097;
    int64_t fullYear = y + 1;
    days -= y * 365 + y / 4 - y / 100 + y / 400;

    const int leap = IsLeapYear(static_cast<int32_t>(fullYear)) ? 1 : 0;
    int32_t m = 0;
    if (days >= 31)
    {
        do
        {
            days -= kDaysInMonth[leap][m % 12];
            ++m;
        } while (days >= kDaysInMonth[leap][m % 12]);
    }
    day = static_cast<int32_t>(days + 1);
    while (m > 11)
    {
        ++fullYear;
        m -= 12;
    }
    year = static_cast<int32_t>(fullYear);
    month = m + 1;
    ticksInSecond = static_cast<int32_t>(ticks % kTicksPerSecond);
}

DateTime DateTime::FromISO8601DateTimeString(const core::string& text)
{
    AssertMsg(!text.empty(), "DateTime string cannot be empty!");
    // The pattern reads at most 27 characters; a bounded zero-terminated copy keeps the scan
    // inside the string whatever its storage.
    char input[64];
    strcpy_truncate(input, text.data(), sizeof(input), text.size());

    unsigned year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    char fraction[8] = {};
    std::sscanf(input, "%4u-%2u-%2uT%2u:%2u:%2u.%7[0-9]", &year, &month, &day, &hour, &minute, &second, fraction);

    char digits[8] = "0000000";
    std::memcpy(digits, fraction, std::strlen(fraction));
    const uint32_t ticksInSecond = fraction[0] != '\0' ? StringToUInt32(digits) : 0;

    return DateTime(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day),
                    static_cast<int32_t>(hour), static_cast<int32_t>(minute), static_cast<int32_t>(second),
                    static_cast<int32_t>(ticksInSecond));
}

void DateTime::ToISO8601DateTimeString(core::string& out, int fractionalWidth) const
{
    int32_t year, month, day, hour, minute, second, ticksInSecond;
    GetComponents(year, month, day, hour, minute, second, ticksInSecond);

    char text[30];
    FormatBuffer(text, sizeof(text), "%04i-%02i-%02iT%02i:%02i:%02i", year, month, day, hour, minute, second);
    out.assign(text);
    if (fractionalWidth > 0 || (fractionalWidth == -1 && ticksInSecond != 0))
    {
        out = Format("%s.%07lu", text, static_cast<unsigned long>(ticksInSecond));
        if (fractionalWidth == -1)
        {
            while (!out.empty() && out.back() == '0')
                out.pop_back();
        }
        else if (out.size() > static_cast<size_t>(fractionalWidth) + 20)
            out.resize(static_cast<size_t>(fractionalWidth) + 20);
    }
    out.append("Z");
}

DateTime GetCurrentTimeAsDateTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    DateTime result;
    result.ticks = DateTime::kUnixEpochInTicks + static_cast<int64_t>(now.tv_sec) * DateTime::kTicksPerSecond +
                   static_cast<int64_t>(now.tv_nsec) / 100;
    return result;
}
