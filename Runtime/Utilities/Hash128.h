#pragma once
// A 128-bit content hash (import artifacts, caches, shader and lighting data); all zero is the
// invalid hash.

#include <cstddef>
#include <cstdint>

#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Containers/String.h"

struct Hash128
{
    union HashData
    {
        uint8_t bytes[16];
        uint64_t u64[2];
    };
    // Serialized field by field as "bytes[0]" to "bytes[15]". The bytes are reached directly
    // (bytes, u64) or through hashData: all three name the same 16 bytes.
    union
    {
        HashData hashData = {};
        uint8_t bytes[16];
        uint64_t u64[2];
    };

    Hash128() = default;
    Hash128(uint64_t first, uint64_t second)
    {
        hashData.u64[0] = first;
        hashData.u64[1] = second;
    }
    // The first min(count, 16) bytes; the rest stay zero.
    Hash128(const uint8_t* bytes, size_t count);

    bool IsValid() const { return hashData.u64[0] != 0 || hashData.u64[1] != 0; }
    bool operator==(const Hash128& other) const
    {
        return hashData.u64[0] == other.hashData.u64[0] && hashData.u64[1] == other.hashData.u64[1];
    }
    bool operator!=(const Hash128& other) const { return !(*this == other); }
};
static_assert(sizeof(Hash128) == 16);

inline constexpr size_t kHash128StringLength = 32;

// 32 lower-case hex digits, two per byte in byte order, high nibble first.
core::string Hash128ToString(const Hash128& hash);
// Writes the 32 digits and a terminating zero into buffer (at least 33 characters).
void Hash128ToString(const Hash128& hash, char* buffer);
// Lenient inverse of Hash128ToString: never fails. Reads min(16, length / 2) bytes, counting
// any character that is not a hex digit as 0; the remaining bytes stay zero.
Hash128 StringToHash128(const core::string& text);
Hash128 StringToHash128(const char* text, size_t length);

namespace core
{
// The two 64-bit halves folded together.
template<>
struct hash<Hash128>
{
    uint64_t operator()(const Hash128& value) const { return value.hashData.u64[0] ^ value.hashData.u64[1]; }
};
} // namespace core
