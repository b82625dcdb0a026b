#include "Runtime/Utilities/Hash128.h"

#include <cstring>

namespace
{
const char kHexDigits[] = "0123456789abcdef";

inline uint8_t LenientHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}
} // namespace

Hash128::Hash128(const uint8_t* bytes, size_t count)
{
    const size_t n = count < sizeof(hashData.bytes) ? count : sizeof(hashData.bytes);
    if (n != 0)
        std::memcpy(hashData.bytes, bytes, n);
}

void Hash128ToString(const Hash128& hash, char* buffer)
{
    for (int i = 0; i < 16; ++i)
    {
        buffer[2 * i] = kHexDigits[hash.hashData.bytes[i] >> 4];
        buffer[2 * i + 1] = kHexDigits[hash.hashData.bytes[i] & 15];
    }
    buffer[kHash128StringLength] = 0;
}

core::string Hash128ToString(const Hash128& hash)
{
    char buffer[kHash128StringLength + 1];
    Hash128ToString(hash, buffer);
    return core::string(buffer, kHash128StringLength, kMemString);
}

Hash128 StringToHash128(const char* text, size_t length)
{
    Hash128 hash;
    if (text == nullptr)
        return hash;
    const size_t count = length > kHash128StringLength ? 16 : length / 2;
    for (size_t i = 0; i < count; ++i)
        hash.hashData.bytes[i] =
            static_cast<uint8_t>(LenientHexDigitValue(text[2 * i]) * 16 + LenientHexDigitValue(text[2 * i + 1]));
    return hash;
}

Hash128 StringToHash128(const core::string& text)
{
    return StringToHash128(text.data(), text.size());
}
