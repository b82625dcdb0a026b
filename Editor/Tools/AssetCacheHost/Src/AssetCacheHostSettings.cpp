#include "Editor/Tools/AssetCacheHost/Src/AssetCacheHostSettings.h"

#include <asio/ip/address_v4.hpp>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"

namespace
{
bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Reads the value the way a formatted extraction into an unsigned 16-bit number does: blanks
// skipped, an optional sign, digits up to the first other character; a minus sign negates
// modulo 65536, and a magnitude above 65535 or no digit at all fails.
bool ParsePort(const char* text, uint16_t& port)
{
    while (*text != 0 && IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    uint32_t value = 0;
    bool anyDigit = false;
    while (*text >= '0' && *text <= '9')
    {
        value = value * 10 + static_cast<uint32_t>(*text - '0');
        if (value > 0xFFFF)
            return false;
        anyDigit = true;
        ++text;
    }
    if (!anyDigit)
        return false;
    port = static_cast<uint16_t>(negative ? (0x10000 - value) & 0xFFFF : value);
    return true;
}

// The first blank-delimited word of the value; fails when there is none.
bool ParseWord(const char* text, core::string& word)
{
    while (*text != 0 && IsBlank(*text))
        ++text;
    const char* end = text;
    while (*end != 0 && !IsBlank(*end))
        ++end;
    if (end == text)
        return false;
    word.assign(text, static_cast<size_t>(end - text));
    return true;
}

// A byte count: decimal digits only, at least 1.
bool ParseByteCount(const char* text, uint64_t& count)
{
    uint64_t value = 0;
    if (*text == 0)
        return false;
    for (; *text != 0; ++text)
    {
        if (*text < '0' || *text > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (value == 0)
        return false;
    count = value;
    return true;
}

bool Reject(const char* option)
{
    printf_console("Invalid argument value for '%s' option\n", option);
    return false;
}
} // namespace

bool ParseCommandLine(int argc, const char* const* argv, AssetCacheHostSettings& settings)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* option = argv[i];
        bool port = std::strcmp(option, "--port") == 0 || std::strcmp(option, "-p") == 0;
        bool dbPath = std::strcmp(option, "--dbpath") == 0 || std::strcmp(option, "-d") == 0;
        bool bind = std::strcmp(option, "--bind") == 0;
        bool maxBody = std::strcmp(option, "--max-body-size") == 0;
        bool maxFile = std::strcmp(option, "--max-file-size") == 0;
        if (!port && !dbPath && !bind && !maxBody && !maxFile)
            continue;
        if (i + 1 >= argc)
            return Reject(option);
        const char* value = argv[++i];
        if (port && !ParsePort(value, settings.port))
            return Reject(option);
        if (dbPath && !ParseWord(value, settings.dbPath))
            return Reject(option);
        if (bind)
        {
            std::error_code error;
            asio::ip::make_address_v4(value, error);
            if (error)
                return Reject(option);
            settings.bindAddress = value;
        }
        // Responses are blobs with 32-bit offsets, so a body stays below 2 GiB.
        if (maxBody && (!ParseByteCount(value, settings.limits.maxBodySize) || settings.limits.maxBodySize > INT32_MAX))
            return Reject(option);
        if (maxFile && !ParseByteCount(value, settings.limits.maxFileSize))
            return Reject(option);
    }
    return true;
}
