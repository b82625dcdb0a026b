#pragma once
// An engine version such as "5.4.0b1" or "2017.10.10f1", parsed into five numbers so that the
// version that wrote some data can be ordered against the running engine's.

#include <cstdint>

#include "Runtime/Utilities/fixed_array.h"

class MorvoVersion
{
public:
    // Indices of the parts, from the most significant.
    enum Part
    {
        kMajor = 0,
        kMinor = 1,
        kRevision = 2,
        kReleaseType = 3,
        kIncrementalNumber = 4,
        kPartCount = 5,
    };

    // Never fails outright: an invalid text is logged and keeps the parts read before the
    // fault, with 0 in the rest.
    explicit MorvoVersion(const char* text);

    // Negative when left is older, 0 when equal, positive when left is newer.
    static int Compare(const MorvoVersion& left, const MorvoVersion& right);

    int32_t operator[](int index) const { return m_Parts[static_cast<size_t>(index)]; }

    bool operator==(const MorvoVersion& other) const { return Compare(*this, other) == 0; }
    bool operator<(const MorvoVersion& other) const { return Compare(*this, other) < 0; }
    bool operator<=(const MorvoVersion& other) const { return Compare(*this, other) < 1; }
    bool operator>(const MorvoVersion& other) const { return Compare(*this, other) > 0; }
    bool operator>=(const MorvoVersion& other) const { return Compare(*this, other) >= 0; }

private:
    fixed_array<int32_t, kPartCount> m_Parts = {};
};
