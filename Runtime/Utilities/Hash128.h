#pragma once
// A 128-bit content hash (import artifacts, caches); all zero is the invalid hash.

#include <cstdint>

#include "Runtime/Core/Containers/String.h"

struct Hash128
{
    union
    {
        uint8_t bytes[16];
        uint64_t u64[2];
    } hashData = {};

    Hash128() = default;
    Hash128(uint64_t first, uint64_t second)
    {
        hashData.u64[0] = first;
        hashData.u64[1] = second;
    }

    bool IsValid() const { return hashData.u64[0] != 0 || hashData.u64[1] != 0; }
    bool operator==(const Hash128& other) const
    {
        return hashData.u64[0] == other.hashData.u64[0] && hashData.u64[1] == other.hashData.u64[1];
    }
    bool operator!=(const Hash128& other) const { return !(*this == other); }
};
static_assert(sizeof(Hash128) == 16);

// 32 lower-case hex digits, two per byte in byte order, high nibble first.
core::string Hash128ToString(const Hash128& hash);
// Writes the 32 digits and a terminating zero into buffer (at least 33 characters).
void Hash128ToString(const Hash128& hash, char* buffer);
