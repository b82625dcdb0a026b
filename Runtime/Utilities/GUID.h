#pragma once
// The 16-byte identity of an asset as four 32-bit words; all zero is the empty GUID.

#include <cstdint>

#include "Runtime/Core/Containers/String.h"

struct MorvoGUID
{
    uint32_t data[4] = {0, 0, 0, 0};

    bool IsValid() const { return (data[0] | data[1] | data[2] | data[3]) != 0; }
    bool operator==(const MorvoGUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }
    bool operator!=(const MorvoGUID& other) const { return !(*this == other); }
};
static_assert(sizeof(MorvoGUID) == 16);

// 32 lower-case hex digits: each word in order, least significant nibble first.
core::string GUIDToString(const MorvoGUID& guid);
// Writes exactly 32 characters, no terminator.
void GUIDToString(const MorvoGUID& guid, char* buffer);
