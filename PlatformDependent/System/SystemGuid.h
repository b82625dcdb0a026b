#pragma once
// New globally unique identifiers from the operating system: RFC 4122 version-4 random UUIDs
// in the field layout of the system's GUID record.

#include <cstdint>

struct SystemGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;   // the top four bits hold the version, 4
    uint8_t data4[8]; // the top two bits of data4[0] hold the variant, binary 10
};
static_assert(sizeof(SystemGuid) == 16);

// Fills out with a new random UUID; false (out unchanged) when the system's random source
// cannot deliver.
bool CreateSystemGuid(SystemGuid& out);
