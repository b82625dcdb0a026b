#include "Runtime/Utilities/MorvoVersion.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
void ReportInvalidVersion(const char* expectation, char found)
{
    const core::string message =
        Format("Invalid version provided - %s or end of string expected, got %c", expectation, found);
    ErrorString(message.c_str());
}

// Release type letters in order of their numbers; 'f' is the type of a text without one.
const char kReleaseTypes[] = "abfpx";
const int32_t kFinalRelease = 2;
const int32_t kFeaturePreview = 4;
} // namespace

MorvoVersion::MorvoVersion(const char* text)
{
    const char* p = text;
    for (int part = 0; part < kPartCount; ++part)
    {
        if (part == kMinor || part == kRevision)
        {
            if (*p == '.')
                ++p;
            else if (*p != '\0')
            {
                ReportInvalidVersion("separator (.)", *p);
                return;
            }
        }
        else if (part == kReleaseType)
        {
            if (*p == '\0')
            {
                m_Parts[kReleaseType] = kFinalRelease;
                continue;
            }
            const char letter = ToLower(*p);
            int32_t type = -1;
            for (int32_t i = 0; kReleaseTypes[i] != '\0'; ++i)
            {
                if (kReleaseTypes[i] == letter)
                    type = i;
            }
            if (type < 0)
            {
                ReportInvalidVersion("release type(a|b|f|p|x)", *p);
                return;
            }
            m_Parts[kReleaseType] = type;
            ++p;
            // A feature-preview build carries a free-form name after its letter.
            if (type == kFeaturePreview)
                return;
            continue;
        }

        // Wraps in 32 bits for over-long numbers, computed unsigned to stay defined.
        uint32_t value = 0;
        const char* start = p;
        for (; IsDigit(*p); ++p)
            value = value * 10u + static_cast<uint32_t>(*p - '0');
        if (p == start && *p != '\0')
        {
            ReportInvalidVersion("number digit(0 - 9)", *p);
            return;
        }
        m_Parts[static_cast<size_t>(part)] = static_cast<int32_t>(value);
    }
}

int MorvoVersion::Compare(const MorvoVersion& left, const MorvoVersion& right)
{
    for (size_t i = 0; i < static_cast<size_t>(kPartCount); ++i)
    {
        if (left.m_Parts[i] != right.m_Parts[i])
        {
            // The difference of two 32-bit parts may not fit an int; only its sign matters
            // beyond that.
            const int64_t difference = static_cast<int64_t>(left.m_Parts[i]) - right.m_Parts[i];
            if (difference > INT32_MAX)
                return INT32_MAX;
            if (difference < INT32_MIN)
                return INT32_MIN;
            return static_cast<int>(difference);
        }
    }
    return 0;
}
