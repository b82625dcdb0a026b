#include "PlatformDependent/System/SystemGuid.h"

#include <cstring>

#include "PlatformDependent/System/CryptographicRandom.h"

bool CreateSystemGuid(SystemGuid& out)
{
    uint8_t bytes[16];
    if (!GetCryptographicRandomBytes(bytes, sizeof(bytes)))
        return false;
    SystemGuid guid;
    std::memcpy(&guid, bytes, sizeof(guid));
    guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);
    out = guid;
    return true;
}
