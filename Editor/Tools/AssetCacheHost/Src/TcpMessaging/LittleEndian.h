#pragma once
// Loads and stores of wire integers. Every integer of the messaging protocol is little-endian
// and may lie at any byte position, so fields are copied rather than read through typed
// pointers.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "the wire format is read and written in place");

template<typename T>
inline T LoadLittleEndian(const uint8_t* bytes)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template<typename T>
inline void StoreLittleEndian(uint8_t* bytes, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(bytes, &value, sizeof(T));
}
