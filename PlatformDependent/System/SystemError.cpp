#include "PlatformDependent/System/SystemError.h"

#include <cstdio>
#include <cstring>

namespace
{
thread_local int32_t t_LastSystemError = 0;

// strerror_r comes in two shapes; both end up here.
[[maybe_unused]] const char* PickText(int result, char* buffer, int32_t code, size_t bufferSize)
{
    if (result != 0)
        std::snprintf(buffer, bufferSize, "Unknown error %d", code);
    return buffer;
}
[[maybe_unused]] const char* PickText(const char* result, char*, int32_t, size_t)
{
    return result;
}
} // namespace

int32_t GetLastSystemError()
{
    return t_LastSystemError;
}

void SetLastSystemError(int32_t code)
{
    t_LastSystemError = code;
}

bool SystemErrorHasText(int32_t code)
{
    return strerrorname_np(code) != nullptr;
}

const char* GetSystemErrorText(int32_t code, char* buffer, size_t bufferSize)
{
    if (buffer == nullptr || bufferSize == 0)
        return buffer;
    buffer[0] = '\0';
    const char* text = PickText(strerror_r(code, buffer, bufferSize), buffer, code, bufferSize);
    if (text != buffer)
    {
        std::strncpy(buffer, text, bufferSize - 1);
        buffer[bufferSize - 1] = '\0';
    }
    return buffer;
}
