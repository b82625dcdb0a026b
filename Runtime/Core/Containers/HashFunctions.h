#pragma once
// The hash functors of the engine's hash tables: 32-bit hashes of integers, pointers and
// strings. Other key types specialise core::hash next to their own definition.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StringRef.h"

namespace core
{
// Robert Jenkins' 32-bit integer hash.
inline uint32_t HashInteger32(uint32_t a)
{
    a = (a + 0x7ED55D16u) + (a << 12);
    a = (a ^ 0xC761C23Cu) ^ (a >> 19);
    a = (a + 0x165667B1u) + (a << 5);
    a = (a + 0xD3A2646Cu) ^ (a << 9);
    a = (a + 0xFD7046C5u) + (a << 3);
    a = (a ^ 0xB55A4F09u) ^ (a >> 16);
    return a;
}

// 64-bit values: the integer hash of the low half XOR that of the high half.
inline uint32_t HashInteger64(uint64_t a)
{
    return HashInteger32(static_cast<uint32_t>(a)) ^ HashInteger32(static_cast<uint32_t>(a >> 32));
}

// The engine's string hash: XXH32 of the bytes with the engine's seed.
inline constexpr uint32_t kStringHashSeed = 0x8F37154Bu;
uint32_t HashStringBytes(const void* bytes, size_t length);

// Types without a specialisation fall back to the standard hash, cut to 32 bits.
template<typename T, typename = void>
struct hash
{
    uint32_t operator()(const T& value) const { return static_cast<uint32_t>(std::hash<T>()(value)); }
};

template<typename T>
struct hash<T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
{
    uint32_t operator()(T value) const
    {
        if constexpr (sizeof(T) <= 4)
            return HashInteger32(static_cast<uint32_t>(value));
        else
            return HashInteger64(static_cast<uint64_t>(value));
    }
};

template<typename T>
struct hash<T*>
{
    uint32_t operator()(const T* p) const { return HashInteger64(reinterpret_cast<uintptr_t>(p)); }
};

template<typename TChar, typename TStorage>
struct hash<basic_string<TChar, TStorage>>
{
    uint32_t operator()(const basic_string<TChar, TStorage>& s) const
    {
        return HashStringBytes(s.data(), s.size() * sizeof(TChar));
    }
};

template<int32_t L>
struct hash<string_with_label<L>> : hash<string>
{
};

template<typename TChar>
struct hash<basic_string_ref<TChar>>
{
    uint32_t operator()(basic_string_ref<TChar> s) const { return HashStringBytes(s.data(), s.size() * sizeof(TChar)); }
};
} // namespace core
