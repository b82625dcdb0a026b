#include "Runtime/Utilities/GUID.h"

void GUIDToString(const MorvoGUID& guid, char* buffer)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i)
    {
        for (int k = 0; k < 8; ++k)
            buffer[8 * i + k] = kDigits[(guid.data[i] >> (4 * k)) & 15];
    }
}

core::string GUIDToString(const MorvoGUID& guid)
{
    char buffer[32];
    GUIDToString(guid, buffer);
    return core::string(buffer, 32);
}
