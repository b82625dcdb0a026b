#include "Runtime/Utilities/GUID.h"

#include <cstring>

#include "PlatformDependent/System/SystemGuid.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kHexDigits[] = "0123456789abcdef";
} // namespace

void MorvoGUID::Init()
{
    SystemGuid guid;
    if (!CreateSystemGuid(guid))
    {
        ErrorString("MorvoGUID::Init() could not get a new GUID from the system.");
        return;
    }
    static_assert(sizeof(guid) == sizeof(data));
    std::memcpy(data, &guid, sizeof(data));
    // A standard GUID has the variant bits 10 in its first Data4 byte (the low byte of data[2]).
    if ((data[2] & 0xC0) != 0x80)
        AssertString("MorvoGUID::Init() must produce a standard GUID/UUID with type bits 10.");
}

void GUIDToString(const MorvoGUID& guid, char* buffer)
{
    for (int i = 0; i < 4; ++i)
    {
        for (int k = 0; k < 8; ++k)
            buffer[8 * i + k] = kHexDigits[(guid.data[i] >> (4 * k)) & 15];
    }
}

core::string GUIDToString(const MorvoGUID& guid)
{
    char buffer[kGUIDStringLength];
    GUIDToString(guid, buffer);
    return core::string(buffer, kGUIDStringLength, kMemString);
}

MorvoGUID StringToGUID(const char* text, size_t length)
{
    if (text == nullptr || length != kGUIDStringLength)
        return MorvoGUID();
    MorvoGUID guid;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t word = 0;
        for (int k = 0; k < 8; ++k)
        {
            const int value = HexDigitValue(text[8 * i + k]);
            if (value < 0)
                return MorvoGUID();
            word |= static_cast<uint32_t>(value) << (4 * k);
        }
        guid.data[i] = word;
    }
    return guid;
}

MorvoGUID StringToGUID(const core::string& text)
{
    return StringToGUID(text.data(), text.size());
}
