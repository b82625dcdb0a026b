#include "Runtime/Utilities/Hash128.h"

void Hash128ToString(const Hash128& hash, char* buffer)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
    {
        buffer[2 * i] = kDigits[hash.hashData.bytes[i] >> 4];
        buffer[2 * i + 1] = kDigits[hash.hashData.bytes[i] & 15];
    }
    buffer[32] = 0;
}

core::string Hash128ToString(const Hash128& hash)
{
    char buffer[33];
    Hash128ToString(hash, buffer);
    return core::string(buffer, 32);
}
